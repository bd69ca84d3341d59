/*
 * Runs the admin command-line tool as a separate process and checks its exit code, what it prints
 * and the database it leaves behind. Cases whose names begin with "server" work on a PostgreSQL
 * test database, the others on files in temporary directories, and init() skips the kind that does
 * not fit the engine under test. A case sets up its own database, runs one or more commands and
 * then reads the result over a connection of its own; refusals also compare the state before and
 * after. Steps that hold on both engines are written once as helpers that take the target's
 * arguments or a function that reads rows.
 */
#include "auth/PasswordHash.h"
#include "data/History.h"

#include "data/Values.h"
#include "pgsql/ServerConfig.h"
#include "schema/Schema.h"
#include "support/AdminTool.h"
#include "support/PgServer.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <functional>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

// runAdmin covers the plain runs; the cases that copy the tool to another directory, or that must
// keep its process at hand while it runs, take its path from here.
const QString Tool = AdminTool;

using Run = ToolRun;
using Reader = DbReader;

// The bytes of an Access database for the case that must be told apart from random bytes. The
// shared fixture is used where it exists; otherwise a stand-alone block with a recognisable start
// does, so the case also runs without the fixture.
QByteArray accessFile() {
    const QString fixture = QStringLiteral(TARUVIO_SHARED_FIXTURES "/mdb/jet3-cp936.mdb");
    if (QFileInfo::exists(fixture))
        return contents(fixture);
    // The literal starts with a zero byte, so its length is given: 4 bytes and the 15 letters and
    // blanks of "Standard Jet DB" make 19. Without the length QByteArray would stop at the first
    // zero. Replacing 19 bytes by 19 keeps the block at 4096.
    QByteArray bytes(4096, '\0');
    bytes.replace(0, 19, QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
    return bytes;
}

// Bytes that look like no known file but are the same on each run, from a linear congruential
// generator with a fixed start, so a failure can be repeated.
QByteArray randomBytes() {
    QByteArray bytes(4096, '\0');
    quint32 x = 12345;
    for (char& c : bytes) {
        // Unsigned 32-bit arithmetic wraps by definition, which the generator relies on. From
        // 12345 the first step gives 3554416254, whose top byte is 211. The top byte is taken
        // because the low bits of such a generator repeat after short periods.
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return bytes;
}

// The tool's arguments for the test server's database (the fixture's), with its user; the
// server trusts the loopback, so no password is involved.
QStringList onServer(const TestDatabase& fixture, const QStringList& arguments) {
    // The target goes after the case's own arguments. An empty list gives the target alone, which
    // is how schoolSteps and addUserTwiceAtOnce receive it before they add it to their own
    // commands.
    return arguments + QStringList{QStringLiteral("--server"), fixture.serverUrl(),
                                   QStringLiteral("--user"), PgServer::shared()->user()};
}

// Every row of the three data tables in the order they were written, as display texts.
// school: shown unset, set (name and office), the office changed alone, shown again; each save
// leaves its history row naming the tool. rows(sql) reads the database the tool wrote.
void schoolSteps(const QStringList& target,
                 const std::function<QStringList(const QString&)>& rows) {
    // Without options the command shows the details, with options it saves them; the target is the
    // same in each call, so the steps build on one another in one database.
    const auto school = [&](const QStringList& options) {
        return runAdmin(QStringList{QStringLiteral("school")} + options + target);
    };
    Run run = school({});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(run.out.trimmed(), QStringLiteral("学校名称:(未设定)\n签发部门:(未设定)"));
    // The name is given with a blank at either end and is expected without them when it is shown
    // and read below, so this save also covers the trimming.
    run = school({QStringLiteral("--name"), QStringLiteral(" 第一中学 "),
                  QStringLiteral("--office"), QStringLiteral("教务处")});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // Only the office is given. The name saved before must survive, and the history row must hold
    // the changed column alone, not the whole record.
    run = school({QStringLiteral("--office"), QStringLiteral("学生处")});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    run = school({});
    QCOMPARE(run.out.trimmed(), QStringLiteral("学校名称:第一中学\n签发部门:学生处"));
    // One row, its columns joined by "|": the second save has to change the row of the first, not
    // add another beside it.
    QCOMPARE(rows(QStringLiteral("SELECT 学校名称, 签发部门 FROM 学校信息")),
             QStringList{QStringLiteral("第一中学|学生处")});
    // Both saves may fall in one second: the rows are told apart by what they say.
    const QStringList history =
        rows(QStringLiteral("SELECT 用户, 表名, 操作, 学号, 旧值, 新值 FROM 修改记录 WHERE 操作 <> '升级'"));
    // Rows whose 操作 is 升级 are filtered out, so the two saves count as 2 on a database that an
    // upgrade has touched as well as on a new one.
    QCOMPARE(history.size(), 2);
    // Each text is the tail of a history row from the "|" after the user onwards. 添加 has no old
    // values, hence the second <null>; 修改 names only the office in both its old and its new
    // values.
    const QStringList said = {
        QStringLiteral(
            "|学校信息|添加|<null>|<null>|{\"学校名称\":\"第一中学\",\"签发部门\":\"教务处\"}"),
        QStringLiteral(
            "|学校信息|修改|<null>|{\"签发部门\":\"教务处\"}|{\"签发部门\":\"学生处\"}")};
    for (const QString& what : said)
        QVERIFY2(std::count_if(history.begin(), history.end(),
                               [&](const QString& row) {
                                   // The user begins with the tool's name and an opening
                                   // parenthesis; what follows it depends on where the test runs
                                   // and is left open. Counting exactly one match for each text
                                   // also rules out the same row written twice.
                                   return row.startsWith(QStringLiteral("taruvio-admin (")) &&
                                          row.endsWith(what);
                               }) == 1,
                 qPrintable(history.join(QLatin1Char('\n'))));
}

// Here the function passed in gets a table's name, not an SQL text as in schoolSteps, and has to
// return that table's rows in a settled order. The three results are strung together, so two
// databases can be compared with one list comparison.
QStringList demoRows(const std::function<QStringList(const QString&)>& rows) {
    QStringList all;
    for (const char* table : {"学生", "课程", "学生与课程"})
        all << rows(QString::fromUtf8(table));
    return all;
}

} // namespace

// QtTest runs the private slots in the order they are declared, and a slot with a partner ending
// in _data once for each row of it. The class has no fields: each case makes its own temporary
// directory or test database, so none depends on what another left.
class AdminToolTest : public QObject {
    Q_OBJECT

private slots:
    // The file cases run in tst_admin, the server cases (server*) in tst_admin_server.
    void init() {
        // The prefix of the slot's name decides the engine. "serverInit" run on a file gives true
        // against false and is skipped, as is "addUserRefusals" on the server. A new case that
        // needs the server must therefore begin with "server", or it runs on a file.
        const bool serverCase = QByteArray(QTest::currentTestFunction()).startsWith("server");
        if (serverCase != TestDatabase::onServer())
            QSKIP(serverCase ? "runs on the test server (tst_admin_server)"
                             : "runs on a file (tst_admin)");
        TARUVIO_REQUIRE_ENGINE();
    }

    void initCreatesTheFourTablesInOrder();
    void initRefusesAnExistingPath_data();
    void initRefusesAnExistingPath();
    void initRefusesAnUnusableDirectory_data();
    void initRefusesAnUnusableDirectory();
    void defaultDatabaseIsBesideTheProgram();
    void addUserStoresOnlyAHash_data();
    void addUserStoresOnlyAHash();
    void addUserRefusals_data();
    void addUserRefusals();
    void addUserRefusesANameThatExists_data();
    void addUserRefusesANameThatExists();
    void addUserOfOneNameTwiceAtOnceAddsOne();
    void terminalPasswordIsReadTwiceWithoutEcho_data();
    void terminalPasswordIsReadTwiceWithoutEcho();
    void refusesWhatIsNotItsDatabase_data();
    void refusesWhatIsNotItsDatabase();
    void demoFillsRowsThatKeepTheRules();
    void demoIsRepeatableAndRefusesAFilledDatabase();
    void serverInit_data();
    void serverInit();
    void serverInitAddsTheLookUpIndexesToAnOlderDatabase();
    void serverAddUserStoresAHashThatVerifies();
    void serverAddUserRefusesANameThatExists_data();
    void serverAddUserRefusesANameThatExists();
    void serverAddUserOfOneNameTwiceAtOnceAddsOne();
    void serverDemoWritesTheFilesRows();
    void serverCommandLine_data();
    void serverCommandLine();
    void serverNamedByTaruvioConfIsTheDefault();
    void schoolShowsAndSetsWithItsHistory();
    void serverSchoolShowsAndSetsWithItsHistory();
    void serverInitAddsTheSchoolDetailsToAnOlderDatabase();
    void schoolRefusals_data();
    void schoolRefusals();

private:
    // Makes the database with the tool's own init, so the cases start from what operators get. The
    // name in the directory is fixed and init refuses a path that exists, so a directory can be
    // used once only. A failure ends the whole test program through qFatal, since QtTest's checks
    // return without a value and cannot stand in a function that returns one.
    QString initDatabase(const QTemporaryDir& dir) {
        const QString path = dir.filePath(QStringLiteral("db5.mdb"));
        const Run run = runAdmin({QStringLiteral("init"), QStringLiteral("--db"), path});
        if (run.code != 0)
            qFatal("init failed: %s", qPrintable(run.err));
        return path;
    }
};

// Looks at a new file from outside, through SQLite's own catalogue: the columns in their order,
// which values the tables take, and which indexes there are.
void AdminToolTest::initCreatesTheFourTablesInOrder() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db5.mdb"));
    const Run run = runAdmin({QStringLiteral("init"), QStringLiteral("--db"), path});
    QCOMPARE(run.code, 0);
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("db5.mdb")}); // no temporary left
    // The file's name ends in .mdb, but its content is an SQLite database, whose files begin with
    // this text.
    QVERIFY(contents(path).startsWith(QByteArrayLiteral("SQLite format 3")));

    Reader reader(path);
    // Lists are compared element by element, so a column in another place fails just as a column
    // left out does.
    const QList<std::pair<QString, QStringList>> expected = {
        {QStringLiteral("学生"),
         {QStringLiteral("学号"), QStringLiteral("名字"), QStringLiteral("班级"),
          QStringLiteral("性别"), QStringLiteral("出生年月"), QStringLiteral("民族"),
          QStringLiteral("父母姓名"), QStringLiteral("地址"), QStringLiteral("邮政编码"),
          QStringLiteral("电话号码"), QStringLiteral("院系"), QStringLiteral("专业"),
          QStringLiteral("附注")}},
        {QStringLiteral("课程"),
         {QStringLiteral("课程号"), QStringLiteral("课程名称"), QStringLiteral("授课老师")}},
        {QStringLiteral("学生与课程"),
         {QStringLiteral("课程号"), QStringLiteral("学号"), QStringLiteral("成绩"),
          QStringLiteral("课程名称"), QStringLiteral("备注")}},
        {QStringLiteral("超级用户"), {QStringLiteral("UserName"), QStringLiteral("Password")}},
    };
    // Each table must exist with exactly these columns and hold no row; a table that does not
    // exist would yield an empty column list and fail the first check.
    for (const auto& [table, columns] : expected) {
        QCOMPARE(
            reader.column(QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table)),
            columns);
        QCOMPARE(reader.scalar(QStringLiteral("SELECT count(*) FROM \"%1\"").arg(table)).toInt(),
                 0);
    }
    // Only a part of the declared type is asked for, so a longer type that contains DATE passes
    // too.
    QVERIFY(reader
                .scalar(QStringLiteral(
                    "SELECT type FROM pragma_table_info('学生') WHERE name = '出生年月'"))
                .toString()
                .contains(QLatin1String("DATE")));

    // 成绩 holds a number or Null and nothing else; no key keeps a second row for the same
    // student and course out, since one beside an unscored row is allowed.
    const QString grade =
        QStringLiteral("INSERT INTO 学生与课程 VALUES ('C1', 'S1', %1, '数学', '良好')");
    // The same row goes in twice and a negative score is taken: the table limits neither repeats
    // nor range, only the kind of value. The number, the half and Null pass; the text and the blob
    // below must be turned away by the table's definition.
    QVERIFY(reader.exec(grade.arg(QStringLiteral("85"))));
    QVERIFY(reader.exec(grade.arg(QStringLiteral("85"))));
    QVERIFY(reader.exec(grade.arg(QStringLiteral("-3.5"))));
    QVERIFY(reader.exec(grade.arg(QStringLiteral("NULL"))));
    QVERIFY(!reader.exec(grade.arg(QStringLiteral("'八十五'"))));
    QVERIFY(!reader.exec(grade.arg(QStringLiteral("x'00'"))));
    // Confirms that the refused text did not end up in the table in spite of the error.
    QCOMPARE(
        reader.scalar(QStringLiteral("SELECT count(*) FROM 学生与课程 WHERE typeof(成绩) = 'text'"))
            .toInt(),
        0);

    // The look-ups by student number and course number have indexes.
    const QStringList indexed =
        reader.column(QStringLiteral("SELECT m.tbl_name || '.' || i.name FROM sqlite_master m, "
                                     "pragma_index_info(m.name) i WHERE m.type = 'index'"));
    // The query gives one "table.column" entry for each column of each index, so an index over
    // several columns counts for all of them. The column's name goes into the failure message,
    // which shows which index is lacking.
    for (const char* column : {"学生.学号", "课程.课程号", "学生与课程.学号", "学生与课程.课程号"})
        QVERIFY2(indexed.contains(QString::fromUtf8(column)), column);
    QCOMPARE(reader
                 .scalar(QStringLiteral(
                     "SELECT count(*) FROM sqlite_master m, pragma_index_list(m.name) l "
                     "WHERE m.type = 'table' AND l.[unique]"))
                 .toInt(),
             0);
}

