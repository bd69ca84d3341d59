#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <initializer_list>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// Small builders for the fixed-position controls of the forms, so that each form states only
// its names, texts, places and colours.
namespace platform {

void setBackground(QWidget* widget, const QColor& colour);

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, const QRect& geometry);

enum class Echo { Normal, Stars };
// A text box; a caption label, if given, becomes its buddy, so assistive technology announces
// the box by its caption.
QLineEdit* makeTextBox(QWidget* parent, const QString& name, const QRect& geometry,
                       QLabel* caption = nullptr, Echo echo = Echo::Normal,
                       const QColor& background = QColor());

// An editable combo box whose text is exactly what was typed or picked: no completion, and
// Enter does not add the text to the list. A caption label, if given, becomes its buddy.
QComboBox* makeComboBox(QWidget* parent, const QString& name, const QRect& geometry,
                        QLabel* caption = nullptr, const QColor& background = QColor());

// The tab order, first to last.
void setTabOrder(std::initializer_list<QWidget*> widgets);

QPushButton* makeButton(QWidget* parent, const QString& name, const QString& caption,
                        const QRect& geometry);

// Enter (either key) presses a window's main button and Esc its close button, as in a dialog,
// for the windows that are not dialogs. Through the buttons, so a disabled one does nothing.
void pressOnEnterAndEscape(QWidget* window, QPushButton* main, QPushButton* close);

} // namespace platform
