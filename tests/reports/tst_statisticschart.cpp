// 成绩统计's bar charts read back from the painted page: each bar as tall as its count says,
// measured in the pixels of its colour, not from a screenshot to compare.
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

} // namespace

class TestStatisticsChart : public QObject {
    Q_OBJECT

private slots:
    void barsFollowTheCounts_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QList<qint64>>("counts"); // the bands then outside, or the ten bars
        QTest::addColumn<QStringList>("labels");
        const QStringList words = grades::BandWords();
        QTest::newRow("bands") << int(ChartKind::Bands) << QList<qint64>{2, 4, 1, 0, 3, 0} << words;
        // The sixth count goes to outsideBands. At 1 it must bring a bar and label of its own; the
        // 0 in the other bands rows must leave the band words alone.
        QTest::newRow("bands, a score above 100")
            << int(ChartKind::Bands) << QList<qint64>{1, 0, 0, 0, 0, 1}
            << (QStringList(words) << QStringLiteral("100 分以上"));
        QTest::newRow("nobody sat it")
            << int(ChartKind::Bands) << QList<qint64>{0, 0, 0, 0, 0, 0} << words;
        QTest::newRow("ten points a bar")
            << int(ChartKind::Histogram) << QList<qint64>{1, 0, 0, 0, 0, 2, 8, 4, 4, 1}
            << QStringList{"0–9",   "10–19", "20–29", "30–39", "40–49",
                           "50–59", "60–69", "70–79", "80–89", "90–100"};
    }
    void barsFollowTheCounts() {
        QFETCH(int, kind);
        QFETCH(QList<qint64>, counts);
        QFETCH(QStringList, labels);
        CourseFigures figures;
        figures.courseNumber = QStringLiteral("C01");
        figures.courseName = QStringLiteral("高等数学");
        // A bands row needs six counts and a histogram row ten, as at() must not be given an index
        // past the list's end.
        if (ChartKind(kind) == ChartKind::Bands) {
            for (int i = 0; i < 5; ++i)
                figures.bands[size_t(i)] = counts.at(i);
            figures.outsideBands = counts.at(5);
        } else {
            for (int i = 0; i < 10; ++i)
                figures.histogram[size_t(i)] = counts.at(i);
        }
        for (qint64 c : counts)
            figures.count += c;

        // A new QImage holds uninitialised pixels, so it is filled before its colours are counted.
        QImage page(800, 500, QImage::Format_RGB32);
        page.fill(Qt::white);
        const QRectF area(20, 20, 760, 460);
        {
            // The block ends the painter before any pixel of the page is read.
            QPainter painter(&page);
            paintChart(painter, figures, ChartKind(kind), area);
        }
        // Given the same area as paintChart, so each bar's rectangle can serve as a place to
        // measure on the page.
        const QList<ChartBar> bars = chartBars(figures, ChartKind(kind), area);
        QStringList shown;
        for (const ChartBar& bar : bars)
            shown << bar.label;
        QCOMPARE(shown, labels);

        const qint64 tallest = *std::max_element(counts.begin(), counts.end());
        int tallestPixels = 0;
        // On a tie the last such bar sets the scale, and the loop below holds the others to it.
        for (const ChartBar& bar : bars)
            if (bar.count == tallest)
                tallestPixels = filledHeight(page, int(bar.rect.center().x()));
        // With all counts 0 there is no scale to compare by, and the division by tallest below
        // must not be reached.
        if (tallest == 0) {
            QCOMPARE(tallestPixels, 0);
            return;
        }
        // The tallest bar fills most of the chart's height, and every other bar its share.
        QVERIFY2(tallestPixels > area.height() / 2, qPrintable(QString::number(tallestPixels)));
        for (const ChartBar& bar : bars) {
            const int pixels = filledHeight(page, int(bar.rect.center().x()));
            // For counts 2, 4, 1, 0, 3, 0 the tallest is 4: the bar of 3 should have three
            // quarters of its pixels, and a bar of 0 none. The 1.5 pixels allowed below cover
            // rounding to whole pixels.
            const double expected = double(tallestPixels) * double(bar.count) / double(tallest);
            QVERIFY2(std::abs(pixels - expected) <= 1.5,
                     qPrintable(QStringLiteral("%1: %2 pixels for %3, not %4")
                                    .arg(bar.label)
                                    .arg(pixels)
                                    .arg(bar.count)
                                    .arg(expected)));
        }
    }
};

QTEST_MAIN(TestStatisticsChart)
#include "tst_statisticschart.moc"
