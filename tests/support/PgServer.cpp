/*
 * Runs a throwaway PostgreSQL 15 cluster by driving initdb and pg_ctl as child processes, then
 * administers it over short-lived Qt SQL connections. Data, socket, logs and TLS copies live under
 * m_dir, so removing that directory clears them together. Password and TLS changes go into the
 * server's configuration, followed by a reload; fresh sessions then probe until the change shows,
 * because the reload call returns before the server has applied it. The process-wide instance
 * keeps its failure text in g_reason, while a caller's own server reports through error.
 */
#include "support/PgServer.h"

#include "support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

using serverprocess::run;
using serverprocess::tail;

// Debian's layout for version 15; with the tools elsewhere, the executable check in start() fails.
const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin");
// The server refuses to run as root; nobody owns nothing it could harm.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Written only by the initializer in shared(), so it stays null until that has run and after a
// successful start.
QString g_reason;

// The effective id decides, since that is what the server itself checks and what chown needs.
bool asRoot() {
    return geteuid() == 0;
}

// argv as the server's user: through setpriv when this process is root.
QStringList asServerUser(const QStringList& argv) {
    if (!asRoot())
        return argv;
    // The -- ends setpriv's own options, so those in argv reach the tool. setpriv replaces itself
    // with the tool, so run() still gets the tool's exit status.
    return QStringList{QStringLiteral("/usr/bin/setpriv"),
                       QStringLiteral("--reuid=%1").arg(kNobody),
                       QStringLiteral("--regid=%1").arg(kNogroup), QStringLiteral("--clear-groups"),
                       QStringLiteral("--")} +
           argv;
}

