/*
 * Changes an account's password after checking the old one. The OK click refuses incomplete
 * entries first, then hands runPasswordSave a callback with two routes. On a server with the
 * sign-in functions, the old password is turned into candidates and sent along with the new hash
 * in one changePassword call. Otherwise the account's row is found in 超级用户, checked here and
 * rewritten. A callback that returns false leaves the form open for another try.
 */
#include "auth/frmPass.h"

#include "auth/PasswordHash.h"
#include "auth/PasswordSteps.h"
#include "auth/ServerAccounts.h"
#include "data/Recordset.h"
#include "platform/Controls.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace auth {

namespace {

const QColor PaleYellow(0xFF, 0xFF, 0xC0);
const QColor Grey(0xC0, 0xC0, 0xC0);

} // namespace

// The window can be resized and maximised, but the controls have fixed rectangles and no layout,
// so they keep their place when it grows.
frmPass::frmPass() {
    setObjectName(QStringLiteral("frmPass"));
    setWindowTitle(QStringLiteral("修改密码"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(session::TwipsSize(this, 3450, 3195));
    platform::setBackground(this, Grey);
    auto twips = [this](double x, double y, double w, double h) {
        return session::TwipsRect(this, x, y, w, h);
    };
    using platform::Echo;
    using platform::makeLabel;
    using platform::makeTextBox;
    Label1 = makeLabel(this, QStringLiteral("Label1"), QStringLiteral("用户名："),
                       twips(240, 300, 900, 300));
    Text1 = makeTextBox(this, QStringLiteral("Text1"), twips(1200, 270, 1815, 330), Label1,
                        Echo::Normal, PaleYellow);
    Label2 = makeLabel(this, QStringLiteral("Label2"), QStringLiteral("旧密码："),
                       twips(240, 780, 900, 300));
    Text2 = makeTextBox(this, QStringLiteral("Text2"), twips(1200, 750, 1815, 330), Label2,
                        Echo::Stars, PaleYellow);
    Label3 = makeLabel(this, QStringLiteral("Label3"), QStringLiteral("新密码："),
                       twips(240, 1260, 900, 300));
    Text3 = makeTextBox(this, QStringLiteral("Text3"), twips(1200, 1230, 1815, 330), Label3,
                        Echo::Stars, PaleYellow);
    Label4 = makeLabel(this, QStringLiteral("Label4"), QStringLiteral("验证："),
                       twips(240, 1740, 900, 300));
    Text4 = makeTextBox(this, QStringLiteral("Text4"), twips(1200, 1710, 1815, 330), Label4,
                        Echo::Stars, PaleYellow);
    Command1 = platform::makeButton(this, QStringLiteral("Command1"), QStringLiteral("确定"),
                                    twips(360, 2280, 1095, 375));
    Command2 = platform::makeButton(this, QStringLiteral("Command2"), QStringLiteral("取消"),
                                    twips(1920, 2280, 1095, 375));

    platform::setTabOrder({Text1, Text2, Text3, Text4, Command1, Command2});
    // Set once, at construction; Qt keeps the choice until the window becomes active. Showing the
    // form again after a hide does not run this.
    Text1->setFocus();

    connect(Command1, &QPushButton::clicked, this, &frmPass::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmPass::Command2_Click);
}

void frmPass::Form_Load() {
    session::CenterForm(this);
}

void frmPass::Command1_Click() {
    // The old and the new password must both be filled in, but only the new one is compared with
    // the repetition. With old "a", new "b" and repetition "c" the second message appears; whether
    // "a" is right is found out only during the save.
    const QString refusal = passwordEntryRefusal(
        {Text1->text(), {Text2->text(), Text3->text()}, Text3->text(), Text4->text()},
        {QStringLiteral("密码不能为空"), QStringLiteral("密码错误,请重新输入")});
    if (!refusal.isEmpty()) {
        platform::MsgBox(refusal);
        return;
    }
    runPasswordSave(this, QStringLiteral("修改成功!"), [this] {
        if (data::accounts::checkedOnServer(session::Db())) {
            // The server checks the old password as a sign-in does, counting a wrong one; a
            // name without an account reads as a wrong password there.
            QStringList candidates;
            // One candidate is made for each setting, in the order given, because a name may hold
            // more than one hash. A setting that cannot be used adds an empty text, so the two
            // lists stay the same length.
            for (const QString& setting :
                 data::accounts::signInSettings(session::Db(), Text1->text()))
                candidates << hashWithSetting(Text2->text(), setting);
            const data::accounts::Outcome outcome = data::accounts::changePassword(
                session::Db(), Text1->text(), candidates, hashPassword(Text3->text()));
            if (outcome == data::accounts::Outcome::Locked) {
                platform::MsgBox(QStringLiteral("这个用户名登录失败的次数太多,已暂停 15 分钟。"
                                                "请稍后再试。"));
                return false;
            }
            // Locked has its own message above because retyping cannot help there; any other
            // outcome except Done is shown as a wrong old password.
            if (outcome != data::accounts::Outcome::Done) {
                platform::MsgBox(QStringLiteral("错误的的旧密码"));
                return false;
            }
            return true;
        }
        std::unique_ptr<data::Recordset> all =
            session::Db().execute(data::Query(QStringLiteral("SELECT * FROM 超级用户 ")));
        // Before the first row and past the last at once means there are no rows. The save then
        // ends without a message, and moveFirst() and find() below are not reached.
        const bool empty = all->bof() && all->eof();
        all->close();
        if (empty)
            return false;

        std::unique_ptr<data::Recordset> users =
            session::Db().openTable(QStringLiteral("超级用户"));
        users->moveFirst();
        // A successful find() leaves the recordset on the account's row, which the check and the
        // update below both work on. This route tells an unknown name apart from a wrong password.
        if (!users->find(QStringLiteral("UserName"), Text1->text())) {
            users->close();
            platform::MsgBox(QStringLiteral("没有这个用户名的账户,请检查用户名!"));
            return false;
        }
        // Comparing with NoMatch lets MatchedPlainText through as well. It needs no rewrite of its
        // own, since the new hash replaces the clear text just below. A Null stored password is
        // refused.
        if (checkPassword(Text2->text(), users->value(QStringLiteral("Password"))) ==
            PasswordCheck::NoMatch) {
            platform::MsgBox(QStringLiteral("错误的的旧密码"));
            users->close();
            return false;
        }
        // Without addNew(), update() changes the found row in place, and its UserName is left as
        // it was.
        users->setValue(QStringLiteral("Password"), hashPassword(Text3->text()));
        users->update();
        users->close();
        return true;
    });
}

void frmPass::Command2_Click() {
    hide();
}

} // namespace auth
