#include "reports/CourseStatistics.h"

#include "data/Connection.h"
#include "data/Cursor.h"
#include "data/Session.h"
#include "grades/GradeBands.h"

#include <QHash>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlResult>
#include <QVariant>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#ifdef TARUVIO_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace reports {

void ExactSum::add(double x) {
    const long double t = m_sum + x;
    if (std::fabs(static_cast<double>(m_sum)) >= std::fabs(x))
        m_compensation += (m_sum - t) + x;
    else
        m_compensation += (x - t) + m_sum;
    m_sum = t;
}

namespace {

// One course's scores as a multiset, counts by value: every figure of the course needs only how
// many times each score occurs, taken in ascending order, so memory stays the same however many
// grades there are. Half points from 0 to 100, what a school enters, are counted in place; any
// other score in an ordered map, one entry per distinct value.
class ScoreCounts {
public:
    void add(double score, qint64 times = 1) {
        const double twice = score * 2;
        if (twice >= 0 && twice <= 200 && !std::signbit(score) && twice == std::floor(twice))
            m_halfPoints[size_t(twice)] += times;
        else
            m_others[score] += times;
        m_count += times;
    }
    qint64 count() const { return m_count; }
    // f(score, times) for every distinct score, lowest first.
    template <typename F> void forEach(F f) const {
        auto other = m_others.begin();
        for (size_t i = 0; i < m_halfPoints.size(); ++i) {
            if (!m_halfPoints[i])
                continue;
            const double score = double(i) / 2;
            for (; other != m_others.end() && other->first < score; ++other)
                f(other->first, other->second);
            f(score, m_halfPoints[i]);
        }
        for (; other != m_others.end(); ++other)
            f(other->first, other->second);
    }

private:
    std::array<qint64, 201> m_halfPoints{};
    std::map<double, qint64> m_others;
    qint64 m_count = 0;
};

// The figures as from the scores sorted ascending and taken one by one: the sums add the same
// terms in the same order as a sorted list would, so they come out the same to the last bit.
void finish(CourseFigures& figures, const ScoreCounts& scores) {
    figures.count = scores.count();
    if (scores.count() == 0)
        return;
    ExactSum sum;
    qint64 passed = 0;
    const QStringList& words = grades::BandWords();
    // The places (from 0) of the middle score, or of the two either side of the middle.
    const qint64 upper = scores.count() / 2;
    const qint64 lower = scores.count() % 2 ? upper : upper - 1;
    double atLower = 0, atUpper = 0;
    qint64 seen = 0;
    scores.forEach([&](double score, qint64 times) {
        if (seen == 0)
            figures.lowest = score;
        figures.highest = score;
        for (qint64 i = 0; i < times; ++i)
            sum.add(score);
        if (score >= 60)
            passed += times;
        else
            figures.resits += times;
        if (const std::optional<QString> word = grades::bandWord(score))
            figures.bands[size_t(words.indexOf(*word))] += times;
        else
            figures.outsideBands += times;
        if (score >= 0 && score <= 100)
            figures.histogram[size_t(std::min(9, int(score / 10)))] += times;
        if (seen <= lower && lower < seen + times)
            atLower = score;
        if (seen <= upper && upper < seen + times)
            atUpper = score;
        seen += times;
    });
    const long double n = static_cast<long double>(scores.count());
    const long double mean = sum.value() / n;
    ExactSum squares;
    scores.forEach([&](double score, qint64 times) {
        const long double d = score - mean;
        const double square = static_cast<double>(d * d);
        for (qint64 i = 0; i < times; ++i)
            squares.add(square);
    });
    figures.mean = static_cast<double>(mean);
    figures.median = lower == upper ? atUpper : (atLower + atUpper) / 2;
    figures.deviation = static_cast<double>(std::sqrt(squares.value() / n));
    figures.passRate = static_cast<double>(static_cast<long double>(passed) / n);
}

// A grade's score as a number, or nothing for a grade entered without one (Null, or a value
// that is no finite number).
std::optional<double> scoreOf(const QVariant& score) {
    bool ok = false;
    const double value = score.isNull() ? 0 : score.toDouble(&ok);
    if (ok && std::isfinite(value))
        return value;
    return std::nullopt;
}

struct CourseScores {
    ScoreCounts scored;
    qint64 ungraded = 0;

