#include "data/Cursor.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/Schema.h"
#include "data/ServerWatch.h"
#include "data/Session.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace data {

Cursor::Cursor(Connection& connection, const Query& query) : m_session(connection.session()) {
    if (!connection.isOpen() || !m_session)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接没有打开。"));
    const ServerWait wait(*m_session);
    m_query = std::make_unique<QSqlQuery>(m_session->database());
    m_query->setForwardOnly(true);
    if (!m_query->prepare(m_session->withOwnColumns(query.text)))
        throw m_session->error(m_query->lastError());
    for (const QVariant& v : query.values)
        m_query->addBindValue(v);
    if (!m_query->exec())
        throw m_session->error(m_query->lastError());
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

Cursor::~Cursor() = default;

bool Cursor::next() {
    if (!m_session || !m_session->open)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接已经关闭。"));
    const ServerWait wait(*m_session);
    if (m_query->next())
        return true;
    if (m_query->lastError().isValid())
        throw m_session->error(m_query->lastError());
    return false;
}

QVariant Cursor::value(int column) const {
    return m_session->value(*m_query, m_sources.value(column, -1));
}

} // namespace data