// The kinds differ in content, but each one occupies the path. The empty file is among them
// because init goes by whether the path exists, not by whether anything would be lost.
void AdminToolTest::initRefusesAnExistingPath_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("our database") << "database";
    QTest::newRow("another file") << "random";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("directory") << "directory";
}

void AdminToolTest::initRefusesAnExistingPath() {
    QFETCH(QString, kind);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db5.mdb"));
    if (kind == QLatin1String("database")) {
        initDatabase(dir);
        // With a row in it the database differs from one that init would make anew, so a file
        // silently replaced would show in the comparison of the bytes.
        Reader(path).exec(QStringLiteral("INSERT INTO 课程 VALUES ('C1', '高等数学', '李老师')"));
    } else if (kind == QLatin1String("random")) {
        writeFile(path, randomBytes());
    } else if (kind == QLatin1String("empty")) {
        writeFile(path, QByteArray());
    } else {
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("db5.mdb")));
    }
    // Taken after the set-up and right before the run, so any later difference comes from the
    // tool.
    const QByteArray before = contents(path);
    const QStringList listing = entries(dir.path());

    const Run run = runAdmin({QStringLiteral("init"), QStringLiteral("--db"), path});
    QCOMPARE_NE(run.code, 0);
    QVERIFY2(run.err.contains(QStringLiteral("已经存在")), qPrintable(run.err));
    QCOMPARE(contents(path), before);
    // Catches a temporary or journal file left beside the refused path, which the bytes of the
    // path itself would not show.
    QCOMPARE(entries(dir.path()), listing);
}

// The message column holds a fragment that names the cause, so the three refusals must be told
// apart for the operator and not end in one general text.
void AdminToolTest::initRefusesAnUnusableDirectory_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing"
                             << "不存在";
    QTest::newRow("a file, not a directory") << "file"
                                             << "不是目录";
    QTest::newRow("not writable") << "readonly"
                                  << "权限";
}

void AdminToolTest::initRefusesAnUnusableDirectory() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    // For the kind "missing" nothing is made here: the directory the path names does not exist at
    // all.
    const QString parent = dir.filePath(QStringLiteral("office"));
    if (kind == QLatin1String("file")) {
        writeFile(parent, "not a directory");
    } else if (kind == QLatin1String("readonly")) {
        // Permission bits do not hold root back, so as root init would succeed and the case could
        // not show the refusal.
        if (geteuid() == 0)
            QSKIP("root writes into any directory");
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("office")));
        // Reading and entering the directory stay allowed, only writing is taken away, so the tool
        // can look at the path and fails where it would create the file.
        QFile::setPermissions(parent, QFile::ReadOwner | QFile::ExeOwner);
    }
    const QStringList listing = entries(dir.path());
    const Run run = runAdmin(
        {QStringLiteral("init"), QStringLiteral("--db"), parent + QStringLiteral("/db5.mdb")});
    // Done before the first check, because a failing check returns at once and QTemporaryDir could
    // then not remove files from a directory without write permission. Where the directory was
    // never made the call fails and its result does not matter.
    QFile::setPermissions(parent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE_NE(run.code, 0);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(entries(dir.path()), listing);
    // The listing above shows the outer directory only; a file begun inside office would escape
    // it.
    if (kind == QLatin1String("readonly"))
        QVERIFY(entries(parent).isEmpty());
}

