/*
 * Prompts for one password and hands it back to the caller. ask() runs the whole exchange: it
 * builds the dialog on the stack, blocks in exec(), and returns the typed text or nullopt. cmdOK
 * is enabled only while the box holds text, so an accepted dialog gives a non-empty password. The
 * box is cleared when the password is taken, when the dialog is cancelled, and again on
 * destruction.
 */
#include "auth/DlgServerPassword.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace auth {

DlgServerPassword::DlgServerPassword(const QString& user, const QString& url, const QString& notice,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("DlgServerPassword"));
    setWindowTitle(QStringLiteral("数据库服务器密码"));
    setModal(true);

    // The two-argument arg() fills both places in one pass, so a user name that itself contains
    // "%2" is shown as it stands instead of having the server put into it.
    lblPrompt = new QLabel(
        QStringLiteral("请输入用户 %1 在数据库服务器 %2 上的密码:").arg(user, url), this);
    lblPrompt->setObjectName(QStringLiteral("lblPrompt"));
    lblPrompt->setWordWrap(true);
    lblNotice = new QLabel(notice, this);
    lblNotice->setObjectName(QStringLiteral("lblNotice"));
    lblNotice->setWordWrap(true);
    lblNotice->setStyleSheet(QStringLiteral("color: #b00000;"));
    // Without a notice the label is hidden, so the layout keeps no gap for it.
    lblNotice->setVisible(!notice.isEmpty());

    auto* caption = new QLabel(QStringLiteral("密码(&P):"), this);
    txtPassword = new QLineEdit(this);
    txtPassword->setObjectName(QStringLiteral("txtPassword"));
    txtPassword->setEchoMode(QLineEdit::Password);
    // Nothing of it may reach another program through the clipboard or drags.
    txtPassword->setContextMenuPolicy(Qt::NoContextMenu);
    txtPassword->setDragEnabled(false);
    txtPassword->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                                     Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    // The buddy makes the caption's Alt+P move the focus to the box.
    caption->setBuddy(txtPassword);
    txtPassword->setAccessibleName(QStringLiteral("密码"));

    auto* note =
        new QLabel(QStringLiteral("密码只保存在本程序运行期间的内存中,不写入任何文件。"), this);
    note->setWordWrap(true);

    cmdOK = new QPushButton(QStringLiteral("确定"), this);
    cmdOK->setObjectName(QStringLiteral("cmdOK"));
    cmdOK->setDefault(true);
    // textChanged does not fire for the box's initial empty state, so the button has to start
    // disabled here.
    cmdOK->setEnabled(false);
    cmdCancel = new QPushButton(QStringLiteral("取消"), this);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));

    auto* field = new QHBoxLayout;
    field->addWidget(caption);
    field->addWidget(txtPassword, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cmdOK);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblPrompt);
    layout->addWidget(lblNotice);
    layout->addLayout(field);
    layout->addWidget(note);
    layout->addLayout(buttons);
    setMinimumWidth(420);

    // An empty password would only send libpq to the password file again.
    connect(txtPassword, &QLineEdit::textChanged, this,
            [this](const QString& text) { cmdOK->setEnabled(!text.isEmpty()); });
    connect(cmdOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    txtPassword->setFocus();
}

// Covers a dialog destroyed without takePassword() or ask(). The child widgets are deleted after
// this body, so txtPassword is still valid.
DlgServerPassword::~DlgServerPassword() {
    txtPassword->clear();
}

// The text is copied out before the box is cleared; clearing does not affect the copy. A second
// call returns an empty string.
QString DlgServerPassword::takePassword() {
    QString password = txtPassword->text();
    txtPassword->clear();
    return password;
}

std::optional<QString> DlgServerPassword::ask(const QString& user, const QString& url,
                                              const QString& notice, QWidget* parent) {
    DlgServerPassword dialog(user, url, notice, parent);
    // Cancel, Esc and the close box all end here, since only cmdOK accepts.
    if (dialog.exec() != QDialog::Accepted) {
        dialog.txtPassword->clear();
        return std::nullopt;
    }
    return dialog.takePassword();
}

} // namespace auth
