// 成绩统计's bar charts: what the chart lays out (the y-axis's ticks, the bars in order, their
// counts and labels) checked from its layout, and the painted page read back for the bars'
// heights, measured in the pixels of their colour, not from a screenshot to compare.
#include "grades/GradeBands.h"
#include "reports/StatisticsChart.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

using namespace reports;

namespace {

// How many pixels of the bars' colour the column x holds.
int filledHeight(const QImage& page, int x) {
    // Just an exact match counts, so an edge pixel blended with the background adds nothing to the
    // height.
    int filled = 0;
    for (int y = 0; y < page.height(); ++y)
        filled += QColor(page.pixel(x, y)) == ChartBarColor ? 1 : 0;
    return filled;
}

// The figures of one chart from its bars' counts: the bands low to high (不及格 … 优异) then
// those above 100, or the ten bars of the histogram.
CourseFigures figuresOf(ChartKind kind, const QList<qint64>& counts) {
    CourseFigures figures;
    figures.courseNumber = QStringLiteral("C01");
    figures.courseName = QStringLiteral("高等数学");
    if (kind == ChartKind::Bands) {
        // The figures hold the bands from the top one down.
        for (int i = 0; i < 5; ++i)
            figures.bands[size_t(4 - i)] = counts.at(i);
        figures.outsideBands = counts.at(5);
    } else {
        for (int i = 0; i < 10; ++i)
            figures.histogram[size_t(i)] = counts.at(i);
    }
    for (qint64 c : counts)
        figures.count += c;
    return figures;
}

const QStringList HistogramLabels{"0–9",   "10–19", "20–29", "30–39", "40–49",
                                  "50–59", "60–69", "70–79", "80–89", "90–100"};

} // namespace

class TestStatisticsChart : public QObject {
    Q_OBJECT

private slots:
    // Round steps of 1, 2 or 5 × 10ⁿ from 0, no more than five, up to the tallest bar or just
    // above it.
    void ticksAreRound_data() {
        QTest::addColumn<qint64>("tallest");
        QTest::addColumn<QList<qint64>>("ticks");
        QTest::newRow("no grades") << qint64(0) << QList<qint64>{0, 1};
        QTest::newRow("one") << qint64(1) << QList<qint64>{0, 1};
        QTest::newRow("four") << qint64(4) << QList<qint64>{0, 1, 2, 3, 4};
        QTest::newRow("five") << qint64(5) << QList<qint64>{0, 1, 2, 3, 4, 5};
        QTest::newRow("six") << qint64(6) << QList<qint64>{0, 2, 4, 6};
        QTest::newRow("seven") << qint64(7) << QList<qint64>{0, 2, 4, 6, 8};
        QTest::newRow("eleven") << qint64(11) << QList<qint64>{0, 5, 10, 15};
        QTest::newRow("a hundred") << qint64(100) << QList<qint64>{0, 20, 40, 60, 80, 100};
        QTest::newRow("122") << qint64(122) << QList<qint64>{0, 50, 100, 150};
        QTest::newRow("1000") << qint64(1000) << QList<qint64>{0, 200, 400, 600, 800, 1000};
        QTest::newRow("1001") << qint64(1001) << QList<qint64>{0, 500, 1000, 1500};
        QTest::newRow("200,000")
            << qint64(200000) << QList<qint64>{0, 50000, 100000, 150000, 200000};
    }
    void ticksAreRound() {
        QFETCH(qint64, tallest);
        QFETCH(QList<qint64>, ticks);
        QCOMPARE(tickValues(tallest), ticks);

        // The chart's own axis: its top tick, each tick's height in equal steps from the plot's
        // foot (0) to its top (the top tick).
        QList<qint64> counts(10, 0);
        counts[6] = tallest;
        const ChartLayout chart = chartLayout(figuresOf(ChartKind::Histogram, counts),
                                              ChartKind::Histogram, QRectF(10, 10, 600, 400));
        QCOMPARE(chart.axisMax, ticks.last());
        QCOMPARE(chart.ticks.size(), ticks.size());
        for (int i = 0; i < ticks.size(); ++i) {
            QCOMPARE(chart.ticks.at(i).value, ticks.at(i));
            const double expected = chart.plot.bottom() - chart.plot.height() *
                                                              double(ticks.at(i)) /
                                                              double(ticks.last());
            QVERIFY(std::abs(chart.ticks.at(i).y - expected) < 1e-6);
        }
        QCOMPARE(chart.ticks.first().y, chart.plot.bottom());
        QCOMPARE(chart.ticks.last().y, chart.plot.top());
    }

