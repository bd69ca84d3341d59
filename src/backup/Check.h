#pragma once

#include "backup/Backup.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <utility>

namespace data {
struct ServerConfig;
}

// A database file's health: first whether the engine can read it soundly, then whether its data
// keeps the rules the forms keep.
namespace admin {

// One row (or, for numbers that occur more than once, the rows) a problem concerns.
struct CheckRow {
    QString table;
    QList<qint64> rows;                         // the engine's row numbers (the row identity)
    QList<std::pair<QString, QVariant>> values; // the columns that identify it, in order
};

struct CheckProblem {
    QString kind;         // a fixed English key for scripts
    QString description;  // what is wrong, in Chinese
    qint64 total = 0;     // how many rows (or groups) have it
    QList<CheckRow> rows; // the first ones, at most the cap
};

// How the tool's connection to a server travelled, as check --server reports it.
struct CheckTls {
    // Name: the certificate chains to a trusted root and names the url's host (verify-full);
    // Authority: it chains to a trusted root, whatever name it bears.
    enum class Identity { Unverified, Authority, Name };
    bool known = false; // false on a file, or when the server could not say
    bool encrypted = false;
    QString version; // "TLSv1.3"
    QString sslMode; // the mode in effect
    Identity identity = Identity::Unverified;
    bool loopback = false;
};

struct CheckReport {
    // Blocked: the file cannot be read now for a reason that is not its own (its rights, a link
    // put where the engine's own files belong); its data may well be intact.
    enum class Status { Clean, Problems, Damaged, Blocked };
    QString database; // the file's path, or the server's url
    bool onServer = false;
    Status status = Status::Clean;
    QString damage;        // why the file cannot be checked, when damaged or blocked
    QStringList integrity; // the engine's findings on a damaged file
    QList<CheckProblem> problems;
    int version = 0; // the schema version found; 0 where it could not be read
    CheckTls tls;
    // A file's backups folder (backups/ beside it), and the files there under a backup's name
    // that do not count as backups. They leave the status as it is: the database is no worse.
    QString backupsFolder;
    QList<NotABackup> notBackups;
};

// Rows listed per kind of problem; the total counts them all.
constexpr int CheckRowsListed = 20;

// Reads the file without changing its data (the program may be running on it). Never throws for a
// bad file: a file that is missing, not a database, damaged or lacking a table of the program
// is reported as damaged. The backups beside it are looked at too (backupsNotCounted), unless
// the file is blocked.
CheckReport checkDatabase(const QString& path, int rowsListed = CheckRowsListed);
// The same for a server's database: the schema (tables, columns, their types and the row
// identity), then the same rules in one read-only snapshot. The engine's own file checks have no
// counterpart there. A server that cannot be reached or lacks the schema is reported as damaged.
CheckReport checkServer(const data::ServerConfig& server, int rowsListed = CheckRowsListed);

// 0 clean, 1 problems found, 2 damaged, unreadable or blocked.
int checkExitCode(const CheckReport& report);
// The report as the tool prints it, in Chinese.
QString describeCheck(const CheckReport& report);
// The same as JSON, for scripts.
QByteArray checkJson(const CheckReport& report);

} // namespace admin
