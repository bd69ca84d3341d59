#include "backup/Backup.h"

#include "data/Connection.h"
#include "data/History.h"

#include "data/Session.h"
#include "pgsql/ServerConfig.h"
#include "schema/Versions.h"
#include "server/ServerAdmin.h"
#include "toolcore/AdminOps.h"
#include "toolcore/EngineFile.h"
#include "toolcore/FolderFiles.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace admin {

using files::nativePath;

namespace {

QMutex g_clockMutex;
std::function<QDateTime()> g_clock;

// Pages copied per step: a few MB, so a stop is noticed within milliseconds.
constexpr int PagesPerStep = 1024;
// Findings of the check listed in a refusal.
constexpr int ListedProblems = 5;

const QString LockName = QStringLiteral(".db5-backup.lock");
const QString UnfinishedSuffix = QStringLiteral(".part");

const QRegularExpression& backupPattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^db5-(\\d{8})-(\\d{6})(?:-(\\d{1,4}))?\\.mdb$"));
    return pattern;
}

struct BackupName {
    QDateTime time;
    int number = 1;
};

std::optional<BackupName> parseName(const QString& fileName) {
    const QRegularExpressionMatch m = backupPattern().match(fileName);
    if (!m.hasMatch())
        return std::nullopt;
    const QDateTime time =
        QDateTime::fromString(m.captured(1) + m.captured(2), QStringLiteral("yyyyMMddHHmmss"));
    if (!time.isValid())
        return std::nullopt;
    return BackupName{time, m.captured(3).isEmpty() ? 1 : m.captured(3).toInt()};
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

quint32 bigEndian(const unsigned char* bytes, int size) {
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// Why a file under a backup's name is no backup, from what it is and its first 100 bytes; empty
// for a plain file that begins as a whole database file does. Cheap, for every file of the
// folder: nothing past the header is read, and never through a link or from a FIFO (which
// would wait for a writer).
QString headerProblem(const QString& path) {
    // Another descriptor of a file the engine holds would drop the engine's locks as it closes.
    if (data::isOpenDatabaseFile(path))
        return QString();
    const QByteArray name = QFile::encodeName(path);
    struct stat named {};
    if (::lstat(name.constData(), &named) != 0)
        return QStringLiteral("不能读取(%1)").arg(systemText(errno));
    if (S_ISLNK(named.st_mode))
        return QStringLiteral("不是数据库文件,是链接");
    if (S_ISDIR(named.st_mode))
        return QStringLiteral("不是数据库文件,是目录");
    if (!S_ISREG(named.st_mode))
        return QStringLiteral("不是数据库文件,是特殊文件");
    if (named.st_size == 0)
        return QStringLiteral("不是数据库文件(空文件,0 字节)");
    const files::Descriptor fd(
        ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (!fd.isOpen() || ::fstat(fd.get(), &opened) != 0)
        return QStringLiteral("不能读取(%1)").arg(systemText(errno));
    if (!S_ISREG(opened.st_mode))
        return QStringLiteral("不是数据库文件,是特殊文件");
    unsigned char header[100];
    const ssize_t got = ::pread(fd.get(), header, sizeof header, 0);
    if (got < 0)
        return QStringLiteral("不能读取(%1)").arg(systemText(errno));
    if (got < ssize_t(sizeof header) || std::memcmp(header, "SQLite format 3", 16) != 0)
        return QStringLiteral("不是数据库文件(文件头不对)");
    const quint32 pageSize = bigEndian(header + 16, 2) == 1 ? 65536 : bigEndian(header + 16, 2);
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return QStringLiteral("不是数据库文件(文件头不对)");
    // The page count in the header holds where the change counter beside it says it is current,
    // as in every file the engine wrote: a file shorter than that was cut off.
    const quint32 pages = bigEndian(header + 28, 4);
    if (pages > 0 && bigEndian(header + 24, 4) == bigEndian(header + 92, 4) &&
        opened.st_size < qint64(pages) * pageSize)
        return QStringLiteral("已损坏(文件不完整:只有 %1 字节,文件头说它有 %2 字节)")
            .arg(opened.st_size)
            .arg(qint64(pages) * pageSize);
    return QString();
}

// The engine's verdict on a backup that decides something (the day's backup, one about to be
// removed): empty when it is sound and holds the four tables. Reads the whole file.
QString engineProblem(const QString& path) {
    files::EngineFile file(path, files::EngineFile::Mode::ReadOnly);
    if (!file.isOpen())
        return QStringLiteral("已损坏或不能打开(%1)").arg(file.error());
    QString error;
    const QStringList problems = files::integrityProblems(file, ListedProblems, &error);
    if (!error.isEmpty())
        return QStringLiteral("已损坏或不能读取(%1)").arg(error);
    if (!problems.isEmpty())
        return QStringLiteral("已损坏(完整性检查: %1)").arg(problems.join(QStringLiteral(";")));
    const std::optional<int> version = files::schemaVersion(file, &error);
    if (version && *version > data::schema::CurrentVersion)
        return data::schema::newerVersionRefusal(*version);
    const QString missing = files::missingSchemaPart(file, false);
    if (!missing.isEmpty())
        return QStringLiteral("不是本程序的备份(%1)").arg(missing);
    return QString();
}

// The files under a backup's name, oldest first by the time in their names, each with why it
// does not count (empty for one whose header is sound and whose date has come).
struct FolderEntry {
    QString name;
    BackupName parsed;
    QString notCounted;
};

QList<FolderEntry> surveyFolder(const QString& directory) {
    const QDateTime now = backupClock();
    QList<FolderEntry> found;
    const QDir dir(directory);
    for (const QString& name :
         dir.entryList({QStringLiteral("db5-*.mdb")},
                       QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name)) {
        const std::optional<BackupName> parsed = parseName(name);
        if (!parsed)
            continue;
        QString why = headerProblem(dir.filePath(name));
        if (why.isEmpty() && parsed->time > now)
            why = QStringLiteral("日期在将来(%1,现在是 %2)")
                      .arg(parsed->time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                           now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        found.append({name, *parsed, why});
    }
    std::stable_sort(found.begin(), found.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return std::pair(a.parsed.time, a.parsed.number) <
               std::pair(b.parsed.time, b.parsed.number);
    });
    return found;
}

QList<NotABackup> notCountedIn(const QList<FolderEntry>& entries) {
    QList<NotABackup> named;
    for (const FolderEntry& entry : entries)
        if (!entry.notCounted.isEmpty())
            named.append({entry.name, entry.notCounted});
    std::sort(named.begin(), named.end(),
              [](const NotABackup& a, const NotABackup& b) { return a.name < b.name; });
    return named;
}

QString notWritable(const QString& directory) {
    return QStringLiteral("不能在备份目录 %1 中写入文件(没有写权限)。请检查这个目录的权限,"
                          "或用 --to 指定另一个目录。数据库没有改动。")
        .arg(nativePath(directory));
}

QString diskFull(const QString& directory) {
    return QStringLiteral("磁盘空间不足,备份没有完成(备份目录 %1)。请腾出磁盘空间后再试。"
                          "数据库没有改动,也没有留下不完整的备份。")
        .arg(nativePath(directory));
}

// Why a step that wrote into the folder failed, from errno.
QString writeFailure(const QString& directory, int error) {
    if (error == EACCES || error == EPERM || error == EROFS)
        return notWritable(directory);
    if (files::isDiskFull(0, error))
        return diskFull(directory);
    return QStringLiteral("不能在备份目录 %1 中写入备份(%2)。数据库没有改动。")
        .arg(nativePath(directory), systemText(error));
}

const QString Unchanged = QStringLiteral("数据库没有改动。");

// backups/ made when missing: owner-only, since the backups hold the accounts' password hashes;
// in a group's shared folder (the installed program's /var/lib/taruvio, where the database
// itself is 0660 for every clerk's account) the group's, or the second clerk's automatic backup
// could not write where the first one made the folder. The folder by its own name is returned.
QString prepareDirectory(const QString& directory) {
    const QString real =
        files::prepareFolder(directory, files::newFolderMode(QFileInfo(directory).absolutePath()),
                             QStringLiteral("备份目录"), Unchanged);
    if (::access(QFile::encodeName(real).constData(), W_OK | X_OK) != 0)
        throw AdminError(notWritable(directory));
    return real;
}

// One backup at a time per folder: two at once would each prune what the other just made.
class FolderLock {
public:
    // With busy, a lock another backup holds sets it instead of refusing.
    explicit FolderLock(const QString& directory, bool* busy = nullptr) {
        const QString path = QDir(directory).filePath(LockName);
        m_fd = files::openLockFile(path, files::newFileMode(directory));
        if (!m_fd.isOpen()) {
            if (errno == ELOOP || errno == EMLINK || errno == EINVAL)
                files::refuseLink(path, QStringLiteral("备份目录中的锁文件不对"), Unchanged);
            throw AdminError(writeFailure(directory, errno));
        }
        if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
            m_fd.reset();
            if (busy) {
                *busy = true;
                return;
            }
            throw AdminError(QStringLiteral("另一个备份正在进行(备份目录 %1)。请等它完成后再试。"
                                            "这一次没有做新的备份,数据库没有改动。")
                                 .arg(nativePath(directory)));
        }
    }

private:
    files::Descriptor m_fd;
};

// What a backup that was killed left under its temporary name; the folder lock says none is
// being written now.
void removeUnfinished(const QString& directory) {
    const QStringList left =
        QDir(directory).entryList({QStringLiteral(".db5-*") + UnfinishedSuffix + QLatin1Char('*')},
                                  QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : left)
        QFile::remove(QDir(directory).filePath(name));
}

QString stamp(const QDateTime& time) {
    return time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// The dated name no backup in the folder has yet; the folder lock keeps it free.
QString newName(const QString& directory, const QDateTime& time) {
    QString name = QStringLiteral("db5-%1.mdb").arg(stamp(time));
    for (int n = 2; QFileInfo(QDir(directory).filePath(name)).exists() ||
                    QFileInfo(QDir(directory).filePath(name)).isSymLink();
         ++n)
        name = QStringLiteral("db5-%1-%2.mdb").arg(stamp(time)).arg(n);
    return name;
}

[[noreturn]] void throwEngineFailure(const QString& directory, int code, int systemError,
                                     const QString& text) {
    if (files::isDiskFull(code, systemError))
        throw AdminError(diskFull(directory));
    if (code == SQLITE_READONLY || code == SQLITE_PERM || systemError == EACCES ||
        systemError == EROFS)
        throw AdminError(notWritable(directory));
    throw AdminError(QStringLiteral("备份没有完成(%1)。备份目录: %2。数据库没有改动,也没有留下"
                                    "不完整的备份。")
                         .arg(text, nativePath(directory)));
}

[[noreturn]] void throwCancelled() {
    throw AdminError(QStringLiteral("备份已中止,没有留下不完整的备份。数据库没有改动。"));
}

// The engine's online backup, inside one read transaction of the source: every page comes from
// the same moment, every save acknowledged before it began is in, and the program's saves go on
// beside it (a read never blocks a writer in WAL mode), so the copy never has to start over.
//
// Each step's pages are put on the disk before the next: a save of the running program syncs its
// log, and on a journalling file system that sync would otherwise wait for the whole copy's
// unwritten pages, freezing the clerk's window for as long.
void copyPages(sqlite3* source, files::EngineFile& target, int targetFd, const QString& directory,
               const std::atomic_bool* cancel) {
    if (sqlite3_exec(source, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(source, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        const QString text = files::engineReason(sqlite3_errcode(source));
        sqlite3_exec(source, "ROLLBACK", nullptr, nullptr, nullptr);
        throw AdminError(QStringLiteral("不能读取数据库(%1),没有做备份。").arg(text));
    }
    struct EndRead {
        sqlite3* db;
        ~EndRead() { sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr); }
    } endRead{source};

    sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source, "main");
    if (!backup)
        throwEngineFailure(directory, sqlite3_errcode(target.handle()),
                           sqlite3_system_errno(target.handle()),
                           files::engineReason(sqlite3_errcode(target.handle())));
    int rc = SQLITE_OK;
    int waits = 0;
    while (true) {
        if (cancel && cancel->load()) {
            sqlite3_backup_finish(backup);
            throwCancelled();
        }
        rc = sqlite3_backup_step(backup, PagesPerStep);
        if (rc == SQLITE_OK) {
            ::fdatasync(targetFd);
            continue;
        }
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++waits < 250) {
            sqlite3_sleep(20);
            continue;
        }
        break;
    }
    // The engine hands a failure to the target's handle as the backup finishes.
    sqlite3_backup_finish(backup);
    const int systemError = sqlite3_system_errno(target.handle());
    if (rc != SQLITE_DONE)
        throwEngineFailure(directory, rc, systemError, files::engineReason(rc));
}

// The hidden file a backup is written under, made with the folder's mode before anyone else can
// open it, and never through a link planted under its name. Its descriptor syncs it as it grows
// and tells, before the rename, that the name still stands for it.
files::Descriptor createTemporary(const QString& directory, const QString& temporary) {
    files::Descriptor fd = files::createNewFile(temporary, files::newFileMode(directory));
    if (!fd.isOpen()) {
        if (errno == EEXIST && !files::linkDescription(temporary).isEmpty())
            files::refuseLink(temporary, QStringLiteral("备份的临时文件名已被占用"), Unchanged);
        throw AdminError(writeFailure(directory, errno));
    }
    return fd;
}

// The engine could not open a file this backup made: whatever was put in its place is named.
[[noreturn]] void throwOpenFailure(const QString& directory, const QString& temporary, int fd,
                                   const files::EngineFile& target) {
    files::refuseIfReplaced(fd, temporary, QStringLiteral("备份的临时文件不对"), Unchanged);
    throwEngineFailure(directory, target.errorCode(), target.systemError(), target.error());
}

// A step on the temporary file that failed because someone replaced the file under its name
// (the engine then calls the file read-only) says so, naming it, rather than blaming the
// folder's rights or the disk.
template <typename Step> void onTemporary(int fd, const QString& temporary, Step&& step) {
    try {
        step();
    } catch (const AdminError&) {
        files::refuseIfReplaced(fd, temporary, QStringLiteral("备份的临时文件不对"), Unchanged);
        throw;
    }
}

// The checked copy goes under its dated name; only then are backups beyond the newest keep
// removed.
BackupResult putInPlace(const QString& temporary, int fd, const QString& directory,
                        const QString& name, int keep, files::RemoveUnlessKept& cleanup) {
    const QString path = QDir(directory).filePath(name);
    if (::fsync(fd) != 0)
        throw AdminError(writeFailure(directory, errno));
    files::refuseIfReplaced(fd, temporary, QStringLiteral("备份的临时文件不对"), Unchanged);
    // rename() puts the finished file under its name in one step; the lock keeps the name free.
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(path).constData()) != 0)
        throw AdminError(writeFailure(directory, errno));
    cleanup.keep();
    files::syncDirectory(directory);

    BackupResult result;
    result.path = path;
    result.bytes = QFileInfo(path).size();
    // Older backups go only now that the new one is on the disk and sound. Only sound backups
    // count among the newest kept, and only a sound backup is removed: a file planted under a
    // backup's name, or dated ahead by a fast clock, never pushes a backup out and stays.
    QList<FolderEntry> entries = surveyFolder(directory);
    entries.removeIf([&name](const FolderEntry& entry) { return entry.name == name; });
    QList<FolderEntry*> older;
    for (FolderEntry& entry : entries)
        if (entry.notCounted.isEmpty())
            older << &entry;
    while (older.size() > keep - 1) {
        FolderEntry* oldest = older.takeFirst();
        oldest->notCounted = engineProblem(QDir(directory).filePath(oldest->name));
        if (oldest->notCounted.isEmpty() && QFile::remove(QDir(directory).filePath(oldest->name)))
            result.removed << oldest->name;
    }
    result.notCounted = notCountedIn(entries);
    if (!result.removed.isEmpty())
        files::syncDirectory(directory);
    return result;
}

