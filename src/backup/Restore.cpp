#include "backup/Restore.h"

#include "backup/Backup.h"
#include "data/Connection.h"
#include "data/History.h"
#include "data/OpenFiles.h"

#include "data/Session.h"
#include "data/Values.h"
#include "pgsql/ServerConfig.h"
#include "schema/Versions.h"
#include "server/ServerAdmin.h"
#include "server/ServerRights.h"
#include "toolcore/EngineFile.h"
#include "toolcore/FolderFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace admin {

using files::nativePath;

namespace {

constexpr int ListedProblems = 5;

QString unchanged() {
    return QStringLiteral("数据库没有改动。");
}

[[noreturn]] void refuseBackup(const QString& backup, const QString& why) {
    throw AdminError(QStringLiteral("备份文件 %1 %2,不能用来恢复。%3")
                         .arg(nativePath(backup), why, unchanged()));
}

[[noreturn]] void refuseInUse(const QString& database, qint64 pid) {
    const QString who =
        pid > 0 ? QStringLiteral("进程号 %1").arg(pid) : QStringLiteral("例如 Taruvio 正在运行");
    throw AdminError(QStringLiteral("数据库 %1 正被另一个程序使用(%2)。请先关闭所有使用它的程序"
                                    "(包括其他电脑上的),再恢复。%3")
                         .arg(nativePath(database), who, unchanged()));
}

[[noreturn]] void writeFailed(const QString& directory, int code, int systemError,
                              const QString& text) {
    if (files::isDiskFull(code, systemError))
        throw AdminError(QStringLiteral("磁盘空间不足,不能在目录 %1 中写入恢复的数据库。请腾出"
                                        "磁盘空间后再试。%2")
                             .arg(nativePath(directory), unchanged()));
    throw AdminError(QStringLiteral("不能在目录 %1 中写入恢复的数据库(%2)。请检查这个目录的写"
                                    "权限和磁盘空间。%3")
                         .arg(nativePath(directory), text, unchanged()));
}

void checkBackupFile(const QString& backup) {
    if (data::isOpenDatabaseFile(backup))
        refuseBackup(backup, QStringLiteral("正由本程序打开"));
    switch (files::readHeader(backup)) {
    case files::Header::Sqlite:
        return;
    case files::Header::Missing:
        throw AdminError(QStringLiteral("找不到备份文件 %1。请检查路径;备份通常在数据库旁的 "
                                        "backups 目录中。%2")
                             .arg(nativePath(backup), unchanged()));
    case files::Header::Directory:
        refuseBackup(backup, QStringLiteral("是目录,不是备份文件"));
    case files::Header::Unreadable:
        refuseBackup(backup, QStringLiteral("不能读取(没有读权限)"));
    case files::Header::Empty:
        refuseBackup(backup, QStringLiteral("是空文件(0 字节)"));
    case files::Header::Access:
        throw AdminError(QStringLiteral("%1 是 Microsoft Access 数据库文件,不是本程序的备份。"
                                        "请用 taruvio-admin import 导入它。%2")
                             .arg(nativePath(backup), unchanged()));
    case files::Header::Other:
        refuseBackup(backup, QStringLiteral("不是数据库文件(文件头不对),或已损坏"));
    }
}

// The engine's verdict on the backup itself, before anything is written.
void verifyBackup(files::EngineFile& file, const QString& backup) {
    if (!file.isOpen())
        refuseBackup(backup, QStringLiteral("不能打开(%1)").arg(file.error()));
    QString error;
    const QStringList problems = files::integrityProblems(file, ListedProblems, &error);
    if (!error.isEmpty())
        refuseBackup(backup, QStringLiteral("已损坏或不能读取(%1)").arg(error));
    if (!problems.isEmpty())
        refuseBackup(
            backup,
            QStringLiteral("已损坏(完整性检查: %1)").arg(problems.join(QStringLiteral(";"))));
    const std::optional<int> version = files::schemaVersion(file, &error);
    if (version && *version > data::schema::CurrentVersion)
        refuseBackup(backup, data::schema::newerVersionRefusal(*version));
    const QString missing = files::missingSchemaPart(file, true);
    if (!missing.isEmpty())
        refuseBackup(backup, QStringLiteral("不是本程序的数据库:%1").arg(missing));
}

QString keptName(const QString& database) {
    const QString stamp = backupClock().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QDir dir = QFileInfo(database).absoluteDir();
    QString name = QStringLiteral("db5-before-restore-%1.mdb").arg(stamp);
    for (int n = 2;
         QFileInfo(dir.filePath(name)).exists() || QFileInfo(dir.filePath(name)).isSymLink(); ++n)
        name = QStringLiteral("db5-before-restore-%1-%2.mdb").arg(stamp).arg(n);
    return dir.filePath(name);
}

// The engine folds a log left by a killed writer into the old file (or rolls back a half-done
// change). It takes the file for itself first, which fails while any other program has it open.
// A file the engine cannot read at all keeps its log: that is moved aside with the file.
void settle(const QString& database, const QString& kept) {
    {
        files::EngineFile old(database, files::EngineFile::Mode::ReadWrite, 0);
        if (old.isOpen() && old.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE"))) {
            if (old.exec(QStringLiteral("BEGIN EXCLUSIVE"))) {
                old.exec(QStringLiteral("COMMIT"));
                old.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            } else if (old.errorCode() == SQLITE_BUSY || old.errorCode() == SQLITE_LOCKED) {
                refuseInUse(database, 0);
            }
        }
    }
    // Closing as the only user removed the log; one that is still there belongs to a file the
    // engine could not read, and must never meet the restored file.
    for (const char* suffix : {"-wal", "-journal"}) {
        const QString log = database + QLatin1String(suffix);
        if (QFileInfo::exists(log) &&
            std::rename(QFile::encodeName(log).constData(),
                        QFile::encodeName(kept + QLatin1String(suffix)).constData()) != 0)
            throw AdminError(QStringLiteral("不能把旧数据库旁的日志文件 %1 移开(%2)。%3")
                                 .arg(nativePath(log), QString::fromLocal8Bit(std::strerror(errno)),
                                      unchanged()));
    }
}

// The old file under its kept name, owner-only: it holds the accounts' password hashes, as
// every backup does. A second name for the file itself where this account may set its mode (no
// byte of it is read); else (a clerk replacing the file root made) a copy of its own, made
// owner-only from the start. The descriptor is of the kept file, so its mode is set through it,
// never by a name another account could have swapped for a link meanwhile.
files::Descriptor keepOldFile(const QString& database, const QString& kept) {
    const QByteArray from = QFile::encodeName(database);
    const QByteArray to = QFile::encodeName(kept);
    struct stat old {};
    if (::lstat(from.constData(), &old) != 0 || !S_ISREG(old.st_mode))
        return files::Descriptor();
    if ((old.st_uid == ::geteuid() || ::geteuid() == 0) &&
        ::link(from.constData(), to.constData()) == 0) {
        files::Descriptor fd(::open(to.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat named {};
        if (fd.isOpen() && ::fstat(fd.get(), &named) == 0 && named.st_dev == old.st_dev &&
            named.st_ino == old.st_ino)
            return fd;
        // Someone put another file under the new name at once: that is not ours to keep.
        return files::Descriptor();
    }
    if (errno == EEXIST)
        return files::Descriptor();
    files::Descriptor source(::open(from.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    files::Descriptor copy = files::createNewFile(kept, 0600);
    if (!source.isOpen() || !copy.isOpen())
        return files::Descriptor();
    QByteArray block(1 << 20, Qt::Uninitialized);
    while (true) {
        const ssize_t got = ::read(source.get(), block.data(), size_t(block.size()));
        if (got == 0)
            break;
        if (got < 0 || ::write(copy.get(), block.constData(), size_t(got)) != got) {
            ::unlink(to.constData());
            return files::Descriptor();
        }
    }
    if (::fsync(copy.get()) != 0) {
        ::unlink(to.constData());
        return files::Descriptor();
    }
    return copy;
}

} // namespace

RestoreResult restoreBackup(const QString& backupPath, const QString& databasePath) {
    RestoreResult result;
    result.backup = QFileInfo(backupPath).absoluteFilePath();
    // The file the path names: the package's db5.mdb beside the program is a link into the
    // group's folder, and the restored file belongs there, with the link left as it is.
    result.database = files::realFile(databasePath);
    const QString& backup = result.backup;
    const QString& database = result.database;
    const QString directory = QFileInfo(database).absolutePath();
    // The engine would fold what stands where its log belongs into the old file, and truncate it.
    if (const QString planted = data::engineFileLinkProblem(database); !planted.isEmpty())
        throw AdminError(planted + unchanged());

    checkBackupFile(backup);
    const std::optional<data::FileIdentity> backupId = data::identifyFile(backup);
    if (backupId && backupId == data::identifyFile(database))
        throw AdminError(QStringLiteral("备份文件 %1 就是数据库文件本身,不能用它恢复自己。%2")
                             .arg(nativePath(backup), unchanged()));

    const QFileInfo target(database);
    if (!QFileInfo(directory).isDir())
        throw AdminError(
            QStringLiteral("目录 %1 不存在。请检查 --db 给出的路径。").arg(nativePath(directory)));
    if (target.isDir())
        throw AdminError(QStringLiteral("%1 是目录,不能用备份替换它。请用 --db 指定数据库文件。")
                             .arg(nativePath(database)));
    const bool replacing = target.exists();
    // Settling and keeping the old file open it outside the engine, which would drop the locks
    // of a connection this process had open on it (data/OpenFiles.h).
    if (replacing && data::isOpenDatabaseFile(database))
        throw AdminError(QStringLiteral("数据库 %1 正由本程序打开,不能在这时恢复。请先关闭它。")
                             .arg(nativePath(database)));
    if (replacing) {
        const qint64 holder = files::sharedLockHolder(database);
        if (holder > 0)
            refuseInUse(database, holder);
    }

    // The backup's own soundness first, before anything is written. The operator named it, so
    // a link to it is followed.
    files::EngineFile source(backup, files::EngineFile::Mode::ReadOnly, 5000,
                             files::EngineFile::Links::Follow);
    verifyBackup(source, backup);

    // Made with the folder's rule from the start (the group's in the package's shared folder,
    // else the owner's alone) and the rights the old file gave: it becomes the database.
    QByteArray pattern =
        QFile::encodeName(QDir(directory).filePath(QStringLiteral(".db5.mdb-restore-XXXXXX")));
    files::Descriptor temporaryFd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!temporaryFd.isOpen())
        writeFailed(directory, 0, errno, QString::fromLocal8Bit(std::strerror(errno)));
    const QString temporaryPath = QFile::decodeName(pattern);
    // The name the replaced file will be kept under, which the restored file's history names.
    const QString kept = replacing ? keptName(database) : QString();
    files::RemoveUnlessKept cleanup(temporaryPath);
    if (!files::takeFolderRule(temporaryFd.get(), directory, replacing ? database : QString()))
        writeFailed(directory, 0, errno, QString::fromLocal8Bit(std::strerror(errno)));

    // A step on the temporary file that fails because someone replaced it says so, naming it;
    // only otherwise are the folder's rights or the disk the reason.
    const QString swapped = QStringLiteral("恢复用的临时文件不对");
    const auto copyFailed = [&](int code, int systemError, const QString& text) {
        files::refuseIfReplaced(temporaryFd.get(), temporaryPath, swapped, unchanged());
        writeFailed(directory, code, systemError, text);
    };
    {
        files::EngineFile copy(temporaryPath, files::EngineFile::Mode::ReadWrite);
        if (!copy.isOpen())
            copyFailed(copy.errorCode(), copy.systemError(), copy.error());
        sqlite3_backup* b = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
        if (!b)
            copyFailed(sqlite3_errcode(copy.handle()), sqlite3_system_errno(copy.handle()),
                       files::engineReason(sqlite3_errcode(copy.handle())));
        const int rc = sqlite3_backup_step(b, -1);
        sqlite3_backup_finish(b);
        const int systemError = sqlite3_system_errno(copy.handle());
        if (rc != SQLITE_DONE)
            copyFailed(rc, systemError, files::engineReason(rc));
        // The restored file says what replaced what; it is renamed into place with that row
        // or not at all. A backup made before the history gains the table here.
        data::history::Entry entry;
        entry.operation = data::history::Restored;
        entry.newValues.insert(QStringLiteral("备份"), nativePath(backup));
        entry.newValues.insert(QStringLiteral("数据库"), nativePath(database));
        if (!kept.isEmpty())
            entry.oldValues.insert(QStringLiteral("原来的数据库保存为"), nativePath(kept));
        bool engineFailed = false;
        const data::history::Run run = [&copy, &engineFailed](const QString& sql,
                                                              const QVariantList& values,
                                                              QString* error) {
            std::optional<QList<QVariantList>> rows = copy.rows(sql, values);
            if (!rows) {
                engineFailed = true;
                *error = copy.error();
            }
            return rows;
        };
        // Chained to the backup's history (an older backup's is chained first); a backup whose
        // triggers are gone is not put in place.
        data::history::Chain chain;
        if (!copy.exec(QStringLiteral("BEGIN IMMEDIATE")))
            copyFailed(copy.errorCode(), copy.systemError(), copy.error());
        const QString refused = chain.start(run);
        if (!refused.isEmpty() && !engineFailed)
            throw AdminError(
                QStringLiteral("备份 %1 中保护修改记录的触发器不见了或被改动过:它的修改记录可能已被"
                               "改写,没有用它恢复,数据库没有改动。请换一份备份,或先用 "
                               "taruvio-admin check --db %1 查看它。")
                    .arg(nativePath(backup)));
        if (!refused.isEmpty() || !copy.rows(data::history::Chain::statement(), chain.next(entry)) ||
            !copy.exec(QStringLiteral("COMMIT")))
            copyFailed(copy.errorCode(), copy.systemError(), copy.error());
        // The mode every database of this program has (docs/durability.md); closing as its only
        // user leaves no log beside it.
        if (!copy.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
            copyFailed(copy.errorCode(), copy.systemError(), copy.error());
    }
    source.close();
    if (::fsync(temporaryFd.get()) != 0)
        copyFailed(0, errno, QString::fromLocal8Bit(std::strerror(errno)));
    // What is renamed into place is the file this restore wrote, not one put under its name.
    files::refuseIfReplaced(temporaryFd.get(), temporaryPath, swapped, unchanged());

    files::Descriptor keptFd;
    if (replacing) {
        result.kept = kept;
        settle(database, result.kept);
        const qint64 holder = files::sharedLockHolder(database);
        if (holder > 0)
            refuseInUse(database, holder);
        keptFd = keepOldFile(database, result.kept);
        if (!keptFd.isOpen()) {
            if (!files::plantedDescription(result.kept).isEmpty())
                files::refuseLink(result.kept, QStringLiteral("不能把原来的数据库保存下来"),
                                  unchanged());
            throw AdminError(QStringLiteral("不能把原来的数据库保存为 %1,没有恢复。请检查目录的写"
                                            "权限和磁盘空间。%2")
                                 .arg(nativePath(result.kept), unchanged()));
        }
    }
    // rename() replaces the old file in one step: there is never a moment without one.
    if (std::rename(QFile::encodeName(temporaryPath).constData(),
                    QFile::encodeName(database).constData()) != 0) {
        const int error = errno;
        if (replacing && files::sameFile(keptFd.get(), result.kept))
            QFile::remove(result.kept);
        writeFailed(directory, 0, error, QString::fromLocal8Bit(std::strerror(error)));
    }
    cleanup.keep();
    files::syncDirectory(directory);
    // The old file, now only under its kept name, becomes owner-only (a copy already is).
    if (keptFd.isOpen())
        ::fchmod(keptFd.get(), 0600);
    return result;
}

QString describeRestore(const RestoreResult& result) {
    QStringList lines;
    lines << QStringLiteral("已用备份 %1 恢复数据库 %2。")
                 .arg(nativePath(result.backup), nativePath(result.database));
    if (!result.kept.isEmpty())
        lines << QStringLiteral("原来的数据库保存为 %1。").arg(nativePath(result.kept));
    return lines.join(QLatin1Char('\n'));
}

} // namespace admin

namespace admin {

namespace {

QString serverUnchanged() {
    return QStringLiteral("服务器上的数据没有改动。");
}

// A value of the backup as the server's column takes it, converted by the program's own rules;
// nothing when it does not convert (a file another tool wrote).
std::optional<QVariant> forServer(const QVariant& value, data::ColumnType type) {
    if (value.isNull())
        return QVariant();
    const bool text = value.typeId() == QMetaType::QString;
    switch (type) {
    case data::ColumnType::Number:
        if (!text)
            return QVariant(value.toDouble());
        if (const std::optional<double> number = data::parseDecimal(value.toString()))
            return QVariant(*number);
        return std::nullopt;
    case data::ColumnType::Date:
        if (const std::optional<QString> date = data::parseDate(data::displayText(value)))
            return QVariant(*date);
        return std::nullopt;
    case data::ColumnType::Text:
        break;
    }
    return QVariant(data::displayText(value));
}

} // namespace

ServerRestoreResult restoreToServer(const QString& backupPath, const data::ServerConfig& server) {
    ServerRestoreResult result;
    result.backup = QFileInfo(backupPath).absoluteFilePath();
    result.url = server.url();
    const QString& backup = result.backup;
    const auto refused = [&](const QString& why) { return AdminError(why + serverUnchanged()); };

    checkBackupFile(backup);
    files::EngineFile source(backup, files::EngineFile::Mode::ReadOnly);
    verifyBackup(source, backup);
    // A backup of every older version goes back: what its version lacks is left empty.
    QString versionError;
    const int backupVersion = files::schemaVersion(source, &versionError).value_or(0);
    if (backupVersion == 0)
        throw refused(QStringLiteral("不能读出备份 %1 的版本(%2)。").arg(nativePath(backup), versionError));

    const auto connection = connectServer(server);
    QSqlDatabase to = connection->session()->database();
    holdSchemaLock(to, result.url);
    {
        // A clerk's program would go on with rows that no longer are what it showed. One
        // program holds several connections (one per open window), all from its computer; the
        // admin tool's own (a check, a backup) name themselves apart and are no clerk's.
        QSqlQuery q(to);
        if (q.exec(QStringLiteral("SELECT count(DISTINCT coalesce(host(client_addr), '')) FROM "
                                  "pg_stat_activity WHERE datname = current_database() AND pid "
                                  "<> pg_backend_pid() AND application_name = '%1'")
                       .arg(data::ProgramApplicationName)) &&
            q.next() && q.value(0).toLongLong() > 0)
            throw refused(QStringLiteral("服务器数据库 %1 正被 %2 台电脑上的 Taruvio 使用。请先关闭"
                                         "所有电脑上的 Taruvio,再恢复。")
                              .arg(result.url)
                              .arg(q.value(0).toLongLong()));
    }
    if (!to.transaction())
        throw refused(QStringLiteral("不能开始恢复:%1").arg(serverErrorText(to.lastError())));
    bool open = true;
    struct Rollback {
        QSqlDatabase db;
        bool& open;
        ~Rollback() {
            if (open)
                db.rollback();
        }
    } rollback{to, open};
    // Ends the transaction before the statements that failed in it are released: releasing
    // them inside an aborted transaction is itself refused.
    const auto abandon = [&](const QString& why) {
        open = false;
        to.rollback();
        return refused(why);
    };
    QSqlQuery q(to);
    if (!q.exec(QStringLiteral("SET LOCAL lock_timeout = '10s'")))
        throw abandon(QStringLiteral("不能开始恢复:%1").arg(serverErrorText(q.lastError())));
    const QStringList present = serverTables(to);
    if (present.isEmpty()) {
        for (const QString& statement : data::schema::serverStatements())
            if (!q.exec(statement))
                throw abandon(
                    QStringLiteral("在服务器上建表失败:%1").arg(serverErrorText(q.lastError())));
        try {
            installSignInFunctions(to);
        } catch (const AdminError& error) {
            throw abandon(error.message());
        }
    } else {
        try {
            const int version = serverSchemaVersion(to);
            if (version > data::schema::CurrentVersion)
                throw abandon(data::schema::newerVersionRefusal(version) + QStringLiteral("。"));
            if (version < data::schema::CurrentVersion)
                throw abandon(data::schema::olderServerRefusal(version) + QStringLiteral("。"));
        } catch (const AdminError& error) {
            if (open)
                throw abandon(error.message());
            throw;
        }
        const QString problem = serverSchemaProblem(to);
        if (!problem.isEmpty())
            throw abandon(QStringLiteral("服务器数据库 %1 不是本程序的数据库:%2,不能把备份恢复到"
                                         "这里。")
                              .arg(result.url, problem));
    }
    QStringList quotedTables;
    for (const data::schema::Table& table : data::schema::tables())
        quotedTables << data::quoteIdentifier(table.name);
    // No clerk reads half a restore: the tables stay locked until it commits.
    if (!q.exec(QStringLiteral("TRUNCATE %1").arg(quotedTables.join(QLatin1String(", ")))))
        throw abandon(QStringLiteral("不能清空服务器上的表(%1)。如果有程序正在使用这些表,请先关闭它"
                                     "们。")
                          .arg(serverErrorText(q.lastError())));
    // The accounts are the backup's now: a session signed in as one of those replaced is
    // signed in no more, and a challenge given for one is void.
    for (const QString& table : {QStringLiteral("taruvio_sign_in_sessions"),
                                 QStringLiteral("taruvio_sign_in_challenges")}) {
        if (!q.exec(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(table)) || !q.next())
            throw abandon(QStringLiteral("不能清除服务器上的登录记录:%1")
                              .arg(serverErrorText(q.lastError())));
        if (q.value(0).toBool() && !q.exec(QStringLiteral("DELETE FROM %1").arg(table)))
            throw abandon(QStringLiteral("不能清除服务器上的登录记录:%1")
                              .arg(serverErrorText(q.lastError())));
    }

    for (const data::schema::Table& table : data::schema::tables(backupVersion)) {
        const QList<data::ColumnType> types = serverColumnTypes(table.name);
        const int width = int(types.size()) + 1;
        QStringList fileColumns{QStringLiteral("rowid")};
        QStringList serverColumns{data::quoteIdentifier(data::schema::RowIdColumn)};
        for (const data::schema::Column& c : table.columns) {
            fileColumns << data::quoteIdentifier(c.name);
            serverColumns << data::quoteIdentifier(data::schema::serverColumnName(c.name));
        }
        ServerRowBatch batch(
            to,
            QStringLiteral("INSERT INTO %1 (%2) OVERRIDING SYSTEM VALUE VALUES ")
                .arg(data::quoteIdentifier(table.name), serverColumns.join(QLatin1String(", "))),
            width);
        QString failure;
        const auto written = [&](bool ok) {
            if (!ok)
                failure = QStringLiteral("把表“%1”的数据写入服务器失败:%2")
                              .arg(table.name, serverErrorText(batch.error()));
            return ok;
        };
        RowDigest sent;
        QVariantList converted;
        const bool read = source.each(
            QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                .arg(fileColumns.join(QLatin1String(", ")), data::quoteIdentifier(table.name)),
            [&](const QVariantList& row) {
                const qint64 identity = row.value(0).toLongLong();
                converted.clear();
                for (int i = 0; i < types.size(); ++i) {
                    const std::optional<QVariant> value = forServer(row.value(i + 1), types.at(i));
                    if (!value) {
                        failure =
                            QStringLiteral("备份中表“%1”第 %2 行的“%3”(%4)不能转换为服务器"
                                           "上这一列的类型。")
                                .arg(table.name)
                                .arg(identity)
                                .arg(table.columns.at(i).name, data::displayText(row.value(i + 1)));
                        return false;
                    }
                    converted << *value;
                }
                sent.addRow(identity, converted, types);
                return written(batch.add(QVariantList{identity} << converted));
            });
        if (!read)
            throw abandon(
                QStringLiteral("不能读取备份中的表“%1”(%2)。").arg(table.name, source.error()));
        if (failure.isEmpty())
            written(batch.flush());
        if (!failure.isEmpty())
            throw abandon(failure);
        // New rows are numbered after the backup's.
        QSqlQuery sequence(to);
        if (!sequence.prepare(QStringLiteral("SELECT setval(pg_get_serial_sequence(?, ?), "
                                             "coalesce((SELECT max(%1) FROM %2), "
                                             "0) + 1, false)")
                                  .arg(serverColumns.first(), data::quoteIdentifier(table.name))))
            throw abandon(QStringLiteral("恢复表“%1”的编号失败:%2")
                              .arg(table.name, serverErrorText(sequence.lastError())));
        sequence.addBindValue(data::quoteIdentifier(table.name));
        sequence.addBindValue(data::schema::RowIdColumn);
        if (!sequence.exec())
            throw abandon(QStringLiteral("恢复表“%1”的编号失败:%2")
                              .arg(table.name, serverErrorText(sequence.lastError())));
        // What the server now holds, read back inside the same transaction.
        QSqlQuery back(to);
        back.setForwardOnly(true);
        if (!back.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                           .arg(serverColumns.join(QLatin1String(", ")),
                                data::quoteIdentifier(table.name), serverColumns.first())))
            throw abandon(QStringLiteral("读回服务器上的表“%1”失败:%2")
                              .arg(table.name, serverErrorText(back.lastError())));
        RowDigest stored;
        QVariantList values;
        while (back.next()) {
            values.clear();
            for (int i = 0; i < types.size(); ++i)
                values << back.value(i + 1);
            stored.addRow(back.value(0).toLongLong(), values, types);
        }
        if (stored.sum() != sent.sum())
            throw abandon(QStringLiteral("核对失败:表“%1”在备份中有 %2 行,服务器上读回 %3 行,或内容"
                                         "不一致。")
                              .arg(table.name)
                              .arg(sent.rows())
                              .arg(stored.rows()));
        result.tables.append({table.name, sent.rows()});
    }
    // The server's history stays as it is, and says what replaced the rows, in the same
    // transaction.
    for (const QString& statement : data::history::serverStatements())
        if (!q.exec(statement))
            throw abandon(QStringLiteral("在服务器上建立修改记录失败:%1")
                              .arg(serverErrorText(q.lastError())));
    {
        data::history::Entry entry;
        entry.operation = data::history::Restored;
        entry.newValues.insert(QStringLiteral("备份"), nativePath(backup));
        entry.newValues.insert(QStringLiteral("数据库"), result.url);
        const QString error = data::history::write(to, entry);
        if (!error.isEmpty())
            throw abandon(QStringLiteral("写入修改记录失败:%1").arg(error));
    }
    if (const QString failed = analyzeServerTables(to); !failed.isEmpty())
        throw abandon(QStringLiteral("恢复后统计服务器上的表失败:%1").arg(failed));
    if (!to.commit()) {
        const QString why = serverErrorText(to.lastError());
        throw abandon(QStringLiteral("提交恢复失败:%1").arg(why));
    }
    open = false;
    return result;
}

QString describeServerRestore(const ServerRestoreResult& result) {
    QStringList lines{QStringLiteral("已用备份 %1 恢复服务器数据库 %2,并已核对行数和校验和:")
                          .arg(nativePath(result.backup), result.url)};
    for (const auto& [table, rows] : result.tables)
        lines << QStringLiteral("  %1:%2 行").arg(table).arg(rows);
    return lines.join(QLatin1Char('\n'));
}

} // namespace admin
