#pragma once

#include "data/ServerWatch.h"

#include <QtGlobal>

namespace data {

struct Session;

// Bounds how long the program waits on a server: the watch thread (ServerWatch.h) cuts the
// connection once the bound has passed, and the session remembers that it was cut
// (Session::cut).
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
