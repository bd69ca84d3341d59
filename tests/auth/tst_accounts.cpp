// Adding accounts and changing passwords, each followed by a real sign-in.
#include "app/FrmMain.h"
#include "app/Startup.h"
#include "auth/DlgLogin.h"
#include "auth/DlgPass.h"
#include "auth/PasswordHash.h"
#include "auth/frmPass.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/TestDatabase.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include <memory>

using platform::Forms;

namespace {

// Deletes that Qt has deferred wait in the event queue as DeferredDelete events, and a plain
// processEvents call may leave them there when no event loop is running. Naming the event type
// delivers them at once, for every object because the receiver is null; processEvents then handles
// whatever those deletions caused.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

// Each test works on the real forms: it fills the fields, clicks the button, then compares the
// recorded message boxes, the form's visibility and the account rows. init gives every test and
// every data row a new database, so no account carries over from one to the next. Where a password
// matters, signsIn proves it by going through the login dialog rather than by reading the table
// alone.
class TestAccounts : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    // Records the boxes the forms raise. The list grows until it is cleared, so a test that
    // compares the whole list also proves that no further box appeared.
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Signed in as a super user, as the main window's menus assume.
    void signInAsSuperUser() {
        // A failing QCOMPARE returns only from this helper: the test is marked as failed, but the
        // caller runs on.
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        session::IsSuperUser = session::VbTrue;
    }

    // A sign-in through the real dialog; leaves no form loaded and the shared connection open.
    bool signsIn(const QString& name, const QString& password) {
        // The forms and the shared connection left by the test go first, so that app::Main starts
        // as it would in a newly started program.
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        flushDeletes();
        app::Main();
        auto* login = Forms::instance().find<auth::DlgLogin>();
        login->txtUserName->setText(name);
        login->txtPassword->setText(password);
        m_boxes->clear();
        login->cmdOK->click();
        // Read before the clean-up below, which unloads the main window and sets the flag again.
        // The flag alone would prove little, since signInAsSuperUser also sets it to VbTrue; the
        // main window must be loaded as well.
        const bool superUser =
            Forms::instance().find<app::FrmMain>() && session::IsSuperUser == session::VbTrue;
        Forms::instance().unloadAll();
        flushDeletes();
        // Drops the boxes of this sign-in, so that they don't count in what the caller compares
        // next.
        m_boxes->clear();
        signInAsSuperUser();
        return superUser;
    }

    // Returns the names in the order they were added, duplicates included, so a test can check
    // both the number of rows and the exact spelling.
    QStringList accounts() {
        return m_db->rows(QStringLiteral("SELECT UserName FROM 超级用户 ORDER BY rowid"));
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    // The order matters: the database has to exist before signInAsSuperUser opens it, and the
    // super-user flag is set last, after the shared state has been reset.
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        session::ResetSharedState();
        signInAsSuperUser();
    }
    // Qt Test runs this after a failed test too. Forms go first and the connection is closed next;
    // pending deletions are flushed while the fake boxes and the database still exist, because a
    // form's destruction could still reach them.
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        flushDeletes();
        m_boxes.reset();
        m_db.reset();
    }

    void addUserChecks_data();
    void addUserChecks();
    void addUserStoresAHashAndSignsIn();
    void addUserKeepsTypingAndEmptiesWhenShown();
    void addUserKeys();
    void addUserDatabaseError();
    void changePasswordChecksComeFirst_data();
    void changePasswordChecksComeFirst();
    void changePassword_data();
    void changePassword();
    void changePasswordKeepsItsBoxes();
    void changePasswordStopsOnAnEmptyTable();
    void changePasswordSaveError();
    void formsOpenWhereAndAsTheyShould();
    void hashingFailureKeepsTheFormRunning_data();
    void hashingFailureKeepsTheFormRunning();
};

