/*
 * Times what a database file of an older version costs: its upgrade with the backup, and its
 * opening as it stands. Both work on copies that olderCopy cuts back to the wanted version, so the
 * school's own file is only read. The database directory is global state: it points to a copy
 * while that copy's opening is timed and is then set back.
 */
#include "VersionFigures.h"

#include "backup/Upgrade.h"
#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "schema/Versions.h"
#include "session/ModuleMain.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace bench {

namespace {

// A copy of the school's file as the given older version left it: the tables that version
// lacks dropped, no version recorded.
QString olderCopy(const QString& source, const QString& directory, int version) {
    const QString path = QDir(directory).filePath(QStringLiteral("db5.mdb"));
    // QFile::copy does not overwrite, and repeated runs use the same path.
    QFile::remove(path);
    if (!QFile::copy(source, path))
        qFatal("cannot copy %s", qPrintable(source));
    // The copy takes over the source's permissions; a read-only source would otherwise make the
    // statements below fail.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    const QString name = QStringLiteral("bench-older");
    {
        // The block destroys db and q before removeDatabase, which Qt requires to come after the
        // last use of the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
        QSqlQuery q(db);
        QStringList statements;
        for (const data::schema::Table& t : data::schema::tables())
            if (t.since > version)
                statements << QStringLiteral("DROP TABLE IF EXISTS %1")
                                  .arg(data::quoteIdentifier(t.name));
        if (version < 2)
            statements << QStringLiteral("DROP TABLE IF EXISTS 修改记录");
        // 0 is also what SQLite reports for a file whose version was never set.
        statements << QStringLiteral("PRAGMA user_version = 0");
        for (const QString& s : std::as_const(statements))
            if (!q.exec(s))
                qFatal("%s: %s", qPrintable(s), qPrintable(q.lastError().text()));
        // Replacing the query releases its statement before the database is closed.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return path;
}

} // namespace

void runVersionFigures(Harness& harness, const QString& directory) {
    const QString school = QDir(directory).filePath(QStringLiteral("db5.mdb"));
    const QString upgrade = QStringLiteral("upgrade_with_backup");
    if (harness.wanted(upgrade)) {
        // taruvio-admin upgrade of a file of version 2: its backup into backups/ beside it, the
        // steps in one transaction, the history's row. The copy is set-up, outside the figure.
        QTemporaryDir copies;
        harness.time(upgrade, [&] {
            const QString path = olderCopy(school, copies.path(), 2);
            // Clears the previous run's backup, so each run starts without one.
            QDir(QDir(copies.path()).filePath(QStringLiteral("backups"))).removeRecursively();
            return elapsedMs([&] {
                const admin::UpgradeReport report = admin::upgradeDatabase(path);
                // A run that did not reach the current version or made no backup would give a
                // meaningless time, so it ends the process.
                if (report.toVersion != data::schema::CurrentVersion || report.backup.isEmpty())
                    qFatal("the upgrade did not run");
            });
        });
        // The limit is in milliseconds: ten seconds.
        harness.goal(upgrade, harness.result(harness.prefix() + upgrade).value_or(0),
                     QStringLiteral("<"), 10000);
    }

    // The sign-in's open of each older version's file, as open_connection times today's.
    for (int version = data::schema::FirstVersion; version < data::schema::CurrentVersion;
         ++version) {
        const QString name = QStringLiteral("open_connection_v%1").arg(version);
        if (!harness.wanted(name))
            continue;
        // A new directory for each version, removed at the end of the pass.
        QTemporaryDir copy;
        olderCopy(school, copy.path(), version);
        data::setDatabaseDirectory(copy.path());
        harness.time(name, [] {
            return elapsedMs([] {
                // Lives inside the timed lambda, so its destruction is timed with the opening.
                data::Connection connection;
                connection.setConnectionString(session::RuntimeConnectionText());
                connection.open();
            });
        });
        // Set back before copy is destroyed, so the later figures find the school's own directory.
        data::setDatabaseDirectory(directory);
    }
}

} // namespace bench
