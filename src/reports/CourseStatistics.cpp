/*
 * Works out score figures per course and lays them out as table columns. courseStatistics() reads
 * the grades in one query, gathers them in a hash by course number, then walks the courses and has
 * finish() turn each list of scores into counts, mean, median, deviation and bands. The cell
 * functions at the end share the column order of the Column enum: statisticsHeadings() names the
 * columns, while statisticsText() and statisticsValue() give one cell as shown or as a raw value.
 */
#include "reports/CourseStatistics.h"

#include "data/Cursor.h"
#include "grades/GradeBands.h"

#include <QHash>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <vector>

namespace reports {

namespace {

// A sum that loses nothing to the order of its terms: the same figures on either engine,
// whatever order the scores of a course arrive in.
class ExactSum {
public:
    // Compensated summation: t is the rounded total, and the digits that rounding dropped are
    // recovered by starting the subtraction from the larger operand. Swapping the two branches
    // would lose those digits.
    void add(double x) {
        const long double t = m_sum + x;
        if (std::fabs(static_cast<double>(m_sum)) >= std::fabs(x))
            m_compensation += (m_sum - t) + x;
        else
            m_compensation += (x - t) + m_sum;
        m_sum = t;
    }
    long double value() const { return m_sum + m_compensation; }

private:
    long double m_sum = 0;
    long double m_compensation = 0;
};

// Expects freshly made figures, since most counters are only incremented, and sorts the caller's
// scores in place. Scores 50, 60, 70 and 90 give 1 resit, pass rate 0.75, mean 67.5 and median 65.
void finish(CourseFigures& figures, std::vector<double>& scores) {
    figures.count = qint64(scores.size());
    if (scores.empty())
        return;
    // The median, lowest and highest below are read by position and rely on this order.
    std::sort(scores.begin(), scores.end());
    ExactSum sum;
    qint64 passed = 0;
    const QStringList& words = grades::BandWords();
    for (const double score : scores) {
        sum.add(score);
        if (score >= 60)
            ++passed;
        else
            ++figures.resits;
        // The word's position is the slot, so a word from bandWord() has to be among the first
        // five of BandWords(); an index of -1 would fall far outside the array.
        if (const std::optional<QString> word = grades::bandWord(score))
            ++figures.bands[size_t(words.indexOf(*word))];
        else
            ++figures.outsideBands;
        // The range is tested first because int() truncates toward zero and would put -5 in slot
        // 0. The cap puts 100, which divides to 10, in slot 9 with the nineties.
        if (score >= 0 && score <= 100)
            ++figures.histogram[size_t(std::min(9, int(score / 10)))];
    }
    const long double n = static_cast<long double>(scores.size());
    const long double mean = sum.value() / n;
    // Needs a second pass, as the mean must be known first. Scores 60 and 80 have mean 70, squares
    // 100 + 100 and so a deviation of 10.
    ExactSum squares;
    for (const double score : scores) {
        const long double d = score - mean;
        squares.add(static_cast<double>(d * d));
    }
    const size_t middle = scores.size() / 2;
    figures.mean = static_cast<double>(mean);
    // With four scores middle is 2 and the central pair sits at 1 and 2; with five, middle is the
    // central score itself.
    figures.median = scores.size() % 2 ? scores[middle] : (scores[middle - 1] + scores[middle]) / 2;
    figures.lowest = scores.front();
    figures.highest = scores.back();
    figures.deviation = static_cast<double>(std::sqrt(squares.value() / n));
    figures.passRate = static_cast<double>(static_cast<long double>(passed) / n);
}

} // namespace

QList<CourseFigures> courseStatistics(data::Connection& connection,
                                      const StatisticsFilter& filter) {
    // The grades in the table's own order, one pass (a sort or an index walk over a school's
    // grades costs several times as much); each course's scores kept as numbers only, 8 bytes a
    // grade, until its figures are worked out. A class narrows the grades to its students, each
    // grade once however its student is listed.
    QString text = QStringLiteral("SELECT 课程号, 成绩 FROM 学生与课程");
    QVariantList values;
    if (!filter.className.isEmpty()) {
        text += QStringLiteral(" WHERE 学号 IN (SELECT 学号 FROM 学生 WHERE 班级 = ?)");
        values << filter.className;
    }
    if (!filter.courseNumber.isEmpty()) {
        // The values are bound in the order of the ? marks, class first; an empty list also means
        // that no WHERE has been written yet.
        text += values.isEmpty() ? QStringLiteral(" WHERE 课程号 = ?")
                                 : QStringLiteral(" AND 课程号 = ?");
        values << filter.courseNumber;
    }
    struct Scores {
        std::vector<double> scored;
        qint64 ungraded = 0;
    };
    QHash<QString, Scores> byCourse;
    {
        data::Cursor grades(connection, data::Query(text, values));
        while (grades.next()) {
            Scores& course = byCourse[grades.value(0).toString()];
            const QVariant score = grades.value(1);
            bool ok = false;
            // A null leaves ok false, so it counts as ungraded, like text that is no number or a
            // value that is not finite. None of them enters the mean as 0.
            const double value = score.isNull() ? 0 : score.toDouble(&ok);
            if (ok && std::isfinite(value))
                course.scored.push_back(value);
            else
                ++course.ungraded;
        }
    }

    // Every course, also one nobody sat.
    QString courses = QStringLiteral("SELECT 课程号, 课程名称 FROM 课程");
    QVariantList courseValues;
    if (!filter.courseNumber.isEmpty()) {
        courses += QStringLiteral(" WHERE 课程号 = ?");
        courseValues << filter.courseNumber;
    }
    courses += QStringLiteral(" ORDER BY 课程号, 课程名称");
    QList<CourseFigures> result;
    data::Cursor rows(connection, data::Query(courses, courseValues));
    // The rows come from 课程, so grades under a number not listed there are read but appear in no
    // row. A course without grades gets an empty Scores from value().
    while (rows.next()) {
        CourseFigures figures;
        figures.courseNumber = rows.value(0).toString();
        figures.courseName = rows.value(1).toString();
        // A copy: a course number listed twice in 课程 gives both rows its grades.
        Scores scores = byCourse.value(figures.courseNumber);
        figures.ungraded = scores.ungraded;
        finish(figures, scores.scored);
        result << figures;
    }
    return result;
}

namespace {

// Follows the order of statisticsHeadings(): the bands fill columns 10 to 14, Outside is 15 and
// ColumnCount 16. A sixth band would need the 5 here and the bands array changed together.
enum Column {
    Number,
    Name,
    Count,
    Mean,
    Median,
    Highest,
    Lowest,
    Deviation,
    PassRate,
    Resits,
    FirstBand, // 优异 … 不及格
    Outside = FirstBand + 5,
    ColumnCount
};

// Empty both for a missing figure and for a column of another kind; either ends as "—" in a cell.
std::optional<double> figureOf(const CourseFigures& f, int column) {
    switch (column) {
    case Mean:
        return f.mean;
    case Median:
        return f.median;
    case Highest:
        return f.highest;
    case Lowest:
        return f.lowest;
    case Deviation:
        return f.deviation;
    case PassRate:
        return f.passRate;
    default:
        return std::nullopt;
    }
}

// Empty means that the column is no count; a count of zero comes back as 0, so it is shown and not
// dashed.
std::optional<qint64> countOf(const CourseFigures& f, int column) {
    if (column == Count)
        return f.count;
    if (column == Resits)
        return f.resits;
    if (column >= FirstBand && column < Outside)
        return f.bands[size_t(column - FirstBand)];
    if (column == Outside)
        return f.outsideBands;
    return std::nullopt;
}

} // namespace

QStringList statisticsHeadings() {
    QStringList headings{QStringLiteral("课程号"), QStringLiteral("课程名称"),
                         QStringLiteral("人数"),   QStringLiteral("平均分"),
                         QStringLiteral("中位数"), QStringLiteral("最高分"),
                         QStringLiteral("最低分"), QStringLiteral("标准差"),
                         QStringLiteral("及格率"), QStringLiteral("补考人数")};
    headings << grades::BandWords() << QStringLiteral("100 分以上");
    Q_ASSERT(headings.size() == ColumnCount);
    return headings;
}

QString statisticsText(const CourseFigures& figures, int column) {
    if (column == Number)
        return figures.courseNumber;
    if (column == Name)
        return figures.courseName;
    if (const std::optional<qint64> count = countOf(figures, column))
        return QString::number(*count);
    // Taken before figureOf(), which would show a share of 0.875 as 0.9 instead of 87.5%.
    if (column == PassRate)
        return percentText(figures.passRate);
    return figureText(figureOf(figures, column));
}

// Counts stay integers and the other figures doubles inside the variant, so an export receives
// numbers, with text only for the course's number and name and the dash.
QVariant statisticsValue(const CourseFigures& figures, int column) {
    if (column == Number)
        return figures.courseNumber;
    if (column == Name)
        return figures.courseName;
    if (const std::optional<qint64> count = countOf(figures, column))
        return *count;
    const std::optional<double> value = figureOf(figures, column);
    return value ? QVariant(*value) : QVariant(QStringLiteral("—"));
}

QString figureText(const std::optional<double>& value) {
    return value ? QString::number(*value, 'f', 1) : QStringLiteral("—");
}

QString percentText(const std::optional<double>& share) {
    return share ? QString::number(*share * 100, 'f', 1) + QLatin1Char('%') : QStringLiteral("—");
}

} // namespace reports
