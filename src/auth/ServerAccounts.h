#pragma once

#include "pgsql/ServerSignIn.h"

#include <QString>
#include <QStringList>

namespace data {

class Connection;

// The super users' accounts on a server whose database checks them itself: the clerks' role
// cannot read or write 超级用户 there, only call the owner's functions (see docs/server.md).
// The stored hashes never leave the server: it hands out each hash's setting (algorithm,
// parameters, salt), the PC derives the value the typed password gives with it, and proves it
// holds that value by a keyed hash (HMAC-SHA-256) of a single-use nonce the server gave this
// connection. Nothing sent is worth anything a second time or on another connection, and every
// value goes apart from the statement's text (pg_stat_activity shows other sessions' texts).
// Every call throws DbError when the server fails.
namespace accounts {

// Whether the connection's server has the sign-in functions; false on a file. DbError when it
// has only an earlier set-up's, which the program no longer uses.
bool checkedOnServer(Connection& connection);

// The settings of the hashes a name holds, in the table's order; one of the same form for a
// name without any, so that it cannot be told from a name with a wrong password.
QStringList signInSettings(Connection& connection, const QString& name);

// candidates: what the typed password derives to with each setting signInSettings gave.
// A sign-in makes the connection a super user's on the server, and keeps the matched value in
// memory for this run of the program, to prove the sign-in on each connection opened later.
Outcome signIn(Connection& connection, const QString& name, const QStringList& candidates);
Outcome addUser(Connection& connection, const QString& name, const QString& hash);
Outcome changePassword(Connection& connection, const QString& name, const QStringList& candidates,
                       const QString& newHash);

} // namespace accounts
} // namespace data
