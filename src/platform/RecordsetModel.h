#pragma once

#include "data/DataControl.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QStringList>
#include <QVector>

#include <functional>

namespace platform {

// The read-only grid model over a data control's current result, a record set snapshot or a
// paged result: a grid bound to the control shows every row, and a paged result reads only
// the rows the grid paints. Rebuilt after every refresh of the control.
class RecordsetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The stored value of a cell (a number stays a number), beside its display text.
    static constexpr int ValueRole = Qt::UserRole;

    explicit RecordsetModel(QObject* parent = nullptr);

    // Columns shown by name, whatever the result holds (a column it lacks stays empty); with
    // none, the result's own columns in its order.
    void setFixedColumns(const QStringList& columns);
    // A column of the fixed ones worked out from other columns of the same row (named as the
    // result names them), not read: its value from theirs, in the order given. Shown, copied
    // and exported as any other column.
    struct DerivedColumn {
        QString heading;
        QStringList from;
        std::function<QVariant(const QVariantList& values)> value;
    };
    void setDerivedColumns(const QList<DerivedColumn>& columns);
    void setDataControl(data::DataControl* control);
    data::DataControl* dataControl() const { return m_control; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // While a large result is still being counted, the grid scrolled to its last known row
    // reads the next page.
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // Makes every row of the result known before a step that needs them all (an export, a
    // selection of all rows, a jump to the last row). Throws DbError.
    void completeRowCount();

    // The stored value of a cell; throws DbError when its rows cannot be read.
    QVariant value(int row, int column) const;

signals:
    // Reading rows for the grid failed; sent once per result, after the read, so the view can
    // tell the operator instead of showing empty cells without a word.
    void fetchFailed(const QString& description);

private:
    void reload();
    void release();
    void countChanged();
    void reportFailure(const QString& description) const;
    // A value the result holds, by its own column.
    QVariant sourceValue(int row, int source) const;

    QPointer<data::DataControl> m_control;
    QStringList m_fixed;
    QStringList m_headers;
    QVector<int> m_sourceColumns; // per shown column, the result's column, or -1
    QList<DerivedColumn> m_derived;
    // Per shown column, the derived column it is (-1: none) and the result's columns it reads.
    QVector<int> m_derivedAt;
    QVector<QVector<int>> m_derivedFrom;
    int m_rows = 0;
    bool m_live = false;
    mutable bool m_failureReported = false;
};

} // namespace platform
