#pragma once

// What taruvio-admin does on a PostgreSQL server (--server URL): the connection, the schema
// check every command makes first, init, and the checksum backup and restore verify with.
#include "admin/AdminError.h"
#include "data/Values.h"

#include <QCryptographicHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <memory>

class QSqlError;

namespace data {
class Connection;
struct ServerConfig;
} // namespace data

namespace admin {

// A connection to the server's database, whatever taruvio.conf says. AdminError with the
// Chinese description of why it could not be made (never the password).
std::unique_ptr<data::Connection> connectServer(const data::ServerConfig& server);
// The same, refusing a database that does not hold this program's four tables.
std::unique_ptr<data::Connection> openServerDatabase(const data::ServerConfig& server);

// Creates the four tables with their row identities in an empty server database, in one
// transaction. A database holding any table is refused, as init refuses an existing file.
void createServerDatabase(const data::ServerConfig& server);

// What a server database lacks of the program's schema, as a sentence: a table, a column, a
// column of another type, or the row identity the program manages (an identity column that is
// the table's primary key). Empty when everything is there. AdminError when it cannot be read.
QString serverSchemaProblem(QSqlDatabase db);

// The tables of the server's database, as the server lists them.
QStringList serverTables(QSqlDatabase db);

// A server error as the tool reports it.
QString serverErrorText(const QSqlError& error);

// The column types of a table as the server keeps them, in the schema's order.
QList<data::ColumnType> serverColumnTypes(const QString& table);

struct TableSum {
    qint64 rows = 0;
    QString checksum;
    bool operator==(const TableSum&) const = default;
};

// One table's rows as a SHA-256, the same for a dump's and the server's reading of the same
// values (a date the server gives as a date, the file as its text; a number as a double).
class RowDigest {
public:
    void addRow(qint64 identity, const QVariantList& values, const QList<data::ColumnType>& types);
    qint64 rows() const { return m_rows; }
    TableSum sum() const { return {m_rows, QString::fromLatin1(m_hash.result().toHex())}; }

private:
    void addCell(const QByteArray& cell);

    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    qint64 m_rows = 0;
};

} // namespace admin
