/*
 * Works on database files through SQLite's C interface and plain system calls: it tells file kinds
 * apart, runs statements, checks integrity and schema, flushes files and looks for locks. An
 * EngineFile keeps its handle from the constructor to close(). A failed call returns false or
 * nullopt, and fail() stores the reason in the object, where the free functions fetch it with
 * error(). Open files are also counted in data::openfiles, because POSIX drops all of a process's
 * locks on a file as soon as the process closes any descriptor of it.
 */
#include "toolcore/EngineFile.h"

#include "data/Connection.h"
#include "data/Session.h"
#include "schema/Versions.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDriver>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace admin::files {

// Sorts out missing paths, directories and special files before it opens anything. If stat itself
// fails, the open below decides.
Header readHeader(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return Header::Missing;
    if (info.isDir())
        return Header::Directory;
    // Reading a FIFO would wait for a writer, for ever.
    if (struct stat st{};
        ::stat(QFile::encodeName(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return Header::Other;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Header::Unreadable;
    const QByteArray header = file.read(100);
    // No bytes can mean an empty file or a failed read; only the file's error state tells them
    // apart.
    if (header.isEmpty())
        return file.error() == QFileDevice::NoError ? Header::Empty : Header::Unreadable;
    // The Access signature is 15 characters long and starts at byte 4. In a shorter file mid()
    // returns less and neither name matches.
    const QByteArray jet = header.mid(4, 15);
    if (jet == "Standard Jet DB" || jet == "Standard ACE DB")
        return Header::Access;
    // The literal keeps its closing zero byte, which is part of SQLite's 16-byte signature. A file
    // with the right signature but fewer than the 100 bytes of a full header counts as Other.
    if (header.size() == 100 && header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return Header::Sqlite;
    return Header::Other;
}

EngineFile::EngineFile(const QString& path, Mode mode, int busyTimeoutMs, Links links) {
    const QByteArray name = QFile::encodeName(path);
    // SQLITE_OPEN_CREATE is left out, so a missing file is an error and is not created. With
    // NOMUTEX the handle must not be used by two threads at the same time.
    const int flags = (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                      SQLITE_OPEN_NOMUTEX | (links == Links::Refuse ? SQLITE_OPEN_NOFOLLOW : 0);
    // Counted before the engine opens it, so no header check of another thread runs meanwhile.
    data::openfiles::lock();
    m_file = data::identifyFile(path);
    const int rc = sqlite3_open_v2(name.constData(), &m_db, flags, nullptr);
    if (rc == SQLITE_OK && m_file)
        data::openfiles::add(*m_file);
    else
        m_file.reset();
    data::openfiles::unlock();
    // SQLite usually hands out a handle even when opening fails. It holds the error, so fail()
    // reads it before it is closed.
    if (rc != SQLITE_OK) {
        fail();
        sqlite3_close(m_db);
        m_db = nullptr;
        return;
    }
    sqlite3_extended_result_codes(m_db, 0);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
}

EngineFile::~EngineFile() {
    close();
}

// May be called more than once; the destructor calls it again and then finds nothing left to do.
void EngineFile::close() {
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    // Only once the engine has let go of its descriptors may the file be read otherwise.
    if (m_file) {
        data::openfiles::remove(*m_file);
        m_file.reset();
    }
}

// Must run before any other call on the handle, since SQLite keeps only the latest error. That is
// why step() calls it ahead of sqlite3_finalize. Without a handle there was no memory to create
// one.
void EngineFile::fail() {
    m_code = m_db ? sqlite3_errcode(m_db) : SQLITE_NOMEM;
    m_errno = m_db ? sqlite3_system_errno(m_db) : 0;
    m_error = engineReason(m_code);
}

QString engineReason(int code) {
    struct Reason {
        int code;
        const char* text;
    };
    static const Reason reasons[] = {
        {SQLITE_CORRUPT, "文件内容已损坏"},
        {SQLITE_NOTADB, "不是数据库文件"},
        {SQLITE_CANTOPEN, "打不开文件"},
        {SQLITE_PERM, "没有读写权限"},
        {SQLITE_READONLY, "没有读写权限"},
        {SQLITE_AUTH, "没有读写权限"},
        {SQLITE_FULL, "磁盘空间不足"},
        {SQLITE_IOERR, "读写磁盘时出错"},
        {SQLITE_BUSY, "文件正被另一个程序锁定"},
        {SQLITE_LOCKED, "文件正被另一个程序锁定"},
        {SQLITE_NOMEM, "内存不足"},
    };
    QString reason = QString::fromUtf8(sqlite3_errstr(code));
    // The low byte is the primary code: 778, a failed write, is 10 + 3 * 256 and matches
    // SQLITE_IOERR. Codes not in the table keep SQLite's own text, and the full number is shown in
    // either case.
    for (const Reason& r : reasons)
        if ((code & 0xff) == r.code) {
            reason = QString::fromUtf8(r.text);
            break;
        }
    return QStringLiteral("%1,SQLite 错误 %2").arg(reason).arg(code);
}

bool EngineFile::exec(const QString& sql) {
    if (!m_db)
        return false;
    if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail();
        return false;
    }
    return true;
}

namespace {

// Copies texts and blobs, because SQLite's buffers last only until the next step or finalize.
QVariant columnValue(sqlite3_stmt* statement, int c) {
    switch (sqlite3_column_type(statement, c)) {
    case SQLITE_NULL:
        return QVariant();
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, c)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, c));
    case SQLITE_BLOB:
        return QVariant(QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, c)),
                                   sqlite3_column_bytes(statement, c)));
    default:
        return QVariant(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                              sqlite3_column_bytes(statement, c)));
    }
}

} // namespace

