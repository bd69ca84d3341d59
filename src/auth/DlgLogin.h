#pragma once

#include "platform/Forms.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace auth {

// The sign-in dialog: the first window. Its load opens the shared connection; a super user signs
// in with an account of 超级用户, an ordinary user with a student number in the password box.
class DlgLogin : public platform::Form<QWidget> {
    Q_OBJECT
public:
    DlgLogin();

    void Form_Load() override;

    // False while the dialog is loaded; True only on a successful sign-in, just before the
    // dialog closes, so that its unload leaves the connection open for the main window.
    qint16 LoginSucceeded = 0;

    QLabel* lblLabels_2 = nullptr;
    QLineEdit* txtUserName = nullptr;
    QLabel* lblLabels_3 = nullptr;
    QLineEdit* txtPassword = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;

protected:
    void Form_Unload() override;

private slots:
    void cmdOK_Click();
    void cmdCancel_Click();

private:
    // Closes the dialog as a sign-in and loads the main window.
    void SignIn(qint16 superUser);
    // The file's way (or a server without the sign-in functions): every account read and
    // compared here. True when it signed in.
    bool SignInFromTable();
    void RefuseSignIn(bool withMessage = true);
};

} // namespace auth
