/*
 * Prepares the application object before a form is shown: its name, Qt's Chinese texts, font
 * substitutions and the way the program ends. PrepareApplication runs the other two functions and
 * ignores a missing translation.
 */
#include "app/Desktop.h"

#include "platform/Forms.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QStringList>
#include <QTranslator>

namespace app {

void SetUpChineseFonts() {
    const QStringList families = QFontDatabase::families();
    QString chinese;
    // The order is the preference: the serif face is taken when both are installed. With neither,
    // no substitution is made for the Chinese names.
    for (const char* candidate : {"Noto Serif CJK SC", "Noto Sans CJK SC"}) {
        if (families.contains(QLatin1String(candidate))) {
            chinese = QLatin1String(candidate);
            break;
        }
    }
    if (!chinese.isEmpty()) {
        QFont::insertSubstitutions(QStringLiteral("宋体"), {chinese});
        QFont::insertSubstitutions(QStringLiteral("SimSun"), {chinese});
    }
    if (families.contains(QLatin1String("Liberation Sans")))
        QFont::insertSubstitutions(QStringLiteral("Arial"), {QStringLiteral("Liberation Sans")});
}

bool InstallQtChineseTranslation(QCoreApplication& application) {
    // installTranslator does not take ownership, so the application is made the parent and keeps
    // the translator alive as long as itself.
    auto* translator = new QTranslator(&application);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

void PrepareApplication(QApplication& application) {
    QApplication::setApplicationName(QStringLiteral("Taruvio"));
    InstallQtChineseTranslation(application);
    SetUpChineseFonts();
    QApplication::setQuitOnLastWindowClosed(false);
    // Queued, so that quit runs from the event loop once the unloading code has returned, not in
    // the middle of it.
    QObject::connect(&platform::Forms::instance(), &platform::Forms::lastFormUnloaded,
                     &application, &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace app
