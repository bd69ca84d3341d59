#pragma once

#include "data/History.h"

#include <QString>

// taruvio-admin upgrade: what an older file lacks made in one transaction (a backup kept first
// where the history's table is rebuilt).
namespace admin {

struct UpgradeReport {
    QString database;
    QString backup; // the backup made before a table is rebuilt; empty otherwise
    data::history::UpgradeResult history;
};

// Brings the file's history to the chained form and makes its missing triggers again, with a
// history row saying so. Throws AdminError, and then the file is as it was.
UpgradeReport upgradeDatabase(const QString& path);
QString describeUpgrade(const UpgradeReport& report);

} // namespace admin
