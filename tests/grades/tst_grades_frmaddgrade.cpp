// The grade entry form: its lists and the placeholder course number, the checks of add, change
// and delete in their order, the trimmed look-ups against untrimmed rows, the band rule, and
// what each failure leaves in the file.
#include "grades/frmAddGrade.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using grades::frmAddGrade;
using platform::Forms;

namespace {

// Drives the grade entry form through adding, changing and deleting a grade, and checks the boxes
// shown, the focus, the text left in the fields and the rows in the grade table. Each test runs
// between a setup that makes a new database and message box fake and opens the session, and a
// teardown that removes the forms first. Rows and broken tables are prepared directly through the
// test database; the fields are then filled and a button click starts the action. The form reads
// its lists while opening, so courses wanted in them must be on file by then.
QStringList listOf(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// Naming the columns fixes the layout of the expected strings, as in "C01|S001|85|数学|良好". The
// order by rowid lets tests with several rows tell which one was changed or deleted.
const QString GradeRows =
    QStringLiteral("SELECT 课程号, 学号, 成绩, 课程名称, 备注 FROM 学生与课程 ORDER BY rowid");

} // namespace

// Both fields are rebuilt for each test, so no rows, boxes or queued answers carry over.
class TestFrmAddGrade : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    // Must exist before the form opens, because opening it can already show a box, as it does when
    // there are no courses.
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Returns null if the form is missing or its window does not become active, which the focus
    // checks need. Filling the lists is part of opening, so tests that start without courses clear
    // the fake afterwards.
    frmAddGrade* open() {
        frmAddGrade* form = Forms::instance().show<frmAddGrade>();
        if (form && !QTest::qWaitForWindowActive(form))
            return nullptr;
        return form;
    }

    // number, name, student, score, remark
    static void fill(frmAddGrade* f, const QStringList& v) {
        // setEditText() puts text into the box without choosing a list entry, so numbers and words
        // outside the lists can be entered. value() gives an empty string past the end of a short
        // list.
        f->Combo1->setEditText(v.value(0));
        f->Combo2->setEditText(v.value(1));
        f->Text2->setText(v.value(2));
        f->Text3->setText(v.value(3));
        f->Combo3->setEditText(v.value(4));
    }

    // Uses the order that fill() takes, so the result can be compared directly with the list that
    // was typed.
    static QStringList inputs(frmAddGrade* f) {
        return {f->Combo1->currentText(), f->Combo2->currentText(), f->Text2->text(),
                f->Text3->text(), f->Combo3->currentText()};
    }

    // Nothing is trimmed here, so a leftover blank counts as content, and so does the initial text
    // "Combo1".
    static bool allEmpty(frmAddGrade* f) {
        for (const QString& s : inputs(f))
            if (!s.isEmpty())
                return false;
        return true;
    }

    // Reads through the test database instead of the form, so it shows what was written and not
    // what the form believes.
    QStringList grades() { return m_db->rows(GradeRows); }

    // Every box of this form but the delete confirmation: OK, no icon, the application title.
    void expectPlainBoxes(const QStringList& texts) {
        // Comparing the whole list first settles the number and order of the boxes; the loop then
        // looks at the rest of each one.
        QCOMPARE(m_boxes->texts(), texts);
        for (const auto& box : m_boxes->shown()) {
            QCOMPARE(box.title, QStringLiteral("Taruvio"));
            QCOMPARE(box.icon, platform::Icon::None);
            QCOMPARE(box.buttons, platform::Buttons::Ok);
        }
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    // Runs before each row of a data table too, so a row does not see grades stored by the row
    // before it.
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
    }
    void cleanup() {
        // Forms go before the connection, and the fake stays until their pending deletions are
        // done, so a box shown while closing would still be caught.
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        // show() returns a form that is already registered, so one left over would bring its old
        // lists and text into the next test.
        QCOMPARE(Forms::instance().count(), 0);
        m_boxes.reset();
        m_db.reset();
    }

