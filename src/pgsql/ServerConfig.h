#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QSqlError;

namespace data {

// The name of the file beside the program that names a server.
inline const QString ServerConfigFileName = QStringLiteral("taruvio.conf");

// The database server a taruvio.conf beside the program names, or the admin tool's command line.
// The password is never part of it: libpq reads it from ~/.pgpass (or PGPASSFILE) when none is
// given, or the program keeps one the clerk typed in memory only (setServerPassword).
struct ServerConfig {
    QString host;
    int port = 5432;
    QString database;
    QString user;
    // Where the url and the user name were written, as a message that asks to correct them
    // names the place: taruvio.conf, or the admin tool's option ("--server", "--to", "--user").
    QString urlSource = ServerConfigFileName;
    QString userSource = ServerConfigFileName;
    // Seconds one operation may wait for the server (taruvio.conf's timeout=): the server's
    // statement_timeout, tcp_user_timeout, and the program's own watch on a silent server. As
    // long as a clerk would wait at a frozen window; a school whose biggest report takes longer
    // on its server raises it.
    int timeout = DefaultTimeout;
    // The admin tool's bound on a whole command (long_timeout=, --long-timeout): migrate, backup
    // and restore copy every row in one go.
    int longTimeout = DefaultLongTimeout;
    // The admin tool's bound on each statement of a command (--timeout), within longTimeout;
    // 0: a statement may take the whole command's time.
    int commandStatementTimeout = 0;
    // Whether longTimeout bounds the whole session (the admin tool), not timeout each operation.
    bool boundWholeSession = false;
    // TLS towards the server, as written (taruvio.conf's sslmode= and sslrootcert=, or the url's
    // ?sslmode=...&sslrootcert=...): the mode is empty or one of SslModes, the root certificate
    // empty or an absolute path. What the connection asks for: requestedSslMode().
    QString sslMode;
    QString sslRootCert;

    static constexpr int DefaultTimeout = 30;
    static constexpr int DefaultLongTimeout = 3600;

    // postgresql://HOST:PORT/DBNAME, as it names the server in messages.
    QString url() const;
};

// The text of a server url with every password in it replaced by ***: after the user name
// (any characters up to the last "@", percent-encoded or not) and in a password= option (to the
// end, as its value may hold blanks or "&"). For messages and logs, never for connecting.
QString hidePasswords(const QString& url);

// The role a connection without a user name signs in as: libpq's PGUSER, else the login name.
QString defaultServerUser();

// The password file libpq consults when the program gives no password (PGPASSFILE, else
// ~/.pgpass), and whether libpq reads it: it passes over a file that is missing, not a plain
// file, or open to the group or others (mode wider than 0600), as if it were not there.
struct PasswordFile {
    enum class State { Read, Missing, NotAFile, TooOpen, Unreadable };
    State state = State::Missing;
    QString path;
    bool named = false; // by PGPASSFILE
    unsigned mode = 0;  // the file's permission bits
};
PasswordFile passwordFile();
// Why no password went to the server, as a sentence naming the file and what to do; empty
// when libpq reads the file (it then simply has no line for this server and user).
QString passwordFileIgnored(const PasswordFile& file);

// Parses postgresql://HOST[:PORT]/DBNAME[?sslmode=MODE&sslrootcert=FILE] and nothing else;
// throws DbError (CantOpen) with a description of the accepted form otherwise, naming source as
// where the url was written. A relative sslrootcert is taken from the current directory.
ServerConfig parseServerUrl(const QString& url, const QString& source = ServerConfigFileName);

// The sslmode values a server may be given: never prefer or allow, which fall back to plain
// text without a word.
inline const QStringList SslModes = {QStringLiteral("disable"), QStringLiteral("require"),
                                     QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
// Whether the host is this computer (127.0.0.0/8, ::1, localhost, a socket directory): there
// nothing travels over a network.
bool isLoopbackHost(const QString& host);
// The sslmode the connection asks for: the one written; else verify-full when a root
// certificate is named, require for a host off loopback, and nothing on loopback (libpq's own
// default then, as before TLS could be set).
QString requestedSslMode(const ServerConfig& server);
// The sslmode libpq applies: the requested one, else PGSSLMODE, else libpq's prefer.
QString sslModeInEffect(const ServerConfig& server);
// The libpq connection options for TLS (";sslmode=...;sslrootcert='...'"), or empty.
QString sslConnectOptions(const ServerConfig& server);
// Where a TLS setting is to be changed, for messages: "taruvio.conf 中写 sslmode=disable" or
// "--server 的地址后写 ?sslmode=disable".
QString sslSettingPlace(const ServerConfig& server, const QString& setting);

// The server taruvio.conf in directory names, or nothing when there is no such file. A file
// that is there but does not name a server exactly is refused (DbError), never taken as absent:
// falling back to db5.mdb would split the school's data in two.
std::optional<ServerConfig> readServerConfig(const QString& directory);

// A password the clerk typed, kept in this process's memory only; empty lets libpq consult
// the password file.
void setServerPassword(const QString& password);
QString serverPassword();
// Forgets the password, overwriting its characters where no other copy still shares them.
void clearServerPassword();

// The name this process's server connections show the server's administrators (pg_stat_activity's
// application_name): "taruvio" for the program, which a restore counts as clerks at work; the
// admin tool names itself apart (setServerApplicationName).
inline const QString ProgramApplicationName = QStringLiteral("taruvio");
void setServerApplicationName(const QString& name);
QString serverApplicationName();

// What a failed sign-in to the server says of the password: the server asked for one and
// neither the password file nor the program had one (Wanted), or it refused the one it got.
enum class PasswordFault { None, Wanted, Refused };
PasswordFault serverPasswordFault(const QSqlError& error);

} // namespace data