// Separates the two directories a relative path could mean: the one the program lies in and the
// one it is started from.
void AdminToolTest::defaultDatabaseIsBesideTheProgram() {
    QTemporaryDir programDir;
    QTemporaryDir workingDir;
    // A copy of the tool in a directory of its own keeps the database it makes away from the
    // build's directory and gives init a place where no db5.mdb exists yet.
    const QString program = programDir.filePath(QStringLiteral("taruvio-admin"));
    QVERIFY(QFile::copy(Tool, program));

    Run run = runProgram(program, {QStringLiteral("init")}, {}, workingDir.path());
    QCOMPARE(run.code, 0);
    // Both directories are checked: the file is beside the program and the working directory has
    // stayed empty.
    QVERIFY(QFileInfo::exists(programDir.filePath(QStringLiteral("db5.mdb"))));
    QVERIFY(entries(workingDir.path()).isEmpty());

    // A path given on the command line is taken from the working directory, as shells mean it.
    run = runProgram(program,
                     {QStringLiteral("init"), QStringLiteral("--db"), QStringLiteral("copy.mdb")},
                     {}, workingDir.path());
    QCOMPARE(run.code, 0);
    QCOMPARE(entries(workingDir.path()), QStringList{QStringLiteral("copy.mdb")});
}

// The second row has blanks around the name and a blank at the end of the password. They belong to
// both, so neither the command line nor the reading of standard input may trim them.
void AdminToolTest::addUserStoresOnlyAHash_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::newRow("latin") << "admin"
                           << "s3cret";
    QTest::newRow("chinese, blanks kept") << " 张老师 "
                                          << "密码 123 ";
}

void AdminToolTest::addUserStoresOnlyAHash() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QTemporaryDir dir;
    const QString path = initDatabase(dir);

    // Two accounts with the same password.
    const QStringList names{name, name + QStringLiteral("二")};
    // The password goes in as one line on standard input. The line end closes it and is not part
    // of it, as the check against the bare password below confirms. Neither output stream may
    // repeat it.
    for (const QString& account : names) {
        const Run run = runAdmin({QStringLiteral("add-user"), QStringLiteral("--db"), path,
                                  QStringLiteral("--password-stdin"), account},
                                 password.toUtf8() + "\n");
        QCOMPARE(run.code, 0);
        QVERIFY(!run.out.contains(password) && !run.err.contains(password));
    }
    // Looks through the raw bytes of the file, so a password in clear would be found in any table,
    // the change history included, not only in the account's column.
    QVERIFY(!contents(path).contains(password.toUtf8()));

    const QList<QVariantList> rows =
        Reader(path).rows(QStringLiteral("SELECT UserName, Password FROM 超级用户 ORDER BY rowid"));
    QCOMPARE(rows.size(), 2);
    // The rows come in the order they were written, so row i belongs to account i and the names
    // can be compared exactly, blanks included.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QVariantList& row = rows.at(i);
        QCOMPARE(row.at(0).toString(), names.at(i));
        QVERIFY(auth::isPasswordHash(row.at(1).toString()));
        QCOMPARE(auth::checkPassword(password, row.at(1)), auth::PasswordCheck::Match);
        // A near miss must fail. "密码 123 " becomes "密码 123x", as long as the right password and
        // different in its last character only; "s3cret" becomes "s3cretx".
        QCOMPARE(auth::checkPassword(password.trimmed() + QLatin1Char('x'), row.at(1)),
                 auth::PasswordCheck::NoMatch);
    }
    QVERIFY(rows.at(0).at(1) != rows.at(1).at(1)); // salted
}

void AdminToolTest::addUserRefusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("message");
    // Most rows pass this flag; the last one leaves it out on purpose to reach the question on the
    // terminal.
    const QString stdinFlag = QStringLiteral("--password-stdin");
    // An empty argument is still a name that was given, so it has a message of its own, apart from
    // the next row, where the argument is absent.
    QTest::newRow("empty name") << QStringList{QString(), stdinFlag} << QByteArray("pw\n")
                                << "账户名不能为空";
    QTest::newRow("no name") << QStringList{stdinFlag} << QByteArray("pw\n") << "缺少账户名";
    // A lone line end reads as an empty line, while no input at all reads as no line. Terminal.cpp
    // keeps the two apart, but this row and the next expect the same words for both.
    QTest::newRow("empty password")
        << QStringList{QStringLiteral("admin"), stdinFlag} << QByteArray("\n") << "密码不能为空";
    QTest::newRow("no input at all")
        << QStringList{QStringLiteral("admin"), stdinFlag} << QByteArray() << "密码不能为空";
    // Standard input is a pipe here, so readHiddenLine returns nothing whatever the pipe holds.
    // The tool has to point to the option that reads from a pipe instead of taking these lines as
    // typed passwords.
    QTest::newRow("no terminal to ask")
        << QStringList{QStringLiteral("admin")} << QByteArray("pw\npw\n") << "--password-stdin";
}

void AdminToolTest::addUserRefusals() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = initDatabase(dir);
    // A refusal must leave every byte as it was, so not even a history row may be written.
    const QByteArray before = contents(path);

    const Run run = runAdmin(
        QStringList{QStringLiteral("add-user"), QStringLiteral("--db"), path} + arguments, input);
    QCOMPARE_NE(run.code, 0);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(contents(path), before);
}

// A second account of a name would be a second password for it, the first still good: an
// existing name is refused, compared exactly as the sign-in compares names.
namespace {

// Shared by the file and the server case, which both add 张老师 and Zhang first. "ZHANG" is meant
// against the second of them: another letter case makes another name, and so does a trailing
// blank.
void addUserRefusesANameThatExistsData() {
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("refused");
    QTest::newRow("the same name") << "张老师" << true;
    QTest::newRow("a blank after it") << "张老师 " << false;
    QTest::newRow("latin, other letter case") << "ZHANG" << false;
}

// Two runs of add-user for one name, started together while the test holds the table, and
// what each said once the table is let go: exactly one adds the account.
void addUserTwiceAtOnce(const QStringList& arguments, const std::function<void()>& whileHeld) {
    // arguments names the database. On a file whileHeld takes the lock itself as its first step,
    // on the server the caller holds it already; in both cases whileHeld has to let it go before
    // it returns, because the waiting for the two runs comes after it.
    std::unique_ptr<QProcess> runs[2];
    for (auto& run : runs) {
        run = std::make_unique<QProcess>();
        run->start(Tool, QStringList{QStringLiteral("add-user"), QStringLiteral("--password-stdin"),
                                     QStringLiteral("同时")} +
                             arguments);
        QVERIFY(run->waitForStarted());
        // Both runs get their password at once and the end of input with it, so what holds them up
        // afterwards is the database and not the test.
        run->write("Gleich-1\n");
        run->closeWriteChannel();
    }
    whileHeld();
    QStringList refusals;
    int added = 0;
    for (auto& run : runs) {
        QVERIFY(run->waitForFinished(60000));
        const QString err = QString::fromUtf8(run->readAllStandardError());
        // Which of the two wins is left open. The exit code sorts them, and the loser's error text
        // is kept for the check below.
        if (run->exitCode() == 0)
            ++added;
        else
            refusals << err;
    }
    // Two successes would mean that both checked the name before either wrote; none would mean
    // that they blocked each other. The one refusal must name the taken name as its reason, not a
    // lock or a time limit.
    QCOMPARE(added, 1);
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().contains(QStringLiteral("用户名已存在")),
             qPrintable(refusals.first()));
}

} // namespace

void AdminToolTest::addUserRefusesANameThatExists_data() {
    addUserRefusesANameThatExistsData();
}

void AdminToolTest::addUserRefusesANameThatExists() {
    QFETCH(QString, second);
    QFETCH(bool, refused);
    QTemporaryDir dir;
    const QString path = initDatabase(dir);
    // Different passwords for the first and the second attempt make it possible to tell from the
    // stored hash which of them is in force.
    const auto add = [&path](const QString& name, const QByteArray& password) {
        return runAdmin({QStringLiteral("add-user"), QStringLiteral("--db"), path,
                         QStringLiteral("--password-stdin"), name},
                        password + "\n");
    };
    QCOMPARE(add(QStringLiteral("张老师"), "Erstes-1").code, 0);
    QCOMPARE(add(QStringLiteral("Zhang"), "Erstes-1").code, 0);
    const QByteArray before = contents(path);
    const Run run = add(second, "Zweites-2");
    // A name that counts as another one is added: 张老师, Zhang and the new one make 3.
    if (!refused) {
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(Reader(path).scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt(), 3);
        return;
    }
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(QStringLiteral("用户名已存在")), qPrintable(run.err));
    QVERIFY2(run.err.contains(second), qPrintable(run.err));
    // Said before a password is asked for, not after it was typed twice.
    const Run asked = runAdmin({QStringLiteral("add-user"), QStringLiteral("--db"), path, second});
    // This run has neither the flag nor a terminal. Had it asked for the password first, it would
    // have stopped with the hint to --password-stdin, as in addUserRefusals; the taken name in the
    // message and the absent hint show that the name was looked up before.
    QCOMPARE(asked.code, 1);
    QVERIFY2(asked.err.contains(QStringLiteral("用户名已存在")) &&
                 !asked.err.contains(QStringLiteral("--password-stdin")),
             qPrintable(asked.err));
    // The refused password must not appear in the message either.
    QVERIFY(!run.err.contains(QStringLiteral("Zweites")));
    QCOMPARE(contents(path), before); // neither the account nor a history row
    const QList<QVariantList> rows = Reader(path).rows(
        QStringLiteral("SELECT Password FROM 超级用户 WHERE UserName = '张老师'"));
    // The one account of that name is still the first, and its password still opens it.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(auth::checkPassword(QStringLiteral("Erstes-1"), rows.first().first()),
             auth::PasswordCheck::Match);
}

