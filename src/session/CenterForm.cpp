#include "session/CenterForm.h"

#include "platform/Twips.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace session {

namespace {

QScreen* screenOf(const QWidget* widget) {
    QScreen* screen = widget ? widget->screen() : nullptr;
    return screen ? screen : QGuiApplication::primaryScreen();
}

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

namespace {

// Centres the form's frame as it is now: with a frame once the window manager has put one
// around the window, the inner size alone before that.
void centreFrame(QWidget* form) {
    const QScreen* screen = screenOf(form);
    if (!screen)
        return;
    // The screen's full size, not its available area: forms have always centred on the whole
    // screen, task bar or not.
    const QRect geometry = screen->geometry();
    const QPoint position =
        CentredPixelPosition(geometry.size(), form->frameGeometry().size(),
                             screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY());
    form->move(geometry.topLeft() + position);
}

bool hasFrame(const QWidget* form) {
    return form->frameGeometry().size() != form->size();
}

// Forms centre themselves when they load, before they are shown, when no frame exists yet.
// A window manager then adds a title bar and borders, and the form would sit low and right by
// half of them; so the form is centred once more, by its frame, as soon as the frame is known.
class FrameWatcher final : public QObject {
public:
    static constexpr const char* Name = "taruvio_centre_by_frame";

    explicit FrameWatcher(QWidget* form) : QObject(form), m_form(form) {
        setObjectName(QLatin1String(Name));
        form->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_form || !m_form->isVisible())
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Move:
        case QEvent::Resize:
            if (hasFrame(m_form)) {
                m_form->removeEventFilter(this);
                centreFrame(m_form);
                deleteLater();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget* m_form;
};

} // namespace

void CenterForm(QWidget* form) {
    if (!form || !screenOf(form))
        return;
    centreFrame(form);
    if (form->isWindow() && !hasFrame(form) &&
        !form->findChild<QObject*>(QLatin1String(FrameWatcher::Name), Qt::FindDirectChildrenOnly))
        new FrameWatcher(form);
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

} // namespace session
