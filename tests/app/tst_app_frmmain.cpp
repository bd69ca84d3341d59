// The main window: caption and menus per user class, exit and signing in again, the about box.
#include "app/FrmMain.h"
#include "app/frmAbout.h"
#include "auth/DlgLogin.h"
#include "data/Session.h"
#include "platform/Forms.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/TestDatabase.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using platform::Forms;

namespace {

// Stands for a form that only hides itself (the account forms): loaded, never shown.
class HiddenForm : public platform::Form<QWidget> {
public:
    // Both values are static, so a test can read them after the form registry has unloaded the
    // form, without keeping a pointer to it. They would carry over from one test to the next,
    // which is why init() sets them back.
    static inline int unloads = 0;
    static inline bool connectionWasClosed = false;

protected:
    // Samples the shared connection at the moment this form is unloaded. The flag becomes true
    // only if DbConnection was already empty then, so it records the order of the two steps and
    // not just the end state.
    void Form_Unload() override {
        ++unloads;
        connectionWasClosed = !session::DbConnection;
    }
};

// Carries out pending deleteLater() calls, then handles the events that are left. The explicit
// DeferredDelete pass is needed because processEvents() alone, outside a running event loop, does
// not deliver those deletions. The null receiver means every object in this thread.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// "menu1=系统管理[menua=修改密码,...]" for a menu, "menu2=查看和修改" for a bar entry.
QStringList menuStructure(QMenuBar* bar) {
    // Entries keep the order of the bar and items the order of their menu, so comparing the list
    // checks order as well as names and texts. An unnamed separator would show up as a bare "=".
    QStringList entries;
    for (QAction* action : bar->actions()) {
        // A bar action that opens a menu is described by the object name and title of its QMenu;
        // one without a menu is described by its own name and text.
        if (QMenu* menu = action->menu()) {
            QStringList items;
            for (QAction* item : menu->actions())
                items << item->objectName() + QLatin1Char('=') + item->text();
            entries << menu->objectName() + QLatin1Char('=') + menu->title() + QLatin1Char('[') +
                           items.join(QLatin1Char(',')) + QLatin1Char(']');
        } else {
            entries << action->objectName() + QLatin1Char('=') + action->text();
        }
    }
    return entries;
}

} // namespace

