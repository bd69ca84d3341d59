#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "data/Cursor.h"
#include "data/DataControl.h"
#include "data/Errors.h"
#include "data/PagedResult.h"
#include "data/Recordset.h"

#include "data/Session.h"
#include "pgsql/ServerConfig.h"
#include "schema/Schema.h"
#include "session/ModuleMain.h"
#include "support/TestDatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace data;

namespace {

const QString kProviderText = session::DataControlConnectionText;

QByteArray fileDigest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Runs the body with the process's working directory elsewhere, as a clerk who starts the
// program from another folder would.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& dir) : m_old(QDir::currentPath()) {
        QDir::setCurrent(dir);
    }
    ~WorkingDirectory() { QDir::setCurrent(m_old); }

private:
    QString m_old;
};

// A case that is about the db5.mdb file itself has no counterpart on a server.
#define SKIP_ON_SERVER()                                                                           \
    do {                                                                                           \
        if (TestDatabase::onServer())                                                              \
            QSKIP("a property of the db5.mdb file");                                               \
    } while (false)

#define REQUIRE_SERVER()                                                                           \
    do {                                                                                           \
        if (!TestDatabase::onServer())                                                             \
            QSKIP("runs on the test server (TARUVIO_TEST_ENGINE=postgresql)");                     \
    } while (false)

void writeConf(const QString& directory, const QByteArray& text) {
    QFile f(QDir(directory).filePath(QStringLiteral("taruvio.conf")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

// A db5.mdb with one student, made beside a server's taruvio.conf: no route may read it.
void makeDecoyFile(const QString& path) {
    const QString name = QStringLiteral("decoy-file");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QVERIFY(schema::create(db).isEmpty());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("INSERT INTO 学生 (学号) VALUES ('FILE-ONLY')")));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyRouteOpensTheFileBesideTheExecutable();
    void fileNameMatchesWithoutLetterCase();
    void missingFileIsAnErrorAndNotCreated();
    void unusableFiles_data();
    void unusableFiles();
    void missingTableIsDescribed();
    void fileLockedByAnotherProgram();
    void dataControlRefresh();
    void firstRowKeepsNoReadOpen();
    void serverUrls_data();
    void serverUrls();
    void serverConfigFiles_data();
    void serverConfigFiles();
    void serverConfigLinks_data();
    void serverConfigLinks();
    void serverTlsSettings_data();
    void serverTlsSettings();
    void serverTextsNameWhereTheUrlWasWritten_data();
    void serverTextsNameWhereTheUrlWasWritten();
    void passwordsAreHidden_data();
    void passwordsAreHidden();
    void passwordFileIsExplained_data();
    void passwordFileIsExplained();
    void unreachableServerIsDescribed();
    void everyRouteReachesTheServer();
    void selectStarShowsTheTablesOwnColumns_data();
    void selectStarShowsTheTablesOwnColumns();
    void serverRefusalsAreDescribed_data();
    void serverRefusalsAreDescribed();
    void serverGoneDuringASave();
    void silentServerIsCut_data();
    void silentServerIsCut();
    void saveRefusedByAnotherVersion_data();
    void saveRefusedByAnotherVersion();
};

void TestConnection::initTestCase() {
    TARUVIO_REQUIRE_ENGINE();
}

void TestConnection::everyRouteOpensTheFileBesideTheExecutable() {
    SKIP_ON_SERVER();
    TestDatabase db;
    db.addStudent(QStringLiteral("2024001"));
    // A different db5.mdb in the working directory must not be picked up by any route.
    QTemporaryDir elsewhere;
    QFile::copy(db.path(), QDir(elsewhere.path()).filePath(QStringLiteral("db5.mdb")));
    db.addStudent(QStringLiteral("2024002"));
    WorkingDirectory cwd(elsewhere.path());

    for (const QString& text :
         {session::RuntimeConnectionText(), kProviderText, kProviderText + QLatin1Char(';')}) {
        Connection c;
        c.setConnectionString(text);
        c.open();
        QCOMPARE(QFileInfo(c.filePath()).canonicalFilePath(),
                 QFileInfo(db.path()).canonicalFilePath());
        QCOMPARE(c.execute(QStringLiteral("SELECT * FROM 学生"))->recordCount(), 2);
    }
}

void TestConnection::fileNameMatchesWithoutLetterCase() {
    SKIP_ON_SERVER();
    TestDatabase db;
    QVERIFY(QFile::rename(db.path(), QDir(db.directory()).filePath(QStringLiteral("DB5.Mdb"))));
    Connection c;
    c.setConnectionString(session::RuntimeConnectionText()); // names db5.MDB
    c.open();
    QVERIFY(c.isOpen());
    QCOMPARE(QFileInfo(c.filePath()).fileName(), QStringLiteral("DB5.Mdb"));
}

void TestConnection::missingFileIsAnErrorAndNotCreated() {
    SKIP_ON_SERVER();
    TestDatabase db(false);
    QCOMPARE(session::OpenDatabase().startsWith(QStringLiteral("14:")), true);
    QVERIFY(!QFileInfo::exists(db.path()));
    QVERIFY(QDir(db.directory()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    const QString list = session::OpenDatabase();
    QVERIFY(list != QStringLiteral("OK"));
    QVERIFY(list.endsWith(QStringLiteral("\r\n")));
    QVERIFY(list.contains(QStringLiteral("找不到数据库文件")));
    session::CloseDbConnection();
}

void TestConnection::unusableFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("hint");
    QTest::newRow("directory") << "directory" << int(ErrorCode::CantOpen) << QStringLiteral("目录");
    QTest::newRow("zero bytes") << "empty" << int(ErrorCode::NotADatabase)
                                << QStringLiteral("空的");
    QTest::newRow("random bytes") << "random" << int(ErrorCode::NotADatabase)
                                  << QStringLiteral("损坏");
    QTest::newRow("access file") << "access" << int(ErrorCode::NotADatabase)
                                 << QStringLiteral("taruvio-admin import");
    QTest::newRow("truncated") << "truncated" << int(ErrorCode::NotADatabase)
                               << QStringLiteral("损坏");
    QTest::newRow("read-only") << "readonly" << int(ErrorCode::ReadOnly) << QStringLiteral("只读");
}

void TestConnection::unusableFiles() {
    SKIP_ON_SERVER();
    QFETCH(QString, kind);
    QFETCH(int, number);
    QFETCH(QString, hint);
    TestDatabase db;
    db.addStudent(QStringLiteral("2024001"));
    db.db().close();
    const QString path = db.path();
    if (kind == QLatin1String("directory")) {
        QFile::remove(path);
        QDir().mkdir(path);
    } else if (kind == QLatin1String("readonly")) {
        if (geteuid() == 0)
            QSKIP("root may write any file, so a read-only file cannot be made here");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup);
    } else {
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes;
        if (kind == QLatin1String("random")) {
            bytes.resize(8192);
            for (char& b : bytes)
                b = char(QRandomGenerator::global()->bounded(256));
        } else if (kind == QLatin1String("access")) {
            bytes = QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20);
            bytes.append(4096 - bytes.size(), '\0');
        } else if (kind == QLatin1String("truncated")) {
            bytes = f.read(50);
        }
        f.resize(0);
        f.write(bytes);
    }
    const QByteArray before = fileDigest(path);

    Connection c;
    c.setConnectionString(kProviderText);
    try {
        c.open();
        QFAIL("an unusable file opened");
    } catch (const DbError& e) {
        QCOMPARE(e.number(), number);
        QVERIFY2(e.description().contains(hint), qPrintable(e.description()));
        QCOMPARE(c.errors(), e.items());
    }
    QVERIFY(!c.isOpen());
    QCOMPARE(fileDigest(path), before);
}

