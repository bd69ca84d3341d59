/*
 * Brings an existing database, a local file or one on a server, to the schema version this program
 * works with, and words the result for the user. Both upgrades follow one path: connect, read the
 * version, return early when nothing is lacking, then change everything in one transaction that is
 * rolled back on a reported error. The file path also converts the change history and restores its
 * triggers, and takes a backup before any rebuild. The server path works under a schema lock and
 * renews the clerks' functions and rights instead. Each fills an UpgradeReport, from which the
 * closing text is composed without touching the database again.
 */
#include "backup/Upgrade.h"

#include "backup/Backup.h"
#include "data/Connection.h"
#include "data/Session.h"
#include "schema/Versions.h"
#include "server/ServerAdmin.h"
#include "server/ServerRights.h"
#include "toolcore/AdminOps.h"
#include "toolcore/EngineFile.h"
#include "toolcore/FolderFiles.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace admin {

using files::nativePath;

// Works in two passes over two connections: the first only inspects the file and makes the backup,
// the second writes. Failures come out as AdminError.
UpgradeReport upgradeDatabase(const QString& path) {
    UpgradeReport report;
    report.database = files::realFile(path);
    {
        // Looked at first: a file that lacks nothing gets no backup and no row.
        const std::unique_ptr<data::Connection> connection = openDatabase(path);
        const data::history::Run run = data::history::runOn(connection->session()->database());
        QString error;
        const std::optional<int> version = data::schema::readVersion(run, false, &error);
        if (!version)
            throw AdminError(QStringLiteral("读取数据库的版本时出错,数据库没有改动:%1").arg(error));
        // Both are set now so that the early return below reports equal versions, which
        // describeUpgrade reads as no upgrade.
        report.fromVersion = report.toVersion = *version;
        const std::optional<data::history::FileState> state = data::history::fileState(run, &error);
        if (!state)
            throw AdminError(QStringLiteral("读取修改记录时出错,数据库没有改动:%1").arg(error));
        // All three must hold to stop here: a file at the current version whose history is chained
        // but lacks one trigger still goes on to the writing pass.
        if (*version == data::schema::CurrentVersion &&
            state->form == data::history::FileState::Form::Chained &&
            state->missingTriggers.isEmpty())
            return report;
        // Triggers made again alone are not kept in a backup: that file is one another tool
        // changed, and the newest backup, which check compares the history with, stays the one
        // from before.
        const bool rebuilt = *version < data::schema::CurrentVersion ||
                             state->form == data::history::FileState::Form::Older;
        if (rebuilt) {
            BackupOptions options;
            options.database = path;
            // Made before the writing transaction begins, so an exception from the backup ends the
            // upgrade with the file's schema and history untouched.
            report.backup = makeBackup(options).path;
        }
    }

    // The inspecting connection was closed with its block, so this is the only one this function
    // holds while it writes.
    const std::unique_ptr<data::Connection> connection = openDatabase(path);
    QSqlDatabase db = connection->session()->database();
    const QString notBegun = data::history::begin(db);
    if (!notBegun.isEmpty())
        throw AdminError(QStringLiteral("数据库没有改动:%1").arg(notBegun));
    const data::history::Run run = data::history::runOn(db);
    // Rolls back first and returns the exception instead of throwing it, so callers write throw
    // fail(...).
    const auto fail = [&db](const QString& why) {
        db.rollback();
        return AdminError(QStringLiteral("升级时出错,数据库没有改动:%1").arg(why));
    };
    // The history first: its triggers made again, so the rows the upgrade writes are kept.
    report.history = data::history::upgradeFile(run);
    if (!report.history.error.isEmpty())
        throw fail(report.history.error);
    QString error;
    // Read again inside the transaction: the first reading came from another connection, before
    // the backup, and this one decides which steps run.
    const std::optional<int> version = data::schema::readVersion(run, false, &error);
    if (!version)
        throw fail(error);
    if (*version < data::schema::CurrentVersion) {
        error = data::history::upgradeVersion(run, *version, false);
        if (!error.isEmpty())
            throw fail(error);
    }
    report.toVersion = data::schema::CurrentVersion;
    if (!db.commit()) {
        // The error text is taken before the rollback, which runs on the same connection and could
        // replace it.
        const QString why = db.lastError().text();
        db.rollback();
        throw AdminError(QStringLiteral("保存时出错,数据库没有改动:%1").arg(why));
    }
    return report;
}

namespace {

// The roles granted the clerks' rights themselves (by init --clerks), not through membership
// of one: those are the roles the rights are renewed for.
QStringList directClerkRoles(QSqlDatabase db) {
    // The grants view has one row per privilege, so a role holding SELECT and INSERT on 学生 would
    // appear twice without DISTINCT. PUBLIC and the table's owner are left out, as neither is a
    // clerk role. A failed query throws, which the caller turns into a rollback.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT DISTINCT grantee FROM information_schema.role_table_grants WHERE "
            "table_schema = current_schema() AND table_name = '学生' AND grantee <> 'PUBLIC' "
            "AND grantee <> pg_get_userbyid((SELECT relowner FROM pg_class WHERE oid = "
            "to_regclass('学生'))) ORDER BY grantee")))
        throw AdminError(serverErrorText(q.lastError()));
    QStringList roles;
    while (q.next())
        roles << q.value(0).toString();
    return roles;
}

} // namespace

