#pragma once

#include "errors/DbError.h"

#include <QString>

class QSqlError;

namespace data {

struct ServerConfig;

// Why a connection to the server named by url (server.url()) could not be made, as the sign-in
// lists it; what to correct is looked for where the server's url and user were written (its
// urlSource, userSource).
ErrorItem describeServerOpenError(const QSqlError& error, const QString& url,
                                  const ServerConfig& server);

// Whether a server's error says the transaction lost a race with another clerk's and may be
// tried again as it was (a serialization failure or a deadlock).
bool isRetryableServerError(const QSqlError& error);

// Whether a server's error says the connection is gone (the server restarted or ended the
// session, the network dropped it, the driver's handle is closed): every text the driver and
// libpq give for it.
bool isConnectionLost(const QSqlError& error);
// Whether libpq failed before the statement left this PC, so the server cannot have run it.
bool isLostBeforeSending(const QSqlError& error);
// The server did not answer within seconds; the operation was given up.
DbError serverSilent(int seconds);
// A write whose connection was lost after it was sent: the server may or may not have saved it.
DbError saveOutcomeUnknown();
// A write not sent because the connection was already gone.
DbError notSavedConnectionLost();

// A server's error as the clerk reads it, but for a unique violation of one of the program's
// own keys, which describeSqlError tells apart. role is the server role the connection signed
// in as, named when it lacks a right.
ErrorItem describeServerError(const QSqlError& error, const QString& role);

} // namespace data
