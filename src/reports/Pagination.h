#pragma once

#include "reports/ReportLayout.h"
#include "reports/StatisticsChart.h"

#include <QLine>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>

// Laying a report out into pages: first a plain list of positioned items per page, which the
// painter then draws. Every length in twips, measured from the page's top left corner.
namespace reports {

// A4 portrait, the paper of a Chinese school office.
constexpr int A4WidthTwips = 11906;
constexpr int A4HeightTwips = 16838;

struct PageGeometry {
    int width = A4WidthTwips;
    int height = A4HeightTwips;
    int left = 1440;
    int top = 1440;
    int right = 1440;
    int bottom = 1440;
    bool operator==(const PageGeometry&) const = default;
};

// The report's own paper: A4 with its margins.
PageGeometry defaultGeometry(const ReportLayout& layout);

// What one page holds, without its values: enough to lay the page out again from its rows.
struct PageFrame {
    int index = 0;       // from 0
    qint64 firstRow = 0; // the record-set row of its first detail section
    int rowCount = 0;    // detail sections on the page
    bool reportHeader = false;
    bool reportFooter = false;
    bool operator==(const PageFrame&) const = default;
};

struct PlacedSection {
    SectionKind kind;
    QString name;
    QRect rect;
};

struct PlacedItem {
    ControlKind kind;
    QString section;
    QString control;
    QRect rect;
    ReportFont font;
    QString text;
};

// A bar chart of 成绩统计 on a page, painted by paintChart() in the chart's own box.
struct PlacedChart {
    CourseFigures figures;
    ChartKind kind = ChartKind::Bands;
    QRect rect;
    ReportFont font;
    QString className; // the class the figures are of; empty for the whole school
};

struct Page {
    PageFrame frame;
    QList<PlacedSection> sections;
    QList<PlacedItem> items;
    // Rules (a table's, a signature's line) and charts, drawn after the texts.
    QList<QLine> lines;
    QList<PlacedChart> charts;
};

// Decides the page breaks as detail sections come one by one. Detail sections have a fixed
// height, so the breaks depend on the number of rows only; the values come in when a page is
// composed. A page is complete when the next section does not fit, or at finish().
class Paginator {
public:
    using FrameSink = std::function<void(const PageFrame&)>;
    Paginator(const ReportLayout& layout, const PageGeometry& geometry, FrameSink sink);

    // One more row; completes the current page first when the row does not fit on it.
    void addRow();
    // After the last row: the report footer, and the last page.
    void finish();

    // The page the next row goes to (or the one just finished).
    const PageFrame& current() const { return m_frame; }
    qint64 rows() const { return m_rows; }
    int pagesFinished() const { return m_finished; }
    // Rows on a page below the page header; the first page also holds the report header.
    int rowsPerPage(bool first) const;

private:
    void startPage();
    void endPage();

    const ReportLayout& m_layout;
    PageGeometry m_geometry;
    FrameSink m_sink;
    PageFrame m_frame;
    int m_y = 0;      // where the next section starts
    int m_bottom = 0; // the top of the page footer
    qint64 m_rows = 0;
    int m_finished = 0;
    bool m_done = false;
};

// The positioned items of one page; rows hold the values of layout.fields() of the frame's rows.
Page composePage(const ReportLayout& layout, const PageGeometry& geometry, const PageFrame& frame,
                 const QList<QStringList>& rows);

// The whole report in memory, for small record sets and tests.
QList<Page> layOutAll(const ReportLayout& layout, const PageGeometry& geometry,
                      const QList<QStringList>& rows);

} // namespace reports
