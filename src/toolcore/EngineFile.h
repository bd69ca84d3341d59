#pragma once

// What backup, restore and check share: a connection of their own through the engine's own
// interface, the engine's checks of a file, and the steps that put a finished file on the disk.
#include "data/OpenFiles.h"

#include <QDir>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

struct sqlite3;

namespace data {
class Connection;
}

namespace admin::files {

inline QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// What the first bytes of a file say it is.
enum class Header { Sqlite, Empty, Access, Other, Unreadable, Missing, Directory };
// Reads the file's first 100 bytes. Only for a file no connection of this process has open
// (data/OpenFiles.h): the caller asks data::isOpenDatabaseFile first.
Header readHeader(const QString& path);

// One engine connection to a file, counted among the process's open files for as long as it is
// open, so no other step of the process reads the file behind its back.
class EngineFile {
public:
    enum class Mode { ReadOnly, ReadWrite };
    // A file the operator named may be reached through a link; a file of this program's own in
    // a folder others can write (admin/FolderFiles.h) never is.
    enum class Links { Refuse, Follow };
    EngineFile(const QString& path, Mode mode, int busyTimeoutMs = 5000,
               Links links = Links::Refuse);
    ~EngineFile();
    EngineFile(const EngineFile&) = delete;
    EngineFile& operator=(const EngineFile&) = delete;

    bool isOpen() const { return m_db != nullptr; }
    // The reason for the last failure (engineReason).
    QString error() const { return m_error; }
    // The engine's result code of the last failure, and the system's errno beside it.
    int errorCode() const { return m_code; }
    int systemError() const { return m_errno; }
    sqlite3* handle() const { return m_db; }

    // Runs statements; false with error() set on failure.
    bool exec(const QString& sql);
    // Every row of a query, its values bound as texts (a null one as Null); nothing, with
    // error() set, on failure.
    std::optional<QList<QVariantList>> rows(const QString& sql, const QVariantList& values = {});
    // The rows of a query one at a time, for tables too large to hold at once; take returns
    // false to stop early. False, with error() set, on failure.
    bool each(const QString& sql, const std::function<bool(const QVariantList&)>& take);
    void close();

private:
    void fail();
    bool step(const QString& sql, const QVariantList& values,
              const std::function<bool(const QVariantList&)>& take);

    sqlite3* m_db = nullptr;
    std::optional<data::FileIdentity> m_file;
    QString m_error;
    int m_code = 0;
    int m_errno = 0;
};

// An engine result code as a clerk reads it: the reason in Chinese, with the code.
QString engineReason(int code);

// The engine handle behind a connection of the data layer; nullptr on a server.
sqlite3* engineHandle(const data::Connection& connection);

// PRAGMA integrity_check: empty when the file is sound, else the engine's findings (at most
// limit of them); error set when the check itself could not run.
QStringList integrityProblems(EngineFile& file, int limit, QString* error);
// The first table, or with columns also the first column, that the file lacks of what its
// schema version declares (schema/Versions.h), as a sentence; empty when everything is there.
// A file of a newer version than this program is checked for what this program knows.
QString missingSchemaPart(EngineFile& file, bool withColumns);
// The file's schema version (recorded, or judged by what it holds); nothing with *error set
// when it cannot be read.
std::optional<int> schemaVersion(EngineFile& file, QString* error);

// fsync of a file no connection has open, and of a directory (a rename reaches the disk only
// with its directory). False when the file cannot be synced.
bool syncFile(const QString& path);
void syncDirectory(const QString& path);

// Whether an errno or engine failure means the disk (or the user's quota) is full.
bool isDiskFull(int engineCode, int systemError);

// The pid of another process holding SQLite's shared lock on a database file (every connection
// to a file in WAL mode holds it while open), 0 when none, -1 when it cannot be told. Opens the
// file: only while no connection of this process is open on it.
qint64 sharedLockHolder(const QString& path);

} // namespace admin::files
