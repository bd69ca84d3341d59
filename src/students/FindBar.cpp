/*
 * Lays a search bar over the top right corner of its parent window and passes the typed text to
 * the window's own search function. Ctrl+F leads to open(), while F3, Enter and the 下一个 button all
 * meet in findNext(), which puts the function's answer in the Outcome label. An event filter on
 * the window keeps the bar in its corner as the window changes size.
 */
#include "students/FindBar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

#include <algorithm>

namespace students {

FindBar::FindBar(QWidget* window) : QFrame(window) {
    setObjectName(QStringLiteral("FindBar"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    auto* caption = new QLabel(QStringLiteral("查找(学号或名字):"), this);
    Text = new QLineEdit(this);
    Text->setObjectName(QStringLiteral("FindText"));
    Text->setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("国")) * 10);
    caption->setBuddy(Text);
    Next = new QPushButton(QStringLiteral("下一个"), this);
    Next->setObjectName(QStringLiteral("FindNext"));
    Next->setToolTip(QStringLiteral("F3"));
    Close = new QPushButton(QStringLiteral("关闭"), this);
    Close->setObjectName(QStringLiteral("FindClose"));
    Outcome = new QLabel(this);
    Outcome->setObjectName(QStringLiteral("FindOutcome"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(6, 3, 6, 3);
    for (QWidget* w : std::initializer_list<QWidget*>{caption, Text, Next, Close, Outcome})
        layout->addWidget(w);
    hide();

    connect(Next, &QPushButton::clicked, this, &FindBar::findNext);
    connect(Close, &QPushButton::clicked, this, &QWidget::hide);
    connect(Text, &QLineEdit::returnPressed, this, &FindBar::findNext);
    // textEdited comes only from the user's typing, so the answer to the previous text disappears
    // as soon as the text changes.
    connect(Text, &QLineEdit::textEdited, Outcome, &QLabel::clear);
    // Both shortcuts belong to the window, not to the bar, so they also work while the bar is
    // hidden.
    auto* find = new QShortcut(QKeySequence::Find, window);
    connect(find, &QShortcut::activated, this, &FindBar::open);
    auto* again = new QShortcut(QKeySequence(Qt::Key_F3), window);
    connect(again, &QShortcut::activated, this, &FindBar::findNext);
    window->installEventFilter(this);
}

void FindBar::open() {
    place();
    show();
    raise();
    Text->setFocus();
    Text->selectAll();
}

void FindBar::findNext() {
    const QString text = Text->text().trimmed();
    // Blanks alone count as nothing typed.
    if (text.isEmpty()) {
        open();
        return;
    }
    Outcome->setText(m_search ? m_search(text) : QString());
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    // A hidden bar is left where it is, because open() places it again before showing it.
    if (event->type() == QEvent::Resize && isVisible())
        place();
    return QFrame::eventFilter(watched, event);
}

void FindBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        parentWidget()->setFocus();
        return;
    }
    QFrame::keyPressEvent(event);
}

void FindBar::place() {
    adjustSize();
    const QWidget* window = parentWidget();
    // A bar 300 wide in a window 800 wide starts at 496; in a window narrower than the bar it
    // starts at 0, so its text field stays in view.
    move(std::max(0, window->width() - width() - 4), 4);
}

} // namespace students
