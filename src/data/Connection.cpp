#include "data/Connection.h"

#include "data/ConnectionText.h"
#include "data/Recordset.h"
#include "data/ServerAccounts.h"
#include "data/ServerConfig.h"
#include "data/ServerWatch.h"
#include "data/Session.h"
#include "schema/Schema.h"

#include <QAtomicInteger>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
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

// A server table's columns in their order with their types, from the catalogue. Read from
// pg_attribute, the table the search path finds: information_schema's view of it takes some
// 10 ms on a new connection, and every form's data control opens one.
QList<std::pair<QString, QString>> serverColumns(const QSqlDatabase& db, const QString& table) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // From the catalogue itself: information_schema's view costs ten times as much, once per
    // table on every connection a form opens.
    if (!q.prepare(QStringLiteral(
            "SELECT a.attname, format_type(a.atttypid, a.atttypmod) FROM pg_catalog.pg_attribute a "
            "JOIN pg_catalog.pg_class c ON c.oid = a.attrelid WHERE c.relname = ? AND "
            "c.relnamespace = current_schema()::regnamespace AND c.relkind IN ('r', 'v', 'p') "
            "AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum")))
        throw toDbError(q.lastError(), Engine::PostgreSQL);
    q.addBindValue(table);
    if (!q.exec())
        throw toDbError(q.lastError(), Engine::PostgreSQL);
    QList<std::pair<QString, QString>> columns;
    while (q.next())
        columns.append({q.value(0).toString(), q.value(1).toString()});
    return columns;
}

} // namespace

QString Session::rowIdentity() const {
    return onServer() ? quoteIdentifier(schema::RowIdColumn) : QStringLiteral("rowid");
}