// Both runs find the name free before they write; the second finds it taken where it writes.
void AdminToolTest::addUserOfOneNameTwiceAtOnceAddsOne() {
    QTemporaryDir dir;
    const QString path = initDatabase(dir);
    {
        // The holder lives in a block of its own, so its connection is gone before the accounts
        // are counted over a new one.
        Reader holder(path);
        addUserTwiceAtOnce({QStringLiteral("--db"), path}, [&holder] {
            // BEGIN IMMEDIATE takes SQLite's write lock at once but leaves others free to read. So
            // both runs can look the name up while neither can write, which brings about the
            // overlap this case is about.
            QVERIFY(holder.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QTest::qWait(1500); // well within the tools' wait for a lock
            QVERIFY(holder.exec(QStringLiteral("COMMIT")));
        });
    }
    QCOMPARE(Reader(path).scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt(), 1);
}

// The two passwords differ in the last byte only: 令 is E4 BB A4 in UTF-8 and 今 is E4 BB 8A. A
// comparison that stopped early or looked at ASCII alone would take them for equal.
void AdminToolTest::terminalPasswordIsReadTwiceWithoutEcho_data() {
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<bool>("added");
    QTest::newRow("typed the same twice") << QByteArray("Kw9-口令") << true;
    QTest::newRow("typed differently") << QByteArray("Kw9-口今") << false;
}

void AdminToolTest::terminalPasswordIsReadTwiceWithoutEcho() {
    QFETCH(QByteArray, second);
    QFETCH(bool, added);
    const QByteArray first("Kw9-口令");
    QTemporaryDir dir;
    const QString path = initDatabase(dir);

    // A pseudo-terminal stands in for the operator's; it echoes unless the tool turns echo off.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0);
    // The other end of the pseudo-terminal can be opened only after both calls have succeeded, in
    // this order.
    QVERIFY(grantpt(master) == 0 && unlockpt(master) == 0);
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    // Without blocking, the reading at the end stops as soon as nothing is left, instead of
    // waiting for output that never comes.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    QProcess process;
    // Standard input is the terminal, so isatty holds in the tool and it asks. Its standard error
    // stays a pipe, so prompts and messages arrive there, apart from anything the terminal echoes.
    process.setStandardInputFile(slave);
    process.start(
        Tool, {QStringLiteral("add-user"), QStringLiteral("--db"), path, QStringLiteral("admin")});
    QVERIFY(process.waitForStarted());
    QByteArray prompts;
    // Counts the ends of prompts in all that has come on standard error so far, so 2 means that
    // the second question has been asked. It also ends when the tool has exited, so a tool that
    // never asks fails the check and does not hang the test.
    const auto waitForPrompt = [&](int count) {
        while (prompts.count(": ") < count && process.state() == QProcess::Running) {
            process.waitForReadyRead(200);
            prompts += process.readAllStandardError();
        }
        return prompts.count(": ") >= count;
    };
    // Typing has to wait for the prompt. readHiddenLine turns the echo off with TCSAFLUSH, which
    // throws away what was typed before, and shows the prompt only after that; a password written
    // earlier would be lost.
    QVERIFY(waitForPrompt(1));
    QCOMPARE(write(master, first.constData(), size_t(first.size())), ssize_t(first.size()));
    QCOMPARE(write(master, "\n", 1), ssize_t(1));
    // The same holds for the second question: restoring the echo after the first line flushes the
    // input once more.
    QVERIFY(waitForPrompt(2));
    QCOMPARE(write(master, second.constData(), size_t(second.size())), ssize_t(second.size()));
    QCOMPARE(write(master, "\n", 1), ssize_t(1));
    QVERIFY(process.waitForFinished(30000));
    prompts += process.readAllStandardError();

    // Read after the tool has ended, when all that the terminal echoed has arrived. Line ends may
    // be there, since ECHONL echoes them even while other characters stay hidden.
    QByteArray echoed;
    char buffer[512];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        echoed.append(buffer, n);
    close(master);

    // Both passwords begin with these three ASCII letters, so one search covers either of them,
    // whole or cut short.
    QVERIFY2(!echoed.contains("Kw9"), echoed.constData());
    QVERIFY(!prompts.contains("Kw9"));
    // An invalid value stands for no account at all, which is what two differing entries must
    // leave.
    const QVariant stored = Reader(path).scalar(QStringLiteral("SELECT Password FROM 超级用户"));
    if (added) {
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(auth::checkPassword(QString::fromUtf8(first), stored), auth::PasswordCheck::Match);
    } else {
        QCOMPARE_NE(process.exitCode(), 0);
        // The message comes on the same stream as the prompts, which is why they were read to the
        // end after the tool finished.
        QVERIFY2(QString::fromUtf8(prompts).contains(QStringLiteral("两次输入的密码不一致")),
                 prompts.constData());
        QVERIFY(!stored.isValid());
    }
}

// Two commands with six kinds each make twelve rows. Each kind has its own words, so the operator
// learns what is wrong with the path; for a file that does not exist the message must name init,
// the command that makes one.
void AdminToolTest::refusesWhatIsNotItsDatabase_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    for (const char* command : {"add-user", "demo"}) {
        const QString c = QString::fromLatin1(command);
        QTest::addRow("%s: random bytes", command) << c << "random"
                                                   << "不是本程序的数据库";
        QTest::addRow("%s: Access file", command) << c << "access"
                                                  << "Access";
        QTest::addRow("%s: empty file", command) << c << "empty"
                                                 << "空的";
        QTest::addRow("%s: SQLite without our tables", command) << c << "foreign"
                                                                << "没有表";
        QTest::addRow("%s: missing file", command) << c << "missing"
                                                   << "init";
        QTest::addRow("%s: missing directory", command) << c << "nodir"
                                                        << "不存在";
    }
}

void AdminToolTest::refusesWhatIsNotItsDatabase() {
    QFETCH(QString, command);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("db5.mdb"));
    if (kind == QLatin1String("random"))
        writeFile(path, randomBytes());
    else if (kind == QLatin1String("access"))
        writeFile(path, accessFile());
    else if (kind == QLatin1String("empty"))
        writeFile(path, QByteArray());
    else if (kind == QLatin1String("foreign")) {
        // A real database of the tool with one table taken out. It opens as SQLite and has the
        // other tables, so only a look at the tables one by one finds it unfit.
        Reader(initDatabase(dir)).exec(QStringLiteral("DROP TABLE 课程"));
    } else if (kind == QLatin1String("nodir"))
        path = dir.filePath(QStringLiteral("gone/db5.mdb"));
    // For the kinds "missing" and "nodir" there is no file to compare; there the listing below
    // shows that the tool did not create one while trying to open it.
    const QByteArray before = contents(path);
    const QStringList listing = entries(dir.path());

    QStringList arguments{command, QStringLiteral("--db"), path};
    if (command == QLatin1String("add-user"))
        arguments << QStringLiteral("--password-stdin") << QStringLiteral("admin");
    const Run run = runAdmin(arguments, "pw\n");
    QCOMPARE_NE(run.code, 0);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(contents(path), before);
    QCOMPARE(entries(dir.path()), listing);
}

