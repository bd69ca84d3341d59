#pragma once

#include "reports/CourseStatistics.h"
#include "reports/PagedDocument.h"

#include <QDate>
#include <QList>
#include <QString>

// 成绩统计 on paper, on landscape A4 (the table has sixteen columns). One course: its figures and
// its band chart and histogram on one page under a heading that names the course, the class and
// the day. Several: the table of figures one course a row, then each course's two charts under
// a heading of its own, two courses to a page, a course's heading never apart from its charts.
namespace reports {

struct StatisticsReportInput {
    QList<CourseFigures> figures;
    QString courses = QStringLiteral("全部课程"); // what was chosen, as the window says it
    QString className;                           // the class chosen; empty for the whole school
    QDate printed = QDate::currentDate();
};

class StatisticsDocument final : public LaidOutDocument {
public:
    explicit StatisticsDocument(StatisticsReportInput input);

    QString name() const override { return QStringLiteral("成绩统计"); }
    QString caption() const override { return QStringLiteral("Taruvio - 成绩统计"); }

    const StatisticsReportInput& input() const { return m_input; }

private:
    // The figures are worked out already: every page is laid out at once.
    void layOut() override;

    StatisticsReportInput m_input;
};

// The note every showing of the figures carries, in the window and on paper.
QString statisticsNote();

} // namespace reports