// The rows fix the order of the checks: name, then password, then confirmation. An entry with two
// faults gets only the first message, as with an empty password and the confirmation "x". The name
// " " passes the first check, so names are not trimmed, and the row ends at the mismatch of "a"
// and "b".
void TestAccounts::addUserChecks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("again");
    QTest::addColumn<QString>("message");
    QTest::newRow("all empty") << ""
                               << ""
                               << "" << QStringLiteral("用户名不能为空");
    QTest::newRow("no password") << QStringLiteral("王老师") << ""
                                 << "" << QStringLiteral("密码不能为空，请输入密码！");
    QTest::newRow("differ in case") << QStringLiteral("王老师") << "Secret"
                                    << "secret" << QStringLiteral("密码错误,请重新输入！");
    QTest::newRow("empty password before a differing confirmation")
        << QStringLiteral("王老师") << ""
        << "x" << QStringLiteral("密码不能为空，请输入密码！");
    QTest::newRow("blank name is a name") << " "
                                          << "a"
                                          << "b" << QStringLiteral("密码错误,请重新输入！");
}

void TestAccounts::addUserChecks() {
    QFETCH(QString, name);
    QFETCH(QString, password);
    QFETCH(QString, again);
    QFETCH(QString, message);
    auto* dlg = Forms::instance().show<auth::DlgPass>();
    dlg->Text1->setText(name);
    dlg->Text2->setText(password);
    dlg->Text3->setText(again);
    dlg->OKButton->click();
    QCOMPARE(m_boxes->texts(), QStringList{message});
    QCOMPARE(m_boxes->shown().first().title, QStringLiteral("Taruvio"));
    QCOMPARE(m_boxes->shown().first().icon, platform::Icon::None);
    QVERIFY(dlg->isVisible());
    QCOMPARE(dlg->Text1->text(), name); // the clerk corrects the entry
    QVERIFY(accounts().isEmpty());
}

// The name has spaces at both ends and in the middle, and an account with the same name exists
// already, so the test covers both exact storage and duplicate names.
void TestAccounts::addUserStoresAHashAndSignsIn() {
    m_db->addSuperUser(QStringLiteral(" 王 老师 "), QStringLiteral("first"));
    auto* dlg = Forms::instance().show<auth::DlgPass>();
    dlg->Text1->setText(QStringLiteral(" 王 老师 "));
    dlg->Text2->setText(QStringLiteral(" 二 号 "));
    dlg->Text3->setText(QStringLiteral(" 二 号 "));
    dlg->OKButton->click();
    QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("添加成功")});
    QVERIFY(!dlg->isVisible());
    QVERIFY(Forms::instance().isLoaded(dlg)); // hidden, not unloaded
    // A second row with the same name, kept exactly as typed; the password only as a hash.
    QCOMPARE(accounts(), QStringList({QStringLiteral(" 王 老师 "), QStringLiteral(" 王 老师 ")}));
    // Descending rowid puts the row just added before the older one of the same name.
    const QString stored =
        m_db->scalar(QStringLiteral("SELECT Password FROM 超级用户 ORDER BY rowid DESC"))
            .toString();
    QVERIFY(auth::isPasswordHash(stored));
    QVERIFY(!stored.contains(QStringLiteral("二")));

    // Both passwords open the same name, so the sign-in must look past the first matching row. The
    // last try, without the spaces, must fail: passwords are compared exactly as typed.
    QVERIFY(signsIn(QStringLiteral(" 王 老师 "), QStringLiteral(" 二 号 ")));
    QVERIFY(signsIn(QStringLiteral(" 王 老师 "), QStringLiteral("first")));
    QVERIFY(!signsIn(QStringLiteral(" 王 老师 "), QStringLiteral("二号")));
}

