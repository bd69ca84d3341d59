/*
 * Shows a paged document as one column of pages in a scroll area. Zoom or fit mode gives scale(),
 * which gives pageSize(); the scroll ranges, page rectangles and current page are all derived from
 * that size and the scroll position. Whatever changes the size must therefore update the scroll
 * bars before moving to a page. Painting renders just the pages that meet the exposed area, and
 * currentPageChanged is sent when the page differs from the last one reported.
 */
#include "reports/PageView.h"

#include "reports/ReportDocument.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>

namespace reports {

namespace {
// Page height plus this gap is the step between pages that pageRect(), currentPage() and
// goToPage() must share.
constexpr int Gap = 16; // pixels around each page
}

PageView::PageView(QWidget* parent) : QAbstractScrollArea(parent) {
    viewport()->setBackgroundRole(QPalette::Dark);
    viewport()->setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("报表页面"));
}

// Keeps the pointer alone, so the document has to stay alive while it is set here; null gives an
// empty view.
void PageView::setDocument(const PagedDocument* document) {
    m_document = document;
    pagesChanged();
}

// To be called when the document's page count changes, as the scroll range depends on it.
void PageView::pagesChanged() {
    updateScrollBars();
    viewport()->update();
    const int now = currentPage();
    if (now != m_lastReported) {
        m_lastReported = now;
        emit currentPageChanged(now);
    }
}

// Twips become inches at 1440 each, then pixels. Paper 12240 twips wide is 816 pixels at 96 dpi,
// so a viewport 848 wide, less two gaps, fits it at 1.0. The floor of 0.05 keeps the scale
// positive in a tiny window.
double PageView::scale() const {
    if (!m_document)
        return m_zoom;
    const double dpi = logicalDpiX();
    const double paperWidth = m_document->geometry().width / 1440.0 * dpi;
    const double paperHeight = m_document->geometry().height / 1440.0 * logicalDpiY();
    const QSize area = viewport()->size() - QSize(2 * Gap, 2 * Gap);
    switch (m_fit) {
    case Fit::Width:
        return std::max(0.05, area.width() / paperWidth);
    case Fit::Page:
        return std::max(0.05, std::min(area.width() / paperWidth, area.height() / paperHeight));
    case Fit::None:
        break;
    }
    return m_zoom;
}

QSize PageView::pageSize() const {
    if (!m_document)
        return QSize();
    const double s = scale();
    return QSize(std::max(1, qRound(m_document->geometry().width / 1440.0 * logicalDpiX() * s)),
                 std::max(1, qRound(m_document->geometry().height / 1440.0 * logicalDpiY() * s)));
}

void PageView::setZoom(double zoom) {
    // Read before the zoom changes: the same scroll value would mean another page at the new size.
    const int page = currentPage();
    m_fit = Fit::None;
    m_zoom = std::clamp(zoom, 0.05, 8.0);
    updateScrollBars();
    goToPage(page);
    viewport()->update();
}

void PageView::setFit(Fit fit) {
    const int page = currentPage();
    m_fit = fit;
    updateScrollBars();
    goToPage(page);
    viewport()->update();
}

void PageView::updateScrollBars() {
    const int count = m_document ? m_document->pageCount() : 0;
    const QSize page = pageSize();
    // Summed in 64 bits, since many pages at a high zoom can exceed an int. Three pages 1000
    // pixels high take 3 * 1016 + 16 = 3064.
    const qint64 height = qint64(count) * (page.height() + Gap) + Gap;
    const int width = page.width() + 2 * Gap;
    const QSize area = viewport()->size();
    verticalScrollBar()->setRange(
        0, int(std::clamp<qint64>(height - area.height(), 0, std::numeric_limits<int>::max())));
    verticalScrollBar()->setPageStep(area.height());
    verticalScrollBar()->setSingleStep(std::max(20, page.height() / 20));
    horizontalScrollBar()->setRange(0, std::max(0, width - area.width()));
    horizontalScrollBar()->setPageStep(area.width());
    horizontalScrollBar()->setSingleStep(20);
}

QRect PageView::pageRect(int index) const {
    const QSize page = pageSize();
    const int areaWidth = viewport()->width();
    const int x = page.width() + 2 * Gap <= areaWidth ? (areaWidth - page.width()) / 2
                                                      : Gap - horizontalScrollBar()->value();
    // Clamped so that a page far from the view still fits an int, with room to add its height.
    const qint64 y = Gap + qint64(index) * (page.height() + Gap) - verticalScrollBar()->value();
    return QRect(x, int(std::clamp<qint64>(y, -(1 << 30), 1 << 30)), page.width(), page.height());
}

int PageView::currentPage() const {
    if (!m_document || m_document->pageCount() == 0)
        return 0;
    const int step = pageSize().height() + Gap;
    // The page that holds the middle of the top third of the view.
    const qint64 probe = verticalScrollBar()->value() + viewport()->height() / 3;
    return int(std::clamp<qint64>(probe / step, 0, m_document->pageCount() - 1));
}

// Takes an index from 0 and clamps it. The last pages may stop lower in the view, because the
// scroll bar ends at its maximum.
void PageView::goToPage(int index) {
    if (!m_document)
        return;
    index = std::clamp(index, 0, std::max(0, m_document->pageCount() - 1));
    verticalScrollBar()->setValue(int(std::min<qint64>(qint64(index) * (pageSize().height() + Gap),
                                                       verticalScrollBar()->maximum())));
    viewport()->update();
}

void PageView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    if (!m_document || m_document->pageCount() == 0)
        return;
    const int step = pageSize().height() + Gap;
    // Starts one page early as a margin; the loop ends at the first page below the exposed area,
    // so a long document costs no more to paint.
    const int first = std::max(0, int(verticalScrollBar()->value() / std::max(1, step)) - 1);
    for (int i = first; i < m_document->pageCount(); ++i) {
        const QRect r = pageRect(i);
        if (r.top() > event->rect().bottom())
            break;
        if (!r.intersects(event->rect()))
            continue;
        painter.fillRect(r.translated(3, 3), QColor(0, 0, 0, 60));
        renderPage(painter, *m_document, i, r);
        painter.setPen(QColor(120, 120, 120));
        // Drawn after the page so its content cannot cover the frame; the pen adds a pixel at the
        // right and bottom, hence the -1.
        painter.drawRect(r.adjusted(0, 0, -1, -1));
    }
}

void PageView::resizeEvent(QResizeEvent* event) {
    const int page = currentPage();
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
    // A fixed zoom keeps its scroll position within the new range, while a fitted page has changed
    // size and is brought back to its top.
    if (m_fit != Fit::None)
        goToPage(page);
}

// Repaints the whole viewport instead of shifting its pixels. Moves made by goToPage() also arrive
// here through the scroll bar, so they are reported too.
void PageView::scrollContentsBy(int, int) {
    viewport()->update();
    const int now = currentPage();
    if (now != m_lastReported) {
        m_lastReported = now;
        emit currentPageChanged(now);
    }
}

} // namespace reports
