// What the operator reads from taruvio-admin when a server command goes wrong: never a password,
// never Qt's or libpq's English, and the real cause in Chinese (a password file libpq passed over,
// a role without rights, a second migrate or init at the same time, a connection cut).
#include "pgsql/ServerConfig.h"
#include "support/AdminTool.h"
#include "support/PgServer.h"
#include "support/TestDatabase.h"
#include "toolcore/AdminOps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString Tool = AdminTool;
// Messages name this role, so englishIn takes it out by this constant. A new name here needs no
// second change there.
const QString Role = QStringLiteral("sekretaer");
// The part "pass" is a Latin word of four letters, so this password in a message would also be
// caught by englishIn, besides the direct check in passwordFiles.
const QString RolePassword = QStringLiteral("Kx9-pass");

// The Latin words left in a message once its urls, paths and the tool's own names are taken out:
// empty when everything else is Chinese.
QString englishIn(QString text, const QString& database) {
    // A url runs up to the first blank or non-ASCII character: \x21-\x7e is printable ASCII
    // without the blank. Chinese text or punctuation straight after a url therefore ends the match
    // and stays in the text.
    static const QRegularExpression urls(QStringLiteral("postgresql://[\\x21-\\x7e]*"));
    static const QRegularExpression paths(QStringLiteral("(?:~|\\b)?/[\\x21-\\x7e]*"));
    // The first alternative that fits wins, so taruvio-admin has to stand before taruvio. The
    // other way round, "taruvio" would be taken out first and "admin" would be left as an English
    // word.
    static const QRegularExpression names(
        QStringLiteral(
            "taruvio-admin|taruvio\\.conf|Taruvio|taruvio|PGPASSFILE|libpq|chmod|pg_hba\\.conf|"
            "long_timeout|--long-timeout|--timeout|--server|--user|migrate|init|restore|check|"
            "backup|sslmode|sslrootcert|"
            "prefer|disable|require|verify-ca|verify-full|TLS|%1")
            .arg(Role));
    // The urls go first: the path pattern would take "//host/name" out of a url and leave
    // "postgresql" behind as a word. The database name goes before the tool's own names, since a
    // database name containing one of them would be broken up and no longer found whole.
    text.remove(urls).remove(paths).remove(database).remove(names);
    QStringList words;
    // Three letters in a row count as a word, and digits, hyphens and underscores end it:
    // "Kx9-pass" gives "pass", while "db" alone passes.
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]{3,}"));
    for (const QRegularExpressionMatch& m : latin.globalMatch(text))
        words << m.captured(0);
    // The words themselves are returned rather than a yes or no, so a failing case can print what
    // it found.
    return words.join(QLatin1Char(' '));
}

// Starts the tool and returns while it still runs, so a case can start a second one or act on the
// server meanwhile. The caller owns the process and hands it to finish, which waits for it and
// deletes it. The input is written whole and the channel closed behind it, so a command that reads
// standard input meets its end instead of waiting for more.
QProcess* startTool(const QStringList& arguments, const QProcessEnvironment& environment,
                    const QByteArray& input = {}) {
    // It has no parent, so no other object deletes it before finish does.
    auto* process = new QProcess;
    process->setProcessEnvironment(environment);
    process->start(Tool, arguments);
    if (!process->waitForStarted())
        qFatal("cannot start %s", qPrintable(Tool));
    process->write(input);
    process->closeWriteChannel();
    return process;
}

// Waits up to two minutes, collects the exit code and both streams, and deletes the process, so
// the pointer must not be used afterwards. Running out of time ends the whole test program through
// qFatal.
ToolRun finish(QProcess* process) {
    if (!process->waitForFinished(120000))
        qFatal("taruvio-admin did not finish");
    ToolRun run;
    run.crashed = process->exitStatus() != QProcess::NormalExit;
    // After a crash the exit code means nothing. -1 equals none of the codes the cases expect (0,
    // 1 or 2), so a crash cannot pass for a proper refusal.
    run.code = run.crashed ? -1 : process->exitCode();
    run.out = QString::fromUtf8(process->readAllStandardOutput());
    run.err = QString::fromUtf8(process->readAllStandardError());
    delete process;
    return run;
}

} // namespace

