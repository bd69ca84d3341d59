// The real program, with every form that has its own connection open, while other programs open,
// read, write and close its db5.mdb: the sqlite3 shell, taruvio-admin and a second Taruvio. Every
// save it reports must be in the file at once for the others, and still there, in a sound file,
// after it ends by 退出, by its close box or by SIGKILL.
#include "DrivenProgram.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

const QString Driven = QStringLiteral(DRIVEN_TARUVIO);
const QString Admin = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-admin");
const QString User = QStringLiteral("verwalter");
const QString Password = QStringLiteral("Pa55-word");

bool hasSqliteShell() {
    return !QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty();
}

// Another program that opens the file, runs sql and closes it again.
QString outside(const QString& db, const QString& sql) {
    const ToolRun run = runProgram(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), db, sql});
    return (run.out + run.err).trimmed();
}

// The lock another process holds on the part of db5.mdb that every reader of a file in WAL mode
// keeps shared for as long as it is open; 0 when none.
qint64 readLockHolder(const QString& db) {
    const int fd = ::open(QFile::encodeName(db).constData(), O_RDONLY);
    if (fd < 0)
        return -1;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000000 + 2; // SQLite's shared-lock range, after its pending byte
    lock.l_len = 510;
    const int result = ::fcntl(fd, F_GETLK, &lock);
    ::close(fd);
    if (result != 0)
        return -1;
    return lock.l_type == F_UNLCK ? 0 : lock.l_pid;
}

} // namespace

class TestProgram : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_db;

    QString appDir() const { return m_dir->filePath(QStringLiteral("app")); }

    // The program with a fresh database beside it, made by the admin tool as an office would.
    void makeInstallation() {
        QVERIFY(QDir().mkpath(appDir()));
        const QString program = QDir(appDir()).filePath(QStringLiteral("taruvio"));
        QVERIFY(QFile::copy(Driven, program));
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner |
                                                   QFile::ExeOwner));
        m_db = QDir(appDir()).filePath(QStringLiteral("db5.mdb"));
        ToolRun run = runProgram(Admin, {"init", "--db", m_db});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        run = runProgram(Admin, {"add-user", User, "--password-stdin", "--db", m_db},
                         Password.toUtf8() + '\n');
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(outside(m_db,
                         "INSERT INTO 学生 VALUES ('S001', '张三', '计算机1班', '男', "
                         "'2005-03-01', '汉族', '张父', '北京市', '100000', '010-1234', "
                         "'信息学院', '软件工程', '');"
                         "INSERT INTO 课程 VALUES ('C001', '数学', '王老师');"),
                 QString());
    }

    // Signs in and opens every form that has a connection of its own besides the shared one.
    void openEveryForm(Program& program) {
        QVERIFY(program.signIn(User, Password));
        for (const char* entry :
             {"menuaddC", "menuaddG", "menu2", "menug", "menu4a", "menum", "menu34", "menud"})
            QVERIFY2(program.send({"menu", entry}).error.isEmpty(), entry);
        // Its load says the department lists are short of nothing; whatever it says, it opens.
        QVERIFY(program.send({"menu", "menuInput"}).error.isEmpty());
    }