// An empty list means that the query ran and found nothing; nullopt means that it failed, and rows
// read before the failure are dropped.
std::optional<QList<QVariantList>> EngineFile::rows(const QString& sql,
                                                    const QVariantList& values) {
    QList<QVariantList> all;
    if (!step(sql, values, [&](const QVariantList& row) {
            all << row;
            return true;
        }))
        return std::nullopt;
    return all;
}

bool EngineFile::each(const QString& sql, const std::function<bool(const QVariantList&)>& take) {
    return step(sql, {}, take);
}

// Prepares sql with values bound as texts and hands each row to take until it returns false.
bool EngineFile::step(const QString& sql, const QVariantList& values,
                      const std::function<bool(const QVariantList&)>& take) {
    if (!m_db)
        return false;
    sqlite3_stmt* statement = nullptr;
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &statement, nullptr) !=
        SQLITE_OK) {
        fail();
        sqlite3_finalize(statement);
        return false;
    }
    for (int i = 0; i < values.size(); ++i) {
        if (values.at(i).isNull()) {
            sqlite3_bind_null(statement, i + 1);
            continue;
        }
        const QByteArray bound = values.at(i).toString().toUtf8();
        // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it take its own copy, as bound
        // is gone at the end of this round.
        sqlite3_bind_text(statement, i + 1, bound.constData(), int(bound.size()), SQLITE_TRANSIENT);
    }
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        QVariantList row;
        const int width = sqlite3_column_count(statement);
        row.reserve(width);
        for (int c = 0; c < width; ++c)
            row << columnValue(statement, c);
        // Stopping early is not a failure, so the result is set as if the rows had run out.
        if (!take(row)) {
            rc = SQLITE_DONE;
            break;
        }
    }
    if (rc != SQLITE_DONE) {
        fail();
        sqlite3_finalize(statement);
        return false;
    }
    sqlite3_finalize(statement);
    return true;
}

