#pragma once

#include "data/Errors.h"
#include "data/OpenFiles.h"
#include "data/Values.h"
#include "pgsql/ServerWatch.h"

#include <QDate>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVector>

#include <atomic>
#include <memory>
#include <optional>

namespace data {

// The engine connection behind a Connection, shared with the record sets it returned so that a
// set outliving its connection fails cleanly instead of touching a closed handle.
struct Session {
    QString name; // the Qt Sql connection name
    QString path; // the file; empty on a server
    Engine engine = Engine::SQLite;
    QString serverUrl; // postgresql://HOST:PORT/DBNAME on a server
    QString role;      // the role signed in as on a server, named when it lacks a right
    bool open = false;
    // Counts this session among the connections the process has open on the file, which makes
    // every other step keep its hands off the file's descriptors (OpenFiles.h).
    std::optional<FileIdentity> file;
    // Declared column types per table, read once per connection.
    QHash<QString, QHash<QString, ColumnType>> columnTypes;
    // Prepared look-ups by query text (Connection::firstRow); released before the file closes.
    QHash<QString, QSqlQuery> statements;
    // The statements paged results keep prepared for their page reads, by a key each result
    // draws from nextStatementKey; released with their result, or before the file closes.
    QHash<quint64, QSqlQuery> resultStatements;
    quint64 nextStatementKey = 0;
    // A server table's own columns in their order, without the row identity the program
    // manages; read once per connection.
    QHash<QString, QStringList> ownColumns;
    // On a server: how long one operation may wait for its answer (ServerConfig::timeout), in
    // milliseconds; the watch cuts the connection after it and sets cut (ServerWait).
    int waitMs = 0;
    std::shared_ptr<std::atomic<bool>> cut = std::make_shared<std::atomic<bool>>(false);
    mutable int waitDepth = 0;
    // The bound of the admin tool's whole session (ServerConfig::boundWholeSession).
    quint64 sessionWatch = 0;
    // Set once an error or an idle check found the server's connection gone: the connection's
    // next action opens a new one (Connection::reconnectIfLost).
    mutable bool lost = false;
    // Whether the change history (data/History.h) is known to be there: made on a file at its
    // first change, found on a server.
    bool historyReady = false;
    // On a server whose own triggers write the history of every change this session's role
    // makes (every role but the tables' owner): the program then writes no row of its own.
    bool historyByServer = false;

    QSqlDatabase database() const { return QSqlDatabase::database(name, false); }
    const QHash<QString, ColumnType>& tableColumns(const QString& table);
    const QStringList& tableOwnColumns(const QString& table);
    bool onServer() const { return engine == Engine::PostgreSQL; }
    // The text as a server runs it: "SELECT * FROM t ..." of one table with the star spelled
    // out as t's own columns, so that the row identity never shows, and the rows of a DISTINCT
    // of one table without an order, and the rows an ORDER BY leaves tied, in the file's order;
    // any other text, and any text on the file, as it is.
    QString withOwnColumns(const QString& text);
    QString withStarSpelledOut(const QString& text);
    // After a subquery in FROM: the server wants it named.
    QString subqueryName() const {
        return onServer() ? QStringLiteral(" AS taruvio_q") : QString();
    }
    // What names a row's identity in the engine's SQL.
    QString rowIdentity() const;
    // The error as the clerk reads it; on a server it also notes a lost connection, and one the
    // watch cut reads as the server not answering in time.
    DbError error(const QSqlError& e) const;
    // Whether the watch cut this connection for silence.
    bool wasCut() const { return cut->load(); }
    // A value of a result as the file gives it: a server hands Null typed by its column (a Null
    // score as a null number, which reads as 0) and a date as a date; the file hands a null
    // text and a YYYY-MM-DD text. Forms, grids and reports then see the same on both.
    QVariant value(const QSqlQuery& q, int i) const {
        return onServer() ? fromServer(q.value(i)) : q.value(i);
    }
    static QVariant fromServer(const QVariant& v) {
        if (v.isNull())
            return QVariant(QMetaType::fromType<QString>());
        if (v.typeId() == QMetaType::QDate)
            return v.toDate().toString(Qt::ISODate);
        return v;
    }
    void close();
};

// Bounds how long the program waits on a server: the watch thread (ServerWatch.h) cuts the
// connection once the bound has passed, and the session remembers that it was cut
// (Session::cut).
//
// A ServerWait covers one operation of a server session (a look-up, a save, a page of rows);
// nested ones count as the outermost. On a file it does nothing.
class ServerWait {
public:
    explicit ServerWait(const Session& session);
    ~ServerWait();
    ServerWait(const ServerWait&) = delete;
    ServerWait& operator=(const ServerWait&) = delete;

private:
    const Session* m_session = nullptr;
    quint64 m_token = 0;
};

// The socket of a server session's connection, or -1 (a file, a closed connection, or no libpq).
int serverSocket(const Session& session);
// The server's version as libpq reports it (150004 for 15.4), or 0 when it is not known.
int serverVersion(const Session& session);
// Whether a server session's connection still stands while it is idle: false once the server
// closed it (a restart, an administrator ending the session), found without a round trip by
// reading what the server sent meanwhile. Always true on a file.
bool serverConnectionStands(const Session& session);
// Whether a server session's connection is inside a transaction (a caller's own); false on a
// file and without libpq.
bool serverInTransaction(const Session& session);

} // namespace data
