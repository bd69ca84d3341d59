/*
 * Checks the copying of a database file into an empty PostgreSQL database. The tests build an
 * SQLite file from SQL statements, point a ServerConfig at a TestDatabase of their own and run the
 * migration, mostly through admin::migrateToServer and once through the command line tool. Then
 * they compare the server with the file, or read the error message and check that the server is as
 * it was before. A successful run fills the target, so a second one into the same database is
 * refused. Without the test server the whole class is skipped.
 */
#include "data/Connection.h"
#include "data/Recordset.h"
#include "pgsql/ServerConfig.h"
#include "schema/Schema.h"
#include "server/Migrate.h"
#include "session/ModuleMain.h"
#include "support/PgServer.h"
#include "support/TestDatabase.h"
#include "support/ToolRun.h"
#include "toolcore/AdminOps.h"

#include <QCryptographicHash>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace data;

namespace {

const QString kTool = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-admin");

// A db5.mdb of the program beside the test, filled by the statements given.
QString makeFile(const QString& directory, const QStringList& statements) {
    const QString path = QDir(directory).filePath(QStringLiteral("source.mdb"));
    // The statements are plain inserts and changes, so the program's tables have to exist first;
    // createDatabase makes them.
    admin::createDatabase(path);
    const QString name = QStringLiteral("migrate-source");
    {
        // The inner block destroys the QSqlDatabase before removeDatabase is called, because Qt
        // warns and breaks remaining queries when a connection is removed while a copy of it is
        // still alive. Removing it frees the fixed name for the next test's call.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // The QtTest macros return without a value, which a function returning a QString cannot
        // do, so a broken setup ends the whole program with qFatal.
        if (!db.open())
            qFatal("cannot open the source file");
        QSqlQuery q(db);
        for (const QString& s : statements)
            if (!q.exec(s))
                qFatal("source: %s", qPrintable(s));
        // Assigning an empty query releases the last statement, which would otherwise still be
        // held when the connection closes.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return path;
}

// The counts matter to the tests: two students, one course, three grades and one account. Between
// them the rows cover a full row, a row with only two columns set, a quote, a character outside
// the basic plane, a fractional score, a whole one and a Null one. The grade of 2024003 has no
// matching student and must still go across.
const QStringList kRows = {
    QStringLiteral(
        "INSERT INTO 学生 VALUES ('2024001', '张三', '计算机1班', '男', '2005-03-01', "
        "'汉族', '张父', '北京市海淀区', '100080', '010-1', '信息学院', '计算机', NULL)"),
    QStringLiteral("INSERT INTO 学生 (学号, 名字) VALUES ('2024002', 'O''Brien 𠀀')"),
    QStringLiteral("INSERT INTO 课程 VALUES ('C01', '高等数学', '李老师')"),
    QStringLiteral("INSERT INTO 学生与课程 VALUES ('C01', '2024001', 89.5, '高等数学', '良好')"),
    QStringLiteral("INSERT INTO 学生与课程 VALUES ('C01', '2024002', NULL, '高等数学', NULL)"),
    QStringLiteral("INSERT INTO 学生与课程 VALUES ('C01', '2024003', 60, '高等数学', '及格')"),
    QStringLiteral("INSERT INTO 超级用户 VALUES ('admin', 'hash')"),
};

} // namespace

class TestMigrate : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void copiesEveryRowAndVerifies();
    void olderFileWithoutTheSchoolDetails();
    void refusals_data();
    void refusals();
    void duplicateKeys_data();
    void duplicateKeys();
    void commandLine();
    void checksumIsOfEveryValue();
    void valueAlteredOnTheServerIsRefused();
};

// QtTest runs this slot first, and a skip here skips every test of the class.
void TestMigrate::initTestCase() {
    if (!TestDatabase::onServer())
        QSKIP("runs on the test server (TARUVIO_TEST_ENGINE=postgresql)");
    TARUVIO_REQUIRE_ENGINE();
}