void TestConnection::missingTableIsDescribed() {
    TestDatabase db;
    db.exec(QStringLiteral("DROP TABLE 超级用户"));
    Connection c;
    c.setConnectionString(session::RuntimeConnectionText());
    c.open();
    try {
        c.execute(QStringLiteral("SELECT UserName , Password  FROM 超级用户 "));
        QFAIL("a query of a missing table ran");
    } catch (const DbError& e) {
        QCOMPARE(e.number(), int(ErrorCode::Error));
        QVERIFY2(e.description().contains(QStringLiteral("没有表“超级用户”")),
                 qPrintable(e.description()));
    }
    // The connection stays usable after a failed query.
    QCOMPARE(c.execute(QStringLiteral("SELECT * FROM 学生"))->recordCount(), 0);
}

void TestConnection::fileLockedByAnotherProgram() {
    SKIP_ON_SERVER();
    TestDatabase db;
    const QString other = QStringLiteral("another-program");
    {
        // A write-ahead log lets readers past a writer; a program keeps everyone out of the
        // file only in exclusive locking mode.
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), other);
        locker.setDatabaseName(db.path());
        QVERIFY(locker.open());
        QSqlQuery q(locker);
        QVERIFY(q.exec(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE")));
        QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        const QByteArray before = fileDigest(db.path());
        const QString list = session::OpenDatabase(); // waits out the busy timeout, then gives up
        QVERIFY2(list.startsWith(QStringLiteral("5:")), qPrintable(list));
        QVERIFY(list.contains(QStringLiteral("锁定")));
        session::CloseDbConnection();
        QVERIFY(q.exec(QStringLiteral("COMMIT")));
        q = QSqlQuery();
        locker.close();
        QCOMPARE(fileDigest(db.path()), before);
    }
    QSqlDatabase::removeDatabase(other);
    QCOMPARE(session::OpenDatabase(), QStringLiteral("OK")); // the clerk can try again
    session::CloseDbConnection();
}

void TestConnection::dataControlRefresh() {
    TestDatabase db;
    db.addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
    DataControl control;
    control.setConnectionString(kProviderText);
    QVERIFY(!control.recordset());
    control.setRecordSource(QStringLiteral("课程"));
    control.refresh();
    QVERIFY(control.recordset()->isUpdatable());
    QCOMPARE(control.recordset()->recordCount(), 1);

    // Refresh re-runs the source and sees rows written meanwhile by another connection.
    db.addCourse(QStringLiteral("C02"), QStringLiteral("大学英语"));
    control.setRecordSource(
        Query(QStringLiteral("SELECT * FROM 课程 WHERE 课程号 = ?"), {QStringLiteral("C02")}));
    control.refresh();
    QCOMPARE(control.recordset()->recordCount(), 1);
    QCOMPARE(control.recordset()->value(QStringLiteral("课程名称")).toString(),
             QStringLiteral("大学英语"));

    // A failing source leaves no set behind.
    control.setRecordSource(QStringLiteral("SELECT * FROM 没有的表"));
    QVERIFY_THROWS_EXCEPTION(DbError, control.refresh());
    QVERIFY(!control.recordset());
}

void TestConnection::firstRowKeepsNoReadOpen() {
    TestDatabase db;
    db.addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
    db.addCourse(QStringLiteral("C02"), QStringLiteral("大学英语"));
    // Closing with a kept statement must not leave the engine connection "still in use".
    QTest::failOnWarning(QRegularExpression(QStringLiteral("still in use")));
    Connection connection;
    connection.setConnectionString(session::RuntimeConnectionText());
    connection.open();
    const QString text = QStringLiteral("SELECT 课程名称, 课程号 FROM 课程 WHERE 课程号 = ?");
    const auto first = connection.firstRow(Query(text, {QStringLiteral("C02")}));
    QVERIFY(first);
    QCOMPARE(*first, QVariantList({QStringLiteral("大学英语"), QStringLiteral("C02")}));
    // The kept statement answers for other values, and for none.
    QVERIFY(!connection.firstRow(Query(text, {QStringLiteral("C99")})));
    QCOMPARE(connection.firstRow(Query(text, {QStringLiteral("C01")}))->value(0).toString(),
             QStringLiteral("高等数学"));
    // No read is left open between calls: another connection saves at once, without waiting
    // out the busy timeout, and the next call sees the change.
    db.exec(QStringLiteral("UPDATE 课程 SET 课程名称 = ? WHERE 课程号 = ?"),
            {QStringLiteral("线性代数"), QStringLiteral("C01")});
    QCOMPARE(connection.firstRow(Query(text, {QStringLiteral("C01")}))->value(0).toString(),
             QStringLiteral("线性代数"));
    QVERIFY_THROWS_EXCEPTION(DbError,
                             connection.firstRow(Query(QStringLiteral("SELECT x FROM 没有的表"))));
    QVERIFY(!connection.errors().isEmpty());
    connection.close();
    QVERIFY_THROWS_EXCEPTION(DbError, connection.firstRow(Query(text, {QStringLiteral("C01")})));
}