// A macro and not a function, because QSKIP returns from the function it stands in: inside a
// helper it would leave the helper and the case would go on. It stands first in a case, before any
// fixture asks for a server.
#define SERVER_ONLY()                                                                              \
    do {                                                                                           \
        if (!TestDatabase::onServer())                                                             \
            QSKIP("runs on the test server (TARUVIO_TEST_ENGINE=postgresql)");                     \
    } while (false)

// Runs the real tool as a child process and judges its exit code and standard error. Qt Test calls
// each _data slot first and then the case of the same name once for each row. The cases that begin
// with SERVER_ONLY need the test server, and passwordFiles also needs the role made in
// initTestCase; the others are about arguments refused before a connection and run with either
// engine. Each row makes its own database or directory, so the rows do not depend on their order.
class ServerMessagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void passwordsNeverShown_data();
    void passwordsNeverShown();
    void passwordFiles_data();
    void passwordFiles();
    void twoAtOnce_data();
    void twoAtOnce();
    void cutConnectionReadsChinese_data();
    void cutConnectionReadsChinese();
    void boundsFromTheCommandLine_data();
    void boundsFromTheCommandLine();
    void badBoundsRefused_data();
    void badBoundsRefused();
};

// Refused before any server is asked: the url is repeated, without the password.
void ServerMessagesTest::passwordsNeverShown_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("secret");
    // By the usual url rules the part with the user and host ends at the first slash, here after
    // "clerk:Xq7". Hiding the password by those rules alone would leave "/Zr9" in view as part of
    // a path.
    QTest::newRow("--server, slash in the password") << "--server"
                                                     << "postgresql://clerk:Xq7/Zr9@db/school"
                                                     << "Xq7/Zr9";
    // Here the password is an option after the question mark, not the part before the @, and its
    // blank must not end the hiding after "Xq7".
    QTest::newRow("--to, blank in an option") << "--to"
                                              << "postgresql://db/school?password=Xq7 Zr9"
                                              << "Xq7 Zr9";
    // %40 is the encoded @. The decoded form would be noticed as well, since it still holds the
    // pieces "Xq7" and "Zr9".
    QTest::newRow("--server, percent-encoded") << "--server"
                                               << "postgresql://clerk:Xq7%40Zr9@db/school"
                                               << "Xq7%40Zr9";
}

void ServerMessagesTest::passwordsNeverShown() {
    QFETCH(QString, option);
    QFETCH(QString, url);
    QFETCH(QString, secret);
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("db5.mdb"));
    // The migrate row needs a source. With a database in place, the url is what remains to be
    // refused; the check rows do not use the file.
    admin::createDatabase(file);
    const ToolRun run = runProgram(Tool, option == QLatin1String("--to")
                                             ? QStringList{QStringLiteral("migrate"), option, url,
                                                           QStringLiteral("--db"), file}
                                             : QStringList{QStringLiteral("check"), option, url});
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(QStringLiteral("不是本程序能用的服务器地址")), qPrintable(run.err));
    // Every run of three characters is looked for, so a part of the password fails the case too.
    // "Xq7/Zr9" has seven characters and gives five pieces: "Xq7", "q7/", "7/Z", "/Zr" and "Zr9".
    for (int i = 0; i + 3 <= secret.size(); ++i)
        QVERIFY2(!run.err.contains(secret.mid(i, 3)), qPrintable(run.err));
}

// Qt Test runs this once before the cases. The role gets a password here and no grant on any
// table, which the last row of passwordFiles relies on.
void ServerMessagesTest::initTestCase() {
    if (!TestDatabase::onServer())
        return; // only the cases without a server run
    TARUVIO_REQUIRE_ENGINE();
    QString error;
    QVERIFY2(PgServer::shared()->addPasswordRole(Role, RolePassword, &error), qPrintable(error));
}

