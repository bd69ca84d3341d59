#pragma once

#include "data/Errors.h"
#include "data/Identifier.h"
#include "data/Query.h"
#include "pgsql/ServerConfig.h"
#include "schema/Schema.h" // quoteIdentifier

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace data {

class Recordset;
struct Session;

// The server taruvio.conf names in the directory every route takes its database from
// (databaseDirectory()), or nothing when there is no such file (readServerConfig).
std::optional<ServerConfig> currentServerConfig();

enum class CursorLocation { Server, Client };

// One open database file. Record sets of a plain query on one table read their rows on demand
// and can be changed and saved row by row; other record sets are read-only snapshots.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void setCursorLocation(CursorLocation location) { m_cursorLocation = location; }
    CursorLocation cursorLocation() const { return m_cursorLocation; }
    void setConnectionString(const QString& text) { m_connectionString = text; }
    const QString& connectionString() const { return m_connectionString; }

    // Opens the file the connection text names. Never creates a file. When a taruvio.conf beside
    // the program names a server, opens that server's database instead, whatever the text
    // names, and touches no file. On failure throws DbError and keeps its items in errors().
    void open();
    // Opens the database file at this path, taken as it is written (no connection text in between,
    // so any character a file name may hold is fine), whatever taruvio.conf says. Never creates
    // a file. On failure throws DbError and keeps its items in errors().
    void openFile(const QString& path);
    // Opens the server's database whatever taruvio.conf says (the admin tool's --to / --server).
    // On failure throws DbError and keeps its items in errors().
    void openServer(const ServerConfig& server);
    // Makes open() take the file the connection text names even when a taruvio.conf names a
    // server: the admin tool's --db means that file.
    void setFileOnly(bool fileOnly) { m_fileOnly = fileOnly; }
    bool isOpen() const;
    void close();
    // The errors of the last failure, in the order they were raised.
    const QList<ErrorItem>& errors() const { return m_errors; }
    // Whether the last open of a server failed for want of a password or on a refused one.
    PasswordFault passwordFault() const { return m_passwordFault; }
    // The absolute path of the open file; empty on a server.
    QString filePath() const;
    bool isServer() const;
    // postgresql://HOST:PORT/DBNAME of the open server, or empty.
    QString serverUrl() const;
    // The server the connection was opened on, for another connection to the same one.
    const std::optional<ServerConfig>& serverConfig() const { return m_server; }

    // Runs a query text with bound values and returns its record set on its first row. A query
    // of one table's columns ("SELECT ... FROM t [WHERE ...]") is updatable and read on demand.
    std::unique_ptr<Recordset> execute(const Query& query);
    // All rows and columns of a table, updatable.
    std::unique_ptr<Recordset> openTable(const QString& table);
    // The first row of a look-up, or nothing when it has none. The statement is prepared once
    // per query text and kept for the next call, so a look-up run many times a second costs
    // only its execution; no read stays open between calls.
    std::optional<QVariantList> firstRow(const Query& query);

    std::shared_ptr<Session> session() const { return m_session; }

    // On a server whose connection is gone (restarted, the session ended, cut for silence),
    // opens a new one to the same server and answers true; false when the connection stands or
    // on a file. Throws DbError when the server cannot be reached again.
    bool reconnectIfLost();
    // Whether the last failure was a lost connection that a read may simply be run again after
    // (not one cut for silence: that would double the wait).
    bool mayRetryRead() const;

    // Runs a read on a connection that stands, and once more on a new connection when it failed
    // because the connection was lost. Keeps the errors of a failure in errors().
    template <typename Result, typename Read> Result readOnce(Read read) {
        try {
            reconnectIfLost();
            try {
                return read();
            } catch (const DbError&) {
                if (!mayRetryRead())
                    throw;
            }
            reconnectIfLost();
            return read();
        } catch (const DbError& error) {
            m_errors = error.items();
            throw;
        }
    }

private:
    void openServerSession(const ServerConfig& server);
    void openFileSession(const QString& path);
    std::optional<QVariantList> firstRowOnce(const Query& query);

    QString m_connectionString;
    bool m_fileOnly = false;
    CursorLocation m_cursorLocation = CursorLocation::Server;
    QList<ErrorItem> m_errors;
    PasswordFault m_passwordFault = PasswordFault::None;
    std::shared_ptr<Session> m_session;
    // The server the session was opened on, for opening it again.
    std::optional<ServerConfig> m_server;
};

} // namespace data