QAtomicInteger<quint64> g_dumpCounter;

// A connection of Qt's SQLite driver to the dump being written, removed when it goes.
class DumpFile {
public:
    explicit DumpFile(const QString& path)
        : m_name(QStringLiteral("taruvio-admin-dump-%1").arg(++g_dumpCounter)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        // A file this backup just made, in a folder others may write: never through a link.
        db.setDatabaseName(files::noFollowUri(path));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        db.open();
    }
    ~DumpFile() {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    DumpFile(const DumpFile&) = delete;
    DumpFile& operator=(const DumpFile&) = delete;
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    QString m_name;
};

// A backup is one self-contained file (the rollback journal, which leaves nothing beside it)
// that passes the engine's integrity check; a refusal says why, then hint.
void sealBackup(files::EngineFile& target, const QString& directory, const QString& hint) {
    if (!target.exec(QStringLiteral("PRAGMA journal_mode = DELETE")))
        throwEngineFailure(directory, target.errorCode(), target.systemError(), target.error());
    QString checkError;
    const QStringList problems = files::integrityProblems(target, ListedProblems, &checkError);
    if (!checkError.isEmpty())
        throwEngineFailure(directory, target.errorCode(), target.systemError(), checkError);
    if (!problems.isEmpty())
        throw AdminError(QStringLiteral("备份没有通过完整性检查(%1),已删除,不算作备份。")
                             .arg(problems.join(QStringLiteral(";"))) +
                         hint);
}

[[noreturn]] void dumpWriteFailed(const QString& directory, const QSqlError& error) {
    const int code = error.nativeErrorCode().toInt();
    throwEngineFailure(directory, code & 0xff, 0,
                       error.databaseText().isEmpty() ? error.text() : error.databaseText());
}

// The value as the dump's column keeps it, as the program writes it to a file: a date as its
// YYYY-MM-DD text.
QVariant forFile(const QVariant& value) {
    if (value.isNull())
        return QVariant();
    if (value.typeId() == QMetaType::QDate)
        return value.toDate().toString(Qt::ISODate);
    return value;
}

// Every row of the server's four tables, read in one snapshot, into the new file under the
// same row identities (a row keeps its number in the dump and back on the server), then read
// back from the file and compared with what the server gave.
void dumpServer(QSqlDatabase from, const QString& url, const QString& file,
                const QString& directory, const std::atomic_bool* cancel) {
    const auto stopIfAsked = [cancel] {
        if (cancel && cancel->load())
            throwCancelled();
    };
    QSqlQuery snapshot(from);
    if (!snapshot.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY")))
        throw AdminError(QStringLiteral("不能读取服务器上的数据(%1),没有做备份。")
                             .arg(serverErrorText(snapshot.lastError())));
    struct EndRead {
        QSqlQuery& q;
        ~EndRead() { q.exec(QStringLiteral("ROLLBACK")); }
    } endRead{snapshot};
    const int version = serverSchemaVersion(from);
    if (version > data::schema::CurrentVersion)
        throw AdminError(data::schema::newerVersionRefusal(version) + QStringLiteral("。没有做备份。"));
    const QString problem = serverSchemaProblem(from);
    if (!problem.isEmpty())
        throw AdminError(QStringLiteral("服务器数据库 %1 不是本程序的数据库:%2。没有做备份。")
                             .arg(url, problem));

    const DumpFile dump(file);
    QSqlDatabase to = dump.db();
    if (!to.isOpen())
        dumpWriteFailed(directory, to.lastError());
    const QString schemaError = data::schema::create(to);
    if (!schemaError.isEmpty())
        throwEngineFailure(directory, 0, 0, schemaError);
    // Filled in one go, the file is synced once it is whole, and the indexes are built after the
    // rows, which is several times faster than keeping them up to date row by row; a failure
    // leaves only the temporary file, which is removed.
    QStringList indexes;
    {
        QSqlQuery q(to);
        if (!q.exec(QStringLiteral("PRAGMA journal_mode = DELETE")) ||
            !q.exec(QStringLiteral("PRAGMA synchronous = OFF")) ||
            !q.exec(QStringLiteral(
                "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL")))
            dumpWriteFailed(directory, q.lastError());
        QStringList names;
        while (q.next()) {
            names << q.value(0).toString();
            indexes << q.value(1).toString();
        }
        for (const QString& name : std::as_const(names))
            if (!q.exec(QStringLiteral("DROP INDEX ") + data::quoteIdentifier(name)))
                dumpWriteFailed(directory, q.lastError());
    }
    if (!to.transaction())
        dumpWriteFailed(directory, to.lastError());
    QList<TableSum> sent;
    // The change history too, where the server has it (the file made above has its table).
    QList<data::schema::Table> copied = data::schema::tables(version);
    if (data::history::present(from))
        copied << data::history::table();
    const auto typesOf = [](const data::schema::Table& table) {
        QList<data::ColumnType> types;
        for (const data::schema::Column& c : table.columns)
            types << data::columnTypeFromDeclared(data::schema::serverColumnType(c));
        return types;
    };
    for (const data::schema::Table& table : std::as_const(copied)) {
        const QList<data::ColumnType> types = typesOf(table);
        QStringList fileColumns{QStringLiteral("rowid")};
        QStringList serverColumns{data::quoteIdentifier(data::schema::RowIdColumn)};
        for (const data::schema::Column& c : table.columns) {
            fileColumns << data::quoteIdentifier(c.name);
            serverColumns << data::quoteIdentifier(data::schema::serverColumnName(c.name));
        }
        // The history's rows are chained as they are copied, each to the one before.
        const bool history = table.name == data::history::Table;
        if (history)
            fileColumns << data::quoteIdentifier(data::history::HashColumn);
        QString previousHash;
        QSqlQuery insert(to);
        if (!insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(data::quoteIdentifier(table.name),
                                     fileColumns.join(QLatin1String(", ")),
                                     QStringList(fileColumns.size(), QStringLiteral("?"))
                                         .join(QLatin1String(", ")))))
            dumpWriteFailed(directory, insert.lastError());
        QSqlQuery read(from);
        read.setForwardOnly(true);
        if (!read.exec(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                           .arg(serverColumns.join(QLatin1String(", ")),
                                data::quoteIdentifier(table.name), serverColumns.first())))
            throw AdminError(QStringLiteral("读取服务器上的表“%1”失败(%2),没有做备份。")
                                 .arg(table.name, serverErrorText(read.lastError())));
        RowDigest digest;
        QVariantList values;
        qint64 readRows = 0;
        while (read.next()) {
            // A stop is noticed within a few milliseconds, whatever the table's size.
            if (++readRows % 1024 == 0)
                stopIfAsked();
            values.clear();
            for (int i = 0; i < types.size(); ++i)
                values << read.value(i + 1);
            const qint64 identity = read.value(0).toLongLong();
            digest.addRow(identity, values, types);
            insert.bindValue(0, identity);
            for (int i = 0; i < values.size(); ++i)
                insert.bindValue(i + 1, forFile(values.at(i)));
            if (history) {
                QVariantList stored;
                for (const QVariant& v : std::as_const(values))
                    stored << forFile(v);
                previousHash = data::history::rowHash(identity, stored, previousHash);
                insert.bindValue(int(values.size()) + 1, previousHash);
            }
            if (!insert.exec())
                dumpWriteFailed(directory, insert.lastError());
        }
        if (read.lastError().isValid())
            throw AdminError(QStringLiteral("读取服务器上的表“%1”失败(%2),没有做备份。")
                                 .arg(table.name, serverErrorText(read.lastError())));
        sent << digest.sum();
    }
    {
        QSqlQuery q(to);
        for (const QString& index : std::as_const(indexes))
            if (!q.exec(index))
                dumpWriteFailed(directory, q.lastError());
    }
    stopIfAsked();
    if (!to.commit())
        dumpWriteFailed(directory, to.lastError());

    for (int t = 0; t < copied.size(); ++t) {
        const data::schema::Table& table = copied.at(t);
        const QList<data::ColumnType> types = typesOf(table);
        QSqlQuery back(to);
        back.setForwardOnly(true);
        if (!back.exec(QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid")
                           .arg(data::quoteIdentifier(table.name))))
            dumpWriteFailed(directory, back.lastError());
        RowDigest digest;
        QVariantList values;
        while (back.next()) {
            values.clear();
            for (int i = 0; i < types.size(); ++i)
                values << back.value(i + 1);
            digest.addRow(back.value(0).toLongLong(), values, types);
        }
        if (digest.sum() != sent.at(t))
            throw AdminError(QStringLiteral("核对失败:服务器上的表“%1”有 %2 行,备份中读回 %3 行,"
                                            "或内容不一致。没有做备份。")
                                 .arg(table.name)
                                 .arg(sent.at(t).rows)
                                 .arg(digest.rows()));
    }
}

} // namespace

