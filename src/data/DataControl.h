#pragma once

#include "data/Connection.h"
#include "data/PagedResult.h"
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
    // A form's control: its name, its connection text and its record source.
    DataControl(const QString& name, const QString& connectionText, const Query& source,
                QObject* parent);
    ~DataControl() override;

    void setConnectionString(const QString& text);
    const QString& connectionString() const { return m_connectionString; }
    // A bare table name or a query text with its bound values.
    void setRecordSource(const Query& source) { m_recordSource = source; }
    const Query& recordSource() const { return m_recordSource; }

    // For results too large to snapshot: refresh() then opens a read-only paged result that
    // reads rows as a grid asks for them, instead of a record set.
    void setFetchOnDemand(bool onDemand) { m_fetchOnDemand = onDemand; }
    bool fetchOnDemand() const { return m_fetchOnDemand; }

    // Re-runs the record source, opening the connection first if needed; the set is left on its
    // first row, or empty. Throws DbError; the previous set is then gone.
    void refresh();
    // The current set, or nullptr before the first refresh or after a failed one.
    Recordset* recordset() const { return m_recordset.get(); }
    // The current set, refreshing first when there is none (so a refresh that failed when the
    // form loaded is tried again) or when its server connection is gone. Throws DbError.
    Recordset& ensureRecordset();
    // The current set, or nullptr, carried over to a new connection first when its server
    // connection is gone (Recordset::reattach): unlike ensureRecordset() it keeps its current
    // row, for a form that browses the rows and saves the one shown. Throws DbError when the
    // server cannot be reached again.
    Recordset* reconnectedRecordset();
    // The current paged result when fetching on demand, or nullptr.
    PagedResult* pagedResult() const { return m_paged.get(); }
    Connection& connection() { return m_connection; }
    void close();

signals:
    // After every successful refresh, so bound controls can show the new rows.
    void refreshed();
    // The paged result's row count grew (its background count arrived, or a further page was
    // read while counting).
    void recordCountChanged();
    // Just before the current result goes away (a refresh, a close), so that a grid over it can
    // let go of its rows first.
    void aboutToClear();

private:
    void clearResult();

    QString m_connectionString;
    Query m_recordSource;
    Connection m_connection;
    std::unique_ptr<Recordset> m_recordset;
    std::unique_ptr<PagedResult> m_paged;
    bool m_fetchOnDemand = false;
};

} // namespace data
