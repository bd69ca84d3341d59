#include "session/ModuleMain.h"
#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "data/DataControl.h"
#include "data/Recordset.h"
#include "support/TestDatabase.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void everyRouteOpensTheFileBesideTheExecutable();
    void fileNameMatchesWithoutLetterCase();
    void missingFileIsAnErrorAndNotCreated();
    void unusableFiles_data();
    void unusableFiles();
    void missingTableIsDescribed();
    void fileLockedByAnotherProgram();
    void dataControlRefresh();
    void firstRowKeepsNoReadOpen();
};

void TestConnection::everyRouteOpensTheFileBesideTheExecutable() {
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
    TestDatabase db;
    QVERIFY(QFile::rename(db.path(), QDir(db.directory()).filePath(QStringLiteral("DB5.Mdb"))));
    Connection c;
    c.setConnectionString(session::RuntimeConnectionText()); // names db5.MDB
    c.open();
    QVERIFY(c.isOpen());
    QCOMPARE(QFileInfo(c.filePath()).fileName(), QStringLiteral("DB5.Mdb"));
}

void TestConnection::missingFileIsAnErrorAndNotCreated() {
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

QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
