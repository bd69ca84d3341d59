#include "data/Connection.h"

#include "data/ConnectionText.h"
#include "data/Recordset.h"
#include "data/ServerConfig.h"
#include "data/ServerWait.h"
#include "data/Session.h"
#include "data/SessionLink.h"

#include <QAtomicInteger>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

#include <algorithm>
#include <sys/stat.h>

namespace data {

namespace {

QAtomicInteger<quint64> g_connectionCounter;

// Refuses, before the engine sees it, a file the engine would misread or silently treat as a
// new empty database, so that opening never alters a file it cannot use. The permissions come
// from stat() and access(), which open nothing. The header is read only while no connection of
// this process is open on the file (inUse false): closing the descriptor that read it would drop
// the engine's locks (OpenFiles.h), and a file the engine already has open is known to be sound.
void checkDatabaseFile(const QString& path, bool inUse) {
    const QFileInfo info(path);
    const QString name = info.fileName();
    if (info.isDir())
        throw DbError(ErrorCode::CantOpen,
                      QStringLiteral("%1 是一个目录,不是数据库文件。请把它移开,再放入数据库文件。")
                          .arg(name));
    // Reading a FIFO would wait for a writer, for ever.
    if (struct stat st{}; ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
                          !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        throw DbError(
            ErrorCode::CantOpen,
            QStringLiteral("%1 不是普通文件(是命名管道或设备文件),不是数据库文件。请管理员"
                           "查明是谁放的,把它移开,再从备份恢复。")
                .arg(name));
    const auto unreadable = [&name] {
        return DbError(
            ErrorCode::Permission,
            QStringLiteral("没有读取数据库文件 %1 的权限。请检查文件的权限。").arg(name));
    };
    if (!info.isReadable())
        throw unreadable();
    if (!info.isWritable())
        throw DbError(
            ErrorCode::ReadOnly,
            QStringLiteral("数据库文件 %1 是只读的,不能保存任何修改。请检查文件的写权限。")
                .arg(name));
    if (inUse)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable();
    const QByteArray header = file.read(100);
    if (header.isEmpty())
        throw DbError(ErrorCode::NotADatabase,
                      QStringLiteral("数据库文件 %1 是空的(0 字节),里面没有任何数据。请从备份恢复,"
                                     "或用 taruvio-admin init 新建一个数据库。")
                          .arg(name));
    const QByteArray jet = header.mid(4, 15);
    if (jet == "Standard Jet DB" || jet == "Standard ACE DB")
        throw DbError(ErrorCode::NotADatabase,
                      QStringLiteral("%1 是 Microsoft Access 数据库文件,本程序不能直接打开。请用 "
                                     "taruvio-admin import 把它导入成本程序的数据库。")
                          .arg(name));
    if (!header.startsWith(QByteArrayLiteral("SQLite format 3\0")) || header.size() < 100)
        throw DbError(
            ErrorCode::NotADatabase,
            QStringLiteral("%1 不是本程序的数据库,或文件已损坏。请从备份恢复。").arg(name));
}

// Holds the registry of open files while a connection opens (OpenFiles.h).
class OpenFilesLock {
public:
    OpenFilesLock() { openfiles::lock(); }
    ~OpenFilesLock() { openfiles::unlock(); }
    OpenFilesLock(const OpenFilesLock&) = delete;
    OpenFilesLock& operator=(const OpenFilesLock&) = delete;
};

} // namespace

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

std::optional<ServerConfig> currentServerConfig() {
    return readServerConfig(databaseDirectory());
}

Connection::Connection() = default;

Connection::~Connection() {
    close();
}

void Connection::openServer(const ServerConfig& server) {
    close();
    m_errors.clear();
    m_passwordFault = PasswordFault::None;
    try {
        openServerSession(server);
    } catch (const DbError& error) {
        m_errors = error.items();
        throw;
    }
}

void Connection::openServerSession(const ServerConfig& server) {
    auto session = std::make_shared<Session>();
    session->name = QStringLiteral("taruvio-%1").arg(++g_connectionCounter);
    session->engine = Engine::PostgreSQL;
    session->serverUrl = server.url();
    session->role = server.user.isEmpty() ? defaultServerUser() : server.user;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), session->name);
        if (!db.isValid()) {
            QSqlDatabase::removeDatabase(session->name);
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
        // acknowledge but stays silent is the watch's (ServerWait).
        const int boundSeconds = !server.boundWholeSession ? server.timeout
                                 : server.commandStatementTimeout > 0
                                     ? std::min(server.commandStatementTimeout, server.longTimeout)
                                     : server.longTimeout;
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
            const QString says =
                root.exists() ? QStringLiteral("could not read root certificate file \"%1\"")
                              : QStringLiteral("root certificate file \"%1\" does not exist");
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(session->name);
            throw DbError(QList{describeServerOpenError(
                QSqlError(QString(), says.arg(server.sslRootCert), QSqlError::ConnectionError),
                session->serverUrl, server)});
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
            const ErrorItem error =
                describeServerOpenError(db.lastError(), session->serverUrl, server);
            m_passwordFault = serverPasswordFault(db.lastError());
            db = QSqlDatabase();
            QSqlDatabase::removeDatabase(session->name);
            throw DbError(QList{error});
        }
        session->open = true;
        // The watch cuts the connection a little after the server's own limit: a slow statement
        // on a server that answers ends with the server's clean cancel and keeps the connection.
        session->waitMs = boundSeconds * 1000 + WatchGraceMs;
        if (server.boundWholeSession)
            session->sessionWatch = serverwatch::arm(
                serverSocket(*session), server.longTimeout * 1000 + WatchGraceMs, session->cut);
    }
    m_session = std::move(session);
    m_server = server;
    // A super user's sign-in of this run holds on every connection the program opens.
    SessionLink link(*m_session);
    accounts::proveSignIn(link);
}