// Stops the server and removes its directory once this process is gone, however it ends.
void startWatchdog(const QString& dir) {
    // The words are joined for sh without quoting, so dir must hold no spaces or shell
    // metacharacters.
    const QString stopCommand =
        asServerUser({kBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                      dir + QStringLiteral("/data"), QStringLiteral("-m"),
                      QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")})
            .join(QLatin1Char(' '));
    // After an orderly stop() the directory is gone and the script does nothing. Otherwise the
    // server is stopped before its files go, and the semicolon lets rm run even when pg_ctl finds
    // no server.
    serverprocess::cleanUpAfterThisProcess(
        QStringLiteral("if [ -d %1/data ]; then %2; rm -rf %1; fi").arg(dir, stopCommand));
}

// Binding to port 0 makes the kernel pick an unused loopback port. The socket is closed again
// before returning, so the number is a candidate and not a reservation, which is why start() makes
// several attempts. A result of 0 means that no port could be had.
int freePort() {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = 0;
    // getsockname gives the chosen port in network byte order. Without ntohs, port 5433 (0x1539)
    // would read as 14613 (0x3915) on a little-endian machine.
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(s);
    return port;
}

} // namespace

// The initializer runs once, so a failed start is remembered as null and not tried again by later
// callers. On a normal exit the static's destructor stops the server.
PgServer* PgServer::shared() {
    static std::unique_ptr<PgServer> server = [] {
        QString error;
        std::unique_ptr<PgServer> s = start({}, &error);
        if (!s)
            g_reason = error;
        return s;
    }();
    return server.get();
}

// The settings must be stored before the member start() runs, because it appends them to the
// server's options. error must point to a string: the failure paths write through it without a
// check.
std::unique_ptr<PgServer> PgServer::start(const QStringList& settings, QString* error) {
    std::unique_ptr<PgServer> s(new PgServer);
    s->m_settings = settings;
    if (!s->start(error))
        s.reset();
    return s;
}

QString PgServer::reason() {
    return g_reason;
}

// The database is filled in last, so that a percent-encoded name such as a%20b is not searched for
// place markers.
QString PgServer::url(const QString& database) const {
    return QStringLiteral("postgresql://%1:%2/%3").arg(host()).arg(m_port).arg(database);
}

// Checks that leave nothing behind come first; once the directory exists, each failing path
// removes it before returning false.
bool PgServer::start(QString* error) {
    for (const char* tool : {"initdb", "pg_ctl", "postgres"})
        if (!QFileInfo(kBin + QLatin1Char('/') + QLatin1String(tool)).isExecutable()) {
            *error = QStringLiteral("PostgreSQL 15 is not installed (%1/%2 is missing); "
                                    "apt-get install postgresql libqt6sql6-psql")
                         .arg(kBin, QLatin1String(tool));
            return false;
        }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *error = QStringLiteral("Qt's PostgreSQL driver is not installed; "
                                "apt-get install libqt6sql6-psql");
        return false;
    }
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/taruvio-pg-XXXXXX";
    // mkdtemp overwrites the X characters in pattern with the name it chose and makes the
    // directory accessible to its owner alone.
    if (!mkdtemp(pattern.data())) {
        *error = QStringLiteral("cannot make a temporary directory for the server");
        return false;
    }
    m_dir = QString::fromLocal8Bit(pattern);
    // Without the change of owner, initdb running as nobody could not enter the directory.
    // setup.log is not affected, since the child opens it before setpriv changes the user.
    if (asRoot() && chown(pattern.constData(), kNobody, kNogroup) != 0) {
        *error = QStringLiteral("cannot hand %1 to the server's user").arg(m_dir);
        QDir(m_dir).removeRecursively();
        return false;
    }
    // Started ahead of initdb, so that the cluster is watched from its first file.
    startWatchdog(m_dir);
    const QString log = m_dir + QStringLiteral("/setup.log");
    // --no-locale gives the C locale, so text sorts the same whatever the machine's language
    // settings. --no-sync skips flushing files that are thrown away anyway.
    if (run(asServerUser({kBin + QStringLiteral("/initdb"), QStringLiteral("-D"),
                          m_dir + QStringLiteral("/data"), QStringLiteral("-U"), user(),
                          QStringLiteral("--auth=trust"), QStringLiteral("-E"),
                          QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                          QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")}),
            log) != 0) {
        *error = QStringLiteral("initdb failed: %1").arg(tail(log));
        // m_running is still false here, so this only removes the directory.
        stop();
        return false;
    }
    // A port another process takes between choosing and listening: try another.
    for (int attempt = 0; attempt < 5 && !m_running; ++attempt) {
        m_port = freePort();
        // Turning off fsync, synchronous_commit and full_page_writes trades crash safety for
        // speed, which suits data that goes with the process. -k puts the socket in m_dir, where
        // the server's user can write.
        QString options =
            QStringLiteral(
                "-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off "
                "-c synchronous_commit=off -c full_page_writes=off -c shared_buffers=16MB "
                "-c max_connections=30")
                .arg(m_port)
                .arg(m_dir);
        // The last -c for a name wins, so max_connections=5 here replaces the 30 above. pg_ctl
        // passes the options through a shell, so a value with spaces needs its own quotes.
        for (const QString& setting : std::as_const(m_settings))
            options += QStringLiteral(" -c ") + setting;
        // With -w, pg_ctl returns once the server accepts connections or the 60 seconds of -t are
        // over, so status 0 means that clients can connect at once.
        m_running = run(asServerUser({kBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                                      m_dir + QStringLiteral("/data"), QStringLiteral("-l"),
                                      m_dir + QStringLiteral("/server.log"), QStringLiteral("-w"),
                                      QStringLiteral("-t"), QStringLiteral("60"),
                                      QStringLiteral("-o"), options, QStringLiteral("start")}),
                        log) == 0;
    }
    if (!m_running) {
        *error = QStringLiteral("the server did not start: %1")
                     .arg(tail(m_dir + QStringLiteral("/server.log")));
        stop();
        return false;
    }
    return true;
}

// Immediate mode skips the shutdown checkpoint, which would only save data about to be deleted.
// The empty check matters because QDir takes an empty path for the current directory. A second
// call, as when the destructor follows a failed start, finds nothing left to do.
void PgServer::stop() {
    if (m_running)
        run(asServerUser({kBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                          m_dir + QStringLiteral("/data"), QStringLiteral("-m"),
                          QStringLiteral("immediate"), QStringLiteral("-w"),
                          QStringLiteral("stop")}),
            QStringLiteral("/dev/null"));
    m_running = false;
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
}

// Fast mode rolls back open transactions and disconnects clients without waiting for them.
// m_running stays true even on failure, so stop() still tries to end whatever is running.
bool PgServer::restart(QString* error) {
    const QString log = m_dir + QStringLiteral("/restart.log");
    // pg_ctl starts it again with the options it was first started with (postmaster.opts).
    if (run(asServerUser({kBin + QStringLiteral("/pg_ctl"), QStringLiteral("-D"),
                          m_dir + QStringLiteral("/data"), QStringLiteral("-m"),
                          QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("-t"),
                          QStringLiteral("60"), QStringLiteral("-l"),
                          m_dir + QStringLiteral("/server.log"), QStringLiteral("restart")}),
            log) == 0)
        return true;
    *error = QStringLiteral("the server did not restart: %1").arg(tail(log));
    return false;
}

PgServer::~PgServer() {
    stop();
}

bool PgServer::ensureDatabase(const QString& name, QString* error) {
    const QString connection = QStringLiteral("pgserver-admin");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(host());
        db.setPort(m_port);
        db.setUserName(user());
        // initdb creates this database, so it is there to connect to before any of the tests' own.
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"));
            q.addBindValue(name);
            ok = q.exec();
            // CREATE DATABASE has no IF NOT EXISTS, hence the lookup first. The quotes keep the
            // name's case: unquoted, Test would become test and the next lookup for Test would
            // miss it.
            if (ok && !q.next())
                ok = q.exec(QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
            if (!ok)
                *error = q.lastError().text();
        } else {
            *error = db.lastError().text();
        }
        db.close();
    }
    // db and q went out of scope with the block above; a connection that still has live handles
    // counts as in use and cannot be removed properly.
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

// Recreates the role, puts a rule for it into pg_hba.conf, reloads, and returns only once a login
// without a password is turned away. Dropping the role first makes the new password hold even if
// the role existed; the drop fails while the role owns objects.
bool PgServer::addPasswordRole(const QString& role, const QString& password, QString* error) {
    const QString connection = QStringLiteral("pgserver-roles");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(host());
        db.setPort(m_port);
        db.setUserName(user());
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery q(db);
            // Role statements take no bound values: quote the test's own texts.
            const auto literal = [](QString text) {
                // Doubles each quote inside the text: o'clock becomes 'o''clock'.
                return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) +
                       QLatin1Char('\'');
            };
            QString name = role;
            name.replace(QLatin1Char('"'), QLatin1String("\"\""));
            // At this level the server does not send the notice that DROP ROLE IF EXISTS raises
            // for a missing role.
            ok = q.exec(QStringLiteral("SET client_min_messages = warning")) &&
                 q.exec(QStringLiteral("DROP ROLE IF EXISTS \"%1\"").arg(name)) &&
                 q.exec(QStringLiteral("CREATE ROLE \"%1\" LOGIN PASSWORD %2")
                            .arg(name, literal(password)));
            if (ok) {
                // The first line that matches decides: this one before initdb's trust lines.
                QFile hba(m_dir + QStringLiteral("/data/pg_hba.conf"));
                QByteArray lines;
                if (hba.open(QIODevice::ReadOnly)) {
                    lines = hba.readAll();
                    hba.close();
                }
                // A host rule covers TCP only, so the same role coming through the socket in m_dir
                // still falls under trust.
                const QByteArray line =
                    "host all " + role.toUtf8() + " 127.0.0.1/32 scram-sha-256\n";
                // Only the top of the file is compared. Adding role a, then b, then a again leaves
                // two lines for a, which changes no decision because the first match wins.
                if (!lines.startsWith(line))
                    lines.prepend(line);
                // Rewriting in place keeps the file's owner, so the server can still read it when
                // this process is root.
                ok = hba.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                     hba.write(lines) == lines.size();
                hba.close();
                if (!ok)
                    *error = QStringLiteral("cannot write %1").arg(hba.fileName());
                else
                    ok = q.exec(QStringLiteral("SELECT pg_reload_conf()"));
            }
            if (!ok && error->isEmpty())
                *error = q.lastError().text();
        } else {
            *error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ok)
        return false;
    // The server reads the file again on its own time: wait until it asks the role.
    const QString probe = QStringLiteral("pgserver-probe");
    // At most 100 probes with 50 ms between them: about five seconds plus the time the connections
    // take.
    for (int attempt = 0; attempt < 100; ++attempt) {
        bool asks = false;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), probe);
            db.setHostName(host());
            db.setPort(m_port);
            db.setUserName(role);
            db.setDatabaseName(QStringLiteral("postgres"));
            // No password file either: the server's question must go unanswered.
            db.setConnectOptions(QStringLiteral("passfile=%1/no-password-file").arg(m_dir));
            // The probe succeeds by being refused. While the old rules still hold, trust lets the
            // role in, open() returns true and the loop goes on; once the new line is active,
            // libpq reports that it has no password to give.
            asks = !db.open() &&
                   db.lastError().databaseText().contains(QLatin1String("no password supplied"));
            db.close();
        }
        QSqlDatabase::removeDatabase(probe);
        if (asks)
            return true;
        usleep(50000);
    }
    *error = QStringLiteral("the server did not start asking %1 for a password").arg(role);
    return false;
}

