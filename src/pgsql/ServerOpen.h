#pragma once

#include "pgsql/ServerConfig.h"

#include <QString>

namespace data {

// How long one operation on the server may take, in seconds: taruvio.conf's timeout, or for the
// admin tool's whole session its statement bound within the whole command's.
int serverBoundSeconds(const ServerConfig& server);

// Opens the Qt Sql connection called name (QPSQL) to the server, with the session settings
// every connection of the program and the tool needs and the TLS the server is given. Throws
// DbError as the sign-in lists it when it cannot, the connection removed again; fault then says
// what the refusal said of the password.
void openServerDatabase(const QString& name, const ServerConfig& server, int boundSeconds,
                        PasswordFault& fault);

} // namespace data