bool Connection::reconnectIfLost() {
    if (!m_session || !m_session->onServer() || !m_server)
        return false;
    if (serverConnectionStands(*m_session))
        return false;
    const ServerConfig server = *m_server;
    close();
    try {
        openServerSession(server);
    } catch (const DbError& error) {
        m_errors = error.items();
        throw;
    }
    return true;
}

bool Connection::mayRetryRead() const {
    return m_session && m_session->onServer() && m_session->lost && !m_session->wasCut();
}

void Connection::open() {
    close();
    m_errors.clear();
    m_passwordFault = PasswordFault::None;
    try {
        // A server named beside the program takes every route; db5.mdb is then not touched.
        if (const std::optional<ServerConfig> server =
                m_fileOnly ? std::nullopt : currentServerConfig()) {
            openServerSession(*server);
            return;
        }
        openFileSession(resolveDatabaseFile(parseConnectionText(m_connectionString)));
    } catch (const DbError& error) {
        m_errors = error.items();
        throw;
    }
}

void Connection::openFile(const QString& path) {
    close();
    m_errors.clear();
    m_passwordFault = PasswordFault::None;
    try {
        const QFileInfo file(path);
        openFileSession(resolveDatabaseFile({file.fileName(), file.absolutePath()}));
    } catch (const DbError& error) {
        m_errors = error.items();
        throw;
    }
}

void Connection::openFileSession(const QString& path) {
    {
        const OpenFilesLock registry;
        const std::optional<FileIdentity> identity = identifyFile(path);
        checkDatabaseFile(path, identity && openfiles::contains(*identity));
        // A FIFO or a file with a second name where the engine keeps its log would be opened
        // and written as its own.
        if (const QString planted = engineFileLinkProblem(path); !planted.isEmpty())
            throw DbError(ErrorCode::CantOpen, planted);
        auto session = std::make_shared<Session>();
        session->name = QStringLiteral("taruvio-%1").arg(++g_connectionCounter);
        session->path = path;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), session->name);
            if (!db.isValid()) {
                QSqlDatabase::removeDatabase(session->name);
                throw DbError(
                    ErrorCode::CantOpen,
                    QStringLiteral("缺少 SQLite 数据库驱动(Debian 软件包 libqt6sql6-sqlite)。"
                                   "请先安装它。"));
            }
            // mode=rw: the engine must never create the file.
            db.setDatabaseName(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) +
                               QStringLiteral("?mode=rw"));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=5000"));
            if (!db.open()) {
                const DbError error = toDbError(db.lastError());
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(session->name);
                throw error;
            }
            session->open = true;
            if (identity) {
                session->file = identity;
                openfiles::add(*identity);
            }
            QSqlQuery probe(db);
            // FULL makes every commit reach the disk before it reports success, so a save the
            // clerk saw succeed survives a crash or power cut (docs/durability.md). The journal
            // mode is the file's own: new files are made in WAL mode, and opening never
            // rewrites a file's header.
            if (!probe.exec(QStringLiteral("PRAGMA synchronous = FULL")) ||
                !probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
                const QString planted = engineFileLinkProblem(path);
                const DbError error = planted.isEmpty() ? toDbError(probe.lastError())
                                                        : DbError(ErrorCode::CantOpen, planted);
                probe = QSqlQuery();
                db = QSqlDatabase();
                session->close();
                throw error;
            }
        }
        m_session = std::move(session);
    }
}

bool Connection::isOpen() const {
    return m_session && m_session->open;
}

void Connection::close() {
    m_server.reset();
    if (m_session)
        m_session->close();
    m_session.reset();
}

QString Connection::filePath() const {
    return m_session ? m_session->path : QString();
}

bool Connection::isServer() const {
    return m_session && m_session->onServer();
}

QString Connection::serverUrl() const {
    return m_session ? m_session->serverUrl : QString();
}

std::unique_ptr<Recordset> Connection::execute(const Query& query) {
    if (!isOpen())
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接没有打开。"));
    return readOnce<std::unique_ptr<Recordset>>([&] {
        const ServerWait wait(*m_session);
        return std::make_unique<Recordset>(m_session, query);
    });
}

std::optional<QVariantList> Connection::firstRow(const Query& query) {
    if (!isOpen())
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接没有打开。"));
    return readOnce<std::optional<QVariantList>>([&] { return firstRowOnce(query); });
}

std::optional<QVariantList> Connection::firstRowOnce(const Query& query) {
    const ServerWait wait(*m_session);
    auto statement = m_session->statements.find(query.text);
    if (statement == m_session->statements.end()) {
        QSqlQuery q(m_session->database());
        q.setForwardOnly(true);
        if (!q.prepare(m_session->withOwnColumns(query.text)))
            throw m_session->error(q.lastError());
        statement = m_session->statements.insert(query.text, q);
    }
    QSqlQuery& q = *statement;
    for (int i = 0; i < query.values.size(); ++i)
        q.bindValue(i, query.values.at(i));
    std::optional<QVariantList> row;
    const bool ran = q.exec();
    if (ran && q.next()) {
        QVariantList values;
        const int width = q.record().count();
        values.reserve(width);
        for (int i = 0; i < width; ++i)
            values << m_session->value(q, i);
        row = std::move(values);
    }
    const QSqlError failure = q.lastError();
    // Resetting the statement ends its read, so other connections can save at once.
    q.finish();
    if (!ran || failure.isValid())
        throw m_session->error(failure);
    return row;
}

std::unique_ptr<Recordset> Connection::openTable(const QString& table) {
    return execute(Query(QStringLiteral("SELECT * FROM ") + quoteIdentifier(table)));
}

} // namespace data
