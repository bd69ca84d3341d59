#pragma once

#include "toolcore/AdminError.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <optional>

namespace data {
struct ServerConfig;
}

// Verified copies of db5.mdb, made while the program may be running and saving.
namespace admin {

// The clock backups are named and dated by. Tests set their own; an empty function restores
// the system's clock.
void setBackupClock(std::function<QDateTime()> clock);
QDateTime backupClock();

// backups/ beside the database file (the file a link names, not the link).
QString defaultBackupDirectory(const QString& databasePath);
// db5-YYYYMMDD-HHMMSS.mdb, with -N before .mdb for a further one made in the same second.
bool isBackupName(const QString& fileName);
// The backups in a folder, oldest first (by the time in their names).
QStringList backupFiles(const QString& directory);
// The day the newest backup in the folder was made, if it holds any.
std::optional<QDate> newestBackupDay(const QString& directory);
// Whether the folder lacks a backup of the clock's day (or a later one).
bool automaticBackupDue(const QString& directory);

struct BackupOptions {
    QString database;  // the file to copy
    QString directory; // empty: backups/ beside the database
    int keep = 30;     // the newest this many backups are kept
    // Set from another thread to stop a backup under way; it then leaves nothing behind.
    const std::atomic_bool* cancel = nullptr;
    // The day's automatic backup of a server (makeServerBackup only): made only when the folder
    // holds no backup of the clock's day yet, decided under the folder's lock, and not made
    // while another backup into the folder is under way (that one is the day's). Clerks at
    // several computers that share the folder then make one a day between them.
    bool onlyWhenDue = false;
};

struct BackupResult {
    QString path; // the new backup; empty when onlyWhenDue found none due
    qint64 bytes = 0;
    QStringList removed; // older backups removed to keep the newest ones
};

constexpr int DefaultBackupsKept = 30;

// Copies the database through the engine's online backup in one consistent read (saves of a
// running program go on meanwhile), under a temporary name only its owner may read (it holds
// the accounts' password hashes). The copy counts only once the engine found it sound and it
// holds the four tables: it is then synced, renamed to its dated name, and only then are
// backups beyond the newest options.keep removed. One backup at a time per folder. Throws
// AdminError, and then no new backup exists and the database is as it was.
BackupResult makeBackup(const BackupOptions& options);

// A server's rows as a backup of the same kind: a file of this program (db5-YYYYMMDD-HHMMSS.mdb,
// owner-only, in options.directory or backups/ beside the program) that check and restore take,
// onto a file or onto the server. Every table is read in one read-only snapshot of the server,
// so the clerks' saves go on and the copy is of one moment; each row keeps its row identity. The
// copy is read back and compared with the server's rows, then checked, synced and renamed, and
// only then are older backups beyond options.keep removed. Throws AdminError, and then no new
// backup exists. options.database is not used; options.cancel stops it between rows.
BackupResult makeServerBackup(const data::ServerConfig& server, const BackupOptions& options);

// The result as the tool prints it.
QString describeBackup(const BackupResult& result);

} // namespace admin