void TestConnection::serverUrls_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("parsed"); // host|port|database, or empty when refused
    QTest::newRow("host and port") << "postgresql://db.school.local:5433/taruvio"
                                   << "db.school.local|5433|taruvio";
    QTest::newRow("default port") << "postgresql://10.0.0.5/学籍"
                                  << "10.0.0.5|5432|学籍";
    QTest::newRow("ipv6") << "postgresql://[::1]:6000/taruvio"
                          << "::1|6000|taruvio";
    QTest::newRow("other scheme") << "postgres://host/taruvio"
                                  << "";
    QTest::newRow("no database") << "postgresql://host:5432/"
                                 << "";
    QTest::newRow("no host") << "postgresql:///taruvio"
                             << "";
    QTest::newRow("user in url") << "postgresql://clerk@host/taruvio"
                                 << "";
    QTest::newRow("password in url") << "postgresql://clerk:secret@host/taruvio"
                                     << "";
    QTest::newRow("tls options") << "postgresql://host/taruvio?sslmode=disable"
                                 << "host|5432|taruvio";
    QTest::newRow("other options") << "postgresql://host/taruvio?connect_timeout=1"
                                   << "";
    QTest::newRow("port zero") << "postgresql://host:0/taruvio"
                               << "";
    QTest::newRow("port too large") << "postgresql://host:70000/taruvio"
                                    << "";
    QTest::newRow("trailing blank") << "postgresql://host/taruvio "
                                    << "";
    QTest::newRow("a file") << "db5.mdb"
                            << "";
}

void TestConnection::serverUrls() {
    QFETCH(QString, url);
    QFETCH(QString, parsed);
    try {
        const ServerConfig config = parseServerUrl(url);
        QCOMPARE(QStringLiteral("%1|%2|%3").arg(config.host).arg(config.port).arg(config.database),
                 parsed);
    } catch (const DbError& e) {
        QVERIFY2(parsed.isEmpty(), qPrintable(e.description()));
        QCOMPARE(e.number(), int(ErrorCode::CantOpen));
        QVERIFY(e.description().contains(QStringLiteral("postgresql://主机:端口/数据库名")));
    }
}

// A url or user from taruvio.conf is to be corrected there, with the file's own words; one given
// on the admin tool's command line is to be corrected in that option, and the file (which may
// not exist) is not named.
void TestConnection::serverTextsNameWhereTheUrlWasWritten_data() {
    QTest::addColumn<QString>("urlSource");
    QTest::addColumn<QString>("userSource");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("serverSays"); // empty: the url is refused before any connection
    QTest::addColumn<QString>("expected");
    const QString conf = QStringLiteral("taruvio.conf");
    const QString refused = QStringLiteral("connection to server at \"db\" (10.0.0.9), port 5433 "
                                           "failed: Connection refused");
    const QString noDatabase = QStringLiteral("FATAL:  database \"school\" does not exist");
    const QString noRole = QStringLiteral("FATAL:  role \"clerk\" does not exist");
    QTest::newRow("a bad url in taruvio.conf")
        << conf << conf << "clerk" << QString()
        << QStringLiteral(
               "taruvio.conf 中的 url“mysql://db/school”不是本程序能用的服务器地址。请写成 "
               "postgresql://主机:端口/数据库名(端口可省略,默认 5432),"
               "或删掉 taruvio.conf 以使用本机的 db5.mdb。");
    QTest::newRow("a bad url after --server")
        << "--server"
        << "--user"
        << "clerk" << QString()
        << QStringLiteral("--server 后的“mysql://db/school”不是本程序能用的服务器地址。请写成 "
                          "postgresql://主机:端口/数据库名(端口可省略,默认 5432)。");
    QTest::newRow("taruvio.conf's server does not answer")
        << conf << conf << "clerk" << refused
        << QStringLiteral(
               "连不上数据库服务器 postgresql://db:5433/school。请检查这台电脑的网络连接、"
               "taruvio.conf 中的服务器地址和端口,以及服务器是否在运行。");
    QTest::newRow("--to's server does not answer")
        << "--to"
        << "--user"
        << "clerk" << refused
        << QStringLiteral(
               "连不上数据库服务器 postgresql://db:5433/school。请检查这台电脑的网络连接、"
               "--to 给出的服务器地址和端口,以及服务器是否在运行。");
    QTest::newRow("no database of taruvio.conf's name")
        << conf << conf << "clerk" << noDatabase
        << QStringLiteral("数据库服务器上没有数据库 school。请检查 taruvio.conf 中 url 的数据库名,"
                          "或请管理员用 taruvio-admin migrate 建好它。");
    QTest::newRow("no database of --server's name")
        << "--server"
        << "--user"
        << "clerk" << noDatabase
        << QStringLiteral("数据库服务器上没有数据库 school。请检查 --server 给出的地址中的数据库名,"
                          "或请管理员在服务器上建好这个数据库。");
    QTest::newRow("no user of taruvio.conf's name")
        << conf << conf << "clerk" << noRole
        << QStringLiteral("数据库服务器 postgresql://db:5433/school 上没有用户 clerk。请检查 "
                          "taruvio.conf 中的 user,或请管理员建好这个用户。");
    QTest::newRow("taruvio.conf's server, --user's name")
        << conf << "--user"
        << "clerk" << noRole
        << QStringLiteral(
               "数据库服务器 postgresql://db:5433/school 上没有用户 clerk。请检查 --user "
               "给出的用户名,或请管理员建好这个用户。");
    QTest::newRow("no user given to the tool")
        << "--server"
        << "--user"
        << "" << noRole
        << QStringLiteral("数据库服务器 postgresql://db:5433/school 上没有用户 clerk。请用 --user "
                          "写出服务器上的用户名,或请管理员建好这个用户。");
}