// The generated statement adds 450 grades to the three of kRows, which gives the 453 expected
// below. Dividing by 7.0 yields scores with long fractions, so a copy that rounded them could show
// up in the comparison.
void TestMigrate::copiesEveryRowAndVerifies() {
    TestDatabase server(false); // an empty server database
    QTemporaryDir dir;
    // More grades than one batch carries, with every fourth score Null.
    const auto source = admin::openDatabase(makeFile(
        dir.path(),
        kRows +
            QStringList{
                QStringLiteral(
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 450) "
                    "INSERT INTO 学生与课程 SELECT 'C' || (i % 9), printf('S%04d', i), CASE WHEN "
                    "i % 4 = 0 THEN NULL ELSE i / 7.0 END, '课程' || i, NULL FROM n"),
                QStringLiteral("INSERT INTO 修改记录 (时间, 用户, 表名, 操作, 学号, 新值) VALUES "
                               "('2026-01-02 03:04:05', '管理员', '学生', '添加', 'S0001', "
                               "'{\"学号\":\"S0001\"}')"),
                QStringLiteral("INSERT INTO 学校信息 VALUES ('第一中学', NULL)")}));
    // The address comes from the test server's URL, and the user is set separately before the
    // target is used.
    ServerConfig target = parseServerUrl(server.serverUrl());
    target.user = PgServer::shared()->user();
    const QList<admin::MigratedTable> tables = admin::migrateToServer(*source, target);
    // The four tables, the school's details, and the file's change history carried across.
    QCOMPARE(tables.size(), 6);
    QCOMPARE(tables.at(0).rows, 2);
    QCOMPARE(tables.at(2).rows, 453);
    QCOMPARE(tables.at(4).table, QStringLiteral("学校信息"));
    QCOMPARE(tables.at(4).rows, 1);
    QCOMPARE(tables.at(5).table, QStringLiteral("修改记录"));
    // The list holds just the entry the file had, so the inserts made by the copy must not be
    // recorded as changes of their own.
    QCOMPARE(server.history(),
             QStringList{QStringLiteral("添加|学生|S0001|<null>|<null>|<null>|{\"学号\":\"S0001\"}")});
    // The program reads the server exactly as it read the file.
    for (const QString& query :
         {QStringLiteral("SELECT * FROM 学生"), QStringLiteral("SELECT * FROM 学生与课程"),
          QStringLiteral("SELECT UserName, Password FROM 超级用户"),
          QStringLiteral("SELECT * FROM 学校信息")}) {
        auto fromFile = source->execute(query);
        // The server is read through the program's own Connection and connection text, not through
        // the test helper, so the result is what the program would see. The isServer check makes
        // sure that the file is not compared with another file.
        Connection c;
        c.setConnectionString(session::RuntimeConnectionText());
        c.open();
        QVERIFY(c.isServer());
        auto fromServer = c.execute(query);
        QCOMPARE(fromServer->fieldNames(), fromFile->fieldNames());
        QCOMPARE(fromServer->recordCount(), fromFile->recordCount());
        // Cells are matched by position, so row r of one side is held against row r of the other.
        for (int r = 0; r < fromFile->recordCount(); ++r)
            for (int col = 0; col < fromFile->fieldCount(); ++col) {
                const QVariant a = fromFile->valueAt(r, col);
                const QVariant b = fromServer->valueAt(r, col);
                // Null is compared apart from the text, so that a Null turned into empty text is
                // caught whatever displayText gives for the two.
                QCOMPARE(b.isNull(), a.isNull());
                QCOMPARE(displayText(b), displayText(a));
            }
    }
    // pg_typeof reports the column's type even where the value is Null, but it needs a row to be
    // evaluated, so these two checks must follow the copy.
    QCOMPARE(server.scalar(QStringLiteral("SELECT pg_typeof(成绩)::text FROM 学生与课程 LIMIT 1"))
                 .toString(),
             QStringLiteral("double precision"));
    QCOMPARE(server.scalar(QStringLiteral("SELECT pg_typeof(出生年月)::text FROM 学生 LIMIT 1"))
                 .toString(),
             QStringLiteral("date"));
    // Running it again finds the target no longer empty.
    QVERIFY_THROWS_EXCEPTION(admin::AdminError, admin::migrateToServer(*source, target));
    // Still two and not four: the refused second run added no students.
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 2);
}