    // Both charts run from the lowest scores up; each bar is as tall against the axis's top as
    // its count against the top tick, its count just above it and its label under the axis.
    void barsFollowTheCounts_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<qint64>>("counts"); // as the bars run, left to right
        QTest::addColumn<QStringList>("labels");
        const QStringList lowToHigh{"不及格", "及格", "中等", "良好", "优异"};
        QTest::newRow("bands") << int(ChartKind::Bands) << QList<qint64>{2, 4, 1, 0, 3, 0}
                               << lowToHigh;
        QTest::newRow("bands, a score above 100")
            << int(ChartKind::Bands) << QList<qint64>{1, 0, 0, 0, 0, 1}
            << (QStringList(lowToHigh) << QStringLiteral("100 分以上"));
        QTest::newRow("bands, 122 at the top") << int(ChartKind::Bands)
                                               << QList<qint64>{4, 30, 61, 122, 9, 0} << lowToHigh;
        QTest::newRow("nobody sat it")
            << int(ChartKind::Bands) << QList<qint64>{0, 0, 0, 0, 0, 0} << lowToHigh;
        QTest::newRow("ten points a bar")
            << int(ChartKind::Histogram) << QList<qint64>{1, 0, 0, 0, 0, 2, 8, 4, 4, 1}
            << HistogramLabels;
        QTest::newRow("a thousand") << int(ChartKind::Histogram)
                                    << QList<qint64>{0, 0, 3, 10, 40, 200, 1000, 640, 300, 7}
                                    << HistogramLabels;
    }
    void barsFollowTheCounts() {
        QFETCH(int, kind);
        QFETCH(QList<qint64>, counts);
        QFETCH(QStringList, labels);
        const CourseFigures figures = figuresOf(ChartKind(kind), counts);
        const QRectF area(20, 20, 760, 460);
        const ChartLayout chart = chartLayout(figures, ChartKind(kind), area);
        QVERIFY(area.contains(chart.plot));

        QStringList shown;
        QList<qint64> shownCounts;
        for (const ChartBar& bar : chart.bars) {
            shown << bar.label;
            shownCounts << bar.count;
        }
        QCOMPARE(shown, labels);
        QCOMPARE(shownCounts, counts.mid(0, labels.size()));

        const qint64 tallest = *std::max_element(counts.begin(), counts.end());
        QCOMPARE(chart.axisMax, tickValues(tallest).last());
        double lastRight = chart.plot.left();
        for (const ChartBar& bar : chart.bars) {
            const double expected =
                chart.plot.height() * double(bar.count) / double(chart.axisMax);
            QVERIFY2(std::abs(bar.rect.height() - expected) < 1e-6,
                     qPrintable(QStringLiteral("%1: %2 high for %3 of %4")
                                    .arg(bar.label)
                                    .arg(bar.rect.height())
                                    .arg(bar.count)
                                    .arg(chart.axisMax)));
            QCOMPARE(bar.rect.bottom(), chart.plot.bottom());
            QVERIFY(bar.rect.width() > 0);
            QVERIFY(bar.rect.left() >= lastRight);
            lastRight = bar.rect.right();
            QVERIFY(bar.rect.height() == 0 ||
                    chart.plot.adjusted(-1e-6, -1e-6, 1e-6, 1e-6).contains(bar.rect));
            // The count above the bar, the label under the axis, both over the bar's middle.
            QCOMPARE(bar.countRect.bottom(), bar.rect.top());
            QVERIFY(bar.countRect.top() >= chart.titleRect.bottom() - 1e-6);
            QCOMPARE(bar.labelRect.top(), chart.plot.bottom());
            QVERIFY(bar.labelRect.bottom() <= chart.xTitleRect.top() + 1e-6);
            QCOMPARE(bar.countRect.center().x(), bar.rect.center().x());
            QCOMPARE(bar.labelRect.center().x(), bar.rect.center().x());
        }
        QVERIFY(lastRight <= chart.plot.right());

        // The page itself: each bar as many pixels high as its rectangle, nothing else in the
        // bars' colour (gridlines under the bars stay light).
        QImage page(800, 500, QImage::Format_RGB32);
        page.fill(Qt::white);
        {
            QPainter painter(&page);
            paintChart(painter, figures, ChartKind(kind), area);
        }
        int barPixels = 0;
        for (const ChartBar& bar : chart.bars) {
            const int pixels = filledHeight(page, int(bar.rect.center().x()));
            QVERIFY2(std::abs(pixels - bar.rect.height()) <= 1.5,
                     qPrintable(QStringLiteral("%1: %2 pixels for %3, not %4")
                                    .arg(bar.label)
                                    .arg(pixels)
                                    .arg(bar.count)
                                    .arg(bar.rect.height())));
            barPixels += pixels;
        }
        if (tallest == 0)
            QCOMPARE(barPixels, 0);
        // A gridline at each tick above 0: light pixels across the plot between the bars.
        const int between = int(chart.bars.first().rect.left() - 1);
        for (const ChartTick& tick : chart.ticks) {
            if (tick.value == 0)
                continue;
            bool found = false;
            for (int y = int(tick.y) - 1; y <= int(tick.y) + 1; ++y)
                found = found || QColor(page.pixel(between, y)) == ChartGridColor;
            QVERIFY2(found, qPrintable(QStringLiteral("no gridline at %1").arg(tick.value)));
        }
    }

    // On a small chart too the axes and their tick marks are drawn dark over the whole plot,
    // and the labels shrink
    // rather than run into their neighbours: between two bars' slots the label row stays white.
    void axesAndLabelsOnASmallChart_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("a window's half") << 460;
        QTest::newRow("narrow") << 320;
    }
    void axesAndLabelsOnASmallChart() {
        QFETCH(int, width);
        const CourseFigures figures =
            figuresOf(ChartKind::Histogram, {0, 0, 1, 3, 9, 20, 41, 38, 22, 1000});
        const QRectF area(0, 0, width, 240);
        QImage page(width, 240, QImage::Format_RGB32);
        page.fill(Qt::white);
        {
            QPainter painter(&page);
            QFont font = painter.font();
            font.setPointSize(12); // larger than the chart's own size: it must set its own
            painter.setFont(font);
            paintChart(painter, figures, ChartKind::Histogram, area);
        }
        const ChartLayout chart = chartLayout(figures, ChartKind::Histogram, area);
        auto dark = [&](int x, int y) { return QColor(page.pixel(x, y)).lightness() < 100; };
        const int axisX = int(chart.plot.left());
        const int axisY = int(chart.plot.bottom());
        for (int y = int(chart.plot.top()) + 1; y < axisY; ++y)
            QVERIFY2(dark(axisX, y) || dark(axisX - 1, y) || dark(axisX + 1, y),
                     qPrintable(QStringLiteral("y-axis missing at %1").arg(y)));
        // A tick mark left of the axis at each value.
        for (const ChartTick& tick : chart.ticks) {
            const int y = int(tick.y);
            QVERIFY2(dark(axisX - 2, y) || dark(axisX - 2, y - 1) || dark(axisX - 2, y + 1),
                     qPrintable(QStringLiteral("no tick mark at %1").arg(tick.value)));
        }
        for (int x = axisX + 1; x < int(chart.plot.right()); ++x)
            QVERIFY2(dark(x, axisY) || dark(x, axisY - 1) || dark(x, axisY + 1),
                     qPrintable(QStringLiteral("x-axis missing at %1").arg(x)));
        for (int i = 1; i < chart.bars.size(); ++i) {
            const int x = qRound(chart.bars.at(i).labelRect.left());
            int inked = 0;
            for (int y = int(chart.bars.at(i).labelRect.top()) + 2;
                 y < int(chart.bars.at(i).labelRect.bottom()); ++y)
                inked += QColor(page.pixel(x, y)).lightness() < 200 ? 1 : 0;
            QVERIFY2(inked == 0, qPrintable(QStringLiteral("labels %1 and %2 meet")
                                                .arg(chart.bars.at(i - 1).label,
                                                     chart.bars.at(i).label)));
        }
    }

    // The title names the course, the class where one is chosen, what is counted and how many
    // grades; the axes say what they measure.
    void titlesSayWhatIsShown_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("xTitle");
        QTest::newRow("bands, whole school")
            << int(ChartKind::Bands) << QString() << "C01 高等数学 — 各分数段人数(7 个成绩)"
            << "分数段";
        QTest::newRow("histogram, one class")
            << int(ChartKind::Histogram) << "一班"
            << "C01 高等数学 · 一班 — 每 10 分一段的人数(7 个成绩)"
            << "成绩";
    }
    void titlesSayWhatIsShown() {
        QFETCH(int, kind);
        QFETCH(QString, className);
        QFETCH(QString, title);
        QFETCH(QString, xTitle);
        const CourseFigures figures =
            ChartKind(kind) == ChartKind::Bands
                ? figuresOf(ChartKind::Bands, {1, 2, 3, 1, 0, 0})
                : figuresOf(ChartKind::Histogram, {0, 0, 0, 0, 0, 1, 2, 3, 1, 0});
        const ChartLayout chart =
            chartLayout(figures, ChartKind(kind), QRectF(0, 0, 500, 300), className);
        QCOMPARE(chart.title, title);
        QCOMPARE(chart.xTitle, xTitle);
        QCOMPARE(chart.yTitle, QStringLiteral("人数"));
        // The y-axis's title left of the plot, the x-axis's under the labels.
        QVERIFY(chart.yTitleRect.right() < chart.plot.left());
        QVERIFY(chart.xTitleRect.top() > chart.plot.bottom());
    }
};

QTEST_MAIN(TestStatisticsChart)
#include "tst_statisticschart.moc"
