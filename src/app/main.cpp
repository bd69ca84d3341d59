#include "app/Main.h"
#include "app/Desktop.h"
#include "platform/Forms.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Taruvio"));
    app::InstallQtChineseTranslation(application);
    app::SetUpChineseFonts();

    // The program ends when its last form unloads, not when its last window hides: hidden
    // forms stay loaded.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&platform::Forms::instance(), &platform::Forms::lastFormUnloaded, &application,
                     &QCoreApplication::quit, Qt::QueuedConnection);

    app::Main();
    return QApplication::exec();
}
