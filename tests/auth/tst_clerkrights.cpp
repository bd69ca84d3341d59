// The clerks' role on a server set up by init --server --clerks: what it is refused, what it
// keeps, and the super users' sign-in, adding and password change through the owner's
// functions, with the real dialogs on a connection of that role.
#include "app/DlgSchool.h"
#include "app/FrmMain.h"
#include "app/Startup.h"
#include "auth/DlgLogin.h"
#include "auth/DlgPass.h"
#include "auth/PasswordHash.h"
#include "auth/ServerAccounts.h"
#include "auth/frmPass.h"
#include "backup/Backup.h"
#include "backup/Check.h"
#include "data/BackgroundCount.h"
#include "data/Connection.h"
#include "data/Recordset.h"
#include "data/Session.h"
#include "pgsql/ServerConfig.h"
#include "platform/Forms.h"
#include "server/Migrate.h"
#include "server/ServerAdmin.h"
#include "server/ServerRights.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/PgServer.h"
#include "support/TestDatabase.h"
#include "toolcore/AdminError.h"
#include "toolcore/AdminOps.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageAuthenticationCode>
#include <QPushButton>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

using platform::Forms;

namespace {

const QString Clerk = QStringLiteral("schreiber");
const QString Admin = QStringLiteral("管理员");
const QString AdminPassword = QStringLiteral("Geheim-42");
const QStringList PcRoles = {QStringLiteral("pc_eins"), QStringLiteral("pc_zwei")};

void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

class TestClerkRights : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;
    QStringList m_historyBefore;
    QStringList m_connections;

    data::ServerConfig server(const QString& user) const {
        data::ServerConfig config = data::parseServerUrl(m_db->serverUrl());
        config.user = user;
        return config;
    }

    // A connection of the clerks' role of the test's own, as someone with its password has.
    QSqlDatabase clerk(const QString& connection = QStringLiteral("clerk-connection"),
                       const QString& role = Clerk) {
        if (!QSqlDatabase::contains(connection)) {
            const data::ServerConfig config = server(role);
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
            db.setHostName(config.host);
            db.setPort(config.port);
            db.setDatabaseName(config.database);
            db.setUserName(role);
            m_connections << connection;
        }
        QSqlDatabase db = QSqlDatabase::database(connection);
        return db;
    }

    // One statement as psql beside the program sends it: the first row's values as text, or
    // "error" and the server's code.
    static QStringList sql(QSqlDatabase db, const QString& statement,
                           const QVariantList& values = {}) {
        QSqlQuery q(db);
        // BEGIN, ROLLBACK and SET cannot be prepared.
        if (values.isEmpty()) {
            if (!q.exec(statement))
                return {QStringLiteral("error ") + q.lastError().nativeErrorCode()};
            QStringList row;
            if (q.isSelect() && q.next())
                for (int i = 0; i < q.record().count(); ++i)
                    row << q.value(i).toString();
            return row;
        }
        if (!q.prepare(statement))
            return {QStringLiteral("error ") + q.lastError().nativeErrorCode()};
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec())
            return {QStringLiteral("error ") + q.lastError().nativeErrorCode()};
        QStringList row;
        if (q.next())
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i).toString();
        return row;
    }
    static QString first(const QStringList& row) { return row.value(0); }

    // The keyed hash the PC answers a challenge with, from the value the password derives to.
    static QString proofOf(const QString& key, const QString& nonce) {
        return QString::fromLatin1(QMessageAuthenticationCode::hash(
                                       "taruvio sign-in " + QByteArray::fromHex(nonce.toLatin1()),
                                       key.toUtf8(), QCryptographicHash::Sha256)
                                       .toHex());
    }
    QString storedHash(const QString& name = Admin) {
        return m_db
            ->scalar(QStringLiteral("SELECT password FROM 超级用户 WHERE username = ?"), {name})
            .toString();
    }
    // A whole sign-in by hand on db, with the value key: the outcome the server gives.
    QString signInByHand(QSqlDatabase db, const QString& key, const QString& name = Admin) {
        const QStringList challenge =
            sql(db, QStringLiteral("SELECT outcome, nonce FROM taruvio_sign_in_challenge(?, ?)"),
                {name, QStringLiteral("sign in")});
        if (first(challenge) != QLatin1String("challenge"))
            return first(challenge);
        const QString answer =
            first(sql(db, QStringLiteral("SELECT taruvio_sign_in_answer(?::text[])"),
                      {QStringLiteral("{%1}").arg(proofOf(key, challenge.value(1)))}));
        if (answer != QLatin1String("answered"))
            return answer;
        return first(sql(db, QStringLiteral("SELECT outcome FROM taruvio_sign_in_outcome()")));
    }
    QString addByHand(QSqlDatabase db, const QString& name) {
        return first(sql(db, QStringLiteral("SELECT taruvio_add_user(?, ?)"),
                         {name, auth::hashPassword(QStringLiteral("egal"))}));
    }

    // The program's sign-in of the super user on a connection of its own, as the dialog makes it.
    static void signInOn(data::Connection& connection) {
        QStringList derived;
        for (const QString& setting : data::accounts::signInSettings(connection, Admin))
            derived << auth::hashWithSetting(AdminPassword, setting);
        QCOMPARE(data::accounts::signIn(connection, Admin, derived), data::accounts::Outcome::Done);
    }

    // The program's own routes go to the server as the clerks' role.
    void programAsClerk(const QString& role = Clerk) {
        QFile conf(QDir(m_db->directory()).filePath(QStringLiteral("taruvio.conf")));
        QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
        conf.write(
            QStringLiteral("[database]\nurl=%1\nuser=%2\n").arg(m_db->serverUrl(), role).toUtf8());
    }

    // A sign-in through the real dialog: "super", "ordinary" or "refused"; the dialog's boxes
    // in boxes. Leaves the shared connection open as the dialog left it.
    QString signIn(const QString& name, const QString& password, QStringList* boxes = nullptr) {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        flushDeletes();
        m_boxes->clear();
        app::Main();
        auto* login = Forms::instance().find<auth::DlgLogin>();
        if (!login)
            return QStringLiteral("no dialog");
        login->txtUserName->setText(name);
        login->txtPassword->setText(password);
        login->cmdOK->click();
        if (boxes)
            *boxes = m_boxes->texts();
        if (!Forms::instance().find<app::FrmMain>())
            return QStringLiteral("refused");
        return session::IsSuperUser == session::VbTrue ? QStringLiteral("super")
                                                       : QStringLiteral("ordinary");
    }