// Checks the demo rows by rules and ranges, not against a fixed list, so the sample texts may
// change as long as the rows keep the shape tested here.
void AdminToolTest::demoFillsRowsThatKeepTheRules() {
    QTemporaryDir dir;
    const QString path = initDatabase(dir);
    const Run run = runAdmin({QStringLiteral("demo"), QStringLiteral("--db"), path});
    QCOMPARE(run.code, 0);
    Reader r(path);
    const auto count = [&](const char* sql) { return r.scalar(QString::fromUtf8(sql)).toInt(); };

    const int students = count("SELECT count(*) FROM 学生");
    QVERIFY2(students >= 200 && students <= 1000, qPrintable(QString::number(students)));
    QVERIFY(count("SELECT count(*) FROM 课程") >= 15 && count("SELECT count(*) FROM 课程") <= 30);
    // More grades than students, so on average a student has more than one course.
    QVERIFY(count("SELECT count(*) FROM 学生与课程") > students);
    QVERIFY(count("SELECT count(DISTINCT 院系) FROM 学生") >= 3);
    QVERIFY(count("SELECT count(DISTINCT 专业) FROM 学生") >= 3);
    QVERIFY(count("SELECT count(DISTINCT 班级) FROM 学生") >= 3);

    // The rules the forms keep hold in the demo too.
    QCOMPARE(count("SELECT count(*) - count(DISTINCT 学号) FROM 学生"), 0);
    // count(DISTINCT) passes over Null, so the difference shows repeats and gaps alike: three rows
    // with C1, C1 and Null would give 3 - 1 = 2.
    QCOMPARE(count("SELECT count(*) - count(DISTINCT 课程号) FROM 课程"), 0);
    // The table itself lets a student have a course twice, as the init case shows, so the demo has
    // to keep this rule by itself.
    QCOMPARE(count("SELECT count(*) FROM (SELECT 1 FROM 学生与课程 GROUP BY 学号, 课程号 HAVING "
                   "count(*) > 1)"),
             0);
    // A grade row carries a copy of the course's name. The number and the name must both match one
    // course, so a copy that differs is reported just as an unknown student or course is.
    QCOMPARE(count("SELECT count(*) FROM 学生与课程 g WHERE NOT EXISTS (SELECT 1 FROM 学生 s WHERE "
                   "s.学号 = g.学号) "
                   "OR NOT EXISTS (SELECT 1 FROM 课程 c WHERE c.课程号 = g.课程号 AND c.课程名称 = "
                   "g.课程名称)"),
             0);

    // Every remark is the band word of its score; every band occurs, failing ones included.
    QHash<QString, int> bands;
    for (const QVariantList& row : r.rows(QStringLiteral("SELECT 成绩, 备注 FROM 学生与课程"))) {
        // Null and text have neither type, so this also says that each demo row has a score.
        QVERIFY(row.at(0).typeId() == QMetaType::Double ||
                row.at(0).typeId() == QMetaType::LongLong);
        const double score = row.at(0).toDouble();
        QVERIFY(score >= 0 && score <= 100);
        // The lower bound belongs to the band: 60 is 及格, 59.5 is 不及格 and 90 is 优异. Every score
        // from 90 up falls to the last branch.
        const char* band = score < 60   ? "不及格"
                           : score < 70 ? "及格"
                           : score < 80 ? "中等"
                           : score < 90 ? "良好"
                                        : "优异";
        QCOMPARE(row.at(1).toString(), QString::fromUtf8(band));
        ++bands[row.at(1).toString()];
    }
    // Each remark has been matched to one of five words, so five different ones mean that no band
    // is left without a row.
    QCOMPARE(bands.size(), 5);
    QVERIFY(bands.value(QStringLiteral("不及格")) > 0);

    // Details look like a Chinese school's.
    const QRegularExpression name(QStringLiteral("^\\p{Han}{2,4}$"));
    const QRegularExpression postcode(QStringLiteral("^[0-9]{6}$"));
    // Either eleven digits beginning with 1, or an area code of three or four digits beginning
    // with 0, a hyphen and seven or eight digits.
    const QRegularExpression phone(QStringLiteral("^(1[0-9]{10}|0[0-9]{2,3}-[0-9]{7,8})$"));
    int han = 0, emptyNotes = 0, notes = 0;
    for (const QVariantList& row :
         r.rows(QStringLiteral("SELECT 名字, 性别, 出生年月, 民族, 邮政编码, 电话号码, 附注, 地址, "
                               "父母姓名 FROM 学生"))) {
        QVERIFY2(name.match(row.at(0).toString()).hasMatch(), qPrintable(row.at(0).toString()));
        QVERIFY(row.at(1) == QStringLiteral("男") || row.at(1) == QStringLiteral("女"));
        // The stored text must already be in the form parseDate returns. One it cannot read turns
        // into the empty text and then differs from what is stored.
        QCOMPARE(data::parseDate(row.at(2).toString()).value_or(QString()), row.at(2).toString());
        QVERIFY(row.at(3).toString().endsWith(QStringLiteral("族")));
        han += row.at(3) == QStringLiteral("汉族");
        QVERIFY(postcode.match(row.at(4).toString()).hasMatch());
        QVERIFY2(phone.match(row.at(5).toString()).hasMatch(), qPrintable(row.at(5).toString()));
        QVERIFY(!row.at(6).isNull()); // empty notes are the empty text, as the forms write them
        (row.at(6).toString().isEmpty() ? emptyNotes : notes)++;
        QVERIFY(!row.at(7).toString().isEmpty() && !row.at(8).toString().isEmpty());
    }
    // A clear majority but not everybody: with 400 students 400 * 3 / 4 is 300, so 301 to 399
    // pass.
    QVERIFY(han > students * 3 / 4 && han < students);
    QVERIFY(emptyNotes > 0 && notes > 0);
    QCOMPARE(count("SELECT count(*) FROM 课程 WHERE 课程名称 = '' OR 授课老师 = ''"), 0);
}

void AdminToolTest::demoIsRepeatableAndRefusesAFilledDatabase() {
    QTemporaryDir first, second, third;
    // All columns of the three tables in the order of writing, so two dumps are equal only if
    // values and order both agree.
    const auto dump = [](const QString& path) {
        Reader r(path);
        QList<QVariantList> all;
        for (const char* table : {"学生", "课程", "学生与课程"})
            all += r.rows(
                QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(QString::fromUtf8(table)));
        return all;
    };
    // Three directories are needed because initDatabase uses one fixed file name.
    const QString a = initDatabase(first), b = initDatabase(second), c = initDatabase(third);
    QCOMPARE(runAdmin({QStringLiteral("demo"), QStringLiteral("--db"), a}).code, 0);
    QCOMPARE(runAdmin({QStringLiteral("demo"), QStringLiteral("--db"), b}).code, 0);
    QCOMPARE(runAdmin({QStringLiteral("demo"), QStringLiteral("--db"), c, QStringLiteral("--seed"),
                       QStringLiteral("7")})
                 .code,
             0);
    // The first two runs use the default seed and must agree row for row. The third has another
    // seed and must differ, which shows that the seed has an effect and that the dumps are not
    // equal merely for being empty.
    const QList<QVariantList> rows = dump(a);
    QCOMPARE(dump(b), rows);
    QVERIFY(dump(c) != rows);

    const QByteArray before = contents(a);
    // The rows of the first run are in the way now. Adding a second set would repeat student and
    // course numbers, so the tool refuses and leaves the file byte for byte as it was.
    const Run again = runAdmin({QStringLiteral("demo"), QStringLiteral("--db"), a});
    QCOMPARE_NE(again.code, 0);
    QVERIFY2(again.err.contains(QStringLiteral("已经有")), qPrintable(again.err));
    QCOMPARE(contents(a), before);
}

// The first column is SQL to run before init; an empty one leaves the database as created.
void AdminToolTest::serverInit_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("an empty database") << QString() << 0 << QStringLiteral("建好四张空表");
    QTest::newRow("a database holding a table")
        << QStringLiteral("CREATE TABLE 旧表 (x integer)") << 1 << QStringLiteral("不是空的");
}

void AdminToolTest::serverInit() {
    QFETCH(QString, before);
    QFETCH(int, code);
    QFETCH(QString, message);
    // Made without the program's tables, since creating them is what is tested here.
    TestDatabase server(false);
    if (!before.isEmpty())
        server.exec(before);
    const Run run = runAdmin(onServer(server, {QStringLiteral("init")}));
    QCOMPARE(run.code, code);
    // Success is told on standard output and a refusal on standard error; joining the two lets one
    // check serve both rows.
    QVERIFY2((run.out + run.err).contains(message), qPrintable(run.out + run.err));
    const QStringList tables = server.rows(
        QStringLiteral("SELECT table_name FROM information_schema.tables WHERE table_schema = "
                       "'public' ORDER BY table_name"));
    if (code != 0) {
        // The refused init must leave the one table it found and add none of its own, not even a
        // part of them.
        QCOMPARE(tables, QStringList{QStringLiteral("旧表")});
        return;
    }
    // The program's five tables, its change history, the ones only the sign-in functions read,
    // the one naming a password change's history row and the schema's version.
    QCOMPARE(tables, (QStringList{"taruvio_history_names", "taruvio_schema", "taruvio_sign_in_challenges", "taruvio_sign_in_counts",
                                  "taruvio_sign_in_secret", "taruvio_sign_in_sessions", "修改记录",
                                  "学校信息", "学生", "学生与课程", "课程", "超级用户"}));
    // The schema's columns in their order, then the row identity the program manages.
    for (const data::schema::Table& table :
         data::schema::tables() + QList<data::schema::Table>{data::history::table()}) {
        // The expected columns come from the program's schema, so a column added there is followed
        // here without a change. Each is written as name|type, the form in which the rows of the
        // query below arrive.
        QStringList expected;
        for (const data::schema::Column& c : table.columns)
            expected << data::schema::serverColumnName(c.name) + QLatin1Char('|') +
                            data::schema::serverColumnType(c);
        expected << data::schema::RowIdColumn + QStringLiteral("|bigint");
        // And who wrote each history row: the server's trigger or a role itself.
        if (table.name == data::history::Table)
            expected << data::history::ServerWriterColumn + QStringLiteral("|text");
        // A column without a collation of its own has Null there, and Null would swallow the
        // joined text, so COALESCE puts the empty text in its place. The row identity thus reads
        // rowid-column|bigint with nothing after it, while a column with a collation carries its
        // name in quotes.
        QCOMPARE(server.rows(QStringLiteral("SELECT column_name, data_type || COALESCE(' "
                                            "COLLATE \"' || collation_name || '\"', '') FROM "
                                            "information_schema.columns WHERE table_name = ? "
                                            "ORDER BY ordinal_position"),
                             {table.name}),
                 expected);
    }
    // A second init finds the tables and changes nothing.
    server.exec(QStringLiteral("INSERT INTO 课程 (课程号) VALUES ('C1')"));
    const Run again = runAdmin(onServer(server, {QStringLiteral("init")}));
    QCOMPARE(again.code, 1);
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 课程")).toInt(), 1);
}

