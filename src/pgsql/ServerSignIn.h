#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QSqlDatabase;
class QSqlError;

namespace data {
namespace accounts {

// The super users' sign-in on a server whose database checks it itself (ServerAccounts.h):
// the server's functions, called over one connection.

enum class Outcome {
    Done,        // signed in, added, or changed
    Refused,     // wrong password (or no such name)
    Locked,      // too many failures for this name lately, from this login role
    NotSignedIn, // adding a super user on a connection that proved no super user's sign-in
    Invalid,     // what the form refuses: an empty name, a value that is not a hash
};

// A server connection as the sign-in uses it.
class ServerLink {
public:
    // Runs one statement with its values apart from its text (callWithValuesApart) and answers
    // the rows; throws DbError when the server fails.
    virtual QList<QStringList> call(const char* sql, const QList<QByteArray>& values) = 0;
    // Whether the connection is inside a transaction (a caller's own).
    virtual bool inTransaction() const = 0;

protected:
    ~ServerLink() = default;
};

// Whether the server has the sign-in functions. DbError when it has only an earlier set-up's,
// which the program no longer uses.
bool hasSignInFunctions(ServerLink& server);
QStringList signInSettings(ServerLink& server, const QString& name);
Outcome signIn(ServerLink& server, const QString& name, const QStringList& candidates);
Outcome addUser(ServerLink& server, const QString& name, const QString& hash);
Outcome changePassword(ServerLink& server, const QString& name, const QStringList& candidates,
                       const QString& newHash);
// Proves this run's sign-in on a connection just opened (a reconnect, a background count's);
// nothing without one. A refusal (the password changed meanwhile) forgets the sign-in; any
// failure leaves the connection as it is, unproven.
void proveSignIn(ServerLink& server);
// Forgets the last sign-in and wipes its value (a new sign-in, the program's end).
void forgetSignIn();

// Runs one statement with its values sent apart from its text (libpq's extended protocol) on
// the server connection behind db: Qt's driver writes bound values into the text it sends,
// where pg_stat_activity shows them to every session of the role, and the server's log repeats
// them with a failed statement. Answers the rows, each value as text (a null as a null
// QString); a statement the server refused answers nothing and sets failure as the driver
// would give it. Throws DbError when the connection cannot be used so.
QList<QStringList> callWithValuesApart(const QSqlDatabase& db, const char* sql,
                                       const QList<QByteArray>& values, QSqlError& failure);

} // namespace accounts
} // namespace data
