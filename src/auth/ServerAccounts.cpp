/*
 * Lets the forms call the account functions with a Connection: each server call opens a
 * SessionLink on the connection's session and passes its other arguments on unchanged.
 */
#include "auth/ServerAccounts.h"

#include "data/Connection.h"
#include "data/Session.h"
#include "data/SessionLink.h"

#include <memory>

namespace data::accounts {

namespace {

SessionLink openLink(Connection& connection) {
    const std::shared_ptr<Session> session = connection.session();
    if (!session || !session->open)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接没有打开。"));
    return SessionLink(*session);
}

} // namespace

bool checkedOnServer(Connection& connection) {
    // Tested before the link is opened, so a file connection answers false even when closed, where
    // openLink would throw.
    if (!connection.isServer())
        return false;
    SessionLink link = openLink(connection);
    return hasSignInFunctions(link);
}

QStringList signInSettings(Connection& connection, const QString& name) {
    SessionLink link = openLink(connection);
    // The SessionLink argument selects the overload for links; this is not a recursive call.
    return signInSettings(link, name);
}

Outcome signIn(Connection& connection, const QString& name, const QStringList& candidates) {
    // Done first, so an earlier sign-in is forgotten even if opening the link throws.
    forgetSignIn();
    SessionLink link = openLink(connection);
    return signIn(link, name, candidates);
}

Outcome addUser(Connection& connection, const QString& name, const QString& hash) {
    SessionLink link = openLink(connection);
    return addUser(link, name, hash);
}

Outcome changePassword(Connection& connection, const QString& name, const QStringList& candidates,
                       const QString& newHash) {
    SessionLink link = openLink(connection);
    return changePassword(link, name, candidates, newHash);
}

} // namespace data::accounts