// A file of an older version has no 学校信息: its rows go across, and the server gets the table
// empty (the details not set), its guards with it.
void TestMigrate::olderFileWithoutTheSchoolDetails() {
    TestDatabase server(false);
    QTemporaryDir dir;
    // Dropping the table and setting SQLite's user_version to 2 together give the file the older
    // shape, in its content and in the version it states.
    const auto source = admin::openDatabase(
        makeFile(dir.path(), kRows + QStringList{QStringLiteral("DROP TABLE 学校信息"),
                                            QStringLiteral("PRAGMA user_version = 2")}));
    ServerConfig target = parseServerUrl(server.serverUrl());
    target.user = PgServer::shared()->user();
    const QList<admin::MigratedTable> tables = admin::migrateToServer(*source, target);
    QStringList names;
    for (const admin::MigratedTable& table : tables)
        names << table.table;
    // A table the file lacks is left out of the result, not reported with zero rows.
    QVERIFY(!names.contains(QStringLiteral("学校信息")));
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 2);
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 学校信息")).toInt(), 0);
    // tgisinternal leaves out the triggers PostgreSQL makes itself for constraints. If the table
    // were missing, to_regclass would give Null and the count would be 0, so the check fails
    // without an SQL error.
    QCOMPARE(server
                 .scalar(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgrelid = "
                                        "to_regclass('学校信息') AND NOT tgisinternal"))
                 .toInt(),
             2);
}

void TestMigrate::refusals_data() {
    QTest::addColumn<bool>("targetHasTables");
    QTest::addColumn<QString>("badRow");
    QTest::addColumn<QString>("hint");
    QTest::newRow("target not empty") << true << QString() << QStringLiteral("不是空的");
    // The file accepts 2005-02-30 as it stands, but no such day exists and PostgreSQL's date type
    // rejects it. The failure therefore comes while rows are being written, and the table count in
    // the test shows that the work already done is undone.
    QTest::newRow("a value the server refuses")
        << false << QStringLiteral("INSERT INTO 学生 (学号, 出生年月) VALUES ('X', '2005-02-30')")
        << QStringLiteral("写入服务器失败");
}

void TestMigrate::refusals() {
    QFETCH(bool, targetHasTables);
    QFETCH(QString, badRow);
    QFETCH(QString, hint);
    // With true the database starts with the program's tables, with false it has none; the counts
    // of 7 and 0 below rest on this.
    TestDatabase server(targetHasTables);
    QTemporaryDir dir;
    QStringList rows = kRows;
    if (!badRow.isEmpty())
        rows << badRow;
    const auto source = admin::openDatabase(makeFile(dir.path(), rows));
    ServerConfig target = parseServerUrl(server.serverUrl());
    target.user = PgServer::shared()->user();
    try {
        admin::migrateToServer(*source, target);
        QFAIL("the migration was not refused");
    } catch (const admin::AdminError& e) {
        QVERIFY2(e.message().contains(hint), qPrintable(e.message()));
    }
    // Nothing stays behind: the target is as it was.
    const int tables = server
                           .scalar(QStringLiteral("SELECT count(*) FROM information_schema.tables "
                                                  "WHERE table_schema = 'public'"))
                           .toInt();
    // The school's five, the change history and the version's table.
    QCOMPARE(tables, targetHasTables ? 7 : 0);
    // The two students of kRows must not have been added to the tables that were already there.
    if (targetHasTables)
        QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 0);
}

