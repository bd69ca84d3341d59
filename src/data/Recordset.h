#pragma once

#include "data/Query.h"
#include "data/Values.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <memory>

namespace data {

struct Session;

// A client-side snapshot of a query's rows with a current row. Moves on an empty set raise an
// error; reading past either end raises an error. Each row keeps its engine row identity
// hidden, so saving or deleting the current row touches exactly that row of the table.
class Recordset {
public:
    // Built by Connection; runs the query at once. Throws DbError.
    Recordset(std::shared_ptr<Session> session, Query query);
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    bool isOpen() const { return m_open; }
    void close();
    // Re-runs the query and moves to the first row.
    void requery();
    const Query& source() const { return m_query; }
    void setSource(const Query& query) { m_query = query; }
    bool isUpdatable() const { return !m_table.isEmpty(); }
    const QString& baseTable() const { return m_table; }

    bool eof() const;
    bool bof() const;
    int recordCount() const { return int(m_rows.size()); }
    // The zero-based index of the current row, or -1 before the first / recordCount() after the
    // last.
    int position() const { return m_pos; }

    void moveFirst();
    void moveLast();
    void moveNext();
    void movePrevious();

    int fieldCount() const { return int(m_columns.size()); }
    const QStringList& fieldNames() const { return m_columns; }
    int fieldIndex(const QString& column) const;
    QVariant value(const QString& column) const;
    QVariant value(int index) const;
    // Any row of the snapshot, for grids.
    QVariant valueAt(int row, int column) const { return m_rows.at(row).values.at(column); }

    // Begins a new row; set its columns, then update().
    void addNew();
    // Sets a column of the current (or new) row as text; converted by the column's type at
    // update().
    void setValue(const QString& column, const QString& text);
    void setNull(const QString& column);
    // Saves the new or changed row in one statement; on failure nothing is written and the
    // edit stays pending so the caller may correct it or cancel.
    void update();
    void cancelUpdate();
    bool isEditing() const { return m_adding || !m_pending.isEmpty(); }
    // Deletes the current row from the table and the set. The set then has no current row until
    // the next move, which goes to the row that followed (moveNext) or preceded (movePrevious) it.
    void deleteCurrent();
    // From the current row on, moves to the first row whose column equals value; EOF if none.
    bool find(const QString& column, const QVariant& value);

private:
    struct Row {
        qint64 rowId = 0;
        QVector<QVariant> values;
    };

    void run();
    void requireOpen() const;
    void requireCurrent() const;
    void requireUpdatable() const;
    void discardPending();
    QHash<int, QVariant> convertedPending() const;
    ColumnType columnType(int index) const;
    Row readBack(qint64 rowId) const;

    std::shared_ptr<Session> m_session;
    Query m_query;
    bool m_open = false;
    QString m_table;
    QStringList m_columns;
    QVector<ColumnType> m_types;
    QVector<Row> m_rows;
    int m_pos = -1;
    bool m_onDeleted = false;
    bool m_adding = false;
    // Column index -> the text given, or a null QVariant for Null.
    QHash<int, QVariant> m_pending;
};

} // namespace data