// A database made before the look-up indexes carried the row identity gets them from init, its
// rows untouched and the indexes of one column gone; a second init finds nothing to add and
// refuses, as on any database that is not empty.
void AdminToolTest::serverInitAddsTheLookUpIndexesToAnOlderDatabase() {
    TestDatabase server;
    // Leaves out the indexes behind primary keys and unique rules and those of the sign-in and
    // history tables, so only the look-up indexes remain. The names are sorted here and not by the
    // server, whose order depends on its collation.
    const auto indexes = [&server] {
        QStringList names = server.rows(QStringLiteral(
            "SELECT indexname FROM pg_indexes WHERE schemaname = current_schema() AND indexname "
            "NOT LIKE '%pkey' AND indexname NOT LIKE '%唯一' AND tablename <> ALL "
            "(ARRAY['taruvio_sign_in_counts', 'taruvio_sign_in_challenges', "
            "'taruvio_sign_in_sessions', 'taruvio_sign_in_secret', '修改记录'])"));
        names.sort();
        return names;
    };
    // Taken from the new database first: this is the state that init must bring back, and
    // comparing it with the written-out list makes sure it is not empty to begin with.
    const QStringList current = indexes();
    QStringList expected{"学生与课程_学号_行", "学生与课程_课程号_行", "学生_学号_行",
                         "学生_班级_行", "课程_课程号_行"};
    expected.sort();
    QCOMPARE(current, expected);
    for (const QString& name : current)
        server.exec(QStringLiteral("DROP INDEX \"%1\"").arg(name));
    // Together with the loop above this gives the older state: the wide indexes gone, two of one
    // column in their place. These two must disappear again, or the comparison after init finds
    // them.
    server.exec(QStringLiteral("CREATE INDEX 学生_学号 ON 学生 (学号)"));
    server.exec(QStringLiteral("CREATE INDEX 学生与课程_学号 ON 学生与课程 (学号)"));
    // One student and one grade show that adding the indexes leaves the rows alone.
    server.addStudent(QStringLiteral("S1"));
    server.addGrade(QStringLiteral("S1"), QStringLiteral("C1"), 80, QStringLiteral("数学"),
                    QString());
    const Run run = runAdmin(onServer(server, {QStringLiteral("init")}));
    QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains(QStringLiteral("索引")), qPrintable(run.out));
    QCOMPARE(indexes(), current);
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 学生与课程")).toInt(), 1);
    // With everything in place there is nothing left to add, so the refusal for a database that is
    // not empty applies.
    const Run again = runAdmin(onServer(server, {QStringLiteral("init")}));
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains(QStringLiteral("不是空的")), qPrintable(again.err));
    QCOMPARE(indexes(), current);
}

void AdminToolTest::serverAddUserStoresAHashThatVerifies() {
    TestDatabase server;
    const QString name = QStringLiteral(" 张老师 ");
    const QString password = QStringLiteral("密码 s3cret");
    const Run run = runAdmin(
        onServer(server, {QStringLiteral("add-user"), QStringLiteral("--password-stdin"), name}),
        password.toUtf8() + "\n");
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY(!(run.out + run.err).contains(password));
    const QStringList rows = server.rows(QStringLiteral("SELECT UserName, Password FROM 超级用户"));
    QCOMPARE(rows.size(), 1);
    // Rows arrive as one text joined by "|". The name is the part before the first one and the
    // hash everything after it, so a "|" inside the hash would do no harm.
    const QString stored = rows.first().section(QLatin1Char('|'), 0, 0);
    const QString hash = rows.first().section(QLatin1Char('|'), 1);
    QCOMPARE(stored, name);
    QVERIFY(auth::isPasswordHash(hash));
    QCOMPARE(auth::checkPassword(password, hash), auth::PasswordCheck::Match);
    QCOMPARE(auth::checkPassword(password + QLatin1Char('x'), hash), auth::PasswordCheck::NoMatch);
}

void AdminToolTest::serverAddUserRefusesANameThatExists_data() {
    addUserRefusesANameThatExistsData();
}

void AdminToolTest::serverAddUserRefusesANameThatExists() {
    QFETCH(QString, second);
    QFETCH(bool, refused);
    TestDatabase server;
    const auto add = [&server](const QString& name, const QByteArray& password) {
        return runAdmin(onServer(server, {QStringLiteral("add-user"),
                                          QStringLiteral("--password-stdin"), name}),
                        password + "\n");
    };
    QCOMPARE(add(QStringLiteral("张老师"), "Erstes-1").code, 0);
    QCOMPARE(add(QStringLiteral("Zhang"), "Erstes-1").code, 0);
    const QString history = QStringLiteral("SELECT count(*) FROM 修改记录");
    // Counted after the two accounts were added, as adding them may write history too; only the
    // refused run lies between this count and the next.
    const int rowsBefore = server.scalar(history).toInt();
    const Run run = add(second, "Zweites-2");
    // Read right after the run and used by both outcomes: 3 if the name counts as another one, 2
    // if it was refused.
    const int accounts = server.scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt();
    if (!refused) {
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(accounts, 3);
        return;
    }
    QCOMPARE(run.code, 1);
    QVERIFY2(run.err.contains(QStringLiteral("用户名已存在")), qPrintable(run.err));
    QCOMPARE(accounts, 2);
    QCOMPARE(server.scalar(history).toInt(), rowsBefore);
    // The name is bound and not written into the SQL. A single hash that matches the first
    // password shows that the account was neither doubled nor changed.
    const QStringList hashes =
        server.rows(QStringLiteral("SELECT Password FROM 超级用户 WHERE UserName = ?"), {second});
    QCOMPARE(hashes.size(), 1);
    QCOMPARE(auth::checkPassword(QStringLiteral("Erstes-1"), hashes.first()),
             auth::PasswordCheck::Match);
}

void AdminToolTest::serverAddUserOfOneNameTwiceAtOnceAddsOne() {
    TestDatabase server;
    // The lock must be held on a connection of the test's own, apart from the one the fixture uses
    // for the query below, which has to go on working meanwhile.
    const data::ServerConfig config = data::parseServerUrl(server.serverUrl());
    const QString name = QStringLiteral("holder");
    {
        QSqlDatabase holder = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        holder.setHostName(config.host);
        holder.setPort(config.port);
        holder.setDatabaseName(config.database);
        holder.setUserName(PgServer::shared()->user());
        QVERIFY2(holder.open(), qPrintable(holder.lastError().text()));
        QSqlQuery q(holder);
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        // The history row each writes last: both runs are inside their writes when it is let
        // go, the first waiting on the history, the second on the accounts it has locked.
        QVERIFY(q.exec(QStringLiteral("LOCK TABLE 修改记录 IN ACCESS EXCLUSIVE MODE")));
        addUserTwiceAtOnce(onServer(server, {}), [&] {
            // Lets go only when the server reports both runs as waiting for a lock, so the overlap
            // is observed and not hoped for after a fixed time. The limit keeps a run that ended
            // early from holding the test up for ever.
            QTRY_VERIFY_WITH_TIMEOUT(
                server.scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                             "application_name = 'taruvio-admin' AND "
                                             "wait_event_type = 'Lock'"))
                        .toInt() == 2,
                20000);
            QVERIFY(q.exec(QStringLiteral("COMMIT")));
        });
        holder.close();
    }
    // Qt asks that no QSqlDatabase or QSqlQuery of a connection is left when it is removed; the
    // block above has ended the life of both.
    QSqlDatabase::removeDatabase(name);
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt(), 1);
}

