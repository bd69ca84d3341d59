#pragma once

#include <QString>

namespace data {

// What a connection text names. Two forms reach us: the ODBC text built at start-up
// ("DRIVER={...};DBQ=db5.MDB;DefaultDir=<dir>\;UID=;PWD=;") and the provider text fixed in the
// forms ("Provider=...;Data Source=db5.mdb;..."). Both name one file.
struct ConnectionTarget {
    QString fileName;  // as written, e.g. "db5.MDB"
    QString directory; // DefaultDir, or the directory part of the file name; may be empty
};

// Throws DbError when the text names no file.
ConnectionTarget parseConnectionText(const QString& text);

// The directory every relative file name is taken from: the executable's directory, so that
// every route reaches the same db5.mdb whatever the working directory. Tests point it elsewhere.
QString databaseDirectory();
void setDatabaseDirectory(const QString& directory);

// The absolute path of the file a connection text names, matching the file name without
// regard to letter case. Throws DbError (CantOpen) when no such file exists; never creates one.
QString resolveDatabaseFile(const ConnectionTarget& target);

} // namespace data
