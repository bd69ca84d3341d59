#include "FormFigures.h"

#include "app/FrmMain.h"
#include "auth/DlgPass.h"
#include "auth/frmPass.h"
#include "data/ConnectionText.h"
#include "data/Errors.h"
#include "data/Recordset.h"
#include "data/Values.h"
#include "grades/DlgCourse.h"
#include "grades/frmAddGrade.h"
#include "grades/frmClassGrades.h"
#include "platform/Forms.h"
#include "platform/MessageBox.h"
#include "queries/frmSearch.h"
#include "queries/frmsearchInfo.h"
#include "reports/ReportPreview.h"
#include "session/ModuleMain.h"
#include "students/FrmInput.h"
#include "students/FrmView.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>

#include <cstdio>
#include <functional>

namespace bench {

namespace {

// Answers every box with OK, so that nothing waits for a person; a box while a form opens is
// worth knowing about, so it goes to standard error.
class AnswerOk final : public platform::MessageBoxService {
public:
    // The service holds a bare pointer to this object, so the destructor takes it back. The object
    // must outlive every form that could show a box.
    AnswerOk() { platform::installMessageBoxService(this); }
    ~AnswerOk() override { platform::installMessageBoxService(nullptr); }
    // Answers Ok whatever buttons the request offers.
    platform::Answer show(QWidget*, const platform::MessageBoxRequest& request) override {
        std::fprintf(stderr, "# message box: %s\n", qPrintable(request.text));
        return platform::Answer::Ok;
    }
};

// Deferred deletions are sent explicitly, because processEvents alone does not carry out
// deleteLater requests made outside a running event loop. A deletion requested while the events
// run waits for the next call.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

struct FormEntry {
    QString name;
    // Opens the form as its menu entry does and returns it.
    std::function<QWidget*()> open;
};

// The pointer that show returns converts to QWidget*, so T must be a widget class.
template <class T> FormEntry form(const char* name) {
    return {QString::fromLatin1(name), [] { return platform::Forms::instance().show<T>(); }};
}

// A report opens through its own static Show. A database error is printed and becomes a null
// widget, so one failing report does not end the other figures; other exceptions pass through.
template <class T> FormEntry report(const char* name) {
    return {QString::fromLatin1(name), []() -> QWidget* {
                try {
                    return T::Show();
                } catch (const data::DbError& error) {
                    std::fprintf(stderr, "# %s: %s\n", T::staticMetaObject.className(),
                                 qPrintable(error.description()));
                    return nullptr;
                }
            }};
}

} // namespace

void runFormFigures(Harness& harness, const QString& directory) {
    data::setDatabaseDirectory(directory);
    AnswerOk boxes;
    // The signed-in program: the shared connection open, a super user, the main window shown.
    const QString opened = session::OpenDatabase();
    if (opened != QLatin1String("OK")) {
        std::fprintf(stderr, "# form figures skipped: %s\n", qPrintable(opened));
        return;
    }
    session::IsSuperUser = session::VbTrue;
    platform::Forms::instance().show<app::FrmMain>();
    settle();
    harness.note(QStringLiteral("signed_in"),
                 QStringLiteral("rss_mb=%1").arg(QString::number(residentMb(), 'f', 1)));

    const FormEntry forms[] = {
        form<students::FrmInput>("FrmInput"),
        form<students::FrmView>("FrmView"),
        form<grades::DlgCourse>("DlgCourse"),
        form<grades::frmAddGrade>("frmAddGrade"),
        form<grades::frmClassGrades>("frmClassGrades"),
        form<queries::frmSearch>("frmSearch"),
        form<queries::frmsearchInfo>("frmsearchInfo"),
        form<auth::DlgPass>("DlgPass"),
        form<auth::frmPass>("frmPass"),
        report<reports::DataReport1>("DataReport1"),
        report<reports::ReportAch>("ReportAch"),
        report<reports::Reportreject>("Reportreject"),
    };
    for (const FormEntry& entry : forms) {
        const QString figure = QStringLiteral("open_form_") + entry.name;
        if (!harness.wanted(figure))
            continue;
        QPointer<QWidget> shown;
        const auto close = [&shown] {
            if (shown)
                platform::Forms::unload(shown);
            settle();
        };
        // Memory first, on a form not opened before in this process, as a clerk opens it.
        harness.peakMemoryAbove(figure, [&] {
            shown = entry.open();
            settle();
        });
        close();
        harness.time(figure, [&] {
            const double ms = elapsedMs([&] {
                shown = entry.open();
                settle();
            });
            close();
            return ms;
        });
    }
    // The find bar of 查看和修改: the student whose number is typed, and the next whose name
    // holds a text, from the form as it opens (the set's row identities read once by then).
    const QString findFigure = QStringLiteral("frmview_find_student");
    if (harness.wanted(findFigure)) {
        auto* view = platform::Forms::instance().show<students::FrmView>();
        settle();
        if (view) {
            const data::Recordset* set = view->Adodc2->recordset();
            const int count = set ? set->recordCount() : 0;
            const QString last =
                count > 0 ? data::displayText(set->valueAt(count - 1, 0)) : QString();
            int run = 0;
            harness.time(findFigure, [&] {
                // By number, the last student; by a name's part, alternately, the next match.
                const QString text = run++ % 2 ? QStringLiteral("罗") : last;
                return elapsedMs([&] {
                    const QString outcome = view->FindStudent(text);
                    if (!outcome.isEmpty())
                        std::fprintf(stderr, "# %s: %s\n", qPrintable(findFigure),
                                     qPrintable(outcome));
                });
            });
            platform::Forms::unload(view);
            settle();
        }
    }
    platform::Forms::instance().unloadAll();
    settle();
    session::CloseDbConnection();
}

} // namespace bench
