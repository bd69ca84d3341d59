#include "pgsql/ServerWatch.h"

#include "pgsql/Libpq.h"

#include <QSqlDatabase>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>

namespace data {

namespace {

using Clock = std::chrono::steady_clock;

struct Deadline {
    int fd;
    Clock::time_point when;
    std::shared_ptr<std::atomic<bool>> cut;
};

// One thread for the process, started on first use and left running: it sleeps until the
// nearest deadline and holds nothing but the table of deadlines.
class Watch {
public:
    static Watch& instance() {
        static Watch* watch = new Watch; // never destroyed: the thread outlives static teardown
        return *watch;
    }

    quint64 arm(int fd, int milliseconds, const std::shared_ptr<std::atomic<bool>>& cut) {
        const std::lock_guard lock(m_mutex);
        const quint64 token = ++m_next;
        m_deadlines.emplace(
            token, Deadline{fd, Clock::now() + std::chrono::milliseconds(milliseconds), cut});
        m_wake.notify_one();
        return token;
    }

    void disarm(quint64 token) {
        const std::lock_guard lock(m_mutex);
        m_deadlines.erase(token);
    }

private:
    Watch() : m_thread([this] { run(); }) { m_thread.detach(); }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            auto nearest = Clock::time_point::max();
            const auto now = Clock::now();
            for (auto it = m_deadlines.begin(); it != m_deadlines.end();) {
                if (it->second.when <= now) {
                    // libpq's poll then wakes with the socket closed; the descriptor itself stays
                    // libpq's, closed by it when the connection is.
                    it->second.cut->store(true);
                    ::shutdown(it->second.fd, SHUT_RDWR);
                    it = m_deadlines.erase(it);
                } else {
                    nearest = std::min(nearest, it->second.when);
                    ++it;
                }
            }
            if (nearest == Clock::time_point::max())
                m_wake.wait(lock);
            else
                m_wake.wait_until(lock, nearest);
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<quint64, Deadline> m_deadlines;
    quint64 m_next = 0;
    std::thread m_thread;
};

} // namespace

namespace serverwatch {

quint64 arm(int fd, int milliseconds, const std::shared_ptr<std::atomic<bool>>& cut) {
    if (fd < 0 || milliseconds <= 0)
        return 0;
    return Watch::instance().arm(fd, milliseconds, cut);
}

void disarm(quint64 token) {
    if (token)
        Watch::instance().disarm(token);
}

} // namespace serverwatch

int serverSocket(const QSqlDatabase& db) {
#ifdef TARUVIO_HAVE_LIBPQ
    if (PGconn* conn = libpqConnection(db))
        return PQsocket(conn);
#else
    Q_UNUSED(db);
#endif
    return -1;
}

bool serverInTransaction(const QSqlDatabase& db) {
#ifdef TARUVIO_HAVE_LIBPQ
    if (PGconn* conn = libpqConnection(db))
        return PQtransactionStatus(conn) == PQTRANS_INTRANS ||
               PQtransactionStatus(conn) == PQTRANS_INERROR;
#else
    Q_UNUSED(db);
#endif
    return false;
}

int serverVersion(const QSqlDatabase& db) {
#ifdef TARUVIO_HAVE_LIBPQ
    if (PGconn* conn = libpqConnection(db))
        return PQserverVersion(conn);
#else
    Q_UNUSED(db);
#endif
    return 0;
}

bool serverConnectionGone(const QSqlDatabase& db) {
#ifdef TARUVIO_HAVE_LIBPQ
    PGconn* conn = libpqConnection(db);
    if (!conn)
        return false; // nothing to tell by: the next statement's own error says it
    if (PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) == PQTRANS_UNKNOWN)
        return true;
    // A statement still handing out rows (a report's forward read) is not idle: its rows are
    // what waits on the socket.
    if (PQtransactionStatus(conn) == PQTRANS_ACTIVE)
        return false;
    // Idle, the server sends nothing unasked (the program listens for no notifications): what
    // waits on the socket is its farewell (a restart's or an administrator's "terminating
    // connection", whose end of stream may come a moment later) or the end of the stream.
    pollfd p{PQsocket(conn), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
#else
    Q_UNUSED(db);
    return false;
#endif
}

} // namespace data