void TestConnection::serverTextsNameWhereTheUrlWasWritten() {
    QFETCH(QString, urlSource);
    QFETCH(QString, userSource);
    QFETCH(QString, user);
    QFETCH(QString, serverSays);
    QFETCH(QString, expected);
    if (serverSays.isEmpty()) {
        try {
            parseServerUrl(QStringLiteral("mysql://db/school"), urlSource);
            QFAIL("the url was taken");
        } catch (const DbError& e) {
            QCOMPARE(e.description(), expected);
        }
        return;
    }
    ServerConfig server = parseServerUrl(QStringLiteral("postgresql://db:5433/school"), urlSource);
    QCOMPARE(server.urlSource, urlSource);
    server.user = user;
    server.userSource = userSource;
    const ErrorItem item = describeServerOpenError(
        QSqlError(QString(), serverSays, QSqlError::ConnectionError), server.url(), server);
    QCOMPARE(item.description, expected);
}

// A password someone wrote into the url anyway, however written, is shown nowhere: not in what
// the url reads as in messages, not in the refusal of taruvio.conf's url or of an option's.
void TestConnection::passwordsAreHidden_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("secret"); // empty: nothing to hide, the url stays as written
    QTest::newRow("after the user") << "postgresql://clerk:Xq7Zr9@db/school"
                                    << "Xq7Zr9";
    QTest::newRow("with a slash") << "postgresql://clerk:Xq7/Zr9@db/school"
                                  << "Xq7/Zr9";
    QTest::newRow("with an at sign") << "postgresql://clerk:Xq7@Zr9@db/school"
                                     << "Xq7@Zr9";
    QTest::newRow("with a blank") << "postgresql://clerk:Xq7 Zr9@db:5433/school"
                                  << "Xq7 Zr9";
    QTest::newRow("with a colon") << "postgresql://clerk:Xq7:Zr9@db/school"
                                  << "Xq7:Zr9";
    QTest::newRow("percent-encoded") << "postgresql://clerk:Xq7%2FZr9@db/school"
                                     << "Xq7%2FZr9";
    QTest::newRow("no user name") << "postgresql://:Xq7Zr9@db/school"
                                  << "Xq7Zr9";
    QTest::newRow("ipv6 host") << "postgresql://clerk:Xq7Zr9@[::1]:5432/school"
                               << "Xq7Zr9";
    QTest::newRow("an option") << "postgresql://db/school?password=Xq7Zr9"
                               << "Xq7Zr9";
    QTest::newRow("an option with a blank") << "postgresql://db/school?password=Xq7 Zr9"
                                            << "Xq7 Zr9";
    QTest::newRow("an option after another, other case")
        << "postgresql://db/school?sslmode=require&PassWord=Xq7&Zr9"
        << "Xq7&Zr9";
    QTest::newRow("an option's name percent-encoded") << "postgresql://db/school?pass%77ord=Xq7Zr9"
                                                      << "Xq7Zr9";
    QTest::newRow("a user alone") << "postgresql://clerk@db/school"
                                  << "";
}

void TestConnection::passwordsAreHidden() {
    QFETCH(QString, url);
    QFETCH(QString, secret);
    const auto shows = [&secret](const QString& text) {
        for (qsizetype i = 0; i + 3 <= secret.size(); ++i)
            if (text.contains(secret.mid(i, 3)))
                return true;
        return false;
    };
    const QString hidden = hidePasswords(url);
    if (secret.isEmpty())
        QCOMPARE(hidden, url);
    QVERIFY2(!shows(hidden), qPrintable(hidden));
    try {
        parseServerUrl(url, QStringLiteral("--server"));
        QFAIL("a url with a password was taken");
    } catch (const DbError& e) {
        QVERIFY2(!shows(e.description()), qPrintable(e.description()));
    }
    QTemporaryDir dir;
    writeConf(dir.path(), QStringLiteral("[database]\nurl=%1\nuser=clerk\n").arg(url).toUtf8());
    try {
        readServerConfig(dir.path());
        QFAIL("taruvio.conf with a password was taken");
    } catch (const DbError& e) {
        QVERIFY2(e.description().contains(QStringLiteral("taruvio.conf 中的 url")),
                 qPrintable(e.description()));
        QVERIFY2(!shows(e.description()), qPrintable(e.description()));
    }
}

// The server wanted a password and libpq sent none: the message says which file libpq looked at
// and why it found nothing there, never that a password was refused.
void TestConnection::passwordFileIsExplained_data() {
    QTest::addColumn<QString>("setup"); // none, dir, mode:NNN, named-missing, variable
    QTest::addColumn<QString>("serverSays");
    QTest::addColumn<QString>("expected"); // PATH stands for the file's path
    const QString none = QStringLiteral("fe_sendauth: no password supplied\n");
    QTest::newRow("no file") << "none" << none << "没有密码文件 PATH,所以没有发送密码。";
    QTest::newRow("open to the group")
        << "mode:640" << none
        << "密码文件 PATH 的权限太宽(0640),libpq 不读它,所以没有发送密码。请执行 chmod 600 PATH。";
    QTest::newRow("open to all") << "mode:644" << none << "的权限太宽(0644)";
    QTest::newRow("a directory") << "dir" << none << "密码文件 PATH 不是普通文件,libpq 不读它";
    QTest::newRow("PGPASSFILE names no file")
        << "named-missing" << none << "PGPASSFILE 指向的密码文件 PATH 不存在,所以没有发送密码。";
    QTest::newRow("read, no line for the server")
        << "mode:600" << none
        << "要求用户 clerk 的密码,但密码文件 PATH 中没有与这个服务器、数据库和用户相符的一行";
    QTest::newRow("read, refused")
        << "mode:600"
        << "FATAL:  password authentication failed for user \"clerk\""
        << "拒绝了用户 clerk 的密码。请检查密码文件 PATH 中这个服务器的密码";
    QTest::newRow("PGPASSWORD refused")
        << "variable"
        << "FATAL:  password authentication failed for user \"clerk\""
        << "拒绝了用户 clerk 的密码,它来自环境变量 PGPASSWORD(这时不读密码文件)";
    QTest::newRow("no password asked") << "mode:644"
                                       << "FATAL:  Peer authentication failed for user \"clerk\""
                                       << "不让用户 clerk 以这种方式登录";
}