void TestAccounts::addUserKeepsTypingAndEmptiesWhenShown() {
    auto* dlg = Forms::instance().show<auth::DlgPass>();
    // QWidget::focusWidget on the dialog tells which child has or would get the focus, so it works
    // even when the window is not active.
    QCOMPARE(dlg->focusWidget(), dlg->OKButton);
    dlg->Text1->setText(QStringLiteral("李"));
    dlg->repaint(); // the toolkit may repaint at any time while the clerk types
    QCoreApplication::processEvents();
    QCOMPARE(dlg->Text1->text(), QStringLiteral("李"));
    dlg->Text2->setText(QStringLiteral("x"));
    dlg->CancelButton->click();
    QVERIFY(!dlg->isVisible());
    // The same object comes back because Cancel only hid it. The boxes are emptied on showing, not
    // on repainting, which the repaint above has ruled out.
    QCOMPARE(Forms::instance().show<auth::DlgPass>(), dlg);
    QCOMPARE(dlg->Text1->text(), QString());
    QCOMPARE(dlg->Text2->text(), QString());
    QCOMPARE(dlg->Text3->text(), QString());
    QCOMPARE(dlg->focusWidget(), dlg->OKButton);
    // The tab order starts at the buttons.
    // The offscreen platform does not activate a window shown again after hiding.
    QApplication::setActiveWindow(dlg);
    QCOMPARE(QApplication::focusWidget(), dlg->OKButton);
    // Five Tab presses go once round the dialog and end on OKButton, where they began. Each key
    // goes to the widget that has the focus at that moment, so one wrong step fails right there.
    for (QWidget* next :
         {static_cast<QWidget*>(dlg->CancelButton), static_cast<QWidget*>(dlg->Text1),
          static_cast<QWidget*>(dlg->Text2), static_cast<QWidget*>(dlg->Text3),
          static_cast<QWidget*>(dlg->OKButton)}) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QVERIFY(accounts().isEmpty());
}

void TestAccounts::addUserKeys() {
    auto* dlg = Forms::instance().show<auth::DlgPass>();
    dlg->Text1->setText(QStringLiteral("赵"));
    // The line edit passes Return on to the dialog, which clicks its default button. The name is
    // filled in and the password is not, so the message shows that the click ran the checks. The
    // dialog stays open, which the Escape step needs.
    QTest::keyClick(dlg->Text1, Qt::Key_Return); // the default button
    QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("密码不能为空，请输入密码！")});
    QTest::keyClick(dlg->Text1, Qt::Key_Escape); // the cancel button
    QVERIFY(!dlg->isVisible());
    QVERIFY(accounts().isEmpty());
}

// All three fields are valid, so the click gets as far as the missing table. The error is
// recognised by the table's name in its text, not by its full wording.
void TestAccounts::addUserDatabaseError() {
    m_db->exec(QStringLiteral("DROP TABLE 超级用户"));
    auto* dlg = Forms::instance().show<auth::DlgPass>();
    dlg->Text1->setText(QStringLiteral("赵"));
    dlg->Text2->setText(QStringLiteral("p"));
    dlg->Text3->setText(QStringLiteral("p"));
    dlg->OKButton->click();
    QCOMPARE(m_boxes->shown().size(), 1);
    QVERIFY(m_boxes->texts().first().contains(QStringLiteral("超级用户")));
    QVERIFY(dlg->isVisible());
}

// As in the add-user dialog, empty fields are reported before a differing confirmation. Two empty
// new passwords are equal but still refused, while an empty confirmation counts as a mismatch. The
// row with "b" and "B" shows that case matters.
void TestAccounts::changePasswordChecksComeFirst_data() {
    QTest::addColumn<QStringList>("typed"); // name, old, new, again
    QTest::addColumn<QString>("message");
    QTest::newRow("no name") << QStringList{"", "a", "b", "b"} << QStringLiteral("用户名不能为空");
    QTest::newRow("no old password")
        << QStringList{"n", "", "b", "b"} << QStringLiteral("密码不能为空");
    QTest::newRow("no new password")
        << QStringList{"n", "a", "", ""} << QStringLiteral("密码不能为空");
    QTest::newRow("no new password before a differing confirmation")
        << QStringList{"n", "a", "", "b"} << QStringLiteral("密码不能为空");
    QTest::newRow("no old password before a differing confirmation")
        << QStringList{"n", "", "b", "c"} << QStringLiteral("密码不能为空");
    QTest::newRow("confirmation differs")
        << QStringList{"n", "wrong", "b", "B"} << QStringLiteral("密码错误,请重新输入");
    QTest::newRow("confirmation empty")
        << QStringList{"n", "a", "b", ""} << QStringLiteral("密码错误,请重新输入");
}