// The role must give its password; the password file is set up as each row says. libpq passes
// over a file that is missing or open to others without sending anything: that, not a refused
// password, is what the operator reads.
void ServerMessagesTest::passwordFiles_data() {
    QTest::addColumn<QString>("setup"); // mode:NNN, dir, missing-named, none
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    // The file holds the right password, so its mode alone decides this row.
    QTest::newRow("open to others")
        << "mode:644" << RolePassword
        << "的权限太宽(0644),libpq 不读它,所以没有发送密码。请执行 chmod "
           "600 ";
    QTest::newRow("PGPASSFILE names no file")
        << "missing-named" << RolePassword << "PGPASSFILE 指向的密码文件 ";
    QTest::newRow("a directory") << "dir" << RolePassword << "不是普通文件";
    // "none" matches no branch in passwordFiles, so the home directory stays empty and PGPASSFILE
    // unset.
    QTest::newRow("no password file") << "none" << RolePassword << "没有密码文件 ";
    // The empty password tells passwordFiles to write a line for another host: the file can be
    // read, but nothing in it matches.
    QTest::newRow("no line for this server")
        << "mode:600" << QString() << "中没有与这个服务器、数据库和用户相符的一行";
    QTest::newRow("a wrong password")
        << "mode:600"
        << "wrong" << QStringLiteral("拒绝了用户 %1 的密码").arg(Role);
    // Signed in: the role has no right on the tables, which is not a missing table.
    QTest::newRow("right password, no rights")
        << "mode:600" << RolePassword
        << QStringLiteral("用户 %1 没有使用表“学生”的权限(表是有的)").arg(Role);
}

// Each row gets a fresh home directory and a fresh database with its tables, and the tool signs in
// as the role. What the row puts into that home is what decides the message.
void ServerMessagesTest::passwordFiles() {
    SERVER_ONLY();
    QFETCH(QString, setup);
    QFETCH(QString, password);
    QFETCH(QString, message);
    TestDatabase fixture;
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME points at the empty directory and both variables are taken out, so the password
    // settings of the account running the tests do not decide a row. libpq would prefer PGPASSWORD
    // to any password file, and PGPASSFILE would replace the usual place.
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.remove(QStringLiteral("PGPASSFILE"));
    environment.remove(QStringLiteral("PGPASSWORD"));
    const QString pgpass = QDir(home.path()).filePath(QStringLiteral(".pgpass"));
    const data::ServerConfig server = data::parseServerUrl(fixture.serverUrl());
    if (setup.startsWith(QLatin1String("mode:"))) {
        // One line of a password file is host:port:database:user:password. The last three values
        // go in with a single arg call, so a percent sign in one of them is not taken for a place
        // still to be filled.
        const QString line = password.isEmpty() ? QStringLiteral("otherhost:1:x:y:z\n")
                                                : QStringLiteral("%1:%2:%3:%4:%5\n")
                                                      .arg(server.host)
                                                      .arg(server.port)
                                                      .arg(server.database, Role, password);
        writeFile(pgpass, line.toUtf8());
        // Set after writing, so the mode does not depend on the umask: 0644 for the first row,
        // 0600 for the other mode rows. libpq passes over a file that group or others have any
        // right to.
        QVERIFY(QFile::setPermissions(pgpass, setup == QLatin1String("mode:644")
                                                  ? QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ReadGroup | QFile::ReadOther
                                                  : QFile::ReadOwner | QFile::WriteOwner));
    } else if (setup == QLatin1String("dir")) {
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral(".pgpass")));
    } else if (setup == QLatin1String("missing-named")) {
        // The directory "gone" is not made either, so the name leads nowhere.
        environment.insert(QStringLiteral("PGPASSFILE"),
                           QDir(home.path()).filePath(QStringLiteral("gone/pgpass")));
    }
    const ToolRun run = finish(startTool({QStringLiteral("check"), QStringLiteral("--server"),
                                          fixture.serverUrl(), QStringLiteral("--user"), Role},
                                         environment));
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    // The fixture does have its tables, so a message that says there are none would send the
    // operator looking for the wrong cause.
    QVERIFY2(!run.err.contains(QStringLiteral("其中没有表")), qPrintable(run.err));
    // The words found come first in the output, then the whole message. In the row with a wrong
    // password this would also catch that password, as "wrong" is itself a Latin word.
    QVERIFY2(englishIn(run.err, server.database).isEmpty(),
             qPrintable(englishIn(run.err, server.database) + QStringLiteral(" <- ") + run.err));
    QVERIFY2(!run.err.contains(RolePassword), qPrintable(run.err));
}

// Two operators (or one script twice) make the schema at the same moment: one does it, the
// other is told so in Chinese, and the database holds the tables once.
void ServerMessagesTest::twoAtOnce_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("migrate") << "migrate";
    QTest::newRow("init") << "init";
}

