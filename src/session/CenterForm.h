#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace session {

// Moves a form so that it is centred on its screen. The arithmetic runs in twips, as the
// forms' geometry is defined, so odd differences round half to even exactly as they always have.
// What is centred is the window's frame: a form without one yet (it has not been shown) is
// centred by its inner size now and by its frame once a window manager has framed it.
void CenterForm(QWidget* form);

// The centred top-left corner, in pixels, of a frame on a screen of the given pixel size.
QPoint CentredPixelPosition(QSize screenPixels, QSize framePixels, double dpiX, double dpiY);

// Geometry given in twips, in pixels of the screen the widget is on (or the primary screen).
QSize TwipsSize(const QWidget* widget, double width, double height);
QRect TwipsRect(const QWidget* widget, double left, double top, double width, double height);

} // namespace session
