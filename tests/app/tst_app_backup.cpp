// The program's own backups: 备份数据库 in 系统管理, and the automatic backup at the first
// sign-in of each day, on a clock the test sets; of db5.mdb, and in tst_app_backup_server of
// the server taruvio.conf names.
#include "app/FrmMain.h"
#include "auth/DlgLogin.h"
#include "backup/Backup.h"
#include "data/Connection.h"
#include "data/History.h"
#include "data/Recordset.h"
#include "data/Session.h"
#include "data/Values.h"
#include "platform/Forms.h"
#include "schema/Versions.h"
#include "session/ModuleMain.h"
#include "support/AdminTool.h"
#include "support/FakeMessageBox.h"
#include "support/TestDatabase.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::Forms;

namespace {

void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Gives a backup that must not come the time one takes to come (a few ms on these files).
void settle() {
    QTest::qWait(300);
    flushDeletes();
}

QString integrity(const QString& path) {
    QString result;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(path);
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next())
            result = q.value(0).toString();
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return result;
}

// Every row of the four tables and of the change history with its row number (a server's row
// identity), as a backup file holds them; a table by "== name".
QList<data::schema::Table> keptTables() {
    return data::schema::tables() + QList<data::schema::Table>{data::history::table()};
}

QStringList backupRows(const QString& path) {
    QStringList all;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rows"));
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            qFatal("cannot open the backup %s", qPrintable(path));
        for (const data::schema::Table& table : keptTables()) {
            all << QStringLiteral("== ") + table.name;
            QSqlQuery q(db);
            // The table's own columns: the file's history also holds each row's 散列 and 序号.
            QStringList columns;
            for (const data::schema::Column& c : table.columns)
                columns << c.name;
            if (!q.exec(QStringLiteral("SELECT rowid AS n, %1 FROM %2 ORDER BY rowid")
                            .arg(columns.join(QLatin1String(", ")), table.name)))
                qFatal("cannot read the backup's %s", qPrintable(table.name));
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << (q.value(i).isNull() ? QStringLiteral("<null>")
                                                : data::displayText(q.value(i)));
                all << row.join(QLatin1Char('|'));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("rows"));
    return all;
}

} // namespace

class TestAppBackup : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;

    QString backups() const { return QDir(m_db->directory()).filePath(QStringLiteral("backups")); }
    QStringList made() const {
        return QDir(backups()).entryList({QStringLiteral("db5-*.mdb")}, QDir::Files, QDir::Name);
    }
    // Everything in the folder, hidden files too, but the lock every backup takes.
    QStringList leftInFolder() const {
        QStringList names = QDir(backups()).entryList(QDir::Files | QDir::Hidden | QDir::System);
        names.removeAll(QStringLiteral(".db5-backup.lock"));
        return names;
    }
    // The rows of the database as backupRows() reads a backup of it.
    QStringList databaseRows() {
        QStringList all;
        for (const data::schema::Table& table : keptTables()) {
            all << QStringLiteral("== ") + table.name;
            QStringList columns;
            for (const data::schema::Column& c : table.columns)
                columns << c.name;
            all << m_db->rows(QStringLiteral("SELECT rowid AS n, %1 FROM %2 ORDER BY rowid")
                                  .arg(columns.join(QLatin1String(", ")), table.name));
        }
        return all;
    }
    app::FrmMain* superUserWindow() {
        if (session::OpenDatabase() != QLatin1String("OK"))
            return nullptr;
        session::IsSuperUser = session::VbTrue;
        return Forms::instance().show<app::FrmMain>();
    }

    void setClock(const QString& when) {
        const QDateTime time = QDateTime::fromString(when, Qt::ISODate);
        admin::setBackupClock([time] { return time; });
    }

    // Signs in through the sign-in dialog: a student number signs an ordinary user in.
    app::FrmMain* signIn() {
        if (auto* main = Forms::instance().find<app::FrmMain>())
            main->menuc->trigger();
        auto* login = Forms::instance().show<auth::DlgLogin>();
        if (!login)
            return nullptr;
        login->txtPassword->setText(QStringLiteral("2024001"));
        login->cmdOK->click();
        return Forms::instance().find<app::FrmMain>();
    }

    // A sound backup made at the given time by 备份数据库 of a super user's window, which stays
    // open; its path, empty when none came. Its box is shown as every such backup's is.
    QString backUpAt(const QString& when) {
        app::FrmMain* main = Forms::instance().find<app::FrmMain>();
        if (!main)
            main = superUserWindow();
        if (!main)
            return QString();
        setClock(when);
        const qsizetype shown = m_boxes->shown().size();
        main->menu8->trigger();
        if (!QTest::qWaitFor([&] { return m_boxes->shown().size() > shown; }, 20000))
            return QString();
        const QString said = m_boxes->texts().constLast();
        return said.startsWith(QStringLiteral("已备份到 "))
                   ? said.mid(QStringLiteral("已备份到 ").size())
                   : QString();
    }

