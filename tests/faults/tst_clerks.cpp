// Two clerks' programs on one school's PostgreSQL server, and the server's password asked at
// start-up: the real program (driven_taruvio) with a taruvio.conf beside it naming the test's
// server, run as separate processes beside a third connection of the test's own.
#include "DrivenProgram.h"
#include "auth/PasswordHash.h"
#include "support/PgServer.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

const QString Driven = QStringLiteral(DRIVEN_TARUVIO);
const QString User = QStringLiteral("verwalter");
const QString Password = QStringLiteral("Pa55-word");
// The server's own account of a clerk who must give a password.
const QString Clerk = QStringLiteral("kassierer");
const QString ClerkPassword = QStringLiteral("Server-Wort-7");

const QStringList StudentInputs = {"Text1", "Text3", "Text2", "Combo1", "Text4",  "Text5",
                                   "Text6", "Text7", "Text8", "Text9",  "Combo2", "Combo3"};

QStringList student(const QString& number, const QString& name) {
    return {number, name,     "计算机2班", "女",       "2006-05-07", "回族",
            "李父", "上海市", "200000",    "021-5555", "信息学院",   "软件工程"};
}

// A TCP proxy in a thread of its own between the program and the test's server that can stop
// forwarding, as a network or a server that falls silent: the bytes stay unread on both sides
// (the kernel still acknowledges them, as a stopped server's would) until it forwards again.
class SilentProxy : public QObject {
public:
    explicit SilentProxy(quint16 target) : m_target(target) {
        moveToThread(&m_thread);
        m_thread.start();
        QMetaObject::invokeMethod(
            this, [this] { listen(); }, Qt::BlockingQueuedConnection);
    }
    ~SilentProxy() override {
        QMetaObject::invokeMethod(
            this,
            [this] { qDeleteAll(findChildren<QObject*>(QString(), Qt::FindDirectChildrenOnly)); },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    quint16 port() const { return m_port; }
    void setForwarding(bool forwarding) {
        m_forwarding = forwarding;
        if (forwarding)
            QMetaObject::invokeMethod(this, [this] { pumpAll(); });
    }

private:
    void listen() {
        auto* server = new QTcpServer(this);
        server->listen(QHostAddress::LocalHost);
        m_port = server->serverPort();
        connect(server, &QTcpServer::newConnection, this, [this, server] {
            while (QTcpSocket* client = server->nextPendingConnection()) {
                client->setParent(this);
                auto* upstream = new QTcpSocket(this);
                upstream->connectToHost(QHostAddress::LocalHost, m_target);
                upstream->waitForConnected(5000);
                m_pairs.append(std::make_pair(client, upstream));
                for (QTcpSocket* side : {client, upstream}) {
                    connect(side, &QTcpSocket::readyRead, this, [this] { pumpAll(); });
                    connect(side, &QTcpSocket::disconnected, this, [client, upstream] {
                        client->disconnectFromHost();
                        upstream->disconnectFromHost();
                    });
                }
            }
        });
    }
    void pumpAll() {
        if (!m_forwarding)
            return;
        for (const auto& [client, upstream] : std::as_const(m_pairs)) {
            if (client->bytesAvailable())
                upstream->write(client->readAll());
            if (upstream->bytesAvailable())
                client->write(upstream->readAll());
        }
    }

    QThread m_thread;
    quint16 m_target;
    quint16 m_port = 0;
    std::atomic<bool> m_forwarding{true};
    QList<std::pair<QTcpSocket*, QTcpSocket*>> m_pairs;
};

} // namespace

class TestClerks : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<QTemporaryDir> m_dir;

    QString appDir() const { return m_dir->filePath(QStringLiteral("app")); }
    QString passFile() const { return m_dir->filePath(QStringLiteral("pgpass")); }

