#pragma once

#include <QString>
#include <QStringList>

namespace data {

class Connection;

// The super users' accounts on a server whose database checks them itself: the clerks' role
// cannot read or write 超级用户 there, only call the owner's functions (see docs/server.md).
// The stored hashes never leave the server: it hands out each hash's setting (algorithm,
// parameters, salt), the PC derives the value the typed password gives with it, and the server
// compares. Every call throws DbError when the server fails.
namespace accounts {

// Whether the connection's server has the sign-in functions; false on a file.
bool checkedOnServer(Connection& connection);

// The settings of the hashes a name holds, in the table's order; one of the same form for a
// name without any, so that it cannot be told from a name with a wrong password.
QStringList signInSettings(Connection& connection, const QString& name);

enum class Outcome {
    Done,        // signed in, added, or changed
    Refused,     // wrong password (or no such name)
    Locked,      // too many failures for this name lately
    NotSignedIn, // adding a super user without a super user's sign-in of this run
    Invalid,     // what the form refuses: an empty name, a value that is not a hash
};

// candidates: what the typed password derives to with each setting signInSettings gave.
// A sign-in keeps the server's token for this run of the program in memory, for addUser.
Outcome signIn(Connection& connection, const QString& name, const QStringList& candidates);
Outcome addUser(Connection& connection, const QString& name, const QString& hash);
Outcome changePassword(Connection& connection, const QString& name, const QStringList& candidates,
                       const QString& newHash);
// Forgets the token of the last sign-in (a new sign-in, the program's end).
void forgetSignIn();

} // namespace accounts
} // namespace data
