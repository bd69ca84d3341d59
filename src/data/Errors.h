#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>

class QSqlError;

namespace data {

// Numbers are the engine's result codes, so a clerk's report of "14:..." means the same thing
// whichever layer raised it. The layer's own faults reuse the nearest engine code.
namespace ErrorCode {
constexpr int Error = 1;
constexpr int Permission = 3;
// A save or delete refused because another program changed the row since it was shown.
constexpr int Abort = 4;
constexpr int Busy = 5;
constexpr int Locked = 6;
constexpr int ReadOnly = 8;
constexpr int IoError = 10;
constexpr int Corrupt = 11;
constexpr int NotFound = 12;
constexpr int Full = 13;
constexpr int CantOpen = 14;
constexpr int Constraint = 19;
constexpr int Mismatch = 20;
constexpr int Misuse = 21;
constexpr int Auth = 23;
constexpr int NotADatabase = 26;
// SQLite's extended code for a unique constraint: a row that another row with the same key
// already holds. On a server a unique index says so (another clerk added the same key first).
constexpr int Duplicate = 2067;
} // namespace ErrorCode

struct ErrorItem {
    int number = 0;
    QString description;
    bool operator==(const ErrorItem&) const = default;
};

// Raised by every operation of the data layer that fails; the calling handler shows
// description() as its failure handling says.
class DbError : public std::exception {
public:
    DbError(int number, const QString& description);
    explicit DbError(QList<ErrorItem> items);

    const QList<ErrorItem>& items() const { return m_items; }
    int number() const;
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QList<ErrorItem> m_items;
    QByteArray m_what;
};

// The engine behind a connection: its errors are told apart by different codes.
enum class Engine { SQLite, PostgreSQL };

// Turns an engine error into one a clerk can act on; context names what was being done
// (a table, a file) where the engine's own text does not. role is the server role the
// connection signed in as, named when it lacks a right.
ErrorItem describeSqlError(const QSqlError& error, Engine engine = Engine::SQLite,
                           const QString& role = {});
DbError toDbError(const QSqlError& error, Engine engine = Engine::SQLite, const QString& role = {});

struct ServerConfig;

// Why a connection to the server named by url (server.url()) could not be made, as the sign-in
// lists it; what to correct is looked for where the server's url and user were written (its
// urlSource, userSource).
ErrorItem describeServerOpenError(const QSqlError& error, const QString& url,
                                  const ServerConfig& server);

// Whether a server's error says the transaction lost a race with another clerk's and may be
// tried again as it was (a serialization failure or a deadlock).
bool isRetryableServerError(const QSqlError& error);

// Whether a server's error says the connection is gone (the server restarted or ended the
// session, the network dropped it, the driver's handle is closed): every text the driver and
// libpq give for it.
bool isConnectionLost(const QSqlError& error);
// Whether libpq failed before the statement left this PC, so the server cannot have run it.
bool isLostBeforeSending(const QSqlError& error);
// The server did not answer within seconds; the operation was given up.
DbError serverSilent(int seconds);
// A write whose connection was lost after it was sent: the server may or may not have saved it.
DbError saveOutcomeUnknown();
// A write not sent because the connection was already gone.
DbError notSavedConnectionLost();

// Whether the engine refused a write because another row already holds its key, so that a form
// can answer with its own duplicate message.
bool isDuplicate(const DbError& error);

} // namespace data