void TestConnection::passwordFileIsExplained() {
    QFETCH(QString, setup);
    QFETCH(QString, serverSays);
    QFETCH(QString, expected);
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QByteArray oldFile = qgetenv("PGPASSFILE");
    const bool hadFile = qEnvironmentVariableIsSet("PGPASSFILE");
    const QByteArray oldPassword = qgetenv("PGPASSWORD");
    const bool hadPassword = qEnvironmentVariableIsSet("PGPASSWORD");
    struct Restore {
        QByteArray home, file, password;
        bool hadFile, hadPassword;
        ~Restore() {
            qputenv("HOME", home);
            if (hadFile)
                qputenv("PGPASSFILE", file);
            else
                qunsetenv("PGPASSFILE");
            if (hadPassword)
                qputenv("PGPASSWORD", password);
            else
                qunsetenv("PGPASSWORD");
        }
    } restore{oldHome, oldFile, oldPassword, hadFile, hadPassword};
    qputenv("HOME", QFile::encodeName(home.path()));
    qunsetenv("PGPASSFILE");
    if (setup == QLatin1String("variable"))
        qputenv("PGPASSWORD", "wrong");
    else
        qunsetenv("PGPASSWORD");
    QString path = QDir(home.path()).filePath(QStringLiteral(".pgpass"));
    if (setup.startsWith(QLatin1String("mode:"))) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("otherhost:5432:*:clerk:pw\n");
        file.close();
        QVERIFY(::chmod(QFile::encodeName(path).constData(), setup.mid(5).toUInt(nullptr, 8)) == 0);
    } else if (setup == QLatin1String("dir")) {
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral(".pgpass")));
    } else if (setup == QLatin1String("named-missing")) {
        path = QDir(home.path()).filePath(QStringLiteral("gone/pgpass"));
        qputenv("PGPASSFILE", QFile::encodeName(path));
    }
    ServerConfig server = parseServerUrl(QStringLiteral("postgresql://db:5433/school"));
    server.user = QStringLiteral("clerk");
    const ErrorItem item = describeServerOpenError(
        QSqlError(QString(), serverSays, QSqlError::ConnectionError), server.url(), server);
    QCOMPARE(item.number, int(ErrorCode::Auth));
    QVERIFY2(item.description.contains(QString(expected).replace(QStringLiteral("PATH"), path)),
             qPrintable(item.description));
}

void TestConnection::serverConfigFiles_data() {
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QString>("expected"); // url|user, or a part of the refusal
    QTest::newRow("server named")
        << QByteArray("[database]\nurl=postgresql://db:5433/school\nuser=clerk\n")
        << "postgresql://db:5433/school|clerk";
    QTest::newRow("no url") << QByteArray("[database]\nuser=clerk\n")
                            << QStringLiteral("没有写服务器地址");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("没有写服务器地址");
    QTest::newRow("bad url") << QByteArray("[database]\nurl=mysql://db/school\nuser=clerk\n")
                             << QStringLiteral("不是本程序能用的服务器地址");
    QTest::newRow("no user") << QByteArray("[database]\nurl=postgresql://db/school\n")
                             << QStringLiteral("有效的数据库用户名");
    QTest::newRow("user with blanks")
        << QByteArray("[database]\nurl=postgresql://db/school\nuser=a b\n")
        << QStringLiteral("有效的数据库用户名");
}

void TestConnection::serverConfigFiles() {
    QFETCH(QByteArray, conf);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(!readServerConfig(dir.path())); // absent by default: the file is used
    writeConf(dir.path(), conf);
    try {
        const auto config = readServerConfig(dir.path());
        QVERIFY(config);
        QCOMPARE(config->url() + QLatin1Char('|') + config->user, expected);
    } catch (const DbError& e) {
        QVERIFY2(e.description().contains(expected), qPrintable(e.description()));
        QCOMPARE(e.number(), int(ErrorCode::CantOpen));
    }
}

// The package ships taruvio.conf beside the program as a link to /etc/taruvio/taruvio.conf,
// which only the administrator writes.
void TestConnection::serverConfigLinks_data() {
    QTest::addColumn<QString>("target");   // what the link points to, inside the fixture
    QTest::addColumn<QByteArray>("conf");  // written there, unless null
    QTest::addColumn<QString>("expected"); // "absent", url|user, or a part of the refusal
    const QByteArray server("[database]\nurl=postgresql://db/school\nuser=clerk\n");
    QTest::newRow("dangling: the file") << "etc/taruvio.conf" << QByteArray() << "absent";
    QTest::newRow("dangling, no directory") << "missing/taruvio.conf" << QByteArray() << "absent";
    QTest::newRow("to a server's file")
        << "etc/taruvio.conf" << server << "postgresql://db:5432/school|clerk";
    QTest::newRow("to a bad file") << "etc/taruvio.conf" << QByteArray("[database]\nuser=x\n")
                                   << QStringLiteral("没有写服务器地址");
    QTest::newRow("to a directory") << "etc" << QByteArray() << QStringLiteral("所指向的");
    QTest::newRow("to itself") << "taruvio.conf" << QByteArray() << QStringLiteral("所指向的");
    QTest::newRow("through a closed directory")
        << "closed/taruvio.conf" << server << QStringLiteral("所指向的");
}