    void add(const std::optional<double>& score, qint64 times = 1) {
        if (score)
            scored.add(*score, times);
        else
            ungraded += times;
    }
    void merge(const CourseScores& other) {
        other.scored.forEach([this](double score, qint64 times) { scored.add(score, times); });
        ungraded += other.ungraded;
    }
};

QString whereOf(const StatisticsFilter& filter, QVariantList& values) {
    QString text;
    if (!filter.className.isEmpty()) {
        text += QStringLiteral(" WHERE 学号 IN (SELECT 学号 FROM 学生 WHERE 班级 = ?)");
        values << filter.className;
    }
    if (!filter.courseNumber.isEmpty()) {
        text += values.isEmpty() ? QStringLiteral(" WHERE 课程号 = ?")
                                 : QStringLiteral(" AND 课程号 = ?");
        values << filter.courseNumber;
    }
    return text;
}

#ifdef TARUVIO_HAVE_SQLITE3
// The courses' scores by the course number's bytes as the file holds them, looked up without a
// copy per grade: a table of the numbers' hashes, open addressing in a power of two, so one
// look-up costs a hash of a few bytes and a probe or two, a tenth of a node-based map's.
class CoursesByBytes {
public:
    CourseScores& operator[](std::string_view number) {
        const quint64 hash = hashOf(number);
        for (size_t i = size_t(hash) & (m_slots.size() - 1);; i = (i + 1) & (m_slots.size() - 1)) {
            const Slot& slot = m_slots[i];
            if (slot.course < 0)
                return insert(number, hash);
            if (slot.hash == hash && m_numbers[size_t(slot.course)] == number)
                return m_scores[size_t(slot.course)];
        }
    }
    size_t size() const { return m_numbers.size(); }
    const std::string& number(size_t i) const { return m_numbers[i]; }
    CourseScores& scores(size_t i) { return m_scores[i]; }

private:
    struct Slot {
        quint64 hash = 0;
        qint64 course = -1;
    };
    static quint64 hashOf(std::string_view bytes) {
        quint64 h = 14695981039346656037ull; // FNV-1a
        for (const char c : bytes)
            h = (h ^ quint8(c)) * 1099511628211ull;
        return h ^ (h >> 29);
    }
    CourseScores& insert(std::string_view number, quint64 hash) {
        m_numbers.emplace_back(number);
        m_scores.emplace_back();
        if (2 * m_numbers.size() > m_slots.size()) {
            std::vector<Slot> table(m_slots.size() * 2);
            for (size_t c = 0; c < m_numbers.size(); ++c)
                place(table, hashOf(m_numbers[c]), qint64(c));
            m_slots = std::move(table);
        } else {
            place(m_slots, hash, qint64(m_numbers.size() - 1));
        }
        return m_scores.back();
    }
    static void place(std::vector<Slot>& table, quint64 hash, qint64 course) {
        size_t i = size_t(hash) & (table.size() - 1);
        while (table[i].course >= 0)
            i = (i + 1) & (table.size() - 1);
        table[i] = Slot{hash, course};
    }

    std::vector<Slot> m_slots = std::vector<Slot>(1024);
    std::vector<std::string> m_numbers;
    std::vector<CourseScores> m_scores;
};

// A score as the driver would have given it: a number as a double, Null as a null text, a text
// (in a file older than the column's check) as a text.
std::optional<double> engineScore(sqlite3_value* value) {
    switch (sqlite3_value_type(value)) {
    case SQLITE_NULL:
        return std::nullopt;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
        const double number = sqlite3_value_double(value);
        return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
    }
    case SQLITE_BLOB:
        return scoreOf(QByteArray(static_cast<const char*>(sqlite3_value_blob(value)),
                                  sqlite3_value_bytes(value)));
    default:
        return scoreOf(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(value)),
                                         sqlite3_value_bytes(value)));
    }
}

