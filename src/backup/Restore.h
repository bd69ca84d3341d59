#pragma once

#include "toolcore/AdminError.h"

#include <QList>
#include <QString>

#include <utility>

namespace data {
struct ServerConfig;
}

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

struct ServerRestoreResult {
    QString backup;
    QString url;
    QList<std::pair<QString, qint64>> tables; // each table and the rows it now holds
};

// Replaces every row of the server's four tables with the backup's (a file of this program: a
// backup of the file or of a server), in one transaction. The backup is checked first as for a
// file; a database with no table gets the schema, one with other tables is refused, as is one
// that another Taruvio program is connected to. Rows keep the backup's row numbers as their row
// identities, and each table's numbering goes on after the highest. Before committing, every
// table is read back and compared with the backup (rows and checksum). Throws AdminError, and
// then nothing on the server has changed.
ServerRestoreResult restoreToServer(const QString& backup, const data::ServerConfig& server);

QString describeServerRestore(const ServerRestoreResult& result);

} // namespace admin