private slots:
    void init() {
        if (!hasSqliteShell())
            QSKIP("the sqlite3 shell is not installed (Debian package sqlite3)");
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        makeInstallation();
    }
    void cleanup() { m_dir.reset(); }

    // With several connections open the program still holds its lock on the file, also after
    // another program opened and closed it: otherwise that program deletes the write-ahead log
    // under the running one.
    void programKeepsItsLock() {
        Program program(appDir());
        openEveryForm(program);
        QCOMPARE(readLockHolder(m_db), program.pid());
        QCOMPARE(outside(m_db, "SELECT count(*) FROM 课程;"), QStringLiteral("1"));
        QVERIFY(program.expect({"set", "DlgCourse", "Text1", "C901"}, {}));
        QCOMPARE(readLockHolder(m_db), program.pid());
        QVERIFY(QFile::exists(m_db + QStringLiteral("-wal")));
    }

    void savesReachTheFile_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("退出") << "menu";
        QTest::newRow("close box") << "close";
        QTest::newRow("SIGKILL") << "kill";
    }
    void savesReachTheFile() {
        QFETCH(QString, ending);
        Program a(appDir());
        openEveryForm(a);

        // A course, after another program read the file.
        QCOMPARE(outside(m_db, "SELECT 课程号 FROM 课程;"), QStringLiteral("C001"));
        QVERIFY(a.expect({"set", "DlgCourse", "Text1", "C901"}, {}));
        QVERIFY(a.expect({"set", "DlgCourse", "Text2", "物理"}, {}));
        QVERIFY(a.expect({"set", "DlgCourse", "Text3", "李老师"}, {}));
        QVERIFY(a.expect({"click", "DlgCourse", "Command1"}, {"添加成功!"}));
        QCOMPARE(outside(m_db, "SELECT 课程名称 FROM 课程 WHERE 课程号 = 'C901';"),
                 QStringLiteral("物理"));

        // A student, after the admin tool wrote to the file.
        const ToolRun added = runProgram(
            Admin, {"add-user", "zweiter", "--password-stdin", "--db", m_db}, "Zweites-Wort\n");
        QVERIFY2(added.code == 0, qPrintable(added.err));
        const QStringList student = {"S901", "李四",     "计算机2班", "女",       "2006-05-07",
                                     "回族", "李父",     "上海市",    "200000",   "021-5555",
                                     "信息学院", "软件工程"};
        const QStringList inputs = {"Text1", "Text3", "Text2", "Combo1", "Text4",  "Text5",
                                    "Text6", "Text7", "Text8", "Text9",  "Combo2", "Combo3"};
        for (int i = 0; i < inputs.size(); ++i)
            QVERIFY(a.expect({"set", "FrmInput", inputs.at(i), student.at(i)}, {}));
        QVERIFY(a.expect({"click", "FrmInput", "Command1"}, {"添加成功!"}));
        QCOMPARE(outside(m_db, "SELECT 名字 FROM 学生 WHERE 学号 = 'S901';"), QStringLiteral("李四"));

        // A second program signs in, saves and stays open beside the first.
        Program b(appDir());
        QVERIFY(b.signIn(User, Password));
        QVERIFY(b.send({"menu", "menuaddC"}).error.isEmpty());
        QVERIFY(b.expect({"set", "DlgCourse", "Text1", "C902"}, {}));
        QVERIFY(b.expect({"set", "DlgCourse", "Text2", "化学"}, {}));
        QVERIFY(b.expect({"set", "DlgCourse", "Text3", "周老师"}, {}));
        QVERIFY(b.expect({"click", "DlgCourse", "Command1"}, {"添加成功!"}));

        // A grade added and changed, between reads of other programs.
        QCOMPARE(outside(m_db, "SELECT count(*) FROM 课程;"), QStringLiteral("3"));
        const QStringList grade = {"set", "frmAddGrade"};
        QVERIFY(a.expect(grade + QStringList{"Combo1", "C901"}, {}));
        QVERIFY(a.expect(grade + QStringList{"Combo2", "物理"}, {}));
        QVERIFY(a.expect(grade + QStringList{"Text2", "S901"}, {}));
        QVERIFY(a.expect(grade + QStringList{"Text3", "95"}, {}));
        QVERIFY(a.expect(grade + QStringList{"Combo3", "优异"}, {}));
        QVERIFY(a.expect({"click", "frmAddGrade", "Command1"}, {"添加成功!"}));
        QCOMPARE(outside(m_db, "SELECT 成绩 FROM 学生与课程 WHERE 学号 = 'S901';"),
                 QStringLiteral("95.0"));
        QVERIFY(a.expect(grade + QStringList{"Combo1", "C901"}, {}));
        QVERIFY(a.expect(grade + QStringList{"Combo2", "物理"}, {}));
        QVERIFY(a.expect(grade + QStringList{"Text2", "S901"}, {}));
        QVERIFY(a.expect(grade + QStringList{"Text3", "85"}, {}));
        QVERIFY(a.expect(grade + QStringList{"Combo3", "良好"}, {}));
        QVERIFY(a.expect({"click", "frmAddGrade", "Command2"}, {"修改成功!"}));
        QCOMPARE(outside(m_db, "SELECT 成绩, 备注 FROM 学生与课程 WHERE 学号 = 'S901';"),
                 QStringLiteral("85.0|良好"));

        // The browser corrects the student it shows first.
        QVERIFY(a.expect({"click", "FrmView", "Command6"}, {}));
        QVERIFY(a.expect({"set", "FrmView", "Text2", "张三丰"}, {}));
        QVERIFY(a.expect({"click", "FrmView", "CmdUpdata"}, {"修改学籍信息成功!"}));
        QCOMPARE(outside(m_db, "SELECT 名字 FROM 学生 WHERE 学号 = 'S001';"),
                 QStringLiteral("张三丰"));

        // The grade deleted again, after the second program saved once more.
        QVERIFY(b.expect({"set", "DlgCourse", "Text1", "C903"}, {}));
        QVERIFY(b.expect({"set", "DlgCourse", "Text2", "生物"}, {}));
        QVERIFY(b.expect({"set", "DlgCourse", "Text3", "吴老师"}, {}));
        QVERIFY(b.expect({"click", "DlgCourse", "Command1"}, {"添加成功!"}));
        QVERIFY(a.expect(grade + QStringList{"Combo1", "C901"}, {}));
        QVERIFY(a.expect(grade + QStringList{"Combo2", "物理"}, {}));
        QVERIFY(a.expect(grade + QStringList{"Text2", "S901"}, {}));
        QVERIFY(a.expect({"click", "frmAddGrade", "Command3"},
                         {"你的操作将会删除当前的纪录，你确信吗？", "删除成功!"}));
        QCOMPARE(outside(m_db, "SELECT count(*) FROM 学生与课程 WHERE 学号 = 'S901';"),
                 QStringLiteral("0"));

        // An account, through the shared connection.
        QVERIFY(a.send({"menu", "menub"}).error.isEmpty());
        QVERIFY(a.expect({"set", "DlgPass", "Text1", "dritter"}, {}));
        QVERIFY(a.expect({"set", "DlgPass", "Text2", "Drittes-Wort"}, {}));
        QVERIFY(a.expect({"set", "DlgPass", "Text3", "Drittes-Wort"}, {}));
        QVERIFY(a.expect({"click", "DlgPass", "OKButton"}, {"添加成功"}));
        QCOMPARE(outside(m_db, "SELECT count(*) FROM 超级用户;"), QStringLiteral("3"));

        if (ending == QLatin1String("menu"))
            QVERIFY(a.send({"menu", "menu7"}).error.isEmpty());
        else if (ending == QLatin1String("close"))
            QVERIFY(a.send({"close", "FrmMain"}).error.isEmpty());
        if (ending == QLatin1String("kill"))
            a.kill();
        else
            QVERIFY(a.waitForExit());
        QVERIFY(b.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(b.waitForExit());

        QCOMPARE(outside(m_db, "PRAGMA integrity_check;"), QStringLiteral("ok"));
        QCOMPARE(outside(m_db, "SELECT group_concat(课程号, ' ') FROM "
                               "(SELECT 课程号 FROM 课程 ORDER BY 课程号);"),
                 QStringLiteral("C001 C901 C902 C903"));
        QCOMPARE(outside(m_db, "SELECT group_concat(学号 || '=' || 名字, ' ') FROM "
                               "(SELECT 学号, 名字 FROM 学生 ORDER BY 学号);"),
                 QStringLiteral("S001=张三丰 S901=李四"));
        QCOMPARE(outside(m_db, "SELECT count(*) FROM 学生与课程;"), QStringLiteral("0"));
        QCOMPARE(outside(m_db, "SELECT group_concat(UserName, ' ') FROM "
                               "(SELECT UserName FROM 超级用户 ORDER BY UserName);"),
                 QStringLiteral("dritter verwalter zweiter"));
    }

    // The real program backs up at the first sign-in of the day, beside its open connections,
    // and keeps its lock and its saves; 备份数据库 makes one more and says where.
    void automaticBackupOfTheRunningProgram() {
        const QString backups = QDir(appDir()).filePath(QStringLiteral("backups"));
        const auto made = [&] {
            return QDir(backups).entryList({QStringLiteral("db5-*.mdb")}, QDir::Files, QDir::Name);
        };
        const auto waitFor = [&](int count) {
            QElapsedTimer clock;
            clock.start();
            while (made().size() < count && clock.elapsed() < 20000)
                QThread::msleep(20);
            return made().size() == count;
        };
        Program program(appDir());
        QVERIFY(program.expect({"clock", "2031-05-06T08:30:00"}, {}));
        openEveryForm(program);
        QVERIFY(waitFor(1));
        QCOMPARE(made(), QStringList{QStringLiteral("db5-20310506-083000.mdb")});
        const QString first = QDir(backups).filePath(made().first());
        QCOMPARE(outside(first, "PRAGMA integrity_check;"), QStringLiteral("ok"));
        QCOMPARE(outside(first, "SELECT 课程号 FROM 课程;"), QStringLiteral("C001"));
        // The backup's own connection came and went; the program's lock and saves are whole.
        QCOMPARE(readLockHolder(m_db), program.pid());
        QVERIFY(program.expect({"set", "DlgCourse", "Text1", "C905"}, {}));
        QVERIFY(program.expect({"set", "DlgCourse", "Text2", "地理"}, {}));
        QVERIFY(program.expect({"set", "DlgCourse", "Text3", "钱老师"}, {}));
        QVERIFY(program.expect({"click", "DlgCourse", "Command1"}, {"添加成功!"}));
        QCOMPARE(outside(m_db, "SELECT 课程名称 FROM 课程 WHERE 课程号 = 'C905';"),
                 QStringLiteral("地理"));

        // Signing in again the same day makes none; the next day's first sign-in does.
        QVERIFY(program.send({"menu", "menuc"}).error.isEmpty());
        QVERIFY(program.signIn(User, Password));
        QVERIFY(program.expect({"idle", "300"}, {}));
        QCOMPARE(made().size(), 1);
        QVERIFY(program.expect({"clock", "2031-05-07T08:00:00"}, {}));
        QVERIFY(program.send({"menu", "menuc"}).error.isEmpty());
        QVERIFY(program.signIn(User, Password));
        QVERIFY(waitFor(2));
        QCOMPARE(outside(QDir(backups).filePath(QStringLiteral("db5-20310507-080000.mdb")),
                         "SELECT 课程名称 FROM 课程 WHERE 课程号 = 'C905';"),
                 QStringLiteral("地理"));

        // 备份数据库, for the super user.
        QVERIFY(program.expect({"clock", "2031-05-07T12:00:00"}, {}));
        QVERIFY(program.send({"menu", "menu8"}).error.isEmpty());
        QStringList boxes;
        for (int i = 0; i < 100 && boxes.isEmpty(); ++i) {
            const Reply reply = program.send({"idle", "100"});
            QVERIFY(reply.error.isEmpty());
            boxes = reply.boxes;
        }
        const QString third = QDir(backups).filePath(QStringLiteral("db5-20310507-120000.mdb"));
        QCOMPARE(boxes, QStringList{QStringLiteral("已备份到 ") + third});
        QVERIFY(program.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(program.waitForExit());
        QCOMPARE(outside(m_db, "PRAGMA integrity_check;"), QStringLiteral("ok"));
    }

    // A lock another program holds past the busy timeout: the clear message once, the typed
    // course kept, and the second click stores it once.
    void lockHeldPastTheTimeout() {
        Program a(appDir());
        openEveryForm(a);
        QProcess holder;
        holder.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), m_db});
        QVERIFY(holder.waitForStarted());
        holder.write("BEGIN IMMEDIATE; INSERT INTO 课程 VALUES ('C777', '历史', '赵老师');"
                     " SELECT 'held';\n");
        QVERIFY(holder.waitForReadyRead(10000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        QVERIFY(a.expect({"set", "DlgCourse", "Text1", "C903"}, {}));
        QVERIFY(a.expect({"set", "DlgCourse", "Text2", "生物"}, {}));
        QVERIFY(a.expect({"set", "DlgCourse", "Text3", "吴老师"}, {}));
        const Reply refused = a.send({"click", "DlgCourse", "Command1"});
        QVERIFY2(refused.error.isEmpty(), qPrintable(refused.error));
        QCOMPARE(refused.boxes.size(), 1);
        QVERIFY2(refused.boxes.first().contains(QStringLiteral("已锁定")),
                 qPrintable(refused.boxes.first()));

        holder.write("COMMIT;\n.quit\n");
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(10000));
        QVERIFY(a.expect({"click", "DlgCourse", "Command1"}, {"添加成功!"}));
        QCOMPARE(outside(m_db, "SELECT count(*) FROM 课程 WHERE 课程号 = 'C903';"),
                 QStringLiteral("1"));
        QCOMPARE(outside(m_db, "SELECT count(*) FROM 课程 WHERE 课程号 = 'C777';"),
                 QStringLiteral("1"));
        QVERIFY(a.send({"menu", "menu7"}).error.isEmpty());
        QVERIFY(a.waitForExit());
        QCOMPARE(outside(m_db, "PRAGMA integrity_check;"), QStringLiteral("ok"));
    }
};

QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
