#pragma once

#include <QFrame>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace students {

// A small bar over a window, hidden until Ctrl+F, in which a clerk types a student number or
// part of a name; Enter and F3 look for the next match, Esc hides it. It changes none of the
// window's own controls: the window decides what a search does (setSearch).
class FindBar : public QFrame {
    Q_OBJECT
public:
    explicit FindBar(QWidget* window);

    // What a search does with the text typed: the empty text when it moved to a match, else
    // what the bar shows instead.
    void setSearch(std::function<QString(const QString& text)> search) {
        m_search = std::move(search);
    }
    // Shown, at the window's top right, with the text selected for typing.
    void open();
    // The next match of the text typed (F3), opening the bar when nothing is typed yet.
    void findNext();

    QLineEdit* Text = nullptr;
    QPushButton* Next = nullptr;
    QPushButton* Close = nullptr;
    QLabel* Outcome = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();

    std::function<QString(const QString&)> m_search;
};

} // namespace students
