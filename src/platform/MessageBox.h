#pragma once

#include <QString>

class QWidget;

// Every message box of the program goes through this service, so tests can answer boxes
// from a script instead of blocking on a modal dialog.
namespace platform {

inline const QString ApplicationTitle = QStringLiteral("Taruvio");

enum class Buttons { Ok, OkCancel };
enum class Icon { None, Exclamation };
enum class Answer { Ok, Cancel };

struct MessageBoxRequest {
    QString text;
    QString title;
    Buttons buttons = Buttons::Ok;
    Icon icon = Icon::None;
};

class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual Answer show(QWidget* parent, const MessageBoxRequest& request) = 0;
};

// nullptr restores the real boxes. The service is not owned.
void installMessageBoxService(MessageBoxService* service);

// Shows a box; an empty title shows the application title.
Answer MsgBox(const QString& text, Buttons buttons = Buttons::Ok, Icon icon = Icon::None,
              const QString& title = QString(), QWidget* parent = nullptr);

} // namespace platform
