#pragma once

// What taruvio-admin does on a PostgreSQL server (--server URL): the connection, the schema
// check every command makes first, init, and the checksum backup and restore verify with.
#include "data/Errors.h"
#include "data/Values.h"
#include "toolcore/AdminError.h"
#include "toolcore/ToolErrors.h"

#include <QCryptographicHash>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

#include <memory>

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

// Creates the four tables with their row identities and the sign-in functions in an empty server
// database, in one transaction, and gives clerks (when not empty) the clerks' rights. A
// database holding any table is refused, as init refuses an existing file, except one holding
// this program's tables when clerks is named, or that lacks the present look-up indexes: that
// one gets the functions, the rights and the indexes only.
enum class ServerInit { Created, Upgraded };
ServerInit createServerDatabase(const data::ServerConfig& server, const QString& clerks = {});

// What a server database lacks of the program's schema, as a sentence: a table, a column, a
// column of another type, or the row identity the program manages (an identity column that is
// the table's primary key). Empty when everything is there. AdminError when it cannot be read.
QString serverSchemaProblem(QSqlDatabase db);
// The server database's schema version (schema/Versions.h). Throws AdminError when it cannot be
// read.
int serverSchemaVersion(QSqlDatabase db);

// Has the server gather the figures of the four tables its planner works from, inside the
// caller's transaction: after a copy of many rows, a planner that still takes the tables for
// small walks a whole table where an index finds one student. The server's error text, or empty.
QString analyzeServerTables(QSqlDatabase db);

// The tables of the server's database, as the server lists them.
QStringList serverTables(QSqlDatabase db);

// Takes, for as long as db's session lasts, the lock that keeps two commands that make the
// schema or write every row (migrate, init, restore) off one database at once; AdminError
// saying another one is at work when it is taken.
void holdSchemaLock(QSqlDatabase db, const QString& url);

// The column types of a table as the server keeps them, in the schema's order.
QList<data::ColumnType> serverColumnTypes(const QString& table);

// Rows written to one server table many to a statement, for few round trips: a full batch runs
// on a statement prepared once, the last, shorter one on a statement of its own.
class ServerRowBatch {
public:
    static constexpr int Rows = 200;

    // head is the statement up to its VALUES ("INSERT INTO t (a, b) VALUES "); width the
    // number of values a row has.
    ServerRowBatch(QSqlDatabase db, QString head, int width);
    // Adds a row, writing the batch once it is full. False when a write failed (error()).
    bool add(const QVariantList& row);
    // Writes what is left. False when it failed (error()).
    bool flush();
    QSqlError error() const { return m_error; }

private:
    QSqlDatabase m_db;
    QString m_head;
    QString m_rowMarks;
    QVariantList m_pending;
    int m_pendingRows = 0;
    QSqlQuery m_full;
    bool m_fullPrepared = false;
    QSqlError m_error;
};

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