void TestMigrate::duplicateKeys_data() {
    QTest::addColumn<QStringList>("extraRows");
    QTest::addColumn<QStringList>("listed"); // empty: nothing the server refuses, it migrates
    // Each extra row repeats a key that kRows already holds once, so one added student makes the
    // expected count 2.
    const QString student = QStringLiteral("INSERT INTO 学生 (学号) VALUES ('%1')");
    const QString grade =
        QStringLiteral("INSERT INTO 学生与课程 VALUES ('C01', '%1', %2, '高等数学', '')");
    QTest::newRow("a student number twice")
        << QStringList{student.arg(QStringLiteral("2024001"))}
        << QStringList{QStringLiteral("  表“学生”,学号“2024001”:2 行")};
    // C01 is in kRows once and is added twice, hence 3 行, although the three course names differ:
    // only the number is the key. The added grade with 70 clashes with the 89.5 already there for
    // the same student, course and course name. The keys are listed by table: students, courses,
    // grades.
    QTest::newRow("every rule broken, the course three times")
        << QStringList{student.arg(QStringLiteral("2024002")),
                       QStringLiteral("INSERT INTO 课程 VALUES ('C01', '线性代数', '王老师')"),
                       QStringLiteral("INSERT INTO 课程 VALUES ('C01', '概率论', '赵老师')"),
                       grade.arg(QStringLiteral("2024001"), QStringLiteral("70"))}
        << QStringList{QStringLiteral("  表“学生”,学号“2024002”:2 行"),
                       QStringLiteral("  表“课程”,课程号“C01”:3 行"),
                       QStringLiteral("  表“学生与课程”,学号“2024001”、课程号“C01”、"
                                      "课程名称“高等数学”(有成绩的):2 行")};
    // Grades without a score may repeat, as the forms allow; Nulls in a key never clash; keys
    // compare as stored.
    QTest::newRow("grades without a score, keys left Null, a number with a blank")
        << QStringList{grade.arg(QStringLiteral("2024002"), QStringLiteral("NULL")),
                       student.arg(QStringLiteral(" 2024001")),
                       QStringLiteral("INSERT INTO 学生 (名字) VALUES ('甲'), ('乙')"),
                       QStringLiteral("INSERT INTO 学生与课程 (学号, 成绩) VALUES ('2024009', 80), "
                                      "('2024009', 81)")}
        << QStringList();
    // Past the listed ones, the rest are counted.
    QStringList many;
    QStringList manyListed;
    // Numbers D00 to D21 are each added twice, which makes 22 duplicate keys. The first 20 get a
    // line each and the other 2 are only counted. Padding to two digits keeps text order the same
    // as the loop's order, with D09 before D10.
    for (int i = 0; i < 22; ++i) {
        const QString number = QStringLiteral("D%1").arg(i, 2, 10, QLatin1Char('0'));
        many << student.arg(number) << student.arg(number);
        if (i < 20)
            manyListed << QStringLiteral("  表“学生”,学号“%1”:2 行").arg(number);
    }
    QTest::newRow("more keys than are listed")
        << many << (manyListed << QStringLiteral("  另有 2 组重复未列出。"));
}

