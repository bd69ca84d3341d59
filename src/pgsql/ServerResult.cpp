#include "pgsql/ServerResult.h"

#include "pgsql/Libpq.h"

#include <QByteArrayView>
#include <QDate>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlResult>

namespace data {

#ifdef TARUVIO_HAVE_LIBPQ
namespace {

// The server's types whose values are read here from its text as the driver reads them (with
// Session::fromServer after it); a result with any other column is left to the driver.
constexpr Oid Int8Type = 20;
constexpr Oid Int4Type = 23;
constexpr Oid TextType = 25;
constexpr Oid Float8Type = 701;
constexpr Oid VarcharType = 1043;
constexpr Oid DateType = 1082;

bool readsServerType(Oid type) {
    return type == Int8Type || type == Int4Type || type == TextType || type == Float8Type ||
           type == VarcharType || type == DateType;
}

// Whether every value of a server's rows is read here: rows given, the row identity first where
// paged by it, each column of a type read here.
bool readsServerResult(const PGresult* pg, bool keyed, const QVector<int>& columns) {
    if (!pg || PQresultStatus(pg) != PGRES_TUPLES_OK || (keyed && PQftype(pg, 0) != Int8Type))
        return false;
    for (const int column : columns)
        if (column >= PQnfields(pg) || !readsServerType(PQftype(pg, column)))
            return false;
    return true;
}

// The server's whole result behind a query the driver has run and holds at once, when each of
// the columns is of a type read here; nullptr otherwise.
const PGresult* serverResult(const QSqlQuery& q, bool keyed, const QVector<int>& columns) {
    const QSqlResult* result = q.result();
    const QVariant handle = result ? result->handle() : QVariant();
    if (q.isForwardOnly() || q.numericalPrecisionPolicy() != QSql::LowPrecisionDouble ||
        !handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGresult*") != 0 &&
         qstrcmp(handle.typeName(), "pg_result*") != 0))
        return nullptr;
    const auto* pg = *static_cast<const PGresult* const*>(handle.constData());
    return readsServerResult(pg, keyed, columns) ? pg : nullptr;
}

std::optional<QVariant> serverValue(const PGresult* result, int row, int column) {
    if (PQgetisnull(result, row, column))
        return QVariant(QMetaType::fromType<QString>());
    const char* text = PQgetvalue(result, row, column);
    const QByteArrayView value(text, PQgetlength(result, row, column));
    bool ok = true;
    switch (PQftype(result, column)) {
    case Int8Type: {
        // The driver's reading: unsigned unless negative.
        if (value.startsWith('-')) {
            const qint64 v = value.toLongLong(&ok);
            return ok ? std::optional(QVariant(v)) : std::nullopt;
        }
        const quint64 v = value.toULongLong(&ok);
        return ok ? std::optional(QVariant(v)) : std::nullopt;
    }
    case Int4Type: {
        const int v = value.toInt(&ok);
        return ok ? std::optional(QVariant(v)) : std::nullopt;
    }
    case Float8Type: {
        const double v = value.toDouble(&ok);
        return ok ? std::optional(QVariant(v)) : std::nullopt;
    }
    case DateType: {
        // YYYY-MM-DD, read as a date and written again as the driver and fromServer do; a
        // date before Christ, infinity or another date style is left to the driver.
        if (value.size() != 10)
            return std::nullopt;
        const QDate date = QDate::fromString(QLatin1StringView(value), Qt::ISODate);
        return date.isValid() ? std::optional(QVariant(date.toString(Qt::ISODate))) : std::nullopt;
    }
    default:
        return QVariant(QString::fromUtf8(value));
    }
}

const PGresult* pg(const void* result) {
    return static_cast<const PGresult*>(result);
}

} // namespace

std::optional<ServerRows> ServerRows::of(const QSqlQuery& q, bool keyed,
                                         const QVector<int>& columns) {
    if (const PGresult* result = serverResult(q, keyed, columns))
        return ServerRows(result);
    return std::nullopt;
}

std::optional<ServerRows> ServerRows::ofResult(const void* result, bool keyed,
                                               const QVector<int>& columns) {
    if (readsServerResult(pg(result), keyed, columns))
        return ServerRows(result);
    return std::nullopt;
}

int ServerRows::count() const {
    return PQntuples(pg(m_result));
}

qint64 ServerRows::key(int row) const {
    return QByteArrayView(PQgetvalue(pg(m_result), row, 0)).toLongLong();
}

std::optional<QVariant> ServerRows::value(int row, int column) const {
    return serverValue(pg(m_result), row, column);
}

std::optional<QString> serverPlanWithoutJit(const QSqlDatabase& db, const QString& text) {
    PGconn* conn = libpqConnection(db);
    if (!conn || PQtransactionStatus(conn) != PQTRANS_IDLE)
        return std::nullopt;
    // SET LOCAL holds for this one query string, which the server runs as one transaction of
    // its own; the driver would give only its first statement's answer.
    const QByteArray sql = (QStringLiteral("SET LOCAL jit = off; EXPLAIN ") + text).toUtf8();
    PGresult* plan = PQexec(conn, sql.constData());
    QString first;
    if (PQresultStatus(plan) == PGRES_TUPLES_OK && PQntuples(plan) > 0)
        first = QString::fromUtf8(PQgetvalue(plan, 0, 0));
    PQclear(plan);
    return first;
}

#else

std::optional<ServerRows> ServerRows::of(const QSqlQuery&, bool, const QVector<int>&) {
    return std::nullopt;
}

std::optional<ServerRows> ServerRows::ofResult(const void*, bool, const QVector<int>&) {
    return std::nullopt;
}

int ServerRows::count() const {
    return 0;
}

qint64 ServerRows::key(int) const {
    return 0;
}

std::optional<QVariant> ServerRows::value(int, int) const {
    return std::nullopt;
}

std::optional<QString> serverPlanWithoutJit(const QSqlDatabase&, const QString&) {
    return std::nullopt;
}

#endif

} // namespace data
