// 成绩统计 on paper: the table of figures over as many pages as it needs, its headings on each,
// the chosen course's charts below the last row, everything inside the margins on any paper.
#include "reports/PageItems.h"
#include "reports/StatisticsReport.h"

#include <QTest>

using namespace reports;

namespace {

// Course 0 has a count of 0 and no mean set, the case of a course without figures; course 1 has a
// mean of 71.25, which one decimal cannot hold.
QList<CourseFigures> courses(int n) {
    QList<CourseFigures> all;
    for (int i = 0; i < n; ++i) {
        CourseFigures f;
        f.courseNumber = QStringLiteral("C%1").arg(i, 3, 10, QLatin1Char('0'));
        f.courseName = QStringLiteral("课程%1").arg(i);
        f.count = i;
        if (i > 0)
            f.mean = 70.25 + i;
        all << f;
    }
    return all;
}

PageGeometry portraitA4() {
    return PageGeometry{};
}

} // namespace

class TestStatisticsReport : public QObject {
    Q_OBJECT

private slots:
    // chartRow is an index into the courses: 69 is the last of 70, and -1 asks for no charts.
    void tableAndChartsFitThePaper_data() {
        QTest::addColumn<int>("courses");
        QTest::addColumn<int>("chartRow");
        QTest::addColumn<bool>("portrait");
        QTest::newRow("one course") << 1 << 0 << false;
        QTest::newRow("no course") << 0 << -1 << false;
        QTest::newRow("three pages of courses") << 70 << 69 << false;
        QTest::newRow("the rows fill the first page: the charts go on the next")
            << 24 << 3 << false;
        QTest::newRow("portrait paper") << 40 << 0 << true;
    }
    void tableAndChartsFitThePaper() {
        QFETCH(int, courses);
        QFETCH(int, chartRow);
        QFETCH(bool, portrait);
        StatisticsReportInput input;
        // The fetched int named courses hides the function here, so the call needs the leading
        // colons.
        input.figures = ::courses(courses);
        input.chartRow = chartRow;
        StatisticsDocument document(input);
        if (portrait)
            document.setGeometry(portraitA4());
        const PageGeometry& g = document.geometry();
        QCOMPARE(g.width > g.height, !portrait);
        // What the margins leave of the page; every item and chart has to lie inside it.
        const QRect paper(g.left, g.top, g.width - g.left - g.right, g.height - g.top - g.bottom);
        QStringList numbers;
        QList<PlacedChart> charts;
        int chartsPage = -1;
        // Goes through the pages in order, gathering course numbers and charts, so that the checks
        // after the loop see the document as a whole.
        for (int p = 0; p < document.pageCount(); ++p) {
            const Page page = document.page(p);
            QCOMPARE(page.frame.index, p);
            int headings = 0;
            int lastRowBottom = 0;
            for (const PlacedItem& item : page.items) {
                QVERIFY2(paper.contains(item.rect), qPrintable(item.control));
                if (item.control.startsWith(QStringLiteral("heading")))
                    ++headings;
                // Cells are named by row and column, as in cell1_3, so the ending _0 picks the
                // first column, which holds the course number, once for each row.
                if (item.control.startsWith(QStringLiteral("cell")) &&
                    item.control.endsWith(QStringLiteral("_0"))) {
                    numbers << item.text;
                    lastRowBottom = std::max(lastRowBottom, item.rect.bottom());
                }
            }
            // Every page of the table repeats its headings; one left with the charts alone has
            // none.
            const bool rows = lastRowBottom > 0 || p == 0;
            // The first page counts as a table page even with no course, so an empty table still
            // has to show its headings.
            QCOMPARE(headings, rows ? int(statisticsHeadings().size()) : 0);
            for (const PlacedChart& chart : page.charts) {
                QVERIFY(paper.contains(chart.rect));
                // On a page without rows lastRowBottom is still 0, so there the chart has just to
                // start below the top edge.
                QVERIFY(chart.rect.top() > lastRowBottom);
                charts << chart;
                chartsPage = p;
            }
        }
        // Each course once, in order.
        QStringList expected;
        for (const CourseFigures& f : std::as_const(input.figures))
            expected << f.courseNumber;
        // A row lost, repeated or moved at a page break would show up here.
        QCOMPARE(numbers, expected);
        // Has to return before the checks below, where a chartRow of -1 would be an index outside
        // the list.
        if (chartRow < 0) {
            QVERIFY(charts.isEmpty());
            return;
        }
        QCOMPARE(charts.size(), 2);
        // chartsPage is where the last chart was found, so no page may follow the charts.
        QCOMPARE(chartsPage, document.pageCount() - 1);
        QCOMPARE(charts.at(0).figures.courseNumber, expected.at(chartRow));
        QCOMPARE(charts.at(0).kind, ChartKind::Bands);
        QCOMPARE(charts.at(1).kind, ChartKind::Histogram);
        QVERIFY(!charts.at(0).rect.intersects(charts.at(1).rect));
    }

    // The figures as the grid shows them, and the note that says how.
    void rowsShowRoundedFigures() {
        StatisticsReportInput input;
        input.figures = courses(2);
        StatisticsDocument document(input);
        const Page page = document.page(0);
        QMap<QString, QString> texts;
        // Keyed by control name, so a cell missing from the page reads as an empty string and
        // fails its comparison.
        for (const PlacedItem& item : page.items)
            texts.insert(item.control, item.text);
        // A missing mean shows as a dash, not as 0, while the count of the same course, in column
        // 2, does show as 0.
        QCOMPARE(texts.value(QStringLiteral("cell0_3")), QStringLiteral("—"));
        // 70.25 + 1 is 71.25, an exact tie in binary too: it has to round up to 71.3, where
        // rounding to the even digit would give 71.2.
        QCOMPARE(texts.value(QStringLiteral("cell1_3")), QStringLiteral("71.3"));
        QCOMPARE(texts.value(QStringLiteral("cell0_2")), QStringLiteral("0"));
        QVERIFY(texts.value(QStringLiteral("note")).contains(QStringLiteral("总体标准差")));
    }
};

QTEST_MAIN(TestStatisticsReport)
#include "tst_statisticsreport.moc"
