// The real program with a remote control, for the tests that run it beside other programs on
// its file. Start-up, forms, connections and shutdown are the program's own; only the message
// boxes are answered by the remote (OK unless told otherwise) instead of by a person.
//
// One command per line on standard input, fields separated by tabs:
//   menu NAME               trigger the main window's menu entry NAME (menu2, menuaddC, ...)
//   set FORM CONTROL TEXT   set a text box's or editable combo box's text
//   click FORM CONTROL      click a button
//   close FORM              the window's close box
//   cancel                  answer the next message box with Cancel
//   forms                   list the visible windows
//   get FORM CONTROL        what a control shows, as one line "text<TAB>WHAT": a text box's or
//                           label's text, a combo box's items joined by |, a grid's rows (its
//                           cells joined by |) joined by \n
//   clock YYYY-MM-DDTHH:MM:SS  the time the program's backups are dated by from now on
//   idle MS                 let the program run MS milliseconds (work of its other threads
//                           comes back meanwhile, with the boxes it shows)
// Each command answers with one line per message box it showed ("box<TAB>TITLE<TAB>TEXT", line
// breaks as \n), then "ok" or "error<TAB>WHY". "exit" is printed when the program ends.
#include "app/Desktop.h"
#include "app/Startup.h"
#include "backup/Backup.h"
#include "platform/MessageBox.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QQueue>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QString& line) {
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString oneLine(QString text) {
    return text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
}

class RemoteBoxes final : public platform::MessageBoxService {
public:
    platform::Answer show(QWidget*, const platform::MessageBoxRequest& request) override {
        say(QStringLiteral("box\t%1\t%2").arg(request.title, oneLine(request.text)));
        return answers.isEmpty() ? platform::Answer::Ok : answers.dequeue();
    }
    QQueue<platform::Answer> answers;
};

QWidget* window(const QString& name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == name && w->isVisible())
            return w;
    return nullptr;
}

class Remote : public QObject {
public:
    explicit Remote(RemoteBoxes& boxes)
        : m_boxes(boxes), m_notifier(STDIN_FILENO, QSocketNotifier::Read) {
        connect(&m_notifier, &QSocketNotifier::activated, this, &Remote::readInput);
    }

private:
    void readInput() {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            m_notifier.setEnabled(false);
            return;
        }
        m_input.append(buffer, int(n));
        int end;
        while ((end = m_input.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_input.left(end));
            m_input.remove(0, end + 1);
            // Run from the event loop, as a person's click would be.
            QTimer::singleShot(0, this, [this, line] { run(line); });
        }
    }

    void run(const QString& line) {
        const QStringList f = line.split(QLatin1Char('\t'));
        const QString error = command(f);
        say(error.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error\t") + error);
    }

    QString command(const QStringList& f) {
        const QString& verb = f.value(0);
        if (verb == QLatin1String("cancel")) {
            m_boxes.answers.enqueue(platform::Answer::Cancel);
            return {};
        }
        if (verb == QLatin1String("clock")) {
            const QDateTime time = QDateTime::fromString(f.value(1), Qt::ISODate);
            if (!time.isValid())
                return QStringLiteral("not a time: ") + f.value(1);
            admin::setBackupClock([time] { return time; });
            return {};
        }
        if (verb == QLatin1String("idle")) {
            QEventLoop loop;
            QTimer::singleShot(f.value(1).toInt(), &loop, &QEventLoop::quit);
            loop.exec();
            return {};
        }
        if (verb == QLatin1String("forms")) {
            QStringList names;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible())
                    names << w->objectName();
            say(QStringLiteral("forms\t") + names.join(QLatin1Char(' ')));
            return {};
        }
        if (verb == QLatin1String("menu")) {
            QWidget* main = window(QStringLiteral("FrmMain"));
            auto* action = main ? main->findChild<QAction*>(f.value(1)) : nullptr;
            if (!action || !action->isEnabled())
                return QStringLiteral("no enabled menu entry ") + f.value(1);
            action->trigger();
            return {};
        }
        QWidget* form = window(f.value(1));
        if (!form)
            return QStringLiteral("no window ") + f.value(1);
        if (verb == QLatin1String("close")) {
            form->close();
            return {};
        }
        QWidget* control = form->findChild<QWidget*>(f.value(2));
        if (!control)
            return QStringLiteral("no control ") + f.value(2);
        if (verb == QLatin1String("get")) {
            QString shown;
            if (auto* box = qobject_cast<QLineEdit*>(control))
                shown = box->text();
            else if (auto* label = qobject_cast<QLabel*>(control))
                shown = label->text();
            else if (auto* combo = qobject_cast<QComboBox*>(control)) {
                QStringList items;
                for (int i = 0; i < combo->count(); ++i)
                    items << combo->itemText(i);
                shown = items.join(QLatin1Char('|'));
            } else if (auto* view = qobject_cast<QAbstractItemView*>(control)) {
                const QAbstractItemModel* model = view->model();
                QStringList rows;
                for (int r = 0; model && r < model->rowCount(); ++r) {
                    QStringList cells;
                    for (int c = 0; c < model->columnCount(); ++c)
                        cells << model->index(r, c).data().toString();
                    rows << cells.join(QLatin1Char('|'));
                }
                shown = rows.join(QLatin1Char('\n'));
            } else
                return QStringLiteral("cannot read ") + f.value(2);
            say(QStringLiteral("text\t") + oneLine(shown));
            return {};
        }
        if (verb == QLatin1String("set")) {
            const QString text = f.value(3);
            if (auto* box = qobject_cast<QLineEdit*>(control))
                box->setText(text);
            else if (auto* combo = qobject_cast<QComboBox*>(control))
                combo->setEditText(text);
            else if (auto* notes = qobject_cast<QPlainTextEdit*>(control))
                notes->setPlainText(text);
            else
                return QStringLiteral("cannot type into ") + f.value(2);
            return {};
        }
        if (verb == QLatin1String("click")) {
            auto* button = qobject_cast<QAbstractButton*>(control);
            if (!button || !button->isEnabled())
                return QStringLiteral("no enabled button ") + f.value(2);
            button->click();
            return {};
        }
        return QStringLiteral("unknown command ") + verb;
    }

    RemoteBoxes& m_boxes;
    QSocketNotifier m_notifier;
    QByteArray m_input;
};

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    app::PrepareApplication(application);
    RemoteBoxes boxes;
    platform::installMessageBoxService(&boxes);
    Remote remote(boxes);
    app::Main();
    const int code = QApplication::exec();
    platform::installMessageBoxService(nullptr);
    say(QStringLiteral("exit"));
    return code;
}
