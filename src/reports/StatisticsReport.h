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

class StatisticsDocument final : public PagedDocument {
public:
    explicit StatisticsDocument(StatisticsReportInput input);

    QString name() const override { return QStringLiteral("成绩统计"); }
    QString caption() const override { return QStringLiteral("Taruvio - 成绩统计"); }
    const PageGeometry& geometry() const override { return m_geometry; }
    void setGeometry(const PageGeometry& geometry) override;
    // The figures are worked out already: every page is laid out at once.
    bool fetch(int, int = -1) override { return true; }
    bool isComplete() const override { return true; }
    void stop() override {}
    int pageCount() const override { return int(m_pages.size()); }
    Page page(int index) const override { return m_pages.at(index); }

    const StatisticsReportInput& input() const { return m_input; }

private:
    void layOut();

    StatisticsReportInput m_input;
    PageGeometry m_geometry;
    QList<Page> m_pages;
};

// The note every showing of the figures carries, in the window and on paper.
QString statisticsNote();

} // namespace reports
