#pragma once

#include <QAbstractScrollArea>

namespace reports {

class PagedDocument;

// The pages of a report one below the other, as they will print. Only the pages in sight are
// laid out from their rows and painted, so the view costs the same for ten pages or fifty
// thousand, and it grows as more pages are laid out.
class PageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    enum class Fit { None, Width, Page };

    explicit PageView(QWidget* parent = nullptr);

    void setDocument(const PagedDocument* document);
    // Call when pages were added or laid out again.
    void pagesChanged();

    // 1.0 shows the page at its size on paper.
    void setZoom(double zoom);
    void setFit(Fit fit);
    double zoom() const { return m_zoom; }
    Fit fit() const { return m_fit; }
    // The effective scale, fitted or not.
    double scale() const;

    int currentPage() const;
    void goToPage(int index);
    // Where page index is drawn, in viewport coordinates.
    QRect pageRect(int index) const;

signals:
    void currentPageChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QSize pageSize() const;
    void updateScrollBars();

    const PagedDocument* m_document = nullptr;
    double m_zoom = 1.0;
    Fit m_fit = Fit::Width;
    int m_lastReported = -1;
};

} // namespace reports
