// The dialog that asks for the database server's password at start-up.
#include "auth/DlgServerPassword.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using auth::DlgServerPassword;

// Checks the dialog in two ways: built directly to read its controls, and through the blocking
// ask(), answered from a timer.
class TestServerPassword : public QObject {
    Q_OBJECT
private slots:
    void asksInChineseWithTheEchoHidden() {
        DlgServerPassword dialog(QStringLiteral("clerk"),
                                 QStringLiteral("postgresql://db.school.local:5432/taruvio"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("数据库服务器密码"));
        QVERIFY(dialog.lblPrompt->text().contains(QStringLiteral("clerk")));
        QVERIFY(dialog.lblPrompt->text().contains(
            QStringLiteral("postgresql://db.school.local:5432/taruvio")));
        // No notice was passed here, so its label stays hidden; answers() passes one and requires
        // it to be visible.
        QVERIFY(dialog.lblNotice->isHidden());
        QCOMPARE(dialog.txtPassword->echoMode(), QLineEdit::Password);
        QCOMPARE(dialog.cmdOK->text(), QStringLiteral("确定"));
        QCOMPARE(dialog.cmdCancel->text(), QStringLiteral("取消"));
        // An empty password cannot be sent: libpq would only consult the password file again.
        QVERIFY(!dialog.cmdOK->isEnabled());
        QTest::keyClicks(dialog.txtPassword, QStringLiteral("geheim"));
        QVERIFY(dialog.cmdOK->isEnabled());
        // takePassword() returns the text and empties the box, so the password does not remain in
        // the control.
        QCOMPARE(dialog.takePassword(), QStringLiteral("geheim"));
        QCOMPARE(dialog.txtPassword->text(), QString());
    }

    void answers_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("given");
        QTest::newRow("确定") << "cmdOK" << true;
        QTest::newRow("取消") << "cmdCancel" << false;
    }
    // ask() returns only after the dialog is answered, so the answer is scheduled before the call.
    void answers() {
        QFETCH(QString, button);
        QFETCH(bool, given);
        QString layoutFault;
        // The timer fires once ask() runs its event loop. Capturing layoutFault by reference works
        // because ask() returns only after the click made here.
        QTimer::singleShot(0, [button, &layoutFault] {
            auto* dialog = qobject_cast<DlgServerPassword*>(QApplication::activeModalWidget());
            if (!dialog)
                return; // ask() then waits until the test's time-out, which reports it
            // Every control laid out in the window: shown, inside it and over no other.
            const QList<QWidget*> controls{dialog->lblPrompt, dialog->lblNotice,
                                           dialog->txtPassword, dialog->cmdOK, dialog->cmdCancel};
            // Starting j at i + 1 compares each pair once: ten pairs for five controls.
            for (int i = 0; i < controls.size(); ++i) {
                // Faults are collected as text, because a failing QVERIFY would only leave the
                // lambda and ask() would go on waiting.
                if (!controls[i]->isVisible() || !dialog->rect().contains(controls[i]->geometry()))
                    layoutFault += controls[i]->objectName() + QStringLiteral(" not shown; ");
                for (int j = i + 1; j < controls.size(); ++j)
                    if (controls[i]->geometry().intersects(controls[j]->geometry()))
                        layoutFault += controls[i]->objectName() + QLatin1Char('/') +
                                       controls[j]->objectName() + QStringLiteral(" overlap; ");
            }
            // The text must come before the click: cmdOK is disabled while the box is empty, and
            // click() does nothing on a disabled button.
            dialog->txtPassword->setText(QStringLiteral("geheim"));
            dialog->findChild<QPushButton*>(button)->click();
        });
        const std::optional<QString> typed =
            DlgServerPassword::ask(QStringLiteral("clerk"), QStringLiteral("postgresql://h:5432/d"),
                                   QStringLiteral("数据库服务器拒绝了这个密码。"));
        QVERIFY2(layoutFault.isEmpty(), qPrintable(layoutFault));
        // Cancelling yields no value although a password was typed, so the optional is read only
        // when one is expected.
        QCOMPARE(typed.has_value(), given);
        if (given)
            QCOMPARE(*typed, QStringLiteral("geheim"));
    }
};

QTEST_MAIN(TestServerPassword)
#include "tst_auth_serverpassword.moc"