void TestMigrate::duplicateKeys() {
    QFETCH(QStringList, extraRows);
    QFETCH(QStringList, listed);
    TestDatabase server(false);
    QTemporaryDir dir;
    const auto source = admin::openDatabase(makeFile(dir.path(), kRows + extraRows));
    ServerConfig target = parseServerUrl(server.serverUrl());
    target.user = PgServer::shared()->user();
    // An empty list marks rows that must migrate. Here the grades are the three of kRows, one more
    // without a score and two whose course is Null, so both sides of the comparison come to 6.
    if (listed.isEmpty()) {
        const QList<admin::MigratedTable> tables = admin::migrateToServer(*source, target);
        QCOMPARE(tables.at(2).rows,
                 server.scalar(QStringLiteral("SELECT count(*) FROM 学生与课程")).toLongLong());
        return;
    }
    try {
        admin::migrateToServer(*source, target);
        QFAIL("the migration was not refused");
    } catch (const admin::AdminError& e) {
        // Every duplicate key, with how many rows hold it, between the reason and the remedy.
        const QStringList lines = e.message().split(QLatin1Char('\n'));
        // The first line gives the reason and the last the remedy, so mid drops both. With three
        // duplicate keys the message has five lines, and mid(1, 3) returns the three in between.
        QCOMPARE(lines.mid(1, lines.size() - 2), listed);
        QVERIFY2(lines.first().contains(QStringLiteral("没有迁移任何数据")),
                 qPrintable(e.message()));
        QVERIFY2(lines.last().contains(QStringLiteral("请先用本程序改正或删除重复的行")),
                 qPrintable(e.message()));
    }
    // Duplicates have to be refused without leaving even an empty table on the server.
    QCOMPARE(server
                 .scalar(QStringLiteral("SELECT count(*) FROM information_schema.tables "
                                        "WHERE table_schema = 'public'"))
                 .toInt(),
             0);
}

void TestMigrate::commandLine() {
    TestDatabase server(false);
    QTemporaryDir dir;
    const QString file = makeFile(dir.path(), kRows);
    const ToolRun bad =
        runProgram(kTool, {QStringLiteral("migrate"), QStringLiteral("--to"),
                           QStringLiteral("postgres://x/y"), QStringLiteral("--db"), file});
    QCOMPARE(bad.code, 2);
    QVERIFY2(bad.err.contains(QStringLiteral("--to 后的“postgres://x/y”不是本程序能用的服务器地址。"
                                             "请写成 postgresql://主机:端口/数据库名")) &&
                 !bad.err.contains(QStringLiteral("taruvio.conf")),
             qPrintable(bad.err));
    // Port 1 on the loopback: nothing listens.
    const ToolRun unreachable = runProgram(
        kTool, {QStringLiteral("migrate"), QStringLiteral("--to"),
                QStringLiteral("postgresql://127.0.0.1:1/taruvio"), QStringLiteral("--user"),
                PgServer::shared()->user(), QStringLiteral("--db"), file});
    QCOMPARE(unreachable.code, 1);
    QVERIFY2(unreachable.err.contains(QStringLiteral("--to 给出的服务器地址和端口")) &&
                 !unreachable.err.contains(QStringLiteral("taruvio.conf")),
             qPrintable(unreachable.err));
    // The same file and the still empty server are used after the two failed runs, so this also
    // shows that neither of them left the file unusable.
    const ToolRun run =
        runProgram(kTool, {QStringLiteral("migrate"), QStringLiteral("--to"), server.serverUrl(),
                           QStringLiteral("--user"), PgServer::shared()->user(),
                           QStringLiteral("--db"), file});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("学生与课程:3 行")), qPrintable(run.out));
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 学生与课程")).toInt(), 3);
}

