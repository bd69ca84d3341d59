#pragma once

#include "reports/CourseStatistics.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

class QPainter;

// 成绩统计's bar charts, drawn with a plain painter so that the window, the preview, the printer
// and the PDF show the very same picture with the reports' fonts.
namespace reports {

enum class ChartKind {
    Bands,    // one bar per band word (优异 … 不及格), and one for scores outside every band
    Histogram // one bar per ten points, 0–9.99 … 90–100
};

struct ChartBar {
    QString label;
    qint64 count = 0;
    QRectF rect; // where the bar is filled; empty height for a count of 0
};

// The fill of every bar, which nothing else in a chart uses.
inline const QColor ChartBarColor(0x3A, 0x6E, 0xA5);

// The bars of a course's chart laid out in area: the tallest bar reaches the plot's top, the
// others in proportion to their counts (none taller for a course without grades), beside a
// margin for the axis labels. The band chart's last bar ("100 分以上") is left out when no
// score is outside the bands.
QList<ChartBar> chartBars(const CourseFigures& figures, ChartKind kind, const QRectF& area);

// Paints the chart: its title, the bars, each bar's count above it and its label below, and the
// axis; "没有成绩" in the middle of a course without grades.
void paintChart(QPainter& painter, const CourseFigures& figures, ChartKind kind,
                const QRectF& area);

} // namespace reports
