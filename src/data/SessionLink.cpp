/*
 * Passes the sign-in's calls to the session's open connection and turns a reported failure into a
 * thrown DbError.
 */
#include "data/SessionLink.h"

#include "data/Session.h"

#include <QSqlError>

namespace data {

QList<QStringList> SessionLink::call(const char* sql, const QList<QByteArray>& values) {
    if (!m_session.open)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接没有打开。"));
    const ServerWait wait(m_session);
    QSqlError failure;
    QList<QStringList> rows =
        accounts::callWithValuesApart(m_session.database(), sql, values, failure);
    // Session::error also marks a server session lost when its connection is gone, so the failure
    // has to pass through it.
    if (failure.type() != QSqlError::NoError)
        throw m_session.error(failure);
    return rows;
}

bool SessionLink::inTransaction() const {
    return serverInTransaction(m_session);
}

} // namespace data