namespace {

// Runs work on a connection of its own to the server's database postgres; false with the
// server's text in error when it cannot connect.
bool onOwnConnection(const PgServer& server, const QString& options,
                     const std::function<bool(QSqlQuery&)>& work, QString* error) {
    // The name is fixed, so work must not call this function again: a second addDatabase would
    // replace the connection in use.
    const QString connection = QStringLiteral("pgserver-own");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(server.host());
        db.setPort(server.port());
        db.setUserName(server.user());
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setConnectOptions(options);
        if (db.open()) {
            QSqlQuery q(db);
            ok = work(q);
            // When work returns false although its query ran, as a probe may, this text can be
            // empty.
            if (!ok)
                *error = q.lastError().text();
        } else {
            *error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

} // namespace

// Copies the pair, points the server at it, reloads, and polls with new sessions until one shows
// the requested state. Sessions already open keep the encryption they started with.
bool PgServer::setTls(const QString& certificate, const QString& key, QString* error) {
    // Copies under new names each time, so that the probe below can tell the new pair served.
    static int generation = 0;
    const bool on = !certificate.isEmpty();
    // The first call uses tls-1.crt and tls-1.key. QFile::copy does not overwrite an existing
    // file, so reusing a name would fail.
    const QString served = m_dir + QStringLiteral("/tls-%1.crt").arg(++generation);
    const QString servedKey = m_dir + QStringLiteral("/tls-%1.key").arg(generation);
    // The server takes a key only its own user can read.
    if (on &&
        (!QFile::copy(certificate, served) || !QFile::copy(key, servedKey) ||
         !QFile::setPermissions(servedKey, QFile::ReadOwner | QFile::WriteOwner) ||
         (asRoot() && (chown(QFile::encodeName(served).constData(), kNobody, kNogroup) != 0 ||
                       chown(QFile::encodeName(servedKey).constData(), kNobody, kNogroup) != 0)))) {
        *error = QStringLiteral("cannot hand the certificate and key to the server");
        return false;
    }
    // The test's own paths, without quotes: ALTER SYSTEM takes no bound values.
    const bool set = onOwnConnection(
        *this, QString(),
        [&](QSqlQuery& q) {
            // ALTER SYSTEM cannot run inside a transaction block, so each statement is sent by
            // itself. The values are kept in the data directory and so survive restart(). The
            // first failure skips the rest, including the reload.
            return (on ? q.exec(
                             QStringLiteral("ALTER SYSTEM SET ssl_cert_file = '%1'").arg(served)) &&
                             q.exec(QStringLiteral("ALTER SYSTEM SET ssl_key_file = '%1'")
                                        .arg(servedKey)) &&
                             q.exec(QStringLiteral("ALTER SYSTEM SET ssl = on"))
                       : q.exec(QStringLiteral("ALTER SYSTEM SET ssl = off"))) &&
                   q.exec(QStringLiteral("SELECT pg_reload_conf()"));
        },
        error);
    if (!set)
        return false;
    // The server reads its settings again on its own time: wait until a new session has them.
    const auto taken = [&](QSqlQuery& q) {
        // The row for the session's own backend tells whether this connection is encrypted, and
        // the setting tells which pair is in force. When going from tls-1.crt to tls-2.crt, ssl is
        // true throughout, so only the path shows the change.
        return q.exec(QStringLiteral("SELECT s.ssl, current_setting('ssl_cert_file') FROM "
                                     "pg_stat_ssl s WHERE s.pid = pg_backend_pid()")) &&
               q.next() && q.value(0).toBool() == on && (!on || q.value(1).toString() == served);
    };
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString ignored;
        // prefer tries TLS and falls back to plain text, so the probe can connect before and after
        // the switch in either direction; require would fail whenever TLS is off.
        if (onOwnConnection(*this, QStringLiteral("sslmode=prefer"), taken, &ignored))
            return true;
        usleep(50000);
    }
    *error = QStringLiteral("the server did not take up the TLS settings: %1")
                 .arg(tail(m_dir + QStringLiteral("/server.log")));
    return false;
}