// Drives the real main window through its menu actions and close box. Each test has its own
// database and message box recorder, while the forms and the session are process-wide state that
// init() and cleanup() must bring back to a known start.
class TestFrmMain : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Opens the shared connection and sets the user class directly, which bypasses the sign-in
    // dialog. The class is set before the window is shown because the caption and menus depend on
    // it. Returns null if the database does not open, so callers check the result before using it.
    app::FrmMain* openMain(qint16 superUser) {
        if (session::OpenDatabase() != QLatin1String("OK"))
            return nullptr;
        session::IsSuperUser = superUser;
        return Forms::instance().show<app::FrmMain>();
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        // The connection and the user class live in namespace variables that outlast a test, so
        // they are reset before the next one starts.
        session::ResetSharedState();
        HiddenForm::unloads = 0;
        HiddenForm::connectionWasClosed = false;
    }
    // The order goes from user to used: forms first, while their connection still exists, then the
    // connection, then objects waiting for deletion, and the test database last. Qt Test also
    // calls this after a test that failed halfway, so the tests need no tidying of their own.
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        flushDeletes();
        QCOMPARE(Forms::instance().count(), 0);
        m_boxes.reset();
        m_db.reset();
    }

    void menuBarInOrder() {
        app::FrmMain* main = openMain(session::VbTrue);
        QVERIFY(main);
        const QStringList expected = {
            QStringLiteral(
                "menu1=系统管理[menua=修改密码,menub=添加用户,menuc=重新登陆,menuh=修改记录,"
                "menuImport=从表格导入,menuSchool=学校信息,menu8=备份数据库]"),
            QStringLiteral("menu2=查看和修改"),
            QStringLiteral("menu3=信息录入[menuaddG=添加成绩,menuClassG=按班级录入成绩,menuaddC="
                           "添加课程,menuInput=基本信息录入]"),
            QStringLiteral("menu4=查询[menug=基本信息查询,menu4a=成绩查询]"),
            QStringLiteral("menu5=打印报表[menum=学生各科成绩,menu34=学生自然状况,menud=补考学生,"
                           "menuStat=成绩统计,menuTranscript=成绩单]"),
            QStringLiteral("menu6=关于"),
            QStringLiteral("menu7=退出"),
        };
        QCOMPARE(menuStructure(main->menuBar()), expected);
        // No entry has a shortcut or an access key.
        for (QAction* action : main->findChildren<QAction*>()) {
            // findChildren() searches recursively, so items inside the menus are checked along
            // with the bar entries. In Qt an & in an action's text marks the access key.
            QVERIFY2(action->shortcuts().isEmpty(), qPrintable(action->objectName()));
            QVERIFY2(!action->text().contains(QLatin1Char('&')), qPrintable(action->text()));
        }
    }

    void captionAndMenusPerUserClass_data() {
        QTest::addColumn<qint16>("superUser");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QStringList>("disabled");
        QTest::newRow("super user: everything enabled")
            << session::VbTrue << QStringLiteral("Taruvio[超级用户]") << QStringList{};
        QTest::newRow("ordinary user: exactly 系统管理, 信息录入, 打印报表 disabled")
            << session::VbFalse << QStringLiteral("Taruvio[一般用户]")
            << QStringList{QStringLiteral("menu1"), QStringLiteral("menu3"),
                           QStringLiteral("menu5")};
    }
    void captionAndMenusPerUserClass() {
        QFETCH(qint16, superUser);
        QFETCH(QString, caption);
        QFETCH(QStringList, disabled);
        app::FrmMain* main = openMain(superUser);
        QVERIFY(main);
        QCOMPARE(main->windowTitle(), caption);
        QStringList actual;
        for (QAction* entry : main->menuBar()->actions()) {
            const QString name = entry->menu() ? entry->menu()->objectName() : entry->objectName();
            if (!entry->isEnabled())
                actual << name;
        }
        // Sorting makes the comparison independent of menu order, so the expected lists in the
        // data table must be in sorted order too, as menu1, menu3, menu5 is.
        actual.sort();
        QCOMPARE(actual, disabled);
        // 重新登陆 is out of reach when its menu is disabled.
        QCOMPARE(main->menu1->menuAction()->isEnabled(), superUser == session::VbTrue);
    }

    void windowLook() {
        app::FrmMain* main = openMain(session::VbTrue);
        QVERIFY(main);
        // Child geometry and the grabbed picture are measured below, so the window must first have
        // been shown and laid out.
        QVERIFY(QTest::qWaitForWindowExposed(main));
        // Equal minimum and maximum sizes make the window impossible to resize. At 96 dpi, 15
        // twips a pixel, 9450x6510 twips come to 630x434 pixels.
        const QSize size = session::TwipsSize(main, 9450, 6510);
        QCOMPARE(main->minimumSize(), size);
        QCOMPARE(main->maximumSize(), size);
        QVERIFY(main->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(main->windowFlags() & Qt::WindowMaximizeButtonHint));
        // Image1 runs down the right-hand side of the picture.
        QWidget* picture = main->centralWidget();
        // QRect::right() is left + width - 1, so a child flush with the right edge of a 630-pixel
        // parent ends at 629.
        QCOMPARE(main->Image1->geometry().right(), picture->width() - 1);
        QCOMPARE(main->Image1->height(), picture->height());
        QVERIFY(main->Image1->width() < picture->width() / 3);
        // The sample point lies near the top left, away from Image1. Only the balance of the
        // channels is tested, so the exact shade of green may change.
        const QColor corner = picture->grab().toImage().pixelColor(5, 5);
        QVERIFY2(corner.green() > corner.red() && corner.green() > corner.blue(),
                 qPrintable(corner.name()));
    }

    // Exit by 退出 or by the close box: every form goes, hidden ones too, the connection is
    // closed before them, and the program ends once.
    void exitUnloadsEverything_data() {
        QTest::addColumn<bool>("byMenu");
        QTest::newRow("退出") << true;
        QTest::newRow("close box") << false;
    }
    void exitUnloadsEverything() {
        QFETCH(bool, byMenu);
        app::FrmMain* main = openMain(session::VbTrue);
        QVERIFY(main);
        main->menu6->trigger();
        QVERIFY(Forms::instance().find<app::frmAbout>());
        QVERIFY(Forms::instance().load<HiddenForm>());
        // The main window, the about box and the hidden form.
        QCOMPARE(Forms::instance().count(), 3);
        // This copy keeps the session object alive after DbConnection is emptied, so its open flag
        // can still be read below.
        const std::shared_ptr<data::Session> session = session::DbConnection->session();
        QSignalSpy ended(&Forms::instance(), &Forms::lastFormUnloaded);

        if (byMenu)
            main->menu7->trigger();
        else
            QVERIFY(main->close());

        QCOMPARE(Forms::instance().count(), 0);
        QVERIFY(!session::DbConnection);
        QVERIFY(!session->open);
        // Exactly one: neither way out may unload a form twice.
        QCOMPARE(HiddenForm::unloads, 1);
        QVERIFY(HiddenForm::connectionWasClosed);
        // The signal may arrive through the event loop, so the test waits for it. Flushing and
        // counting again then catches a second emission.
        QTRY_COMPARE(ended.count(), 1);
        flushDeletes();
        QCOMPARE(ended.count(), 1);
        QVERIFY(m_boxes->shown().isEmpty());
    }

    // Each entry shows its form or report, once however often it is chosen.
    void entriesShowTheirForms_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("form");
        // Pairs the object name of a menu action with that of the form it opens. Signing in again,
        // about and exit have tests of their own.
        const QList<std::pair<const char*, const char*>> entries = {
            {"menua", "frmPass"},        {"menub", "DlgPass"},      {"menu2", "FrmView"},
            {"menuaddG", "frmAddGrade"}, {"menuClassG", "frmClassGrades"},
            {"menuaddC", "DlgCourse"},   {"menuInput", "FrmInput"},
            {"menug", "frmsearchInfo"},  {"menu4a", "frmSearch"},   {"menum", "ReportAch"},
            {"menu34", "DataReport1"},   {"menud", "Reportreject"},
            {"menuStat", "frmStatistics"}, {"menuTranscript", "frmTranscript"},
            {"menuImport", "frmImportSheet"}};
        for (const auto& [entry, form] : entries)
            QTest::newRow(entry) << QString::fromLatin1(entry) << QString::fromLatin1(form);
    }
    void entriesShowTheirForms() {
        QFETCH(QString, entry);
        QFETCH(QString, form);
        // A school with a student and a course, so that no form has a load error to report.
        m_db->addStudent(QStringLiteral("2024001"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
        app::FrmMain* main = openMain(session::VbTrue);
        QVERIFY(main);
        auto* action = main->findChild<QAction*>(entry);
        QVERIFY(action);
        QVERIFY(action->isEnabled());
        // The second trigger must find the form already loaded. A second copy would add another
        // name to the list compared below.
        action->trigger();
        action->trigger();
        QStringList shown;
        for (QWidget* w : Forms::instance().loaded())
            if (w != main) {
                QVERIFY(w->isVisible());
                shown << w->objectName();
            }
        QCOMPARE(shown, QStringList{form});
        QVERIFY(m_boxes->shown().isEmpty());
        QVERIFY(session::DbConnection && session::DbConnection->isOpen());
    }

    // A report that cannot get its data: its description in an OK box under the application
    // title, no window, and the main window as it was.
    void reportFailureIsShown() {
        app::FrmMain* main = openMain(session::VbTrue);
        QVERIFY(main);
        // The table is dropped only after the main window is up, so the failure happens when the
        // report asks for its data.
        m_db->exec(QStringLiteral("DROP TABLE 学生与课程"));
        main->findChild<QAction*>(QStringLiteral("menud"))->trigger();
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY2(m_boxes->texts().first().contains(QStringLiteral("学生与课程")),
                 qPrintable(m_boxes->texts().first()));
        QCOMPARE(m_boxes->shown().first().title, QStringLiteral("Taruvio"));
        QCOMPARE(m_boxes->shown().first().icon, platform::Icon::None);
        QCOMPARE(Forms::instance().loaded(), QList<QWidget*>{main});
        QVERIFY(main->isVisible());
    }

    void aboutBox() {
        app::FrmMain* main = openMain(session::VbFalse); // 关于 stays available to everyone
        QVERIFY(main);
        QVERIFY(main->menu6->isEnabled());
        main->menu6->trigger();
        auto* about = Forms::instance().find<app::frmAbout>();
        QVERIFY(about);
        QVERIFY(about->isVisible());
        QCOMPARE(about->windowTitle(), QStringLiteral("关于Taruvio"));
        QVERIFY(!(about->windowFlags() &
                  (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("lblTitle(1)"))->text(),
                 QStringLiteral("Taruvio"));
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("Label4"))->text(),
                 QStringLiteral("version 1.0"));
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("Label3"))->text(),
                 QStringLiteral("联系我们："));
        QVERIFY(
            about->findChild<QLabel*>(QStringLiteral("Label1"))->text().contains(QLatin1Char('@')));
        QVERIFY(about->findChild<QWidget*>(QStringLiteral("Line1(1)")));
        // The sizes are fractional, so pointSizeF() is needed; pointSize() returns an integer. At
        // 96 dpi, 21.75 points are 29 pixels and 15.75 points are 21.
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("lblTitle(1)"))->font().pointSizeF(),
                 21.75);
        QCOMPARE(about->findChild<QLabel*>(QStringLiteral("Label1"))->font().pointSizeF(), 15.75);

        QScreen* screen = about->screen();
        // Its frame is centred. At 96 dpi the box is 5400x3000 twips = 360x200 pixels, 364x204
        // with the offscreen platform's two-pixel frame; on its 800x800 screen that leaves 436
        // and 596 px, half 218 and 298.
        QCOMPARE(screen->geometry(), QRect(0, 0, 800, 800));
        // The frame position expected below holds only for this screen and resolution, so a
        // different display fails here, where the cause is plain.
        QCOMPARE(screen->logicalDotsPerInchX(), 96.0);
        QCOMPARE(screen->logicalDotsPerInchY(), 96.0);
        QCOMPARE(about->frameGeometry(), QRect(218, 298, 364, 204));

        // A second click brings the same box forward.
        main->menu6->trigger();
        QCOMPARE(Forms::instance().find<app::frmAbout>(), about);
        QCOMPARE(Forms::instance().count(), 2);

        // Its close box closes only itself.
        QVERIFY(about->close());
        // The box has left the registry as soon as close() returns; no events need to be processed
        // first.
        QVERIFY(!Forms::instance().find<app::frmAbout>());
        QVERIFY(Forms::instance().isLoaded(main));
        QVERIFY(session::DbConnection && session::DbConnection->isOpen());
    }

    // 重新登陆: everything goes, a fresh sign-in dialog with empty boxes and a new connection
    // comes, the program does not end, and the other user class gets the other window.
    void signInAgain() {
        m_db->addStudent(QStringLiteral("2024001"));
        app::FrmMain* main = openMain(session::VbTrue);
        QVERIFY(main);
        main->menu6->trigger();
        QVERIFY(Forms::instance().load<HiddenForm>());
        // Besides letting the test read the open flag, holding the old session keeps its address
        // in use, so the later check that the new pointer differs cannot be upset by a reused
        // address.
        const std::shared_ptr<data::Session> old = session::DbConnection->session();
        QSignalSpy ended(&Forms::instance(), &Forms::lastFormUnloaded);

        main->menuc->trigger();

        QVERIFY(!old->open);
        QCOMPARE(HiddenForm::unloads, 1);
        auto* login = Forms::instance().find<auth::DlgLogin>();
        QVERIFY(login);
        QCOMPARE(Forms::instance().loaded(), QList<QWidget*>{login});
        QVERIFY(login->isVisible());
        QVERIFY(login->txtUserName->text().isEmpty());
        QVERIFY(login->txtPassword->text().isEmpty());
        QVERIFY(session::DbConnection && session::DbConnection->isOpen());
        QVERIFY(session::DbConnection->session() != old);
        // Gives a queued end signal the chance to arrive before the count is checked; without this
        // a late one would go unnoticed.
        flushDeletes();
        QCOMPARE(ended.count(), 0);

        // The user name stays empty: the number of the student added above, entered as the
        // password, signs in as an ordinary user.
        login->txtPassword->setText(QStringLiteral("2024001"));
        login->cmdOK->click();
        auto* again = Forms::instance().find<app::FrmMain>();
        QVERIFY(again);
        QCOMPARE(again->windowTitle(), QStringLiteral("Taruvio[一般用户]"));
        QVERIFY(!again->menu1->menuAction()->isEnabled());
        QVERIFY(session::DbConnection && session::DbConnection->isOpen());
        flushDeletes();
        QCOMPARE(ended.count(), 0);

        // The exit signal held back during the change of user must still work for the second
        // window, and come once.
        again->menu7->trigger();
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(!session::DbConnection);
    }

    void signInAgainThenCancelEnds() {
        app::FrmMain* main = openMain(session::VbTrue);
        QVERIFY(main);
        // Attached before signing in again, so an early signal from that step would be counted
        // together with the one from cancelling.
        QSignalSpy ended(&Forms::instance(), &Forms::lastFormUnloaded);
        main->menuc->trigger();
        auto* login = Forms::instance().find<auth::DlgLogin>();
        QVERIFY(login);
        login->cmdCancel->click();
        QCOMPARE(Forms::instance().count(), 0);
        QVERIFY(!session::DbConnection);
        QTRY_COMPARE(ended.count(), 1);
    }
};

// Supplies main() with the application object. The .moc include that follows is needed because a
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestFrmMain)
#include "tst_app_frmmain.moc"
