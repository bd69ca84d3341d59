/*
 * Answers questions about a session's server connection and bounds the waits on it. The session
 * carries the shared state: waitDepth counts nested waits, and lost records a connection found
 * gone.
 */
#include "data/ServerWait.h"

#include "data/Session.h"

namespace data {

namespace {

// The connection behind a server session that is open; none on a file.
std::optional<QSqlDatabase> serverDatabase(const Session& session) {
    if (!session.onServer() || !session.open)
        return std::nullopt;
    return session.database();
}

} // namespace

int serverSocket(const Session& session) {
    const std::optional<QSqlDatabase> db = serverDatabase(session);
    return db ? serverSocket(*db) : -1;
}

bool serverInTransaction(const Session& session) {
    const std::optional<QSqlDatabase> db = serverDatabase(session);
    return db && serverInTransaction(*db);
}

int serverVersion(const Session& session) {
    const std::optional<QSqlDatabase> db = serverDatabase(session);
    return db ? serverVersion(*db) : 0;
}

bool serverConnectionStands(const Session& session) {
    if (!session.onServer())
        return true;
    if (session.lost || !session.open)
        return false;
    // Once the connection is found gone the session is marked lost, so later calls answer false
    // without asking it again.
    if (serverConnectionGone(session.database())) {
        session.lost = true;
        return false;
    }
    return true;
}

ServerWait::ServerWait(const Session& session) {
    if (!session.onServer())
        return;
    m_session = &session;
    // Only the wait that finds the depth at 0 arms the watch; one nested inside it finds 1 and
    // keeps token 0.
    if (session.waitDepth++ == 0)
        m_token = serverwatch::arm(serverSocket(session), session.waitMs, session.cut);
}

ServerWait::~ServerWait() {
    if (!m_session)
        return;
    --m_session->waitDepth;
    serverwatch::disarm(m_token);
}

} // namespace data