// The demo is run once on a file and once on the server with the same default seed, and the two
// results are compared as texts.
void AdminToolTest::serverDemoWritesTheFilesRows() {
    TestDatabase server;
    QTemporaryDir dir;
    const QString file = initDatabase(dir);
    QCOMPARE(runAdmin({QStringLiteral("demo"), QStringLiteral("--db"), file}).code, 0);
    const Run run = runAdmin(onServer(server, {QStringLiteral("demo")}));
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("已填入演示数据")), qPrintable(run.out));

    // The same rows as on a file, value by value: dates as dates, scores as numbers.
    Reader reader(file);
    // Writes each row the way the server fixture gives its own: cells as display texts, Null as
    // <null>, joined by "|". Null and the empty text thus stay apart in the comparison.
    const QStringList onFile = demoRows([&](const QString& table) {
        QStringList rows;
        for (const QVariantList& row :
             reader.rows(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table))) {
            QStringList cells;
            for (const QVariant& v : row)
                cells << (v.isNull() ? QStringLiteral("<null>") : data::displayText(v));
            rows << cells.join(QLatin1Char('|'));
        }
        return rows;
    });
    // Ordered by the row identity as on the file, so the order of writing is compared too.
    const QStringList onTheServer = demoRows([&](const QString& table) {
        return server.rows(QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(table));
    });
    // Guards the comparison that follows: two empty lists would be equal as well.
    QVERIFY(onFile.size() > 1000);
    QCOMPARE(onTheServer, onFile);
    // As text the number 85 and the word "85" look alike, so the type is asked of the server;
    // every row must count as double precision.
    QCOMPARE(server
                 .scalar(QStringLiteral("SELECT count(*) FROM 学生与课程 WHERE pg_typeof(成绩) = "
                                        "'double precision'::regtype"))
                 .toInt(),
             server.scalar(QStringLiteral("SELECT count(*) FROM 学生与课程")).toInt());

    const Run again = runAdmin(onServer(server, {QStringLiteral("demo")}));
    QCOMPARE(again.code, 1);
    QVERIFY2(again.err.contains(QStringLiteral("已经有")), qPrintable(again.err));
}

void AdminToolTest::serverCommandLine_data() {
    // In these rows code 2 stands for a command line the tool refuses before any work, and code 1
    // for one it understood but could not carry out.
    QTest::addColumn<QStringList>("arguments"); // SERVER stands for the fixture's url
    QTest::addColumn<bool>("withSchema");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    const QString server = QStringLiteral("--server");
    const QString url = QStringLiteral("SERVER");
    QTest::newRow("--server with --db")
        << QStringList{QStringLiteral("init"), server, url, QStringLiteral("--db"),
                       QStringLiteral("db5.mdb")}
        << false << 2 << QStringLiteral("--server 和 --db 不能同时使用");
    QTest::newRow("another scheme")
        << QStringList{QStringLiteral("check"), server, QStringLiteral("postgres://h/taruvio")}
        << true << 2
        << QStringLiteral("--server 后的“postgres://h/taruvio”不是本程序能用的服务器地址。请写成 "
                          "postgresql://主机:端口/数据库名");
    // The address is refused because it carries a password. The run's output is also searched for
    // that password, so the message may show the right form but not what was typed.
    QTest::newRow("a password in the url")
        << QStringList{QStringLiteral("backup"), server,
                       QStringLiteral("postgresql://clerk:secret@h/taruvio")}
        << true << 2 << QStringLiteral("postgresql://主机:端口/数据库名");
    QTest::newRow("a password as a parameter")
        << QStringList{QStringLiteral("check"), server,
                       QStringLiteral("postgresql://h/taruvio?sslmode=require&password=secret")}
        << true << 2 << QStringLiteral("不认识的选项“password”");
    QTest::newRow("an sslmode the tool does not take")
        << QStringList{QStringLiteral("check"), server,
                       QStringLiteral("postgresql://h/taruvio?sslmode=prefer")}
        << true << 2 << QStringLiteral("sslmode=“prefer”不是本程序能用的值");
    QTest::newRow("a command without a server form")
        << QStringList{QStringLiteral("import"), QStringLiteral("old.mdb"), server, url} << true
        << 2 << QStringLiteral("--server 只用于");
    QTest::newRow("nothing listening")
        << QStringList{QStringLiteral("init"), server,
                       QStringLiteral("postgresql://127.0.0.1:1/taruvio")}
        << false << 1
        << QStringLiteral("连不上数据库服务器 postgresql://127.0.0.1:1/taruvio。请检查这台电脑的"
                          "网络连接、--server 给出的服务器地址和端口");
    // The replacement turns this into the fixture's address with _other at its end, which gives
    // the database name taruvio_test_other. The expected message relies on the fixture's database
    // being called taruvio_test.
    QTest::newRow("no such database")
        << QStringList{QStringLiteral("demo"), server, QStringLiteral("SERVER_other")} << true << 1
        << QStringLiteral("没有数据库 taruvio_test_other。请检查 --server 给出的地址中的数据库名");
    const QString unknownUser =
        QStringLiteral("没有用户 no_such_clerk。请检查 --user 给出的用户名");
    QTest::newRow("no such user") << QStringList{QStringLiteral("demo"), server, url,
                                                 QStringLiteral("--user"),
                                                 QStringLiteral("no_such_clerk")}
                                  << true << 1 << unknownUser;
    // The server and the database are there, but the fixture is made without the schema, so the
    // run gets as far as looking for the tables.
    QTest::newRow("a database without the tables")
        << QStringList{QStringLiteral("add-user"), QStringLiteral("--password-stdin"),
                       QStringLiteral("admin"), server, url}
        << false << 1 << QStringLiteral("不是本程序的数据库:其中没有表“学生”");
}

void AdminToolTest::serverCommandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, withSchema);
    QFETCH(int, code);
    QFETCH(QString, message);
    // Made for rows that never reach it as well, so that each of them runs in a directory of its
    // own.
    TestDatabase fixture(withSchema);
    for (QString& a : arguments)
        a.replace(QStringLiteral("SERVER"), fixture.serverUrl());
    // The row's own --user, given after the fixture's, is the one taken.
    const Run run =
        runAdmin(QStringList{QStringLiteral("--user"), PgServer::shared()->user()} + arguments,
                 "pw\n", fixture.directory());
    QCOMPARE(run.code, code);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // What the command line gave is not attributed to a taruvio.conf.
    QVERIFY2(!run.err.contains(QStringLiteral("taruvio.conf")), qPrintable(run.err));
    // A password written into the url anyway is not repeated.
    QVERIFY(!(run.out + run.err).contains(QStringLiteral("secret")));
    // A refused or failed server command must not fall back to the default file, which would
    // appear under this name in the working directory. The row that names both targets is covered
    // by this too.
    QVERIFY(!QFileInfo::exists(QDir(fixture.directory()).filePath(QStringLiteral("db5.mdb"))));
}

// The tool beside a taruvio.conf works on the server it names, as the program does; --db still
// means a file.
void AdminToolTest::serverNamedByTaruvioConfIsTheDefault() {
    // The copied tool finds a copy of the fixture's taruvio.conf beside it and is run without
    // --server, so the configuration alone leads it to the database.
    TestDatabase server;
    QTemporaryDir programDir;
    const QString program = programDir.filePath(QStringLiteral("taruvio-admin"));
    QVERIFY(QFile::copy(Tool, program));
    QVERIFY(QFile::copy(QDir(server.directory()).filePath(QStringLiteral("taruvio.conf")),
                        programDir.filePath(QStringLiteral("taruvio.conf"))));

    Run run = runProgram(
        program,
        {QStringLiteral("add-user"), QStringLiteral("--password-stdin"), QStringLiteral("admin")},
        "pw\n", programDir.path());
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(server.rows(QStringLiteral("SELECT UserName FROM 超级用户")),
             QStringList{QStringLiteral("admin")});
    run = runProgram(program, {QStringLiteral("check")}, {}, programDir.path());
    QCOMPARE(run.code, 0);
    // The report names the server it looked at, which shows that check did not quietly turn to a
    // file.
    QVERIFY2(run.out.contains(server.serverUrl()), qPrintable(run.out));
    QVERIFY(!QFileInfo::exists(programDir.filePath(QStringLiteral("db5.mdb"))));
    // --user still names the role on the server taruvio.conf names.
    run = runProgram(
        program,
        {QStringLiteral("check"), QStringLiteral("--user"), QStringLiteral("no_such_role")}, {},
        programDir.path());
    // A role that does not exist has to appear in the error. Had --user been ignored, the run
    // would have succeeded with the role from before.
    QVERIFY2(run.code != 0 && run.err.contains(QStringLiteral("no_such_role")),
             qPrintable(run.out + run.err));

    run = runProgram(program,
                     {QStringLiteral("init"), QStringLiteral("--db"), QStringLiteral("file.mdb")},
                     {}, programDir.path());
    QCOMPARE(run.code, 0);
    QVERIFY(QFileInfo::exists(programDir.filePath(QStringLiteral("file.mdb"))));
    // A command that opens the file it names writes there, not on the server.
    run =
        runProgram(program,
                   {QStringLiteral("add-user"), QStringLiteral("--db"), QStringLiteral("file.mdb"),
                    QStringLiteral("--password-stdin"), QStringLiteral("file-user")},
                   "pw\n", programDir.path());
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QCOMPARE(Reader(programDir.filePath(QStringLiteral("file.mdb")))
                 .column(QStringLiteral("SELECT UserName FROM 超级用户")),
             QStringList{QStringLiteral("file-user")});
    // The account added to the file must not appear on the server: still only the one from the
    // start of this case.
    QCOMPARE(server.rows(QStringLiteral("SELECT UserName FROM 超级用户")),
             QStringList{QStringLiteral("admin")});

    // A taruvio.conf that names no server exactly is refused, never passed over for db5.mdb.
    writeFile(programDir.filePath(QStringLiteral("taruvio.conf")), "[database]\nurl=db5.mdb\n");
    run = runProgram(program, {QStringLiteral("check")}, {}, programDir.path());
    // The same code as for a command line that cannot be used; the message shows the form an
    // address must have.
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(QStringLiteral("postgresql://主机:端口/数据库名")),
             qPrintable(run.err));
}

