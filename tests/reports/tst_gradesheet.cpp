// 登分表: the class's students in order with an empty 成绩 column, over as many pages as they
// need, each page with the table's heading, and the teacher's signature line at the end; shown
// in the reports' preview.
#include "platform/Forms.h"
#include "reports/GradeSheetPreview.h"
#include "reports/GradeSheetReport.h"
#include "support/FormTesting.h"

#include <QtTest>

using namespace reports;

namespace {

GradeSheetInput classOf(int students) {
    GradeSheetInput input{
        QStringLiteral("C201 概率论"), QStringLiteral("一班"), {}, QDate(2027, 1, 5)};
    for (int i = 1; i <= students; ++i)
        input.students << std::pair{QStringLiteral("S%1").arg(i, 3, 10, QLatin1Char('0')),
                                    QStringLiteral("学生%1").arg(i)};
    return input;
}

QStringList texts(const Page& page) {
    QStringList all;
    for (const PlacedItem& item : page.items)
        all << item.text;
    return all;
}

} // namespace

class TestGradeSheet : public QObject {
    Q_OBJECT
private slots:
    void cleanup() {
        platform::Forms::instance().unloadAll();
        formtesting::flushDeletes();
    }

    void oneClassOnePage() {
        const GradeSheetDocument sheet(classOf(3));
        QCOMPARE(sheet.pageCount(), 1);
        const QStringList all = texts(sheet.page(0));
        QCOMPARE(all.mid(0, 2),
                 QStringList({"登分表",
                              "课程:C201 概率论    班级:一班    人数:3    打印日期:2027年1月5日"}));
        QCOMPARE(all.mid(2, 5), QStringList({"序号", "学号", "名字", "成绩", "备注"}));
        // Three cells a row: the 成绩 column stays empty for the pen.
        QCOMPARE(all.mid(7, 9),
                 QStringList({"1", "S001", "学生1", "2", "S002", "学生2", "3", "S003", "学生3"}));
        QVERIFY(all.last().startsWith(QStringLiteral("任课教师(签名)")));
        QVERIFY(sheet.page(0).frame.reportHeader && sheet.page(0).frame.reportFooter);
    }

    void longClassGoesOnWithItsHeading() {
        const GradeSheetDocument sheet(classOf(60));
        QVERIFY(sheet.pageCount() > 1);
        QStringList numbers;
        for (int p = 0; p < sheet.pageCount(); ++p) {
            const Page page = sheet.page(p);
            QVERIFY(texts(page).contains(QStringLiteral("成绩")));
            for (const PlacedItem& item : page.items) {
                QVERIFY2(item.rect.bottom() <= A4HeightTwips - 1440, qPrintable(item.text));
                if (item.control.endsWith(QStringLiteral("_1")))
                    numbers << item.text;
            }
        }
        QCOMPARE(numbers.size(), 60);
        QCOMPARE(numbers.first(), QStringLiteral("S001"));
        QCOMPARE(numbers.last(), QStringLiteral("S060"));
        QVERIFY(
            texts(sheet.page(sheet.pageCount() - 1)).last().startsWith(QStringLiteral("任课教师")));
    }

    void shownInThePreview() {
        GradeSheetPreview* preview = ShowGradeSheet(classOf(5));
        QVERIFY(preview);
        QVERIFY(preview->document());
        QCOMPARE(preview->document()->name(), QStringLiteral("登分表"));
        QCOMPARE(preview->document()->pageCount(), 1);
        // Shown again, the same window takes the new class.
        QCOMPARE(ShowGradeSheet(classOf(40)), preview);
        QVERIFY(preview->document()->pageCount() > 1);
    }
};

QTEST_MAIN(TestGradeSheet)
#include "tst_gradesheet.moc"
