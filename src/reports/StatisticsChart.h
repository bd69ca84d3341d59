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
    Bands,    // one bar per band word, 不及格 … 优异, and one for scores outside every band
    Histogram // one bar per ten points, 0–9.99 … 90–100
};

struct ChartBar {
    QString label;
    qint64 count = 0;
    QRectF rect;      // where the bar is filled; empty height for a count of 0
    QRectF countRect; // the count, just above the bar
    QRectF labelRect; // the label, under the axis
};

struct ChartTick {
    qint64 value = 0;
    double y = 0; // the height of the value on the y-axis, and of its gridline
};

// Where everything of one chart goes, worked out before anything is painted so that the
// picture can be checked without reading pixels.
struct ChartLayout {
    QString title; // course, class where one is chosen, what is counted, the number of grades
    QString xTitle;
    QString yTitle;
    QRectF titleRect;
    QRectF xTitleRect;
    QRectF yTitleRect; // the title reads upwards in this box
    QRectF plot;       // the bars' box: the x-axis is its bottom, the y-axis its left
    double textSize = 0; // pixel size of the texts, in the area's units
    qint64 axisMax = 1;  // the top tick; a bar of that count reaches the plot's top
    QList<ChartTick> ticks; // 0 first, up to axisMax, in equal round steps
    QList<ChartBar> bars;   // left to right, lowest scores first
};

// The fill of every bar, which nothing else in a chart uses.
inline const QColor ChartBarColor(0x3A, 0x6E, 0xA5);
// The gridlines, light enough to read the bars over.
inline const QColor ChartGridColor(0xD9, 0xD9, 0xD9);

// The y-axis's values for a chart whose tallest bar is `tallest`: from 0 in a step of 1, 2 or 5
// times a power of ten, the fewest steps up to five that reach the tallest bar.
QList<qint64> tickValues(qint64 tallest);

// The chart of a course laid out in area. The band chart's last bar ("100 分以上") is left out
// when no score is outside the bands. className is the class the figures are of, empty for the
// whole school.
ChartLayout chartLayout(const CourseFigures& figures, ChartKind kind, const QRectF& area,
                        const QString& className = QString());

// Paints the chart as chartLayout() lays it out: its title, the y-axis with its ticks and
// gridlines, the bars with each count above and its label below, the axes' titles; "没有成绩" in
// the middle of a course without grades.
void paintChart(QPainter& painter, const CourseFigures& figures, ChartKind kind,
                const QRectF& area, const QString& className = QString());

} // namespace reports
