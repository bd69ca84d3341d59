// The term's figures per course, from small sets of grades whose answers are worked out by hand;
// on the file and again on a server.
#include "data/Connection.h"
#include "reports/CourseStatistics.h"
#include "session/ModuleMain.h"
#include "support/TestDatabase.h"

#include <QTest>

#include <cmath>

using namespace reports;

namespace {

using Bands = QList<qint64>; // 优异, 良好, 中等, 及格, 不及格, then the scores outside every band

// The order is that of the "bands" column, so each count is compared by position. The sixth entry
// keeps a score that no band takes in view: the six add up to the number of scored grades, as 1 +
// 1 for 100 and 105.
Bands bandsOf(const CourseFigures& f) {
    return {f.bands[0], f.bands[1], f.bands[2], f.bands[3], f.bands[4], f.outsideBands};
}

QList<qint64> histogramOf(const CourseFigures& f) {
    return QList<qint64>(f.histogram.begin(), f.histogram.end());
}

// An expected NaN stands for "no figure".
void compareFigure(const std::optional<double>& actual, double expected, const char* what) {
    // A NaN is unequal even to itself, so isnan is what finds it; a comparison with == would not.
    if (std::isnan(expected)) {
        QVERIFY2(!actual, what);
        return;
    }
    // Must come before the dereference below. On failure these macros return from this helper
    // alone, so the calling test goes on to its next figure.
    QVERIFY2(actual, what);
    // The tolerance is relative above 1 and absolute below it: 83.25 may be off by about 8.3e-8,
    // while an expected 0 still allows 1e-9 instead of demanding an exact match.
    QVERIFY2(std::fabs(*actual - expected) <= 1e-9 * std::max(1.0, std::fabs(expected)),
             qPrintable(QStringLiteral("%1: %2, not %3")
                            .arg(QLatin1String(what))
                            .arg(*actual, 0, 'g', 17)
                            .arg(expected, 0, 'g', 17)));
}

// The caller owns the open connection. Both tests declare and fill their TestDatabase first, so
// the connection is destroyed before the database is.
std::unique_ptr<data::Connection> open() {
    auto connection = std::make_unique<data::Connection>();
    connection->setConnectionString(session::RuntimeConnectionText());
    connection->open();
    return connection;
}

} // namespace

class TestCourseStatistics : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }

    // Each row gives one course's scores and the figures expected of them. The bars are ten points
    // wide: 9.99 falls in bar 0, 59.5 in bar 5, 60 in bar 6. The deviation divides by the number
    // of scores, not by one less: 59.5 and 60 each lie 0.25 from their mean, which gives 0.25.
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
        // The columns are plain doubles and can't hold an empty optional, so NaN carries that
        // meaning to compareFigure.
        const double none = std::nan("");
        // Without scores the mean, the extremes and the rate are absent, but the counts are real
        // zeros and the ten bars are still there.
        QTest::newRow("nobody sat it")
            << QVariantList{} << none << none << none << none << none << none << qint64(0)
            << Bands{0, 0, 0, 0, 0, 0} << QList<qint64>(10, 0);
        // One score has a deviation of 0, not an absent one; dividing by one less than the count
        // would leave 0 / 0 here.
        QTest::newRow("one grade")
            << QVariantList{75.0} << 75.0 << 75.0 << 75.0 << 75.0 << 0.0 << 1.0 << qint64(0)
            << Bands{0, 0, 1, 0, 0, 0} << QList<qint64>{0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
        // 80 belongs to 良好, not 中等, and to bar 8, not bar 7.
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
    }
    // Stores the scores as grades of C01, one student each, and compares what courseStatistics
    // reads back through a connection of its own. C02 shows that the courses are kept apart.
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
        for (int i = 0; i < scores.size(); ++i) {
            const QString student = QStringLiteral("S%1").arg(i);
            db.addStudent(student);
            db.addGrade(student, QStringLiteral("C01"), scores.at(i), QStringLiteral("高等数学"),
                        QString());
            // 0.0 is a score and only a Null is not: the row of Null, 0, 45, 90 and 9.99 gives 4
            // scored and 1 ungraded.
            scored += scores.at(i).isNull() ? 0 : 1;
        }
        // Another course's grade counts for that course alone.
        db.addGrade(QStringLiteral("S0"), QStringLiteral("C02"), 99.0, QStringLiteral("线性代数"),
                    QString());

        const auto connection = open();
        const QList<CourseFigures> all = courseStatistics(*connection);
        // A course without a single grade is listed as well, so there are two even when scores is
        // empty. The check also guards first() and at(1) below.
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
        // Holds for the empty row too, where the loop has added no student S0 for this grade.
        QCOMPARE(all.at(1).count, qint64(1));
        QCOMPARE(figureText(all.at(1).mean), QStringLiteral("99.0"));
    }

    // One course, one class: only that class's grades of that course.
    void filters() {
        TestDatabase db;
        db.addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
        db.addCourse(QStringLiteral("C02"), QStringLiteral("线性代数"));
        db.addStudent(QStringLiteral("A1"), QStringLiteral("甲"), QStringLiteral("一班"));
        db.addStudent(QStringLiteral("A2"), QStringLiteral("乙"), QStringLiteral("一班"));
        db.addStudent(QStringLiteral("B1"), QStringLiteral("丙"), QStringLiteral("二班"));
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
        // (50 + 70) / 2; with the 100 from 二班 it would be 73.3.
        compareFigure(figures.at(0).mean, 60.0, "the class's mean");
        // Of 50 and 70 one passes. The rate itself is a fraction, 0.5, and percentText scales it.
        QCOMPARE(percentText(figures.at(0).passRate), QStringLiteral("50.0%"));

        // className is still set, so both conditions apply together and only A1's 65 is left.
        filter.courseNumber = QStringLiteral("C02");
        figures = courseStatistics(*connection, filter);
        QCOMPARE(figures.size(), 1);
        QCOMPARE(figures.at(0).courseNumber, QStringLiteral("C02"));
        QCOMPARE(figures.at(0).count, qint64(1));

        // A class nobody is in: every course, every figure empty.
        filter = StatisticsFilter{};
        // The fresh filter has dropped the course number; otherwise C02 alone would come back.
        filter.className = QStringLiteral("三班");
        figures = courseStatistics(*connection, filter);
        QCOMPARE(figures.size(), 2);
        QCOMPARE(figures.at(0).count, qint64(0));
        // An absent figure is shown as a dash, not as 0.0, which would read as a real mean.
        QCOMPARE(figureText(figures.at(0).mean), QStringLiteral("—"));
        QCOMPARE(percentText(figures.at(0).passRate), QStringLiteral("—"));
    }
};

QTEST_GUILESS_MAIN(TestCourseStatistics)
#include "tst_coursestatistics.moc"