// Starts the same command twice on one empty server database and expects exactly one success. The
// loser's message is compared as a whole, and a check of the database afterwards shows that the
// winner's work is complete.
void ServerMessagesTest::twoAtOnce() {
    SERVER_ONLY();
    QFETCH(QString, command);
    // false gives a database without tables; both commands refuse one that already has some.
    TestDatabase fixture(false);
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("db5.mdb"));
    admin::createDatabase(file);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "source");
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery q(db);
        // 20000 rows, numbered S00001 to S20000, give migrate enough work for the two runs to
        // overlap. The init row builds the file too but does not use it.
        QVERIFY(q.exec(QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
            "INSERT INTO 学生 (学号, 名字) SELECT printf('S%05d', i), '学生' || i FROM n")));
        // The query still refers to the connection, so it is let go before the connection closes.
        // The block then ends the life of db, because removeDatabase warns about a connection that
        // is still in use.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("source"));
    const QStringList arguments =
        command == QLatin1String("migrate")
            ? QStringList{command,
                          QStringLiteral("--to"),
                          fixture.serverUrl(),
                          QStringLiteral("--user"),
                          PgServer::shared()->user(),
                          QStringLiteral("--db"),
                          file}
            : QStringList{command, QStringLiteral("--server"), fixture.serverUrl(),
                          QStringLiteral("--user"), PgServer::shared()->user()};
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both are started before either is waited for; with finish called in between, the second
    // would always come after the first.
    QProcess* first = startTool(arguments, environment);
    QProcess* second = startTool(arguments, environment);
    const ToolRun runs[] = {finish(first), finish(second)};
    // 0 would mean that each gave way to the other, 2 that both believed they had made the tables.
    const int won = int(runs[0].code == 0) + int(runs[1].code == 0);
    QVERIFY2(won == 1, qPrintable(runs[0].err + runs[1].err));
    const ToolRun& lost = runs[0].code == 0 ? runs[1] : runs[0];
    QCOMPARE(lost.code, 1);
    // The loser either ran while the winner held the schema lock or started after it had
    // finished and found the tables: either is right, each in its own exact words.
    const QString url = data::parseServerUrl(fixture.serverUrl()).url();
    // The message is compared whole, down to its final newline, so one extra line from Qt or the
    // driver fails the case.
    const QString whileRunning =
        QStringLiteral("taruvio-admin: 另一个 taruvio-admin(migrate、init 或 restore)正在服务器"
                       "数据库 %1 上建表或写入数据,这次没有做任何改动。请等它结束,看看它的结果,"
                       "再决定是否重新运行。\n")
            .arg(url);
    // TABLE marks the place of the table name, which the case leaves open: the tool may name any
    // table it finds.
    const QString afterwards =
        command == QLatin1String("migrate")
            ? QStringLiteral("taruvio-admin: 目标数据库 %1 不是空的(其中已有表“TABLE”等,可能是"
                             "另一个 migrate 或 init 刚建好的)。migrate 只向空数据库迁移,不会覆盖"
                             "或合并已有的数据。请管理员新建一个空数据库,再重新运行。\n")
                  .arg(url)
            : QStringLiteral("taruvio-admin: 服务器数据库 %1 不是空的(其中已有表“TABLE”等),init "
                             "不会改动它(表可能是另一个 init 或 migrate 刚建好的)。如要新建,"
                             "请管理员新建一个空数据库,再重新运行。\n")
                  .arg(url);
    // The text is escaped first and TABLE replaced afterwards, so that the inserted pattern is not
    // escaped with it. [^”]+ takes any name up to the closing quotation mark.
    const QRegularExpression foundTables(
        QLatin1Char('^') +
        QRegularExpression::escape(afterwards)
            .replace(QStringLiteral("TABLE"), QStringLiteral("[^”]+")) +
        QLatin1Char('$'));
    QVERIFY2(lost.err == whileRunning || foundTables.match(lost.err).hasMatch(),
             qPrintable(lost.err));
    const QString database = data::parseServerUrl(fixture.serverUrl()).database;
    // The pattern above accepts any table name, but this one wants a Chinese table named:
    // taruvio_sign_in_counts, say, would leave "sign" and "counts".
    QVERIFY2(englishIn(lost.err, database).isEmpty(), qPrintable(lost.err));
    const ToolRun check =
        runProgram(Tool, {QStringLiteral("check"), QStringLiteral("--server"), fixture.serverUrl(),
                          QStringLiteral("--user"), PgServer::shared()->user()});
    // Whole, with one finding: made without --clerks, every PC would sign in as the owner.
    QVERIFY2(check.code == 1 && check.out.contains(QStringLiteral("发现 1 类问题")) &&
                 check.out.contains(QStringLiteral("服务器上没有职员的角色")),
             qPrintable(check.out + check.err));
}

