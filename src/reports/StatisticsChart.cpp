/*
 * Turns one course's figures into a bar chart in two stages: chartLayout computes every text and
 * rectangle, and paintChart calls it and draws the result. The bars come first, because the
 * tallest count sets the ticks, the top tick sets the scale and the width of the number column,
 * and those fix the plot in which the bars are placed. Nearly all lengths are multiples of one
 * text size taken from the area's height, so a chart scales as a whole. No state is kept between
 * calls.
 */
#include "reports/StatisticsChart.h"

#include "grades/GradeBands.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>

namespace reports {

namespace {

// Lengths in the texts' size, so that a chart reads alike on the screen and on paper.
constexpr double TextShare = 0.05;      // of the area's height
constexpr double TitleLines = 1.6;      // the chart's title
constexpr double CountLines = 1.3;      // a count above a bar that reaches the top
constexpr double LabelLines = 1.4;      // the bars' labels under the axis
constexpr double AxisTitleLines = 1.4;  // the x-axis's title under the labels
constexpr double DigitWidth = 0.62;     // of a digit, for the tick values' column
constexpr double GapShare = 0.3;        // of each bar's slot, split on both sides
// Steps above zero, so an axis has at most six ticks with the 0.
constexpr int MostSteps = 5;

QString chartTitle(const CourseFigures& figures, ChartKind kind, const QString& className) {
    QString course = QStringLiteral("%1 %2").arg(figures.courseNumber, figures.courseName);
    if (!className.isEmpty())
        course += QStringLiteral(" · ") + className;
    return QStringLiteral("%1 — %2(%3 个成绩)")
        .arg(course,
             kind == ChartKind::Bands ? QStringLiteral("各分数段人数")
                                      : QStringLiteral("每 10 分一段的人数"))
        .arg(figures.count);
}

// Fills in labels and counts only; the three rectangles stay empty until chartLayout knows the
// scale.
QList<ChartBar> barsOf(const CourseFigures& figures, ChartKind kind) {
    QList<ChartBar> bars;
    if (kind == ChartKind::Bands) {
        // The band words run from the top band down; the chart runs from the lowest up, as the
        // histogram beside it does.
        const QStringList& words = grades::BandWords();
        // Word i and bands[i] belong together, so both are read with the same index while it runs
        // backwards.
        for (int i = int(words.size()) - 1; i >= 0; --i)
            bars << ChartBar{words.at(i), figures.bands[size_t(i)], {}, {}, {}};
        if (figures.outsideBands > 0)
            bars << ChartBar{QStringLiteral("100 分以上"), figures.outsideBands, {}, {}, {}};
    } else {
        // Labels run 0–9, 10–19 and so on; the last is 90–100 because it also takes the full mark.
        for (int i = 0; i < 10; ++i)
            bars << ChartBar{QStringLiteral("%1–%2").arg(i * 10).arg(i == 9 ? 100 : i * 10 + 9),
                             figures.histogram[size_t(i)],
                             {},
                             {},
                             {}};
    }
    return bars;
}

// The largest pixel size, at most size, at which every text fits its width.
double fittingSize(const QFont& font, double size, const QStringList& texts, double width) {
    QFont probe = font;
    // QFont takes whole pixel sizes above 0, so the fraction is cut and 1 is the least.
    probe.setPixelSize(std::max(1, int(size)));
    const QFontMetricsF metrics(probe);
    double widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    // The second test covers an empty list or blank texts, which would otherwise divide by zero
    // below.
    if (widest <= width || widest <= 0)
        return size;
    // Text width grows about in proportion to the size: at size 20 a text 120 wide in a width of
    // 90 gives 20 * 90 / 120 = 15. A result under 6 becomes 6.
    return std::max(6.0, size * width / widest);
}

// Works on its own copy of the font, so the base font stays as it was for the next size.
QFont sized(QFont font, double size) {
    font.setPixelSize(std::max(1, int(size)));
    return font;
}

} // namespace

QList<qint64> tickValues(qint64 tallest) {
    // With no grades the axis still runs from 0 to 1, so axisMax is at least 1 and chartLayout can
    // divide by it.
    const qint64 top = std::max<qint64>(1, tallest);
    qint64 step = 1;
    // Tries 1, 2, 5, 10, 20, 50 and so on, and stops at the first step that needs no more than
    // MostSteps. For a tallest bar of 37 these need 37, 19, 8 and then 4 steps, so the step is 10
    // and the ticks are 0, 10, 20, 30, 40.
    for (qint64 power = 1;; power *= 10) {
        const qint64 candidates[] = {power, 2 * power, 5 * power};
        const auto fits = std::find_if(std::begin(candidates), std::end(candidates),
                                       [&](qint64 s) { return (top + s - 1) / s <= MostSteps; });
        if (fits != std::end(candidates)) {
            step = *fits;
            break;
        }
    }
    QList<qint64> ticks;
    // Rounded up, so the last tick is never below the tallest bar.
    const qint64 steps = (top + step - 1) / step;
    for (qint64 i = 0; i <= steps; ++i)
        ticks << i * step;
    return ticks;
}

ChartLayout chartLayout(const CourseFigures& figures, ChartKind kind, const QRectF& area,
                        const QString& className) {
    ChartLayout chart;
    chart.title = chartTitle(figures, kind, className);
    chart.xTitle = kind == ChartKind::Bands ? QStringLiteral("分数段") : QStringLiteral("成绩");
    chart.yTitle = QStringLiteral("人数");
    chart.bars = barsOf(figures, kind);

    qint64 tallest = 0;
    for (const ChartBar& bar : std::as_const(chart.bars))
        tallest = std::max(tallest, bar.count);
    const QList<qint64> values = tickValues(tallest);
    chart.axisMax = values.last();

    // The unit for the lengths below: an area 400 high gives 20, hence a title box 32 high and a
    // plot from 58 to 344 below the area's top.
    const double t = std::max(1.0, area.height() * TextShare);
    chart.textSize = t;
    chart.titleRect = QRectF(area.left(), area.top(), area.width(), t * TitleLines);
    // The top tick is the largest value, so its digits are enough for the whole column.
    const double digits = double(QString::number(chart.axisMax).size());
    const double yTitleWidth = t * 1.5;
    const double tickColumn = digits * t * DigitWidth + t * 0.6; // the values and the marks
    const double left = area.left() + yTitleWidth + tickColumn;
    const double right = area.right() - t * 0.5;
    const double top = chart.titleRect.bottom() + t * CountLines;
    const double bottom = area.bottom() - t * (LabelLines + AxisTitleLines);
    // In a very small area the margins could cross; the plot is kept at least 1 wide and 1 high.
    chart.plot = QRectF(QPointF(left, top), QPointF(std::max(left + 1, right),
                                                    std::max(top + 1, bottom)));
    const QRectF& plot = chart.plot;
    chart.yTitleRect = QRectF(area.left(), plot.top(), yTitleWidth, plot.height());
    chart.xTitleRect =
        QRectF(plot.left(), plot.bottom() + t * LabelLines, plot.width(), t * AxisTitleLines);

    // y grows downwards, so values are subtracted from the bottom: 0 lies on the x-axis and
    // axisMax on the plot's top edge.
    for (const qint64 value : values)
        chart.ticks << ChartTick{
            value, plot.bottom() - plot.height() * double(value) / double(chart.axisMax)};

    const double slot = plot.width() / double(chart.bars.size());
    for (int i = 0; i < chart.bars.size(); ++i) {
        ChartBar& bar = chart.bars[i];
        // Same scale as the ticks, so a bar ends exactly on the gridline of its count.
        const double height = plot.height() * double(bar.count) / double(chart.axisMax);
        const double slotLeft = plot.left() + slot * i;
        // In a slot 100 wide the bar runs from 15 to 85, which leaves 30 between neighbours.
        bar.rect = QRectF(slotLeft + slot * GapShare / 2, plot.bottom() - height,
                          slot * (1 - GapShare), height);
        // For a bar that reaches axisMax this box fills the CountLines of space kept between the
        // title and the plot.
        bar.countRect = QRectF(slotLeft, bar.rect.top() - t * CountLines, slot, t * CountLines);
        bar.labelRect = QRectF(slotLeft, plot.bottom(), slot, t * LabelLines);
    }
    return chart;
}

void paintChart(QPainter& painter, const CourseFigures& figures, ChartKind kind,
                const QRectF& area, const QString& className) {
    const ChartLayout chart = chartLayout(figures, kind, area, className);
    const QRectF& plot = chart.plot;
    const double t = chart.textSize;
    // Paired with the restore at the end, which gives the caller back its pen, font and the
    // transform changed for the y-axis's title.
    painter.save();
    const QFont base = painter.font();
    const QFont font = sized(base, t);
    // Lines in proportion to the texts: a pixel on the screen, about a point's half on paper.
    const QPen axisPen(Qt::black, std::max(1.0, t / 12));
    const QPen gridPen(ChartGridColor, std::max(1.0, t / 20));

    painter.setPen(Qt::black);
    painter.setFont(sized(base, fittingSize(base, t * 1.05, {chart.title}, area.width())));
    painter.drawText(chart.titleRect, Qt::AlignCenter, chart.title);

    // The gridlines first: the bars cover them.
    painter.setPen(gridPen);
    // The tick at 0 gets no gridline, since the x-axis is drawn there.
    for (const ChartTick& tick : chart.ticks)
        if (tick.value > 0)
            painter.drawLine(QPointF(plot.left(), tick.y), QPointF(plot.right(), tick.y));
    for (const ChartBar& bar : chart.bars)
        if (bar.rect.height() > 0)
            painter.fillRect(bar.rect, ChartBarColor);

    // The axes come after the bars so that the fill does not cover the baseline.
    painter.setPen(axisPen);
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    const double mark = t * 0.3;
    painter.setFont(font);
    for (const ChartTick& tick : chart.ticks) {
        painter.setPen(axisPen);
        painter.drawLine(QPointF(plot.left() - mark, tick.y), QPointF(plot.left(), tick.y));
        painter.setPen(Qt::black);
        // The box is 2t high and centred on the tick, so the number lines up with its mark; it
        // ends 0.2t before the mark. Of the column's extra 0.6t, mark and gap use 0.5t.
        painter.drawText(QRectF(chart.yTitleRect.right(), tick.y - t, plot.left() - mark - t * 0.2 -
                                                                        chart.yTitleRect.right(),
                                2 * t),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(tick.value));
    }

    painter.setPen(Qt::black);
    if (figures.count == 0)
        painter.drawText(plot, Qt::AlignCenter, QStringLiteral("没有成绩"));

    // Counts and labels in a size at which the widest fits its bar's slot.
    if (!chart.bars.isEmpty()) {
        QStringList labels, counts;
        for (const ChartBar& bar : chart.bars) {
            labels << bar.label;
            counts << QString::number(bar.count);
        }
        // All slots are equally wide, so the first stands for every bar; the 5% held back keeps
        // neighbouring texts apart.
        const double room = chart.bars.first().labelRect.width() * 0.95;
        // One size for all the counts, set by the widest, and below another for all the labels, so
        // a long label does not shrink the counts.
        painter.setFont(sized(base, fittingSize(base, t, counts, room)));
        for (const ChartBar& bar : chart.bars)
            painter.drawText(bar.countRect, Qt::AlignHCenter | Qt::AlignBottom,
                             QString::number(bar.count));
        painter.setFont(sized(base, fittingSize(base, t, labels, room)));
        for (const ChartBar& bar : chart.bars)
            painter.drawText(bar.labelRect, Qt::AlignHCenter | Qt::AlignVCenter, bar.label);
    }

    // Back to the normal size, as the labels may have been drawn smaller.
    painter.setFont(font);
    painter.drawText(chart.xTitleRect, Qt::AlignHCenter | Qt::AlignVCenter, chart.xTitle);
    // The y-axis's title reads upwards beside the tick values.
    painter.translate(chart.yTitleRect.center());
    // The origin is now the centre of the title's box, so the turn keeps the text in place.
    painter.rotate(-90);
    // Width and height change places because the box is given in turned coordinates; once rotated
    // it covers yTitleRect exactly.
    const QRectF turned(-chart.yTitleRect.height() / 2, -chart.yTitleRect.width() / 2,
                        chart.yTitleRect.height(), chart.yTitleRect.width());
    painter.drawText(turned, Qt::AlignCenter, chart.yTitle);
    painter.restore();
}

} // namespace reports
