#pragma once

#include "reports/Pagination.h"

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

} // namespace reports
