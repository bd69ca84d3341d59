/*
 * Lays out course figures as printed pages: a heading block, a table that may run over several
 * pages, and two charts of one chosen course. layOut does all of it at once, from the constructor
 * and again when setGeometry brings a different geometry, and refills m_pages, which the page
 * calls read. It fills one Page at a time while y moves down the paper, and newPage stores that
 * page and starts the next.
 */
#include "reports/StatisticsReport.h"

#include "reports/PageItems.h"

#include <algorithm>
#include <numeric>

namespace reports {

namespace {

constexpr int RowHeight = 300;
constexpr int TitleHeight = 570;
constexpr int ChartHeight = 4800;
// The columns' widths on landscape A4 (13,958 twips between the margins); narrower paper
// narrows them all alike.
constexpr int ColumnWidths[] = {900, 1800, 600, 700, 700, 700, 700, 700,
                                800, 800,  600, 600, 600, 600, 600, 1000};

// Height and width of A4 are swapped; the margins stay as PageGeometry sets them.
PageGeometry landscapeA4() {
    PageGeometry g;
    g.width = A4HeightTwips;
    g.height = A4WidthTwips;
    return g;
}

} // namespace

QString statisticsNote() {
    return QStringLiteral("标准差为总体标准差(离差平方和除以人数);平均分、中位数、最高分、最低分、"
                          "标准差和及格率显示时保留一位小数。");
}

StatisticsDocument::StatisticsDocument(StatisticsReportInput input)
    : m_input(std::move(input)), m_geometry(landscapeA4()) {
    layOut();
}

void StatisticsDocument::setGeometry(const PageGeometry& geometry) {
    if (geometry == m_geometry)
        return;
    m_geometry = geometry;
    layOut();
}

void StatisticsDocument::layOut() {
    m_pages.clear();
    const PageGeometry& g = m_geometry;
    const int left = g.left;
    const int right = g.width - g.right;
    const int bottom = g.height - g.bottom;
    // Margins wider than the paper would otherwise give a width of zero or less.
    const int width = std::max(1, right - left);

    const QStringList headings = statisticsHeadings();
    const int total = std::accumulate(std::begin(ColumnWidths), std::end(ColumnWidths), 0);
    QList<int> lefts, widths;
    int x = left;
    for (const int w : ColumnWidths) {
        // The widths add up to 12,400. On 9,300 a column of 1,800 becomes 1,350; rounding down
        // keeps the sum within the margins.
        const int scaled = total > width ? w * width / total : w;
        lefts << x;
        widths << scaled;
        x += scaled;
    }
    const int tableRight = x;

    Page page;
    int y = g.top;
    // The index is the count of pages stored so far, so it starts at 0. A page is not part of the
    // document until this has run for it.
    auto newPage = [&] {
        page.frame.index = int(m_pages.size());
        m_pages << page;
        page = Page{};
        y = g.top;
    };
    // Draws at the current y and moves it on, so it serves the first page and each page the table
    // continues on. The 60 taken off a column's width keeps neighbouring texts apart.
    auto tableHeading = [&] {
        for (int c = 0; c < headings.size(); ++c)
            placeText(page, QStringLiteral("heading%1").arg(c), headings.at(c),
                      QRect(lefts.at(c), y, widths.at(c) - 60, RowHeight), HeadingFont);
        placeRule(page, left, y - 40, tableRight);
        placeRule(page, left, y + RowHeight - 20, tableRight);
        y += RowHeight + 20;
    };

    page.frame.reportHeader = true;
    placeText(page, QStringLiteral("title"), QStringLiteral("成绩统计"),
              QRect(left, y, width, TitleHeight), TitleFont);
    y += TitleHeight + 60;
    placeText(page, QStringLiteral("scope"),
              QStringLiteral("课程:%1    班级:%2    打印日期:%3")
                  .arg(m_input.courses, m_input.className,
                       m_input.printed.toString(QStringLiteral("yyyy年M月d日"))),
              QRect(left, y, width, RowHeight), CellFont);
    y += RowHeight;
    placeText(page, QStringLiteral("note"), statisticsNote(), QRect(left, y, width, RowHeight),
              CellFont);
    y += RowHeight + 120;
    tableHeading();
    if (m_input.figures.isEmpty()) {
        placeText(page, QStringLiteral("empty"), QStringLiteral("没有课程。"),
                  QRect(left, y, width, RowHeight), CellFont);
        y += RowHeight;
    }
    for (int r = 0; r < m_input.figures.size(); ++r) {
        // The room is tested before a row is placed, and not again after the break, so even paper
        // too short for one row takes one a page and the loop moves on.
        if (y + RowHeight > bottom) {
            newPage();
            tableHeading();
        }
        const CourseFigures& f = m_input.figures.at(r);
        for (int c = 0; c < headings.size(); ++c)
            placeText(page, QStringLiteral("cell%1_%2").arg(r).arg(c), statisticsText(f, c),
                      QRect(lefts.at(c), y, widths.at(c) - 60, RowHeight), CellFont);
        y += RowHeight;
    }
    placeRule(page, left, y, tableRight);
    y += 240;

    // A chartRow of -1, or one beyond the figures, prints no charts.
    if (m_input.chartRow >= 0 && m_input.chartRow < m_input.figures.size()) {
        const CourseFigures& f = m_input.figures.at(m_input.chartRow);
        // Side by side where the paper is wide enough, else one above the other.
        const bool sideBySide = width >= 2 * 5000;
        const int chartWidth = sideBySide ? (width - 400) / 2 : width;
        // Half the page less 200 lets two charts stand one above the other: with 9,000 between the
        // margins each gets 4,300, and the pair with its gap needs 8,800.
        const int height = std::min(ChartHeight, std::max(1, (bottom - g.top) / 2 - 200));
        const int needed = sideBySide ? height : 2 * height + 200;
        // Both charts move to the new page together, without a table heading.
        if (y + needed > bottom)
            newPage();
        const QRect bands(left, y, chartWidth, height);
        const QRect histogram = sideBySide ? QRect(left + chartWidth + 400, y, chartWidth, height)
                                           : QRect(left, y + height + 200, chartWidth, height);
        page.charts << PlacedChart{f, ChartKind::Bands, bands, CellFont}
                    << PlacedChart{f, ChartKind::Histogram, histogram, CellFont};
    }
    // Marks the page still being filled, which is the last one; newPage then stores it, so the
    // document has at least one page.
    page.frame.reportFooter = true;
    newPage();
}

} // namespace reports
