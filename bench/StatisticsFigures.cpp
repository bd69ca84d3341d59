/*
 * Sets the program's course statistics beside a plain sqlite3 reading of the same grades, in
 * memory, result and time. The plain side collects each course's scores and works out its figures
 * from the sorted list. Results are compared bit for bit, which makes the order of roundings in
 * figuresOf part of the contract. Failures to open or read end the process through qFatal.
 */
#include "StatisticsFigures.h"

#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "reports/CourseStatistics.h"
#include "session/ModuleMain.h"

#include <QHash>

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace bench {

namespace {

// The plain program's figures of one course: what 成绩统计 shows, from its scores sorted.
struct PlainFigures {
    qint64 count = 0;
    double mean = 0, median = 0, lowest = 0, highest = 0, deviation = 0, passRate = 0;
};

// Needs at least one score, as it divides by the count and reads both ends of the list. Sorts the
// caller's vector in place. Scores 50 and 70 give mean 60, median 60, deviation 10 and pass rate
// 0.5.
PlainFigures figuresOf(std::vector<double>& scores) {
    PlainFigures f;
    f.count = qint64(scores.size());
    std::sort(scores.begin(), scores.end());
    reports::ExactSum sum;
    qint64 passed = 0;
    for (const double s : scores) {
        sum.add(s);
        // The comparison adds 1 or 0; exactly 60 passes.
        passed += s >= 60;
    }
    const long double n = static_cast<long double>(scores.size());
    const long double mean = sum.value() / n;
    reports::ExactSum squares;
    for (const double s : scores) {
        const long double d = s - mean;
        // Squared in long double and rounded to double once, just before it is added. Rounding
        // elsewhere could change the last bit.
        squares.add(static_cast<double>(d * d));
    }
    const size_t middle = scores.size() / 2;
    f.mean = static_cast<double>(mean);
    // With four scores 50, 60, 70, 90 middle is 2, so the median is (60 + 70) / 2 = 65. An odd
    // count takes the middle score itself.
    f.median = scores.size() % 2 ? scores[middle] : (scores[middle - 1] + scores[middle]) / 2;
    f.lowest = scores.front();
    f.highest = scores.back();
    // Divides by n, not n - 1: the deviation of the whole course, not an estimate from a sample.
    f.deviation = static_cast<double>(std::sqrt(squares.value() / n));
    f.passRate = static_cast<double>(static_cast<long double>(passed) / n);
    return f;
}

// The floor: a plain sqlite3 program reading every grade of the file in the table's order,
// keeping each course's scores and sorting them, as 成绩统计 first did.
std::unordered_map<std::string, PlainFigures> plainStatistics(const QString& file) {
    std::unordered_map<std::string, PlainFigures> figures;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        qFatal("cannot open %s", qPrintable(file));
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT 课程号, 成绩 FROM 学生与课程", -1, &statement, nullptr) !=
        SQLITE_OK)
        qFatal("%s", sqlite3_errmsg(db));
    std::unordered_map<std::string, std::vector<double>> scores;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // A grade without a score is left out. A course with no score at all gets no entry, which
        // also keeps empty lists from figuresOf.
        if (sqlite3_column_type(statement, 1) == SQLITE_NULL)
            continue;
        // Text is asked for before its byte length, so the length is that of the UTF-8 form.
        // SQLite's pointer lasts only until the next step, hence the copy into a string.
        const auto* course = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        scores[std::string(course ? course : "", size_t(sqlite3_column_bytes(statement, 0)))]
            .push_back(sqlite3_column_double(statement, 1));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    for (auto& [course, list] : scores)
        figures.emplace(course, figuresOf(list));
    return figures;
}

// Opens a new connection on each call, so opening it is part of each measurement.
QList<reports::CourseFigures> ourStatistics() {
    data::Connection connection;
    connection.setConnectionString(session::RuntimeConnectionText());
    connection.open();
    return reports::courseStatistics(connection);
}

// Compares the bytes, so even 0.0 and -0.0 differ. A figure missing on our side never matches.
bool same(const std::optional<double>& ours, double plain) {
    return ours && std::memcmp(&*ours, &plain, sizeof plain) == 0;
}

} // namespace

void runStatisticsFigures(Harness& harness, const QString& directory, const QString& file) {
    const QString name = QStringLiteral("statistics_all_courses");
    if (!harness.wanted(name))
        return;
    // Set before the first ourStatistics, which asks for its connection text on every call.
    data::setDatabaseDirectory(directory);
    // Memory first, with the heap the earlier figures left handed back: what one run adds to
    // the running program.
    const double memory = harness.peakMemoryAbove(name, [] {
        if (ourStatistics().isEmpty())
            qFatal("no course figures");
    });
    const QList<reports::CourseFigures> ours = ourStatistics();
    const auto plain = plainStatistics(file);
    qint64 differing = 0;
    for (const reports::CourseFigures& f : ours) {
        const auto found = plain.find(f.courseNumber.toStdString());
        if (found == plain.end()) {
            // The plain side has no entry for a course without scores, so ours agrees only if its
            // count is 0.
            differing += f.count != 0;
            continue;
        }
        const PlainFigures& p = found->second;
        // A course counts once however many of its figures differ.
        differing += !(f.count == p.count && same(f.mean, p.mean) && same(f.median, p.median) &&
                       same(f.lowest, p.lowest) && same(f.highest, p.highest) &&
                       same(f.deviation, p.deviation) && same(f.passRate, p.passRate));
    }
    harness.compare(
        name,
        [] {
            return elapsedMs([] {
                if (ourStatistics().isEmpty())
                    qFatal("no course figures");
            });
        },
        [&] { return elapsedMs([&] { plainStatistics(file); }); },
        QStringLiteral("sqlite3_sorted_per_course"));
    harness.goal(name, harness.result(harness.prefix() + name).value_or(0), QStringLiteral("<"),
                 500);
    // What it holds does not grow with the grades: a school's courses and the engine's cache.
    harness.goal(name + QStringLiteral("_peak_mb"), memory, QStringLiteral("<="), 10);
    // Every course's figures as the floor's, to the last bit.
    harness.goal(name + QStringLiteral("_courses_differing"), double(differing),
                 QStringLiteral("<="), 0);
}

} // namespace bench
