/*
 * Splits a report into pages in two steps. The Paginator counts detail rows against the height
 * left on the page and passes a PageFrame to its sink as each page closes, without seeing a value.
 * composePage later turns a frame and its rows into positioned sections and items, adding up the
 * same section heights from the same top margin, so the two must stay in step. layOutAll runs both
 * steps over rows held in memory.
 */
#include "reports/Pagination.h"

namespace reports {

namespace {

// The room a section printed once needs at the end of the rows. One with nothing on it prints
// nothing, so it must not push the report onto a page of its own holding only the page header.
int roomNeeded(const ReportSection& section) {
    return section.controls.isEmpty() ? 0 : section.height;
}

} // namespace

PageGeometry defaultGeometry(const ReportLayout& layout) {
    PageGeometry g;
    g.left = layout.leftMargin;
    g.right = layout.rightMargin;
    g.top = layout.topMargin;
    g.bottom = layout.bottomMargin;
    return g;
}

// The layout is held by reference and must outlive the paginator, while the geometry is copied.
Paginator::Paginator(const ReportLayout& layout, const PageGeometry& geometry, FrameSink sink)
    : m_layout(layout), m_geometry(geometry), m_sink(std::move(sink)) {
    m_bottom =
        m_geometry.height - m_geometry.bottom - m_layout.section(SectionKind::PageFooter).height;
    // startPage adds one to the index, so the first page gets 0. It also clears the frame, which
    // is why the report header is marked and its height added only afterwards.
    m_frame.index = -1;
    startPage();
    m_frame.reportHeader = true;
    m_y += m_layout.section(SectionKind::ReportHeader).height;
}

int Paginator::rowsPerPage(bool first) const {
    const int top = m_geometry.top + m_layout.section(SectionKind::PageHeader).height +
                    (first ? m_layout.section(SectionKind::ReportHeader).height : 0);
    const int detail = m_layout.section(SectionKind::Detail).height;
    // Avoids a division by zero: rows without height never fill a page.
    if (detail <= 0)
        return 1;
    // With m_bottom at 15098, a top of 2040 and rows of 300, 13058 / 300 gives 43 rows. A header
    // reaching past m_bottom gives 0 rather than a negative count.
    return std::max(0, (m_bottom - top) / detail);
}

void Paginator::startPage() {
    const int index = m_frame.index + 1;
    m_frame = PageFrame{};
    m_frame.index = index;
    // Rows counted so far equal the index of the next row: after 43 rows, the new page starts at
    // row 43.
    m_frame.firstRow = m_rows;
    m_y = m_geometry.top + m_layout.section(SectionKind::PageHeader).height;
}

void Paginator::endPage() {
    ++m_finished;
    if (m_sink)
        m_sink(m_frame);
}

void Paginator::addRow() {
    if (m_done)
        return;
    const int detail = m_layout.section(SectionKind::Detail).height;
    // A section taller than a whole page still goes on a page of its own rather than nowhere.
    if (m_y + detail > m_bottom && m_frame.rowCount > 0) {
        // The sink must get the frame before startPage clears it.
        endPage();
        startPage();
    } else if (m_y + detail > m_bottom && m_frame.reportHeader && m_frame.rowCount == 0 &&
               rowsPerPage(false) > 0) {
        // The report header leaves no room on the first page: the rows start on the next.
        endPage();
        startPage();
    }
    // Counted only after a possible break, so the row belongs to the page it is placed on and
    // startPage has seen the count without it.
    ++m_frame.rowCount;
    ++m_rows;
    m_y += detail;
}

void Paginator::finish() {
    if (m_done)
        return;
    // From here on addRow and finish do nothing, so the last page reaches the sink only once.
    m_done = true;
    const int footer = roomNeeded(m_layout.section(SectionKind::ReportFooter));
    // A page holding neither rows nor the report header is not closed for the footer, since a
    // fresh page would offer no more room.
    if (footer > 0 && m_y + footer > m_bottom && (m_frame.rowCount > 0 || m_frame.reportHeader)) {
        endPage();
        startPage();
    }
    m_frame.reportFooter = true;
    // Runs without any rows too, so an empty report still yields one page.
    endPage();
}

namespace {

// Control positions are relative to the section's corner and are shifted here by left and top. A
// null values pointer marks a section without a row behind it.
void placeSection(Page& page, const ReportLayout& layout, const ReportSection& section, int left,
                  int top, int width, const QStringList* values, const QStringList& fields) {
    page.sections << PlacedSection{section.kind, section.name,
                                   QRect(left, top, width, section.height)};
    for (const ReportControl& c : section.controls) {
        PlacedItem item{c.kind,           section.name,
                        c.name,           QRect(left + c.left, top + c.top, c.width, c.height),
                        layout.fontOf(c), c.caption};
        // A text box replaces the caption with the row's value, found by the position of its field
        // in fields. An unknown field, a short row or no row leaves it empty.
        if (c.kind == ControlKind::TextBox) {
            const qsizetype at = fields.indexOf(c.dataField);
            item.text = values && at >= 0 && at < values->size() ? values->at(at) : QString();
        }
        page.items << item;
    }
}

} // namespace

// The rows are the frame's own, so rows.at(0) is the record at frame.firstRow, not the first of
// the report.
Page composePage(const ReportLayout& layout, const PageGeometry& geometry, const PageFrame& frame,
                 const QList<QStringList>& rows) {
    Page page;
    page.frame = frame;
    const QStringList fields = layout.fields();
    const int left = geometry.left;
    const int width =
        layout.width ? *layout.width : geometry.width - geometry.left - geometry.right;
    int y = geometry.top;
    if (frame.reportHeader) {
        const ReportSection& s = layout.section(SectionKind::ReportHeader);
        placeSection(page, layout, s, left, y, width, nullptr, fields);
        y += s.height;
    }
    const ReportSection& header = layout.section(SectionKind::PageHeader);
    placeSection(page, layout, header, left, y, width, nullptr, fields);
    y += header.height;
    const ReportSection& detail = layout.section(SectionKind::Detail);
    for (int i = 0; i < frame.rowCount; ++i) {
        // When fewer rows arrive than the frame counted, the section is still placed, with empty
        // text boxes.
        placeSection(page, layout, detail, left, y, width, i < rows.size() ? &rows.at(i) : nullptr,
                     fields);
        y += detail.height;
    }
    if (frame.reportFooter) {
        const ReportSection& s = layout.section(SectionKind::ReportFooter);
        placeSection(page, layout, s, left, y, width, nullptr, fields);
    }
    const ReportSection& footer = layout.section(SectionKind::PageFooter);
    // Measured up from the paper's lower edge, not from y, so it stays put on a half-filled page.
    // Its top is the Paginator's m_bottom.
    placeSection(page, layout, footer, left, geometry.height - geometry.bottom - footer.height,
                 width, nullptr, fields);
    return page;
}

QList<Page> layOutAll(const ReportLayout& layout, const PageGeometry& geometry,
                      const QList<QStringList>& rows) {
    QList<PageFrame> frames;
    Paginator paginator(layout, geometry, [&](const PageFrame& f) { frames << f; });
    for (qsizetype i = 0; i < rows.size(); ++i)
        paginator.addRow();
    paginator.finish();
    QList<Page> pages;
    // A page holding only the report footer has a rowCount of 0 and gets an empty slice.
    for (const PageFrame& f : frames)
        pages << composePage(layout, geometry, f, rows.mid(f.firstRow, f.rowCount));
    return pages;
}

} // namespace reports