    void controlsListsAndTabOrder() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        m_db->addCourse(QStringLiteral("C02"), QStringLiteral("物理"));
        frmAddGrade* f = open();
        QVERIFY(f);
        QVERIFY(m_boxes->shown().isEmpty());
        QCOMPARE(f->windowTitle(), QStringLiteral("Form2"));
        // The box opens with its own name in it. That text is not empty, so the emptiness check
        // lets it pass and the course look-up has to refuse it.
        QCOMPARE(f->Combo1->currentText(), QStringLiteral("Combo1"));
        QVERIFY(f->Combo2->currentText().isEmpty());
        QVERIFY(f->Combo3->currentText().isEmpty());
        QVERIFY(f->Text2->text().isEmpty());
        QVERIFY(f->Text3->text().isEmpty());
        for (QComboBox* box : {f->Combo1, f->Combo2, f->Combo3})
            QVERIFY(box->isEditable());
        // Numbers and names fill two separate lists, one entry per course and in the same order.
        QCOMPARE(listOf(f->Combo1), QStringList({"C01", "C02"}));
        QCOMPARE(listOf(f->Combo2), QStringList({"数学", "物理"}));
        QCOMPARE(listOf(f->Combo3), QStringList({"优异", "良好", "中等", "及格", "不及格"}));
        QCOMPARE(f->Command1->text(), QStringLiteral("添加"));
        QCOMPARE(f->Command2->text(), QStringLiteral("更改"));
        QCOMPARE(f->Command3->text(), QStringLiteral("删除"));
        QCOMPARE(f->Command4->text(), QStringLiteral("退出"));
        QCOMPARE(formtesting::labelledBy(f->Combo1), QStringLiteral("课程号："));
        QCOMPARE(formtesting::labelledBy(f->Combo2), QStringLiteral("课程名称："));
        QCOMPARE(formtesting::accessibleName(f->Text2), QStringLiteral("学号："));
        QCOMPARE(formtesting::accessibleName(f->Text3), QStringLiteral("成绩："));
        QCOMPARE(formtesting::labelledBy(f->Combo3), QStringLiteral("备注："));
        const QStringList order = {"Command1", "Command2", "Command3", "Command4", "Text2",
                                   "Text3",    "Combo2",   "Combo3",   "Combo1"};
        // The same list names the controls to follow and is the expected result. The buttons come
        // before the fields, and the course number comes last.
        QCOMPARE(formtesting::tabSequence(f, order), order);
        QCOMPARE(f->focusWidget(), f->Command1);
        // Picking the first entry puts it in the box, even right after opening.
        f->Combo1->setCurrentIndex(0);
        // The initial text is not an entry of the list, so index 0 is the first course.
        QCOMPARE(f->Combo1->currentText(), QStringLiteral("C01"));
    }

    void openedOnceListsFilledOnce() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        frmAddGrade* f = open();
        QVERIFY(f);
        f->Text2->setText(QStringLiteral("S001"));
        // Added while the form is open. The second show() returns the same form without reading
        // the table again, so C02 must not appear in the list.
        m_db->addCourse(QStringLiteral("C02"), QStringLiteral("物理"));
        QCOMPARE(Forms::instance().show<frmAddGrade>(), f);
        QCOMPARE(listOf(f->Combo1), QStringList{"C01"});
        QCOMPARE(f->Text2->text(), QStringLiteral("S001"));
        f->Command4->click();
        QVERIFY(!Forms::instance().find<frmAddGrade>());
    }

    // Filling the lists is expected to stop at the empty course table with a single box. The band
    // words would come after that point, so the remark list stays empty too. The wording of the
    // box is left open; it just must not be blank.
    void emptyCourseTableReportedOnceWithoutBandWords() {
        frmAddGrade* f = open();
        QVERIFY(f);
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY(!m_boxes->shown().first().text.isEmpty());
        QCOMPARE(m_boxes->shown().first().title, QStringLiteral("Taruvio"));
        QCOMPARE(f->Combo1->count(), 0);
        QCOMPARE(f->Combo2->count(), 0);
        QCOMPARE(f->Combo3->count(), 0);
        QCOMPARE(f->Combo1->currentText(), QStringLiteral("Combo1"));
    }

    void nullCourseNameEndsTheLists() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        // The name is null, not empty. Reading it is what fails while the lists are being filled.
        m_db->exec(QStringLiteral("INSERT INTO 课程 (课程号, 课程名称) VALUES ('C02', NULL)"));
        frmAddGrade* f = open();
        QVERIFY(f);
        QCOMPARE(m_boxes->shown().size(), 1);
        // The entries before the failure stay; the band words are not added.
        QCOMPARE(listOf(f->Combo1), QStringList({"C01", "C02"}));
        // The number of C02 went into its list before its name was read, so there are two numbers
        // but one name.
        QCOMPARE(listOf(f->Combo2), QStringList{"数学"});
        QCOMPARE(f->Combo3->count(), 0);
        QCOMPARE(f->Combo1->currentText(), QStringLiteral("Combo1"));
    }

    // The order of the checks is number, name, student, score, remark. Rows with several empty
    // fields show that the first one in this order is reported: with student, score and remark
    // empty, the message is about the student.
    void addEmptyFieldRefused_data() {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::newRow("course number")
            << QStringList{"", "", "", "", ""} << "课程号不能为空,请输入课程号!"
            << "Combo1";
        QTest::newRow("course name")
            << QStringList{"C01", "", "S001", "85", "良好"} << "课程名称不能为空,请输入课程名称!"
            << "Combo2";
        QTest::newRow("student") << QStringList{"C01", "数学", "", "", ""}
                                 << "学号不能为空,请输入学号!"
                                 << "Text2";
        QTest::newRow("score") << QStringList{"C01", "数学", "S001", "", "良好"} << "成绩不能为空!"
                               << "Text3";
        // The remark is the one field that does not get the focus when it is missing, so the focus
        // is expected on the button where the test put it.
        QTest::newRow("remark keeps the focus")
            << QStringList{"C01", "数学", "S001", "85", ""} << "备注不能为空,请输入备注!"
            << "Command4";
    }
    void addEmptyFieldRefused() {
        QFETCH(QStringList, values);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        frmAddGrade* f = open();
        QVERIFY(f);
        fill(f, values);
        // None of the checked fields has the focus before the click, so finding it in one of them
        // means that the form moved it.
        f->Command4->setFocus();
        f->Command1->click();
        expectPlainBoxes({message});
        QCOMPARE(f->focusWidget()->objectName(), focus);
        // A refused add leaves the fields as typed, so the clerk can fill the gap and try again.
        QCOMPARE(inputs(f), values);
        QVERIFY(grades().isEmpty());
    }

    void placeholderCourseNumberIsRefusedAndEverythingCleared() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        frmAddGrade* f = open();
        QVERIFY(f);
        // Combo1 is left alone on purpose of this case: it still holds its initial text when the
        // add is tried.
        f->Combo2->setEditText(QStringLiteral("数学"));
        f->Text2->setText(QStringLiteral("S001"));
        f->Text3->setText(QStringLiteral("85"));
        f->Combo3->setEditText(QStringLiteral("良好"));
        f->Command1->click();
        expectPlainBoxes({QStringLiteral("没有这个课程,不能添加!")});
        // This refusal clears the fields, unlike the one for an empty field. The initial text goes
        // as well, so Combo1 is now really empty.
        QVERIFY(allEmpty(f));
        QCOMPARE(f->focusWidget(), f->Combo1);
        QVERIFY(grades().isEmpty());
    }

    // Both C01 and 物理 are on file, but in different rows. Checking the number and the name
    // separately would accept the pair.
    void courseMustMatchNumberAndNameInOneRow() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        m_db->addCourse(QStringLiteral("C02"), QStringLiteral("物理"));
        frmAddGrade* f = open();
        QVERIFY(f);
        fill(f, {"C01", "物理", "S001", "85", "良好"});
        f->Command1->click();
        expectPlainBoxes({QStringLiteral("没有这个课程,不能添加!")});
        QVERIFY(grades().isEmpty());
    }

    void addStoresAsTypedForAnyStudentNumber() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        frmAddGrade* f = open();
        QVERIFY(f);
        // No student row for S404; blanks are trimmed for the look-ups, kept in the row.
        fill(f, {" C01", "数学 ", "S404 ", " 89.99 ", "良好"});
        // Sets up the last check of this test: a successful add leaves the focus where it was,
        // while a successful change moves it to Combo1.
        f->Text3->setFocus();
        f->Command1->click();
        expectPlainBoxes({QStringLiteral("添加成功!")});
        // The blanks stay in course number, student number and course name. The score loses its
        // blanks because it is stored as a number and not as text.
        QCOMPARE(grades(), QStringList{QStringLiteral(" C01|S404 |89.99|数学 |良好")});
        // Asks the database for the type of the stored value, since a score kept as text could
        // look the same in the row above.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT %1 FROM 学生与课程")
                                  .arg(TestDatabase::typeOf(QStringLiteral("成绩"))))
                     .toString(),
                 QStringLiteral("real"));
        QVERIFY(allEmpty(f));
        QCOMPARE(f->focusWidget(), f->Text3);
    }

    // A grade blocks the add when student, course number and course name agree and it has a score.
    // The rows after the first change one of these conditions at a time.
    void scoredGradeBlocksOnlyTheSameStudentAndCourse_data() {
        QTest::addColumn<QVariant>("existingScore");
        QTest::addColumn<QString>("existingName");
        QTest::addColumn<QString>("existingStudent");
        QTest::addColumn<bool>("blocked");
        QTest::newRow("scored grade blocks") << QVariant(70) << "数学"
                                             << "S001" << true;
        // An empty QVariant stores null. A grade row without a score does not count as a grade, so
        // the add goes ahead.
        QTest::newRow("null score does not block") << QVariant() << "数学"
                                                   << "S001" << false;
        // The number agrees and the name does not, which shows that the name is part of the
        // comparison.
        QTest::newRow("other course name does not block") << QVariant(70) << "数学二"
                                                          << "S001" << false;
        QTest::newRow("another student's grade does not block") << QVariant(70) << "数学"
                                                                << "S002" << false;
    }
    void scoredGradeBlocksOnlyTheSameStudentAndCourse() {
        QFETCH(QVariant, existingScore);
        QFETCH(QString, existingName);
        QFETCH(QString, existingStudent);
        QFETCH(bool, blocked);
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        m_db->addGrade(existingStudent, QStringLiteral("C01"), existingScore, existingName,
                       QStringLiteral("中等"));
        frmAddGrade* f = open();
        QVERIFY(f);
        // The blanks around the numbers must be trimmed for the look-up; otherwise the grade on
        // file would not be found and the first row would be added twice.
        const QStringList typed = {" C01 ", "数学", " S001", "85", "良好"};
        fill(f, typed);
        f->Command1->click();
        if (blocked) {
            expectPlainBoxes({QStringLiteral("这个成绩已经有了,不能再添加!")});
            QCOMPARE(inputs(f), typed);
            QCOMPARE(grades().size(), 1);
        } else {
            expectPlainBoxes({QStringLiteral("添加成功!")});
            // The add puts a new row beside the one on file and does not fill in a missing score
            // there.
            QCOMPARE(grades().size(), 2);
        }
    }

    // The last column is the number of boxes: one for a plain mismatch, two when the score is not
    // a number and the conversion error comes first.
    void remarkMustBeTheBandWord_data() {
        QTest::addColumn<QString>("score");
        QTest::addColumn<QString>("remark");
        QTest::addColumn<int>("boxes");
        QTest::newRow("word of another band") << "85"
                                              << "优异" << 1;
        // Just above the top of the scale, where even the best word does not fit.
        QTest::newRow("above 100") << "100.5"
                                   << "优异" << 1;
        QTest::newRow("word with a trailing blank") << "85"
                                                    << "良好 " << 1;
        QTest::newRow("letters: conversion error first") << "abc"
                                                         << "良好" << 2;
        QTest::newRow("lone sign: conversion error first") << "-"
                                                           << "不及格" << 2;
    }
    void remarkMustBeTheBandWord() {
        QFETCH(QString, score);
        QFETCH(QString, remark);
        QFETCH(int, boxes);
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        frmAddGrade* f = open();
        QVERIFY(f);
        const QStringList typed = {"C01", "数学", "S001", score, remark};
        fill(f, typed);
        f->Command1->click();
        QCOMPARE(m_boxes->shown().size(), boxes);
        // The mismatch message closes both cases, because a score that cannot be read counts as no
        // match.
        QCOMPARE(m_boxes->shown().last().text, QStringLiteral("成绩和备注不匹配,请核对!"));
        // The first of two boxes must quote the score, which tells the conversion error from the
        // mismatch message.
        if (boxes == 2)
            QVERIFY(m_boxes->shown().first().text.contains(score));
        QCOMPARE(inputs(f), typed);
        QVERIFY(grades().isEmpty());
    }

    void failedSaveStoresNothingAndKeepsTheInputs() {
        // A grade table that refuses one student number, so the save itself fails.
        m_db->refuseRows(QStringLiteral("INSERT"), QStringLiteral("学生与课程"),
                         QStringLiteral("NEW.学号 = 'BAD'"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        frmAddGrade* f = open();
        QVERIFY(f);
        const QStringList typed = {"C01", "数学", "BAD", "85", "良好"};
        fill(f, typed);
        f->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        // The wording of the failure is left open; it must just not be the message for success.
        QVERIFY(m_boxes->texts().first() != QStringLiteral("添加成功!"));
        QCOMPARE(inputs(f), typed);
        QVERIFY(grades().isEmpty());
        // The other four fields are still filled, so changing the student number is enough for a
        // second try.
        f->Text2->setText(QStringLiteral("S001"));
        f->Command1->click();
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("添加成功!"));
        // Exactly one row: the refused one for BAD must not be saved along with the new one.
        QCOMPARE(grades(), QStringList{QStringLiteral("C01|S001|85|数学|良好")});
    }

    void failedGradeLookUpIsNoRefusal() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        frmAddGrade* f = open();
        QVERIFY(f);
        // Renamed after opening, so the form meets a missing grade table when it looks for an
        // existing grade. The course look-up before it still works.
        m_db->exec(QStringLiteral("ALTER TABLE 学生与课程 RENAME TO 旧成绩"));
        fill(f, {"C01", "数学", "S001", "85", "良好"});
        f->Command1->click();
        // One box means that the add stopped at the failed look-up and did not go on to try a
        // save.
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY(m_db->rows(QStringLiteral("SELECT * FROM 旧成绩")).isEmpty());
    }

    // A course look-up that fails says why and adds nothing; it is never read as "not on file".
    void failedCourseLookUpIsNoRefusal() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        frmAddGrade* f = open();
        QVERIFY(f);
        m_boxes->clear();
        // Opening the form reads this table for the lists, so it can be taken away just
        // afterwards.
        m_db->exec(QStringLiteral("ALTER TABLE 课程 RENAME TO 旧课程"));
        fill(f, {"C01", "数学", "S001", "85", "良好"});
        f->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY2(m_boxes->texts().first().contains(QStringLiteral("课程")),
                 qPrintable(m_boxes->texts().first()));
        QVERIFY(grades().isEmpty());
        QVERIFY(!allEmpty(f)); // the typing stays for another try
    }

    // A change checks in another order than an add: student, score, course number, course name,
    // remark. In the third row number, name and remark are empty, and the number is the one
    // reported.
    void changeEmptyFieldRefused_data() {
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QString>("message");
        QTest::newRow("student first")
            << QStringList{"", "", "", "", ""} << "该项不能为空,请输入学号!";
        QTest::newRow("score") << QStringList{"C01", "数学", "S001", "", "良好"}
                               << "该项不能为空,请输入成绩!";
        QTest::newRow("course number after score")
            << QStringList{"", "", "S001", "85", ""} << "该项不能为空,请输入课程号!";
        QTest::newRow("course name")
            << QStringList{"C01", "", "S001", "85", "良好"} << "该项不能为空,请输入课程名称!";
        QTest::newRow("remark") << QStringList{"C01", "数学", "S001", "85", ""}
                                << "该项不能为空,请输入备注!";
    }
    void changeEmptyFieldRefused() {
        QFETCH(QStringList, values);
        QFETCH(QString, message);
        frmAddGrade* f = open();
        QVERIFY(f);
        // Without courses, opening the form has already shown a box, which must not count here. No
        // course is needed, since the empty field is found before anything is looked up.
        m_boxes->clear();
        fill(f, values);
        f->Command4->setFocus();
        f->Command2->click();
        expectPlainBoxes({message});
        // Unlike an add, a change leaves the focus alone whichever field is missing.
        QCOMPARE(f->focusWidget(), f->Command4);
        QCOMPARE(inputs(f), values);
    }

    // The row for this student and course exists but has no score, so a change treats it as no
    // grade at all. Giving it a first score is not a change, and the row must keep its nulls.
    void changeNeedsAScoredGrade() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), QVariant(),
                       QStringLiteral("数学"), QString());
        frmAddGrade* f = open();
        QVERIFY(f);
        fill(f, {"C01", "数学", "S001", "85", "良好"});
        f->Command2->click();
        expectPlainBoxes({QStringLiteral("没有该课程成绩,不能修改!")});
        QCOMPARE(grades(), QStringList{QStringLiteral("C01|S001|<null>|数学|<null>")});
    }

    // A change applies the band rule as an add does: 150 fits no word, so the row keeps 70 and 中等.
    void changeRefusesAMismatchedRemark() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 70, QStringLiteral("数学"),
                       QStringLiteral("中等"));
        frmAddGrade* f = open();
        QVERIFY(f);
        fill(f, {"C01", "数学", "S001", "150", "优异"});
        f->Command2->click();
        expectPlainBoxes({QStringLiteral("成绩和备注不匹配,请核对!")});
        QCOMPARE(grades(), QStringList{QStringLiteral("C01|S001|70|数学|中等")});
    }

    void changeSetsScoreAndRemarkOfTheFirstScoredRow() {
        if (TestDatabase::onServer())
            QSKIP("A server holds no second scored grade of a student's course (unique index).");
        // The course itself is gone: the grade row stands for it.
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), QVariant(),
                       QStringLiteral("数学"), QStringLiteral("空"));
        // The row that must change: the first with a score, as the one added before it has none.
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 70, QStringLiteral("数学"),
                       QStringLiteral("中等"));
        // Same student and course again. An update that went by these keys instead of by one row
        // would change this score too.
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 75, QStringLiteral("数学"),
                       QStringLiteral("中等"));
        m_db->addGrade(QStringLiteral("S002"), QStringLiteral("C01"), 70, QStringLiteral("数学"),
                       QStringLiteral("中等"));
        frmAddGrade* f = open();
        QVERIFY(f);
        m_boxes->clear();
        // The blanks serve the look-up and are then dropped: the row keeps its stored number and
        // name, and " 95 " becomes the number 95.
        fill(f, {" C01", "数学 ", " S001 ", " 95 ", "优异"});
        f->Command2->click();
        expectPlainBoxes({QStringLiteral("修改成功!")});
        // The row without a score keeps none, so the student still has one grade per course;
        // the other columns of the changed row stay as they were.
        QCOMPARE(grades(), QStringList({"C01|S001|<null>|数学|空", "C01|S001|95|数学|优异",
                                        "C01|S001|75|数学|中等", "C01|S002|70|数学|中等"}));
        QVERIFY(allEmpty(f));
        // A change ends with the focus on the course number, while an add leaves it where it was.
        QCOMPARE(f->focusWidget(), f->Combo1);
    }

    void deleteAsksFirstAndChecksNoField() {
        frmAddGrade* f = open();
        QVERIFY(f);
        m_boxes->clear();
        // Empties Combo1 as well, which would otherwise still hold its initial text.
        fill(f, {"", "", "", "", ""});
        // Holds for the next box alone; the second click below is let through without a new
        // answer.
        m_boxes->answerNext(platform::Answer::Cancel);
        f->Command3->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        const platform::MessageBoxRequest confirm = m_boxes->shown().first();
        QCOMPARE(confirm.text, QStringLiteral("你的操作将会删除当前的纪录，你确信吗？"));
        QCOMPARE(confirm.title, QStringLiteral("警告"));
        QCOMPARE(confirm.buttons, platform::Buttons::OkCancel);
        QCOMPARE(confirm.icon, platform::Icon::None);
        m_boxes->clear();
        // With the fields empty, the look-up finds nothing and says so. The course dialog reports
        // a missing number at this point; this form has no such check.
        f->Command3->click();
        QCOMPARE(m_boxes->texts(),
                 QStringList({QStringLiteral("你的操作将会删除当前的纪录，你确信吗？"),
                              QStringLiteral("没有这条记录,无法删除!")}));
        QCOMPARE(m_boxes->shown().last().title, QStringLiteral("Taruvio"));
    }

    void deleteUnknownGradeKeepsTheInputs() {
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 85, QStringLiteral("数学"),
                       QStringLiteral("良好"));
        frmAddGrade* f = open();
        QVERIFY(f);
        m_boxes->clear();
        // Number and student match the row on file and the name does not, so the name has to be
        // part of the look-up for a delete too.
        const QStringList typed = {"C01", "物理", "S001", "85", "良好"};
        fill(f, typed);
        f->Command3->click();
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("没有这条记录,无法删除!"));
        // The typing stays after a delete that found nothing, whereas the course dialog clears the
        // number in that case.
        QCOMPARE(inputs(f), typed);
        QCOMPARE(grades().size(), 1);
    }

    void deleteTakesOnlyTheTypedStudentsGrade() {
        // Added first, so a delete that ignored the student number would take this row instead of
        // the one for S002.
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 85, QStringLiteral("数学"),
                       QStringLiteral("良好"));
        m_db->addGrade(QStringLiteral("S002"), QStringLiteral("C01"), 60, QStringLiteral("数学"),
                       QStringLiteral("及格"));
        frmAddGrade* f = open();
        QVERIFY(f);
        m_boxes->clear();
        // Score and remark are left empty, which a delete accepts, although an add or a change
        // would refuse them.
        fill(f, {"C01", "数学", "S002", "", ""});
        f->Command3->click();
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("删除成功!"));
        QCOMPARE(grades(), QStringList{QStringLiteral("C01|S001|85|数学|良好")});
    }

    void deleteTakesTheFirstMatchingRowWhateverItsScore() {
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 85, QStringLiteral("数学"),
                       QStringLiteral("良好"));
        // Has the same keys as the row before it, so it shows that a delete stops after one row.
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), QVariant(),
                       QStringLiteral("数学"), QString());
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C02"), 85, QStringLiteral("物理"),
                       QStringLiteral("良好"));
        frmAddGrade* f = open();
        QVERIFY(f);
        m_boxes->clear();
        // Score and remark play no part.
        fill(f, {"C01 ", " 数学", "S001", "12", "x"});
        f->Command3->click();
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("删除成功!"));
        QCOMPARE(m_boxes->shown().last().title, QStringLiteral("Taruvio"));
        // The first row had 85 and went although 12 was typed. The second row with the same keys
        // stays, and so does the other course.
        QCOMPARE(grades(), QStringList({"C01|S001|<null>|数学|<null>", "C02|S001|85|物理|良好"}));
        QVERIFY(allEmpty(f));
    }
};

// The generated code included below gives Qt Test the list of private slots it runs as tests.
QTEST_MAIN(TestFrmAddGrade)
#include "tst_grades_frmaddgrade.moc"
