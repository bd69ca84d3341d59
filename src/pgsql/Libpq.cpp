#include "pgsql/Libpq.h"

#ifdef TARUVIO_HAVE_LIBPQ
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QVariant>

namespace data {

PGconn* libpqConnection(const QSqlDatabase& db) {
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // Qt's driver hands its libpq connection under libpq's own struct name.
    if (!handle.isValid() ||
        (qstrcmp(handle.typeName(), "PGconn*") != 0 && qstrcmp(handle.typeName(), "pg_conn*") != 0))
        return nullptr;
    return *static_cast<PGconn* const*>(handle.constData());
}

} // namespace data
#endif
