#include "data/Session.h"

#include "data/Identifier.h"
#include "schema/Schema.h"
#include "pgsql/ServerOrder.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

namespace data {

namespace {

// A server table's columns in their order with their types, from the catalogue. Read from
// pg_attribute, the table the search path finds: information_schema's view of it takes some
// 10 ms on a new connection, and every form's data control opens one.
QList<std::pair<QString, QString>> serverColumns(const QSqlDatabase& db, const QString& table) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // From the catalogue itself: information_schema's view costs ten times as much, once per
    // table on every connection a form opens.
    if (!q.prepare(QStringLiteral(
            "SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_catalog.pg_attribute a "
            "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid WHERE c.relname = ? AND "
            "c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'v', 'p') "
            "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum")))
        throw toDbError(q.lastError(), Engine::PostgreSQL);
    q.addBindValue(table);
    if (!q.exec())
        throw toDbError(q.lastError(), Engine::PostgreSQL);
    QList<std::pair<QString, QString>> columns;
    while (q.next())
        columns.append({q.value(0).toString(), q.value(1).toString()});
    return columns;
}

} // namespace

QString Session::rowIdentity() const {
    return onServer() ? quoteIdentifier(schema::RowIdColumn) : QStringLiteral("rowid");
}

QString Session::withOwnColumns(const QString& text) {
    if (!onServer())
        return text;
    if (const QString ordered = inFileOrder(text, rowIdentity()); ordered != text)
        return ordered;
    return withTiesInFileOrder(withStarSpelledOut(text), rowIdentity());
}

QString Session::withStarSpelledOut(const QString& text) {
    static const QRegularExpression star(
        QStringLiteral("^\\s*SELECT\\s+(?<list>\\*)\\s+FROM\\s+"
                       "(?<table>\"(?:[^\"]|\"\")+\"|\\[[^\\]]+\\]|[^\\s,;()\"\\[\\]]+)\\s*"
                       "(?:(?:WHERE|ORDER\\s+BY|LIMIT)\\b.*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = star.match(text);
    if (!m.hasMatch())
        return text;
    QString table = m.captured(QStringLiteral("table"));
    if (table.startsWith(QLatin1Char('"')))
        table = table.mid(1, table.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    else if (table.startsWith(QLatin1Char('[')))
        table = table.mid(1, table.size() - 2);
    const QStringList& columns = tableOwnColumns(table);
    if (columns.isEmpty())
        return text; // no such table: the engine's own error says so
    QStringList quoted;
    for (const QString& c : columns)
        quoted << quoteIdentifier(c);
    QString expanded = text;
    expanded.replace(m.capturedStart(QStringLiteral("list")), 1, quoted.join(QLatin1String(", ")));
    return expanded;
}

const QStringList& Session::tableOwnColumns(const QString& table) {
    auto it = ownColumns.find(table);
    if (it != ownColumns.end())
        return *it;
    QStringList names;
    if (onServer())
        for (const auto& [name, type] : serverColumns(database(), table))
            if (!schema::isHiddenColumn(name))
                names << name;
    return *ownColumns.insert(table, names);
}

const QHash<QString, ColumnType>& Session::tableColumns(const QString& table) {
    auto it = columnTypes.find(table);
    if (it != columnTypes.end())
        return *it;
    QHash<QString, ColumnType> columns;
    if (onServer()) {
        for (const auto& [name, type] : serverColumns(database(), table))
            columns.insert(name, columnTypeFromDeclared(type));
        return *columnTypes.insert(table, columns);
    }
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(table))))
        throw toDbError(q.lastError());
    while (q.next())
        columns.insert(q.value(1).toString(), columnTypeFromDeclared(q.value(2).toString()));
    return *columnTypes.insert(table, columns);
}

DbError Session::error(const QSqlError& e) const {
    if (!onServer())
        return toDbError(e, engine);
    // The driver reports a handle it already knows closed with no error at all.
    if (isConnectionLost(e) || (e.type() == QSqlError::NoError && e.nativeErrorCode().isEmpty()))
        lost = true;
    if (lost && wasCut())
        return serverSilent((waitMs - WatchGraceMs + 999) / 1000);
    if (lost && !isConnectionLost(e))
        return toDbError(QSqlError(QString(), QStringLiteral("no connection to the server"),
                                   QSqlError::ConnectionError),
                         engine);
    return toDbError(e, engine, role);
}

void Session::close() {
    if (!open)
        return;
    {
        // Each prepared statement is let go of with a round trip on a server (DEALLOCATE).
        const ServerWait wait(*this);
        statements.clear();
        resultStatements.clear();
    }
    open = false;
    serverwatch::disarm(sessionWatch);
    sessionWatch = 0;
    {
        QSqlDatabase db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // Only now that the engine has closed its descriptors may the file's header be read again.
    if (file) {
        openfiles::remove(*file);
        file.reset();
    }
}

namespace {

// The connection behind a server session that is open; none on a file.
std::optional<QSqlDatabase> serverDatabase(const Session& session) {
    if (!session.onServer() || !session.open)
        return std::nullopt;
    return session.database();
}

} // namespace

int serverSocket(const Session& session) {
    const std::optional<QSqlDatabase> db = serverDatabase(session);
    return db ? serverSocket(*db) : -1;
}

bool serverInTransaction(const Session& session) {
    const std::optional<QSqlDatabase> db = serverDatabase(session);
    return db && serverInTransaction(*db);
}

int serverVersion(const Session& session) {
    const std::optional<QSqlDatabase> db = serverDatabase(session);
    return db ? serverVersion(*db) : 0;
}

bool serverConnectionStands(const Session& session) {
    if (!session.onServer())
        return true;
    if (session.lost || !session.open)
        return false;
    if (serverConnectionGone(session.database())) {
        session.lost = true;
        return false;
    }
    return true;
}

ServerWait::ServerWait(const Session& session) {
    if (!session.onServer())
        return;
    m_session = &session;
    if (session.waitDepth++ == 0)
        m_token = serverwatch::arm(serverSocket(session), session.waitMs, session.cut);
}

ServerWait::~ServerWait() {
    if (!m_session)
        return;
    --m_session->waitDepth;
    serverwatch::disarm(m_token);
}

} // namespace data
