#pragma once

#include "data/History.h"
#include "pgsql/ServerConfig.h"

#include <QString>

// taruvio-admin upgrade: what an older file lacks made in one transaction (a backup kept first
// where the history's table is rebuilt).
namespace admin {

struct UpgradeReport {
    QString database;
    bool onServer = false;
    QString backup; // the backup made before the upgrade; empty where nothing was changed
    int fromVersion = 0; // the schema version found
    int toVersion = 0;   // the version after; equal where none was missing
    data::history::UpgradeResult history;
};

// Brings a file of an older schema version to this program's, its history to the chained form
// and makes its missing triggers again, in one transaction after a backup, with a history row
// saying so. Throws AdminError, and then the file is as it was.
UpgradeReport upgradeDatabase(const QString& path);
// The same for a server's database, run by its owner: the server's only way to a newer version.
UpgradeReport upgradeServer(const data::ServerConfig& server);
QString describeUpgrade(const UpgradeReport& report);

} // namespace admin
