#pragma once

#include "data/Errors.h"

#include <QString>

class QSqlError;

// An engine's errors in the admin tool's own words: its commands have no window to close and
// do not reconnect, and a missing right names the role the tool signed in as.
namespace admin {

// The tool's words for a connection to the server that broke off during a command.
QString lostConnectionText();
// A server error as the tool reports it.
QString serverErrorText(const QSqlError& error);
// An engine's error as the tool reports it, on a file as on a server.
QString adminErrorText(const QSqlError& error, data::Engine engine);
// The role the tool's server connection signed in as, for those messages.
void setServerRole(const QString& role);

} // namespace admin
