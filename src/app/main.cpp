/*
 * Returns the exit code of an answered command line without creating a QApplication; otherwise
 * prepares the application, lets start-up open the first form and runs the event loop.
 */
#include "app/CommandLine.h"
#include "app/Desktop.h"
#include "app/Startup.h"
#include "reports/Spool.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (const std::optional<int> answered = app::AnswerCommandLine(argc, argv, TARUVIO_VERSION))
        return *answered;
    QApplication application(argc, argv);
    app::PrepareApplication(application);
    // Spools of this account's programs that were killed mid-report.
    reports::removeStaleSpools();
    app::Main();
    return QApplication::exec();
}
