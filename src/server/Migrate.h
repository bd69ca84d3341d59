#pragma once

#include <QList>
#include <QString>

namespace data {
class Connection;
struct ServerConfig;
} // namespace data

namespace admin {

struct MigratedTable {
    QString table;
    qint64 rows = 0;
    QString checksum; // SHA-256 of the table's rows in order, as both engines read them back
};

// Creates the four tables in an empty server database and copies every row of the file into
// them in one transaction, then reads both back and compares row counts and checksums before
// committing. A target holding any table is refused, and on any failure nothing stays on the
// server. The sign-in functions come with the tables, and clerks (when not empty) gets the
// clerks' rights (ServerRights.h). Throws AdminError.
QList<MigratedTable> migrateToServer(data::Connection& source, const data::ServerConfig& target,
                                     const QString& clerks = {});

QString describeMigration(const QString& url, const QList<MigratedTable>& tables);

} // namespace admin
