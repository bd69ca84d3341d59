#pragma once

#include "data/Query.h"

#include <QStringList>
#include <QVariant>

#include <memory>

class QSqlQuery;

namespace data {

class Connection;
struct Session;

// A forward-only reader of a query's rows that holds one row at a time, for results too large
// to snapshot (a whole school's grades in a report or a grid that fetches on demand).
// Read-only; throws DbError.
//
// On a server a query without bound values is read through a server-side cursor, a batch of
// rows at a time, in a read-only transaction on a connection of the cursor's own: the server
// then plans for the first rows (a report's first page streams through the indexes instead of
// waiting for a sort of every grade), and the connection it was given stays free for other
// statements between batches.
class Cursor {
public:
    Cursor(Connection& connection, const Query& query);
    ~Cursor();
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    const QStringList& fieldNames() const { return m_columns; }
    // Moves to the next row; false after the last.
    bool next();
    QVariant value(int column) const;

private:
    // Runs the next FETCH of a server-side cursor. Throws DbError.
    void fetchBatch();
    // The next row of the current batch, if any. Throws DbError.
    bool step();
    void finishCursor();

    std::shared_ptr<Session> m_session;
    // On a server: the connection whose transaction holds the server-side cursor.
    std::unique_ptr<Connection> m_own;
    std::unique_ptr<QSqlQuery> m_query;
    QStringList m_columns;
    // The columns by their place in the engine's result.
    QVector<int> m_sources;
    // Rows the current batch has given so far, of the batch size asked for; set once a
    // server-side cursor has given its last row.
    int m_batchRows = 0;
    int m_batchSize = 0;
    bool m_finished = false;
};

} // namespace data