void TestAccounts::changePasswordChecksComeFirst() {
    QFETCH(QStringList, typed);
    QFETCH(QString, message);
    // Without the table any reading would report its own error: the checks read nothing.
    m_db->exec(QStringLiteral("DROP TABLE 超级用户"));
    auto* form = Forms::instance().show<auth::frmPass>();
    form->Text1->setText(typed[0]);
    form->Text2->setText(typed[1]);
    form->Text3->setText(typed[2]);
    form->Text4->setText(typed[3]);
    form->Command1->click();
    QCOMPARE(m_boxes->texts(), QStringList{message});
    QVERIFY(form->isVisible());
}

// Only the first row with the typed name is looked at, so "old2", the password of the second 甲, is
// rejected. changed is true only where "old1" must stop working: changing "old1" to "old1"
// succeeds but leaves it valid, and the O'Neil row does not touch 甲.
void TestAccounts::changePassword_data() {
    QTest::addColumn<QStringList>("typed"); // name, old, new (typed twice)
    QTest::addColumn<QString>("message");   // empty: no box at all
    QTest::addColumn<bool>("changed");      // the first 甲 account now has the new password
    QTest::newRow("first account")
        << QStringList{QStringLiteral("甲"), "old1", "new"} << QStringLiteral("修改成功!") << true;
    QTest::newRow("only the first of two names") << QStringList{QStringLiteral("甲"), "old2", "new"}
                                                 << QStringLiteral("错误的的旧密码") << false;
    QTest::newRow("old password in other case") << QStringList{QStringLiteral("甲"), "OLD1", "new"}
                                                << QStringLiteral("错误的的旧密码") << false;
    QTest::newRow("same password again") << QStringList{QStringLiteral("甲"), "old1", "old1"}
                                         << QStringLiteral("修改成功!") << false;
    QTest::newRow("apostrophe in the name") << QStringList{QStringLiteral("O'Neil"), "it's", "new"}
                                            << QStringLiteral("修改成功!") << false;
    QTest::newRow("no such account")
        << QStringList{QStringLiteral("丙"), "old1", "new"}
        << QStringLiteral("没有这个用户名的账户,请检查用户名!") << false;
}

void TestAccounts::changePassword() {
    QFETCH(QStringList, typed);
    QFETCH(QString, message);
    QFETCH(bool, changed);
    m_db->addSuperUser(QStringLiteral("甲"), QStringLiteral("old1"));
    m_db->addSuperUser(QStringLiteral("甲"), QStringLiteral("old2"));
    // This account is written by plain SQL with its password as readable text, so the change must
    // also accept an old password that is not stored as a hash. The doubled quotes are SQL's way
    // of writing one apostrophe.
    m_db->exec(
        QStringLiteral("INSERT INTO 超级用户 (UserName, Password) VALUES ('O''Neil', 'it''s')"));
    const QStringList before =
        m_db->rows(QStringLiteral("SELECT Password FROM 超级用户 ORDER BY rowid"));

    auto* form = Forms::instance().show<auth::frmPass>();
    form->Text1->setText(typed[0]);
    form->Text2->setText(typed[1]);
    form->Text3->setText(typed[2]);
    form->Text4->setText(typed[2]);
    form->Command1->click();
    QCOMPARE(m_boxes->texts(), QStringList{message});
    const bool success = message == QStringLiteral("修改成功!");
    QCOMPARE(form->isVisible(), !success);
    const QStringList after =
        m_db->rows(QStringLiteral("SELECT Password FROM 超级用户 ORDER BY rowid"));
    // A success must alter exactly one row and a refusal none. This holds even for "old1" changed
    // to "old1", because the new hash has its own salt and so differs from the old text.
    int differing = 0;
    for (int i = 0; i < after.size(); ++i)
        differing += after[i] != before[i];
    QCOMPARE(differing, success ? 1 : 0);
    // Afterwards every row is an argon2id hash, except O'Neil's readable password in the cases
    // that leave it alone.
    for (const QString& stored : after)
        QVERIFY(stored.startsWith(QLatin1String("$argon2id$")) || stored == QLatin1String("it's"));

    // In the refused cases the new password belongs to no account, so the sign-in has to fail;
    // after a success it has to work.
    QCOMPARE(signsIn(typed[0], typed[2]), success);
    if (changed)
        QVERIFY(!signsIn(QStringLiteral("甲"), QStringLiteral("old1")));
    QVERIFY(
        signsIn(QStringLiteral("甲"), QStringLiteral("old2"))); // the second account is untouched
}

