#pragma once

// The error type and the server's own texts come with the engine's, for whoever reads an error.
#include "errors/DbError.h"
#include "pgsql/ServerErrors.h"

#include <QString>

class QSqlError;

namespace data {

// The engine behind a connection: its errors are told apart by different codes.
enum class Engine { SQLite, PostgreSQL };

// Turns an engine error into one a clerk can act on; context names what was being done
// (a table, a file) where the engine's own text does not. role is the server role the
// connection signed in as, named when it lacks a right.
ErrorItem describeSqlError(const QSqlError& error, Engine engine = Engine::SQLite,
                           const QString& role = {});
DbError toDbError(const QSqlError& error, Engine engine = Engine::SQLite, const QString& role = {});

// Whether the engine refused a write because another row already holds its key, so that a form
// can answer with its own duplicate message.
bool isDuplicate(const DbError& error);

} // namespace data
