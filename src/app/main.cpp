/*
 * Lets the command line answer and exit before a QApplication exists; otherwise runs start-up,
 * then the event loop.
 */
#include "app/CommandLine.h"
#include "app/Desktop.h"
#include "app/Startup.h"

#include <QApplication>

int main(int argc, char** argv) {
    if (const std::optional<int> answered = app::AnswerCommandLine(argc, argv, TARUVIO_VERSION))
        return *answered;
    QApplication application(argc, argv);
    app::PrepareApplication(application);
    app::Main();
    return QApplication::exec();
}
