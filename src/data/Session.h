#pragma once

#include "data/OpenFiles.h"
#include "data/Values.h"

#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVector>

#include <optional>

namespace data {

// The engine connection behind a Connection, shared with the record sets it returned so that a
// set outliving its connection fails cleanly instead of touching a closed handle.
struct Session {
    QString name; // the Qt Sql connection name
    QString path;
    bool open = false;
    // Counts this session among the connections the process has open on the file, which makes
    // every other step keep its hands off the file's descriptors (OpenFiles.h).
    std::optional<FileIdentity> file;
    // Declared column types per table, read once per connection.
    QHash<QString, QHash<QString, ColumnType>> columnTypes;
    // Prepared look-ups by query text (Connection::firstRow); released before the file closes.
    QHash<QString, QSqlQuery> statements;

    QSqlDatabase database() const { return QSqlDatabase::database(name, false); }
    const QHash<QString, ColumnType>& tableColumns(const QString& table);
    void close();
};

} // namespace data
