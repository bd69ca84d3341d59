#pragma once

#include "data/DataControl.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QStringList>

namespace platform {

// One column of a data control's record set as a list, every row in the set's order with
// duplicates, for a drop-down list over a whole table. The row count comes from the set's row
// identities; the texts are read a block at a time as the list shows them, and only a bounded
// number of blocks is held, so a list of a whole school costs what it shows.
class RecordsetColumnModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int BlockRows = 1024;
    static constexpr int CachedBlocks = 32;

    explicit RecordsetColumnModel(QObject* parent = nullptr);

    // Lists column of the control's record set, now and after every refresh of the control.
    void setSource(data::DataControl* control, const QString& column);
    data::DataControl* dataControl() const { return m_control; }
    const QString& column() const { return m_column; }
    // Reads the row count again and forgets the texts held: after a save or a delete through the
    // set.
    void reload();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Rows whose texts are held now.
    int rowsHeld() const;

signals:
    // Reading the texts failed; sent once per reload, after the read.
    void fetchFailed(const QString& description);

private:
    struct Block {
        QStringList texts;
        quint64 lastUse = 0;
    };

    void release();
    const Block* block(int index) const;

    QPointer<data::DataControl> m_control;
    QString m_column;
    int m_rows = 0;
    mutable QHash<int, Block> m_blocks;
    // One copy of each text: a column such as a major repeats a few texts over every row.
    mutable QSet<QString> m_texts;
    mutable quint64 m_clock = 0;
    mutable bool m_failureReported = false;
};

} // namespace platform
