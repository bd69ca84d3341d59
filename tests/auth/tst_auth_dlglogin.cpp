// The sign-in dialog and the program's start: both user classes, every message, focus and
// selection, and the clean end when the database cannot be opened.
#include "app/FrmMain.h"
#include "app/Startup.h"
#include "auth/DlgLogin.h"
#include "auth/PasswordHash.h"
#include "data/Session.h"
#include "platform/Forms.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/TestDatabase.h"

#include <QAccessible>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest>

#include <memory>

using platform::Forms;

namespace {

// Objects handed to deleteLater() wait for a DeferredDelete event, which processEvents() does not
// deliver when no event loop is running. They are therefore sent first, for all receivers (null),
// and then whatever else is queued is run.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// An account row: name and password as stored; a password starting with "hash:" is stored as
// the hash of the rest, "<null>" as Null, anything else in the clear.
struct Account {
    QString name;
    QString password;
};

} // namespace

// Lets QTest carry the list as a data column for QFETCH. The macro specialises a Qt template, so
// it must stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(QList<Account>)

class TestDlgLogin : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    // Created anew for each test and asked afterwards which boxes were shown, so no test has to
    // click a real one away.
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Runs the real program start and then looks the dialog up among the loaded forms. The caller
    // does not own the pointer and checks it before use.
    auth::DlgLogin* start() {
        app::Main();
        return Forms::instance().find<auth::DlgLogin>();
    }

    // Must run while the account table exists. For example, "hash:Geheim 1" loses its
    // five-character prefix and is stored as the hash of "Geheim 1", while "plain" is stored as it
    // stands.
    void addAccount(const Account& account) {
        // A default QVariant is Null. The "<null>" marker matches neither branch below, so this
        // value is bound unchanged.
        QVariant stored;
        if (account.password.startsWith(QLatin1String("hash:")))
            stored = auth::hashPassword(account.password.mid(5));
        else if (account.password != QLatin1String("<null>"))
            stored = account.password;
        // Name and password are bound as parameters, so quotes in them need no escaping.
        m_db->exec(QStringLiteral("INSERT INTO 超级用户 (UserName, Password) VALUES (?, ?)"),
                   {account.name, stored});
    }

    // Checks the state after a refused sign-in: one message, the dialog still loaded, no main
    // window and no rights granted. A failing QCOMPARE returns from this helper only; the failure
    // is recorded, but the calling test runs on.
    void expectRefusal(auth::DlgLogin* login) {
        QCOMPARE(m_boxes->shown().size(), 1);
        const platform::MessageBoxRequest box = m_boxes->shown().first();
        QCOMPARE(box.text, QStringLiteral("无效密码或用户名请重试!"));
        QCOMPARE(box.title, QStringLiteral("Login"));
        QCOMPARE(box.buttons, platform::Buttons::Ok);
        QCOMPARE(box.icon, platform::Icon::None);
        QVERIFY(Forms::instance().isLoaded(login));
        QVERIFY(!Forms::instance().find<app::FrmMain>());
        QCOMPARE(login->LoginSucceeded, session::VbFalse);
        QCOMPARE(session::IsSuperUser, session::VbFalse);
        // Asks the dialog for its own focus child, which does not depend on the window being the
        // active one.
        QCOMPARE(login->focusWidget(), login->txtPassword);
        QCOMPARE(login->txtPassword->selectedText(), login->txtPassword->text());
        // QLineEdit reports -1 when nothing is selected. An empty password box therefore expects
        // -1, while "geheim 1" must be selected from position 0.
        QCOMPARE(login->txtPassword->selectionStart(),
                 login->txtPassword->text().isEmpty() ? -1 : 0);
        // The connection has to survive a refusal, because the next attempt uses it again.
        QVERIFY(session::DbConnection && session::DbConnection->isOpen());
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        // The database must be in place before any test calls app::Main(), which opens the
        // connection.
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        // The session variables are globals and all tests share one process, so values left by one
        // test would otherwise reach the next.
        session::ResetSharedState();
    }
    // The order matters: forms go first, then the connection they use, then pending deletes, and
    // the database last, when nothing refers to it any more.
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        flushDeletes();
        QCOMPARE(Forms::instance().count(), 0);
        m_boxes.reset();
        m_db.reset();
    }

    void startResetsSharedStateAndShowsTheDialog() {
        // Both globals get values the start must overwrite; with their usual values the
        // comparisons below would prove nothing.
        session::IsSuperUser = session::VbTrue;
        session::QueryText = data::Query(QStringLiteral("SELECT * FROM 课程"));
        auth::DlgLogin* login = start();
        QVERIFY(login);
        QCOMPARE(session::IsSuperUser, session::VbFalse);
        QCOMPARE(session::QueryText.text, QStringLiteral("SELECT * FROM 学生"));
        QVERIFY(login->isVisible());
        // The dialog is the only loaded form: the main window must not exist before a sign-in.
        QCOMPARE(Forms::instance().loaded(), QList<QWidget*>{login});
        QVERIFY(session::DbConnection && session::DbConnection->isOpen());
        QCOMPARE(login->LoginSucceeded, session::VbFalse);
        QVERIFY(m_boxes->shown().isEmpty());
    }

    void dialogControls() {
        auth::DlgLogin* login = start();
        QVERIFY(login);
        // The focus and Tab checks at the end go through QApplication::focusWidget(), which is
        // null while the window is inactive.
        QVERIFY(QTest::qWaitForWindowActive(login));
        QCOMPARE(login->windowTitle(), QStringLiteral("登陆"));
        // The window is a plain widget with dialog flags, so it has none of QDialog's own handling
        // of Enter and Esc.
        QVERIFY(!qobject_cast<QDialog*>(login));
        QVERIFY(login->windowFlags() & Qt::Dialog);
        QVERIFY(!(login->windowFlags() &
                  (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // Equal minimum and maximum sizes keep the window from being resized. A twip is 1/1440
        // inch, so at 96 dpi 15 twips make a pixel and 4575 / 15 = 305.
        const QSize size = session::TwipsSize(login, 4575, 2580);
        QCOMPARE(login->minimumSize(), size);
        QCOMPARE(login->maximumSize(), size);

        // The checks on the screen come before the one on the frame, so that a run with another
        // screen size or scaling fails at its cause and not at the derived position.
        QScreen* screen = login->screen();
        // Its frame is centred. At 96 dpi the dialog is 305x172 pixels, 309x176 with the
        // offscreen platform's two-pixel frame; on its 800x800 screen that leaves 491 px =
        // 7365 twips across, half 3682.5 -> 3682 twips = 245 px, and 624 px down, half 312.
        QCOMPARE(screen->geometry(), QRect(0, 0, 800, 800));
        QCOMPARE(screen->logicalDotsPerInchX(), 96.0);
        QCOMPARE(screen->logicalDotsPerInchY(), 96.0);
        QCOMPARE(login->frameGeometry(), QRect(245, 312, 309, 176));

        // The labels have no public member used here and are found by object name, where the
        // number in brackets is part of the name.
        auto* userLabel = login->findChild<QLabel*>(QStringLiteral("lblLabels(2)"));
        auto* passwordLabel = login->findChild<QLabel*>(QStringLiteral("lblLabels(3)"));
        QVERIFY(userLabel && passwordLabel);
        QCOMPARE(userLabel->text(), QStringLiteral("用户名："));
        QCOMPARE(passwordLabel->text(), QStringLiteral("密码："));
        QVERIFY(userLabel->font().bold());
        QCOMPARE(userLabel->font().pointSize(), 9);
        // The buddy link also matters to assistive technology: Qt can take a box's accessible name
        // from its buddy label.
        QCOMPARE(userLabel->buddy(), login->txtUserName);
        QCOMPARE(passwordLabel->buddy(), login->txtPassword);

        // Looking a box up by object name must lead to the same widget as the public member.
        QCOMPARE(login->findChild<QLineEdit*>(QStringLiteral("txtUserName")), login->txtUserName);
        QCOMPARE(login->findChild<QLineEdit*>(QStringLiteral("txtPassword")), login->txtPassword);
        QVERIFY(login->txtUserName->text().isEmpty());
        QVERIFY(login->txtPassword->text().isEmpty());
        QCOMPARE(login->txtUserName->echoMode(), QLineEdit::Normal);
        QCOMPARE(login->txtPassword->echoMode(), QLineEdit::Password);
        // The style hint is the mask character's code as an int, hence the cast. Passing the
        // widget lets a style answer for this particular box.
        QCOMPARE(login->txtPassword->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                                        nullptr, login->txtPassword),
                 int('*'));

        // The buttons show only a picture. Being neither default nor auto-default, they are not
        // pressed by an Enter typed elsewhere.
        for (QPushButton* button : {login->cmdOK, login->cmdCancel}) {
            QVERIFY(button->text().isEmpty());
            QVERIFY(!button->icon().isNull());
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
        QCOMPARE(login->cmdOK->objectName(), QStringLiteral("cmdOK"));
        QCOMPARE(login->cmdCancel->objectName(), QStringLiteral("cmdCancel"));

        // The name is passed as the failure message, so a missing control can be told from the
        // others in the loop.
        for (const char* name : {"Image1(0)", "Image1(1)", "Image2", "Image3", "Image4", "Line1",
                                 "Line2", "Line3", "Line4", "Line5"})
            QVERIFY2(login->findChild<QWidget*>(QLatin1String(name)), name);

        // Focus starts in the user name, and Tab walks the boxes, then the buttons.
        QCOMPARE(QApplication::focusWidget(), login->txtUserName);
        // The list starts after the user name, where focus begins, and ends with it again, so four
        // Tabs show that the chain closes.
        const QList<QWidget*> order = {login->txtPassword, login->cmdOK, login->cmdCancel,
                                       login->txtUserName};
        for (QWidget* next : order) {
            // The key goes to whichever widget has the focus now, so each step builds on the one
            // before.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    // A clerk with a screen reader hears each box's caption and each picture button's words.
    void assistiveTechnologyNames() {
        auth::DlgLogin* login = start();
        QVERIFY(login);
        // Without an accessible interface the result is an empty string, so the comparison fails
        // instead of a null pointer being followed.
        auto name = [](QWidget* widget) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
            return iface ? iface->text(QAccessible::Name) : QString();
        };
        QCOMPARE(name(login->txtUserName), QStringLiteral("用户名："));
        QCOMPARE(name(login->txtPassword), QStringLiteral("密码："));
        // The button has no text of its own, so these words must come from its accessible name.
        QCOMPARE(name(login->cmdOK), QStringLiteral("立即登录"));
        QCOMPARE(name(login->cmdCancel), QStringLiteral("退出登录"));
    }

    // Together the rows fix the rule. An account whose name and password both match gives "super";
    // failing that, a password equal to a student number gives "ordinary", whatever the user name;
    // anything else is "refused".
    void signIn_data() {
        QTest::addColumn<QList<Account>>("accounts");
        QTest::addColumn<QStringList>("students");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("outcome"); // super, ordinary or refused

        // The capital letter and the inner blank let later rows differ from the right password by
        // case or by one blank.
        const QList<Account> admin = {{QStringLiteral("Admin"), QStringLiteral("hash:Geheim 1")}};
        const QStringList students = {QStringLiteral("2024001"), QStringLiteral("12'34")};
        QTest::newRow("super user") << admin << students << "Admin"
                                    << "Geheim 1"
                                    << "super";
        // Only the case of the first letter differs, and the text is no student number either, so
        // both lookups miss.
        QTest::newRow("wrong password") << admin << students << "Admin"
                                        << "geheim 1"
                                        << "refused";
        QTest::newRow("name in other letter case") << admin << students << "admin"
                                                   << "Geheim 1"
                                                   << "refused";
        // The trailing blank counts as part of the name, so "Admin " finds no account.
        QTest::newRow("name with a trailing blank") << admin << students << "Admin "
                                                    << "Geheim 1"
                                                    << "refused";
        QTest::newRow("password with a trailing blank") << admin << students << "Admin"
                                                        << "Geheim 1 "
                                                        << "refused";
        // "admin" does not match "Admin", so the account check fails and the password is looked up
        // as a student number, which exists.
        QTest::newRow("no super match, but a student number") << admin << students << "admin"
                                                              << "2024001"
                                                              << "ordinary";
        QTest::newRow("student number, empty user name") << admin << students << ""
                                                         << "2024001"
                                                         << "ordinary";
        // With the blank kept, "2024001 " equals no stored number.
        QTest::newRow("student number with a blank is not trimmed") << admin << students << ""
                                                                    << "2024001 "
                                                                    << "refused";
        // The apostrophe must reach the query as data; it belongs to a number that is really
        // stored.
        QTest::newRow("student number with an apostrophe") << admin << students << "x"
                                                           << "12'34"
                                                           << "ordinary";
        // No account has this name and no student this number, so the texts simply fail to match.
        QTest::newRow("quote tricks are just text") << admin << students << "Admin' --"
                                                    << "' OR '1'='1"
                                                    << "refused";
        QTest::newRow("empty password box") << admin << students << "Admin"
                                            << ""
                                            << "refused";
        QTest::newRow("everything empty") << admin << students << ""
                                          << ""
                                          << "refused";

        // Two rows share a name. Either password must sign in, so a mismatch on the first row may
        // not end the search.
        const QList<Account> twins = {{QStringLiteral("Admin"), QStringLiteral("hash:first")},
                                      {QStringLiteral("Admin"), QStringLiteral("hash:second")}};
        QTest::newRow("same name twice: first password") << twins << students << "Admin"
                                                         << "first"
                                                         << "super";
        QTest::newRow("same name twice: second password") << twins << students << "Admin"
                                                          << "second"
                                                          << "super";
        QTest::newRow("same name twice: neither") << twins << students << "Admin"
                                                  << "third"
                                                  << "refused";

        // A Null password matches nothing, not even an empty box.
        const QList<Account> nullPassword = {{QStringLiteral("Admin"), QStringLiteral("<null>")}};
        QTest::newRow("Null password, empty box") << nullPassword << students << "Admin"
                                                  << ""
                                                  << "refused";
        // The marker is never stored as text: addAccount() writes Null for it, so typing it finds
        // no match.
        QTest::newRow("Null password, typed text") << nullPassword << students << "Admin"
                                                   << "<null>"
                                                   << "refused";
        // A row with a Null password must not stop the search either; it still goes on to the
        // student numbers.
        QTest::newRow("Null password row, then a student number")
            << nullPassword << students << "Admin"
            << "2024001"
            << "ordinary";

        QTest::newRow("no accounts: student number whatever the user name")
            << QList<Account>{} << students << "Admin"
            << "2024001"
            << "ordinary";
        // The number is one above the stored 2024001, so it is well formed but belongs to nobody.
        QTest::newRow("no accounts: other text") << QList<Account>{} << students << "Admin"
                                                 << "2024002"
                                                 << "refused";
        // Name and password outside ASCII must come through storing, hashing and comparing
        // unchanged.
        QTest::newRow("a Chinese account name")
            << QList<Account>{{QStringLiteral("教务处"), QStringLiteral("hash:密码123")}}
            << students << "教务处"
            << "密码123"
            << "super";
        // Stored without a hash, the password is still accepted; what then happens to the row is
        // checked in plainTextPasswordIsRewrittenAsHash().
        QTest::newRow("a password row in the clear")
            << QList<Account>{{QStringLiteral("Admin"), QStringLiteral("plain")}} << students
            << "Admin"
            << "plain"
            << "super";
        // The stored value is the hash of "x", so only "x" would match; typed text is checked as a
        // password, never as a stored hash.
        QTest::newRow("a hash typed as the password does not sign in")
            << QList<Account>{{QStringLiteral("Admin"), QStringLiteral("hash:x")}} << students
            << "Admin"
            << "$argon2id$"
            << "refused";
    }
    void signIn() {
        QFETCH(QList<Account>, accounts);
        QFETCH(QStringList, students);
        QFETCH(QString, userName);
        QFETCH(QString, password);
        QFETCH(QString, outcome);
        // Accounts go in list order, which gives the rows with two equal names their first and
        // second password.
        for (const Account& account : accounts)
            addAccount(account);
        for (const QString& number : students)
            m_db->addStudent(number);

        auth::DlgLogin* login = start();
        QVERIFY(login);
        // QPointer turns null when the dialog is destroyed, which makes the deletion visible at
        // the end of the test.
        QPointer<auth::DlgLogin> guard(login);
        login->txtUserName->setText(userName);
        login->txtPassword->setText(password);
        // Taken before the click, because afterwards it must be shown that the main window works
        // on this same session and not on a new one.
        const std::shared_ptr<data::Session> session = session::DbConnection->session();
        // mouseClick() delivers the events directly, so the outcome can be checked as soon as it
        // returns.
        QTest::mouseClick(login->cmdOK, Qt::LeftButton);

        // A refusal leaves both boxes as typed. The return skips the checks below, which need a
        // main window.
        if (outcome == QLatin1String("refused")) {
            expectRefusal(login);
            QCOMPARE(login->txtUserName->text(), userName);
            QCOMPARE(login->txtPassword->text(), password);
            return;
        }
        QVERIFY(m_boxes->shown().isEmpty());
        // The dialog must be out of the form list at once, even if the object itself is destroyed
        // later.
        QVERIFY(!Forms::instance().find<auth::DlgLogin>());
        auto* main = Forms::instance().find<app::FrmMain>();
        QVERIFY(main);
        QVERIFY(main->isVisible());
        // The dialog's own connection goes on to the main window.
        QVERIFY(session::DbConnection && session::DbConnection->session() == session &&
                session->open);
        if (outcome == QLatin1String("super")) {
            QCOMPARE(session::IsSuperUser, session::VbTrue);
            QCOMPARE(main->windowTitle(), QStringLiteral("Taruvio[超级用户]"));
        } else {
            QCOMPARE(session::IsSuperUser, session::VbFalse);
            QCOMPARE(main->windowTitle(), QStringLiteral("Taruvio[一般用户]"));
        }
        // The dialog's deletion may still be queued from its own click, so pending deletes are run
        // before the guard is read.
        flushDeletes();
        QVERIFY(!guard);
    }

    // Typing right after a refusal replaces the whole password.
    void typingAfterRefusalReplacesPassword() {
        auth::DlgLogin* login = start();
        QVERIFY(login);
        QVERIFY(QTest::qWaitForWindowActive(login));
        // Real key events are needed here, since setText() would replace the text whether or not
        // it was selected.
        QTest::keyClicks(login->txtUserName, QStringLiteral("nobody"));
        QTest::keyClick(login->txtUserName, Qt::Key_Tab);
        QTest::keyClicks(login->txtPassword, QStringLiteral("wrong"));
        login->cmdOK->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("无效密码或用户名请重试!")});
        QCOMPARE(QApplication::focusWidget(), login->txtPassword);
        // The refusal left "wrong" selected, so one key replaces it. Without the selection the old
        // letters would remain beside the new one.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("x"));
        QCOMPARE(login->txtPassword->text(), QStringLiteral("x"));
        QCOMPARE(login->txtUserName->text(), QStringLiteral("nobody"));
    }

    // A row in the clear signs in and is rewritten as a hash of the same password; the other
    // rows stay as they were.
    void plainTextPasswordIsRewrittenAsHash() {
        addAccount({QStringLiteral("Admin"), QStringLiteral("old-clear")});
        addAccount({QStringLiteral("Other"), QStringLiteral("untouched")});
        auth::DlgLogin* login = start();
        QVERIFY(login);
        login->txtUserName->setText(QStringLiteral("Admin"));
        login->txtPassword->setText(QStringLiteral("old-clear"));
        login->cmdOK->click();
        QVERIFY(Forms::instance().find<app::FrmMain>());

        // Ordering by rowid gives the order of insertion, so row 0 is Admin and row 1 is Other.
        const QStringList rows =
            m_db->rows(QStringLiteral("SELECT UserName, Password FROM 超级用户 ORDER BY rowid"));
        QCOMPARE(rows.size(), 2);
        // rows() joins the columns with a bar. Taking everything from field 1 on drops the name
        // and keeps the whole password, even if it contained a bar.
        const QString stored = rows.at(0).section(QLatin1Char('|'), 1);
        QVERIFY2(auth::isPasswordHash(stored), qPrintable(stored));
        // A hash alone is not enough: the rewritten value must still accept the password the user
        // knows.
        QCOMPARE(auth::checkPassword(QStringLiteral("old-clear"), stored),
                 auth::PasswordCheck::Match);
        QCOMPARE(rows.at(1), QStringLiteral("Other|untouched"));
    }

    // A rewrite that the file refuses does not stand in the way of the sign-in.
    void failedRewriteStillSignsIn() {
        addAccount({QStringLiteral("Admin"), QStringLiteral("old-clear")});
        // Only UPDATE on the account table is made to fail; reading the account still works.
        m_db->refuseRows(QStringLiteral("UPDATE"), QStringLiteral("超级用户"));
        auth::DlgLogin* login = start();
        QVERIFY(login);
        login->txtUserName->setText(QStringLiteral("Admin"));
        login->txtPassword->setText(QStringLiteral("old-clear"));
        login->cmdOK->click();
        QVERIFY(m_boxes->shown().isEmpty());
        QVERIFY(Forms::instance().find<app::FrmMain>());
        QCOMPARE(session::IsSuperUser, session::VbTrue);
        // The clear text is still there, which proves that the rewrite really failed and the
        // sign-in did not depend on it.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT Password FROM 超级用户")).toString(),
                 QStringLiteral("old-clear"));
    }

    // A table missing from the file: its error's description under the application title; the
    // dialog stays open and unchanged.
    void missingTableReports_data() {
        QTest::addColumn<QString>("table");
        QTest::newRow("超级用户") << QStringLiteral("超级用户");
        QTest::newRow("学生") << QStringLiteral("学生");
    }
    // The tables are empty, so with the account table present no account matches and the search
    // goes on to the student table. Either missing table is thus reached by the same click.
    void missingTableReports() {
        QFETCH(QString, table);
        // A table name cannot be bound as a parameter, so it is joined to the statement; it comes
        // only from the two rows above.
        m_db->exec(QStringLiteral("DROP TABLE ") + table);
        auth::DlgLogin* login = start();
        QVERIFY(login);
        login->txtUserName->setText(QStringLiteral("Admin"));
        login->txtPassword->setText(QStringLiteral("2024001"));
        login->cmdOK->click();

        QCOMPARE(m_boxes->shown().size(), 1);
        const platform::MessageBoxRequest box = m_boxes->shown().first();
        // The wording belongs to the database engine, so only the table's name is looked for.
        QVERIFY2(box.text.contains(table), qPrintable(box.text));
        QCOMPARE(box.title, QStringLiteral("Taruvio"));
        QCOMPARE(box.buttons, platform::Buttons::Ok);
        QCOMPARE(box.icon, platform::Icon::None);
        QVERIFY(Forms::instance().isLoaded(login));
        QVERIFY(!Forms::instance().find<app::FrmMain>());
        QCOMPARE(login->LoginSucceeded, session::VbFalse);
        QCOMPARE(session::IsSuperUser, session::VbFalse);
        QCOMPARE(login->txtPassword->text(), QStringLiteral("2024001"));
        QVERIFY(session::DbConnection && session::DbConnection->isOpen());
    }

    // After such a failure the operator may try again, and the same dialog signs in.
    void usableAfterAFailedQuery() {
        // Renaming makes the query fail as a missing table does, but lets the table be put back
        // below.
        m_db->exec(QStringLiteral("ALTER TABLE 超级用户 RENAME TO 超级用户_away"));
        auth::DlgLogin* login = start();
        QVERIFY(login);
        login->txtUserName->setText(QStringLiteral("Admin"));
        login->txtPassword->setText(QStringLiteral("Geheim"));
        login->cmdOK->click();
        QCOMPARE(m_boxes->shown().size(), 1);

        m_db->exec(QStringLiteral("ALTER TABLE 超级用户_away RENAME TO 超级用户"));
        addAccount({QStringLiteral("Admin"), QStringLiteral("hash:Geheim")});
        login->cmdOK->click();
        // Still one message, the one from the first attempt: the second adds none.
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY(Forms::instance().find<app::FrmMain>());
        QCOMPARE(session::IsSuperUser, session::VbTrue);
    }

    // Enter and Esc do nothing special: no sign-in, no close.
    void enterAndEscapeHaveNoEffect() {
        // The number is valid, so a sign-in set off by a key would succeed and open the main
        // window, where the checks below would see it.
        m_db->addStudent(QStringLiteral("2024001"));
        auth::DlgLogin* login = start();
        QVERIFY(login);
        QVERIFY(QTest::qWaitForWindowActive(login));
        login->txtPassword->setFocus();
        login->txtPassword->setText(QStringLiteral("2024001"));
        // Return and the keypad's Enter are separate key codes, and each key is tried on the box
        // as well as on a button.
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(login->txtPassword, Qt::Key(key));
            QTest::keyClick(login->cmdOK, Qt::Key(key));
        }
        // Runs what the keys may have queued, so a delayed close would show as well.
        flushDeletes();
        QVERIFY(Forms::instance().isLoaded(login));
        QVERIFY(login->isVisible());
        QVERIFY(!Forms::instance().find<app::FrmMain>());
        QVERIFY(m_boxes->shown().isEmpty());
    }

    // Cancel and the close box end the program, closing the connection.
    void closingWithoutSignInEnds_data() {
        QTest::addColumn<bool>("byCancel");
        QTest::newRow("退出登录") << true;
        QTest::newRow("close box") << false;
    }
    void closingWithoutSignInEnds() {
        QFETCH(bool, byCancel);
        auth::DlgLogin* login = start();
        QVERIFY(login);
        // Keeps the session object alive after the global connection is gone, so its open flag can
        // still be read.
        const std::shared_ptr<data::Session> session = session::DbConnection->session();
        // The spy must exist before the dialog closes, or a signal sent during the close would be
        // missed.
        QSignalSpy ended(&Forms::instance(), &Forms::lastFormUnloaded);
        if (byCancel)
            QTest::mouseClick(login->cmdCancel, Qt::LeftButton);
        else
            QVERIFY(login->close());
        QCOMPARE(Forms::instance().count(), 0);
        QVERIFY(!session::DbConnection);
        QVERIFY(!session->open);
        // The signal may come through the event loop, so it is waited for, while the form count
        // must be zero at once.
        QTRY_COMPARE(ended.count(), 1);
        QVERIFY(m_boxes->shown().isEmpty());
    }

    // No database: the error list under "错误！", nothing left loaded, the program ends, and no
    // file is created. On a server: one that cannot be reached.
    void databaseThatCannotBeOpened_data() {
        QTest::addColumn<QByteArray>("content"); // empty: no file at all
        QTest::addColumn<bool>("server");        // a taruvio.conf naming a server nobody runs
        QTest::newRow("missing") << QByteArray() << false;
        QTest::newRow("not a database")
            << QByteArray("this is a letter, not a database\n") << false;
        // The 15 letters replace 15 bytes from offset 4, so the content stays 2048 bytes long,
        // otherwise zeros.
        QByteArray jet(2048, '\0');
        jet.replace(4, 15, "Standard Jet DB");
        QTest::newRow("an Access file") << jet << false;
        QTest::newRow("a server that cannot be reached") << QByteArray() << true;
    }
    void databaseThatCannotBeOpened() {
        QFETCH(QByteArray, content);
        QFETCH(bool, server);
        // Each row fits only one kind of engine; the others are skipped with the reason.
        if (server != TestDatabase::onServer())
            QSKIP(server ? "runs on the test server (TARUVIO_TEST_ENGINE=postgresql)"
                         : "a property of the db5.mdb file");
        // The database made by init() is removed before its replacement is built. The final check
        // needs the new one to start without a file.
        m_db.reset();
        m_db = std::make_unique<TestDatabase>(false);
        if (!content.isEmpty()) {
            // The file object ends with this block, which closes it and writes the content out
            // before app::Main() runs.
            QFile file(m_db->path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        if (server) {
            // Port 1 on the loopback: nothing listens, the refusal is immediate.
            QFile conf(QDir(m_db->directory()).filePath(QStringLiteral("taruvio.conf")));
            // Truncate discards any earlier settings, so only the unreachable server is
            // configured.
            QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
            conf.write("[database]\nurl=postgresql://127.0.0.1:1/taruvio\nuser=clerk\n");
        }
        QSignalSpy ended(&Forms::instance(), &Forms::lastFormUnloaded);
        // Called directly and not through start(), because no dialog is expected to be found.
        app::Main();

        QCOMPARE(m_boxes->shown().size(), 1);
        const platform::MessageBoxRequest box = m_boxes->shown().first();
        QCOMPARE(box.title, QStringLiteral("错误！"));
        QCOMPARE(box.buttons, platform::Buttons::Ok);
        QCOMPARE(box.icon, platform::Icon::None);
        QVERIFY(box.text.endsWith(QLatin1String("\r\n")));
        // The whole text must consist of one or more lines of the form number, colon, description,
        // CR LF; the number may be negative.
        QVERIFY2(QRegularExpression(QStringLiteral("^(-?\\d+:[^\\r\\n]+\\r\\n)+$"))
                     .match(box.text)
                     .hasMatch(),
                 qPrintable(box.text));
        if (server)
            QVERIFY2(box.text.contains(QStringLiteral("服务器是否在运行")), qPrintable(box.text));
        QCOMPARE(Forms::instance().count(), 0);
        QTRY_COMPARE(ended.count(), 1);
        // Without content no file may have appeared, which includes the server row. Otherwise the
        // size must be unchanged, for instance 2048 bytes.
        if (content.isEmpty())
            QVERIFY(!QFile::exists(m_db->path()));
        else
            QCOMPARE(QFileInfo(m_db->path()).size(), qint64(content.size()));
    }
};

// Supplies main() with a QApplication. The moc include below is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(TestDlgLogin)
#include "tst_auth_dlglogin.moc"