void TestAccounts::changePasswordKeepsItsBoxes() {
    m_db->addSuperUser(QStringLiteral("甲"), QStringLiteral("old"));
    auto* form = Forms::instance().show<auth::frmPass>();
    QCOMPARE(form->focusWidget(), form->Text1);
    form->Text1->setText(QStringLiteral("甲"));
    form->Text2->setText(QStringLiteral("old"));
    form->Text3->setText(QStringLiteral("new"));
    form->Text4->setText(QStringLiteral("new"));
    form->Command1->click();
    // The successful change has hidden the form, and showing it again returns the same object with
    // its texts, unlike the add-user dialog, which empties its boxes.
    QCOMPARE(Forms::instance().show<auth::frmPass>(), form);
    QCOMPARE(form->Text1->text(), QStringLiteral("甲"));
    QCOMPARE(form->Text4->text(), QStringLiteral("new"));
    form->Command2->click();
    QVERIFY(!form->isVisible());
    QVERIFY(Forms::instance().isLoaded(form));
}

// With no account on file the change ends without a word: nothing to look up.
void TestAccounts::changePasswordStopsOnAnEmptyTable() {
    auto* form = Forms::instance().show<auth::frmPass>();
    form->Text1->setText(QStringLiteral("甲"));
    form->Text2->setText(QStringLiteral("old"));
    form->Text3->setText(QStringLiteral("new"));
    form->Text4->setText(QStringLiteral("new"));
    form->Command1->click();
    // This differs from the "no such account" case, where other accounts exist and a message
    // appears.
    QVERIFY(m_boxes->shown().isEmpty());
    QVERIFY(form->isVisible());
    QVERIFY(accounts().isEmpty());
}

// A save the file refuses: its error alone, the form stays for another try.
void TestAccounts::changePasswordSaveError() {
    m_db->addSuperUser(QStringLiteral("甲"), QStringLiteral("old"));
    // The old password is right and the confirmation matches, so the click passes every check and
    // fails only at the update.
    m_db->refuseRows(QStringLiteral("UPDATE"), QStringLiteral("超级用户"));
    const QStringList before = m_db->rows(QStringLiteral("SELECT Password FROM 超级用户"));
    auto* form = Forms::instance().show<auth::frmPass>();
    form->Text1->setText(QStringLiteral("甲"));
    form->Text2->setText(QStringLiteral("old"));
    form->Text3->setText(QStringLiteral("new"));
    form->Text4->setText(QStringLiteral("new"));
    form->Command1->click();
    QCOMPARE(m_boxes->shown().size(), 1);
    QVERIFY(m_boxes->texts().first() != QStringLiteral("修改成功!"));
    QVERIFY(form->isVisible());
    QCOMPARE(m_db->rows(QStringLiteral("SELECT Password FROM 超级用户")), before);
}

