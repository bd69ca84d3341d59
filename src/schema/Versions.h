#pragma once

#include "schema/Schema.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

namespace data::schema {

// The schema's versions. Each version's change is one step, made from the declaration
// (tables(), the columns' and tables' `since`, the history's table), the same for a file and a
// server, and a database of version N has exactly what the versions up to N declare:
//   1  the four tables the old program had (学生, 课程, 学生与课程, 超级用户);
//   2  the change history 修改记录 (on a file with its triggers and chain);
//   3  the school's details 学校信息.
// A file records its version in the engine's user_version (which changes no table), a server
// in a table of its own. Databases made before the versions were recorded are judged by what
// they hold.
inline constexpr int FirstVersion = 1;
inline constexpr int CurrentVersion = 3;

// What one version adds, in Chinese, as an upgrade's history row and messages name it.
QString versionChange(int version);

// The tables of a version, each with the columns it has in that version, in the declaration's
// order; the change history not among them (history::table()).
QList<Table> tables(int version);

// The statements of one version's step (version > FirstVersion brings a database of
// version - 1 to it; FirstVersion makes the four tables in an empty one), without recording
// the version.
QStringList stepStatements(int version, bool server);
// What records the version, inside the step's transaction.
QStringList recordVersionStatements(int version, bool server);
// The server's table of the version: one row, readable by every role.
inline const QString ServerVersionTable = QStringLiteral("taruvio_schema");

// A server's recorded version in two reads (the second only where the first says the table is
// there): one row, whether the version's table is there; one row, the version.
QString serverVersionPresentQuery();
QString serverVersionQuery();

// One statement run with its values bound, through whichever handle the caller holds: its rows,
// or nothing with *error set.
using Run = std::function<std::optional<QList<QVariantList>>(
    const QString& sql, const QVariantList& values, QString* error)>;

// The version of the database: the one recorded, or for a database from before they were
// recorded what it holds (no 修改记录: 1; with it: 2). Nothing, with *error set, when it cannot
// be read.
std::optional<int> readVersion(const Run& run, bool server, QString* error);

// Brings a database of version `from` to CurrentVersion inside the caller's transaction, step
// by step, and records the version. Returns the engine's error text, empty on success; on an
// error the caller rolls back and the database stays at `from`.
QString upgrade(const Run& run, int from, bool server);
// The changes an upgrade from `from` makes, for its history row and its report.
QStringList upgradeChanges(int from);

// Why a database of a newer version than this program is refused: every write and every
// command that would read it wrongly. It names both versions.
QString newerVersionRefusal(int found);
// Why the program does not write into a server of an older version: the server's owner
// upgrades it, and the message names the command.
QString olderServerRefusal(int found);

} // namespace data::schema
