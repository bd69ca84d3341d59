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
    std::shared_ptr<Session> m_session;
    std::unique_ptr<QSqlQuery> m_query;
    QStringList m_columns;
    // The columns by their place in the engine's result.
    QVector<int> m_sources;
};

} // namespace data
