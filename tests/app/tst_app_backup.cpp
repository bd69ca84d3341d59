// The program's own backups: 备份数据库 in 系统管理, and the automatic backup at the first
// sign-in of each day, on a clock the test sets.
#include "admin/Backup.h"
#include "app/FrmMain.h"
#include "auth/DlgLogin.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/TestDatabase.h"

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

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

} // namespace

class TestAppBackup : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;

    QString backups() const { return QDir(m_db->directory()).filePath(QStringLiteral("backups")); }
    QStringList made() const {
        return QDir(backups()).entryList({QStringLiteral("db5-*.mdb")}, QDir::Files, QDir::Name);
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

private slots:
    void init() {
        if (TestDatabase::onServer())
            QSKIP("the program backs up db5.mdb; a server has its own tools");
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
        QVERIFY(QDir().mkpath(backups()));
        QFile old(QDir(backups()).filePath(QStringLiteral("db5-20300306-070000.mdb")));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        setClock(QStringLiteral("2030-03-06T11:00:00"));
        QVERIFY(signIn());
        settle();
        QCOMPARE(made(), QStringList{QStringLiteral("db5-20300306-070000.mdb")});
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

        setClock(QStringLiteral("2030-04-01T10:00:00"));
        QVERIFY(signIn());
        settle();
        QCOMPARE(m_boxes->shown().size(), 1);
    }
};

QTEST_MAIN(TestAppBackup)
#include "tst_app_backup.moc"
