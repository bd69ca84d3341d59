// The band rule: every bound on both sides, the top of the scale, the number grammar it shares
// with the score column, exact remark words, and the conversion-error box.
#include "data/Values.h"
#include "grades/GradeBands.h"
#include "grades/RemarkMatchesScore.h"
#include "support/FakeMessageBox.h"

#include <QtTest>

// Checks the rule that ties a remark word to a score, first through the check that returns a
// result and then through the wrapper that may also show a message box. The rows of a data table
// feed one test function, which compares the match flag, the conversion error and the score
// column's own number parser. The two tests after it put a fake message box in place before
// calling the wrapper, so that a box can be read back instead of waiting for a click. The class
// has no fields, so the tests do not depend on one another.
class TestGradeBands : public QObject {
    Q_OBJECT

    // What the clerk reads when the score column would refuse the text.
    static QString conversionErrorOf(const QString& text) {
        // The score goes in untrimmed: the row of three blanks expects three blanks between the
        // quotes.
        return QStringLiteral("“%1”不是有效的数字,不能保存到“成绩”中。").arg(text);
    }

private slots:
    // The order counts as well as the words, since lists are compared position by position. The
    // remark list of the entry form is expected in this same order.
    void bandWordsBestFirst() {
        QCOMPARE(grades::BandWords(), QStringList({QStringLiteral("优异"), QStringLiteral("良好"),
                                                   QStringLiteral("中等"), QStringLiteral("及格"),
                                                   QStringLiteral("不及格")}));
    }

    // Qt Test calls remark() once for each row here, matching the two by the _data suffix. A row
    // with both flags false is a readable number with the wrong word.
    void remark_data() {
        QTest::addColumn<QString>("score");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<bool>("matches");
        QTest::addColumn<bool>("notANumber");
        const QString fail = QStringLiteral("不及格");
        const QString pass = QStringLiteral("及格");
        const QString fair = QStringLiteral("中等");
        const QString good = QStringLiteral("良好");
        const QString best = QStringLiteral("优异");
        // Each bound belongs to the band above it.
        QTest::newRow("59.9 fails") << "59.9" << fail << true << false;
        // Rounding the score before choosing the band would turn 59.99 into 60 and let this word
        // through.
        QTest::newRow("59.99 is not a pass") << "59.99" << pass << false << false;
        QTest::newRow("60 does not fail") << "60" << fail << false << false;
        QTest::newRow("60 passes") << "60" << pass << true << false;
        QTest::newRow("69.99 passes") << "69.99" << pass << true << false;
        QTest::newRow("70 is not a pass") << "70" << pass << false << false;
        QTest::newRow("70 is fair") << "70" << fair << true << false;
        QTest::newRow("79.99 is fair") << "79.99" << fair << true << false;
        QTest::newRow("80 is not fair") << "80" << fair << false << false;
        QTest::newRow("80 is good") << "80" << good << true << false;
        QTest::newRow("89.99 is good") << "89.99" << good << true << false;
        QTest::newRow("89.99 is not best") << "89.99" << best << false << false;
        QTest::newRow("90 is not good") << "90" << good << false << false;
        QTest::newRow("90 is best") << "90" << best << true << false;
        // The top of the scale: 100 is in, nothing above it fits any word.
        QTest::newRow("100 is best") << "100" << best << true << false;
        QTest::newRow("100.0 is best") << "100.0" << best << true << false;
        QTest::newRow("100.5 fits no word") << "100.5" << best << false << false;
        // A rule that fell back to the lowest band when no other fits would accept this row.
        QTest::newRow("100.5 does not fail") << "100.5" << fail << false << false;
        QTest::newRow("150 fits no word") << "150" << best << false << false;
        // No lower limit.
        QTest::newRow("0 fails") << "0" << fail << true << false;
        QTest::newRow("negative fails") << "-5" << fail << true << false;
        QTest::newRow("negative fraction fails") << "-0.5" << fail << true << false;
        // Losing the sign would make this 60, which is a pass.
        QTest::newRow("negative is not a pass") << "-60" << pass << false << false;
        // The number grammar of the score column.
        QTest::newRow("blanks around") << "  85 " << good << true << false;
        QTest::newRow("tab before") << "\t95" << best << true << false;
        QTest::newRow("plus sign") << "+75" << fair << true << false;
        // Reads as 90, exactly on the bound, so the best word is due.
        QTest::newRow("trailing point") << "90." << best << true << false;
        QTest::newRow("leading point") << ".5" << fail << true << false;
        // The remark is compared exactly.
        QTest::newRow("word with trailing blank")
            << "85" << QStringLiteral("良好 ") << false << false;
        QTest::newRow("word with leading blank")
            << "85" << QStringLiteral(" 良好") << false << false;
        QTest::newRow("word outside the table") << "85" << QStringLiteral("好") << false << false;
        QTest::newRow("empty remark") << "85" << QString() << false << false;
        QTest::newRow("word of the band below") << "85" << fair << false << false;
        // Not a number: the conversion error, and no match whatever the word.
        QTest::newRow("letters") << "abc" << good << false << true;
        QTest::newRow("lone minus") << "-" << fail << false << true;
        QTest::newRow("lone plus") << "+" << fail << false << true;
        QTest::newRow("digits and letter") << "85a" << good << false << true;
        QTest::newRow("inner blank") << "8 5" << good << false << true;
        // Reading the comma as a decimal point gives 89.5 and stopping at it gives 89. Both would
        // match this word, so the text has to be refused as a whole.
        QTest::newRow("comma decimal") << "89,5" << good << false << true;
        QTest::newRow("full-width digits") << QStringLiteral("８５") << good << false << true;
        QTest::newRow("blanks only") << "   " << fail << false << true;
        // An empty score must not be taken for 0, which would match this word.
        QTest::newRow("empty") << "" << fail << false << true;
    }

