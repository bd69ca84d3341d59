#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

namespace data {

struct Session;

// How much longer than the server's own statement_timeout the watch waits before it cuts.
constexpr int WatchGraceMs = 2000;

// Bounds how long the program waits on a server. libpq waits for an answer as long as the socket
// stays open, and a server or network that falls silent keeps it open (a proxy or a stopped
// server still acknowledges every packet, so neither keepalives nor tcp_user_timeout help): a
// watch thread shuts the socket down once the bound has passed, libpq's wait then ends with a
// lost connection, and the session remembers that it was cut (Session::cut).
//
// A ServerWait covers one operation of a server session (a look-up, a save, a page of rows);
// nested ones count as the outermost. On a file it does nothing.
class ServerWait {
public:
    explicit ServerWait(const Session& session);
    ~ServerWait();
    ServerWait(const ServerWait&) = delete;
    ServerWait& operator=(const ServerWait&) = delete;

private:
    const Session* m_session = nullptr;
    quint64 m_token = 0;
};

namespace serverwatch {
// Shuts the socket down once seconds have passed unless disarmed first; marks cut then. Answers
// a token for disarm (0: nothing armed, fd < 0).
quint64 arm(int fd, int milliseconds, const std::shared_ptr<std::atomic<bool>>& cut);
void disarm(quint64 token);
} // namespace serverwatch

// The socket of a server session's connection, or -1 (a file, a closed connection, or no libpq).
int serverSocket(const Session& session);
// The server's version as libpq reports it (150004 for 15.4), or 0 when it is not known.
int serverVersion(const Session& session);
// Whether a server session's connection still stands while it is idle: false once the server
// closed it (a restart, an administrator ending the session), found without a round trip by
// reading what the server sent meanwhile. Always true on a file.
bool serverConnectionStands(const Session& session);
// Whether a server session's connection is inside a transaction (a caller's own); false on a
// file and without libpq.
bool serverInTransaction(const Session& session);

} // namespace data
