/*
 * Gets a QApplication ready for the forms. PrepareApplication runs the other two functions, and a
 * missing translation does not stop it, since it ignores that result. Fonts are only mapped by
 * name, so the mapping must be in place before a form draws its text.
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
    const auto installed = [&](std::initializer_list<const char*> candidates) {
        QStringList found;
        for (const char* candidate : candidates)
            if (families.contains(QLatin1String(candidate)))
                found << QLatin1String(candidate);
        return found;
    };
    const QStringList chinese = installed({"Noto Serif CJK SC", "Noto Sans CJK SC"});
    const QStringList latin = installed({"Liberation Sans", "DejaVu Sans"});
    // Text faces only, in order: a name the font configuration does not know may otherwise end
    // at whatever face it ranks first, a symbol font among them (Impact became URW's dingbats).
    const auto substitute = [&](const QString& family, const QStringList& faces) {
        // An installed family keeps its own face. With only DejaVu Sans present, all four names
        // below map to that one face.
        if (!families.contains(family) && !faces.isEmpty())
            QFont::insertSubstitutions(family, faces);
    };
    substitute(QStringLiteral("宋体"), chinese + latin);
    substitute(QStringLiteral("SimSun"), chinese + latin);
    // Latin faces come first here, so Chinese characters in such text are looked for in the later
    // ones.
    substitute(QStringLiteral("Arial"), latin + chinese);
    substitute(QStringLiteral("Impact"), latin + chinese);
}

bool InstallQtChineseTranslation(QCoreApplication& application) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // Otherwise the unused translator would live as long as the application that owns it.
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
    // Queued, so quit is called from the event loop, after the code that unloaded the last form
    // has returned.
    QObject::connect(&platform::Forms::instance(), &platform::Forms::lastFormUnloaded, &application,
                     &QCoreApplication::quit, Qt::QueuedConnection);
}

} // namespace app
