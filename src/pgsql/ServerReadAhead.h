#pragma once

#include <QByteArray>

#include <memory>

class QSqlDatabase;
class QSocketNotifier;

namespace data {

// The answer of a statement ServerReadAhead sent: libpq's result, cleared when this goes.
class ServerAnswer {
public:
    ServerAnswer() = default;
    ~ServerAnswer();
    ServerAnswer(ServerAnswer&& other) noexcept;
    ServerAnswer& operator=(ServerAnswer&& other) noexcept;
    ServerAnswer(const ServerAnswer&) = delete;
    ServerAnswer& operator=(const ServerAnswer&) = delete;

    // The result as ServerRows::ofResult takes it; nullptr when the connection failed.
    const void* result() const { return m_result; }

private:
    friend class ServerReadAhead;
    explicit ServerAnswer(void* result) : m_result(result) {}
    void* m_result = nullptr; // libpq's PGresult
};

// One statement of two text parameters, prepared on a server connection of its own and sent
// ahead of need: its answer is taken in as it arrives while the program waits in its event
// loop, and given back when asked for. The caller bounds each wait (ServerWait) and keeps the
// connection open while this lives.
class ServerReadAhead {
public:
    // On the libpq connection behind db; connected() is false when db is no server's.
    explicit ServerReadAhead(const QSqlDatabase& db);
    // An answer still in flight is drained, so that the connection can close quietly.
    ~ServerReadAhead();
    ServerReadAhead(const ServerReadAhead&) = delete;
    ServerReadAhead& operator=(const ServerReadAhead&) = delete;

    bool connected() const { return m_conn != nullptr; }
    // Prepares text, with $1 and $2 its parameters; false when the server refused it.
    bool prepare(const QByteArray& text);
    // Sends the statement prepared with these values; false when it could not be sent.
    bool send(const QByteArray& first, const QByteArray& second);
    // Whether an answer is in flight.
    bool pending() const { return m_pending; }
    // After send: the answer is taken in as it arrives, watched from the event loop of this
    // thread where eventLoop says one runs.
    void watch(bool eventLoop);
    // The answer in flight, waited for; the connection is then ready for the next statement.
    ServerAnswer take();
    // The answer in flight, if any, waited for and dropped.
    void drop();

private:
    void* m_conn = nullptr; // libpq's PGconn, the driver's
    bool m_pending = false;
    std::unique_ptr<QSocketNotifier> m_arriving;
};

} // namespace data
