#pragma once

class QCoreApplication;

namespace app {

// The forms name "宋体" (and "SimSun", "Arial"), which Debian does not have. Maps them to the
// installed Simplified Chinese faces so that Chinese never falls back to Japanese glyph forms
// under a C.UTF-8 locale. Call once a QGuiApplication exists.
void SetUpChineseFonts();

// Qt's own Chinese texts for its standard dialogs and context menus. Returns false when the
// translation is not installed (the program still runs, with those few texts in English).
bool InstallQtChineseTranslation(QCoreApplication& application);

} // namespace app