    // The program beside a taruvio.conf naming the fixture's database for user (through port,
    // when given, with the extra lines of the [database] section).
    void install(const QString& user, int port = 0, const QString& extra = {}) {
        QVERIFY(QDir().mkpath(appDir()));
        const QString program = QDir(appDir()).filePath(QStringLiteral("taruvio"));
        QFile::remove(program);
        QVERIFY(QFile::copy(Driven, program));
        QVERIFY(
            QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QFile conf(QDir(appDir()).filePath(QStringLiteral("taruvio.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QString url = m_db->serverUrl();
        if (port)
            url.replace(QStringLiteral(":%1/").arg(PgServer::shared()->port()),
                        QStringLiteral(":%1/").arg(port));
        conf.write(
            QStringLiteral("[database]\nurl=%1\nuser=%2\n%3").arg(url, user, extra).toUtf8());
    }

    // The day's automatic backup, which the program starts at the sign-in, is done: a restart
    // in the middle of it would be reported in a box of its own.
    void awaitAutomaticBackup() {
        const QDir backups(QDir(appDir()).filePath(QStringLiteral("backups")));
        QTRY_VERIFY_WITH_TIMEOUT(
            !backups.entryList({QStringLiteral("db5-*.mdb")}, QDir::Files).isEmpty(), 30000);
    }

    int courseRows(const QString& number) {
        return m_db
            ->scalar(QStringLiteral("SELECT count(*) FROM 课程 WHERE 课程号 = '%1'").arg(number))
            .toInt();
    }
    Reply tryCourse(Program& p, const QString& number) {
        if (!p.send({"menu", "menuaddC"}).error.isEmpty())
            return Reply{{}, {}, QStringLiteral("no course dialog")};
        p.send({"set", "DlgCourse", "Text1", number});
        p.send({"set", "DlgCourse", "Text2", "物理"});
        p.send({"set", "DlgCourse", "Text3", "李老师"});
        return p.send({"click", "DlgCourse", "Command1"});
    }

    // The clerks' programs find no password in a password file unless the test writes one.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PGPASSFILE"), passFile());
        return env;
    }

    void addCourse(Program& p, const QString& number, const QString& name, const QString& teacher) {
        QVERIFY(p.send({"menu", "menuaddC"}).error.isEmpty());
        QVERIFY(p.expect({"set", "DlgCourse", "Text1", number}, {}));
        QVERIFY(p.expect({"set", "DlgCourse", "Text2", name}, {}));
        QVERIFY(p.expect({"set", "DlgCourse", "Text3", teacher}, {}));
        QVERIFY(p.expect({"click", "DlgCourse", "Command1"}, {"添加成功!"}));
    }
    void addStudent(Program& p, const QString& number, const QString& name) {
        QVERIFY(p.send({"menu", "menuInput"}).error.isEmpty());
        const QStringList values = student(number, name);
        for (int i = 0; i < StudentInputs.size(); ++i)
            QVERIFY(p.expect({"set", "FrmInput", StudentInputs.at(i), values.at(i)}, {}));
        QVERIFY(p.expect({"click", "FrmInput", "Command1"}, {"添加成功!"}));
    }
    void addGrade(Program& p, const QString& course, const QString& courseName,
                  const QString& number, const QString& score, const QString& remark) {
        QVERIFY(p.send({"menu", "menuaddG"}).error.isEmpty());
        const QStringList grade = {"set", "frmAddGrade"};
        QVERIFY(p.expect(grade + QStringList{"Combo1", course}, {}));
        QVERIFY(p.expect(grade + QStringList{"Combo2", courseName}, {}));
        QVERIFY(p.expect(grade + QStringList{"Text2", number}, {}));
        QVERIFY(p.expect(grade + QStringList{"Text3", score}, {}));
        QVERIFY(p.expect(grade + QStringList{"Combo3", remark}, {}));
        QVERIFY(p.expect({"click", "frmAddGrade", "Command1"}, {"添加成功!"}));
    }
    // The grade query's grid for one student, as the clerk runs it.
    QString gradesShown(Program& p, const QString& number) {
        if (!p.send({"menu", "menu4a"}).error.isEmpty())
            return QStringLiteral("no grade query");
        p.send({"click", "frmSearch", "Option1"});
        p.send({"set", "frmSearch", "Text1", number});
        const Reply run = p.send({"click", "frmSearch", "Command1"});
        if (!run.error.isEmpty() || !run.boxes.isEmpty())
            return run.error + run.boxes.join(QLatin1Char('|'));
        return p.text(QStringLiteral("frmSearch"), QStringLiteral("DataGrid1"));
    }

    // The rights an administrator gives a clerk's server account.
    void grantTables(const QString& role) {
        m_db->exec(QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(role));
        m_db->exec(QStringLiteral("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA "
                                  "public TO %1")
                       .arg(role));
    }

    // Nothing of the password in the program's directory or its output.
    void passwordLeftNoTrace(Program& p, const QString& password) {
        QVERIFY(!p.output().contains(password.toUtf8()));
        QVERIFY(!p.standardError().contains(password.toUtf8()));
        QDirIterator files(m_dir->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile f(files.next());
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY2(!f.readAll().contains(password.toUtf8()), qPrintable(f.fileName()));
        }
    }

private slots:
    void initTestCase() {
        TARUVIO_REQUIRE_ENGINE();
        if (!TestDatabase::onServer())
            QSKIP("runs on the test server (TARUVIO_TEST_ENGINE=postgresql)");
        auth::useMinimumHashCostForTests();
    }
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_db->addSuperUser(User, Password);
        m_db->addCourse(QStringLiteral("C001"), QStringLiteral("数学"));
    }
    void cleanup() {
        m_dir.reset();
        m_db.reset();
    }

    // Two programs at once, each saving a course, a student and a grade: every save is on the
    // server for a third connection, and each program's grade query shows the other's grade.
    void twoProgramsOneServer() {
        install(PgServer::shared()->user());
        Program a(appDir(), environment());
        Program b(appDir(), environment());
        QVERIFY(a.signIn(User, Password));
        QVERIFY(b.signIn(User, Password));
        QCOMPARE(a.forms(), QStringList{"FrmMain"});
        QCOMPARE(b.forms(), QStringList{"FrmMain"});

        addCourse(a, "C901", "物理", "李老师");
        addCourse(b, "C902", "化学", "周老师");
        addStudent(a, "S901", "李四");
        addStudent(b, "S902", "王五");
        addGrade(a, "C901", "物理", "S901", "95", "优异");
        // Each adds a grade on the other's student: the look-ups see the other's saves.
        addGrade(b, "C901", "物理", "S902", "85", "良好");
        addGrade(a, "C902", "化学", "S902", "58", "不及格");
        addGrade(b, "C902", "化学", "S901", "77", "中等");

        QCOMPARE(m_db->rows(QStringLiteral("SELECT 课程号, 课程名称 FROM 课程 ORDER BY 课程号")),
                 QStringList({"C001|数学", "C901|物理", "C902|化学"}));
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号, 名字, 出生年月 FROM 学生 ORDER BY 学号")),
                 QStringList({"S901|李四|2006-05-07", "S902|王五|2006-05-07"}));
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号, 课程号, 成绩, 备注 FROM 学生与课程 "
                                           "ORDER BY 学号, 课程号")),
                 QStringList({"S901|C901|95|优异", "S901|C902|77|中等", "S902|C901|85|良好",
                              "S902|C902|58|不及格"}));

        // The grade query, run after the other's saves, shows them.
        const QString seenByA = gradesShown(a, QStringLiteral("S901"));
        QVERIFY2(seenByA.contains(QStringLiteral("C902|化学|77|中等")), qPrintable(seenByA));
        QVERIFY2(seenByA.contains(QStringLiteral("C901|物理|95|优异")), qPrintable(seenByA));
        const QString seenByB = gradesShown(b, QStringLiteral("S902"));
        QVERIFY2(seenByB.contains(QStringLiteral("C902|化学|58|不及格")), qPrintable(seenByB));
        // A course the other added after this program's grade entry opened is in its list once
        // the form loads again.
        QVERIFY(a.send({"close", "frmAddGrade"}).error.isEmpty());
        addCourse(b, "C903", "生物", "吴老师");
        QVERIFY(a.send({"menu", "menuaddG"}).error.isEmpty());
        QVERIFY(a.text(QStringLiteral("frmAddGrade"), QStringLiteral("Combo1"))
                    .split(QLatin1Char('|'))
                    .contains(QStringLiteral("C903")));

        QVERIFY(a.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(b.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(a.waitForExit());
        QVERIFY(b.waitForExit());
        // No route of either program made a file of its own.
        QVERIFY(!QFile::exists(QDir(appDir()).filePath(QStringLiteral("db5.mdb"))));
    }

    // The server restarts between two saves: the program's connections (the shared one and
    // the form's) open again on the next action, the second save goes through at the first
    // try, and the first is on the server once.
    void serverRestartBetweenTwoSaves() {
        install(PgServer::shared()->user());
        Program p(appDir(), environment());
        QVERIFY(p.signIn(User, Password));
        addCourse(p, "C901", "物理", "李老师");
        QString error;
        QVERIFY2(PgServer::shared()->restart(&error), qPrintable(error));
        m_db->reconnect();
        addCourse(p, "C902", "化学", "周老师");
        QCOMPARE(courseRows("C901"), 1);
        QCOMPARE(courseRows("C902"), 1);
        // Ended by an administrator, too.
        m_db->exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                  "WHERE application_name = 'taruvio'"));
        QTRY_COMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                                 "application_name = 'taruvio'"))
                         .toInt(),
                     0);
        addGrade(p, "C902", "化学", "S901", "77", "中等");
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生与课程")).toInt(), 1);
        QVERIFY(p.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(p.waitForExit());
    }

    // A server that stops answering in the middle of the work: the clerk is told within the
    // bound (timeout=, set small here) that the server did not answer and nothing was saved,
    // the window answers again, and once the server answers again the same save goes through,
    // stored once.
    void silentServerIsBounded() {
        SilentProxy proxy(quint16(PgServer::shared()->port()));
        install(PgServer::shared()->user(), proxy.port(), QStringLiteral("timeout=2\n"));
        Program p(appDir(), environment());
        QVERIFY(p.signIn(User, Password));
        QVERIFY(p.send({"menu", "menuaddC"}).error.isEmpty());
        awaitAutomaticBackup();
        proxy.setForwarding(false);
        QElapsedTimer clock;
        clock.start();
        const Reply silent = tryCourse(p, QStringLiteral("C905"));
        // Well before the 75 s the old program froze for; the bound is 2 s and a little grace.
        QVERIFY2(clock.elapsed() < 20000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(silent.error.isEmpty(), qPrintable(silent.error));
        QCOMPARE(silent.boxes.size(), 1);
        QVERIFY2(silent.boxes.first().contains(QStringLiteral("2 秒内没有回答")) &&
                     silent.boxes.first().contains(QStringLiteral("没有保存")),
                 qPrintable(silent.boxes.first()));
        QVERIFY(p.forms().contains(QStringLiteral("DlgCourse"))); // the window answers
        proxy.setForwarding(true);
        QCOMPARE(courseRows("C905"), 0);
        QVERIFY(p.expect({"click", "DlgCourse", "Command1"}, {"添加成功!"}));
        QCOMPARE(courseRows("C905"), 1);
        QVERIFY(p.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(p.waitForExit());
    }

    // 查看和修改 open on the second student when the server restarts: the form's next action
    // (its 更新, its 删除, the grade panel's 添加) opens a new connection and goes through at
    // the first try, on the student shown, as the entry forms do.
    void viewFormAfterServerRestart_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("更新") << "update";
        QTest::newRow("删除") << "delete";
        QTest::newRow("成绩 添加") << "grade";
    }
    void viewFormAfterServerRestart() {
        QFETCH(QString, action);
        m_db->addStudent(QStringLiteral("S901"), QStringLiteral("李四"));
        m_db->addStudent(QStringLiteral("S902"), QStringLiteral("王五"));
        install(PgServer::shared()->user());
        Program p(appDir(), environment());
        QVERIFY(p.signIn(User, Password));
        QVERIFY(p.expect({"menu", "menu2"}, {}));
        QVERIFY(p.expect({"click", "FrmView", "Command4"}, {}));
        QCOMPARE(p.text(QStringLiteral("FrmView"), QStringLiteral("Text1")),
                 QStringLiteral("S902"));
        awaitAutomaticBackup();
        if (action == QLatin1String("update")) {
            QVERIFY(p.expect({"click", "FrmView", "Command6"}, {}));
            QVERIFY(p.expect({"set", "FrmView", "Text2", "王小五"}, {}));
        }
        QString error;
        QVERIFY2(PgServer::shared()->restart(&error), qPrintable(error));
        m_db->reconnect();
        if (action == QLatin1String("update")) {
            QVERIFY(p.expect({"click", "FrmView", "CmdUpdata"}, {"修改学籍信息成功!"}));
            QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号, 名字 FROM 学生 ORDER BY 学号")),
                     QStringList({"S901|李四", "S902|王小五"}));
        } else if (action == QLatin1String("delete")) {
            QVERIFY(p.expect({"click", "FrmView", "Command10"}, {"你确信吗？"}));
            QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号 FROM 学生 ORDER BY 学号")),
                     QStringList{"S901"});
            QCOMPARE(p.text(QStringLiteral("FrmView"), QStringLiteral("Text1")),
                     QStringLiteral("S901"));
        } else {
            QVERIFY(p.expect({"set", "FrmView", "Combo4", "C001"}, {}));
            QVERIFY(p.expect({"set", "FrmView", "Combo2", "数学"}, {}));
            QVERIFY(p.expect({"set", "FrmView", "Text13", "95"}, {}));
            QVERIFY(p.expect({"set", "FrmView", "Combo3", "优异"}, {}));
            QVERIFY(p.expect({"click", "FrmView", "Command1"}, {"添加成功!"}));
            QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号, 课程号, 成绩 FROM 学生与课程")),
                     QStringList{"S902|C001|95"});
            QVERIFY2(p.text(QStringLiteral("FrmView"), QStringLiteral("DataGrid2"))
                         .contains(QStringLiteral("C001|数学|95|优异")),
                     qPrintable(p.text(QStringLiteral("FrmView"), QStringLiteral("DataGrid2"))));
        }
        // The form goes on browsing over its new connection.
        QVERIFY(p.expect({"click", "FrmView", "Command2"}, {}));
        QCOMPARE(p.text(QStringLiteral("FrmView"), QStringLiteral("Text1")),
                 QStringLiteral("S901"));
        QVERIFY(p.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(p.waitForExit());
    }

    // A second 查询 after the server fell silent: letting go of the first result's statements
    // is bounded like every statement, so the window answers with the timeout's message within
    // a few times the bound instead of freezing, and once the server answers again the next
    // 查询 shows the rows.
    void secondQueryOnSilentServer_data() {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("shown");
        QTest::newRow("成绩查询") << "menu4a"
                                  << "frmSearch"
                                  << "Option1"
                                  << "C001|数学|95";
        QTest::newRow("基本信息查询") << "menug"
                                      << "frmsearchInfo"
                                      << "Option1"
                                      << "S901|李四";
    }
    void secondQueryOnSilentServer() {
        QFETCH(QString, menu);
        QFETCH(QString, form);
        QFETCH(QString, option);
        QFETCH(QString, shown);
        constexpr int Timeout = 3;
        m_db->addStudent(QStringLiteral("S901"), QStringLiteral("李四"));
        m_db->addGrade(QStringLiteral("S901"), QStringLiteral("C001"), 95, QStringLiteral("数学"),
                       QStringLiteral("优异"));
        SilentProxy proxy(quint16(PgServer::shared()->port()));
        install(PgServer::shared()->user(), proxy.port(),
                QStringLiteral("timeout=%1\n").arg(Timeout));
        Program p(appDir(), environment());
        QVERIFY(p.signIn(User, Password));
        QVERIFY(p.expect({"menu", menu}, {}));
        QVERIFY(p.expect({"click", form, option}, {}));
        QVERIFY(p.expect({"set", form, "Text1", "S901"}, {}));
        QVERIFY(p.expect({"click", form, "Command1"}, {}));
        QVERIFY2(p.text(form, QStringLiteral("DataGrid1")).contains(shown),
                 qPrintable(p.text(form, QStringLiteral("DataGrid1"))));
        awaitAutomaticBackup();
        proxy.setForwarding(false);
        QElapsedTimer clock;
        clock.start();
        const Reply silent = p.send({"click", form, "Command1"}, 60000);
        QVERIFY2(silent.error.isEmpty(), qPrintable(silent.error));
        QVERIFY2(clock.elapsed() < 3 * Timeout * 1000,
                 qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(silent.boxes.size(), 1);
        QVERIFY2(silent.boxes.first().contains(QStringLiteral("%1 秒内没有回答").arg(Timeout)),
                 qPrintable(silent.boxes.first()));
        proxy.setForwarding(true);
        QVERIFY(p.expect({"click", form, "Command1"}, {}));
        QVERIFY2(p.text(form, QStringLiteral("DataGrid1")).contains(shown),
                 qPrintable(p.text(form, QStringLiteral("DataGrid1"))));
        QVERIFY(p.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(p.waitForExit());
    }

    // With no password file entry the program asks once, hidden, says so when the server
    // refuses it, and every later connection of the run (the forms' data controls, the report
    // commands) uses the one it was given; nothing of it is written or shown.
    void passwordAskedOnceAtStart() {
        QString error;
        QVERIFY2(PgServer::shared()->addPasswordRole(Clerk, ClerkPassword, &error),
                 qPrintable(error));
        grantTables(Clerk);
        install(Clerk);
        Program p(appDir(), environment());
        QCOMPARE(p.forms(), QStringList{"DlgServerPassword"});
        QVERIFY(p.text(QStringLiteral("DlgServerPassword"), QStringLiteral("lblPrompt"))
                    .contains(m_db->serverUrl()));
        QVERIFY(p.expect({"set", "DlgServerPassword", "txtPassword", "falsch"}, {}));
        QVERIFY(p.expect({"click", "DlgServerPassword", "cmdOK"}, {}));
        // Asked again, saying why.
        QCOMPARE(p.forms(), QStringList{"DlgServerPassword"});
        QVERIFY(p.text(QStringLiteral("DlgServerPassword"), QStringLiteral("lblNotice"))
                    .contains(QStringLiteral("拒绝了这个密码")));
        QCOMPARE(p.text(QStringLiteral("DlgServerPassword"), QStringLiteral("txtPassword")),
                 QString());
        QVERIFY(p.expect({"set", "DlgServerPassword", "txtPassword", ClerkPassword}, {}));
        QVERIFY(p.expect({"click", "DlgServerPassword", "cmdOK"}, {}));
        QCOMPARE(p.forms(), QStringList{"DlgLogin"});

        QVERIFY(p.signIn(User, Password));
        addCourse(p, "C901", "物理", "李老师");
        // A form with a data control of its own, and a report command.
        QVERIFY(p.expect({"menu", "menu4a"}, {}));
        QVERIFY(p.expect({"menu", "menum"}, {}));
        QVERIFY(p.expect({"menu", "menuc"}, {}));
        QCOMPARE(p.forms(), QStringList{"DlgLogin"}); // signing in again asks nothing
        QVERIFY(p.signIn(User, Password));
        QCOMPARE(
            m_db->scalar(QStringLiteral("SELECT count(*) FROM 课程 WHERE 课程号 = 'C901'")).toInt(),
            1);
        QVERIFY(p.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(p.waitForExit());
        passwordLeftNoTrace(p, ClerkPassword);
    }

    // A password file open to others is passed over by libpq: the dialog that asks says why.
    void passwordFileOpenToOthersIsExplained() {
        QString error;
        QVERIFY2(PgServer::shared()->addPasswordRole(Clerk, ClerkPassword, &error),
                 qPrintable(error));
        install(Clerk);
        QFile pass(passFile());
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write(QStringLiteral("127.0.0.1:%1:*:%2:%3\n")
                       .arg(PgServer::shared()->port())
                       .arg(Clerk, ClerkPassword)
                       .toUtf8());
        pass.close();
        QVERIFY(pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                    QFile::ReadOther));
        Program p(appDir(), environment());
        QCOMPARE(p.forms(), QStringList{"DlgServerPassword"});
        const Reply notice = p.send({"get", "DlgServerPassword", "lblNotice"});
        QVERIFY2(notice.error.isEmpty(), qPrintable(notice.error));
        QCOMPARE(notice.texts.size(), 1);
        QVERIFY2(notice.texts.first().contains(
                     QStringLiteral("密码文件 %1 的权限太宽(0644),libpq 不读它").arg(passFile())) &&
                     notice.texts.first().contains(QStringLiteral("chmod 600")),
                 qPrintable(notice.texts.first()));
        QVERIFY(p.expect({"click", "DlgServerPassword", "cmdCancel"}, {}));
        QVERIFY(p.waitForExit());
    }

    // A password file entry answers the server: nothing is asked.
    void passwordFileAsksNothing() {
        QString error;
        QVERIFY2(PgServer::shared()->addPasswordRole(Clerk, ClerkPassword, &error),
                 qPrintable(error));
        grantTables(Clerk);
        install(Clerk);
        QFile pass(passFile());
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write(QStringLiteral("127.0.0.1:%1:*:%2:%3\n")
                       .arg(PgServer::shared()->port())
                       .arg(Clerk, ClerkPassword)
                       .toUtf8());
        pass.close();
        QVERIFY(pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
        Program p(appDir(), environment());
        QCOMPARE(p.forms(), QStringList{"DlgLogin"});
        QVERIFY(p.signIn(User, Password));
        QCOMPARE(p.forms(), QStringList{"FrmMain"});
        QVERIFY(p.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(p.waitForExit());
    }

    // A server that cannot be reached is said once, in the sign-in's error list, and ends the
    // start-up: no password is asked, and the sign-in does not wait for the same answer again.
    void unreachableServerSaidOnce() {
        install(PgServer::shared()->user());
        QFile conf(QDir(appDir()).filePath(QStringLiteral("taruvio.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write("[database]\nurl=postgresql://127.0.0.1:1/taruvio\nuser=taruvio\n");
        conf.close();
        Program p(appDir(), environment());
        QVERIFY(p.waitForExit());
        QStringList boxes;
        for (const QString& line : QString::fromUtf8(p.output()).split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("box\t")))
                boxes << line.section(QLatin1Char('\t'), 2);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(
                     QStringLiteral("14:连不上数据库服务器 postgresql://127.0.0.1:1/taruvio")),
                 qPrintable(boxes.first()));
    }

    // 取消, or the password refused every time, ends the start-up: no sign-in, no window.
    void startEndsWithoutThePassword_data() {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<QStringList>("boxes");
        QTest::newRow("取消") << 0 << QStringList();
        QTest::newRow("refused three times")
            << 3 << QStringList{QStringLiteral("23:数据库服务器 %1 拒绝了用户 %2 的密码。")};
    }
    void startEndsWithoutThePassword() {
        QFETCH(int, refusals);
        QFETCH(QStringList, boxes);
        QString error;
        QVERIFY2(PgServer::shared()->addPasswordRole(Clerk, ClerkPassword, &error),
                 qPrintable(error));
        install(Clerk);
        Program p(appDir(), environment());
        QCOMPARE(p.forms(), QStringList{"DlgServerPassword"});
        QStringList shown;
        for (int i = 0; i < refusals; ++i) {
            QVERIFY(p.expect({"set", "DlgServerPassword", "txtPassword", "falsch"}, {}));
            const Reply reply = p.send({"click", "DlgServerPassword", "cmdOK"});
            QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
            shown << reply.boxes;
            if (i + 1 < refusals)
                QCOMPARE(p.forms(), QStringList{"DlgServerPassword"});
        }
        if (refusals == 0)
            QVERIFY(p.expect({"click", "DlgServerPassword", "cmdCancel"}, {}));
        QVERIFY(p.waitForExit());
        // The last refusal's box comes after the click's answer, before the program ends.
        const QStringList lines = QString::fromUtf8(p.output()).split(QLatin1Char('\n'));
        for (const QString& line : lines)
            if (line.startsWith(QLatin1String("box\t")) && !shown.contains(line.section('\t', 2)))
                shown << line.section(QLatin1Char('\t'), 2);
        QCOMPARE(shown.size(), boxes.size());
        for (int i = 0; i < boxes.size(); ++i)
            QVERIFY2(shown.at(i).startsWith(boxes.at(i).arg(m_db->serverUrl(), Clerk)),
                     qPrintable(shown.at(i)));
        QVERIFY(lines.contains(QStringLiteral("exit")));
        QVERIFY(!lines.join(QLatin1Char(' ')).contains(QStringLiteral("DlgLogin")));
    }
};

QTEST_GUILESS_MAIN(TestClerks)
#include "tst_clerks.moc"