sqlite3* engineHandle(const QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

// The courses the engine's function below counts into, while a statement of this thread runs it.
thread_local CoursesByBytes* t_counting = nullptr;

// taruvio_count_scores(课程号, 成绩), an aggregate the engine calls for every grade: no row goes
// back to the program, which saves the engine's step and its lock for every value.
void countScore(sqlite3_context* context, int, sqlite3_value** values) {
    if (!t_counting) {
        sqlite3_result_error(context, "taruvio_count_scores: nothing to count into", -1);
        return;
    }
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const std::string_view number(bytes ? bytes : "", size_t(sqlite3_value_bytes(values[0])));
    try {
        (*t_counting)[number].add(engineScore(values[1]));
    } catch (const std::bad_alloc&) { // nothing may unwind through the engine
        sqlite3_result_error_nomem(context);
    }
}

void countDone(sqlite3_context* context) {
    sqlite3_result_null(context);
}

// The counted courses by their numbers as the driver reads a text.
void keyCourses(CoursesByBytes& courses, const std::shared_ptr<data::Session>& session,
                QHash<QString, CourseScores>& byCourse) {
    for (size_t c = 0; c < courses.size(); ++c) {
        const std::string& number = courses.number(c);
        QString key = QString::fromUtf8(number.data(), qsizetype(number.size()));
        if (key.contains(QChar::ReplacementCharacter)) {
            // Not valid UTF-8: the number as the engine converts it, as the driver reads it.
            QSqlQuery convert(session->database());
            convert.prepare(QStringLiteral("SELECT CAST(? AS TEXT)"));
            convert.addBindValue(QByteArray(number.data(), qsizetype(number.size())));
            if (convert.exec() && convert.next())
                key = convert.value(0).toString();
        }
        // Two spellings the engine converts alike are one course, as the driver reads them.
        if (const auto same = byCourse.find(key); same != byCourse.end())
            same->merge(courses.scores(c));
        else
            byCourse.insert(key, std::move(courses.scores(c)));
    }
}

// On the file: the grades counted inside the engine, by taruvio_count_scores. The driver's copy
// of every value into a variant of its own costs several times the engine's read of the table.
// Returns false where the engine's connection cannot be reached or the function not made; the
// grades are then read through the driver.
bool countFileGrades(data::Connection& connection, const QString& where, const QVariantList& values,
                     QHash<QString, CourseScores>& byCourse) {
    const std::shared_ptr<data::Session> session = connection.session();
    if (sqlite3* handle = engineHandle(session->database())) {
        // Counted by the engine itself where the function can be made (it stays on the
        // connection; making it again while another statement runs fails, and the one made
        // before serves).
        sqlite3_create_function_v2(handle, "taruvio_count_scores", 2, SQLITE_UTF8, nullptr, nullptr,
                                   countScore, countDone, nullptr);
        QSqlQuery q(session->database());
        q.setForwardOnly(true);
        if (q.prepare(QStringLiteral("SELECT taruvio_count_scores(课程号, 成绩) FROM 学生与课程") +
                      where)) {
            for (const QVariant& v : values)
                q.addBindValue(v);
            CoursesByBytes courses;
            t_counting = &courses;
            const bool ran = q.exec();
            t_counting = nullptr;
            const QSqlError error = q.lastError();
            q.finish();
            if (!ran)
                throw session->error(error);
            keyCourses(courses, session, byCourse);
            return true;
        }
    }
    return false;
}
#endif

} // namespace

QList<CourseFigures> courseStatistics(data::Connection& connection,
                                      const StatisticsFilter& filter) {
    // The grades are read once, in the table's own order (a sort, or a walk through the index
    // on 课程号, reads the table in random order and costs several times as much); each is
    // counted by its score in its course, so memory does not grow with the grades. A class
    // narrows the grades to its students, each grade once however its student is listed.
    QVariantList values;
    const QString where = whereOf(filter, values);
    QHash<QString, CourseScores> byCourse;
    if (connection.session()->onServer()) {
        // A server counts the scores by value itself, its workers side by side: a few hundred
        // rows a course come back instead of every grade. Run as one statement (not through a
        // cursor, which the server plans for its first rows and runs without its workers).
        const std::shared_ptr<data::Session> session = connection.session();
        const data::ServerWait wait(*session);
        QSqlQuery q(session->database());
        q.setForwardOnly(true);
        if (!q.prepare(QStringLiteral("SELECT 课程号, 成绩, COUNT(*) FROM 学生与课程") + where +
                       QStringLiteral(" GROUP BY 课程号, 成绩")))
            throw session->error(q.lastError());
        for (const QVariant& v : std::as_const(values))
            q.addBindValue(v);
        if (!q.exec())
            throw session->error(q.lastError());
        while (q.next())
            byCourse[q.value(0).toString()].add(scoreOf(q.value(1)), q.value(2).toLongLong());
        const QSqlError error = q.lastError();
        q.finish();
        if (error.isValid())
            throw session->error(error);
    } else {
        bool read = false;
#ifdef TARUVIO_HAVE_SQLITE3
        read = countFileGrades(connection, where, values, byCourse);
#endif
        if (!read) {
            data::Cursor grades(
                connection,
                data::Query(QStringLiteral("SELECT 课程号, 成绩 FROM 学生与课程") + where, values));
            while (grades.next())
                byCourse[grades.value(0).toString()].add(scoreOf(grades.value(1)));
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
    while (rows.next()) {
        CourseFigures figures;
        figures.courseNumber = rows.value(0).toString();
        figures.courseName = rows.value(1).toString();
        // A course number listed twice in 课程 gives both rows its grades.
        const auto scores = byCourse.constFind(figures.courseNumber);
        if (scores != byCourse.cend()) {
            figures.ungraded = scores->ungraded;
            finish(figures, scores->scored);
        }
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