// The server ends the tool's session while a command waits on it: the tool's own Chinese text,
// none of Qt's or the driver's warnings, and no word of windows it does not have.
void ServerMessagesTest::cutConnectionReadsChinese_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("locked"); // the table the command waits on
    QTest::addColumn<int>("code");
    // check exits with 1 when it has findings, as at the end of twoAtOnce, so a check that was cut
    // off has to give 2 to be told apart from a finished one. The other two commands report the
    // failure with 1.
    QTest::newRow("check") << QStringList{QStringLiteral("check")} << "学生" << 2;
    QTest::newRow("demo") << QStringList{QStringLiteral("demo")} << "学生" << 1;
    // This command waits on the table of accounts, and takes the new password from standard input.
    QTest::newRow("add-user") << QStringList{QStringLiteral("add-user"), QStringLiteral("管理员"),
                                             QStringLiteral("--password-stdin")}
                              << "超级用户" << 1;
}

// A second session holds a table locked so that the tool stops in the middle of its command; the
// server then ends the tool's session. The order matters: lock, start, wait until the tool hangs
// on the lock, cut, and release the lock last.
void ServerMessagesTest::cutConnectionReadsChinese() {
    SERVER_ONLY();
    QFETCH(QStringList, command);
    QFETCH(QString, locked);
    QFETCH(int, code);
    TestDatabase fixture;
    const data::ServerConfig server = data::parseServerUrl(fixture.serverUrl());
    const QString name = QStringLiteral("locker");
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        locker.setHostName(server.host);
        locker.setPort(server.port);
        locker.setDatabaseName(server.database);
        locker.setUserName(PgServer::shared()->user());
        QVERIFY2(locker.open(), qPrintable(locker.lastError().text()));
        QSqlQuery q(locker);
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        // ACCESS EXCLUSIVE conflicts with every other table lock, even that of a plain SELECT, so
        // check waits as well. The lock lasts as long as the transaction opened by BEGIN.
        QVERIFY(q.exec(QStringLiteral("LOCK TABLE %1 IN ACCESS EXCLUSIVE MODE").arg(locked)));
        // Every row gets the password line as input; it is there for add-user.
        QProcess* tool =
            startTool(command + QStringList{QStringLiteral("--server"), fixture.serverUrl(),
                                            QStringLiteral("--user"), PgServer::shared()->user()},
                      QProcessEnvironment::systemEnvironment(), "Pw-1234\n");
        // Asks the server again and again, for up to 20 seconds, until one session of the tool is
        // waiting for a lock. Cutting earlier could hit the sign-in instead of a running command
        // and bring another message.
        QTRY_VERIFY_WITH_TIMEOUT(
            fixture.scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                          "application_name = 'taruvio-admin' AND "
                                          "wait_event_type = 'Lock'"))
                    .toInt() == 1,
            20000);
        // Chosen by application name, so the locker's own session lives on and keeps its lock.
        fixture.exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                    "application_name = 'taruvio-admin'"));
        // The tool is waited for while the lock is still held, so the command cannot get through
        // to the table before it ends.
        const ToolRun run = finish(tool);
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        q = QSqlQuery();
        locker.close();
        QCOMPARE(run.code, code);
        QVERIFY2(run.err.contains(QStringLiteral("与数据库服务器的连接断开了,这条命令没有完成")),
                 qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("窗口")), qPrintable(run.err));
        QVERIFY2(englishIn(run.err, server.database).isEmpty(), qPrintable(run.err));
    }
    QSqlDatabase::removeDatabase(name);
}

// backup --server waits on a table another session holds locked: --timeout bounds its
// statement, --long-timeout the whole command, each to seconds instead of long_timeout's hour.
void ServerMessagesTest::boundsFromTheCommandLine_data() {
    QTest::addColumn<QString>("option");
    QTest::newRow("--timeout") << "--timeout";
    QTest::newRow("--long-timeout") << "--long-timeout";
}

