#pragma once

// What the student forms share: their look, and reading and setting any
// of their input controls by one name.
#include "platform/Controls.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QColor>
#include <QComboBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace students::look {

inline const QColor LightYellow(0xFF, 0xFF, 0xC0);

inline QString textOf(const QWidget* control) {
    if (auto* box = qobject_cast<const QLineEdit*>(control))
        return box->text();
    if (auto* combo = qobject_cast<const QComboBox*>(control))
        return combo->currentText();
    if (auto* notes = qobject_cast<const QPlainTextEdit*>(control))
        return notes->toPlainText();
    return QString();
}

// Shows a text in an editable list's box with no entry picked, so that picking any entry,
// the first one too, puts that entry's text in the box.
inline void setBoxText(QComboBox* box, const QString& text) {
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

inline void setTextOf(QWidget* control, const QString& text) {
    if (auto* box = qobject_cast<QLineEdit*>(control))
        box->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(control))
        setBoxText(combo, text);
    else if (auto* notes = qobject_cast<QPlainTextEdit*>(control))
        notes->setPlainText(text);
}

inline bool isOrdinaryUser() {
    return session::IsSuperUser == session::VbFalse;
}

inline QRect twips(QWidget* on, double x, double y, double w, double h) {
    return session::TwipsRect(on, x, y, w, h);
}

// A caption in bold 9-point 宋体, 960 twips wide.
inline QLabel* caption(QWidget* parent, const QString& name, const QString& text, double x,
                       double y) {
    QLabel* label = platform::makeLabel(parent, name, text, twips(parent, x, y + 30, 960, 300));
    QFont font(QStringLiteral("宋体"));
    font.setPointSize(9);
    font.setBold(true);
    label->setFont(font);
    return label;
}

inline QLineEdit* textBox(QWidget* parent, const char* name, QLabel* label, double x, double y,
                          double width) {
    return platform::makeTextBox(parent, QString::fromLatin1(name), twips(parent, x, y, width, 330),
                                 label, platform::Echo::Normal, LightYellow);
}

inline QComboBox* comboBox(QWidget* parent, const char* name, QLabel* label, double x, double y,
                           double width) {
    return platform::makeComboBox(parent, QString::fromLatin1(name),
                                  twips(parent, x, y, width, 330), label, LightYellow);
}

inline QPushButton* button(QWidget* parent, const char* name, const QString& text, double x,
                           double y) {
    return platform::makeButton(parent, QString::fromLatin1(name), text,
                                twips(parent, x, y, 1140, 375));
}

} // namespace students::look