namespace {

// The file gives the rows of "SELECT DISTINCT cols FROM t [WHERE ...]" each where it first
// stands in the table; a server gives them in an order of its own, which changes as the table
// does (a course list in another order after each added course, another course's name for a
// number that two courses share). The same rows in the file's order: one group per distinct
// row, placed at its first row. Anything with an order, a grouping or a limit of its own is
// left as it is.
QString inFileOrder(const QString& text, const QString& identity) {
    static const QRegularExpression distinct(
        QStringLiteral("^\\s*SELECT\\s+DISTINCT\\s+(?<list>[^()*;'\"]+?)\\s+FROM\\s+"
                       "(?<table>\"(?:[^\"]|\"\")+\"|\\[[^\\]]+\\]|[^\\s,;()\"\\[\\]]+)\\s*"
                       "(?<rest>WHERE\\b.*?)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression ownOrder(
        QStringLiteral("\\b(ORDER\\s+BY|GROUP\\s+BY|HAVING|LIMIT|OFFSET|UNION|INTERSECT|EXCEPT|"
                       "JOIN)\\b|;"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = distinct.match(text);
    if (!m.hasMatch() || ownOrder.match(m.captured(QStringLiteral("rest"))).hasMatch())
        return text;
    const qsizetype width = m.captured(QStringLiteral("list")).split(QLatin1Char(',')).size();
    QStringList positions;
    for (qsizetype i = 1; i <= width; ++i)
        positions << QString::number(i);
    return QStringLiteral("SELECT %1 FROM %2 %3 GROUP BY %4 ORDER BY min(%5)")
        .arg(m.captured(QStringLiteral("list")), m.captured(QStringLiteral("table")),
             m.captured(QStringLiteral("rest")), positions.join(QLatin1String(", ")), identity);
}

// The rows an ORDER BY leaves tied (a student's grades in a report, two students of one
// number) come from the file in its tables' order: the table the order names first leads, as
// the file reads it through its index, then each other table's rows in their order. A server
// leaves ties in any order, which may change from one read to the next (and a grid paged by
// position would then show a row twice and another never). The same order on the server: the
// tables' row identities after the query's own order. Only a plain select of tables listed by
// name with its order at the end is touched.
QString withTiesInFileOrder(const QString& text, const QString& identity) {
    static const QRegularExpression ordered(
        QStringLiteral("^\\s*SELECT\\s+(?!DISTINCT\\b)(?<list>[^()]*?)\\s+FROM\\s+"
                       "(?<from>[^()]*?)\\s*(?<where>\\bWHERE\\b.*?)?\\s*\\bORDER\\s+BY\\s+"
                       "(?<order>[^()]+?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tableName(
        QStringLiteral("^(?:\"(?:[^\"]|\"\")+\"|[^\\s,;()\"\\[\\]]+)$"));
    static const QRegularExpression otherWords(
        QStringLiteral("\\b(JOIN|UNION|INTERSECT|EXCEPT|GROUP\\s+BY|HAVING|LIMIT|OFFSET|FETCH|FOR|"
                       "WHERE|SELECT)\\b|;|\\?"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = ordered.match(text);
    if (!m.hasMatch())
        return text;
    const QString order = m.captured(QStringLiteral("order"));
    if (otherWords.match(order).hasMatch() ||
        otherWords.match(m.captured(QStringLiteral("from"))).hasMatch() ||
        otherWords.match(m.captured(QStringLiteral("list"))).hasMatch())
        return text;
    const QString where = m.captured(QStringLiteral("where"));
    static const QRegularExpression groupWords(
        QStringLiteral("\\b(UNION|INTERSECT|EXCEPT|GROUP\\s+BY|HAVING)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (groupWords.match(where).hasMatch())
        return text;
    QStringList tables;
    for (const QString& part : m.captured(QStringLiteral("from")).split(QLatin1Char(','))) {
        const QString table = part.trimmed();
        if (!tableName.match(table).hasMatch())
            return text;
        tables << table;
    }
    // The table the order names first, as in "学生.学号", leads.
    const QString first = order.section(QLatin1Char(','), 0, 0).trimmed();
    const qsizetype dot = first.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        const qsizetype leader = tables.indexOf(first.left(dot).trimmed());
        if (leader > 0)
            tables.move(leader, 0);
    }
    QStringList identities;
    for (const QString& table : std::as_const(tables))
        identities << (tables.size() == 1 ? identity : table + QLatin1Char('.') + identity);
    QString result = text;
    result.insert(m.capturedEnd(QStringLiteral("order")),
                  QStringLiteral(", ") + identities.join(QLatin1String(", ")));
    return result;
}

} // namespace

QString Session::withOwnColumns(const QString& text) {
    if (!onServer())
        return text;
    if (const QString ordered = inFileOrder(text, rowIdentity()); ordered != text)
        return ordered;
    return withTiesInFileOrder(withStarSpelledOut(text), rowIdentity());
}

QString Session::withStarSpelledOut(const QString& text) {
    static const QRegularExpression star(
        QStringLiteral("^\\s*SELECT\\s+(?<list>\\*)\\s+FROM\\s+"
                       "(?<table>\"(?:[^\"]|\"\")+\"|\\[[^\\]]+\\]|[^\\s,;()\"\\[\\]]+)\\s*"
                       "(?:(?:WHERE|ORDER\\s+BY|LIMIT)\\b.*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = star.match(text);
    if (!m.hasMatch())
        return text;
    QString table = m.captured(QStringLiteral("table"));
    if (table.startsWith(QLatin1Char('"')))
        table = table.mid(1, table.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    else if (table.startsWith(QLatin1Char('[')))
        table = table.mid(1, table.size() - 2);
    const QStringList& columns = tableOwnColumns(table);
    if (columns.isEmpty())
        return text; // no such table: the engine's own error says so
    QStringList quoted;
    for (const QString& c : columns)
        quoted << quoteIdentifier(c);
    QString expanded = text;
    expanded.replace(m.capturedStart(QStringLiteral("list")), 1, quoted.join(QLatin1String(", ")));
    return expanded;
}

const QStringList& Session::tableOwnColumns(const QString& table) {
    auto it = ownColumns.find(table);
    if (it != ownColumns.end())
        return *it;
    QStringList names;
    if (onServer())
        for (const auto& [name, type] : serverColumns(database(), table))
            if (!schema::isHiddenColumn(name))
                names << name;
    return *ownColumns.insert(table, names);
}

const QHash<QString, ColumnType>& Session::tableColumns(const QString& table) {
    auto it = columnTypes.find(table);
    if (it != columnTypes.end())
        return *it;
    QHash<QString, ColumnType> columns;
    if (onServer()) {
        for (const auto& [name, type] : serverColumns(database(), table))
            columns.insert(name, columnTypeFromDeclared(type));
        return *columnTypes.insert(table, columns);
    }
    QSqlQuery q(database());
    if (!q.exec(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(table))))
        throw toDbError(q.lastError());
    while (q.next())
        columns.insert(q.value(1).toString(), columnTypeFromDeclared(q.value(2).toString()));
    return *columnTypes.insert(table, columns);
}

DbError Session::error(const QSqlError& e) const {
    if (!onServer())
        return toDbError(e, engine);
    // The driver reports a handle it already knows closed with no error at all.
    if (isConnectionLost(e) || (e.type() == QSqlError::NoError && e.nativeErrorCode().isEmpty()))
        lost = true;
    if (lost && wasCut())
        return serverSilent((waitMs - WatchGraceMs + 999) / 1000);
    if (lost && !isConnectionLost(e))
        return toDbError(QSqlError(QString(), QStringLiteral("no connection to the server"),
                                   QSqlError::ConnectionError),
                         engine);
    return toDbError(e, engine, role);
}

void Session::close() {
    if (!open)
        return;
    {
        // Each prepared statement is let go of with a round trip on a server (DEALLOCATE).
        const ServerWait wait(*this);
        statements.clear();
        resultStatements.clear();
    }
    open = false;
    serverwatch::disarm(sessionWatch);
    sessionWatch = 0;
    {
        QSqlDatabase db = database();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // Only now that the engine has closed its descriptors may the file's header be read again.
    if (file) {
        openfiles::remove(*file);
        file.reset();
    }
}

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
    accounts::proveSignIn(*this);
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