// The lock is held until the tool has given up by itself; nothing cuts the connection here. Both
// options must end in the same message and leave no backup behind.
void ServerMessagesTest::boundsFromTheCommandLine() {
    SERVER_ONLY();
    QFETCH(QString, option);
    // In seconds, as the options take it. The limit below follows from it: 5 * 2 * 1000 = 10000
    // milliseconds.
    constexpr int Bound = 2;
    TestDatabase fixture;
    const data::ServerConfig server = data::parseServerUrl(fixture.serverUrl());
    QTemporaryDir backups;
    const QString name = QStringLiteral("locker");
    {
        QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        locker.setHostName(server.host);
        locker.setPort(server.port);
        locker.setDatabaseName(server.database);
        locker.setUserName(PgServer::shared()->user());
        QVERIFY2(locker.open(), qPrintable(locker.lastError().text()));
        QSqlQuery q(locker);
        QVERIFY(q.exec(QStringLiteral("BEGIN")));
        QVERIFY(q.exec(QStringLiteral("LOCK TABLE 学生 IN ACCESS EXCLUSIVE MODE")));
        QElapsedTimer clock;
        // Started after the lock is taken and read before the ROLLBACK, so it measures the tool's
        // run, its start and sign-in included, and not the locker's work.
        clock.start();
        const ToolRun run = finish(
            startTool({QStringLiteral("backup"), QStringLiteral("--server"), fixture.serverUrl(),
                       QStringLiteral("--user"), PgServer::shared()->user(), QStringLiteral("--to"),
                       backups.path(), option, QString::number(Bound)},
                      QProcessEnvironment::systemEnvironment()));
        const qint64 elapsed = clock.elapsed();
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        q = QSqlQuery();
        locker.close();
        QCOMPARE(run.code, 1);
        // Well within the hour; a few times the bound for a loaded machine.
        QVERIFY2(elapsed < 5 * Bound * 1000, qPrintable(QString::number(elapsed)));
        QVERIFY2(run.err.contains(QStringLiteral("没有在限定的时间内完成这条命令的操作")),
                 qPrintable(run.err));
        QVERIFY2(englishIn(run.err, server.database).isEmpty(), qPrintable(run.err));
    }
    QSqlDatabase::removeDatabase(name);
    // A backup that ran out of time must not leave a file that an operator could take for a
    // finished one.
    QCOMPARE(QDir(backups.path()).entryList({QStringLiteral("*.mdb")}, QDir::Files), QStringList());
}

// Refused before any server is asked, with the option named: not a whole number of seconds in
// range, or a command on the file, which has no server to wait for.
void ServerMessagesTest::badBoundsRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // The case expects a message about the option. A tool that tried this address first would
    // report a failed connection instead, and the row would fail.
    const QStringList onServer = {QStringLiteral("check"), QStringLiteral("--server"),
                                  QStringLiteral("postgresql://127.0.0.1:1/nowhere")};
    // Just below the lowest value allowed, 1.
    QTest::newRow("zero") << (onServer + QStringList{"--timeout", "0"})
                          << "--timeout 后应写 1 到 86400 之间的整数秒数,而不是“0”。";
    QTest::newRow("a word") << (onServer + QStringList{"--long-timeout", "lang"})
                            << "--long-timeout 后应写 1 到 86400 之间的整数秒数,而不是“lang”。";
    // One more than the highest value allowed: 24 * 60 * 60 = 86400.
    QTest::newRow("more than a day")
        << (onServer + QStringList{"--long-timeout", "86401"})
        << "--long-timeout 后应写 1 到 86400 之间的整数秒数,而不是“86401”。";
    // The server is given with --to here, so the bounds have to be checked for that option too,
    // and a fraction is no whole number.
    QTest::newRow("migrate's target")
        << QStringList{"migrate", "--to", "postgresql://127.0.0.1:1/nowhere", "--timeout", "1.5"}
        << "--timeout 后应写 1 到 86400 之间的整数秒数,而不是“1.5”。";
    // 5 is within the range; the row is refused because the command works on a file.
    QTest::newRow("on the file") << QStringList{"check", "--timeout", "5"}
                                 << "--timeout 和 --long-timeout 只用于服务器上的命令";
}

void ServerMessagesTest::badBoundsRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("db5.mdb"));
    admin::createDatabase(file);
    // The rows without --server, migrate and the check on a file, get a real database file, so the
    // option stays the one thing wrong. The rows with --server must not name a file as well.
    if (!arguments.contains(QStringLiteral("--server")))
        arguments << QStringLiteral("--db") << file;
    const ToolRun run = runProgram(Tool, arguments);
    QCOMPARE(run.code, 2);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
}

// Runs the cases under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ServerMessagesTest)
#include "tst_servermessages.moc"