void setBackupClock(std::function<QDateTime()> clock) {
    QMutexLocker locker(&g_clockMutex);
    g_clock = std::move(clock);
}

QDateTime backupClock() {
    QMutexLocker locker(&g_clockMutex);
    return g_clock ? g_clock() : QDateTime::currentDateTime();
}

QString defaultBackupDirectory(const QString& databasePath) {
    // Beside the file itself: an installed program reaches its database through a link in a
    // directory the office's accounts cannot write, and the backups belong with the data.
    // A link that names no file yet (the package's link beside the program, on a school whose
    // data is on a server) still says where the data, and so the backups, belong; a link
    // another account could have put there says nothing (files::realFile refuses it).
    const QString real = files::realFile(databasePath);
    return QDir(QFileInfo(real).absolutePath()).filePath(QStringLiteral("backups"));
}

bool isBackupName(const QString& fileName) {
    return parseName(fileName).has_value();
}

QStringList backupFiles(const QString& directory, QList<NotABackup>* notCounted) {
    const QList<FolderEntry> entries = surveyFolder(directory);
    QStringList names;
    for (const FolderEntry& entry : entries)
        if (entry.notCounted.isEmpty())
            names << entry.name;
    if (notCounted)
        *notCounted = notCountedIn(entries);
    return names;
}

