/*
 * Centres a form on its screen and turns sizes given in twips into pixels. CenterForm passes the
 * screen and frame sizes in pixels to CentredPixelPosition, which centres them in twips and
 * converts the result back. Horizontal and vertical DPI are kept apart throughout, because a
 * screen may report different values for them.
 */
#include "app/CenterForm.h"

#include "platform/Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace app {

namespace {

// A null widget gets the primary screen. The result is still null when the application has no
// screen, so callers have to check it.
QScreen* screenOf(const QWidget* widget) {
    QScreen* screen = widget ? widget->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

// Without a screen the DPI is taken as 96, where 1440 twips make 96 pixels.
double dpiX(const QWidget* widget) {
    const QScreen* screen = screenOf(widget);
    return screen ? screen->logicalDotsPerInchX() : 96.0;
}

double dpiY(const QWidget* widget) {
    const QScreen* screen = screenOf(widget);
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

} // namespace

QPoint CentredPixelPosition(QSize screenPixels, QSize framePixels, double dpiX, double dpiY) {
    using platform::pixelsToTwips;
    const QSizeF screenTwips(pixelsToTwips(screenPixels.width(), dpiX),
                             pixelsToTwips(screenPixels.height(), dpiY));
    const QSizeF formTwips(pixelsToTwips(framePixels.width(), dpiX),
                           pixelsToTwips(framePixels.height(), dpiY));
    const QPoint twips = platform::centredPosition(screenTwips, formTwips);
    return QPoint(platform::twipsToPixels(twips.x(), dpiX),
                  platform::twipsToPixels(twips.y(), dpiY));
}

void CenterForm(QWidget* form) {
    const QScreen* screen = screenOf(form);
    if (!form || !screen)
        return;
    // The screen's full size, not its available area: forms have always centred on the whole
    // screen, task bar or not.
    const QRect geometry = screen->geometry();
    // The frame size includes the title bar and borders, so the whole window is centred, not just
    // its contents.
    const QPoint position =
        CentredPixelPosition(geometry.size(), form->frameGeometry().size(),
                             screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY());
    // The position is relative to the screen. On a second monitor starting at x = 1920, an offset
    // of 400 has to become 2320.
    form->move(geometry.topLeft() + position);
}

QSize TwipsSize(const QWidget* widget, double width, double height) {
    return QSize(platform::twipsToPixels(width, dpiX(widget)),
                 platform::twipsToPixels(height, dpiY(widget)));
}

QRect TwipsRect(const QWidget* widget, double left, double top, double width, double height) {
    const double x = dpiX(widget);
    const double y = dpiY(widget);
    return QRect(platform::twipsToPixels(left, x), platform::twipsToPixels(top, y),
                 platform::twipsToPixels(width, x), platform::twipsToPixels(height, y));
}

} // namespace app
