#pragma once

#include "reports/CourseStatistics.h"
#include "reports/PagedDocument.h"

#include <QDate>
#include <QList>
#include <QString>

// 成绩统计 on paper: the figures one course a row, beneath them the band chart and the histogram
// of the course chosen, on landscape A4 (the table has sixteen columns).
namespace reports {

struct StatisticsReportInput {
    QList<CourseFigures> figures;
    QString courses = QStringLiteral("全部课程"); // what was chosen, as the window says it
    QString className = QStringLiteral("全部班级");
    int chartRow = -1; // the row whose charts are printed; none for -1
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