// The checksum the migration prints is of every value of every row, in order: the test computes
// it itself from the rows it wrote, a text, a number and a Null each in their own form.
void TestMigrate::checksumIsOfEveryValue() {
    TestDatabase server(false);
    QTemporaryDir dir;
    const auto source = admin::openDatabase(makeFile(dir.path(), kRows));
    ServerConfig target = parseServerUrl(server.serverUrl());
    target.user = PgServer::shared()->user();
    const QList<admin::MigratedTable> tables = admin::migrateToServer(*source, target);
    // Each cell is preceded by its length in bytes, so that neighbouring cells cannot run
    // together: "ab", "c" gives 2:ab1:c, while "a", "bc" gives 1:a2:bc. The letter in front counts
    // too, so sC01 is added as 4:sC01.
    const auto sha = [](const QList<QList<QByteArray>>& rows) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (const QList<QByteArray>& row : rows)
            for (const QByteArray& cell : row)
                hash.addData(QByteArray::number(cell.size()) + ':' + cell);
        return QString::fromLatin1(hash.result().toHex());
    };
    // A Null is the single byte 1. Texts start with s and numbers with n, so even an empty text, a
    // lone s, hashes differently from a Null.
    const QByteArray null("\x01");
    QCOMPARE(tables.at(1).table, QStringLiteral("课程"));
    QCOMPARE(tables.at(1).checksum, sha({{"sC01", QStringLiteral("s高等数学").toUtf8(),
                                          QStringLiteral("s李老师").toUtf8()}}));
    QCOMPARE(tables.at(2).table, QStringLiteral("学生与课程"));
    // The cells follow the column order of the table, and the rows the order in which kRows
    // inserts them. The whole score 60 is written n60, without decimals.
    QCOMPARE(tables.at(2).checksum,
             sha({{"sC01", "s2024001", "n89.5", QStringLiteral("s高等数学").toUtf8(),
                   QStringLiteral("s良好").toUtf8()},
                  {"sC01", "s2024002", null, QStringLiteral("s高等数学").toUtf8(), null},
                  {"sC01", "s2024003", "n60", QStringLiteral("s高等数学").toUtf8(),
                   QStringLiteral("s及格").toUtf8()}}));
    QVERIFY(admin::describeMigration(target.url(), tables)
                .contains(QStringLiteral("学生与课程:3 行,SHA-256 ") + tables.at(2).checksum));
}

// A server that stores something else than it was sent (here a trigger that rewrites one
// teacher's name, the count unchanged) fails the comparison, and nothing stays behind.
void TestMigrate::valueAlteredOnTheServerIsRefused() {
    TestDatabase server(false);
    server.exec(QStringLiteral(
        "CREATE FUNCTION taruvio_test_alter() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "NEW.授课老师 := NEW.授课老师 || '?'; RETURN NEW; END $$"));
    // The migration creates 课程 itself, so the altering trigger cannot be attached beforehand. This
    // function runs after each CREATE TABLE, does nothing until 课程 exists, and attaches the
    // trigger only once because it looks for its name first. The teacher 李老师 is then stored as
    // 李老师?.
    server.exec(QStringLiteral(
        "CREATE FUNCTION taruvio_test_attach() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF to_regclass('课程') IS NOT NULL AND NOT EXISTS (SELECT 1 FROM pg_trigger WHERE "
        "tgname = 'taruvio_test_alter') THEN CREATE TRIGGER taruvio_test_alter BEFORE INSERT ON "
        "课程 FOR EACH ROW EXECUTE FUNCTION taruvio_test_alter(); END IF; END $$"));
    server.exec(QStringLiteral("CREATE EVENT TRIGGER taruvio_test_attach ON ddl_command_end "
                               "WHEN TAG IN ('CREATE TABLE') EXECUTE FUNCTION "
                               "taruvio_test_attach()"));
    QTemporaryDir dir;
    const auto source = admin::openDatabase(makeFile(dir.path(), kRows));
    ServerConfig target = parseServerUrl(server.serverUrl());
    target.user = PgServer::shared()->user();
    // This stays empty if nothing is thrown, and the check for the message below then fails, so
    // the try block needs no QFAIL.
    QString refusal;
    try {
        admin::migrateToServer(*source, target);
    } catch (const admin::AdminError& e) {
        refusal = e.message();
    }
    // The event trigger is dropped before the checks, because a failed check leaves the function
    // at once and would skip the removal.
    server.exec(QStringLiteral("DROP EVENT TRIGGER taruvio_test_attach"));
    QVERIFY2(refusal.contains(QStringLiteral("核对失败:表“课程”")), qPrintable(refusal));
    QCOMPARE(server
                 .scalar(QStringLiteral("SELECT count(*) FROM information_schema.tables "
                                        "WHERE table_schema = 'public'"))
                 .toInt(),
             0);
}

QTEST_GUILESS_MAIN(TestMigrate)
#include "tst_migrate.moc"
