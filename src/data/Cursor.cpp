#include "data/Cursor.h"

#include "data/Connection.h"
#include "data/Errors.h"

#include "data/Session.h"
#include "schema/Schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace data {

namespace {

const QString kCursorName = QStringLiteral("taruvio_rows");
// The first batch holds a report's first pages; later ones are larger, for fewer round trips.
constexpr int FirstBatchRows = 256;
constexpr int BatchRows = 4096;

} // namespace

Cursor::Cursor(Connection& connection, const Query& query) : m_session(connection.session()) {
    if (!connection.isOpen() || !m_session)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接没有打开。"));
    QString text;
    {
        const ServerWait wait(*m_session);
        text = m_session->withOwnColumns(query.text);
    }
    // A cursor's statement takes no bound values: such a query is read as one statement.
    if (m_session->onServer() && query.values.isEmpty() && connection.serverConfig()) {
        m_own = std::make_unique<Connection>();
        m_own->openServer(*connection.serverConfig());
        m_session = m_own->session();
        const ServerWait wait(*m_session);
        QSqlQuery declare(m_session->database());
        // Compiling the whole plan for a batch at a time costs more than the first page (some
        // 30 ms for a report's join): no JIT in the cursor's transaction.
        if (!declare.exec(QStringLiteral("START TRANSACTION READ ONLY")) ||
            !declare.exec(QStringLiteral("SET LOCAL jit = off")) ||
            !declare.exec(
                QStringLiteral("DECLARE %1 NO SCROLL CURSOR FOR %2").arg(kCursorName, text)))
            throw m_session->error(declare.lastError());
        m_query = std::make_unique<QSqlQuery>(m_session->database());
        m_query->setForwardOnly(true);
        m_batchSize = FirstBatchRows;
        fetchBatch();
    } else {
        const ServerWait wait(*m_session);
        m_query = std::make_unique<QSqlQuery>(m_session->database());
        m_query->setForwardOnly(true);
        if (!m_query->prepare(text))
            throw m_session->error(m_query->lastError());
        for (const QVariant& v : query.values)
            m_query->addBindValue(v);
        if (!m_query->exec())
            throw m_session->error(m_query->lastError());
    }
    const QSqlRecord record = m_query->record();
    const bool server = m_session->onServer();
    for (int i = 0; i < record.count(); ++i) {
        // A server's row identities are not the query's columns.
        if (server && schema::isHiddenColumn(record.fieldName(i)))
            continue;
        m_columns << (server ? schema::canonicalColumnName(record.fieldName(i))
                             : record.fieldName(i));
        m_sources << i;
    }
}

Cursor::~Cursor() {
    // Letting go of a prepared statement is a round trip on a server (DEALLOCATE).
    if (m_query && m_session && m_session->open) {
        const ServerWait wait(*m_session);
        m_query.reset();
    }
}

void Cursor::fetchBatch() {
    if (!m_query->exec(
            QStringLiteral("FETCH FORWARD %1 FROM %2").arg(m_batchSize).arg(kCursorName)))
        throw m_session->error(m_query->lastError());
    m_batchRows = 0;
}

void Cursor::finishCursor() {
    // The transaction ends with its connection; the server's process is free at once.
    m_finished = true;
    {
        const ServerWait wait(*m_session);
        m_query.reset();
    }
    m_own.reset();
    m_session.reset();
}

bool Cursor::step() {
    if (m_query->next()) {
        ++m_batchRows;
        return true;
    }
    if (m_query->lastError().isValid())
        throw m_session->error(m_query->lastError());
    return false;
}

bool Cursor::next() {
    if (m_finished)
        return false;
    if (!m_session || !m_session->open)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接已经关闭。"));
    {
        const ServerWait wait(*m_session);
        if (step())
            return true;
        if (!m_own)
            return false;
        // A full batch: the server may hold more.
        if (m_batchRows == m_batchSize) {
            m_batchSize = BatchRows;
            fetchBatch();
            if (step())
                return true;
        }
    }
    finishCursor();
    return false;
}

QVariant Cursor::value(int column) const {
    if (!m_query)
        return QVariant();
    return m_session->value(*m_query, m_sources.value(column, -1));
}

} // namespace data
