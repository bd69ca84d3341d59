/*
 * Produces the SQL that brings a database from one schema version to the next, and finds out which
 * version it has. The since values of tables and columns decide what belongs to a step; indexes
 * and the change history are added by stepStatements. readVersion gives the starting point, and
 * upgrade runs the later steps in order before it records the new version. Statements go through
 * the caller's Run, and the server flag picks PostgreSQL or SQLite wording throughout.
 */
#include "schema/Versions.h"

#include "schema/HistoryTable.h"

namespace data::schema {

namespace {

QString columnDefinition(const Column& column, bool server) {
    // On the server the name is mapped as well as the type, so a column may be called differently
    // there.
    return server ? quoteIdentifier(serverColumnName(column.name)) + QLatin1Char(' ') +
                        serverColumnType(column)
                  : quoteIdentifier(column.name) + QLatin1Char(' ') + column.declaredType;
}

QString rowIdDefinition() {
    return quoteIdentifier(RowIdColumn) +
           QStringLiteral(" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
}

// The tables a version makes and the columns it adds to older ones.
QStringList declaredStatements(int version, bool server) {
    // A table from version 1 with a column from version 3 is made without that column in step 1,
    // left alone in step 2 and altered in step 3. A table new in version 3 has the column from the
    // start.
    QStringList statements;
    for (const Table& t : tables()) {
        if (t.since == version) {
            QStringList columns;
            for (const Column& c : t.columns)
                if (c.since <= version)
                    columns << columnDefinition(c, server);
            if (server)
                columns << rowIdDefinition();
            // A table the database has already (one an import copied) stays as it is.
            statements << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                              .arg(quoteIdentifier(t.name), columns.join(QLatin1String(", ")));
        } else if (t.since < version) {
            // Unlike the CREATE above, this fails when the column exists already, so a step that
            // adds one cannot simply be repeated.
            for (const Column& c : t.columns)
                if (c.since == version)
                    statements << QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                                      .arg(quoteIdentifier(t.name), columnDefinition(c, server));
        }
    }
    return statements;
}

} // namespace

QString versionChange(int version) {
    // upgradeChanges puts these phrases into its sentences; a version without a case here would
    // leave its sentence without an ending.
    switch (version) {
    case 1:
        return QStringLiteral("学生、课程、成绩和超级用户四个表");
    case 2:
        return QStringLiteral("修改记录");
    case 3:
        return QStringLiteral("学校信息表");
    default:
        return QString();
    }
}

// The schema as it stood at an earlier version: tables(1) leaves out later tables, and later
// columns of the tables it keeps.
QList<Table> tables(int version) {
    QList<Table> result;
    for (const Table& t : tables()) {
        if (t.since > version)
            continue;
        Table kept{t.name, {}, t.since};
        for (const Column& c : t.columns)
            if (c.since <= version)
                kept.columns << c;
        result << kept;
    }
    return result;
}

QStringList stepStatements(int version, bool server) {
    QStringList statements = declaredStatements(version, server);
    // Indexes come with the first step only and after its tables, which they need.
    if (version == FirstVersion) {
        if (server)
            statements << serverIndexStatements() << serverUniqueIndexStatements();
        else
            statements << indexStatements();
    }
    // The history is declared apart from the school's tables: its file form has triggers and
    // a chain of its own. Its statements may run again, so a file that made it at its first
    // change before versions were recorded takes the step unharmed.
    if (version == 2)
        statements << (server ? history::serverStatements() : history::fileStatements());
    return statements;
}

QStringList recordVersionStatements(int version, bool server) {
    if (!server)
        return {QStringLiteral("PRAGMA user_version = %1").arg(version)};
    const QString table = quoteIdentifier(ServerVersionTable);
    // DELETE followed by INSERT leaves exactly one row, whatever number was recorded before.
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (version integer NOT NULL)").arg(table),
            // Every clerk's program reads it before writing; only the owner changes it.
            QStringLiteral("GRANT SELECT ON %1 TO PUBLIC").arg(table),
            QStringLiteral("DELETE FROM %1").arg(table),
            QStringLiteral("INSERT INTO %1 (version) VALUES (%2)").arg(table).arg(version)};
}

QString serverVersionPresentQuery() {
    // to_regclass gives NULL for a missing table where a plain SELECT from it would fail.
    return QStringLiteral("SELECT to_regclass('%1') IS NOT NULL")
        .arg(quoteIdentifier(ServerVersionTable));
}

QString serverVersionQuery() {
    return QStringLiteral("SELECT max(version) FROM %1").arg(quoteIdentifier(ServerVersionTable));
}

// An empty optional means that a query failed, with the reason in error. A database that merely
// records no version still gets a number.
std::optional<int> readVersion(const Run& run, bool server, QString* error) {
    const auto present = [&](const QString& name) -> std::optional<bool> {
        const auto rows =
            server ? run(QStringLiteral("SELECT to_regclass(?) IS NOT NULL"),
                         {quoteIdentifier(name)}, error)
                   : run(QStringLiteral("SELECT count(*) > 0 FROM sqlite_master WHERE type = "
                                        "'table' AND name = ?"),
                         {name}, error);
        if (!rows)
            return std::nullopt;
        return !rows->isEmpty() && rows->first().value(0).toBool();
    };
    int recorded = 0;
    if (server) {
        const std::optional<bool> hasTable = present(ServerVersionTable);
        if (!hasTable)
            return std::nullopt;
        if (*hasTable) {
            const auto rows = run(serverVersionQuery(), {}, error);
            if (!rows)
                return std::nullopt;
            // max() over an empty table gives one row holding NULL, which toInt() turns into 0,
            // the same as nothing recorded.
            recorded = rows->isEmpty() ? 0 : rows->first().value(0).toInt();
        }
    } else {
        const auto rows = run(QStringLiteral("PRAGMA user_version"), {}, error);
        if (!rows)
            return std::nullopt;
        recorded = rows->isEmpty() ? 0 : rows->first().value(0).toInt();
    }
    if (recorded > 0)
        return recorded;
    // With no number recorded, the history table decides: a file at user_version 0 that has 修改记录
    // counts as 2, so an upgrade starts at step 3. Without it the answer is FirstVersion, even for
    // a database with no tables at all.
    const std::optional<bool> hasHistory = present(history::Table);
    if (!hasHistory)
        return std::nullopt;
    return *hasHistory ? 2 : FirstVersion;
}

QStringList upgradeChanges(int from) {
    QStringList changes;
    // Starts after from, which the database has already; a database at or above CurrentVersion
    // gives an empty list.
    for (int v = from + 1; v <= CurrentVersion; ++v)
        changes << QStringLiteral("第 %1 版的%2").arg(v).arg(versionChange(v));
    return changes;
}

// Returns an empty string on success, otherwise the error of the first statement that failed, and
// runs nothing after it. No transaction is opened here, so undoing the statements already run is
// up to the caller. A from of 0 runs every step.
QString upgrade(const Run& run, int from, bool server) {
    QString error;
    for (int v = from + 1; v <= CurrentVersion; ++v)
        for (const QString& statement : stepStatements(v, server))
            if (!run(statement, {}, &error))
                return error;
    // Recorded once, after all steps: a failure part way leaves the old number. The condition also
    // keeps a newer database from being marked down.
    if (from < CurrentVersion)
        for (const QString& statement : recordVersionStatements(CurrentVersion, server))
            if (!run(statement, {}, &error))
                return error;
    return QString();
}

// Only words the message; comparing found with CurrentVersion is the caller's part.
QString newerVersionRefusal(int found) {
    return QStringLiteral("这个数据库由较新的版本(第 %1 版)建立,本程序只认识到第 %2 版的数据库,"
                          "不能在其中写入,也不能替它检查、备份或导入。请升级本程序")
        .arg(found)
        .arg(CurrentVersion);
}

QString olderServerRefusal(int found) {
    // Quotes the admin program's commands, so the text has to follow when those change.
    return QStringLiteral("服务器上的数据库是旧的第 %1 版,本程序要用第 %2 版,现在不能保存。请管理员用"
                          "服务器数据库的所有者运行 taruvio-admin upgrade --server 升级它(升级前先"
                          "用 taruvio-admin backup 备份),然后再保存")
        .arg(found)
        .arg(CurrentVersion);
}

} // namespace data::schema
