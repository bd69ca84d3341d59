#pragma once

// libpq behind Qt's PostgreSQL driver, for this room's files: no other room includes libpq.
#ifdef TARUVIO_HAVE_LIBPQ
#include <libpq-fe.h>

class QSqlDatabase;

namespace data {

// The driver's libpq connection behind db, or nullptr (a connection that is not valid, another
// engine's).
PGconn* libpqConnection(const QSqlDatabase& db);

} // namespace data
#endif
