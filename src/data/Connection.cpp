#include "data/Connection.h"

#include "data/ConnectionText.h"
#include "data/Recordset.h"

#include "data/Session.h"
#include "data/SessionLink.h"
#include "pgsql/ServerConfig.h"
#include "pgsql/ServerOpen.h"
#include "schema/Schema.h"

#include <QAtomicInteger>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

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
    const int boundSeconds = serverBoundSeconds(server);
    openServerDatabase(session->name, server, boundSeconds, m_passwordFault);
    session->open = true;
    // The watch cuts the connection a little after the server's own limit: a slow statement on
    // a server that answers ends with the server's clean cancel and keeps the connection.
    session->waitMs = boundSeconds * 1000 + WatchGraceMs;
    if (server.boundWholeSession)
        session->sessionWatch = serverwatch::arm(
            serverSocket(*session), server.longTimeout * 1000 + WatchGraceMs, session->cut);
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
