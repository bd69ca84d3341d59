#include "data/DataControl.h"

#include "data/Session.h"

#include <QRegularExpression>
#include <QSqlError>

namespace data {

DataControl::DataControl(QObject* parent) : QObject(parent) {}

DataControl::DataControl(const QString& name, const QString& connectionText, const Query& source,
                         QObject* parent)
    : QObject(parent), m_connectionString(connectionText), m_recordSource(source) {
    setObjectName(name);
}

DataControl::~DataControl() = default;

void DataControl::setConnectionString(const QString& text) {
    // refresh() opens only a closed connection, so without this close a new text would have no
    // effect.
    if (text != m_connectionString) {
        clearResult();
        m_connection.close();
    }
    m_connectionString = text;
}

void DataControl::clearResult() {
    // Emitted while the result still exists, since listeners may be reading its rows.
    if (m_recordset || m_paged)
        emit aboutToClear();
    m_recordset.reset();
    m_paged.reset();
}

void DataControl::refresh() {
    const std::shared_ptr<Session> session = m_connection.session();
    const bool cutBefore = session && session->wasCut();
    clearResult();
    // Letting go of the last result may be what found the server silent: that is this action's
    // answer, and a new connection is for the next one, not a second wait now.
    if (session && !cutBefore && session->wasCut())
        throw session->error(QSqlError());
    if (!m_connection.isOpen()) {
        m_connection.setConnectionString(m_connectionString);
        m_connection.setCursorLocation(CursorLocation::Client);
        m_connection.open();
    }
    if (m_fetchOnDemand) {
        m_paged = m_connection.readOnce<std::unique_ptr<PagedResult>>(
            [this] { return std::make_unique<PagedResult>(m_connection, m_recordSource); });
        m_paged->setCountChanged([this] { emit recordCountChanged(); });
        emit refreshed();
        return;
    }
    static const QRegularExpression bareName(QStringLiteral("^[^\\s;,()'\"]+$"));
    if (m_recordSource.values.isEmpty() && bareName.match(m_recordSource.text).hasMatch())
        m_recordset = m_connection.openTable(m_recordSource.text);
    else
        m_recordset = m_connection.execute(m_recordSource);
    emit refreshed();
}

Recordset& DataControl::ensureRecordset() {
    // A set on a connection the server has since dropped is opened anew on a new one, so the
    // form's save goes through instead of failing on the old connection.
    if (!m_recordset || m_recordset->connectionLost())
        refresh();
    return *m_recordset;
}

Recordset* DataControl::reconnectedRecordset() {
    if (m_recordset && m_recordset->connectionLost()) {
        m_connection.reconnectIfLost();
        m_recordset->reattach(m_connection.session());
    }
    return m_recordset.get();
}

void DataControl::close() {
    // The results read through the connection, so they go first.
    clearResult();
    m_connection.close();
}

} // namespace data
