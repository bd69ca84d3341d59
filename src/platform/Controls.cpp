/*
 * Builds labels, text boxes, combo boxes and buttons at fixed places, and links them by tab order
 * and keys. Each builder makes its control a child of the given parent, which then owns it, and
 * returns a plain pointer. A caption label has to exist before its box, which is set as the
 * label's buddy. No state is kept between calls.
 */
#include "platform/Controls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include <limits>

namespace platform {

namespace {
// A box keeps the whole of a long text (a pasted letter in the notes, say) rather than
// silently cutting it at Qt's default of 32767 characters before it is saved.
constexpr int Unlimited = std::numeric_limits<int>::max();
} // namespace

void setBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(widget->backgroundRole(), colour);
    widget->setPalette(palette);
    // A child widget does not paint its own background by default, so the palette colour alone
    // would not show.
    widget->setAutoFillBackground(true);
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text,
                  const QRect& geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    return label;
}

QLineEdit* makeTextBox(QWidget* parent, const QString& name, const QRect& geometry, QLabel* caption,
                       Echo echo, const QColor& background) {
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    box->setMaxLength(Unlimited);
    if (echo == Echo::Stars) {
        box->setEchoMode(QLineEdit::Password);
        // 42 is the character code of "*", shown in place of the style's own password character.
        box->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    }
    if (background.isValid()) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base, background);
        box->setPalette(palette);
    }
    if (caption)
        caption->setBuddy(box);
    return box;
}

QComboBox* makeComboBox(QWidget* parent, const QString& name, const QRect& geometry,
                        QLabel* caption, const QColor& background) {
    auto* box = new QComboBox(parent);
    box->setObjectName(name);
    box->setGeometry(geometry);
    // Must come first: a combo box has no line edit until it is editable, and becoming editable
    // also installs the completer removed below.
    box->setEditable(true);
    box->lineEdit()->setMaxLength(Unlimited);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    if (background.isValid()) {
        QPalette palette = box->palette();
        palette.setColor(QPalette::Base, background);
        box->setPalette(palette);
    }
    if (caption)
        caption->setBuddy(box);
    return box;
}

// Links neighbours pairwise: for a, b, c it sets a before b, then b before c; fewer than two
// widgets set nothing.
void setTabOrder(std::initializer_list<QWidget*> widgets) {
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption,
                        const QRect& geometry) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(geometry);
    return button;
}

// Call once per window: a second shortcut on the same key would make it ambiguous, and activated
// would no longer fire.
void pressOnEnterAndEscape(QWidget* window, QPushButton* main, QPushButton* close) {
    const auto press = [window](const QKeySequence& key, QPushButton* button) {
        auto* shortcut = new QShortcut(key, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            // click() would still press a hidden button, so visibility is checked too.
            if (button->isEnabled() && button->isVisible())
                button->click();
        });
    };
    press(QKeySequence(Qt::Key_Return), main);
    press(QKeySequence(Qt::Key_Enter), main);
    press(QKeySequence(Qt::Key_Escape), close);
    main->setDefault(true);
}

} // namespace platform
