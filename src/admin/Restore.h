#pragma once

#include "admin/AdminError.h"

#include <QString>

// Putting a backup back in place of db5.mdb, all or nothing.
namespace admin {

struct RestoreResult {
    QString backup;
    QString database;
    QString kept; // the file that was replaced, under its new name; empty when there was none
};

// Checks the backup first (an SQLite file that the engine finds sound, holding the four tables
// with their columns) and refuses while another program has the database open. The file it
// replaces is kept beside it as db5-before-restore-YYYYMMDD-HHMMSS.mdb, after the engine folded
// any log a killed writer left into it, so that log is never applied to the restored file. The
// backup is copied under a temporary name, synced, and renamed over the database in one step:
// a kill at any moment leaves either the old file or the restored one. Throws AdminError, and
// then the database is as it was.
RestoreResult restoreBackup(const QString& backup, const QString& database);

QString describeRestore(const RestoreResult& result);

} // namespace admin
