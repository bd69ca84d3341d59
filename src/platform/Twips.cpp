/*
 * Converts between twips and pixels and centres a form, rounding and clamping its corner to 16
 * bits.
 */
#include "platform/Twips.h"

#include <cmath>
#include <limits>

namespace platform {

int twipsToPixels(double twips, double dpi) {
    // At 96 dpi, 15 twips make one pixel. lround takes halves away from zero, unlike
    // roundToInt16().
    return int(std::lround(twips * dpi / TwipsPerInch));
}

double pixelsToTwips(int pixels, double dpi) {
    return pixels * TwipsPerInch / dpi;
}

qint16 roundToInt16(double value) {
    const double rounded = std::nearbyint(value); // the default rounding mode: half to even
    // Clamped before the cast, which couldn't represent a larger value.
    if (rounded > std::numeric_limits<qint16>::max())
        return std::numeric_limits<qint16>::max();
    if (rounded < std::numeric_limits<qint16>::min())
        return std::numeric_limits<qint16>::min();
    return qint16(rounded);
}

QPoint centredPosition(QSizeF screenTwips, QSizeF formTwips) {
    // A form larger than the screen gets a negative corner.
    return QPoint(roundToInt16((screenTwips.width() - formTwips.width()) / 2),
                  roundToInt16((screenTwips.height() - formTwips.height()) / 2));
}

} // namespace platform
