// The term's figures per course, from small sets of grades whose answers are worked out by hand;
// on the file and again on a server.
#include "data/Connection.h"
#include "data/Cursor.h"
#include "grades/GradeBands.h"
#include "reports/CourseStatistics.h"
#include "session/ModuleMain.h"
#include "support/TestDatabase.h"
#include "toolcore/DemoData.h"

#include <QHash>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace reports;

namespace {

using Bands = QList<qint64>; // 优异, 良好, 中等, 及格, 不及格, then the scores outside every band

// Flattens the five band counters and outsideBands into the six-value order of Bands, so one
// QCOMPARE covers them all and a failure still shows which position differs.
Bands bandsOf(const CourseFigures& f) {
    return {f.bands[0], f.bands[1], f.bands[2], f.bands[3], f.bands[4], f.outsideBands};
}

// Ten bars of width 10, copied into a QList because that is the type of the test data column. The
// comparison then also checks the number of bars.
QList<qint64> histogramOf(const CourseFigures& f) {
    return QList<qint64>(f.histogram.begin(), f.histogram.end());
}

// An expected NaN stands for "no figure".
void compareFigure(const std::optional<double>& actual, double expected, const char* what) {
    // NaN is unequal to everything, itself included, so the tolerance check below could not pass
    // for it. This case has to be settled first.
    if (std::isnan(expected)) {
        QVERIFY2(!actual, what);
        return;
    }
    // Presence is checked before *actual is read. By default a failing QVERIFY2 returns from this
    // helper only; the calling test goes on to its next check.
    QVERIFY2(actual, what);
    // The tolerance is relative above 1 and absolute below: an expected 83.25 allows about 8.3e-8,
    // an expected 0.25 allows 1e-9. Without the max, an expected 0 would allow no error at all.
    QVERIFY2(std::fabs(*actual - expected) <= 1e-9 * std::max(1.0, std::fabs(expected)),
             qPrintable(QStringLiteral("%1: %2, not %3")
                            .arg(QLatin1String(what))
                            .arg(*actual, 0, 'g', 17)
                            .arg(expected, 0, 'g', 17)));
}

// Opens a new connection from the session's connection text, owned by the caller. The tests call
// it after the TestDatabase is made and filled, and declare it after that object, so it is
// destroyed first.
std::unique_ptr<data::Connection> open() {
    auto connection = std::make_unique<data::Connection>();
    connection->setConnectionString(session::RuntimeConnectionText());
    connection->open();
    return connection;
}

// The figures as they were first worked out: every score of a course held, sorted, then taken
// one by one. The figures counted by value must come out the same to the last bit.
CourseFigures referenceFigures(std::vector<double> scores, qint64 ungraded) {
    // Takes the scores by value because it sorts them. Course number and name stay unset, so
    // callers match the course by key and differences() leaves both out.
    CourseFigures f;
    f.ungraded = ungraded;
    f.count = qint64(scores.size());
    // With no scores the counts are zero and the optional figures stay absent. Going on would
    // divide by zero and read the front of an empty vector.
    if (scores.empty())
        return f;
    // The median, the lowest and the highest are read by position further down, so they need this
    // order.
    std::sort(scores.begin(), scores.end());
    reports::ExactSum sum;
    qint64 passed = 0;
    const QStringList& words = grades::BandWords();
    for (const double score : scores) {
        sum.add(score);
        // Each score is either a pass or a resit, so the two add up to count. Scores off the scale
        // take part too: 105 passes, -5.25 is a resit.
        if (score >= 60)
            ++passed;
        else
            ++f.resits;
        // The position of the word in BandWords() is the index of its counter, so f.bands follows
        // that list's order. A word from bandWord must be in the list, since indexOf's -1 is no
        // valid index.
        if (const std::optional<QString> word = grades::bandWord(score))
            ++f.bands[size_t(words.indexOf(*word))];
        else
            ++f.outsideBands;
        // 59.5 / 10 is cut to bar 5, and 100 / 10 gives 10, which min brings back to the last bar,
        // 9. The lower bound is needed because -5.25 / 10 is cut to 0 and would otherwise land in
        // the first bar.
        if (score >= 0 && score <= 100)
            ++f.histogram[size_t(std::min(9, int(score / 10)))];
    }
    const long double n = static_cast<long double>(scores.size());
    // The mean is kept as long double for the squares below and rounded to double only when
    // stored. Rounding it earlier could change the last bits of the deviation, and sameFigure()
    // compares bits.
    const long double mean = sum.value() / n;
    reports::ExactSum squares;
    // A second pass, since the distances need the finished mean. Each square is worked out in long
    // double and rounded once, as it is added.
    for (const double score : scores) {
        const long double d = score - mean;
        squares.add(static_cast<double>(d * d));
    }
    // For 10 20 30 40 middle is 2, so the median is the mean of the scores at 1 and 2: (20 + 30) /
    // 2 = 25. For three scores middle is 1, the score itself.
    const size_t middle = scores.size() / 2;
    f.mean = static_cast<double>(mean);
    f.median = scores.size() % 2 ? scores[middle] : (scores[middle - 1] + scores[middle]) / 2;
    f.lowest = scores.front();
    f.highest = scores.back();
    // Divides by n, not n - 1: 59.5 and 60 have mean 59.75 and squares 0.0625 each, so the result
    // is sqrt(0.125 / 2) = 0.25. A single score therefore gives 0 and not a missing figure.
    f.deviation = static_cast<double>(std::sqrt(squares.value() / n));
    // A fraction from 0 to 1, not a percentage: one pass among two scores is 0.5.
    f.passRate = static_cast<double>(static_cast<long double>(passed) / n);
    return f;
}

// Per course number, the reference figures of the grades the query gives (课程号, 成绩).
QHash<QString, CourseFigures> referenceByCourse(data::Connection& connection, const QString& text,
                                                const QVariantList& values) {
    // Both tables are keyed by the course number as the cursor reads it, so spellings that decode
    // to the same text fall together here. courseNumberNotUtf8() depends on that.
    QHash<QString, std::vector<double>> scores;
    QHash<QString, qint64> ungraded;
    data::Cursor grades(connection, data::Query(text, values));
    while (grades.next()) {
        const QString course = grades.value(0).toString();
        const QVariant score = grades.value(1);
        bool ok = false;
        const double value = score.isNull() ? 0 : score.toDouble(&ok);
        if (ok && std::isfinite(value))
            scores[course].push_back(value);
        else
            ++ungraded[course];
        scores[course]; // a course with only unscored grades has an empty list
    }
    // Goes through the keys of scores alone, hence the empty list made above for a course with
    // only unscored grades. A course the query gives no row for has no entry at all.
    QHash<QString, CourseFigures> figures;
    for (auto i = scores.begin(); i != scores.end(); ++i)
        figures.insert(i.key(), referenceFigures(i.value(), ungraded.value(i.key())));
    return figures;
}

// The same bits, or both absent.
bool sameFigure(const std::optional<double>& a, const std::optional<double>& b) {
    // Handles absence before the values are read; one absent figure beside a present one is a
    // difference.
    if (!a || !b)
        return !a && !b;
    // Stricter than ==: 0.0 and -0.0 count as different here.
    return std::memcmp(&*a, &*b, sizeof(double)) == 0;
}

// Gives an empty text when the figures agree, otherwise one entry for each differing figure and a
// single one for all the counts. An absent figure is printed as nan.
QString differences(const CourseFigures& a, const CourseFigures& b) {
    QStringList out;
    const struct {
        const char* name;
        std::optional<double> CourseFigures::*figure;
    } figures[] = {
        {"mean", &CourseFigures::mean},           {"median", &CourseFigures::median},
        {"highest", &CourseFigures::highest},     {"lowest", &CourseFigures::lowest},
        {"deviation", &CourseFigures::deviation}, {"pass rate", &CourseFigures::passRate}};
    for (const auto& f : figures)
        if (!sameFigure(a.*f.figure, b.*f.figure))
            out << QStringLiteral("%1 %2 against %3")
                       .arg(QLatin1String(f.name))
                       .arg((a.*f.figure).value_or(std::nan("")), 0, 'g', 17)
                       .arg((b.*f.figure).value_or(std::nan("")), 0, 'g', 17);
    if (a.count != b.count || a.ungraded != b.ungraded || a.resits != b.resits ||
        a.bands != b.bands || a.outsideBands != b.outsideBands || a.histogram != b.histogram)
        out << QStringLiteral("the counts differ");
    return out.join(QLatin1String("; "));
}

} // namespace