void TestConnection::serverConfigLinks() {
    QFETCH(QString, target);
    QFETCH(QByteArray, conf);
    QFETCH(QString, expected);
    const bool closed = target.startsWith(QLatin1String("closed/"));
    if (closed && geteuid() == 0)
        QSKIP("root searches every directory");
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("etc")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("closed")));
    if (!conf.isNull())
        writeConf(dir.filePath(target.section(QLatin1Char('/'), 0, 0)), conf);
    if (closed)
        QVERIFY(QFile::setPermissions(dir.filePath(QStringLiteral("closed")), {}));
    QVERIFY(QFile::link(dir.filePath(target), dir.filePath(QStringLiteral("taruvio.conf"))));
    try {
        const auto config = readServerConfig(dir.path());
        QCOMPARE(config ? config->url() + QLatin1Char('|') + config->user
                        : QStringLiteral("absent"),
                 expected);
    } catch (const DbError& e) {
        QVERIFY2(e.description().contains(expected), qPrintable(e.description()));
        QCOMPARE(e.number(), int(ErrorCode::CantOpen));
    }
    if (closed)
        QFile::setPermissions(dir.filePath(QStringLiteral("closed")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// What the connection asks of TLS: the mode written, else verify-full with a root certificate,
// require off this computer and libpq's own default on it; anything else is refused unsent.
void TestConnection::serverTlsSettings_data() {
    QTest::addColumn<QString>("source"); // taruvio.conf, or the tool's option
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("lines");    // more lines of taruvio.conf
    QTest::addColumn<QString>("expected"); // mode|root certificate (DIR: beside it), or a refusal
    const QString conf = QStringLiteral("taruvio.conf");
    const QString server = QStringLiteral("--server");
    for (const char* host : {"db.school.local", "10.0.0.5", "128.0.0.1", "127.0.0.1.example.org",
                             "[fe80::1]", "[::2]"})
        QTest::newRow(qPrintable(QStringLiteral("off loopback: %1").arg(QLatin1String(host))))
            << conf << QStringLiteral("postgresql://%1/taruvio").arg(QLatin1String(host))
            << QString() << "require|";
    for (const char* host : {"127.0.0.1", "127.8.9.10", "localhost", "LocalHost", "[::1]",
                             "[0:0:0:0:0:0:0:1]", "[::ffff:127.0.0.1]"})
        QTest::newRow(qPrintable(QStringLiteral("loopback: %1").arg(QLatin1String(host))))
            << conf << QStringLiteral("postgresql://%1/taruvio").arg(QLatin1String(host))
            << QString() << "|";
    QTest::newRow("a root certificate, off loopback") << conf << "postgresql://db/taruvio"
                                                      << "sslrootcert=root.crt"
                                                      << "verify-full|DIR/root.crt";
    QTest::newRow("a root certificate, loopback") << conf << "postgresql://127.0.0.1/taruvio"
                                                  << "sslrootcert=/etc/taruvio/root.crt"
                                                  << "verify-full|/etc/taruvio/root.crt";
    QTest::newRow("disable off loopback") << conf << "postgresql://db/taruvio"
                                          << "sslmode=disable"
                                          << "disable|";
    QTest::newRow("require on loopback") << conf << "postgresql://127.0.0.1/taruvio"
                                         << "sslmode=require"
                                         << "require|";
    QTest::newRow("verify-ca in the url")
        << conf << "postgresql://db/taruvio?sslmode=verify-ca&sslrootcert=certs/ca.crt"
        << ""
        << "verify-ca|DIR/certs/ca.crt";
    QTest::newRow("prefer") << conf << "postgresql://db/taruvio"
                            << "sslmode=prefer"
                            << QStringLiteral(
                                   "taruvio.conf 中的 sslmode=“prefer”不是本程序能用的值");
    QTest::newRow("letter case") << conf << "postgresql://db/taruvio"
                                 << "sslmode=Require"
                                 << QStringLiteral("sslmode=“Require”不是本程序能用的值");
    QTest::newRow("more options in the value")
        << conf << "postgresql://db/taruvio"
        << "sslmode=disable host=evil" << QStringLiteral("不是本程序能用的值");
    QTest::newRow("--server: a semicolon in the root certificate")
        << server << "postgresql://db/taruvio?sslrootcert=/etc/a%3Bsslmode%3Ddisable"
        << "" << QStringLiteral("不能有分号");
    QTest::newRow("an empty root certificate") << conf << "postgresql://db/taruvio"
                                               << "sslrootcert=" << QStringLiteral("没有写文件");
    QTest::newRow("sslmode twice") << conf << "postgresql://db/taruvio?sslmode=require"
                                   << "sslmode=disable" << QStringLiteral("sslmode 写了两处");
    QTest::newRow("--server: a relative root certificate")
        << server << "postgresql://db/taruvio?sslmode=verify-full&sslrootcert=certs/ca.crt"
        << ""
        << "verify-full|CWD/certs/ca.crt";
    QTest::newRow("--server: percent-encoded")
        << server << "postgresql://db/taruvio?sslrootcert=%2Fetc%2Fmy%20ca's.crt"
        << ""
        << "verify-full|/etc/my ca's.crt";
    QTest::newRow("--server: allow")
        << server << "postgresql://db/taruvio?sslmode=allow"
        << "" << QStringLiteral("--server 后的地址中的 sslmode=“allow”");
    QTest::newRow("--server: sslmode twice")
        << server << "postgresql://db/taruvio?sslmode=require&sslmode=disable"
        << "" << QStringLiteral("sslmode 写了两次");
    QTest::newRow("--server: a password")
        << server << "postgresql://db/taruvio?password=secret"
        << "" << QStringLiteral("--server 后的地址中有本程序不认识的选项“password”");
}

void TestConnection::serverTlsSettings() {
    QFETCH(QString, source);
    QFETCH(QString, url);
    QFETCH(QString, lines);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    expected.replace(QLatin1String("DIR"), dir.path())
        .replace(QLatin1String("CWD"), QDir::currentPath());
    try {
        ServerConfig config;
        if (source == QLatin1String("taruvio.conf")) {
            writeConf(
                dir.path(),
                QStringLiteral("[database]\nurl=%1\nuser=clerk\n%2\n").arg(url, lines).toUtf8());
            config = *readServerConfig(dir.path());
        } else {
            config = parseServerUrl(url, source);
        }
        QCOMPARE(requestedSslMode(config) + QLatin1Char('|') + config.sslRootCert, expected);
    } catch (const DbError& e) {
        QVERIFY2(e.description().contains(expected), qPrintable(e.description()));
        QCOMPARE(e.number(), int(ErrorCode::CantOpen));
        QVERIFY(!e.description().contains(QStringLiteral("secret")));
    }
}

void TestConnection::unreachableServerIsDescribed() {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        QSKIP("Qt's PostgreSQL driver (libqt6sql6-psql) is not installed");
    TestDatabase db;
    const QString file = QDir(db.directory()).filePath(QStringLiteral("db5.mdb"));
    if (TestDatabase::onServer())
        makeDecoyFile(file);
    const QByteArray before = fileDigest(file);
    // Port 1 on the loopback: nothing listens, the refusal is immediate.
    writeConf(db.directory(), "[database]\nurl=postgresql://127.0.0.1:1/taruvio\nuser=clerk\n");
    const QString list = session::OpenDatabase();
    QVERIFY2(list.startsWith(QStringLiteral("14:")), qPrintable(list));
    QVERIFY2(list.contains(QStringLiteral("连不上数据库服务器 postgresql://127.0.0.1:1/taruvio")),
             qPrintable(list));
    QVERIFY(list.contains(QStringLiteral("服务器是否在运行")));
    QVERIFY(list.endsWith(QStringLiteral("\r\n")));
    session::CloseDbConnection();
    // The file beside the program is neither used nor changed.
    QCOMPARE(fileDigest(file), before);
}

void TestConnection::everyRouteReachesTheServer() {
    REQUIRE_SERVER();
    TestDatabase db;
    db.addStudent(QStringLiteral("2024001"));
    db.addStudent(QStringLiteral("2024002"));
    makeDecoyFile(QDir(db.directory()).filePath(QStringLiteral("db5.mdb")));
    const QByteArray before = fileDigest(QDir(db.directory()).filePath(QStringLiteral("db5.mdb")));
    for (const QString& text : {session::RuntimeConnectionText(), kProviderText}) {
        Connection c;
        c.setConnectionString(text);
        c.open();
        QVERIFY(c.isServer());
        QVERIFY(c.filePath().isEmpty());
        QCOMPARE(c.serverUrl(), db.serverUrl());
        QCOMPARE(c.execute(QStringLiteral("SELECT * FROM 学生"))->recordCount(), 2);
    }
    QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
    QVERIFY(session::Db().isServer());
    session::CloseDbConnection();
    DataControl control;
    control.setConnectionString(kProviderText);
    control.setRecordSource(QStringLiteral("学生"));
    control.refresh();
    QCOMPARE(control.recordset()->recordCount(), 2);
    QCOMPARE(fileDigest(QDir(db.directory()).filePath(QStringLiteral("db5.mdb"))), before);

    // A user the server does not know is told as such.
    writeConf(
        db.directory(),
        QStringLiteral("[database]\nurl=%1\nuser=no_such_clerk\n").arg(db.serverUrl()).toUtf8());
    const QString list = session::OpenDatabase();
    QVERIFY2(list.startsWith(QStringLiteral("23:")), qPrintable(list));
    QVERIFY2(list.contains(QStringLiteral("没有用户 no_such_clerk")), qPrintable(list));
    session::CloseDbConnection();
}

void TestConnection::selectStarShowsTheTablesOwnColumns_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QStringList>("columns");
    // A paged join of one file names its repeated columns "学号:1": its own behaviour.
    QTest::addColumn<bool>("paged");
    const QStringList students = schema::columnNames(schema::Students);
    const QStringList grades = schema::columnNames(schema::Grades);
    QTest::newRow("table") << "SELECT * FROM 学生" << students << true;
    // As Connection::openTable writes it.
    QTest::newRow("quoted table") << "SELECT * FROM \"学生\"" << students << true;
    QTest::newRow("where") << "SELECT * FROM 学生与课程 WHERE 学号 = '1' ORDER BY 成绩" << grades
                           << true;
    QTest::newRow("join") << "SELECT * FROM 学生 s JOIN 学生与课程 g ON s.学号 = g.学号"
                          << students + grades << TestDatabase::onServer();
    QTest::newRow("mixed case") << "SELECT UserName , Password  FROM 超级用户 "
                                << schema::columnNames(schema::SuperUsers) << true;
}

void TestConnection::selectStarShowsTheTablesOwnColumns() {
    QFETCH(QString, query);
    QFETCH(QStringList, columns);
    QFETCH(bool, paged);
    TestDatabase db;
    db.addStudent(QStringLiteral("1"));
    db.addGrade(QStringLiteral("1"), QStringLiteral("C1"), 80, QStringLiteral("数学"),
                QStringLiteral("良好"));
    db.addSuperUser(QStringLiteral("admin"), QStringLiteral("pw"));
    Connection c;
    c.setConnectionString(session::RuntimeConnectionText());
    c.open();
    QCOMPARE(c.execute(query)->fieldNames(), columns);
    if (paged)
        QCOMPARE(PagedResult(c, Query(query)).fieldNames(), columns);
    Cursor cursor(c, Query(query));
    QCOMPARE(cursor.fieldNames(), columns);
    QVERIFY(cursor.next());
    QCOMPARE(cursor.value(0).toString(), c.execute(query)->value(0).toString());
}

void TestConnection::serverRefusalsAreDescribed_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("hint");
    QTest::newRow("duplicate") << "INSERT INTO 课程 (课程号) VALUES ('C01')"
                               << int(ErrorCode::Duplicate) << QStringLiteral("已有相同的一行");
    QTest::newRow("not a number") << "UPDATE 学生与课程 SET 成绩 = 'abc'"
                                  << int(ErrorCode::Mismatch) << QStringLiteral("不符合列的类型");
    QTest::newRow("not a date") << "UPDATE 学生 SET 出生年月 = '2005-02-30'"
                                << int(ErrorCode::Mismatch) << QStringLiteral("不符合列的类型");
    QTest::newRow("no such column")
        << "SELECT 年级 FROM 学生" << int(ErrorCode::Error) << QStringLiteral("没有列“年级”");
    QTest::newRow("no such table")
        << "SELECT * FROM 教师" << int(ErrorCode::Error) << QStringLiteral("没有表“教师”");
}

