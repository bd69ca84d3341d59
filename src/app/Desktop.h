#pragma once

class QApplication;
class QCoreApplication;

namespace app {

// The forms name "宋体" (and "SimSun", "Arial", "Impact"), which Debian does not have. Maps them
// to installed text faces: the Simplified Chinese ones for the Chinese names, so that Chinese
// never falls back to Japanese glyph forms under a C.UTF-8 locale, and never a symbol font.
// Call once a QGuiApplication exists.
void SetUpChineseFonts();

// Qt's own Chinese texts for its standard dialogs and context menus. Returns false when the
// translation is not installed (the program still runs, with those few texts in English).
bool InstallQtChineseTranslation(QCoreApplication& application);

// Everything the program sets up before its first form: name, Chinese texts and fonts, and the
// rule that it ends when its last form unloads (not when its last window hides: hidden forms
// stay loaded). Shared by main() and by the test build that drives the real program.
void PrepareApplication(QApplication& application);

} // namespace app