// At 96 dots per inch 15 twips make a pixel: the add-user dialog is 3960 x 2445 twips at its
// fixed place 3585, 3150; the change-password form 3450 x 3195.
void TestAccounts::formsOpenWhereAndAsTheyShould() {
    // The sizes below hold only at this resolution: 3960 / 15 = 264 and 2445 / 15 = 163 for the
    // dialog, 3585 / 15 = 239 and 3150 / 15 = 210 for its place, 3450 / 15 = 230 and 3195 / 15 =
    // 213 for the form.
    QCOMPARE(QGuiApplication::primaryScreen()->logicalDotsPerInch(), 96.0);
    auto* dlg = Forms::instance().show<auth::DlgPass>();
    QCOMPARE(dlg->windowTitle(), QStringLiteral("密码对话框"));
    QCOMPARE(dlg->size(), QSize(264, 163));
    QCOMPARE(dlg->pos(), QGuiApplication::primaryScreen()->geometry().topLeft() + QPoint(239, 210));
    QVERIFY(!dlg->isModal());
    auto* form = Forms::instance().show<auth::frmPass>();
    QCOMPARE(form->windowTitle(), QStringLiteral("修改密码"));
    QCOMPARE(form->size(), QSize(230, 213));
    QVERIFY(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(!form->isModal());
}

// A password that cannot be hashed or verified (no memory for argon2): a clear message, nothing
// written, and the form goes on running.
void TestAccounts::hashingFailureKeepsTheFormRunning_data() {
    QTest::addColumn<QString>("form");
    QTest::addColumn<QStringList>("afterwards"); // the boxes of the same click with memory
    QTest::newRow("add user") << "DlgPass" << QStringList{"添加成功"};
    QTest::newRow("change password") << "frmPass" << QStringList{"修改成功!"};
    // A successful sign-in shows no box, hence the empty list; the main window is the proof
    // instead.
    QTest::newRow("sign in") << "DlgLogin" << QStringList();
}

void TestAccounts::hashingFailureKeepsTheFormRunning() {
    QFETCH(QString, form);
    QFETCH(QStringList, afterwards);
    m_db->addSuperUser(QStringLiteral("甲"), QStringLiteral("old"));
    const QStringList before =
        m_db->rows(QStringLiteral("SELECT UserName, Password FROM 超级用户"));
    // Each branch fills in a form that would succeed and leaves its window and button here, so the
    // steps after the branches are the same for all three.
    QWidget* window = nullptr;
    QAbstractButton* ok = nullptr;
    if (form == QLatin1String("DlgPass")) {
        auto* dlg = Forms::instance().show<auth::DlgPass>();
        dlg->Text1->setText(QStringLiteral("乙"));
        dlg->Text2->setText(QStringLiteral("pw"));
        dlg->Text3->setText(QStringLiteral("pw"));
        window = dlg;
        ok = dlg->OKButton;
    } else if (form == QLatin1String("frmPass")) {
        auto* f = Forms::instance().show<auth::frmPass>();
        f->Text1->setText(QStringLiteral("甲"));
        f->Text2->setText(QStringLiteral("old"));
        f->Text3->setText(QStringLiteral("new"));
        f->Text4->setText(QStringLiteral("new"));
        window = f;
        ok = f->Command1;
    } else {
        session::CloseDbConnection();
        app::Main();
        auto* login = Forms::instance().find<auth::DlgLogin>();
        login->txtUserName->setText(QStringLiteral("甲"));
        login->txtPassword->setText(QStringLiteral("old"));
        window = login;
        ok = login->cmdOK;
    }
    m_boxes->clear();
    // The failure is switched on for this one click only. It must be off again before the first
    // QCOMPARE, which returns from the test on a mismatch and would leave hashing broken for the
    // tests that follow.
    auth::failHashingForTests(true);
    ok->click();
    auth::failHashingForTests(false);
    QCOMPARE(m_boxes->shown().size(), 1);
    QVERIFY2(m_boxes->texts().first().contains(QStringLiteral("内存不足")),
             qPrintable(m_boxes->texts().first()));
    QVERIFY(window->isVisible());
    QVERIFY(!Forms::instance().find<app::FrmMain>());
    // The names are compared too, so a row added by the failed click would show up as well as a
    // changed password.
    QCOMPARE(m_db->rows(QStringLiteral("SELECT UserName, Password FROM 超级用户")), before);
    // Once the memory is there again, the same click works.
    m_boxes->clear();
    // Nothing is typed again: the click works only if the failure left the form open with its
    // entries intact.
    ok->click();
    QCOMPARE(m_boxes->texts(), afterwards);
    if (form == QLatin1String("DlgLogin"))
        QVERIFY(Forms::instance().find<app::FrmMain>());
}

// Supplies main with the application object the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestAccounts)
#include "tst_accounts.moc"