// Two kinds of proof work together: figures() checks results worked out by hand, within a
// tolerance, while sameAsSortedScores() and courseNumberNotUtf8() compare bit for bit with
// referenceByCourse(). Each test fills its own TestDatabase, so none depends on rows left by
// another.
class TestCourseStatistics : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this slot once before the tests, so the macro comes ahead of the first
    // TestDatabase.
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }

    // Rows stream their values in the order of these columns and with exactly these types. Qt Test
    // checks the type at run time, which is why counts are written qint64(0) and figures 0.0.
    void figures_data() {
        QTest::addColumn<QVariantList>("scores"); // of one course; a Null is a grade unscored
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("median");
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("highest");
        QTest::addColumn<double>("deviation");
        QTest::addColumn<double>("passRate");
        QTest::addColumn<qint64>("resits");
        QTest::addColumn<Bands>("bands");
        QTest::addColumn<QList<qint64>>("histogram");
        // A double column cannot hold an empty optional; compareFigure() reads this value as "must
        // be absent".
        const double none = std::nan("");
        QTest::newRow("nobody sat it")
            << QVariantList{} << none << none << none << none << none << none << qint64(0)
            << Bands{0, 0, 0, 0, 0, 0} << QList<qint64>(10, 0);
        QTest::newRow("one grade")
            << QVariantList{75.0} << 75.0 << 75.0 << 75.0 << 75.0 << 0.0 << 1.0 << qint64(0)
            << Bands{0, 0, 1, 0, 0, 0} << QList<qint64>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
        QTest::newRow("all equal")
            << QVariantList{80.0, 80.0, 80.0} << 80.0 << 80.0 << 80.0 << 80.0 << 0.0 << 1.0
            << qint64(0) << Bands{0, 3, 0, 0, 0, 0} << QList<qint64>{0, 0, 0, 0, 0, 0, 0, 0, 3, 0};
        // 60 passes and is 及格; 59.5 is a resit.
        QTest::newRow("exactly 60 beside 59.5")
            << QVariantList{59.5, 60.0} << 59.75 << 59.75 << 59.5 << 60.0 << 0.25 << 0.5
            << qint64(1) << Bands{0, 0, 0, 1, 1, 0} << QList<qint64>{0, 0, 0, 0, 0, 1, 1, 0, 0, 0};
        // (70.5 + 88.25 + 91) / 3 = 83.25; deviations −12.75, 5, 7.75.
        QTest::newRow("decimals") << QVariantList{88.25, 70.5, 91.0} << 83.25 << 88.25 << 70.5
                                  << 91.0 << std::sqrt((162.5625 + 25 + 60.0625) / 3) << 1.0
                                  << qint64(0) << Bands{1, 1, 1, 0, 0, 0}
                                  << QList<qint64>{0, 0, 0, 0, 0, 0, 0, 1, 1, 1};
        // 100 is the top band's and the top bar's; above 100 no band and no bar takes it.
        QTest::newRow("100 and above")
            << QVariantList{100.0, 105.0} << 102.5 << 102.5 << 100.0 << 105.0 << 2.5 << 1.0
            << qint64(0) << Bands{1, 0, 0, 0, 0, 1} << QList<qint64>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // An unscored grade is counted apart, never as a zero.
        QTest::newRow("a grade without a score")
            << QVariantList{QVariant(), 0.0, 45.0, 90.0, 9.99} << 36.2475 << 27.495 << 0.0 << 90.0
            << std::sqrt(
                   (36.2475 * 36.2475 + 8.7525 * 8.7525 + 53.7525 * 53.7525 + 26.2575 * 26.2575) /
                   4)
            << 0.25 << qint64(3) << Bands{1, 0, 0, 0, 3, 0}
            << QList<qint64>{2, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // An even count whose two middle scores are tied with others: 60 70 80 80 80 90.
        {
            // The sum 460 over 6 gives a mean of about 76.67, away from the median 80, so the two
            // cannot be mistaken for each other. The factor 3 below stands for the three scores of
            // 80.
            const double m = 460.0 / 6;
            const double squares = (60 - m) * (60 - m) + (70 - m) * (70 - m) +
                                   3 * (80 - m) * (80 - m) + (90 - m) * (90 - m);
            QTest::newRow("ties around an even middle")
                << QVariantList{90.0, 80.0, 70.0, 80.0, 60.0, 80.0} << m << 80.0 << 60.0 << 90.0
                << std::sqrt(squares / 6) << 1.0 << qint64(0) << Bands{1, 3, 1, 1, 0, 0}
                << QList<qint64>{0, 0, 0, 0, 0, 0, 1, 1, 3, 1};
        }
        // The distances from 25 are 15, 5, 5 and 15, their squares add up to 500, and 500 / 4 =
        // 125. A pass rate of 0.0 is a real figure here, unlike the absent one of a course without
        // scores.
        QTest::newRow("an even middle between two scores")
            << QVariantList{10.0, 40.0, 20.0, 30.0} << 25.0 << 25.0 << 10.0 << 40.0
            << std::sqrt(125.0) << 0.0 << qint64(4) << Bands{0, 0, 0, 0, 4, 0}
            << QList<qint64>{0, 1, 1, 1, 1, 0, 0, 0, 0, 0};
        // Half points at both ends of the scale, beside whole ones: 0 0.5 99.5 100.
        QTest::newRow("half points at the ends")
            << QVariantList{99.5, 0.0, 100.0, 0.5} << 50.0 << 50.0 << 0.0 << 100.0
            << std::sqrt((2500 + 2450.25 + 2450.25 + 2500) / 4) << 0.5 << qint64(2)
            << Bands{2, 0, 0, 0, 2, 0} << QList<qint64>{2, 0, 0, 0, 0, 0, 0, 0, 0, 2};
        // Below 0, above 100 and between half points: a resit below every band's bar, none
        // above 100. Sorted: -5.25 0.1 33.3 59.99 101.75.
        {
            // The sum is 189.89, the mean 37.978. Only 101.75 passes, hence 0.2 and four resits.
            // The bars hold three of the five scores, as -5.25 and 101.75 fall outside them.
            const double m = (-5.25 + 0.1 + 33.3 + 59.99 + 101.75) / 5;
            double squares = 0;
            for (const double x : {-5.25, 0.1, 33.3, 59.99, 101.75})
                squares += (x - m) * (x - m);
            QTest::newRow("negative and fractional")
                << QVariantList{33.3, -5.25, 101.75, 0.1, 59.99} << m << 33.3 << -5.25 << 101.75
                << std::sqrt(squares / 5) << 0.2 << qint64(4) << Bands{0, 0, 0, 0, 4, 1}
                << QList<qint64>{1, 0, 0, 1, 0, 1, 0, 0, 0, 0};
        }
        // Unscored grades leave the middle where the scored ones put it.
        QTest::newRow("Nulls beside a tied middle")
            << QVariantList{QVariant(), 50.0, 50.0, QVariant(), 50.0} << 50.0 << 50.0 << 50.0
            << 50.0 << 0.0 << 0.0 << qint64(3) << Bands{0, 0, 0, 0, 3, 0}
            << QList<qint64>{0, 0, 0, 0, 0, 3, 0, 0, 0, 0};
        // Expects the same as "nobody sat it", but figures() also checks that ungraded is 2. An
        // unscored grade is no resit.
        QTest::newRow("only unscored grades")
            << QVariantList{QVariant(), QVariant()} << none << none << none << none << none << none
            << qint64(0) << Bands{0, 0, 0, 0, 0, 0} << QList<qint64>(10, 0);
    }
    void figures() {
        QFETCH(QVariantList, scores);
        QFETCH(double, mean);
        QFETCH(double, median);
        QFETCH(double, lowest);
        QFETCH(double, highest);
        QFETCH(double, deviation);
        QFETCH(double, passRate);
        QFETCH(qint64, resits);
        QFETCH(Bands, bands);
        QFETCH(QList<qint64>, histogram);
        TestDatabase db;
        db.addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
        db.addCourse(QStringLiteral("C02"), QStringLiteral("线性代数"));
        qint64 scored = 0;
        // One student per score, so a course's grades belong to different students. The loop also
        // counts the scored ones: four of the five in "a grade without a score", leaving one
        // ungraded.
        for (int i = 0; i < scores.size(); ++i) {
            const QString student = QStringLiteral("S%1").arg(i);
            db.addStudent(student);
            db.addGrade(student, QStringLiteral("C01"), scores.at(i), QStringLiteral("高等数学"),
                        QString());
            scored += scores.at(i).isNull() ? 0 : 1;
        }
        // Another course's grade counts for that course alone.
        db.addGrade(QStringLiteral("S0"), QStringLiteral("C02"), 99.0, QStringLiteral("线性代数"),
                    QString());

        const auto connection = open();
        const QList<CourseFigures> all = courseStatistics(*connection);
        // Both courses are expected even when C01 has no grades, so a course must not drop out of
        // the result for want of rows.
        QCOMPARE(all.size(), 2);
        const CourseFigures& f = all.first();
        QCOMPARE(f.courseNumber, QStringLiteral("C01"));
        QCOMPARE(f.courseName, QStringLiteral("高等数学"));
        QCOMPARE(f.count, scored);
        QCOMPARE(f.ungraded, qint64(scores.size()) - scored);
        compareFigure(f.mean, mean, "mean");
        compareFigure(f.median, median, "median");
        compareFigure(f.lowest, lowest, "lowest");
        compareFigure(f.highest, highest, "highest");
        compareFigure(f.deviation, deviation, "deviation");
        compareFigure(f.passRate, passRate, "pass rate");
        QCOMPARE(f.resits, resits);
        QCOMPARE(bandsOf(f), bands);
        QCOMPARE(histogramOf(f), histogram);
        // The 99 must show up here and nowhere in the figures of C01. figureText gives it with one
        // decimal.
        QCOMPARE(all.at(1).count, qint64(1));
        QCOMPARE(figureText(all.at(1).mean), QStringLiteral("99.0"));
    }

    // A generated school, with some scores made unscored, fractional, negative or above 100:
    // the figures, every one of them, to the last bit as from every course's sorted scores;
    // for the whole school, one class and one course.
    void sameAsSortedScores_data() {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("courseNumber");
        QTest::newRow("every course") << QString() << QString();
        // A marker, not a class name: this function runs before the test has made its database, so
        // the test replaces it with a class read from there.
        QTest::newRow("one class") << QStringLiteral("?class") << QString();
        // Has to be a course number that the demo data produces for 12 courses, as the test
        // expects a non-empty reference and exactly one result.
        QTest::newRow("one course") << QString() << QStringLiteral("10003");
    }
    void sameAsSortedScores() {
        QFETCH(QString, className);
        QFETCH(QString, courseNumber);
        TestDatabase db;
        QSqlDatabase engine = db.db();
        // Averages 200 grades a course, and the fixed seed keeps the scores the same from run to
        // run.
        admin::DemoSizes sizes;
        sizes.students = 300;
        sizes.courses = 12;
        sizes.grades = 2400;
        admin::writeDemoData(engine, sizes, admin::DefaultDemoSeed);
        const QString id = TestDatabase::rowIdentity();
        // Every 7th grade unscored, every 11th a score between half points, every 13th below 0
        // or above 100 (the remark no longer matches; the figures do not read it).
        db.exec(QStringLiteral("UPDATE 学生与课程 SET 成绩 = NULL WHERE %1 % 7 = 0").arg(id));
        // Dividing by 3.0 keeps the fraction. The updates overlap on purpose or not by row number:
        // row 77 is already Null and stays so, as arithmetic on Null gives Null.
        db.exec(
            QStringLiteral("UPDATE 学生与课程 SET 成绩 = 成绩 / 3.0 WHERE %1 % 11 = 0").arg(id));
        // A score over about 82.4 ends above 100 (90 becomes 113) and one under about 23.5 below 0
        // (20 becomes -6); those between stay on the scale (60 becomes 62). Rows divisible by 143
        // have been divided by 3 first.
        db.exec(QStringLiteral("UPDATE 学生与课程 SET 成绩 = 成绩 * 1.7 - 40 WHERE %1 % 13 = 0")
                    .arg(id));
        if (className == QLatin1String("?class"))
            className = db.scalar(QStringLiteral("SELECT MIN(班级) FROM 学生")).toString();

        const auto connection = open();
        StatisticsFilter filter;
        filter.className = className;
        filter.courseNumber = courseNumber;
        // The reference query has to select the same grades as the filter does, with an empty text
        // meaning no restriction. A new filter field under test needs its condition here too.
        QString text = QStringLiteral("SELECT 课程号, 成绩 FROM 学生与课程");
        QVariantList values;
        if (!className.isEmpty()) {
            text += QStringLiteral(" WHERE 学号 IN (SELECT 学号 FROM 学生 WHERE 班级 = ?)");
            values << className;
        }
        // A value already in the list means the WHERE is written, so this condition joins with
        // AND. Values are appended in the order of their placeholders: class, then course.
        if (!courseNumber.isEmpty()) {
            text += values.isEmpty() ? QStringLiteral(" WHERE 课程号 = ?")
                                     : QStringLiteral(" AND 课程号 = ?");
            values << courseNumber;
        }
        const QHash<QString, CourseFigures> expected = referenceByCourse(*connection, text, values);
        // Without any reference the comparisons below could pass on empty figures alone.
        QVERIFY(!expected.isEmpty());
        const QList<CourseFigures> all = courseStatistics(*connection, filter);
        // A class filter narrows the grades, not the list of courses; only a course filter
        // shortens the list.
        QCOMPARE(all.size(), courseNumber.isEmpty() ? sizes.courses : 1);
        qint64 ungraded = 0, fractional = 0;
        for (const CourseFigures& f : all) {
            // For a course without grades in the selection, value() gives default figures: zero
            // counts and nothing else, which is what the result must show as well.
            const CourseFigures reference = expected.value(f.courseNumber);
            const QString different = differences(f, reference);
            QVERIFY2(different.isEmpty(),
                     qPrintable(f.courseNumber + QStringLiteral(": ") + different));
            ungraded += f.ungraded;
            // Adds up the scores outside every band, such as those above 100. Fractions within the
            // scale do have a band and are not counted here.
            fractional += f.outsideBands;
        }
        // The cases the change is about are there.
        QVERIFY(ungraded > 0);
        // Asked only when no class is chosen, because the grades of a single class need not
        // include a score outside the bands.
        QVERIFY(className.isEmpty() ? fractional > 0 : true);
    }

    // A course number the file holds as bytes that are not UTF-8 (written by another program):
    // its grades are its course's, as the driver reads both tables, also where two such
    // spellings read alike.
    void courseNumberNotUtf8() {
        if (TestDatabase::onServer())
            QSKIP("a server's texts are always valid");
        TestDatabase db;
        db.addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
        // A byte no UTF-8 text holds, and an overlong '/', which Qt's decoder and the engine's
        // replace differently.
        for (const char* bytes : {"X'43FF31'", "X'43C0AF31'"})
            db.exec(QStringLiteral("INSERT INTO 课程 (课程号, 课程名称, 授课老师) "
                                   "VALUES (CAST(%1 AS TEXT), %1, '李老师')")
                        .arg(QLatin1String(bytes)));
        db.addStudent(QStringLiteral("S1"));
        db.addStudent(QStringLiteral("S2"));
        db.addGrade(QStringLiteral("S1"), QStringLiteral("C01"), 80.0, QStringLiteral("高等数学"),
                    QString());
        // The bytes FF and FE are both invalid and are expected to read alike, so the course
        // stored with FF gets three of these grades and the one with C0AF gets one.
        for (const char* bytes : {"X'43FF31'", "X'43FF31'", "X'43FE31'", "X'43C0AF31'"})
            db.exec(QStringLiteral("INSERT INTO 学生与课程 (课程号, 学号, 成绩, 课程名称) "
                                   "VALUES (CAST(%1 AS TEXT), 'S2', 70, '坏编码')")
                        .arg(QLatin1String(bytes)));
        const auto connection = open();
        const QHash<QString, CourseFigures> expected = referenceByCourse(
            *connection, QStringLiteral("SELECT 课程号, 成绩 FROM 学生与课程"), {});
        const QList<CourseFigures> all = courseStatistics(*connection);
        QCOMPARE(all.size(), 3);
        for (const CourseFigures& f : all) {
            // Rules out an empty agreement: a course number missing from expected gives default
            // figures, and these would match a result that had lost its grades.
            QVERIFY2(f.count > 0, qPrintable(f.courseNumber));
            const QString different = differences(f, expected.value(f.courseNumber));
            QVERIFY2(different.isEmpty(),
                     qPrintable(f.courseName + QStringLiteral(": ") + different));
        }
    }

    // More courses than the first table of course numbers holds (512), and than the next
    // (1,024): each keeps its own grades when the table grows.
    void manyCourses() {
        TestDatabase db;
        // One transaction for the whole fill of 1,100 courses and nearly 1,500 grades, rather than
        // a commit for each statement.
        db.exec(QStringLiteral("BEGIN"));
        db.addStudent(QStringLiteral("S1"));
        db.addStudent(QStringLiteral("S2"));
        const int courses = 1100;
        for (int c = 0; c < courses; ++c) {
            // Padding to four digits makes text order equal number order: K0002 comes before
            // K0010, while K10 would come before K2. The checks below rely on it when they take
            // course c at position c.
            const QString number = QStringLiteral("K%1").arg(c, 4, 10, QLatin1Char('0'));
            db.addCourse(number, QStringLiteral("课程%1").arg(c));
            // The score tells the course apart from those a table size away: 512 % 101 is 7 and
            // 1024 % 101 is 14, so a grade that ended up 512 or 1,024 courses off would give a
            // wrong mean.
            db.addGrade(QStringLiteral("S1"), number, c % 101, QString(), QString());
            if (c % 3 == 0)
                db.addGrade(QStringLiteral("S2"), number, QVariant(), QString(), QString());
        }
        // Committed before the second connection is opened, which could not otherwise count on
        // seeing these rows.
        db.exec(QStringLiteral("COMMIT"));
        const auto connection = open();
        const QList<CourseFigures> all = courseStatistics(*connection);
        QCOMPARE(all.size(), courses);
        for (int c = 0; c < courses; ++c) {
            const CourseFigures& f = all.at(c);
            QCOMPARE(f.courseNumber, QStringLiteral("K%1").arg(c, 4, 10, QLatin1Char('0')));
            QCOMPARE(f.count, qint64(1));
            QCOMPARE(f.ungraded, qint64(c % 3 == 0 ? 1 : 0));
            compareFigure(f.mean, c % 101, "mean");
        }
    }

    // One course, one class: only that class's grades of that course.
    void filters() {
        TestDatabase db;
        db.addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
        db.addCourse(QStringLiteral("C02"), QStringLiteral("线性代数"));
        db.addStudent(QStringLiteral("A1"), QStringLiteral("甲"), QStringLiteral("一班"));
        db.addStudent(QStringLiteral("A2"), QStringLiteral("乙"), QStringLiteral("一班"));
        db.addStudent(QStringLiteral("B1"), QStringLiteral("丙"), QStringLiteral("二班"));
        // The class of A1 and A2 averages (50 + 70) / 2 = 60; if B1's 100 slipped in, the mean
        // would be about 73.3.
        for (const auto& [student, score] :
             {std::pair(QStringLiteral("A1"), 50.0), std::pair(QStringLiteral("A2"), 70.0),
              std::pair(QStringLiteral("B1"), 100.0)})
            db.addGrade(student, QStringLiteral("C01"), score, QStringLiteral("高等数学"),
                        QString());
        db.addGrade(QStringLiteral("A1"), QStringLiteral("C02"), 65.0, QStringLiteral("线性代数"),
                    QString());
        const auto connection = open();

        StatisticsFilter filter;
        filter.className = QStringLiteral("一班");
        QList<CourseFigures> figures = courseStatistics(*connection, filter);
        QCOMPARE(figures.size(), 2);
        QCOMPARE(figures.at(0).count, qint64(2));
        compareFigure(figures.at(0).mean, 60.0, "the class's mean");
        QCOMPARE(percentText(figures.at(0).passRate), QStringLiteral("50.0%"));

        // The class is still set, so both conditions apply at once and leave A1's single grade in
        // C02.
        filter.courseNumber = QStringLiteral("C02");
        figures = courseStatistics(*connection, filter);
        QCOMPARE(figures.size(), 1);
        QCOMPARE(figures.at(0).courseNumber, QStringLiteral("C02"));
        QCOMPARE(figures.at(0).count, qint64(1));

        // A class nobody is in: every course, every figure empty.
        filter = StatisticsFilter{};
        // Absent figures must come out as a dash in both text functions, so that a course without
        // scores is not shown as 0.
        filter.className = QStringLiteral("三班");
        figures = courseStatistics(*connection, filter);
        QCOMPARE(figures.size(), 2);
        QCOMPARE(figures.at(0).count, qint64(0));
        QCOMPARE(figureText(figures.at(0).mean), QStringLiteral("—"));
        QCOMPARE(percentText(figures.at(0).passRate), QStringLiteral("—"));
    }
};

// Runs the tests with a QCoreApplication and no GUI. The .moc include is needed because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestCourseStatistics)
#include "tst_coursestatistics.moc"