// The handle still belongs to the connection: the caller must not close it or use it after the
// connection closes. Returns null for a closed or server connection.
sqlite3* engineHandle(const data::Connection& connection) {
    if (!connection.isOpen() || connection.isServer())
        return nullptr;
    const QSqlDatabase db = connection.session()->database();
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    // The driver hands its handle over as an untyped QVariant, so the type name is checked before
    // the cast.
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// An empty list alone does not mean a sound file: the caller must also look at error, which is
// written only when the check failed or gave no row.
QStringList integrityProblems(EngineFile& file, int limit, QString* error) {
    const auto rows = file.rows(QStringLiteral("PRAGMA integrity_check(%1)").arg(limit));
    if (!rows) {
        if (error)
            *error = file.error();
        return {};
    }
    QStringList problems;
    for (const QVariantList& row : *rows) {
        const QString text = row.value(0).toString();
        if (text != QLatin1String("ok"))
            problems << text;
    }
    if (rows->isEmpty() && error)
        *error = QStringLiteral("the check gave no answer");
    return problems;
}

std::optional<int> schemaVersion(EngineFile& file, QString* error) {
    return data::schema::readVersion(
        [&file](const QString& sql, const QVariantList& values, QString* why) {
            auto rows = file.rows(sql, values);
            if (!rows)
                *why = file.error();
            return rows;
        },
        false, error);
}

// Returns an empty text when nothing is missing, otherwise the first problem found; a failed read
// is reported the same way.
QString missingSchemaPart(EngineFile& file, bool withColumns) {
    QString error;
    const std::optional<int> version = schemaVersion(file, &error);
    if (!version)
        return QStringLiteral("不能读出其中的表(%1)").arg(error);
    // For a file of a newer version the tables of the current version are checked, the latest this
    // program knows.
    for (const data::schema::Table& table :
         data::schema::tables(std::min(*version, data::schema::CurrentVersion))) {
        const auto present = file.rows(
            QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?"),
            {table.name});
        if (!present)
            return QStringLiteral("不能读出其中的表(%1)").arg(file.error());
        if (present->value(0).value(0).toLongLong() == 0) {
            // Only tables present since version 1 are required. A later one may be absent, but if
            // it exists its columns are checked too.
            if (table.since > 1)
                continue;
            return QStringLiteral("其中没有表“%1”").arg(table.name);
        }
        if (!withColumns)
            continue;
        const auto columns = file.rows(
            QStringLiteral("PRAGMA table_info(%1)").arg(data::quoteIdentifier(table.name)));
        if (!columns)
            return QStringLiteral("不能读出表“%1”的列(%2)").arg(table.name, file.error());
        QStringList names;
        // Field 1 of a table_info row is the column's name.
        for (const QVariantList& column : *columns)
            names << column.value(1).toString();
        for (const data::schema::Column& column : table.columns)
            if (!names.contains(column.name, Qt::CaseInsensitive))
                return QStringLiteral("表“%1”中没有列“%2”").arg(table.name, column.name);
    }
    return QString();
}

// A descriptor opened just for this is enough, as fsync flushes the file's data whichever
// descriptor wrote it.
bool syncFile(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// Makes a new or renamed entry in the directory last through a power failure. Errors are ignored.
void syncDirectory(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// A full disk can also surface as a general I/O error, so the system error is checked as well: no
// space, quota used up or file size limit reached.
bool isDiskFull(int engineCode, int systemError) {
    return (engineCode & 0xff) == SQLITE_FULL || systemError == ENOSPC || systemError == EDQUOT ||
           systemError == EFBIG;
}

// Returns the process id of a lock holder, 0 if there is none and -1 if that cannot be found out.
// Locks of the calling process itself are not reported.
qint64 sharedLockHolder(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // SQLite's lock bytes: pending, reserved, then the shared range, from 1 GiB on.
    struct flock lock = {};
    // Asks about a write lock, which conflicts with shared and exclusive locks alike. F_GETLK only
    // tests and places no lock.
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000;
    // One pending byte, one reserved byte and 510 shared ones.
    lock.l_len = 512;
    const int result = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (result != 0)
        return -1;
    return lock.l_type == F_UNLCK ? 0 : qint64(lock.l_pid);
}

} // namespace admin::files