void TestConnection::serverRefusalsAreDescribed() {
    REQUIRE_SERVER();
    QFETCH(QString, statement);
    QFETCH(int, number);
    QFETCH(QString, hint);
    TestDatabase db;
    db.addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
    db.addStudent(QStringLiteral("1"));
    Connection c;
    c.setConnectionString(session::RuntimeConnectionText());
    c.open();
    try {
        if (statement.startsWith(QLatin1String("SELECT")))
            c.execute(statement);
        else
            c.firstRow(Query(statement));
        QFAIL("the server accepted it");
    } catch (const DbError& e) {
        QCOMPARE(e.number(), number);
        QVERIFY2(e.description().contains(hint), qPrintable(e.description()));
    }
    QCOMPARE(c.execute(QStringLiteral("SELECT * FROM 课程"))->recordCount(), 1);
}

void TestConnection::serverGoneDuringASave() {
    REQUIRE_SERVER();
    TestDatabase db;
    db.addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
    Connection c;
    c.setConnectionString(session::RuntimeConnectionText());
    c.open();
    auto rs = c.openTable(QStringLiteral("课程"));
    // The server ends the program's session, as a restart or a network failure would.
    db.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                           "application_name = 'taruvio'"));
    // Gone before the save: the save then knows it sent nothing.
    QTRY_COMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                          "application_name = 'taruvio'"))
                     .toInt(),
                 0);
    rs->setValue(QStringLiteral("课程名称"), QStringLiteral("线性代数"));
    try {
        rs->update();
        QFAIL("a save without a server was reported as done");
    } catch (const DbError& e) {
        QCOMPARE(e.number(), int(ErrorCode::IoError));
        QVERIFY2(e.description().contains(QStringLiteral("连接断开")), qPrintable(e.description()));
        QVERIFY2(e.description().contains(QStringLiteral("没有保存")), qPrintable(e.description()));
    }
    QVERIFY(rs->isEditing()); // the clerk's edit is kept for another try
    QCOMPARE(db.rows(QStringLiteral("SELECT 课程名称 FROM 课程")),
             QStringList{QStringLiteral("高等数学")});
}