private slots:
    void init() {
        TARUVIO_REQUIRE_ENGINE();
        m_db = std::make_unique<TestDatabase>();
        m_db->addStudent(QStringLiteral("2024001"));
        m_boxes = std::make_unique<FakeMessageBox>();
        session::ResetSharedState();
    }
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        flushDeletes();
        admin::setBackupClock({});
        m_boxes.reset();
        m_db.reset();
    }

    // The last entry of 系统管理, which only a super user reaches: a backup now, and where it is.
    void menuEntryBacksUpNow() {
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        session::IsSuperUser = session::VbTrue;
        auto* main = Forms::instance().show<app::FrmMain>();
        QVERIFY(main);
        QCOMPARE(main->menu1->actions().constLast(), main->menu8);
        QCOMPARE(main->menu8->objectName(), QStringLiteral("menu8"));
        QCOMPARE(main->menu8->text(), QStringLiteral("备份数据库"));
        QVERIFY(main->menu1->menuAction()->isEnabled());

        setClock(QStringLiteral("2030-01-15T10:20:30"));
        main->menu8->trigger();
        // The window is not held while it runs; a second click waits for the first.
        QVERIFY(!main->menu8->isEnabled());
        QTRY_COMPARE(m_boxes->shown().size(), 1);
        const QString backup = QDir(backups()).filePath(QStringLiteral("db5-20300115-102030.mdb"));
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("已备份到 ") + backup});
        QVERIFY(main->menu8->isEnabled());
        QCOMPARE(integrity(backup), QStringLiteral("ok"));

        // A second one in the same second gets a name of its own.
        main->menu8->trigger();
        QTRY_COMPARE(m_boxes->shown().size(), 2);
        QCOMPARE(made(), QStringList({QStringLiteral("db5-20300115-102030-2.mdb"),
                                      QStringLiteral("db5-20300115-102030.mdb")}));
    }

    // The first save into a file of an older version upgrades it, and the file as it was is kept
    // first in a backup beside the others; the next save makes none.
    void firstSaveIntoAnOlderFileBacksUpFirst() {
        if (TestDatabase::onServer())
            QSKIP("a file's upgrade (tst_app_backup)");
        m_db->exec(QStringLiteral("DROP TABLE 学校信息"));
        m_db->exec(QStringLiteral("PRAGMA user_version = 0")); // as the version before made it
        QVERIFY(superUserWindow());
        setClock(QStringLiteral("2030-02-01T09:00:00"));
        for (const QString& name : {QStringLiteral("王五"), QStringLiteral("赵六")}) {
            auto rs = session::DbConnection->openTable(QStringLiteral("学生"));
            rs->setValue(QStringLiteral("名字"), name);
            rs->update();
        }
        QCOMPARE(made(), QStringList{QStringLiteral("db5-20300201-090000.mdb")});
        const QString backup = QDir(backups()).filePath(made().constFirst());
        QCOMPARE(integrity(backup), QStringLiteral("ok"));
        {
            DbReader old(backup, DbReader::Mode::ReadOnly);
            QCOMPARE(old.rowTexts(QStringLiteral("SELECT 名字 FROM 学生")),
                     QStringList{QStringLiteral("张三")});
            QVERIFY(!old.db().tables().contains(QStringLiteral("学校信息")));
        }
        QCOMPARE(m_db->scalar(QStringLiteral("PRAGMA user_version")).toInt(),
                 data::schema::CurrentVersion);
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 名字 FROM 学生")),
                 QStringList{QStringLiteral("赵六")});
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 修改记录 WHERE 操作 = '升级'"))
                     .toInt(),
                 1);
    }

    // The backup holds every row of every table under its row number (on a server its row
    // identity, which a restore onto the server keeps), a deleted row's gap included.
    void menuEntryBackupHoldsEveryRow() {
        m_db->addStudent(QStringLiteral("2024002"), QStringLiteral("O'Brien 𠀀"), QString());
        m_db->addStudent(QStringLiteral("2024003"));
        m_db->exec(QStringLiteral("UPDATE 学生 SET 出生年月 = NULL, 附注 = '  ' WHERE 学号 = "
                                  "'2024002'"));
        m_db->exec(QStringLiteral("DELETE FROM 学生 WHERE 学号 = '2024003'"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
        m_db->addCourse(QStringLiteral("C02"), QStringLiteral("大学英语"));
        m_db->addGrade(QStringLiteral("2024001"), QStringLiteral("C01"), 89.5,
                       QStringLiteral("高等数学"), QStringLiteral("良"));
        m_db->addGrade(QStringLiteral("2024001"), QStringLiteral("C02"), QVariant(),
                       QStringLiteral("大学英语"), QString());
        m_db->addGrade(QStringLiteral("2024002"), QStringLiteral("C01"), 60,
                       QStringLiteral("高等数学"), QStringLiteral("及格"));
        m_db->addSuperUser(QStringLiteral("admin"), QStringLiteral("pw"));
        m_db->exec(QStringLiteral("INSERT INTO 修改记录 (时间, 用户, 表名, 操作, 学号, 新值) VALUES "
                                  "('2030-01-16 08:29:00', 'admin', '学生', '添加', '2024002', "
                                  "'{\"学号\":\"2024002\"}')"));
        m_db->exec(QStringLiteral("INSERT INTO 学校信息 (学校名称, 签发部门) VALUES ('第一中学', "
                                  "'教务处')"));
        app::FrmMain* main = superUserWindow();
        QVERIFY(main);

        setClock(QStringLiteral("2030-01-16T08:30:00"));
        main->menu8->trigger();
        QTRY_COMPARE(m_boxes->shown().size(), 1);
        const QString backup = QDir(backups()).filePath(QStringLiteral("db5-20300116-083000.mdb"));
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("已备份到 ") + backup});
        QCOMPARE(integrity(backup), QStringLiteral("ok"));
        const QStringList rows = databaseRows();
        // Each table's name and rows, the school's details and the history's.
        QCOMPARE(rows.size(), 3 + 3 + 4 + 2 + 2 + 2);
        QCOMPARE(backupRows(backup), rows);
        QCOMPARE(QFile::permissions(backup) & (QFile::ReadGroup | QFile::ReadOther),
                 QFile::Permissions());
    }

    // A server that goes away while the backup reads it: the reason is said, no file of it is
    // left, and the next try makes a whole one. While the backup holds its snapshot the
    // clerks' saves go on.
    void serverLostMidBackupLeavesNothing() {
        if (!TestDatabase::onServer())
            QSKIP("a server's connection (tst_app_backup_server)");
        app::FrmMain* main = superUserWindow();
        QVERIFY(main);
        // The backup reads the tables in turn: it waits at the grades, past the students.
        m_db->exec(QStringLiteral("BEGIN"));
        m_db->exec(QStringLiteral("LOCK TABLE 学生与课程 IN ACCESS EXCLUSIVE MODE"));
        setClock(QStringLiteral("2030-02-01T12:00:00"));
        main->menu8->trigger();
        const QString waiting = QStringLiteral(
            "SELECT pid FROM pg_locks WHERE NOT granted AND relation = '学生与课程'::regclass");
        QTRY_VERIFY(!m_db->rows(waiting).isEmpty());
        QVERIFY(!leftInFolder().isEmpty()); // the copy under way

        QSqlQuery save(session::DbConnection->session()->database());
        QVERIFY2(save.exec(QStringLiteral("UPDATE 学生 SET 名字 = '李四' WHERE 学号 = '2024001'")),
                 qPrintable(save.lastError().text()));
        QVERIFY(m_db->scalar(QStringLiteral("SELECT pg_terminate_backend((%1))").arg(waiting))
                    .toBool());
        m_db->exec(QStringLiteral("ROLLBACK"));

        QTRY_COMPARE(m_boxes->shown().size(), 1);
        const QString text = m_boxes->texts().first();
        QVERIFY2(text.startsWith(QStringLiteral("备份没有完成:")) &&
                     text.contains(QStringLiteral("学生与课程")) &&
                     text.contains(QStringLiteral("连接断开")),
                 qPrintable(text));
        QCOMPARE(leftInFolder(), QStringList());
        QVERIFY(main->menu8->isEnabled());

        main->menu8->trigger();
        QTRY_COMPARE(m_boxes->shown().size(), 2);
        QCOMPARE(made(), QStringList{QStringLiteral("db5-20300201-120000.mdb")});
        QCOMPARE(backupRows(QDir(backups()).filePath(made().first())), databaseRows());
    }

    // Closing the window stops a backup under way instead of waiting for it: nothing of it is
    // left in the folder, none is counted and nothing is shown. The backup's clock holds the
    // backup, once begun, until the job's thread is told to end, as closing the window does.
    void closingTheWindowStopsABackupUnderWay() {
        QPointer<app::FrmMain> main = superUserWindow();
        QVERIFY(main);
        const QDateTime time =
            QDateTime::fromString(QStringLiteral("2030-05-01T09:00:00"), Qt::ISODate);
        QSemaphore begun;
        admin::setBackupClock([&begun, time] {
            if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
                begun.release();
                // Returns once the thread is told to end (at once if it was already).
                QEventLoop().exec();
            }
            return time;
        });
        main->menu8->trigger();
        QVERIFY(begun.tryAcquire(1, 10000));
        main->close();
        flushDeletes();
        QVERIFY(!main);
        QCoreApplication::processEvents();
        QCOMPARE(made(), QStringList());
        QCOMPARE(leftInFolder(), QStringList());
        QVERIFY(m_boxes->shown().isEmpty());
    }

    void menuEntryIsOutOfReachOfAnOrdinaryUser() {
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        session::IsSuperUser = session::VbFalse;
        auto* main = Forms::instance().show<app::FrmMain>();
        QVERIFY(main);
        QVERIFY(!main->menu1->menuAction()->isEnabled());
        QVERIFY(!main->menu1->isEnabled());
    }

    // One backup at the first sign-in of a day, none at the next ones; the next day again.
    void automaticBackupOnceADay() {
        setClock(QStringLiteral("2030-03-04T09:00:00"));
        QVERIFY(signIn());
        QTRY_COMPARE(made(), QStringList{QStringLiteral("db5-20300304-090000.mdb")});

        setClock(QStringLiteral("2030-03-04T16:45:00"));
        QVERIFY(signIn());
        settle();
        QCOMPARE(made().size(), 1);

        setClock(QStringLiteral("2030-03-05T08:00:00"));
        QVERIFY(signIn());
        QTRY_COMPARE(made().size(), 2);
        QVERIFY(made().contains(QStringLiteral("db5-20300305-080000.mdb")));
        QVERIFY(m_boxes->shown().isEmpty());
    }

    // The folder remembers the day across program runs: a backup of today already there (made
    // by an earlier run, or the admin tool) means none is made.
    void automaticBackupLooksAtTheFolder() {
        QCOMPARE(backUpAt(QStringLiteral("2030-03-06T07:00:00")),
                 QDir(backups()).filePath(QStringLiteral("db5-20300306-070000.mdb")));
        setClock(QStringLiteral("2030-03-06T11:00:00"));
        QVERIFY(signIn());
        settle();
        QCOMPARE(made(), QStringList{QStringLiteral("db5-20300306-070000.mdb")});
        QCOMPARE(m_boxes->shown().size(), 1); // the first backup's own
    }

    // What a member of the group (or a computer whose clock runs ahead) may put under a
    // backup's name: none of it is the day's backup, so the first sign-in of the day still makes
    // one; none of it is removed, nor is yesterday's sound backup, and the clerk is told nothing.
    void automaticBackupDespitePlantedNames_data() {
        QTest::addColumn<QString>("kind"); // what the files hold
        QTest::addColumn<QStringList>("names");
        QStringList thirty;
        for (int i = 0; i < 30; ++i)
            thirty << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59))
                          .addSecs(-i)
                          .toString(QStringLiteral("'db5-'yyyyMMdd-HHmmss'.mdb'"));
        // Dated by the day each row signs in on ({today}, {tomorrow}): the program tries once a
        // day.
        const QStringList today{QStringLiteral("db5-{today}-070000.mdb")};
        QTest::newRow("an empty file dated in the future")
            << "empty" << QStringList{QStringLiteral("db5-20991231-235959.mdb")};
        QTest::newRow("30 empty files dated in the future") << "empty" << thirty;
        QTest::newRow("an empty file of today") << "empty" << today;
        QTest::newRow("a text file of today") << "text" << today;
        QTest::newRow("a FIFO of today") << "fifo" << today;
        QTest::newRow("a truncated backup of today") << "truncated" << today;
        // Their headers are sound: the engine's check of the day's backup tells.
        QTest::newRow("a damaged backup of today") << "damaged" << today;
        QTest::newRow("another program's database of today") << "foreign" << today;
        QTest::newRow("a sound backup dated ahead by a fast clock")
            << "sound" << QStringList{QStringLiteral("db5-{tomorrow}-070000.mdb")};
    }
    void automaticBackupDespitePlantedNames() {
        QFETCH(QString, kind);
        QFETCH(QStringList, names);
        static int row = 0;
        const QDate day = QDate(2030, 7, 1).addDays(3 * row++);
        for (QString& name : names)
            name.replace(QStringLiteral("{today}"), day.toString(QStringLiteral("yyyyMMdd")))
                .replace(QStringLiteral("{tomorrow}"),
                         day.addDays(1).toString(QStringLiteral("yyyyMMdd")));
        const QString yesterday =
            backUpAt(day.addDays(-1).toString(Qt::ISODate) + QStringLiteral("T08:00:00"));
        QVERIFY(!yesterday.isEmpty());
        const QByteArray sound = [&] {
            QFile file(yesterday);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        QVERIFY(sound.size() >= 4 * 4096);
        for (const QString& name : std::as_const(names)) {
            const QString path = QDir(backups()).filePath(name);
            QByteArray bytes;
            if (kind == QLatin1String("fifo")) {
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
                continue;
            }
            if (kind == QLatin1String("foreign")) {
                QSqlDatabase db =
                    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("foreign"));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                QVERIFY(QSqlQuery(db).exec(QStringLiteral("CREATE TABLE notes (line TEXT)")));
                db.close();
                db = QSqlDatabase();
                QSqlDatabase::removeDatabase(QStringLiteral("foreign"));
                continue;
            }
            if (kind == QLatin1String("text"))
                bytes = "这不是备份\n";
            else if (kind == QLatin1String("truncated"))
                bytes = sound.left(sound.size() / 2);
            else if (kind == QLatin1String("sound"))
                bytes = sound;
            else if (kind == QLatin1String("damaged")) {
                // Every page but the first (the header and the table of tables) overwritten.
                bytes = sound;
                for (qsizetype at = 4096; at < bytes.size(); ++at)
                    bytes[at] = char(0x5A);
            }
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(bytes), bytes.size());
        }

        setClock(day.toString(Qt::ISODate) + QStringLiteral("T09:00:00"));
        QVERIFY(signIn());
        const QString made = QDir(backups()).filePath(
            QStringLiteral("db5-%1-090000.mdb").arg(day.toString(QStringLiteral("yyyyMMdd"))));
        QTRY_VERIFY(QFileInfo::exists(made));
        settle();
        QCOMPARE(integrity(made), QStringLiteral("ok"));
        QVERIFY(QFileInfo::exists(yesterday));
        for (const QString& name : std::as_const(names))
            QVERIFY2(QFileInfo(QDir(backups()).filePath(name)).exists() ||
                         QFileInfo(QDir(backups()).filePath(name)).isSymLink(),
                     qPrintable(name));
        QCOMPARE(m_boxes->shown().size(), 1); // yesterday's backup's own
    }

    // Clerks at several computers sharing the folder: one signing in while another's backup
    // is under way leaves the day's backup to that one and says nothing. (The file's backup
    // still reports the busy folder.)
    void automaticBackupLeavesTheDayToOneUnderWay() {
        if (!TestDatabase::onServer())
            QSKIP("the server's automatic backup (tst_app_backup_server)");
        QVERIFY(QDir().mkpath(backups()));
        const int fd =
            ::open(QFile::encodeName(QDir(backups()).filePath(QStringLiteral(".db5-backup.lock")))
                       .constData(),
                   O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        QVERIFY(fd >= 0);
        QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
        setClock(QStringLiteral("2030-03-07T08:00:00"));
        QVERIFY(signIn());
        settle();
        ::close(fd);
        QCOMPARE(made(), QStringList());
        QVERIFY(m_boxes->shown().isEmpty());
    }

    // A failure is said once, with where and why; the window stays open for work.
    void automaticFailureIsShownOnce() {
        QFile blocker(backups());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        setClock(QStringLiteral("2030-04-01T09:00:00"));
        app::FrmMain* main = signIn();
        QVERIFY(main);
        QTRY_COMPARE(m_boxes->shown().size(), 1);
        const QString text = m_boxes->texts().first();
        QVERIFY2(text.startsWith(QStringLiteral("今天的自动备份没有完成")), qPrintable(text));
        QVERIFY2(text.contains(QDir::toNativeSeparators(backups())) &&
                     text.contains(QStringLiteral("不是目录")),
                 qPrintable(text));
        QVERIFY(Forms::instance().find<app::FrmMain>());

        // Each 重新登陆 closes a window whose backup has ended: that never gives the day back.
        for (const char* when : {"2030-04-01T10:00:00", "2030-04-01T11:00:00"}) {
            setClock(QString::fromLatin1(when));
            QVERIFY(signIn());
            settle();
            flushDeletes();
        }
        QCOMPARE(m_boxes->shown().size(), 1);
    }
};

QTEST_MAIN(TestAppBackup)
#include "tst_app_backup.moc"
