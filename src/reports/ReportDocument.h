#pragma once

#include "reports/PagedDocument.h"
#include "reports/Pagination.h"
#include "reports/ReportLayout.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

class QPageLayout;
class QPagedPaintDevice;
class QPainter;

namespace data {
class Cursor;
}

namespace reports {

// A report being laid out as its rows stream in. Each row's values go to a temporary file as
// they arrive; in memory stay the page breaks (4 bytes a page, with the first row of every
// PagesPerMark-th page) and where every RowsPerMark-th row starts in the file (8 bytes for that
// many rows), so a report of a million rows opens at
// once, pages through tens of thousands of pages and exports without holding them all.
class ReportDocument final : public PagedDocument {
public:
    // Takes the command's open rows; throws data::DbError when a text box names a field the
    // record set lacks.
    ReportDocument(const ReportLayout& layout, std::unique_ptr<data::Cursor> rows);
    ~ReportDocument();
    ReportDocument(const ReportDocument&) = delete;
    ReportDocument& operator=(const ReportDocument&) = delete;

    // Runs the report's command on Connection1. Throws data::DbError.
    static std::unique_ptr<ReportDocument> open(ReportKind kind);

    const ReportLayout& layout() const { return m_layout; }
    QString name() const override { return m_layout.name; }
    QString caption() const override { return m_layout.caption; }
    const PageGeometry& geometry() const override { return m_geometry; }
    void setGeometry(const PageGeometry& geometry) override;

    // Reads rows; a page is complete when the next detail section does not fit on it.
    bool fetch(int pages, int budgetMs = -1) override;
    using PagedDocument::fetchAll;
    bool isComplete() const override { return !m_cursor; }
    void stop() override;
    qint64 rowCount() const { return m_rows; }
    int pageCount() const override { return int(m_pages.size()); }
    PageFrame frame(int index) const;
    Page page(int index) const override;

private:
    void paginate(qint64 fromRow);
    QList<QStringList> readRows(qint64 first, int count) const;

    const ReportLayout& m_layout;
    PageGeometry m_geometry;
    std::unique_ptr<data::Cursor> m_cursor;
    QList<int> m_columns; // per field of the layout, its column in the record set
    QTemporaryFile m_spool;
    mutable QFile m_reader;
    // Where rows 0, RowsPerMark, 2 * RowsPerMark, … start in the spool: a page's rows are read
    // from the mark before its first row, the rows before it skipped by their lengths.
    static constexpr qint64 RowsPerMark = 64;
    std::vector<qint64> m_marks;
    qint64 m_rows = 0;
    // Per page its rows, the report header's and footer's bits above them; the pages' rows
    // follow one another, so a page's first row is that of the mark before it (every
    // PagesPerMark-th page's) and the rows of the pages between.
    static constexpr size_t PagesPerMark = 64;
    static constexpr quint32 HeaderBit = 1u << 31;
    static constexpr quint32 FooterBit = 1u << 30;
    std::vector<quint32> m_pages;
    std::vector<qint64> m_pageMarks;
    std::unique_ptr<Paginator> m_paginator;
    QByteArray m_buffer;
};

// Paints a page scaled into target (device pixels) on a white sheet.
void renderPage(QPainter& painter, const PagedDocument& document, int index, const QRectF& target);

// Prints pages [from, to] (from 0) on a paged device whose paper is the document's geometry and
// whose painting starts at the paper's corner. progress(done, total) returns false to stop.
// Returns false when stopped or the device cannot be painted on.
bool printPages(QPagedPaintDevice& device, int resolution, PagedDocument& document, int from,
                int to, const std::function<bool(int, int)>& progress = {});

// Prints pages [from, to] (from 0) as a PDF into file, on the paper of layout painted from its
// corner, at resolution dots an inch. Returns false when stopped or when any of it did not reach
// the file (its buffer is flushed here); the caller then drops the file.
bool printPdf(PagedDocument& document, QFileDevice& file, const QPageLayout& layout, int resolution,
              const QString& title, int from, int to,
              const std::function<bool(int, int)>& progress = {});

// Reads every row and writes the whole report as a PDF with its fonts embedded. The pages are
// painted on a thread of its own while this one reads the rows; progress is called here.
// Throws data::DbError; returns false when stopped or the file cannot be written.
bool exportPdf(PagedDocument& document, const QString& path,
               const std::function<bool(int, int)>& progress = {});

} // namespace reports
