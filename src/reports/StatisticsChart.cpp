/*
 * Works out the bars of one course's chart and draws them with a QPainter. paintChart takes its
 * bars from chartBars, and both take the plot from plotArea, so bars, axis, counts and labels are
 * placed by one rectangle. Sizes follow from the area's height and width, so the same steps serve
 * a window and a sheet of paper. Nothing is kept between calls.
 */
#include "reports/StatisticsChart.h"

#include "grades/GradeBands.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace reports {

namespace {

// Room for the title above the plot, the counts over the bars and the labels under them, as a
// share of the area's height; the bars take what is left.
constexpr double TitleShare = 0.12;
constexpr double CountShare = 0.08;
constexpr double LabelShare = 0.12;
constexpr double GapShare = 0.3; // of each bar's slot, split on both sides

// The shares leave an area 1000 high a plot 680 high that starts 200 down, with 120 beneath it for
// the labels.
QRectF plotArea(const QRectF& area) {
    const double h = area.height();
    return QRectF(area.left(), area.top() + h * (TitleShare + CountShare), area.width(),
                  h * (1 - TitleShare - CountShare - LabelShare));
}

QString chartTitle(const CourseFigures& figures, ChartKind kind) {
    return QStringLiteral("%1 %2 — %3")
        .arg(figures.courseNumber, figures.courseName,
             kind == ChartKind::Bands ? QStringLiteral("各分数段人数")
                                      : QStringLiteral("成绩分布(每 10 分)"));
}

} // namespace

QList<ChartBar> chartBars(const CourseFigures& figures, ChartKind kind, const QRectF& area) {
    QList<ChartBar> bars;
    if (kind == ChartKind::Bands) {
        const QStringList& words = grades::BandWords();
        // Words and figures.bands are matched by index alone, so both must keep the same order.
        for (int i = 0; i < words.size(); ++i)
            bars << ChartBar{words.at(i), figures.bands[size_t(i)], {}};
        if (figures.outsideBands > 0)
            bars << ChartBar{QStringLiteral("100 分以上"), figures.outsideBands, {}};
    } else {
        // For i = 3 the label is 30–39; the last one ends at 100, not 99, because a full score
        // belongs to that bar.
        for (int i = 0; i < 10; ++i)
            bars << ChartBar{QStringLiteral("%1–%2").arg(i * 10).arg(i == 9 ? 100 : i * 10 + 9),
                             figures.histogram[size_t(i)],
                             {}};
    }
    const QRectF plot = plotArea(area);
    qint64 tallest = 0;
    for (const ChartBar& bar : std::as_const(bars))
        tallest = std::max(tallest, bar.count);
    const double slot = plot.width() / double(bars.size());
    for (int i = 0; i < bars.size(); ++i) {
        ChartBar& bar = bars[i];
        // With 20 as the tallest count and a plot 680 high, a count of 5 gets 170. The test keeps
        // a course without grades from dividing by zero.
        const double height =
            tallest > 0 ? plot.height() * double(bar.count) / double(tallest) : 0.0;
        // In a slot 100 wide the bar starts 15 in and is 70 wide. y grows downwards, so the top is
        // the plot's bottom less the height.
        bar.rect = QRectF(plot.left() + slot * (i + GapShare / 2), plot.bottom() - height,
                          slot * (1 - GapShare), height);
    }
    return bars;
}

void paintChart(QPainter& painter, const CourseFigures& figures, ChartKind kind,
                const QRectF& area) {
    painter.save();
    const QList<ChartBar> bars = chartBars(figures, kind, area);
    const QRectF plot = plotArea(area);
    const double h = area.height();

    QFont font = painter.font();
    // Pixel sizes follow the painter's own units: an area 400 high gives 20, and very small areas
    // stop at 8.
    font.setPixelSize(std::max(8, int(h * 0.05)));
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), h * TitleShare), Qt::AlignCenter,
                     chartTitle(figures, kind));

    // The axis the bars stand on.
    painter.drawLine(QPointF(plot.left(), plot.bottom()), QPointF(plot.right(), plot.bottom()));
    if (figures.count == 0)
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("没有成绩"));

    // The labels in a size at which the widest fits under its bar.
    QFont labelFont = font;
    if (!bars.isEmpty()) {
        const double slotWidth = plot.width() / double(bars.size());
        double widest = 0;
        const QFontMetricsF metrics(labelFont);
        for (const ChartBar& bar : bars)
            widest = std::max(widest, metrics.horizontalAdvance(bar.label));
        // One size serves all labels: at size 20, a widest label of 120 in a slot of 100 gives 20
        // * 95 / 120, cut to 15.
        if (widest > slotWidth * 0.95)
            labelFont.setPixelSize(
                std::max(6, int(labelFont.pixelSize() * slotWidth * 0.95 / widest)));
    }
    for (const ChartBar& bar : bars) {
        if (bar.rect.height() > 0)
            painter.fillRect(bar.rect, ChartBarColor);
        // Works the slot back out of the bar, reversing chartBars: a bar 70 wide gives a slot that
        // starts 15 to its left and is 100 wide.
        const double slotLeft =
            bar.rect.left() - bar.rect.width() * GapShare / (2 * (1 - GapShare));
        const double slotWidth = bar.rect.width() / (1 - GapShare);
        painter.drawText(
            QRectF(slotLeft, bar.rect.top() - h * CountShare, slotWidth, h * CountShare),
            Qt::AlignHCenter | Qt::AlignBottom, QString::number(bar.count));
        painter.setFont(labelFont);
        painter.drawText(QRectF(slotLeft, plot.bottom(), slotWidth, h * LabelShare),
                         Qt::AlignHCenter | Qt::AlignTop, bar.label);
        // The next bar's count needs the larger font again.
        painter.setFont(font);
    }
    painter.restore();
}

} // namespace reports
