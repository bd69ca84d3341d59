#include "pgsql/ServerReadAhead.h"

#include "pgsql/Libpq.h"

#include <QSocketNotifier>
#include <QSqlDatabase>

#include <utility>

namespace data {

#ifdef TARUVIO_HAVE_LIBPQ
namespace {

constexpr const char* Statement = "taruvio_ahead";

PGconn* pg(void* conn) {
    return static_cast<PGconn*>(conn);
}

} // namespace

ServerAnswer::~ServerAnswer() {
    PQclear(static_cast<PGresult*>(m_result));
}

ServerReadAhead::ServerReadAhead(const QSqlDatabase& db) : m_conn(libpqConnection(db)) {}

bool ServerReadAhead::prepare(const QByteArray& text) {
    if (!m_conn)
        return false;
    PGresult* prepared = PQprepare(pg(m_conn), Statement, text.constData(), 2, nullptr);
    const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
    PQclear(prepared);
    return ok;
}

bool ServerReadAhead::send(const QByteArray& first, const QByteArray& second) {
    if (!m_conn || m_pending)
        return false;
    const char* const values[] = {first.constData(), second.constData()};
    if (PQsendQueryPrepared(pg(m_conn), Statement, 2, values, nullptr, nullptr, 0) != 1)
        return false;
    m_pending = true;
    return true;
}

void ServerReadAhead::watch(bool eventLoop) {
    // A server whose answer fills the socket would otherwise stay inside the statement, holding
    // its snapshot and its lock on the table (which a restore or a new column waits for) until
    // the answer is asked for.
    if (!m_arriving && eventLoop && m_conn && PQsocket(pg(m_conn)) >= 0) {
        m_arriving = std::make_unique<QSocketNotifier>(PQsocket(pg(m_conn)), QSocketNotifier::Read);
        QObject::connect(m_arriving.get(), &QSocketNotifier::activated, [this] {
            // Nothing more to take in once the answer is whole or the connection failed (a
            // closed socket would stay readable).
            if (!PQconsumeInput(pg(m_conn)) || !PQisBusy(pg(m_conn)))
                m_arriving->setEnabled(false);
        });
    }
    if (m_arriving)
        m_arriving->setEnabled(true);
}

ServerAnswer ServerReadAhead::take() {
    m_pending = false;
    if (m_arriving)
        m_arriving->setEnabled(false);
    if (!m_conn)
        return ServerAnswer();
    ServerAnswer answer(PQgetResult(pg(m_conn)));
    // The end of that answer, so that the connection is ready for the next statement.
    while (PGresult* more = PQgetResult(pg(m_conn)))
        PQclear(more);
    return answer;
}

#else

ServerAnswer::~ServerAnswer() = default;

ServerReadAhead::ServerReadAhead(const QSqlDatabase&) {}

bool ServerReadAhead::prepare(const QByteArray&) {
    return false;
}

bool ServerReadAhead::send(const QByteArray&, const QByteArray&) {
    return false;
}

void ServerReadAhead::watch(bool) {}

ServerAnswer ServerReadAhead::take() {
    m_pending = false;
    return ServerAnswer();
}

#endif

ServerAnswer::ServerAnswer(ServerAnswer&& other) noexcept
    : m_result(std::exchange(other.m_result, nullptr)) {}

ServerAnswer& ServerAnswer::operator=(ServerAnswer&& other) noexcept {
    ServerAnswer gone(std::move(*this));
    m_result = std::exchange(other.m_result, nullptr);
    return *this;
}

ServerReadAhead::~ServerReadAhead() {
    m_arriving.reset();
    drop();
}

void ServerReadAhead::drop() {
    if (m_pending)
        take();
}

} // namespace data
