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

// A file under a backup's name that is no sound backup: one whose first bytes are not those of
// a whole database file, one dated later than the clock, or one the engine finds damaged where
// it was checked. Any account of the group may put a file under any name into the package's
// backups folder, and a computer whose clock runs ahead dates its backups in the future: such a
// file is never the reason to skip the day's backup nor to remove a backup, and is never
// removed itself, only named.
struct NotABackup {
    QString name; // the file's name in the folder
    QString reason; // why it does not count, in Chinese: 不是数据库文件…, 日期在将来…, 已损坏…
};
// The sound backups of a folder by their first bytes and the dates in their names, oldest
// first; what does not count goes to notCounted (in name order) when given. Reads only each
// file's header.
QStringList backupFiles(const QString& directory, QList<NotABackup>* notCounted = nullptr);
// Whether the folder lacks a sound backup of the clock's day: the newest backup of the day
// that passes the header check must pass the engine's integrity check too (only that one is
// read whole).
bool automaticBackupDue(const QString& directory);
// What check says of the folder: every file under a backup's name that does not count, the
// newest backup (the one a restore would take first) checked whole by the engine too.
QList<NotABackup> backupsNotCounted(const QString& directory);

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
    QStringList removed;          // older backups removed to keep the newest ones
    QList<NotABackup> notCounted; // files under a backup's name left alone, and why
};

constexpr int DefaultBackupsKept = 30;

// Copies the database through the engine's online backup in one consistent read (saves of a
// running program go on meanwhile), under a temporary name only its owner may read (it holds
// the accounts' password hashes). The copy counts only once the engine found it sound and it
// holds the four tables: it is then synced, renamed to its dated name, and only then are
// backups beyond the newest options.keep sound ones removed, each only once the engine finds it
// a sound backup too. One backup at a time per folder. Throws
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
// The files of a folder that do not count as backups, each by its name and why, as backup and
// check print them.
QString describeNotCounted(const QString& directory, const QList<NotABackup>& files);

} // namespace admin
