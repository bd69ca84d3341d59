/*
 * Adds a super user's account from a name and a password typed twice. The OK click puts the boxes
 * through passwordEntryRefusal, and an entry that passes goes to runPasswordSave with a callback
 * that does the writing. The callback stores the account through the server's functions or as a
 * new row of 超级用户, whichever checkedOnServer calls for, and its bool decides whether the form
 * hides with the success text or stays open. Cancelling only hides the dialog, so the same object
 * is shown again later.
 */
#include "auth/DlgPass.h"

#include "auth/PasswordHash.h"
#include "auth/PasswordSteps.h"
#include "auth/ServerAccounts.h"
#include "data/Recordset.h"
#include "platform/Controls.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace auth {

namespace {

const QColor PaleYellow(0xFF, 0xFF, 0xC0);

} // namespace

// Positions are in twips, 1440 to the inch, so the width of 3960 stands for 2.75 inches. A text
// box starts at 1320 and is 2295 wide, ending at 3615, inside that width; a wider box needs the
// fixed size raised too.
DlgPass::DlgPass() {
    setObjectName(QStringLiteral("DlgPass"));
    setWindowTitle(QStringLiteral("密码对话框"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(session::TwipsSize(this, 3960, 2445));
    auto twips = [this](double x, double y, double w, double h) {
        return session::TwipsRect(this, x, y, w, h);
    };
    using platform::Echo;
    Label1 = platform::makeLabel(this, QStringLiteral("Label1"), QStringLiteral("用户名："),
                                 twips(240, 240, 975, 300));
    Text1 = platform::makeTextBox(this, QStringLiteral("Text1"), twips(1320, 210, 2295, 330),
                                  Label1, Echo::Normal, PaleYellow);
    Label2 = platform::makeLabel(this, QStringLiteral("Label2"), QStringLiteral("密码："),
                                 twips(240, 720, 975, 300));
    Text2 = platform::makeTextBox(this, QStringLiteral("Text2"), twips(1320, 690, 2295, 330),
                                  Label2, Echo::Stars, PaleYellow);
    Label3 = platform::makeLabel(this, QStringLiteral("Label3"), QStringLiteral("验证："),
                                 twips(240, 1200, 975, 300));
    Text3 = platform::makeTextBox(this, QStringLiteral("Text3"), twips(1320, 1170, 2295, 330),
                                  Label3, Echo::Stars, PaleYellow);
    OKButton = platform::makeButton(this, QStringLiteral("OKButton"), QStringLiteral("确定"),
                                    twips(600, 1725, 1215, 375));
    CancelButton = platform::makeButton(this, QStringLiteral("CancelButton"),
                                        QStringLiteral("取消"), twips(2160, 1725, 1215, 375));
    OKButton->setDefault(true);

    // The order starts at the buttons to agree with showEvent, which puts the focus on OKButton:
    // the first Tab goes to CancelButton, the second to the name box.
    platform::setTabOrder({OKButton, CancelButton, Text1, Text2, Text3});

    connect(OKButton, &QPushButton::clicked, this, &DlgPass::OKButton_Click);
    connect(CancelButton, &QPushButton::clicked, this, &DlgPass::CancelButton_Click);

    // Not centred: the dialog has its own place on the screen.
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The screen's own corner is added because a primary screen need not start at 0,0 on a desktop
    // of several screens. Without a screen the offset counts from the origin. Width and height are
    // 0 since only the corner is used.
    move((screen ? screen->geometry().topLeft() : QPoint()) +
         session::TwipsRect(this, 3585, 3150, 0, 0).topLeft());
}

void DlgPass::showEvent(QShowEvent* event) {
    Text1->clear();
    Text2->clear();
    Text3->clear();
    OKButton->setFocus();
    platform::Form<QDialog>::showEvent(event);
}

void DlgPass::OKButton_Click() {
    // Only Text2 is listed as a password that must not be empty. An empty Text3 is still refused,
    // as a repetition that differs: "abc" against "" gives the second message.
    const QString refusal = passwordEntryRefusal(
        {Text1->text(), {Text2->text()}, Text2->text(), Text3->text()},
        {QStringLiteral("密码不能为空，请输入密码！"), QStringLiteral("密码错误,请重新输入！")});
    if (!refusal.isEmpty()) {
        platform::MsgBox(refusal);
        return;
    }
    runPasswordSave(this, QStringLiteral("添加成功"), [this] {
        // A server without the sign-in functions answers false here, just as a file does, and
        // takes the table route below.
        if (data::accounts::checkedOnServer(session::Db())) {
            // The clerks' role cannot write 超级用户 there: the server adds the account for
            // whoever signed in as a super user in this run.
            const data::accounts::Outcome outcome =
                data::accounts::addUser(session::Db(), Text1->text(), hashPassword(Text2->text()));
            if (outcome == data::accounts::Outcome::NotSignedIn) {
                platform::MsgBox(QStringLiteral("服务器只为本次以超级用户登录的人添加账户。"
                                                "请以超级用户重新登录后再添加。"));
                return false;
            }
            // Tested against Done rather than against known failures, so an outcome not named here
            // is never reported as an added account.
            if (outcome != data::accounts::Outcome::Done) {
                platform::MsgBox(QStringLiteral("服务器没有接受这个账户,没有添加。"));
                return false;
            }
            return true;
        }
        std::unique_ptr<data::Recordset> users =
            session::Db().openTable(QStringLiteral("超级用户"));
        // The new row is saved by update(). If hashPassword throws before that, update() is not
        // reached and runPasswordSave shows the failure.
        users->addNew();
        // Stored as a hash; the password itself is never written.
        users->setValue(QStringLiteral("Password"), hashPassword(Text2->text()));
        users->setValue(QStringLiteral("UserName"), Text1->text());
        users->update();
        users->close();
        return true;
    });
}

void DlgPass::CancelButton_Click() {
    hide();
}

// QDialog::reject is not called, so the dialog hides without emitting rejected() or finished();
// code that waits for those signals would not hear of a cancel.
void DlgPass::reject() {
    CancelButton_Click();
}

} // namespace auth
