#pragma once

#include "reports/Pagination.h"

#include <QList>
#include <QString>

#include <limits>

// What the preview, the printer and the PDF export need of a report: pages laid out as their
// data arrives, each a list of positioned items. The banded reports (ReportDocument), 成绩统计
// and the transcripts each lay their pages out in their own way behind it.
namespace reports {

class PagedDocument {
public:
    virtual ~PagedDocument() = default;

    // The report's name (the file an export suggests, a printer job's title) and its caption.
    virtual QString name() const = 0;
    virtual QString caption() const = 0;

    virtual const PageGeometry& geometry() const = 0;
    // Lays what has been read so far out again on other paper.
    virtual void setGeometry(const PageGeometry& geometry) = 0;

    // Reads data until at least `pages` pages are laid out, the time budget (ms, negative for
    // none) is spent, or the data ends. Returns true once everything is read. Throws DbError.
    virtual bool fetch(int pages, int budgetMs = -1) = 0;
    void fetchAll() { fetch(std::numeric_limits<int>::max()); }
    virtual bool isComplete() const = 0;
    // Stops reading (after a failure): what was read so far makes the whole report.
    virtual void stop() = 0;
    // Pages laid out so far; the final count once complete.
    virtual int pageCount() const = 0;
    virtual Page page(int index) const = 0;
};

// A report whose rows are all known before it is shown (成绩统计, 登分表): every page is laid
// out at once, and again on other paper. The report lays its pages out in layOut(), into
// m_pages on m_geometry.
class LaidOutDocument : public PagedDocument {
public:
    const PageGeometry& geometry() const override { return m_geometry; }
    void setGeometry(const PageGeometry& geometry) override {
        if (geometry == m_geometry)
            return;
        m_geometry = geometry;
        m_pages.clear();
        layOut();
    }
    bool fetch(int, int = -1) override { return true; }
    bool isComplete() const override { return true; }
    void stop() override {}
    int pageCount() const override { return int(m_pages.size()); }
    Page page(int index) const override { return m_pages.at(index); }

protected:
    explicit LaidOutDocument(const PageGeometry& geometry) : m_geometry(geometry) {}
    // Called by the report's constructor, once its input is there, and on other paper.
    virtual void layOut() = 0;

    PageGeometry m_geometry;
    QList<Page> m_pages;
};

// A table's columns from their widths on A4, narrowed alike to fit `width` where they are
// wider: each column's left edge and width, and the table's right edge.
struct TableColumns {
    QList<int> lefts;
    QList<int> widths;
    int right = 0;
};
template <typename Widths>
TableColumns tableColumns(int left, int width, const Widths& a4Widths) {
    int total = 0;
    for (const int w : a4Widths)
        total += w;
    TableColumns columns;
    int x = left;
    for (const int w : a4Widths) {
        const int scaled = total > width ? w * width / total : w;
        columns.lefts << x;
        columns.widths << scaled;
        x += scaled;
    }
    columns.right = x;
    return columns;
}

} // namespace reports