bool automaticBackupDue(const QString& directory) {
    const QDate today = backupClock().date();
    const QList<FolderEntry> entries = surveyFolder(directory);
    // Newest first: the first sound one of today says the day has its backup. A backup of the
    // day the engine finds damaged does not, and the one before it is tried.
    for (auto entry = entries.crbegin(); entry != entries.crend(); ++entry) {
        if (!entry->notCounted.isEmpty())
            continue;
        if (entry->parsed.time.date() < today)
            return true;
        if (engineProblem(QDir(directory).filePath(entry->name)).isEmpty())
            return false;
    }
    return true;
}

QList<NotABackup> backupsNotCounted(const QString& directory) {
    QList<FolderEntry> entries = surveyFolder(directory);
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry) {
        if (!entry->notCounted.isEmpty())
            continue;
        entry->notCounted = engineProblem(QDir(directory).filePath(entry->name));
        if (entry->notCounted.isEmpty())
            break;
    }
    return notCountedIn(entries);
}

BackupResult makeBackup(const BackupOptions& options) {
    if (options.keep < 1)
        throw AdminError(QStringLiteral("要保留的备份份数至少为 1(--keep 1 或更多)。"));
    const QString database = QFileInfo(options.database).absoluteFilePath();
    const QString requested = options.directory.isEmpty()
                                  ? defaultBackupDirectory(database)
                                  : QFileInfo(options.directory).absoluteFilePath();

    // A missing or foreign database is refused before any folder is made.
    std::unique_ptr<data::Connection> source = openDatabase(database);
    sqlite3* sourceHandle = files::engineHandle(*source);
    if (!sourceHandle)
        throw AdminError(QStringLiteral("数据库在服务器上(taruvio.conf),这个命令只备份 db5.mdb "
                                        "文件。请用服务器自己的备份工具。"));

    const QString directory = prepareDirectory(requested);
    const FolderLock lock(directory);
    removeUnfinished(directory);

    const QString name = newName(directory, backupClock());
    const QString temporary = QDir(directory).filePath(QLatin1Char('.') + name + UnfinishedSuffix);
    // No other program uses the temporary file, and its descriptor is closed only after the
    // engine has closed the file.
    const files::Descriptor syncing = createTemporary(directory, temporary);
    files::RemoveUnlessKept cleanup(temporary);

    files::EngineFile target(temporary, files::EngineFile::Mode::ReadWrite);
    if (!target.isOpen())
        throwOpenFailure(directory, temporary, syncing.get(), target);
    // A small cache, so the copy reaches the file step by step rather than all at the end.
    target.exec(QStringLiteral("PRAGMA cache_size = -8192"));
    onTemporary(syncing.get(), temporary,
                [&] { copyPages(sourceHandle, target, syncing.get(), directory, options.cancel); });
    source.reset();

    onTemporary(syncing.get(), temporary, [&] {
        sealBackup(target, directory,
                   QStringLiteral("数据库 %1 本身可能已损坏:请用 taruvio-admin check 检查它。")
                       .arg(nativePath(database)));
    });
    const QString missing = files::missingSchemaPart(target, false);
    if (!missing.isEmpty())
        throw AdminError(QStringLiteral("备份没有通过检查(%1),已删除,不算作备份。").arg(missing));
    target.close();
    if (options.cancel && options.cancel->load())
        throwCancelled();

    return putInPlace(temporary, syncing.get(), directory, name, options.keep, cleanup);
}

