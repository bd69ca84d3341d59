/*
 * Turns a MsgBox call into a request and hands it to the installed service or, with none
 * installed, to the Qt one that blocks until the operator answers. An installed service is held as
 * a bare pointer, so it must stay alive until another one or nullptr replaces it.
 */
#include "platform/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace platform {

namespace {

// The real boxes: QMessageBox with the Chinese button texts the operator expects, whether or
// not Qt's own translations are installed.
class QtMessageBoxService final : public MessageBoxService {
public:
    Answer show(QWidget* parent, const MessageBoxRequest& request) override {
        QMessageBox box(parent ? parent : QApplication::activeWindow());
        box.setWindowTitle(request.title);
        box.setText(request.text);
        box.setIcon(request.icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon);
        QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
        QPushButton* cancel = nullptr;
        if (request.buttons == Buttons::OkCancel) {
            cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
            // Esc and the title bar's close button count as this button, so dismissing the box
            // answers Cancel.
            box.setEscapeButton(cancel);
        } else {
            // With a single button, dismissing the box answers Ok, and callers need not handle a
            // Cancel.
            box.setEscapeButton(ok);
        }
        box.setDefaultButton(ok);
        box.exec();
        return box.clickedButton() == ok ? Answer::Ok : Answer::Cancel;
    }
};

QtMessageBoxService g_qtService;
MessageBoxService* g_service = nullptr;

} // namespace

void installMessageBoxService(MessageBoxService* service) {
    g_service = service;
}

Answer MsgBox(const QString& text, Buttons buttons, Icon icon, const QString& title,
              QWidget* parent) {
    MessageBoxService* service = g_service ? g_service : &g_qtService;
    return service->show(parent, {text, title.isEmpty() ? ApplicationTitle : title, buttons, icon});
}

} // namespace platform