void AdminToolTest::schoolShowsAndSetsWithItsHistory() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db5.mdb"));
    QCOMPARE(runAdmin({QStringLiteral("init"), QStringLiteral("--db"), path}).code, 0);
    // The function opens a new reader for each query, so it sees what the separate tool process
    // has saved since the last one.
    schoolSteps({QStringLiteral("--db"), path},
                [&](const QString& sql) { return Reader(path).rowTexts(sql); });
    const Run check = runAdmin({QStringLiteral("check"), QStringLiteral("--db"), path});
    QVERIFY2(check.code == 0, qPrintable(check.out + check.err));

    // A file of an older version, without the table: read as unset, given the table at the
    // first save, and sound to check before and after.
    const QString older = dir.filePath(QStringLiteral("older.mdb"));
    QCOMPARE(runAdmin({QStringLiteral("init"), QStringLiteral("--db"), older}).code, 0);
    // Dropping the table and setting the version back to 2 belong together: the first takes away
    // what the older file did not have, the second makes the file say that it is older.
    Reader(older).run(QStringLiteral("DROP TABLE 学校信息"));
    Reader(older).run(QStringLiteral("PRAGMA user_version = 2"));
    QCOMPARE(runAdmin({QStringLiteral("check"), QStringLiteral("--db"), older}).code, 0);
    // The same steps with the same expectations as on a new file. What the first save adds to the
    // history while it brings the file up to date is left out by the filter in schoolSteps.
    schoolSteps({QStringLiteral("--db"), older},
                [&](const QString& sql) { return Reader(older).rowTexts(sql); });
    QCOMPARE(runAdmin({QStringLiteral("check"), QStringLiteral("--db"), older}).code, 0);
}

void AdminToolTest::serverSchoolShowsAndSetsWithItsHistory() {
    TestDatabase server;
    // The target is handed over without a command, and the fixture's own connection reads the
    // results.
    schoolSteps(onServer(server, {}), [&](const QString& sql) { return server.rows(sql); });
}

// A server set up by an older version lacks 学校信息: it reads as unset, a save says who must
// make the table, and the owner's upgrade makes it, with the triggers that guard it and write its
// history, leaving the rows as they were.
void AdminToolTest::serverInitAddsTheSchoolDetailsToAnOlderDatabase() {
    TestDatabase server;
    server.addStudent(QStringLiteral("S1"));
    // Set up for the clerks as a school's server is: the triggers and the clerks' rights.
    const Run clerks = runAdmin(onServer(
        server, {QStringLiteral("init"), QStringLiteral("--clerks"),
                 QStringLiteral("taruvio_fixture_clerks")}));
    QVERIFY2(clerks.code == 0, qPrintable(clerks.out + clerks.err));
    // PostgreSQL drops a table's triggers and granted rights together with the table, so the
    // upgrade has to restore all three; the checks further down look at each.
    server.exec(QStringLiteral("DROP TABLE 学校信息"));
    server.exec(QStringLiteral("UPDATE taruvio_schema SET version = 2"));
    // Reading must work before the upgrade: a table that is not there counts as details not set
    // and is no error.
    const Run shown = runAdmin(onServer(server, {QStringLiteral("school")}));
    QVERIFY2(shown.code == 0, qPrintable(shown.err));
    QVERIFY(shown.out.contains(QStringLiteral("学校名称:(未设定)")));
    // Saving needs the table, so it stops with the command that makes it. The same save is
    // repeated after the upgrade and then succeeds.
    const Run refused = runAdmin(onServer(
        server, {QStringLiteral("school"), QStringLiteral("--name"), QStringLiteral("一中")}));
    QCOMPARE(refused.code, 1);
    QVERIFY2(refused.err.contains(QStringLiteral("taruvio-admin upgrade --server")),
             qPrintable(refused.err));
    const Run upgrade = runAdmin(onServer(server, {QStringLiteral("upgrade")}));
    QVERIFY2(upgrade.code == 0, qPrintable(upgrade.out + upgrade.err));
    // Running upgrade again is no mistake: it ends with 0 and says that nothing is to be done,
    // unlike a second init, which ends with 1.
    const Run again = runAdmin(onServer(server, {QStringLiteral("upgrade")}));
    QVERIFY2(again.code == 0 && again.out.contains(QStringLiteral("已是第 3 版,不需要升级")),
             qPrintable(again.out + again.err));
    // Recorded and guarded as the other tables are.
    const auto triggersOn = [&](const QString& table) {
        // to_regclass turns the name into the table's identity, and tgisinternal leaves out the
        // triggers that PostgreSQL makes for constraints.
        return server
            .scalar(QStringLiteral("SELECT count(*) FROM pg_trigger WHERE tgrelid = "
                                   "to_regclass('%1') AND NOT tgisinternal")
                        .arg(table))
            .toInt();
    };
    QCOMPARE(triggersOn(QStringLiteral("学校信息")), triggersOn(QStringLiteral("学生")));
    // The number is fixed as well, since the comparison above would also hold if neither table had
    // a trigger.
    QCOMPARE(triggersOn(QStringLiteral("学校信息")), 2);
    // Asks the server for the clerks' right to read, as the test's own role may have rights that
    // the clerks lack.
    QVERIFY(server
                .scalar(QStringLiteral("SELECT has_table_privilege('taruvio_fixture_clerks', "
                                       "'学校信息', 'SELECT')"))
                .toBool());
    QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 1);
    const Run set = runAdmin(onServer(
        server, {QStringLiteral("school"), QStringLiteral("--name"), QStringLiteral("一中")}));
    QVERIFY2(set.code == 0, qPrintable(set.err));
    QCOMPARE(server.rows(QStringLiteral("SELECT 学校名称 FROM 学校信息")),
             QStringList{QStringLiteral("一中")});
}

void AdminToolTest::schoolRefusals_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    // Two blanks are trimmed to nothing, so they count as an empty name.
    QTest::newRow("an empty name") << QStringList{"--name", "  "} << "学校名称不能为空。";
    // The database is new and has no name yet, so an office alone would leave a record without
    // one. In schoolSteps the same option passes because a name was saved before.
    QTest::newRow("an office without any name")
        << QStringList{"--office", "教务处"} << "学校名称不能为空。";
    QTest::newRow("a line break") << QStringList{"--name", "第一\n中学"}
                                  << "学校名称中不能有换行、制表符等控制字符。";
    // One character over the limit; the message gives both the length found and the limit, so 101
    // and 100 must appear. The last row stays exactly on the limit for the name.
    QTest::newRow("a long office") << QStringList{"--name", "一中", "--office", QString(101, u'处')}
                                   << "签发部门太长了(101 个字符),最多 100 个字符。";
    // The bound itself is taken (no message: saved).
    QTest::newRow("the longest name") << QStringList{"--name", QString(100, u'校')} << "";
}

// A refused save says why in Chinese, exits 1 and writes nothing, not even the history row.
void AdminToolTest::schoolRefusals() {
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db5.mdb"));
    QCOMPARE(runAdmin({QStringLiteral("init"), QStringLiteral("--db"), path}).code, 0);
    const Run run =
        runAdmin(QStringList{QStringLiteral("school"), QStringLiteral("--db"), path} + options);
    // An empty message marks the row that is accepted: the details are then in the table as its
    // single row.
    if (message.isEmpty()) {
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(Reader(path).scalar(QStringLiteral("SELECT count(*) FROM 学校信息")).toInt(), 1);
        return;
    }
    QCOMPARE(run.code, 1);
    // The reason is followed directly by the sentence that nothing was changed, so the two are
    // compared as one text.
    QVERIFY2(run.err.contains(message + QStringLiteral("学校信息没有改动。")), qPrintable(run.err));
    Reader reader(path);
    // init leaves both tables empty, so any row found here was written by the refused run.
    QCOMPARE(reader.scalar(QStringLiteral("SELECT count(*) FROM 学校信息")).toInt(), 0);
    QCOMPARE(reader.scalar(QStringLiteral("SELECT count(*) FROM 修改记录")).toInt(), 0);
}

// Supplies main() with a QCoreApplication, so the tests need no display. The include that follows
// is needed because a class with Q_OBJECT is declared in this .cpp and moc's code for it has to be
// compiled along with it.
QTEST_GUILESS_MAIN(AdminToolTest)
#include "tst_admin.moc"
