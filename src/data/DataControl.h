#pragma once

#include "data/Connection.h"
#include "data/Query.h"
#include "data/Recordset.h"

#include <QObject>

#include <memory>

namespace data {

// A form's hidden data source: its own connection to the file its connection text names, a
// record source (a table name or a query) and the record set that refresh() produces.
class DataControl : public QObject {
    Q_OBJECT
public:
    explicit DataControl(QObject* parent = nullptr);
    ~DataControl() override;

    void setConnectionString(const QString& text);
    const QString& connectionString() const { return m_connectionString; }
    // A bare table name or a query text with its bound values.
    void setRecordSource(const Query& source) { m_recordSource = source; }
    const Query& recordSource() const { return m_recordSource; }

    // Re-runs the record source, opening the connection first if needed; the set is left on its
    // first row, or empty. Throws DbError; the previous set is then gone.
    void refresh();
    // The current set, or nullptr before the first refresh or after a failed one.
    Recordset* recordset() const { return m_recordset.get(); }
    Connection& connection() { return m_connection; }
    void close();

signals:
    // After every successful refresh, so bound controls can show the new rows.
    void refreshed();

private:
    QString m_connectionString;
    Query m_recordSource;
    Connection m_connection;
    std::unique_ptr<Recordset> m_recordset;
};

} // namespace data
