/*
 * Makes a PostgreSQL database hold the school of a local file, and sets up a directory through
 * which the program finds that server. The first function lists the tables present in the current
 * schema, then refuses the database, reuses it, or empties it and copies the file over. Vacuuming
 * belongs to the copying path alone: a reused database returns before it. Errors of the data layer
 * are turned into admin::AdminError on the way out.
 */
#include "ServerSchool.h"

#include "SchoolDatabase.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/History.h"
#include "data/Session.h"
#include "schema/Schema.h"
#include "server/Migrate.h"
#include "toolcore/AdminError.h"
#include "toolcore/AdminOps.h"

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace bench {

namespace {

// Used in two places that must agree: tables with this prefix are left out when deciding whose
// database it is, yet dropped along with the others.
const QString SignInTablePrefix = QStringLiteral("taruvio_sign_in_");

// Reads the names from the current schema only. The names it leaves out must not count as other
// data, or a database filled earlier would be refused.
QStringList tablesOf(data::Connection& connection) {
    QSqlQuery q(connection.session()->database());
    if (!q.exec(QStringLiteral("SELECT table_name FROM information_schema.tables WHERE "
                               "table_schema = current_schema() ORDER BY table_name")))
        throw admin::AdminError(q.lastError().text());
    QStringList names;
    // The sign-in functions' own tables and the change history, which the migration makes
    // beside the four, are the program's too.
    while (q.next())
        if (!q.value(0).toString().startsWith(SignInTablePrefix) &&
            q.value(0).toString() != data::history::Table)
            names << q.value(0).toString();
    return names;
}

// A table name cannot be a bound parameter, so it goes into the text quoted as an identifier. No
// row at all counts as 0.
qint64 rowsOf(data::Connection& connection, const QString& table) {
    const auto row = connection.firstRow(
        data::Query(QStringLiteral("SELECT count(*) FROM ") + data::quoteIdentifier(table)));
    return row ? row->first().toLongLong() : 0;
}

} // namespace

void prepareServerSchool(const data::ServerConfig& server, const QString& file) {
    QStringList ours;
    for (const data::schema::Table& t : data::schema::tables())
        ours << t.name;
    // QStringList compares position by position, so this list is sorted to stand against the
    // ordered names from tablesOf.
    std::sort(ours.begin(), ours.end());
    try {
        data::Connection target;
        target.openServer(server);
        const QStringList present = tablesOf(target);
        if (!present.isEmpty()) {
            // Ownership needs exactly our tables and the benchmark's account. The && matters: the
            // account query would fail on a database that lacks its table, so it runs only after
            // the names have matched.
            const bool benchOwn =
                present == ours &&
                target
                    .firstRow(
                        data::Query(QStringLiteral("SELECT 1 FROM 超级用户 WHERE username = ?"),
                                    {BenchUserName}))
                    .has_value();
            // Refused before anything has been written or dropped.
            if (!benchOwn)
                throw admin::AdminError(
                    QStringLiteral("%1 holds other data (tables: %2); name an empty database, or "
                                   "one this benchmark filled")
                        .arg(server.url(), present.join(QLatin1String(", "))));
            const auto source = admin::openDatabase(file);
            bool same = true;
            // Row counts decide. Once one table differs, same stays false and && skips the
            // remaining counts.
            for (const QString& table : ours)
                same = same && rowsOf(target, table) == rowsOf(*source, table);
            if (same) {
                std::fprintf(stderr, "# reusing the school on %s\n", qPrintable(server.url()));
                return;
            }
            std::fprintf(stderr, "# emptying the benchmark's tables on %s\n",
                         qPrintable(server.url()));
            // One DROP statement for all the tables: PostgreSQL drops them together or not at all,
            // and foreign keys among the listed tables do not stop it.
            QSqlQuery q(target.session()->database());
            QStringList quoted;
            for (const QString& table : ours)
                quoted << data::quoteIdentifier(table);
            // tablesOf hid these tables, so they are not in ours and have to be added here to go
            // with the rest.
            for (const QString& table : target.session()->database().tables())
                if (table.startsWith(SignInTablePrefix) || table == data::history::Table)
                    quoted << data::quoteIdentifier(table);
            if (!q.exec(QStringLiteral("DROP TABLE ") + quoted.join(QLatin1String(", "))))
                throw admin::AdminError(q.lastError().text());
        }
        // This function holds no session of its own while the migration runs; it opens one again
        // for the vacuum.
        target.close();
        std::fprintf(stderr, "# copying the school to %s\n", qPrintable(server.url()));
        const auto source = admin::openDatabase(file);
        admin::migrateToServer(*source, server);
        // As the server's autovacuum leaves freshly copied tables within a minute or so (their
        // visibility map set): figures taken straight after the copy would otherwise depend on
        // whether it has run yet.
        // A vacuum that runs while another session holds a snapshot from before the copy (an
        // autovacuum worker's) leaves the copied rows unmarked: tried again until it marks them.
        target.openServer(server);
        QSqlQuery vacuum(target.session()->database());
        // At most eleven vacuums, attempt 0 to 10, a second apart. Running out of attempts is no
        // error: the database is then used as it is.
        for (int attempt = 0;; ++attempt) {
            // PostgreSQL refuses VACUUM inside a transaction, so none may be open on this
            // connection.
            if (!vacuum.exec(QStringLiteral("VACUUM (ANALYZE)")))
                throw admin::AdminError(vacuum.lastError().text());
            // True when each ordinary table of the schema has all its pages marked. An empty table
            // passes too, as 0 >= 0.
            if (!vacuum.exec(QStringLiteral(
                    "SELECT bool_and(relallvisible >= relpages) FROM pg_class WHERE relkind = 'r' "
                    "AND relnamespace = current_schema()::regnamespace")) ||
                !vacuum.next())
                throw admin::AdminError(vacuum.lastError().text());
            if (vacuum.value(0).toBool() || attempt == 10)
                break;
            QThread::sleep(1);
        }
    } catch (const data::DbError& error) {
        throw admin::AdminError(error.description());
    }
}

void makeServerDirectory(const QString& directory, const data::ServerConfig& server,
                         const QString& file) {
    QFile conf(QDir(directory).filePath(data::ServerConfigFileName));
    if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw admin::AdminError(QStringLiteral("cannot write ") + conf.fileName());
    conf.write(
        QStringLiteral("[database]\nurl=%1\nuser=%2\n").arg(server.url(), server.user).toUtf8());
    // Closing flushes the buffered text to disk.
    conf.close();
    const QString link = QDir(directory).filePath(QStringLiteral("db5.mdb"));
    // QFile::link does not replace an existing name, so a link from an earlier run goes first. The
    // result is not looked at, since on a first run there is nothing to remove.
    QFile::remove(link);
    if (!QFile::link(file, link))
        throw admin::AdminError(QStringLiteral("cannot link ") + link);
}

} // namespace bench
