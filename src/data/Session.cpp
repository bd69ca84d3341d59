#include "data/Session.h"

#include "data/Identifier.h"
#include "data/Schema.h"
#include "data/ServerWait.h"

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

namespace {

// The file gives the rows of "SELECT DISTINCT cols FROM t [WHERE ...]" each where it first
// stands in the table; a server gives them in an order of its own, which changes as the table
// does (a course list in another order after each added course, another course's name for a
// number that two courses share). The same rows in the file's order: one group per distinct
// row, placed at its first row. Anything with an order, a grouping or a limit of its own is
// left as it is.
QString inFileOrder(const QString& text, const QString& identity) {
    static const QRegularExpression distinct(
        QStringLiteral("^\\s*SELECT\\s+DISTINCT\\s+(?<list>[^()*;'\"]+?)\\s+FROM\\s+"
                       "(?<table>\"(?:[^\"]|\"\")+\"|\\[[^\\]]+\\]|[^\\s,;()\"\\[\\]]+)\\s*"
                       "(?<rest>WHERE\\b.*?)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression ownOrder(
        QStringLiteral("\\b(ORDER\\s+BY|GROUP\\s+BY|HAVING|LIMIT|OFFSET|UNION|INTERSECT|EXCEPT|"
                       "JOIN)\\b|;"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = distinct.match(text);
    if (!m.hasMatch() || ownOrder.match(m.captured(QStringLiteral("rest"))).hasMatch())
        return text;
    const qsizetype width = m.captured(QStringLiteral("list")).split(QLatin1Char(',')).size();
    QStringList positions;
    for (qsizetype i = 1; i <= width; ++i)
        positions << QString::number(i);
    return QStringLiteral("SELECT %1 FROM %2 %3 GROUP BY %4 ORDER BY min(%5)")
        .arg(m.captured(QStringLiteral("list")), m.captured(QStringLiteral("table")),
             m.captured(QStringLiteral("rest")), positions.join(QLatin1String(", ")), identity);
}

// The rows an ORDER BY leaves tied (a student's grades in a report, two students of one
// number) come from the file in its tables' order: the table the order names first leads, as
// the file reads it through its index, then each other table's rows in their order. A server
// leaves ties in any order, which may change from one read to the next (and a grid paged by
// position would then show a row twice and another never). The same order on the server: the
// tables' row identities after the query's own order. Only a plain select of tables listed by
// name with its order at the end is touched.
QString withTiesInFileOrder(const QString& text, const QString& identity) {
    static const QRegularExpression ordered(
        QStringLiteral("^\\s*SELECT\\s+(?!DISTINCT\\b)(?<list>[^()]*?)\\s+FROM\\s+"
                       "(?<from>[^()]*?)\\s*(?<where>\\bWHERE\\b.*?)?\\s*\\bORDER\\s+BY\\s+"
                       "(?<order>[^()]+?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tableName(
        QStringLiteral("^(?:\"(?:[^\"]|\"\")+\"|[^\\s,;()\"\\[\\]]+)$"));
    static const QRegularExpression otherWords(
        QStringLiteral("\\b(JOIN|UNION|INTERSECT|EXCEPT|GROUP\\s+BY|HAVING|LIMIT|OFFSET|FETCH|FOR|"
                       "WHERE|SELECT)\\b|;|\\?"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = ordered.match(text);
    if (!m.hasMatch())
        return text;
    const QString order = m.captured(QStringLiteral("order"));
    if (otherWords.match(order).hasMatch() ||
        otherWords.match(m.captured(QStringLiteral("from"))).hasMatch() ||
        otherWords.match(m.captured(QStringLiteral("list"))).hasMatch())
        return text;
    const QString where = m.captured(QStringLiteral("where"));
    static const QRegularExpression groupWords(
        QStringLiteral("\\b(UNION|INTERSECT|EXCEPT|GROUP\\s+BY|HAVING)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (groupWords.match(where).hasMatch())
        return text;
    QStringList tables;
    for (const QString& part : m.captured(QStringLiteral("from")).split(QLatin1Char(','))) {
        const QString table = part.trimmed();
        if (!tableName.match(table).hasMatch())
            return text;
        tables << table;
    }
    // The table the order names first, as in "学生.学号", leads.
    const QString first = order.section(QLatin1Char(','), 0, 0).trimmed();
    const qsizetype dot = first.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        const qsizetype leader = tables.indexOf(first.left(dot).trimmed());
        if (leader > 0)
            tables.move(leader, 0);
    }
    QStringList identities;
    for (const QString& table : std::as_const(tables))
        identities << (tables.size() == 1 ? identity : table + QLatin1Char('.') + identity);
    QString result = text;
    result.insert(m.capturedEnd(QStringLiteral("order")),
                  QStringLiteral(", ") + identities.join(QLatin1String(", ")));
    return result;
}

} // namespace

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

} // namespace data
