#pragma once

#include "pgsql/ServerConfig.h"

#include <QString>

namespace bench {

// Makes the server's database hold the school the file holds, as the bench filled the file: an
// empty database is filled by the admin tool's migration; one the bench filled before is reused
// when it holds the same rows, or emptied of its four tables and filled again. A database that
// holds anything else (another table, or the tables without the bench's account) is refused:
// the bench must never drop a school's data. Throws admin::AdminError.
void prepareServerSchool(const data::ServerConfig& server, const QString& file);

// Writes taruvio.conf naming the server into directory and links db5.mdb there to the file, so
// that our side of every figure reaches the server and the plain-SQLite floor reads the file.
void makeServerDirectory(const QString& directory, const data::ServerConfig& server,
                         const QString& file);

} // namespace bench
