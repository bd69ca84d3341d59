#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <array>
#include <optional>

namespace data {
class Connection;
}

// A term's figures per course: how many sat it, the spread of their scores, and how many fall in
// each band of the remark rule. The scores are the stored numbers, every one of them; rounding is
// for display only.
namespace reports {

// A sum that loses nothing to the order of its terms (compensated, in long double): the same
// figures on either engine, whatever order the scores of a course arrive in.
class ExactSum {
public:
    void add(double x);
    long double value() const { return m_sum + m_compensation; }

private:
    long double m_sum = 0;
    long double m_compensation = 0;
};

struct CourseFigures {
    QString courseNumber;
    QString courseName;
    qint64 count = 0;    // grades with a score
    qint64 ungraded = 0; // grades entered without a score
    // Empty for a course without scores: nothing to divide by.
    std::optional<double> mean;
    std::optional<double> median;
    std::optional<double> highest;
    std::optional<double> lowest;
    std::optional<double> deviation; // the population's standard deviation (divided by n)
    std::optional<double> passRate;  // the share of scores of 60 or more, 0 to 1
    qint64 resits = 0;               // scores below 60, as the resit report lists them
    // Scores per band, in the order of grades::BandWords() (优异 first); beside them the scores
    // no band takes (above 100).
    std::array<qint64, 5> bands{};
    qint64 outsideBands = 0;
    // Scores per ten points: 0–9.99, 10–19.99, …, 90–100; a score below 0 or above 100 is in
    // neither end.
    std::array<qint64, 10> histogram{};
};

struct StatisticsFilter {
    QString courseNumber; // empty: every course
    QString className;    // empty: every student
};

// One row per course of 课程 (in 课程号 order), also for a course nobody sat. The grades are read
// in one pass and counted by score in their course, so memory grows with the distinct scores of
// the courses (201 half points from 0 to 100 each, in place), never with the grades; the figures
// are those of each course's scores sorted and taken one by one. Throws data::DbError.
QList<CourseFigures> courseStatistics(data::Connection& connection,
                                      const StatisticsFilter& filter = {});

// A figure as the window and the report show it: one decimal, or "—" where there is none.
QString figureText(const std::optional<double>& value);
// A share as a percentage with one decimal ("87.5%"), or "—".
QString percentText(const std::optional<double>& share);

// The columns of a table of figures, one course a row, as the window's grid, its exports and the
// printed report show them: 课程号, 课程名称, 人数, the spread, 及格率, 补考人数, the bands.
QStringList statisticsHeadings();
// A cell as shown: counts as they are (0 for a course nobody sat), the other figures rounded to
// one decimal, "—" where there is none.
QString statisticsText(const CourseFigures& figures, int column);
// A cell as exported: the stored number itself, unrounded (a share as a fraction of 1); "—"
// where there is none.
QVariant statisticsValue(const CourseFigures& figures, int column);

} // namespace reports
