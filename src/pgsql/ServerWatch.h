#pragma once

#include <QtGlobal>

#include <atomic>
#include <memory>

class QSqlDatabase;

namespace data {

// How much longer than the server's own statement_timeout the watch waits before it cuts.
constexpr int WatchGraceMs = 2000;

// The watch thread: libpq waits for an answer as long as the socket stays open, and a server or
// network that falls silent keeps it open (a proxy or a stopped server still acknowledges every
// packet, so neither keepalives nor tcp_user_timeout help). The thread shuts the socket down
// once its deadline has passed; libpq's wait then ends with a lost connection (ServerWait,
// data/Session.h).
namespace serverwatch {
// Shuts the socket down once seconds have passed unless disarmed first; marks cut then. Answers
// a token for disarm (0: nothing armed, fd < 0).
quint64 arm(int fd, int milliseconds, const std::shared_ptr<std::atomic<bool>>& cut);
void disarm(quint64 token);
} // namespace serverwatch

// What libpq tells of the connection behind a server's Qt Sql connection (none for a closed
// one, another engine's, or without libpq).
// Its socket, or -1.
int serverSocket(const QSqlDatabase& db);
// The server's version (150004 for 15.4), or 0 when it is not known.
int serverVersion(const QSqlDatabase& db);
// Whether it is inside a transaction (a caller's own).
bool serverInTransaction(const QSqlDatabase& db);
// Whether a connection that is idle was found gone: libpq's status says so, or what the server
// sent meanwhile is its farewell, read without a round trip. False for a statement still handing
// out rows, and where there is nothing to tell by.
bool serverConnectionGone(const QSqlDatabase& db);

} // namespace data