// The server process of the program's connection stopped (SIGSTOP): the kernel still takes
// every packet, so only the watch ends the wait. Each way a statement reaches the server ends
// within a few times the bound, with the timeout's message where the clerk reads one; the next
// action, the server answering again, opens a new connection.
void TestConnection::silentServerIsCut_data() {
    QTest::addColumn<QString>("step");
    QTest::newRow("a look-up") << "lookup";
    QTest::newRow("a save") << "save";
    QTest::newRow("letting go of a paged result's statements") << "release";
}

void TestConnection::silentServerIsCut() {
    REQUIRE_SERVER();
    QFETCH(QString, step);
    TestDatabase db;
    db.addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
    const std::optional<ServerConfig> conf = currentServerConfig();
    QVERIFY(conf);
    ServerConfig server = *conf;
    server.timeout = 1;
    Connection c;
    c.openServer(server);
    const Query lookUp(QStringLiteral("SELECT 课程名称 FROM 课程 WHERE 课程号 = ?"),
                       {QStringLiteral("C01")});
    QCOMPARE(c.firstRow(lookUp).value().value(0).toString(), QStringLiteral("高等数学"));
    auto rs = c.openTable(QStringLiteral("课程"));
    auto paged = std::make_unique<PagedResult>(c, Query(QStringLiteral("SELECT * FROM 课程")));
    const int pid =
        c.firstRow(Query(QStringLiteral("SELECT pg_backend_pid()"))).value().value(0).toInt();
    QVERIFY(pid > 0);
    struct Resume {
        int pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid};
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    const qint64 bound = 3 * (1000 + WatchGraceMs);
    QElapsedTimer clock;
    clock.start();
    if (step == QLatin1String("release")) {
        paged.reset();
        QVERIFY2(clock.elapsed() < bound, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(c.session()->wasCut());
    } else {
        try {
            if (step == QLatin1String("lookup")) {
                c.firstRow(Query(QStringLiteral("SELECT count(*) FROM 课程 WHERE 课程号 <> ?"),
                                 {QStringLiteral("C01")}));
            } else {
                rs->setValue(QStringLiteral("课程名称"), QStringLiteral("线性代数"));
                rs->update();
            }
            QFAIL("a silent server answered");
        } catch (const DbError& e) {
            QVERIFY2(clock.elapsed() < bound, qPrintable(QString::number(clock.elapsed())));
            QVERIFY2(e.description().contains(QStringLiteral("1 秒内没有回答")),
                     qPrintable(e.description()));
        }
    }
    ::kill(pid, SIGCONT);
    QCOMPARE(c.firstRow(lookUp).value().value(0).toString(), QStringLiteral("高等数学"));
    QCOMPARE(db.rows(QStringLiteral("SELECT 课程名称 FROM 课程")),
             QStringList{QStringLiteral("高等数学")});
}

// A database of a newer version than the program's, and a server of an older one (which its
// owner alone upgrades), take no save: the course stays as it was and the clerk reads why.
void TestConnection::saveRefusedByAnotherVersion_data() {
    QTest::addColumn<bool>("server");
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("message");
    QTest::newRow("a newer file") << false << 9 << QStringLiteral("较新的版本(第 9 版)");
    QTest::newRow("a newer server") << true << 9 << QStringLiteral("较新的版本(第 9 版)");
    QTest::newRow("an older server")
        << true << 2 << QStringLiteral("taruvio-admin upgrade --server");
}

void TestConnection::saveRefusedByAnotherVersion() {
    QFETCH(bool, server);
    QFETCH(int, version);
    QFETCH(QString, message);
    if (server != TestDatabase::onServer())
        QSKIP("a case of the other engine");
    TestDatabase db;
    db.addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
    db.exec(server ? QStringLiteral("UPDATE taruvio_schema SET version = %1").arg(version)
                   : QStringLiteral("PRAGMA user_version = %1").arg(version));
    Connection c;
    c.setConnectionString(session::RuntimeConnectionText());
    c.open();
    auto rs = c.openTable(QStringLiteral("课程"));
    rs->setValue(QStringLiteral("课程名称"), QStringLiteral("线性代数"));
    try {
        rs->update();
        QFAIL("the save was not refused");
    } catch (const DbError& e) {
        QVERIFY2(e.description().contains(message), qPrintable(e.description()));
    }
    QCOMPARE(db.rows(QStringLiteral("SELECT 课程名称 FROM 课程")),
             QStringList{QStringLiteral("高等数学")});
}

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"

