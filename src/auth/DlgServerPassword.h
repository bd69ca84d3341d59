#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace auth {

// Asks the clerk, at start-up, for the database server's password when the password file has
// none for it. The password is echoed as dots, never written anywhere; the box is emptied as
// the password is taken.
class DlgServerPassword : public QDialog {
    Q_OBJECT
public:
    // user and url name whose password is asked; notice, when not empty, says why it is asked
    // again (a refused password).
    DlgServerPassword(const QString& user, const QString& url, const QString& notice = {},
                      QWidget* parent = nullptr);
    ~DlgServerPassword() override;

    // Runs the dialog: the typed password on 确定, nothing on 取消 or the close box.
    static std::optional<QString> ask(const QString& user, const QString& url,
                                      const QString& notice = {}, QWidget* parent = nullptr);

    // The typed text, taken out of the box.
    QString takePassword();

    QLabel* lblPrompt = nullptr;
    QLabel* lblNotice = nullptr;
    QLineEdit* txtPassword = nullptr;
    QPushButton* cmdOK = nullptr;
    QPushButton* cmdCancel = nullptr;
};

} // namespace auth