    void remark() {
        QFETCH(QString, score);
        QFETCH(QString, remark);
        QFETCH(bool, matches);
        QFETCH(bool, notANumber);
        const grades::RemarkCheck check = grades::checkRemark(score, remark);
        QCOMPARE(check.matches, matches);
        QCOMPARE(check.conversionError, notANumber ? conversionErrorOf(score) : QString());
        // A score the rule reads is a number the score column stores as that same number.
        QCOMPARE(data::parseDecimal(score).has_value(), !notANumber);
    }

    // The wrapper shows the conversion error itself and then returns false, like any mismatch.
    void conversionErrorBoxComesFirst() {
        FakeMessageBox boxes;
        QVERIFY(!grades::RemarkMatchesScore(QStringLiteral("abc"), QStringLiteral("优异")));
        QCOMPARE(boxes.shown().size(), 1);
        const platform::MessageBoxRequest box = boxes.shown().first();
        QCOMPARE(box.text, conversionErrorOf(QStringLiteral("abc")));
        QCOMPARE(box.title, QStringLiteral("Taruvio"));
        QCOMPARE(box.buttons, platform::Buttons::Ok);
        QCOMPARE(box.icon, platform::Icon::None);
    }

    // A wrong word is told by the return value alone: 150 fits no band and 85 belongs to another
    // one, yet neither brings up a box.
    void numbersShowNoBox() {
        FakeMessageBox boxes;
        QVERIFY(grades::RemarkMatchesScore(QStringLiteral("85"), QStringLiteral("良好")));
        QVERIFY(!grades::RemarkMatchesScore(QStringLiteral("150"), QStringLiteral("优异")));
        QVERIFY(!grades::RemarkMatchesScore(QStringLiteral("85"), QStringLiteral("优异")));
        QVERIFY(boxes.shown().isEmpty());
    }
};

// The moc output included below is needed because the Q_OBJECT class is defined in a source file,
// not in a header.
QTEST_MAIN(TestGradeBands)
#include "tst_grades_bands.moc"
