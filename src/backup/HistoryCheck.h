#pragma once

#include "backup/Check.h"

#include <QString>

struct sqlite3;

namespace admin {

// What check finds in a file's change history, in one pass over its rows: rows of the wrong
// shape; the two triggers; the chain of 散列 (a row rewritten, added by another tool or moved
// to another number); the numbering (a row deleted in the middle or at the end); and, against
// the newest backup beside the file, every row the backup holds still there and unchanged. The
// findings go first in the report; each lists the rows in order, the first one first.
void checkFileHistory(sqlite3* db, const QString& database, CheckReport& report, int listed);

} // namespace admin
