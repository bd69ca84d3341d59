// 成绩统计 on paper: the table of figures over as many pages as it needs, its headings on each;
// one course's charts on its page, or each course's charts under its heading; everything inside
// the margins on any paper.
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
    // Several courses: the table first, each course on its pages once and in order, its
    // headings on every page of it; then each course's two charts under its own heading, on the
    // heading's page, several courses to a page; a course nobody sat has no charts.
    void tableThenEachCoursesCharts_data() {
        QTest::addColumn<int>("courses");
        QTest::addColumn<bool>("portrait");
        QTest::addColumn<QString>("className");
        QTest::newRow("two courses") << 2 << false << QString();
        QTest::newRow("no course") << 0 << false << QString();
        QTest::newRow("the rows fill the first page") << 24 << false << QStringLiteral("一班");
        QTest::newRow("three pages of courses") << 70 << false << QString();
        QTest::newRow("portrait paper") << 40 << true << QStringLiteral("一班");
    }
    void tableThenEachCoursesCharts() {
        QFETCH(int, courses);
        QFETCH(bool, portrait);
        QFETCH(QString, className);
        StatisticsReportInput input;
        input.figures = ::courses(courses);
        input.className = className;
        StatisticsDocument document(input);
        if (portrait)
            document.setGeometry(portraitA4());
        const PageGeometry& g = document.geometry();
        QCOMPARE(g.width > g.height, !portrait);
        const QRect paper(g.left, g.top, g.width - g.left - g.right, g.height - g.top - g.bottom);
        QStringList numbers;
        QStringList charted; // the courses whose charts are printed, in order
        int lastTablePage = 0;
        for (int p = 0; p < document.pageCount(); ++p) {
            const Page page = document.page(p);
            QCOMPARE(page.frame.index, p);
            int headings = 0;
            int lastRowBottom = 0;
            QHash<QString, QRect> courseHeadings; // course number → its heading on this page
            for (const PlacedItem& item : page.items) {
                QVERIFY2(paper.contains(item.rect), qPrintable(item.control));
                if (item.control.startsWith(QStringLiteral("heading")))
                    ++headings;
                if (item.control.startsWith(QStringLiteral("cell")) &&
                    item.control.endsWith(QStringLiteral("_0"))) {
                    numbers << item.text;
                    lastRowBottom = std::max(lastRowBottom, item.rect.bottom());
                }
                if (item.control.startsWith(QStringLiteral("courseHeading"))) {
                    const QString number = item.text.section(QLatin1Char(' '), 0, 0);
                    courseHeadings.insert(number, item.rect);
                    QVERIFY2(item.text.contains(className.isEmpty() ? QStringLiteral("全部班级")
                                                                    : className),
                             qPrintable(item.text));
                }
            }
            // Every page of the table repeats its headings; one of charts alone has none.
            const bool rows = lastRowBottom > 0 || p == 0;
            QCOMPARE(headings, rows ? int(statisticsHeadings().size()) : 0);
            if (rows)
                lastTablePage = p;
            else
                QVERIFY2(courseHeadings.size() >= 2 || p == document.pageCount() - 1,
                         qPrintable(QStringLiteral("page %1 holds %2 courses' charts")
                                        .arg(p + 1)
                                        .arg(courseHeadings.size())));
            for (int c = 0; c < page.charts.size(); ++c) {
                const PlacedChart& chart = page.charts.at(c);
                QVERIFY(paper.contains(chart.rect));
                QVERIFY(chart.rect.top() > lastRowBottom);
                QCOMPARE(chart.className, className);
                const QString number = chart.figures.courseNumber;
                // Under its own heading on the same page, the band chart then the histogram.
                QVERIFY2(courseHeadings.contains(number), qPrintable(number));
                QVERIFY(courseHeadings.value(number).bottom() < chart.rect.top());
                QCOMPARE(chart.kind, c % 2 == 0 ? ChartKind::Bands : ChartKind::Histogram);
                if (c % 2 == 0) {
                    charted << number;
                    QVERIFY(c + 1 < page.charts.size());
                    QCOMPARE(page.charts.at(c + 1).figures.courseNumber, number);
                    QVERIFY(!chart.rect.intersects(page.charts.at(c + 1).rect));
                }
                // Nothing else of the page inside a chart.
                for (const PlacedItem& item : page.items)
                    QVERIFY2(!item.rect.intersects(chart.rect), qPrintable(item.control));
                for (int o = 0; o < page.charts.size(); ++o)
                    QVERIFY(o == c || !page.charts.at(o).rect.intersects(chart.rect));
            }
            QCOMPARE(courseHeadings.size() * 2, page.charts.size());
            if (!page.charts.isEmpty())
                QVERIFY(p >= lastTablePage);
        }
        // Each course once, in order; the charts of every course with grades, in order.
        QStringList expected;
        QStringList withGrades;
        for (const CourseFigures& f : std::as_const(input.figures)) {
            expected << f.courseNumber;
            if (f.count > 0)
                withGrades << f.courseNumber;
        }
        QCOMPARE(numbers, expected);
        QCOMPARE(charted, withGrades);
    }

    // One course: its figures and both charts on a single page, under a heading that names the
    // course, the class and the day printed, however the course was chosen.
    void oneCourseOnOnePage_data() {
        QTest::addColumn<bool>("portrait");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("scope");
        QTest::newRow("landscape, one class")
            << false << QStringLiteral("一班")
            << QStringLiteral("课程:C001 课程1    班级:一班    打印日期:2024年9月3日");
        QTest::newRow("portrait, whole school")
            << true << QString()
            << QStringLiteral("课程:C001 课程1    班级:全部班级    打印日期:2024年9月3日");
    }
    void oneCourseOnOnePage() {
        QFETCH(bool, portrait);
        QFETCH(QString, className);
        QFETCH(QString, scope);
        StatisticsReportInput input;
        input.figures = courses(2).mid(1);
        input.courses = QStringLiteral("全部课程"); // a class that sat one course only
        input.className = className;
        input.printed = QDate(2024, 9, 3);
        StatisticsDocument document(input);
        if (portrait)
            document.setGeometry(portraitA4());
        QCOMPARE(document.pageCount(), 1);
        const Page page = document.page(0);
        QMap<QString, PlacedItem> items;
        for (const PlacedItem& item : page.items)
            items.insert(item.control, item);
        QCOMPARE(items.value(QStringLiteral("scope")).text, scope);
        QCOMPARE(items.value(QStringLiteral("cell0_0")).text, QStringLiteral("C001"));
        QCOMPARE(page.charts.size(), 2);
        QCOMPARE(page.charts.at(0).kind, ChartKind::Bands);
        QCOMPARE(page.charts.at(1).kind, ChartKind::Histogram);
        const PageGeometry& g = document.geometry();
        const QRect paper(g.left, g.top, g.width - g.left - g.right, g.height - g.top - g.bottom);
        for (const PlacedChart& chart : page.charts) {
            QCOMPARE(chart.figures.courseNumber, QStringLiteral("C001"));
            QVERIFY(paper.contains(chart.rect));
            QVERIFY(chart.rect.top() > items.value(QStringLiteral("cell0_0")).rect.bottom());
            // Large enough to read: a third of the paper's width at least.
            QVERIFY(chart.rect.width() * 3 > paper.width());
            QVERIFY(chart.rect.height() >= 2000);
        }
        QVERIFY(!page.charts.at(0).rect.intersects(page.charts.at(1).rect));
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
