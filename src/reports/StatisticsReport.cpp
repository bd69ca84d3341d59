#include "reports/StatisticsReport.h"

#include "reports/PageItems.h"

#include <algorithm>

namespace reports {

namespace {

constexpr int RowHeight = 300;
constexpr int TitleHeight = 570;
constexpr int ChartHeight = 4800;        // one course's charts
constexpr int SeveralChartHeight = 3600; // each course's, when there are several
constexpr int MinChartHeight = 2000;     // smaller, a chart cannot be read
constexpr int MinChartWidth = 5000;
constexpr int ChartGap = 300;
constexpr int CourseHeadingHeight = 360;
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
    : LaidOutDocument(landscapeA4()), m_input(std::move(input)) {
    layOut();
}

void StatisticsDocument::layOut() {
    const PageGeometry& g = m_geometry;
    const int left = g.left;
    const int right = g.width - g.right;
    const int bottom = g.height - g.bottom;
    const int width = std::max(1, right - left);

    const QStringList headings = statisticsHeadings();
    const TableColumns columns = tableColumns(left, width, ColumnWidths);
    const QList<int>& lefts = columns.lefts;
    const QList<int>& widths = columns.widths;
    const int tableRight = columns.right;

    Page page;
    int y = g.top;
    auto newPage = [&] {
        page.frame.index = int(m_pages.size());
        m_pages << page;
        page = Page{};
        y = g.top;
    };
    auto tableHeading = [&] {
        for (int c = 0; c < headings.size(); ++c)
            placeText(page, QStringLiteral("heading%1").arg(c), headings.at(c),
                      QRect(lefts.at(c), y, widths.at(c) - 60, RowHeight), HeadingFont);
        placeRule(page, left, y - 40, tableRight);
        placeRule(page, left, y + RowHeight - 20, tableRight);
        y += RowHeight + 20;
    };

    const bool oneCourse = m_input.figures.size() == 1;
    const QString className =
        m_input.className.isEmpty() ? QStringLiteral("全部班级") : m_input.className;
    const QString printed = m_input.printed.toString(QStringLiteral("yyyy年M月d日"));
    auto courseOf = [](const CourseFigures& f) {
        return QStringLiteral("%1 %2").arg(f.courseNumber, f.courseName);
    };

    page.frame.reportHeader = true;
    placeText(page, QStringLiteral("title"), QStringLiteral("成绩统计"),
              QRect(left, y, width, TitleHeight), TitleFont);
    y += TitleHeight + 60;
    // One course is named as itself, however it was chosen (a class may have sat one course only).
    placeText(page, QStringLiteral("scope"),
              QStringLiteral("课程:%1    班级:%2    打印日期:%3")
                  .arg(oneCourse ? courseOf(m_input.figures.first()) : m_input.courses, className,
                       printed),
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
    y += ChartGap;

    // The two charts side by side where the paper is wide enough, else one above the other.
    const bool sideBySide = width >= 2 * MinChartWidth;
    const int chartWidth = sideBySide ? (width - ChartGap) / 2 : width;
    const int usable = bottom - g.top;
    auto chartsHeight = [&](int chartHeight) {
        return sideBySide ? chartHeight : 2 * chartHeight + ChartGap;
    };
    auto placeCharts = [&](const CourseFigures& f, int chartHeight) {
        const QRect bands(left, y, chartWidth, chartHeight);
        const QRect histogram =
            sideBySide ? QRect(left + chartWidth + ChartGap, y, chartWidth, chartHeight)
                       : QRect(left, y + chartHeight + ChartGap, chartWidth, chartHeight);
        page.charts << PlacedChart{f, ChartKind::Bands, bands, CellFont, m_input.className}
                    << PlacedChart{f, ChartKind::Histogram, histogram, CellFont,
                                   m_input.className};
        y += chartsHeight(chartHeight);
    };
    auto placeHeading = [&](int r) {
        const CourseFigures& f = m_input.figures.at(r);
        placeText(page, QStringLiteral("courseHeading%1").arg(r),
                  QStringLiteral("%1    班级:%2    %3 个成绩")
                      .arg(courseOf(f), className)
                      .arg(f.count),
                  QRect(left, y, width, RowHeight), HeadingFont);
        y += CourseHeadingHeight;
    };
    // The height of each chart when `blocks` courses are to share a page.
    auto heightFor = [&](int blocks, int most) {
        const int block = (usable - (blocks - 1) * ChartGap) / blocks - CourseHeadingHeight;
        return std::min(most, sideBySide ? block : (block - ChartGap) / 2);
    };

    if (oneCourse) {
        // Under the table on its page, as large as the rest of the page allows; only on paper
        // too small for that do they go to a page of their own, under the course's heading.
        const int room = bottom - y;
        int height = std::min(ChartHeight, sideBySide ? room : (room - ChartGap) / 2);
        if (height < MinChartHeight) {
            newPage();
            placeHeading(0);
            height = std::max(1, heightFor(1, ChartHeight));
        }
        placeCharts(m_input.figures.first(), height);
    } else {
        int height = heightFor(2, SeveralChartHeight);
        if (height < MinChartHeight)
            height = std::max(1, heightFor(1, SeveralChartHeight));
        const int block = CourseHeadingHeight + chartsHeight(height);
        for (int r = 0; r < m_input.figures.size(); ++r) {
            const CourseFigures& f = m_input.figures.at(r);
            // A course nobody sat has nothing to draw: its row says so.
            if (f.count == 0)
                continue;
            if (y + block > bottom)
                newPage();
            placeHeading(r);
            placeCharts(f, height);
            y += ChartGap;
        }
    }
    page.frame.reportFooter = true;
    newPage();
}

} // namespace reports
