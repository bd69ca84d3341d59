#pragma once

#include <QString>
#include <QVariant>
#include <QVector>

#include <optional>

class QSqlDatabase;
class QSqlQuery;

namespace data {

// The whole result a server sent for a query the driver has run and holds at once, read here
// from its text as the driver reads it: the driver's copy of every value costs about as much
// as reading it.
class ServerRows {
public:
    // The result behind q when each of the columns is of a type read here (and, keyed, the first
    // column a bigint); nothing otherwise, the rows then left to the driver.
    static std::optional<ServerRows> of(const QSqlQuery& q, bool keyed,
                                        const QVector<int>& columns);
    // The same for a result of libpq's own (a PGresult the caller holds and clears).
    static std::optional<ServerRows> ofResult(const void* result, bool keyed,
                                              const QVector<int>& columns);

    int count() const;
    // The first column of a row as a whole number: the key of a keyed read.
    qint64 key(int row) const;
    // A value as the driver and Session::fromServer give it: Null as a null text, a whole number
    // as the driver's int or 64-bit one, a double as a double, a text as a text, a date as its
    // YYYY-MM-DD text. Nothing for what is left to the driver (a double's Infinity or NaN).
    std::optional<QVariant> value(int row, int column) const;

private:
    explicit ServerRows(const void* result) : m_result(result) {}
    const void* m_result; // libpq's PGresult, the driver's
};

// The first line of the server's plan of text, asked without JIT: a plan of a few million rows
// is over the server's JIT threshold, and merely preparing it loads the JIT's library. Nothing
// when the connection behind db is no server's or is not idle; an empty text when the server
// gave no plan.
std::optional<QString> serverPlanWithoutJit(const QSqlDatabase& db, const QString& text);

} // namespace data