// Takes no backup; a failed upgrade relies on the transaction alone. The history fields of the
// report keep their defaults.
UpgradeReport upgradeServer(const data::ServerConfig& server) {
    UpgradeReport report;
    report.database = server.url();
    report.onServer = true;
    const std::unique_ptr<data::Connection> connection = connectServer(server);
    QSqlDatabase db = connection->session()->database();
    // Taken before the version is read, so the version that decides the upgrade is the one seen
    // under the lock.
    holdSchemaLock(db, server.url());
    report.fromVersion = report.toVersion = serverSchemaVersion(db);
    // Tested ahead of the schema check, so a newer database is refused as newer and not as a
    // foreign one.
    if (report.fromVersion > data::schema::CurrentVersion)
        throw AdminError(data::schema::newerVersionRefusal(report.fromVersion) +
                         QStringLiteral("。"));
    const QString problem = serverSchemaProblem(db);
    if (!problem.isEmpty())
        throw AdminError(QStringLiteral("服务器数据库 %1 不是本程序的数据库:%2。").arg(server.url(), problem));
    // On this return no transaction was begun, and the clerks' functions and rights are not
    // renewed.
    if (report.fromVersion == data::schema::CurrentVersion)
        return report;
    if (!db.transaction())
        throw AdminError(serverErrorText(db.lastError()));
    const QString error =
        data::history::upgradeVersion(data::history::runOn(db), report.fromVersion, true);
    if (!error.isEmpty()) {
        db.rollback();
        throw AdminError(
            QStringLiteral("不能升级服务器数据库 %1,没有改动任何东西:%2").arg(server.url(), error));
    }
    // The triggers that write the clerks' history and guard their writes, and the clerks'
    // rights, name the newest version's tables: renewed where init --clerks set them up, so a
    // table the upgrade made is recorded and guarded like the others.
    try {
        // Runs after the tables are upgraded and before the commit. PostgreSQL's function
        // definitions and grants are transactional, so the rollback below undoes them along with
        // the new tables.
        if (hasSignInFunctions(db)) {
            installSignInFunctions(db);
            for (const QString& role : directClerkRoles(db))
                grantClerks(db, role);
        }
    } catch (const AdminError& failed) {
        db.rollback();
        throw AdminError(QStringLiteral("不能升级服务器数据库 %1,没有改动任何东西:%2")
                             .arg(server.url(), failed.message()));
    }
    if (!db.commit()) {
        const QString why = serverErrorText(db.lastError());
        db.rollback();
        throw AdminError(
            QStringLiteral("不能升级服务器数据库 %1,没有改动任何东西:%2").arg(server.url(), why));
    }
    report.toVersion = data::schema::CurrentVersion;
    return report;
}

QString describeUpgrade(const UpgradeReport& report) {
    const QString file = report.onServer ? report.database : nativePath(report.database);
    // From 2 to 3 counts as upgraded; 3 to 3 does not, though a file may still have had its
    // history or triggers repaired.
    const bool upgraded = report.toVersion > report.fromVersion;
    if (report.onServer && !upgraded)
        return QStringLiteral("服务器数据库 %1 已是第 %2 版,不需要升级。")
            .arg(file)
            .arg(report.toVersion);
    // Here chained means that this run converted the history, so false together with no triggers
    // made means nothing was done.
    if (!upgraded && !report.history.chained && report.history.triggersMade.isEmpty())
        return QStringLiteral("数据库 %1 已是最新的格式(第 %2 版):修改记录是链式的,两个触发器都在,"
                              "不需要升级。")
            .arg(file)
            .arg(report.toVersion);
    // Up to three clauses, joined by semicolons. A file at the current version with one trigger
    // remade gets just the trigger clause, and no backup sentence since its backup path is empty.
    QStringList done;
    if (upgraded)
        done << QStringLiteral("从第 %1 版升级到第 %2 版(新添%3)")
                    .arg(report.fromVersion)
                    .arg(report.toVersion)
                    .arg(data::schema::upgradeChanges(report.fromVersion).join(QStringLiteral("、")));
    if (report.history.chained)
        done << QStringLiteral("修改记录的 %1 行已原样改为链式(每行带散列)")
                    .arg(report.history.chainedRows);
    if (!report.history.triggersMade.isEmpty())
        done << QStringLiteral("已重新建立触发器 %1")
                    .arg(report.history.triggersMade.join(QStringLiteral("、")));
    QString text = QStringLiteral("已升级数据库 %1:%2;修改记录中添了一行说明这次升级。")
                       .arg(file, done.join(QStringLiteral(";")));
    if (!report.backup.isEmpty())
        text += QStringLiteral("升级前的备份是 %1。").arg(nativePath(report.backup));
    if (!report.history.triggersMade.isEmpty())
        text += QStringLiteral("触发器被删去期间改动过的行,check 仍会列出。");
    return text;
}

} // namespace admin
