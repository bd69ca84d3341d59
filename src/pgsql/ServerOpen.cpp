#include "pgsql/ServerOpen.h"

#include "pgsql/ServerErrors.h"

#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QStringList>

#include <algorithm>

namespace data {

namespace {

// Whether the servers take idle_session_timeout (PostgreSQL 14 on); an older one refuses a
// session that names it at the start, and is then asked without it.
QAtomicInteger<int> g_idleSessionSetting{1};

// What each session of the program and the tool needs whatever the role's or the database's
// settings say (ALTER ROLE … SET, which whoever holds a role's password may run for it): given
// at the start, where they outrank those settings and hold before the first statement, so that
// none of them can make every save fail or cut every connection. The tables are in the schema
// public. Dates travel as YYYY-MM-DD; the server's notices are for administrators, not for a
// clerk's terminal.
QString sessionSettingOptions(int boundSeconds, bool idleSession) {
    QStringList settings = {
        QStringLiteral("search_path=public"),
        QStringLiteral("default_transaction_read_only=off"),
        QStringLiteral("statement_timeout=%1").arg(qint64(boundSeconds) * 1000),
        QStringLiteral("lock_timeout=0"),
        QStringLiteral("idle_in_transaction_session_timeout=0"),
        QStringLiteral("standard_conforming_strings=on"),
        QStringLiteral("datestyle=ISO,YMD"),
        QStringLiteral("extra_float_digits=1"),
        QStringLiteral("client_min_messages=warning"),
    };
    if (idleSession)
        settings << QStringLiteral("idle_session_timeout=0");
    return QStringLiteral(";options='-c %1'").arg(settings.join(QLatin1String(" -c ")));
}

} // namespace

int serverBoundSeconds(const ServerConfig& server) {
    return !server.boundWholeSession ? server.timeout
           : server.commandStatementTimeout > 0
               ? std::min(server.commandStatementTimeout, server.longTimeout)
               : server.longTimeout;
}

void openServerDatabase(const QString& name, const ServerConfig& server, int boundSeconds,
                        PasswordFault& fault) {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    if (!db.isValid()) {
        QSqlDatabase::removeDatabase(name);
        throw DbError(ErrorCode::CantOpen,
                      QStringLiteral("%1 指定了数据库服务器,但缺少 PostgreSQL 数据库"
                                     "驱动(Debian 软件包 libqt6sql6-psql)。请先安装它。")
                          .arg(server.urlSource));
    }
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setDatabaseName(server.database);
    db.setUserName(server.user);
    // Empty: libpq then takes the password from ~/.pgpass or PGPASSFILE itself.
    db.setPassword(serverPassword());
    // A server that does not answer is reported within seconds, not after minutes: the
    // connect's own limit, keepalives for a connection idle between actions, and
    // tcp_user_timeout for data the other end never acknowledges. A server that does
    // acknowledge but stays silent is the watch's (ServerWatch.h).
    const QString connectOptions =
        QStringLiteral("connect_timeout=%1;application_name=%3;keepalives=1;"
                       "keepalives_idle=30;keepalives_interval=10;keepalives_count=3;"
                       "tcp_user_timeout=%2")
            .arg(std::clamp(boundSeconds, 2, 10))
            .arg(qint64(boundSeconds) * 1000)
            .arg(serverApplicationName()) +
        sslConnectOptions(server);
    const bool idleSession = g_idleSessionSetting.loadRelaxed() != 0;
    db.setConnectOptions(connectOptions + sessionSettingOptions(boundSeconds, idleSession));
    // libpq checks a named root certificate only where the mode verifies: a missing one
    // under require would go unnoticed, and the server with it unchecked.
    if (const QFileInfo root(server.sslRootCert);
        !server.sslRootCert.isEmpty() && (!root.isFile() || !root.isReadable())) {
        const QString says = root.exists()
                                 ? QStringLiteral("could not read root certificate file \"%1\"")
                                 : QStringLiteral("root certificate file \"%1\" does not exist");
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw DbError(QList{describeServerOpenError(
            QSqlError(QString(), says.arg(server.sslRootCert), QSqlError::ConnectionError),
            server.url(), server)});
    }
    // libpq passes over a password file that is not a plain file or is open to others, with
    // an English warning on standard error; pointed at no file it reads nothing without a
    // word, and the sign-in's error says why no password went (describeServerOpenError).
    QString unreadPasswordFile;
    if (serverPassword().isEmpty()) {
        const PasswordFile file = passwordFile();
        if (file.state == PasswordFile::State::TooOpen ||
            file.state == PasswordFile::State::NotAFile)
            unreadPasswordFile = QStringLiteral(";passfile=/dev/null/taruvio-unread");
    }
    db.setConnectOptions(db.connectOptions() + unreadPasswordFile);
    bool opened = db.open();
    if (!opened && idleSession &&
        db.lastError().databaseText().contains(QLatin1String("idle_session_timeout"))) {
        g_idleSessionSetting.storeRelaxed(0);
        db.setConnectOptions(connectOptions + sessionSettingOptions(boundSeconds, false) +
                             unreadPasswordFile);
        opened = db.open();
    }
    if (!opened) {
        const ErrorItem error = describeServerOpenError(db.lastError(), server.url(), server);
        fault = serverPasswordFault(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw DbError(QList{error});
    }
}

} // namespace data