private slots:
    void initTestCase() {
        if (!TestDatabase::onServer())
            QSKIP("the clerks' role is a server's (TARUVIO_TEST_ENGINE=postgresql)");
        TARUVIO_REQUIRE_ENGINE();
        TestDatabase db;
        db.exec(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE "
                               "rolname = 'schreiber') THEN CREATE ROLE schreiber LOGIN; END IF; "
                               "END $$"));
        // One login role per PC, members of the clerks' role, as docs/server.md sets them up.
        for (const QString& pc : PcRoles)
            db.exec(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE "
                                   "rolname = '%1') THEN CREATE ROLE %1 LOGIN IN ROLE schreiber; "
                                   "END IF; END $$")
                        .arg(pc));
    }
    void init() {
        m_db = std::make_unique<TestDatabase>(false);
        m_boxes = std::make_unique<FakeMessageBox>();
        session::ResetSharedState();
        QCOMPARE(admin::createServerDatabase(server(PgServer::shared()->user()), Clerk),
                 admin::ServerInit::Created);
        m_db->addSuperUser(Admin, AdminPassword);
        m_db->addStudent(QStringLiteral("2024001"));
        m_db->exec(QStringLiteral("INSERT INTO 修改记录 (时间, 用户, 表名, 操作, 学号) VALUES "
                                  "('2026-01-02 03:04:05', '管理员', '学生', '添加', '2024001')"));
        m_historyBefore = m_db->history();
        programAsClerk();
    }
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        flushDeletes();
        for (const QString& connection : std::exchange(m_connections, {})) {
            QSqlDatabase::database(connection, false).close();
            QSqlDatabase::removeDatabase(connection);
        }
        data::accounts::forgetSignIn();
        m_db->exec(QStringLiteral("ALTER ROLE schreiber RESET ALL"));
        m_boxes.reset();
        if (m_db) {
            // A role's and the database's settings outlive the test's tables.
            m_db->exec(QStringLiteral("ALTER ROLE schreiber RESET ALL"));
            m_db->exec(QStringLiteral("ALTER ROLE schreiber IN DATABASE taruvio_test RESET ALL"));
            m_db->exec(QStringLiteral("ALTER DATABASE taruvio_test RESET ALL"));
            m_db->exec(QStringLiteral("ALTER ROLE taruvio IN DATABASE taruvio_test RESET ALL"));
            m_db->exec(QStringLiteral("SELECT lo_unlink(oid) FROM pg_largeobject_metadata"));
        }
        m_db.reset();
    }

    // The problems check --server finds of one kind, one description each.
    QStringList checkFinds(const QString& kind) {
        const admin::CheckReport report = admin::checkServer(server(PgServer::shared()->user()));
        QStringList found;
        for (const admin::CheckProblem& problem : report.problems)
            if (problem.kind == kind)
                found << problem.description;
        return found;
    }

    // A course added through the program's own connection of the clerks' role, with its
    // history row, as 课程's form saves it.
    void saveACourse(data::Connection& connection, const QString& number) {
        std::unique_ptr<data::Recordset> courses = connection.openTable(QStringLiteral("课程"));
        courses->addNew();
        courses->setValue(QStringLiteral("课程号"), number);
        courses->setValue(QStringLiteral("课程名称"), QStringLiteral("数学"));
        courses->update();
    }

    // Everything that would let the clerks' role see a hash, make itself a super user, or
    // make, take away or empty a table.
    void clerkIsRefused_data() {
        QTest::addColumn<QString>("statement");
        const QString hash = QStringLiteral("$argon2id$v=19$m=8,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                                            "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g");
        QTest::newRow("read the hashes") << "SELECT password FROM 超级用户";
        QTest::newRow("count the accounts") << "SELECT count(*) FROM 超级用户";
        QTest::newRow("add a super user")
            << QStringLiteral("INSERT INTO 超级用户 (username, password) VALUES ('我', '%1')")
                   .arg(hash);
        QTest::newRow("change a hash")
            << QStringLiteral("UPDATE 超级用户 SET password = '%1'").arg(hash);
        QTest::newRow("delete the accounts") << "DELETE FROM 超级用户";
        QTest::newRow("drop a table") << "DROP TABLE 学生";
        QTest::newRow("drop the accounts") << "DROP TABLE 超级用户";
        QTest::newRow("truncate") << "TRUNCATE 学生与课程";
        QTest::newRow("alter a table") << "ALTER TABLE 学生 ADD COLUMN x integer";
        QTest::newRow("a trigger's function") << "CREATE TABLE x (a integer)";
        QTest::newRow("a temporary table") << "CREATE TEMP TABLE x (a integer)";
        QTest::newRow("a schema") << "CREATE SCHEMA mine";
        QTest::newRow("replace a sign-in function")
            << "CREATE OR REPLACE FUNCTION taruvio_sign_in_settings(p_name text) RETURNS SETOF "
               "text LANGUAGE sql AS 'SELECT password FROM 超级用户'";
        QTest::newRow("drop a sign-in function")
            << "DROP FUNCTION taruvio_sign_in_challenge(text, text)";
        QTest::newRow("the inner settling") << "SELECT taruvio_sign_in_settle(false)";
        QTest::newRow("the history's own JSON") << "SELECT taruvio_history_json('{}')";
        QTest::newRow("name the next history row")
            << "INSERT INTO taruvio_history_names VALUES (pg_current_xact_id(), '校长')";
        QTest::newRow("drop the history trigger") << "DROP TRIGGER taruvio_history ON 学生";
        QTest::newRow("drop the write guard") << "DROP TRIGGER taruvio_signed_in ON 学生与课程";
        QTest::newRow("disable the history trigger")
            << "ALTER TABLE 学生与课程 DISABLE TRIGGER taruvio_history";
        QTest::newRow("a marker of its choice") << "SELECT taruvio_session_marker(false)";
        QTest::newRow("clear the failures") << "DELETE FROM taruvio_sign_in_counts";
        QTest::newRow("read the signed-in sessions") << "SELECT * FROM taruvio_sign_in_sessions";
        QTest::newRow("make itself signed in")
            << "INSERT INTO taruvio_sign_in_sessions SELECT pg_backend_pid(), sha256(''), 1, "
               "'管理员', sha256(''), 'schreiber', now()";
        QTest::newRow("read the challenges") << "SELECT * FROM taruvio_sign_in_challenges";
        QTest::newRow("read the secret") << "SELECT * FROM taruvio_sign_in_secret";
        QTest::newRow("grant itself the hashes") << "GRANT SELECT ON 超级用户 TO schreiber";
        // The change history is read, never written by hand nor rewritten: the server's
        // trigger writes it.
        QTest::newRow("forge a history row")
            << "INSERT INTO 修改记录 (时间, 用户, 表名, 操作, 学号) VALUES "
               "('2026-01-02 03:04:05', '管理员', '学生', '删除', '2024001')";
        QTest::newRow("forge a history row with its number")
            << "INSERT INTO 修改记录 (时间, 用户, 表名, 操作, _taruvio_id) OVERRIDING SYSTEM VALUE "
               "VALUES ('2026-01-02 03:04:05', '管理员', '学生', '删除', 100000)";
        QTest::newRow("change the history") << "UPDATE 修改记录 SET 用户 = '别人'";
        QTest::newRow("delete the history") << "DELETE FROM 修改记录";
        QTest::newRow("truncate the history") << "TRUNCATE 修改记录";
        QTest::newRow("drop the history") << "DROP TABLE 修改记录";
        QTest::newRow("alter the history") << "ALTER TABLE 修改记录 DROP COLUMN 旧值";
    }
    void clerkIsRefused() {
        QFETCH(QString, statement);
        QSqlQuery q(clerk());
        QVERIFY2(!q.exec(statement), qPrintable(statement));
        QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("42501"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt(), 1);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 1);
        QCOMPARE(m_db->history(), m_historyBefore);
    }

    // A refusal for want of rights names the role and the table, and never reads as a table
    // that is not there: the program's read, the tool's check and its other commands.
    void refusalsNameTheRole_data() {
        QTest::addColumn<QString>("route");
        QTest::newRow("the program reads the accounts") << "program";
        QTest::newRow("the tool checks") << "check";
        QTest::newRow("the tool opens the database") << "open";
    }
    void refusalsNameTheRole() {
        QFETCH(QString, route);
        QString message;
        try {
            if (route == QLatin1String("program")) {
                data::Connection c;
                c.openServer(server(Clerk));
                c.execute(QStringLiteral("SELECT * FROM 超级用户"));
            } else if (route == QLatin1String("check")) {
                message = admin::checkServer(server(Clerk)).damage;
            } else {
                admin::openServerDatabase(server(Clerk));
            }
        } catch (const data::DbError& e) {
            message = e.description();
        } catch (const admin::AdminError& e) {
            message = e.message();
        }
        QVERIFY2(message.contains(QStringLiteral("用户 %1 没有使用表“超级用户”的权限").arg(Clerk)),
                 qPrintable(message));
        QVERIFY2(!message.contains(QStringLiteral("没有表")), qPrintable(message));
    }

    // What the clerks' work needs stays: reading, without a sign-in.
    void clerkKeepsTheData_data() {
        QTest::addColumn<QString>("statement");
        QTest::newRow("read the students") << "SELECT * FROM 学生";
        QTest::newRow("read the grades") << "SELECT * FROM 学生与课程";
        QTest::newRow("a name's settings") << "SELECT taruvio_sign_in_settings('管理员')";
        QTest::newRow("its own session's account") << "SELECT * FROM taruvio_session_account()";
        QTest::newRow("read the history") << "SELECT * FROM 修改记录";
    }
    void clerkKeepsTheData() {
        QFETCH(QString, statement);
        QSqlQuery q(clerk());
        QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
    }

    // Changes sent with psql beside the program: refused on a session without a super user's
    // sign-in, and on one that proved it written to the history by the server, named by that
    // super user, in the shape the program's own saves have.
    // The values as the program's own rows hold them: QJsonDocument's compact text.
    static QString json(const QVariantMap& values) {
        return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(values))
                                     .toJson(QJsonDocument::Compact));
    }
    void directChanges_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QStringList>("recorded");
        const auto row = [](const QString& head, const QString& old, const QString& now) {
            return QStringList{head + QLatin1Char('|') + (old.isEmpty() ? QStringLiteral("<null>") : old) +
                               QLatin1Char('|') + (now.isEmpty() ? QStringLiteral("<null>") : now)};
        };
        const QVariantMap student{{"学号", "2024001"},       {"名字", "张三"},
                                  {"班级", "计算机1班"},     {"性别", "男"},
                                  {"出生年月", "2005-03-01"}, {"民族", "汉族"},
                                  {"父母姓名", "张父"},       {"地址", "北京市海淀区"},
                                  {"邮政编码", "100080"},     {"电话号码", "010-12345678"},
                                  {"院系", "信息学院"},       {"专业", "计算机科学"},
                                  {"附注", ""}};
        QTest::newRow("add a student")
            << "INSERT INTO 学生 (学号, 名字, 出生年月) VALUES ('2024002', '张\"三\\', '2008-05-01')"
            << row(QStringLiteral("添加|学生|2024002|<null>|<null>"), QString(),
                   json({{"学号", "2024002"}, {"名字", "张\"三\\"}, {"出生年月", "2008-05-01"}}));
        QTest::newRow("rename a student")
            << "UPDATE 学生 SET 名字 = '李四' WHERE 学号 = '2024001'"
            << row(QStringLiteral("修改|学生|2024001|<null>|<null>"), json({{"名字", "张三"}}),
                   json({{"名字", "李四"}}));
        QTest::newRow("empty a student's note")
            << "UPDATE 学生 SET 附注 = NULL, 班级 = '二班' WHERE 学号 = '2024001'"
            << row(QStringLiteral("修改|学生|2024001|<null>|<null>"),
                   json({{"附注", ""}, {"班级", "计算机1班"}}),
                   json({{"附注", QVariant::fromValue(nullptr)}, {"班级", "二班"}}));
        QTest::newRow("an update that changes nothing")
            << "UPDATE 学生 SET 学号 = 学号" << QStringList{};
        QTest::newRow("delete a student")
            << "DELETE FROM 学生 WHERE 学号 = '2024001'"
            << row(QStringLiteral("删除|学生|2024001|<null>|<null>"), json(student), QString());
        QTest::newRow("add a course")
            << "INSERT INTO 课程 (课程号, 课程名称, 授课老师) VALUES ('C1', '数学', '李老师')"
            << row(QStringLiteral("添加|课程|<null>|C1|数学"), QString(),
                   json({{"课程号", "C1"}, {"课程名称", "数学"}, {"授课老师", "李老师"}}));
        QTest::newRow("add a grade")
            << "INSERT INTO 学生与课程 (学号, 课程号, 成绩) VALUES ('2024001', 'C9', 90.5)"
            << row(QStringLiteral("添加|学生与课程|2024001|C9|<null>"), QString(),
                   json({{"学号", "2024001"}, {"课程号", "C9"}, {"成绩", 90.5}}));
        QTest::newRow("a grade set to 95")
            << "UPDATE 学生与课程 SET 成绩 = 95 WHERE 学号 = 'G1'"
            << row(QStringLiteral("修改|学生与课程|G1|K1|<null>"), json({{"成绩", 60}}),
                   json({{"成绩", 95}}));
        QTest::newRow("delete the grades")
            << "DELETE FROM 学生与课程"
            << row(QStringLiteral("删除|学生与课程|G1|K1|<null>"),
                   json({{"学号", "G1"}, {"课程号", "K1"}, {"成绩", 60}}), QString());
    }
    void directChanges() {
        QFETCH(QString, statement);
        QFETCH(QStringList, recorded);
        m_db->exec(QStringLiteral("INSERT INTO 学生与课程 (学号, 课程号, 成绩) VALUES ('G1', 'K1', 60)"));
        m_historyBefore = m_db->history();
        const auto table = [this] {
            return m_db->rows(QStringLiteral("SELECT * FROM 学生 UNION ALL SELECT 课程号, 课程名称, "
                                             "授课老师, NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                                             "NULL, NULL, NULL, _taruvio_id FROM 课程 UNION ALL "
                                             "SELECT 学号, 课程号, 成绩::text, NULL, NULL, NULL, "
                                             "NULL, NULL, NULL, NULL, NULL, NULL, NULL, "
                                             "_taruvio_id FROM 学生与课程"));
        };
        const QStringList before = table();

        // Without a sign-in: refused, with the code the program turns into its message.
        QCOMPARE(sql(clerk(), statement), QStringList{QStringLiteral("error TV401")});
        QCOMPARE(table(), before);
        QCOMPARE(m_db->history(), m_historyBefore);
        // A failed sign-in proves nothing.
        QCOMPARE(signInByHand(clerk(), QStringLiteral("falsch")), QStringLiteral("refused"));
        QCOMPARE(sql(clerk(), statement), QStringList{QStringLiteral("error TV401")});
        // Nor does another session's sign-in.
        QCOMPARE(signInByHand(clerk(QStringLiteral("other"), PcRoles.first()), storedHash()),
                 QStringLiteral("accepted"));
        QCOMPARE(sql(clerk(), statement), QStringList{QStringLiteral("error TV401")});
        QCOMPARE(m_db->history(), m_historyBefore);

        QCOMPARE(signInByHand(clerk(), storedHash()), QStringLiteral("accepted"));
        QCOMPARE(sql(clerk(), statement), QStringList());
        QVERIFY(table() != before || recorded.isEmpty());
        QCOMPARE(m_db->history().mid(m_historyBefore.size()), recorded);
        if (!recorded.isEmpty())
            QVERIFY2(m_db->lastHistoryWho().startsWith(Admin + QLatin1Char('|')), qPrintable(m_db->lastHistoryWho()));
    }

    // The program without a super user's sign-in (an ordinary user's, or a connection whose
    // proof failed) saves nothing, and says why in Chinese.
    void programWithoutASignInSavesNothing() {
        data::Connection connection;
        connection.openServer(server(Clerk));
        try {
            saveACourse(connection, QStringLiteral("C1"));
            QFAIL("saved without a super user's sign-in");
        } catch (const data::DbError& error) {
            QVERIFY2(error.description().contains(QStringLiteral("只有登录的超级用户才能修改数据")),
                     qPrintable(error.description()));
            QVERIFY(!data::isDuplicate(error));
        }
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 课程")).toInt(), 0);
        QCOMPARE(m_db->history(), m_historyBefore);
    }

    // A table whose trigger was dropped or disabled records nothing of psql's changes:
    // check --server says so, and init --server --clerks makes it again.
    void checkReportsMissingTriggers_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("history trigger dropped") << "DROP TRIGGER taruvio_history ON 学生与课程";
        QTest::newRow("history trigger disabled")
            << "ALTER TABLE 课程 DISABLE TRIGGER taruvio_history";
        QTest::newRow("write guard dropped") << "DROP TRIGGER taruvio_signed_in ON 超级用户";
    }
    void checkReportsMissingTriggers() {
        QFETCH(QString, change);
        QCOMPARE(checkFinds(QStringLiteral("clerk_rights")), QStringList());
        m_db->exec(change);
        const QStringList found = checkFinds(QStringLiteral("clerk_rights"));
        QCOMPARE(found.size(), 1);
        QVERIFY2(found.first().contains(QStringLiteral("上没有本程序的触发器")) &&
                     found.first().contains(QStringLiteral("init --server")),
                 qPrintable(found.first()));
        QCOMPARE(admin::createServerDatabase(server(PgServer::shared()->user()), Clerk),
                 admin::ServerInit::Upgraded);
        QCOMPARE(checkFinds(QStringLiteral("clerk_rights")), QStringList());
        QCOMPARE(signInByHand(clerk(), storedHash()), QStringLiteral("accepted"));
        QCOMPARE(sql(clerk(), QStringLiteral("INSERT INTO 课程 (课程号) VALUES ('C5')")),
                 QStringList());
        QCOMPARE(m_db->history().size(), m_historyBefore.size() + 1);
    }

    // A row added by hand by a role someone let add rows is reported; the trigger's rows and
    // the owner's own (its tool's) are not.
    void historyRowNotByTheTriggerIsReported() {
        QCOMPARE(signInByHand(clerk(), storedHash()), QStringLiteral("accepted"));
        QCOMPARE(sql(clerk(), QStringLiteral("UPDATE 学生 SET 班级 = '一班'")), QStringList());
        QCOMPARE(checkFinds(QStringLiteral("history_not_by_trigger")), QStringList());
        m_db->exec(QStringLiteral("GRANT INSERT (时间, 用户, 表名, 操作, 学号) ON 修改记录 TO "
                                  "schreiber"));
        QCOMPARE(sql(clerk(), QStringLiteral("INSERT INTO 修改记录 (时间, 用户, 表名, 操作, 学号) "
                                             "VALUES ('2026-01-02 03:04:05', '管理员', '学生', "
                                             "'删除', '2024001')")),
                 QStringList());
        m_db->exec(QStringLiteral("REVOKE INSERT ON 修改记录 FROM schreiber"));
        const admin::CheckReport report = admin::checkServer(server(PgServer::shared()->user()));
        std::optional<admin::CheckProblem> found;
        for (const admin::CheckProblem& problem : report.problems)
            if (problem.kind == QLatin1String("history_not_by_trigger"))
                found = problem;
        QVERIFY(found);
        QCOMPARE(found->total, 1);
        QVERIFY2(found->description.contains(QStringLiteral("不是服务器的触发器写的")),
                 qPrintable(found->description));
        QCOMPARE(admin::checkExitCode(report), 1);
    }

    // A role that can read the hashes, though not the students, is a clerks' role too, and its
    // right a finding.
    void roleReadingOnlyTheAccountsIsReported() {
        m_db->exec(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE "
                                  "rolname = 'spaeher') THEN CREATE ROLE spaeher; END IF; END $$"));
        m_db->exec(QStringLiteral("GRANT SELECT ON 超级用户 TO spaeher"));
        const QStringList found = checkFinds(QStringLiteral("clerk_rights"));
        m_db->exec(QStringLiteral("REVOKE ALL ON 超级用户 FROM spaeher"));
        bool named = false;
        for (const QString& finding : found)
            named = named || (finding.contains(QStringLiteral("spaeher")) &&
                              finding.contains(QStringLiteral("能直接读或写表“超级用户”")));
        QVERIFY2(named, qPrintable(found.join(u'\n')));
    }

    // The guard and the history look at the role that sends the change: a clerk's own role
    // made the owner's by SET ROLE cannot be, and the owner's writes (its tool) pass.
    void signedInChangesAreNamedWhateverTheSession() {
        QCOMPARE(sql(clerk(), QStringLiteral("SET ROLE taruvio")).value(0).left(5),
                 QStringLiteral("error"));
        sql(clerk(), QStringLiteral("SELECT set_config('taruvio.user', '校长', false)"));
        QCOMPARE(signInByHand(clerk(), storedHash()), QStringLiteral("accepted"));
        QCOMPARE(sql(clerk(), QStringLiteral("UPDATE 学生 SET 班级 = '一班'")), QStringList());
        QVERIFY(m_db->lastHistoryWho().startsWith(Admin + QLatin1Char('|')));
        // The owner's own login passes the guard.
        m_db->exec(QStringLiteral("UPDATE 学生 SET 班级 = '二班'"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT 班级 FROM 学生")).toString(),
                 QStringLiteral("二班"));
    }

    // The dialog as the clerks' role: the owner's functions decide, the ordinary sign-in
    // keeps its way, and an account the server did not make through them never signs in.
    void signIn_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("super user") << Admin << AdminPassword << "super";
        QTest::newRow("wrong password") << Admin << "Geheim-43"
                                        << "refused";
        QTest::newRow("unknown name") << "nobody" << AdminPassword << "refused";
        QTest::newRow("the hash typed as the password") << Admin << "<hash>"
                                                        << "refused";
        QTest::newRow("student number") << ""
                                        << "2024001"
                                        << "ordinary";
        QTest::newRow("a password kept in the clear") << "老账户"
                                                      << "klartext"
                                                      << "refused";
    }
    void signIn() {
        QFETCH(QString, name);
        QFETCH(QString, password);
        QFETCH(QString, outcome);
        m_db->exec(QStringLiteral("INSERT INTO 超级用户 (username, password) VALUES (?, ?)"),
                   {QStringLiteral("老账户"), QStringLiteral("klartext")});
        if (password == QLatin1String("<hash>"))
            password = m_db->scalar(QStringLiteral("SELECT password FROM 超级用户 WHERE "
                                                   "username = ?"),
                                    {Admin})
                           .toString();
        QStringList boxes;
        QCOMPARE(signIn(name, password, &boxes), outcome);
        if (outcome == QLatin1String("refused"))
            QCOMPARE(boxes, QStringList{QStringLiteral("无效密码或用户名请重试!")});
        QCOMPARE(session::DbConnection->session()->database().userName(), Clerk);
    }

    // A super user the clerks' role tries to put in itself never signs in, neither as a row
    // nor through the function that adds accounts, which wants a super user's sign-in.
    // A whole backup holds every account's hash, which the clerks' role may not read: the day's
    // automatic backup of a clerk's program is quietly not made, one asked for says the owner
    // makes it, and the owner's holds every account.
    void clerksBackupIsTheOwners() {
        QTemporaryDir folder;
        admin::BackupOptions options;
        options.directory = folder.path();
        options.onlyWhenDue = true;
        QVERIFY(admin::makeServerBackup(server(Clerk), options).path.isEmpty());
        options.onlyWhenDue = false;
        try {
            admin::makeServerBackup(server(Clerk), options);
            QFAIL("the clerks' role made a backup of the accounts");
        } catch (const admin::AdminError& error) {
            QVERIFY2(error.message().contains(QStringLiteral("所有者")),
                     qPrintable(error.message()));
        }
        QCOMPARE(QDir(folder.path()).entryList({QStringLiteral("db5-*.mdb")}), QStringList());
        const admin::BackupResult made =
            admin::makeServerBackup(server(PgServer::shared()->user()), options);
        QVERIFY(QFileInfo::exists(made.path));
    }

    void superUserMadeByTheClerksRoleNeverSignsIn() {
        const QString hash = auth::hashPassword(QStringLiteral("eingeschleust"));
        QSqlQuery q(clerk());
        QVERIFY(
            q.prepare(QStringLiteral("INSERT INTO 超级用户 (username, password) VALUES (?, ?)")));
        q.addBindValue(QStringLiteral("eindringling"));
        q.addBindValue(hash);
        QVERIFY(!q.exec());
        // A session that proved no sign-in, whatever marker it sets for itself.
        for (const QString& marker : {QString(), QStringLiteral("x")}) {
            if (!marker.isEmpty())
                QVERIFY(q.exec(QStringLiteral("SET taruvio.session = '%1'").arg(marker)));
            QVERIFY(q.prepare(QStringLiteral("SELECT taruvio_add_user(?, ?)")));
            q.addBindValue(QStringLiteral("eindringling"));
            q.addBindValue(hash);
            QVERIFY2(q.exec() && q.next(), qPrintable(q.lastError().text()));
            QCOMPARE(q.value(0).toString(), QStringLiteral("not signed in"));
        }
        QCOMPARE(signIn(QStringLiteral("eindringling"), QStringLiteral("eingeschleust")),
                 QStringLiteral("refused"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt(), 1);
    }

    // An unknown name gets a setting of the same form as a real one, the same every time.
    void unknownNameLooksLikeAnAccount() {
        data::Connection connection;
        connection.openServer(server(Clerk));
        const QStringList real = data::accounts::signInSettings(connection, Admin);
        const QStringList unknown = data::accounts::signInSettings(connection, QStringLiteral("x"));
        QCOMPARE(real.size(), 1);
        QCOMPARE(unknown.size(), 1);
        QCOMPARE(unknown.first().section(QLatin1Char('$'), 0, 3),
                 real.first().section(QLatin1Char('$'), 0, 3));
        QCOMPARE(unknown.first().section(QLatin1Char('$'), 4).size(),
                 real.first().section(QLatin1Char('$'), 4).size());
        QCOMPARE(data::accounts::signInSettings(connection, QStringLiteral("x")), unknown);
        QVERIFY(data::accounts::signInSettings(connection, QStringLiteral("y")) != unknown);
        // The PC's value for the right password is the stored hash itself.
        QCOMPARE(auth::hashWithSetting(AdminPassword, real.first()),
                 m_db->scalar(QStringLiteral("SELECT password FROM 超级用户")).toString());
        // More candidates than the name has settings are refused, even with the right one.
        const QString right = auth::hashWithSetting(AdminPassword, real.first());
        QCOMPARE(data::accounts::signIn(connection, Admin, {QStringLiteral("x"), right}),
                 data::accounts::Outcome::Refused);
        QCOMPARE(data::accounts::signIn(connection, Admin, {right}), data::accounts::Outcome::Done);
    }

    // Ten failures lock the name, the right password included, until the owner clears them
    // (or fifteen minutes pass); the ordinary sign-in is not locked.
    void failuresLockTheName() {
        for (int i = 0; i < 10; ++i)
            QCOMPARE(signIn(Admin, QStringLiteral("falsch%1").arg(i)), QStringLiteral("refused"));
        QStringList boxes;
        QCOMPARE(signIn(Admin, AdminPassword, &boxes), QStringLiteral("refused"));
        QCOMPARE(boxes, QStringList{QStringLiteral(
                            "这个用户名登录失败的次数太多,已暂停登录 15 分钟。请稍后再试。")});
        QCOMPARE(signIn(Admin, QStringLiteral("2024001")), QStringLiteral("ordinary"));
        m_db->exec(QStringLiteral("DELETE FROM taruvio_sign_in_counts"));
        QCOMPARE(signIn(Admin, AdminPassword), QStringLiteral("super"));
        QCOMPARE(
            m_db->scalar(QStringLiteral("SELECT count(*) FROM taruvio_sign_in_counts")).toInt(), 0);
    }

    // 添加用户 adds for a super user signed in in this run, and only then.
    void addUserWantsASuperUsersSignIn() {
        QCOMPARE(signIn(QString(), QStringLiteral("2024001")), QStringLiteral("ordinary"));
        auto* add = Forms::instance().show<auth::DlgPass>();
        add->Text1->setText(QStringLiteral("新老师"));
        add->Text2->setText(QStringLiteral("Neu-Wort"));
        add->Text3->setText(QStringLiteral("Neu-Wort"));
        m_boxes->clear();
        add->OKButton->click();
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("服务器只为本次以超级用户登录的人添加"
                                            "账户。请以超级用户重新登录后再添加。")});

        QCOMPARE(signIn(Admin, AdminPassword), QStringLiteral("super"));
        add = Forms::instance().show<auth::DlgPass>();
        add->Text1->setText(QStringLiteral("新老师"));
        add->Text2->setText(QStringLiteral("Neu-Wort"));
        add->Text3->setText(QStringLiteral("Neu-Wort"));
        m_boxes->clear();
        add->OKButton->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("添加成功")});
        // The server's function leaves the history row, naming the super user signed in.
        QCOMPARE(m_db->history().mid(m_historyBefore.size()),
                 QStringList{QStringLiteral(
                     "添加|超级用户|<null>|<null>|<null>|<null>|{\"UserName\":\"新老师\"}")});
        QVERIFY(m_db->lastHistoryWho().startsWith(Admin + QLatin1Char('|')));
        QVERIFY(auth::isPasswordHash(
            m_db->scalar(QStringLiteral("SELECT password FROM 超级用户 WHERE username = ?"),
                         {QStringLiteral("新老师")})
                .toString()));
        QCOMPARE(signIn(QStringLiteral("新老师"), QStringLiteral("Neu-Wort")),
                 QStringLiteral("super"));

        // A sign-in whose account has since gone (taken out by the administrator, or replaced
        // by a restore) adds nobody.
        m_db->exec(QStringLiteral("DELETE FROM 超级用户 WHERE username = ?"),
                   {QStringLiteral("新老师")});
        add = Forms::instance().show<auth::DlgPass>();
        add->Text1->setText(QStringLiteral("第三个"));
        add->Text2->setText(QStringLiteral("Drittes"));
        add->Text3->setText(QStringLiteral("Drittes"));
        m_boxes->clear();
        add->OKButton->click();
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("服务器只为本次以超级用户登录的人添加"
                                            "账户。请以超级用户重新登录后再添加。")});
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 超级用户 WHERE username = ?"),
                              {QStringLiteral("第三个")})
                     .toInt(),
                 0);
    }

    // A clerk's save leaves its history row through the clerks' own rights; on a server still
    // without the history the save is refused and nothing is written.
    void clerksSavesLeaveTheirHistory() {
        QCOMPARE(signIn(Admin, AdminPassword), QStringLiteral("super"));
        const auto addCourse = [](const QString& number) {
            std::unique_ptr<data::Recordset> courses =
                session::Db().openTable(QStringLiteral("课程"));
            courses->addNew();
            courses->setValue(QStringLiteral("课程号"), number);
            courses->setValue(QStringLiteral("课程名称"), QStringLiteral("数学"));
            courses->update();
        };
        addCourse(QStringLiteral("C1"));
        QCOMPARE(m_db->history().mid(m_historyBefore.size()),
                 QStringList{QStringLiteral("添加|课程|<null>|C1|数学|<null>|"
                                            "{\"课程号\":\"C1\",\"课程名称\":\"数学\"}")});
        QVERIFY(m_db->lastHistoryWho().startsWith(Admin + QLatin1Char('|')));
        // One row each for a change and a delete too, written by the server's trigger.
        {
            std::unique_ptr<data::Recordset> courses =
                session::Db().openTable(QStringLiteral("课程"));
            courses->setValue(QStringLiteral("授课老师"), QStringLiteral("王老师"));
            courses->update();
            courses->deleteCurrent();
        }
        QCOMPARE(m_db->history().mid(m_historyBefore.size() + 1),
                 (QStringList{QStringLiteral("修改|课程|<null>|C1|数学|{\"授课老师\":null}|"
                                             "{\"授课老师\":\"王老师\"}"),
                              QStringLiteral("删除|课程|<null>|C1|数学|{\"授课老师\":\"王老师\","
                                             "\"课程号\":\"C1\",\"课程名称\":\"数学\"}|<null>")}));
        QVERIFY(m_db->lastHistoryWho().startsWith(Admin + QLatin1Char('|')));

        m_db->exec(QStringLiteral("DROP TABLE 修改记录"));
        session::CloseDbConnection();
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        try {
            addCourse(QStringLiteral("C2"));
            QFAIL("saved without its history row");
        } catch (const data::DbError& error) {
            QVERIFY2(error.description().contains(QStringLiteral("修改记录")),
                     qPrintable(error.description()));
        }
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 课程")).toInt(), 0);
    }

    // 学校信息 on a server: the clerks' role writes it only on a session that proved a super
    // user's sign-in, and the server's trigger writes its history row naming him.
    void clerksSetTheSchoolDetailsSignedIn() {
        QCOMPARE(sql(clerk(), QStringLiteral("INSERT INTO 学校信息 (学校名称) VALUES ('冒名')")),
                 QStringList{QStringLiteral("error TV401")});
        QCOMPARE(sql(clerk(), QStringLiteral("SELECT count(*) FROM 学校信息")),
                 QStringList{QStringLiteral("0")});
        QCOMPARE(m_db->history(), m_historyBefore);

        QCOMPARE(signIn(Admin, AdminPassword), QStringLiteral("super"));
        auto* d = Forms::instance().show<app::DlgSchool>();
        QVERIFY(d);
        d->txtName->setText(QStringLiteral("第一中学"));
        d->txtOffice->setText(QStringLiteral("教务处"));
        d->OKButton->click();
        QVERIFY2(m_boxes->shown().isEmpty(), qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 学校名称, 签发部门 FROM 学校信息")),
                 QStringList{QStringLiteral("第一中学|教务处")});
        QCOMPARE(
            m_db->history().mid(m_historyBefore.size()),
            QStringList{QStringLiteral("添加|学校信息|<null>|<null>|<null>|<null>|"
                                       "{\"学校名称\":\"第一中学\",\"签发部门\":\"教务处\"}")});
        QVERIFY(m_db->lastHistoryWho().startsWith(Admin + QLatin1Char('|')));
        // Written by the trigger, not by the program.
        QCOMPARE(m_db->rows(QStringLiteral("SELECT _taruvio_written FROM 修改记录 ORDER BY "
                                           "_taruvio_id DESC LIMIT 1")),
                 QStringList{QStringLiteral("trigger")});
    }

    // 修改密码 through the server: the old password is checked there, a wrong one changes
    // nothing, and the new one signs in afterwards.
    void changePassword_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("old");
        QTest::addColumn<QString>("message");
        QTest::newRow("right") << Admin << AdminPassword << QStringLiteral("修改成功!");
        QTest::newRow("wrong old password")
            << Admin << "falsch" << QStringLiteral("错误的的旧密码");
        QTest::newRow("unknown name")
            << "nobody" << AdminPassword << QStringLiteral("错误的的旧密码");
    }
    void changePassword() {
        QFETCH(QString, name);
        QFETCH(QString, old);
        QFETCH(QString, message);
        QCOMPARE(signIn(QString(), QStringLiteral("2024001")), QStringLiteral("ordinary"));
        const QString before =
            m_db->scalar(QStringLiteral("SELECT password FROM 超级用户")).toString();
        auto* form = Forms::instance().show<auth::frmPass>();
        form->Text1->setText(name);
        form->Text2->setText(old);
        form->Text3->setText(QStringLiteral("Neues-Wort"));
        form->Text4->setText(QStringLiteral("Neues-Wort"));
        m_boxes->clear();
        form->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{message});
        const bool changed = message == QStringLiteral("修改成功!");
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT password FROM 超级用户")).toString() != before,
                 changed);
        // A changed password leaves its row, with nothing of the password or its hash in it.
        const QStringList added = m_db->history().mid(m_historyBefore.size());
        QCOMPARE(added, changed
                            ? QStringList{QStringLiteral("修改密码|超级用户|<null>|<null>|<null>|"
                                                         "<null>|{\"UserName\":\"管理员\"}")}
                            : QStringList{});
        const QString all = m_db->rows(QStringLiteral("SELECT * FROM 修改记录")).join(u'\n');
        QVERIFY(!all.contains(QStringLiteral("Neues-Wort")) && !all.contains(AdminPassword) &&
                !all.contains(QStringLiteral("$argon2")));
        QCOMPARE(signIn(Admin, changed ? QStringLiteral("Neues-Wort") : AdminPassword),
                 QStringLiteral("super"));
    }

    // check --server: a set-up as init makes it passes; each right beyond the clerks' needs,
    // a database the clerks' role owns, and the set-up before the functions are reported.
    void checkReportsTheClerksRights_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("finding");
        QTest::newRow("as init made it") << ""
                                         << "";
        QTest::newRow("truncate") << "GRANT TRUNCATE ON 学生 TO schreiber"
                                  << "对表“学生”有 TRUNCATE";
        QTest::newRow("the hashes") << "GRANT SELECT ON 超级用户 TO schreiber"
                                    << "能直接读或写表“超级用户”";
        QTest::newRow("creating tables") << "GRANT CREATE ON SCHEMA public TO schreiber"
                                         << "能在模式中建表";
        QTest::newRow("owning the database") << "ALTER DATABASE taruvio_test OWNER TO schreiber"
                                             << "拥有数据库";
        QTest::newRow("the owner's member") << "GRANT taruvio TO schreiber"
                                            << "是所有者“taruvio”的成员";
        QTest::newRow("history rewritable") << "GRANT UPDATE, DELETE ON 修改记录 TO schreiber"
                                            << "能修改或删除修改记录";
        QTest::newRow("history numbered by the clerks")
            << "GRANT INSERT ON 修改记录 TO schreiber"
            << "能自己选定修改记录“修改记录”中行的编号";
        QTest::newRow("students numbered by the clerks") << "GRANT INSERT ON 学生 TO schreiber"
                                                        << "能自己选定表“学生”中行的编号";
        QTest::newRow("history written by hand")
            << "GRANT INSERT (时间, 用户, 表名, 操作) ON 修改记录 TO schreiber"
            << "能直接在修改记录“修改记录”中添加行";
        QTest::newRow("history not readable") << "REVOKE SELECT ON 修改记录 FROM schreiber"
                                              << "不能读出修改记录“修改记录”";
        QTest::newRow("an inner function")
            << "GRANT EXECUTE ON FUNCTION taruvio_sign_in_settle(boolean) TO schreiber"
            << "能直接运行内部函数 taruvio_sign_in_settle";
        QTest::newRow("the history trigger's function")
            << "GRANT EXECUTE ON FUNCTION taruvio_history_row() TO schreiber"
            << "能直接运行内部函数 taruvio_history_row";
        QTest::newRow("no sign-in functions")
            << "DROP FUNCTION taruvio_sign_in_challenge(text, text); GRANT SELECT ON 超级用户 TO "
               "schreiber"
            << "服务器上没有本程序的登录函数";
    }
    void checkReportsTheClerksRights() {
        QFETCH(QString, change);
        QFETCH(QString, finding);
        struct Undo {
            TestDatabase& db;
            ~Undo() {
                db.exec(QStringLiteral("ALTER DATABASE taruvio_test OWNER TO taruvio"));
                db.exec(QStringLiteral("REVOKE taruvio FROM schreiber"));
            }
        } undo{*m_db};
        if (!change.isEmpty())
            m_db->exec(change);
        const admin::CheckReport report = admin::checkServer(server(PgServer::shared()->user()));
        QStringList rights;
        for (const admin::CheckProblem& problem : report.problems)
            if (problem.kind == QLatin1String("clerk_rights"))
                rights << problem.description;
        if (finding.isEmpty()) {
            QCOMPARE(report.status, admin::CheckReport::Status::Clean);
            return;
        }
        // The finding names the role; a database of another owner than the tables may bring
        // its own finding too.
        bool named = false;
        for (const QString& right : rights)
            named =
                named || (right.contains(finding) && right.contains(QStringLiteral("schreiber")));
        QVERIFY2(named, qPrintable(rights.join(QLatin1Char('\n'))));
        QCOMPARE(admin::checkExitCode(report), 1);
    }

    // Settings whoever holds the clerks' password may give its own role (or the owner the
    // database) that would make every PC read-only, lose the tables or time out at once: the
    // program's connection still saves, and check --server names the setting and its remedy.
    void spoilingSettingsAreOverriddenAndReported_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<bool>("byClerk");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("spoiled");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("remedy");
        const QString role = QStringLiteral("ALTER ROLE schreiber ");
        const QString inDb = QStringLiteral("ALTER ROLE schreiber IN DATABASE taruvio_test ");
        const struct {
            const char* name;
            const char* setting;
            const char* value; // as the statement gives it
            const char* shown; // as SHOW says it
        } settings[] = {
            {"read-only default", "default_transaction_read_only", "on", "on"},
            {"search path nowhere", "search_path", "'nowhere'", "nowhere"},
            {"tiny statement timeout", "statement_timeout", "1", "1ms"},
            {"tiny lock timeout", "lock_timeout", "1", "1ms"},
            {"idle in transaction", "idle_in_transaction_session_timeout", "1", "1ms"},
            {"idle session", "idle_session_timeout", "1", "1ms"},
        };
        for (const auto& s : settings) {
            const QString name = QString::fromUtf8(s.setting);
            const QString set =
                QStringLiteral("SET %1 = %2").arg(name, QString::fromUtf8(s.value));
            const QString stored =
                name + QLatin1Char('=') + QString::fromUtf8(s.value).remove(QLatin1Char('\''));
            QTest::addRow("role: %s", s.name)
                << role + set << true << name << QString::fromUtf8(s.shown)
                << QStringLiteral("职员的角色“schreiber”有会话设置 ") + stored
                << QStringLiteral("ALTER ROLE \"schreiber\" RESET ") + name;
            QTest::addRow("role in database: %s", s.name)
                << inDb + set << true << name << QString::fromUtf8(s.shown)
                << QStringLiteral("在数据库 taruvio_test 中有会话设置 ") + stored
                << QStringLiteral("ALTER ROLE \"schreiber\" IN DATABASE \"taruvio_test\" RESET ") +
                       name;
        }
        QTest::newRow("the database: read-only default")
            << "ALTER DATABASE taruvio_test SET default_transaction_read_only = on" << false
            << "default_transaction_read_only" << "on"
            << "数据库 taruvio_test 本身有会话设置 default_transaction_read_only=on"
            << "ALTER DATABASE \"taruvio_test\" RESET default_transaction_read_only";
        QTest::newRow("the database: search path")
            << "ALTER DATABASE taruvio_test SET search_path = 'nowhere'" << false << "search_path"
            << "nowhere"
            << "数据库 taruvio_test 本身有会话设置 search_path=nowhere"
            << "ALTER DATABASE \"taruvio_test\" RESET search_path";
        QTest::newRow("the owner: statement timeout")
            << "ALTER ROLE taruvio IN DATABASE taruvio_test SET statement_timeout = 1" << false
            << "statement_timeout" << "1ms"
            << "所有者“taruvio”在数据库 taruvio_test 中有会话设置 statement_timeout=1"
            << "ALTER ROLE \"taruvio\" IN DATABASE \"taruvio_test\" RESET statement_timeout";
    }
    void spoilingSettingsAreOverriddenAndReported() {
        QFETCH(QString, statement);
        QFETCH(bool, byClerk);
        QFETCH(QString, setting);
        QFETCH(QString, spoiled);
        QFETCH(QString, named);
        QFETCH(QString, remedy);
        QCOMPARE(checkFinds(QStringLiteral("session_settings")), QStringList());
        if (byClerk) {
            QSqlQuery q(clerk());
            QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
        } else {
            m_db->exec(statement);
        }
        // Spoiled indeed for a session that does not set its own.
        if (statement.contains(QLatin1String("read_only")) && byClerk) {
            QSqlDatabase plain = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"),
                                                           QStringLiteral("plain-clerk"));
            plain.setHostName(server(Clerk).host);
            plain.setPort(server(Clerk).port);
            plain.setDatabaseName(server(Clerk).database);
            plain.setUserName(Clerk);
            QVERIFY(plain.open());
            QSqlQuery q(plain);
            QVERIFY(q.exec(QStringLiteral("SHOW transaction_read_only")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("on"));
            q = QSqlQuery();
            plain.close();
            plain = QSqlDatabase();
            QSqlDatabase::removeDatabase(QStringLiteral("plain-clerk"));
        }
        try {
            data::Connection connection;
            connection.openServer(server(Clerk));
            signInOn(connection);
            saveACourse(connection, QStringLiteral("C1"));
            // Still there after a pause longer than the idle limits.
            QTest::qWait(50);
            saveACourse(connection, QStringLiteral("C2"));
            QCOMPARE(connection.execute(QStringLiteral("SELECT * FROM 课程"))->recordCount(), 2);
            // The program's own value, not the one given to the role: a tiny limit would stop
            // the first slow statement.
            const std::optional<QVariantList> shown =
                connection.firstRow(data::Query(
                    QStringLiteral("SELECT current_setting('%1')").arg(setting)));
            QVERIFY(shown && !shown->isEmpty());
            QVERIFY2(shown->first().toString() != spoiled, qPrintable(shown->first().toString()));
        } catch (const data::DbError& error) {
            QFAIL(qPrintable(QStringLiteral("the program's save failed: ") + error.description()));
        }
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 修改记录 WHERE 表名 = '课程'"))
                     .toInt(),
                 2);
        const QStringList found = checkFinds(QStringLiteral("session_settings"));
        QCOMPARE(found.size(), 1);
        QVERIFY2(found.first().contains(named), qPrintable(found.first()));
        QVERIFY2(found.first().contains(remedy), qPrintable(found.first()));
        // The remedy check gives clears it.
        m_db->exec(remedy);
        QCOMPARE(checkFinds(QStringLiteral("session_settings")), QStringList());
    }

    // The tool's own connection outranks the owner's settings too: init --clerks on a database
    // whose owner's sessions would be read-only and find no table still sets everything up.
    void toolWritesDespiteTheOwnersSettings() {
        m_db->exec(QStringLiteral("ALTER ROLE taruvio IN DATABASE taruvio_test SET "
                                  "default_transaction_read_only = on"));
        m_db->exec(QStringLiteral("ALTER ROLE taruvio IN DATABASE taruvio_test SET search_path = "
                                  "'nowhere'"));
        m_db->exec(QStringLiteral("DROP FUNCTION taruvio_sign_in_challenge(text, text)"));
        try {
            QCOMPARE(admin::createServerDatabase(server(PgServer::shared()->user()), Clerk),
                     admin::ServerInit::Upgraded);
        } catch (const admin::AdminError& error) {
            QFAIL(qPrintable(QStringLiteral("init --clerks failed: ") + error.message()));
        }
        QCOMPARE(signIn(Admin, AdminPassword), QStringLiteral("super"));
        const QStringList found = checkFinds(QStringLiteral("session_settings"));
        QCOMPARE(found.size(), 1);
        QVERIFY2(found.first().contains(QStringLiteral("default_transaction_read_only=on、"
                                                       "search_path=nowhere")),
                 qPrintable(found.first()));
    }

    // The clerks' role cannot number a row itself; a row numbered ahead of the identity (the
    // owner may) makes the program's save fail with what clashed, never a false duplicate, and
    // check --server lists it with the statement that sets the identity right.
    void forgedRowNumbers() {
        const int next =
            m_db->scalar(QStringLiteral("SELECT max(_taruvio_id) FROM 修改记录")).toInt() + 1;
        for (const QString& statement :
             {QStringLiteral("INSERT INTO 修改记录 (_taruvio_id, 时间, 用户, 操作) OVERRIDING "
                             "SYSTEM VALUE VALUES (%1, '2026-01-02 03:04:05', '管理员', '添加')")
                  .arg(next + 5),
              QStringLiteral("INSERT INTO 学生 (_taruvio_id, 学号) OVERRIDING SYSTEM VALUE VALUES "
                             "(1000, '2024009')"),
              QStringLiteral("INSERT INTO 课程 (_taruvio_id, 课程号) OVERRIDING SYSTEM VALUE "
                             "VALUES (1000, 'C9')"),
              QStringLiteral("UPDATE 学生 SET _taruvio_id = DEFAULT")}) {
            QSqlQuery q(clerk());
            QVERIFY2(!q.exec(statement), qPrintable(statement));
            QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("42501"));
        }
        QCOMPARE(checkFinds(QStringLiteral("row_ids_ahead")), QStringList());
        QCOMPARE(checkFinds(QStringLiteral("clerk_rights")), QStringList());

        // Numbered ahead by hand, as the clerks' role could before: each failed save uses up
        // one number, so every save of the next ten fails.
        m_db->exec(QStringLiteral("INSERT INTO 修改记录 (_taruvio_id, 时间, 用户, 表名, 操作) "
                                  "OVERRIDING SYSTEM VALUE SELECT n, '2026-01-02 03:04:05', "
                                  "'管理员', '课程', '添加' FROM generate_series(%1, %2) n")
                       .arg(next)
                       .arg(next + 9));
        const auto aheadFound = [this]() -> std::optional<admin::CheckProblem> {
            const admin::CheckReport report =
                admin::checkServer(server(PgServer::shared()->user()));
            if (admin::checkExitCode(report) != 1)
                return std::nullopt;
            for (const admin::CheckProblem& problem : report.problems)
                if (problem.kind == QLatin1String("row_ids_ahead"))
                    return problem;
            return std::nullopt;
        };
        std::optional<admin::CheckProblem> ahead = aheadFound();
        QVERIFY(ahead);
        QCOMPARE(ahead->total, 10);
        QVERIFY2(ahead->rows.first().table == QStringLiteral("修改记录"), qPrintable(ahead->description));
        QCOMPARE(ahead->rows.first().rows, QList<qint64>{next});
        data::Connection connection;
        connection.openServer(server(Clerk));
        signInOn(connection);
        try {
            saveACourse(connection, QStringLiteral("C1"));
            QFAIL("saved over a history row's number");
        } catch (const data::DbError& error) {
            QVERIFY2(!data::isDuplicate(error), qPrintable(error.description()));
            QVERIFY2(error.description().contains(QStringLiteral("表“修改记录”中已有同一编号")) &&
                         error.description().contains(QStringLiteral("taruvio-admin check --server")),
                     qPrintable(error.description()));
        }
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 课程")).toInt(), 0);
        ahead = aheadFound();
        QVERIFY(ahead);
        QCOMPARE(ahead->total, 9);
        // The statement the finding gives sets the identity past the row; saves go on.
        const QRegularExpressionMatch fix =
            QRegularExpression(QStringLiteral("SELECT setval\\([^;]*;")).match(ahead->description);
        QVERIFY2(fix.hasMatch(), qPrintable(ahead->description));
        m_db->exec(fix.captured(0));
        saveACourse(connection, QStringLiteral("C1"));
        QCOMPARE(checkFinds(QStringLiteral("row_ids_ahead")), QStringList());
    }

    // A program signed in as the owner beside the clerks' role is reported, and so is a set-up
    // whose tables only the owner may use (made without --clerks).
    void programsSignedInAsTheOwner() {
        QCOMPARE(checkFinds(QStringLiteral("program_as_owner")), QStringList());
        const auto found = [this] {
            data::Connection owners;
            owners.openServer(server(PgServer::shared()->user()));
            // The clerks' own sessions are what the set-up is for.
            data::Connection clerks;
            clerks.openServer(server(Clerk));
            return checkFinds(QStringLiteral("program_as_owner"));
        };
        QStringList findings = found();
        QCOMPARE(findings.size(), 1);
        QVERIFY2(findings.first().contains(QStringLiteral("“taruvio”1 个")) &&
                     findings.first().contains(QStringLiteral("schreiber)")),
                 qPrintable(findings.first()));
        QTRY_COMPARE(checkFinds(QStringLiteral("program_as_owner")), QStringList());
        // Made without --clerks: said whether a PC is connected or not, once.
        QCOMPARE(checkFinds(QStringLiteral("no_clerks_role")), QStringList());
        m_db->exec(QStringLiteral("REVOKE ALL ON 学生, 课程, 学生与课程, 修改记录 FROM schreiber"));
        findings = checkFinds(QStringLiteral("no_clerks_role"));
        QCOMPARE(findings.size(), 1);
        QVERIFY2(findings.first().contains(QStringLiteral("“taruvio”")) &&
                     findings.first().contains(QStringLiteral("--clerks clerk")),
                 qPrintable(findings.first()));
        data::Connection owners;
        owners.openServer(server(PgServer::shared()->user()));
        QCOMPARE(checkFinds(QStringLiteral("no_clerks_role")).size(), 1);
        QCOMPARE(checkFinds(QStringLiteral("program_as_owner")), QStringList());
    }

    // A large object the clerks' role made, which the program never uses, is reported with its
    // owner.
    void largeObjectsAreReported() {
        QCOMPARE(checkFinds(QStringLiteral("large_objects")), QStringList());
        QSqlQuery q(clerk());
        QVERIFY2(q.exec(QStringLiteral("SELECT lo_from_bytea(0, 'xxxx')")) && q.next(),
                 qPrintable(q.lastError().text()));
        const QString oid = q.value(0).toString();
        const QStringList found = checkFinds(QStringLiteral("large_objects"));
        QCOMPARE(found.size(), 1);
        QVERIFY2(found.first().contains(QStringLiteral("%1(属于“schreiber”)").arg(oid)) &&
                     found.first().contains(QStringLiteral("lo_unlink")),
                 qPrintable(found.first()));
    }

    // A school moved from its file by migrate --clerks gets the same rights as init's: its
    // super user signs in through the functions, and the clerks' role still cannot read or
    // write the accounts or take the tables away.
    void migrateSetsUpTheClerks() {
        m_db.reset();
        m_db = std::make_unique<TestDatabase>(false); // an empty server database
        programAsClerk();
        QTemporaryDir dir;
        const QString file = QDir(dir.path()).filePath(QStringLiteral("db5.mdb"));
        admin::createDatabase(file);
        {
            const auto source = admin::openDatabase(file);
            admin::addSuperUser(*source, Admin, AdminPassword);
            admin::migrateToServer(*source, server(PgServer::shared()->user()), Clerk);
        }
        QCOMPARE(signIn(Admin, AdminPassword), QStringLiteral("super"));
        QCOMPARE(signIn(Admin, QStringLiteral("wrong")), QStringLiteral("refused"));
        for (const QString& statement :
             {QStringLiteral("SELECT * FROM 超级用户"),
              QStringLiteral("INSERT INTO 超级用户 VALUES ('x', 'y')"),
              QStringLiteral("DROP TABLE 学生"), QStringLiteral("TRUNCATE 学生与课程")}) {
            QSqlQuery q(clerk());
            QVERIFY2(!q.exec(statement), qPrintable(statement));
        }
        QSqlQuery q(clerk());
        QVERIFY2(q.exec(QStringLiteral("SELECT count(*) FROM 学生")),
                 qPrintable(q.lastError().text()));
    }

    // An old set-up gets the functions and rights from init --clerks, its rows untouched;
    // init refuses to make the owner itself, or a role that owns the database, the clerks'.
    void initUpgradesAnOldSetUp() {
        // The earlier sign-in, which took the stored hash itself: replayable, so it must go.
        m_db->exec(QStringLiteral("DROP FUNCTION taruvio_sign_in_challenge(text, text)"));
        m_db->exec(QStringLiteral(
            "CREATE FUNCTION taruvio_sign_in(p_name text, p_candidates text[], OUT outcome text, "
            "OUT token text) LANGUAGE sql AS $$ SELECT 'accepted', 'x' $$"));
        m_db->exec(QStringLiteral("GRANT EXECUTE ON FUNCTION taruvio_sign_in(text, text[]) TO "
                                  "schreiber"));
        {
            const admin::CheckReport before =
                admin::checkServer(server(PgServer::shared()->user()));
            QStringList texts;
            for (const admin::CheckProblem& problem : before.problems)
                texts << problem.description;
            QVERIFY2(texts.join(u'\n').contains(QStringLiteral("旧的登录函数 taruvio_sign_in")),
                     qPrintable(texts.join(u'\n')));
        }
        // The program refuses to sign in through it.
        QStringList boxes;
        QCOMPARE(signIn(Admin, AdminPassword, &boxes), QStringLiteral("refused"));
        QVERIFY2(boxes.join(u'\n').contains(QStringLiteral("登录函数是旧版本")),
                 qPrintable(boxes.join(u'\n')));
        // Made before the change history too: the clerks' saves wait for it.
        m_db->exec(QStringLiteral("DROP TABLE 修改记录"));
        m_db->exec(QStringLiteral("GRANT ALL ON 超级用户 TO schreiber"));
        QCOMPARE(admin::createServerDatabase(server(PgServer::shared()->user()), Clerk),
                 admin::ServerInit::Upgraded);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt(), 1);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 1);
        QSqlQuery q(clerk());
        QVERIFY(!q.exec(QStringLiteral("SELECT * FROM 超级用户")));
        // The history is the server's now: nobody writes it by hand, and a change without a
        // sign-in is refused.
        QVERIFY(!q.exec(QStringLiteral("INSERT INTO 修改记录 (时间, 用户, 操作) VALUES "
                                       "('2026-01-02 03:04:05', '管理员', '删除')")));
        QVERIFY(!q.exec(QStringLiteral("UPDATE 学生 SET 名字 = '某人'")));
        QCOMPARE(q.lastError().nativeErrorCode(), QStringLiteral("TV401"));
        QVERIFY(!q.exec(QStringLiteral("DELETE FROM 修改记录")));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT to_regprocedure('taruvio_sign_in(text, "
                                             "text[])') IS NULL"))
                     .toBool(),
                 true);
        QCOMPARE(signIn(Admin, AdminPassword), QStringLiteral("super"));
        try {
            admin::createServerDatabase(server(PgServer::shared()->user()),
                                        PgServer::shared()->user());
            QFAIL("the owner taken as the clerks' role");
        } catch (const admin::AdminError& error) {
            QVERIFY2(error.message().contains(QStringLiteral("就是运行本命令的角色")),
                     qPrintable(error.message()));
        }
    }

    // What another session of the role could catch of a sign-in, sent again: each step of the
    // challenge and response by hand on two connections of the clerks' role ("pc" the one
    // signing in, "other" beside it), with what the server answers each.
    void replayedAnswersAreRefused_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("answers");
        QTest::newRow("the answer sent again on another session")
            << QStringList{"pc challenge",  "pc answer right", "other answer pc's",
                           "other outcome", "other add",       "pc outcome",
                           "pc add"}
            << QStringList{"challenge",     "answered", "refused", "refused",
                           "not signed in", "accepted", "added"};
        QTest::newRow("the answer sent to another session's challenge")
            << QStringList{"pc challenge",      "pc answer right", "other challenge",
                           "other answer pc's", "other outcome",   "other add",
                           "pc outcome"}
            << QStringList{"challenge", "answered",      "challenge", "answered",
                           "refused",   "not signed in", "accepted"};
        QTest::newRow("the answer sent again on the same session")
            << QStringList{"pc challenge", "pc answer right", "pc outcome", "pc answer pc's",
                           "pc outcome"}
            << QStringList{"challenge", "answered", "accepted", "refused", "refused"};
        QTest::newRow("answered in the challenge's transaction")
            << QStringList{"pc begin",   "pc challenge", "pc answer right",
                           "pc outcome", "pc rollback",  "pc add"}
            << QStringList{"", "challenge", "refused", "refused", "", "not signed in"};
        QTest::newRow("settled in the answer's transaction")
            << QStringList{"pc challenge", "pc begin", "pc answer right", "pc outcome",
                           "pc rollback"}
            << QStringList{"challenge", "", "answered", "refused", ""};
        QTest::newRow("a wrong guess's outcome rolled back, then the right one")
            << QStringList{"pc challenge", "pc answer wrong", "pc begin",   "pc outcome",
                           "pc rollback",  "pc answer right", "pc outcome", "pc add"}
            << QStringList{"challenge", "answered", "",        "refused",
                           "",          "refused",  "refused", "not signed in"};
        QTest::newRow("an expired challenge")
            << QStringList{"pc challenge", "age", "pc answer right", "pc outcome"}
            << QStringList{"challenge", "", "refused", "refused"};
        QTest::newRow("a failed sign-in ends the session's earlier one")
            << QStringList{"pc challenge",    "pc answer right", "pc outcome", "pc challenge",
                           "pc answer wrong", "pc outcome",      "pc add"}
            << QStringList{"challenge", "answered", "accepted",     "challenge",
                           "answered",  "refused",  "not signed in"};
        QTest::newRow("a password change's challenge signs nobody in")
            << QStringList{"pc challenge password", "pc answer right", "pc outcome", "pc add"}
            << QStringList{"challenge", "answered", "refused", "not signed in"};
        QTest::newRow("a signed-in session's place taken by another")
            << QStringList{"pc challenge", "pc answer right", "pc outcome", "take pc's place",
                           "other add"}
            << QStringList{"challenge", "answered", "accepted", "", "not signed in"};
        QTest::newRow("a marker the role's settings give every session")
            << QStringList{"preset marker", "pc challenge",    "pc answer right",
                           "pc outcome",    "take pc's place", "other add"}
            << QStringList{"", "challenge", "answered", "accepted", "", "not signed in"};
    }
    void replayedAnswersAreRefused() {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, answers);
        QHash<QString, QString> nonces;
        QHash<QString, QString> proofs;
        int added = 0;
        QStringList got;
        for (const QString& step : steps) {
            const QString who = step.section(u' ', 0, 0);
            const QString what = step.section(u' ', 1);
            QSqlDatabase db =
                clerk(who == QLatin1String("pc") ? QStringLiteral("pc") : QStringLiteral("other"));
            QString answer;
            if (step == QLatin1String("age")) {
                m_db->exec(QStringLiteral("UPDATE taruvio_sign_in_challenges SET issued = issued - "
                                          "interval '3 minutes'"));
            } else if (step == QLatin1String("preset marker")) {
                m_db->exec(QStringLiteral("ALTER ROLE schreiber SET taruvio.session = 'bekannt'"));
            } else if (step == QLatin1String("take pc's place")) {
                // As a later session that got the same backend pid would stand.
                const QString other = first(
                    sql(clerk(QStringLiteral("other")), QStringLiteral("SELECT pg_backend_pid()")));
                m_db->exec(QStringLiteral("UPDATE taruvio_sign_in_sessions SET pid = ?"), {other});
                sql(clerk(QStringLiteral("other")),
                    QStringLiteral("SET taruvio.session = 'bekannt'"));
            } else if (what == QLatin1String("begin") || what == QLatin1String("rollback")) {
                sql(db, what.toUpper());
            } else if (what.startsWith(QLatin1String("challenge"))) {
                const QStringList row = sql(
                    db,
                    QStringLiteral("SELECT outcome, nonce FROM taruvio_sign_in_challenge(?, ?)"),
                    {Admin, what == QLatin1String("challenge password")
                                ? QStringLiteral("password")
                                : QStringLiteral("sign in")});
                answer = first(row);
                nonces[who] = row.value(1);
            } else if (what.startsWith(QLatin1String("answer"))) {
                const QString proof =
                    what == QLatin1String("answer pc's") ? proofs[QStringLiteral("pc")]
                    : what == QLatin1String("answer right")
                        ? proofOf(storedHash(), nonces[who])
                        : proofOf(auth::hashWithSetting(QStringLiteral("falsch"),
                                                        storedHash().section(u'$', 0, 4)),
                                  nonces[who]);
                if (what != QLatin1String("answer pc's"))
                    proofs[who] = proof;
                answer = first(sql(db, QStringLiteral("SELECT taruvio_sign_in_answer(?::text[])"),
                                   {QStringLiteral("{%1}").arg(proof)}));
            } else if (what == QLatin1String("outcome")) {
                answer =
                    first(sql(db, QStringLiteral("SELECT outcome FROM taruvio_sign_in_outcome()")));
            } else if (what == QLatin1String("add")) {
                answer = addByHand(db, QStringLiteral("neu%1").arg(++added));
            } else {
                QFAIL(qPrintable(step));
            }
            got << answer;
        }
        QCOMPARE(got, answers);
        // Only the adds the table says were made.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt(),
                 1 + int(answers.count(QStringLiteral("added"))));
    }

    // Forty wrong guesses and then the right one, each with a way of undoing its count: the
    // right password is never taken; where the challenge was committed (an outcome can only be
    // had then) the name is locked for the clerks' role, the real program's sign-in included;
    // check --server names the lock. Undoing the challenge too undoes the count, but then no
    // answer is ever settled: the right one is refused like the rest.
    void failuresCountWhateverIsUndone_data() {
        QTest::addColumn<QString>("trick");
        QTest::addColumn<bool>("locked");
        QTest::newRow("plain") << "plain" << true;
        QTest::newRow("the outcome rolled back") << "rollback outcome" << true;
        QTest::newRow("the answer and outcome rolled back") << "rollback answer" << true;
        QTest::newRow("everything in one transaction") << "one transaction" << false;
        QTest::newRow("a savepoint rolled back") << "savepoint" << false;
        QTest::newRow("statement_timeout") << "timeout" << true;
    }
    void failuresCountWhateverIsUndone() {
        QFETCH(QString, trick);
        QFETCH(bool, locked);
        QSqlDatabase db = clerk();
        if (trick == QLatin1String("timeout"))
            sql(db, QStringLiteral("SET statement_timeout = '60ms'"));
        const QString wrongKey =
            auth::hashWithSetting(QStringLiteral("falsch"), storedHash().section(u'$', 0, 4));
        QStringList learnt;
        for (int attempt = 0; attempt <= 40; ++attempt) {
            const QString key = attempt == 40 ? storedHash() : wrongKey;
            const bool whole =
                trick == QLatin1String("one transaction") || trick == QLatin1String("savepoint");
            if (whole)
                sql(db, QStringLiteral("BEGIN"));
            if (trick == QLatin1String("savepoint"))
                sql(db, QStringLiteral("SAVEPOINT s"));
            const QStringList challenge = sql(
                db, QStringLiteral("SELECT outcome, nonce FROM taruvio_sign_in_challenge(?, ?)"),
                {Admin, QStringLiteral("sign in")});
            if (first(challenge) == QLatin1String("challenge")) {
                if (trick == QLatin1String("rollback answer"))
                    sql(db, QStringLiteral("BEGIN"));
                sql(db, QStringLiteral("SELECT taruvio_sign_in_answer(?::text[])"),
                    {QStringLiteral("{%1}").arg(proofOf(key, challenge.value(1)))});
                if (trick == QLatin1String("rollback outcome"))
                    sql(db, QStringLiteral("BEGIN"));
                const QString outcome =
                    first(sql(db, QStringLiteral("SELECT outcome FROM taruvio_sign_in_outcome()")));
                if (outcome == QLatin1String("accepted") || outcome == QLatin1String("refused"))
                    learnt << outcome;
                if (trick.startsWith(QLatin1String("rollback")))
                    sql(db, QStringLiteral("ROLLBACK"));
            }
            if (trick == QLatin1String("savepoint"))
                sql(db, QStringLiteral("ROLLBACK TO SAVEPOINT s"));
            if (whole)
                sql(db, QStringLiteral("ROLLBACK"));
        }
        // The right password came after the lock, or its answer was never settled.
        QVERIFY(!learnt.contains(QStringLiteral("accepted")));
        QCOMPARE(
            first(sql(db, QStringLiteral("SELECT outcome FROM taruvio_sign_in_challenge(?, ?)"),
                      {Admin, QStringLiteral("sign in")})) == QLatin1String("locked"),
            locked);
        QCOMPARE(addByHand(db, QStringLiteral("eindringling")), QStringLiteral("not signed in"));

        const admin::CheckReport report = admin::checkServer(server(PgServer::shared()->user()));
        QStringList locks;
        for (const admin::CheckProblem& problem : report.problems)
            if (problem.kind == QLatin1String("sign_in_locked"))
                locks << problem.description;
        QCOMPARE(locks.size(), locked ? 1 : 0);
        // Names the name, the role and until when.
        if (locked)
            QVERIFY2(locks.first().contains(Admin) && locks.first().contains(Clerk) &&
                         locks.first().contains(QRegularExpression(
                             QStringLiteral("暂停它的登录到 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d。"))),
                     qPrintable(locks.first()));
        QStringList boxes;
        QCOMPARE(signIn(Admin, AdminPassword, &boxes),
                 locked ? QStringLiteral("refused") : QStringLiteral("super"));
        if (locked)
            QCOMPARE(boxes, QStringList{QStringLiteral(
                                "这个用户名登录失败的次数太多,已暂停登录 15 分钟。请稍后再试。")});
    }

    // One login role per PC, members of the clerks' role: each works with the clerks' rights,
    // none sees what the others send, and a name locked by guesses at one PC still signs in
    // at another, which clears the lock.
    void perPcRolesOfTheClerksRole() {
        programAsClerk(PcRoles.at(0));
        QCOMPARE(signIn(Admin, AdminPassword), QStringLiteral("super"));
        QCOMPARE(session::DbConnection->session()->database().userName(), PcRoles.at(0));
        auto* add = Forms::instance().show<auth::DlgPass>();
        add->Text1->setText(QStringLiteral("新老师"));
        add->Text2->setText(QStringLiteral("Neu-Wort"));
        add->Text3->setText(QStringLiteral("Neu-Wort"));
        m_boxes->clear();
        add->OKButton->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("添加成功")});
        QSqlDatabase eins = clerk(QStringLiteral("eins"), PcRoles.at(0));
        QCOMPARE(sql(eins, QStringLiteral("INSERT INTO 学生 (学号) VALUES ('2024009')")),
                 QStringList{QStringLiteral("error TV401")});
        QCOMPARE(signInByHand(eins, storedHash()), QStringLiteral("accepted"));
        QCOMPARE(sql(eins, QStringLiteral("INSERT INTO 学生 (学号) VALUES ('2024009')")),
                 QStringList());
        QVERIFY(first(sql(eins, QStringLiteral("SELECT * FROM 超级用户"))).startsWith("error"));

        // The other PC's role reads no query text of this one's sessions.
        QSqlDatabase zwei = clerk(QStringLiteral("zwei"), PcRoles.at(1));
        QCOMPARE(sql(zwei,
                     QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE usename = "
                                    "? AND query NOT LIKE '<insufficient%'"),
                     {PcRoles.at(0)}),
                 QStringList{QStringLiteral("0")});

        const QString wrongKey =
            auth::hashWithSetting(QStringLiteral("falsch"), storedHash().section(u'$', 0, 4));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(signInByHand(zwei, wrongKey), QStringLiteral("refused"));
        QCOMPARE(signInByHand(zwei, storedHash()), QStringLiteral("locked"));
        // The first PC at work, opening connections that prove its sign-in again, leaves the
        // lock as it is; a sign-in typed there clears it.
        {
            data::Connection later;
            later.openServer(server(PcRoles.at(0)));
            QCOMPARE(data::accounts::addUser(later, QStringLiteral("第三个"),
                                             auth::hashPassword(QStringLiteral("Drittes"))),
                     data::accounts::Outcome::Done);
        }
        QCOMPARE(signInByHand(zwei, storedHash()), QStringLiteral("locked"));
        QCOMPARE(signInByHand(eins, storedHash()), QStringLiteral("accepted"));
        QCOMPARE(signInByHand(zwei, storedHash()), QStringLiteral("accepted"));
    }

    // A connection's sign-in ends with its account: the password changed from another session,
    // the account removed, removed and made again under the same name with the same hash; a
    // change on the connection itself keeps it. A connection the program opens later proves the
    // sign-in again from memory while the password does, and tries once only when it no longer
    // does (an account made again with the same hash takes the same password: a new proof).
    void signInEndsWithTheAccount_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("holds");
        QTest::addColumn<bool>("laterHolds");
        QTest::newRow("nothing changed") << "" << true << true;
        QTest::newRow("password changed elsewhere") << "elsewhere" << false << false;
        QTest::newRow("account removed") << "removed" << false << false;
        QTest::newRow("removed and made again with its hash") << "re-added" << false << true;
        QTest::newRow("password changed on this connection") << "here" << true << true;
        QTest::newRow("a wrong sign-in on the connection afterwards") << "wrong" << false << false;
    }
    void signInEndsWithTheAccount() {
        QFETCH(QString, change);
        QFETCH(bool, holds);
        QFETCH(bool, laterHolds);
        data::Connection pc;
        pc.openServer(server(Clerk));
        const auto candidates = [&pc](const QString& password) {
            QStringList derived;
            for (const QString& setting : data::accounts::signInSettings(pc, Admin))
                derived << auth::hashWithSetting(password, setting);
            return derived;
        };
        QCOMPARE(data::accounts::signIn(pc, Admin, candidates(AdminPassword)),
                 data::accounts::Outcome::Done);
        const QString hash = storedHash();
        const QString newHash = auth::hashPassword(QStringLiteral("Neues-Wort"));
        if (change == QLatin1String("elsewhere")) {
            QSqlDatabase other = clerk();
            const QStringList challenge = sql(
                other, QStringLiteral("SELECT outcome, nonce FROM taruvio_sign_in_challenge(?, ?)"),
                {Admin, QStringLiteral("password")});
            QCOMPARE(first(sql(other, QStringLiteral("SELECT taruvio_sign_in_answer(?::text[])"),
                               {QStringLiteral("{%1}").arg(proofOf(hash, challenge.value(1)))})),
                     QStringLiteral("answered"));
            QCOMPARE(first(sql(other,
                               QStringLiteral("SELECT outcome FROM "
                                              "taruvio_change_password(?)"),
                               {newHash})),
                     QStringLiteral("changed"));
        } else if (change == QLatin1String("removed")) {
            m_db->exec(QStringLiteral("DELETE FROM 超级用户"));
        } else if (change == QLatin1String("re-added")) {
            m_db->exec(QStringLiteral("DELETE FROM 超级用户"));
            m_db->exec(QStringLiteral("INSERT INTO 超级用户 (username, password) VALUES (?, ?)"),
                       {Admin, hash});
        } else if (change == QLatin1String("wrong")) {
            QCOMPARE(data::accounts::signIn(pc, Admin, candidates(QStringLiteral("falsch"))),
                     data::accounts::Outcome::Refused);
        } else if (change == QLatin1String("here")) {
            QCOMPARE(data::accounts::changePassword(pc, Admin, candidates(AdminPassword), newHash),
                     data::accounts::Outcome::Done);
        }
        const auto expected = [](bool signedIn) {
            return signedIn ? data::accounts::Outcome::Done : data::accounts::Outcome::NotSignedIn;
        };
        QCOMPARE(data::accounts::addUser(pc, QStringLiteral("neu1"), newHash), expected(holds));
        const int failuresBefore =
            m_db->scalar(QStringLiteral("SELECT coalesce(sum(failures), 0) FROM "
                                        "taruvio_sign_in_counts"))
                .toInt();
        for (const QString& name : {QStringLiteral("neu2"), QStringLiteral("neu3")}) {
            data::Connection later;
            later.openServer(server(Clerk));
            QCOMPARE(data::accounts::addUser(later, name, newHash), expected(laterHolds));
        }
        QVERIFY(m_db->scalar(QStringLiteral("SELECT coalesce(sum(failures), 0) FROM "
                                            "taruvio_sign_in_counts"))
                    .toInt() <= failuresBefore + (laterHolds ? 0 : 1));
    }

    // Another session of the role polls pg_stat_activity while the real program signs in, adds
    // a super user and changes a password: it catches the statements, but none holds a hash, a
    // proof or a password, and sending every one again makes it nobody.
    void pollingTheActivityCatchesNothingToReplay() {
        std::atomic<bool> stop = false;
        QStringList caught;
        const data::ServerConfig config = server(Clerk);
        std::thread poller([&] {
            {
                QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("poller"));
                db.setHostName(config.host);
                db.setPort(config.port);
                db.setDatabaseName(config.database);
                db.setUserName(Clerk);
                if (db.open()) {
                    QSqlQuery q(db);
                    while (!stop.load())
                        if (q.exec(QStringLiteral("SELECT query FROM pg_stat_activity WHERE pid <> "
                                                  "pg_backend_pid() AND query LIKE '%taruvio_%'")))
                            while (q.next())
                                if (!caught.contains(q.value(0).toString()))
                                    caught << q.value(0).toString();
                }
            }
            QSqlDatabase::removeDatabase(QStringLiteral("poller"));
        });
        const auto finish = qScopeGuard([&] {
            stop = true;
            if (poller.joinable())
                poller.join();
        });
        QCOMPARE(signIn(Admin, AdminPassword), QStringLiteral("super"));
        auto* add = Forms::instance().show<auth::DlgPass>();
        add->Text1->setText(QStringLiteral("新老师"));
        add->Text2->setText(QStringLiteral("Neu-Wort"));
        add->Text3->setText(QStringLiteral("Neu-Wort"));
        add->OKButton->click();
        auto* change = Forms::instance().show<auth::frmPass>();
        change->Text1->setText(Admin);
        change->Text2->setText(AdminPassword);
        change->Text3->setText(QStringLiteral("Neues-Wort"));
        change->Text4->setText(QStringLiteral("Neues-Wort"));
        m_boxes->clear();
        change->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("修改成功!")});
        QTest::qWait(100);
        stop = true;
        if (poller.joinable())
            poller.join();
        const QString all = caught.join(u'\n');
        QVERIFY2(all.contains(QStringLiteral("taruvio_sign_in_challenge")) &&
                     all.contains(QStringLiteral("taruvio_change_password")),
                 qPrintable(all));
        QVERIFY2(!all.contains(QStringLiteral("$argon2")) && !all.contains(AdminPassword) &&
                     !all.contains(QStringLiteral("Neu-Wort")) &&
                     !all.contains(QRegularExpression(QStringLiteral("[0-9a-fA-F]{32}"))),
                 qPrintable(all));
        QSqlDatabase other = clerk();
        for (const QString& statement : caught)
            sql(other, statement);
        QCOMPARE(addByHand(other, QStringLiteral("eindringling")), QStringLiteral("not signed in"));
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt(), 2);
    }

    // A grid's background count opens a connection of its own: it proves the program's
    // sign-in there too, with nothing typed again.
    void backgroundCountProvesTheSignIn() {
        data::Connection pc;
        pc.openServer(server(Clerk));
        QStringList candidates;
        for (const QString& setting : data::accounts::signInSettings(pc, Admin))
            candidates << auth::hashWithSetting(AdminPassword, setting);
        QCOMPARE(data::accounts::signIn(pc, Admin, candidates), data::accounts::Outcome::Done);
        QVERIFY(data::BackgroundCount::available());
        qint64 counted = -1;
        {
            const data::ServerConfig config = server(Clerk);
            data::BackgroundCount count(
                [config](data::Connection& connection) { connection.openServer(config); },
                data::Query(QStringLiteral("SELECT count(*) FROM 学生")),
                [&counted](qint64 rows) { counted = rows; });
            QTRY_VERIFY_WITH_TIMEOUT(counted >= 0, 10000);
        }
        QCOMPARE(counted, 1);
        // The count's session signed in as the account beside the dialog's (the row stays
        // until the next challenge clears those of ended sessions).
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(DISTINCT pid) FROM "
                                             "taruvio_sign_in_sessions"))
                     .toInt(),
                 2);
    }
};

QTEST_MAIN(TestClerkRights)
#include "tst_clerkrights.moc"