QString describeNotCounted(const QString& directory, const QList<NotABackup>& files) {
    QStringList lines;
    lines << QStringLiteral("备份目录 %1 中有 %2 个文件用了备份的名字,却不是完好的备份,不算作备份"
                            "(也没有删除它们):")
                 .arg(nativePath(directory))
                 .arg(files.size());
    for (const NotABackup& file : files)
        lines << QStringLiteral("  %1:%2").arg(file.name, file.reason);
    return lines.join(QLatin1Char('\n'));
}

QString describeBackup(const BackupResult& result) {
    QStringList lines;
    lines << QStringLiteral("已备份到 %1(%2 MB)。")
                 .arg(nativePath(result.path))
                 .arg(double(result.bytes) / (1024.0 * 1024.0), 0, 'f', 1);
    if (!result.removed.isEmpty())
        lines << QStringLiteral("删除了 %1 份较早的备份: %2")
                     .arg(result.removed.size())
                     .arg(result.removed.join(QStringLiteral("、")));
    if (!result.notCounted.isEmpty())
        lines << describeNotCounted(QFileInfo(result.path).absolutePath(), result.notCounted);
    return lines.join(QLatin1Char('\n'));
}

} // namespace admin

namespace admin {

BackupResult makeServerBackup(const data::ServerConfig& server, const BackupOptions& options) {
    if (options.keep < 1)
        throw AdminError(QStringLiteral("要保留的备份份数至少为 1(--keep 1 或更多)。"));
    const QString requested = options.directory.isEmpty()
                                  ? defaultBackupDirectory(defaultDatabasePath())
                                  : QFileInfo(options.directory).absoluteFilePath();
    // The day's backup made already (by this computer or another sharing the folder) costs no
    // connection to the server.
    if (options.onlyWhenDue && !automaticBackupDue(requested))
        return {};
    // A server that cannot be reached is reported before any folder is made.
    const std::unique_ptr<data::Connection> source = connectServer(server);
    // Where the accounts are the owner's alone (a clerks' role set up with --clerks), a whole
    // backup is the administrator's to make: the day's automatic one of a clerk's program is
    // not made, and is not a failure to tell the clerk of every day.
    {
        QSqlQuery q(source->session()->database());
        if (q.prepare(QStringLiteral("SELECT has_table_privilege(?, 'SELECT')"))) {
            q.addBindValue(data::quoteIdentifier(data::schema::SuperUsers));
            if (q.exec() && q.next() && !q.value(0).toBool()) {
                if (options.onlyWhenDue)
                    return {};
                throw AdminError(
                    QStringLiteral("服务器上的超级用户表只有数据库的所有者能读(这样谁也拿不到"
                                   "密码的散列),所以这个账户不能备份整个数据库。请管理员以"
                                   "所有者的身份备份:taruvio-admin backup --server %1 "
                                   "--user 所有者。没有做备份。")
                        .arg(server.url()));
            }
        }
    }

    const QString directory = prepareDirectory(requested);
    bool busy = false;
    const FolderLock lock(directory, options.onlyWhenDue ? &busy : nullptr);
    // Another clerk's backup under way is the day's; one that finished while this one connected
    // is seen under the lock.
    if (busy || (options.onlyWhenDue && !automaticBackupDue(directory)))
        return {};
    removeUnfinished(directory);

    const QString name = newName(directory, backupClock());
    const QString temporary = QDir(directory).filePath(QLatin1Char('.') + name + UnfinishedSuffix);
    const files::Descriptor written = createTemporary(directory, temporary);
    files::RemoveUnlessKept cleanup(temporary);
    onTemporary(written.get(), temporary, [&] {
        dumpServer(source->session()->database(), server.url(), temporary, directory,
                   options.cancel);
    });

    files::EngineFile target(temporary, files::EngineFile::Mode::ReadWrite);
    if (!target.isOpen())
        throwOpenFailure(directory, temporary, written.get(), target);
    onTemporary(written.get(), temporary, [&] { sealBackup(target, directory, QString()); });
    target.close();
    if (options.cancel && options.cancel->load())
        throwCancelled();
    return putInPlace(temporary, written.get(), directory, name, options.keep, cleanup);
}

} // namespace admin
