#pragma once

#include "toolcore/AdminError.h"
#include "toolcore/DemoData.h"

#include <QString>

#include <memory>

namespace data {
class Connection;
}

// What taruvio-admin does, without its command line: the tool, its tests and the benchmarks
// call the same code.
namespace admin {

// db5.mdb beside the running executable (data::databaseDirectory(), which tests point elsewhere).
QString defaultDatabasePath();

// Creates a new database file holding the four empty tables. Refuses a path that exists. The
// file is built under a temporary name in the same directory and renamed into place, so a
// failure leaves no half-made file behind.
void createDatabase(const QString& path);

// Opens an existing database of this program for writing; never creates a file. Refuses a file
// that is not an SQLite database or lacks one of the four tables.
std::unique_ptr<data::Connection> openDatabase(const QString& path);

// Refuses an empty name or password; the name is stored exactly as given, the password only as
// its hash.
void checkAccountName(const QString& name);
// Refuses a name that already has an account ("用户名已存在"): add-user asks it before the
// password is typed, and addSuperUser again where it writes.
void checkNameIsFree(data::Connection& connection, const QString& name);
void addSuperUser(data::Connection& connection, const QString& name, const QString& password);

// Fills a database that holds no students, courses or grades yet; refuses one that does.
DemoCounts fillDemoDatabase(data::Connection& connection, const DemoSizes& sizes,
                            quint64 seed = DefaultDemoSeed);

} // namespace admin
