#include "app/Desktop.h"
#include "app/Startup.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    app::PrepareApplication(application);
    app::Main();
    return QApplication::exec();
}
