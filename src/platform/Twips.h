#pragma once

#include <QPoint>
#include <QSize>
#include <QtGlobal>

namespace platform {

// Window geometry is specified in twips, 1/1440 inch, and reaches the screen through its
// logical DPI.
constexpr int TwipsPerInch = 1440;

int twipsToPixels(double twips, double dpi);
double pixelsToTwips(int pixels, double dpi);

// Rounds to the nearest integer, an exact half to the even neighbour, into a 16-bit signed
// integer; values beyond its range are clamped.
qint16 roundToInt16(double value);

// The top-left corner, in twips, that centres a form of the given size on the screen.
QPoint centredPosition(QSizeF screenTwips, QSizeF formTwips);

} // namespace platform
