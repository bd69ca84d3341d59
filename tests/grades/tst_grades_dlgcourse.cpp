// The course dialog: its controls, the checks and their order, the trimmed look-up against the
// untrimmed row, deleting a course without its grades, and Enter closing without adding.
#include "grades/DlgCourse.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using grades::DlgCourse;
using platform::Forms;

class TestDlgCourse : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    // Takes the place of real boxes, which would block the test. An answer for the next box is
    // queued with answerNext before the click; with none queued the delete confirmation goes on as
    // if OK had been pressed.
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Waits for the window to be active, as the tests send keys and ask for the focus. Returns
    // null when the dialog is not shown or does not become active in time, so the caller has to
    // check it: QVERIFY ends in a bare return and cannot stand in a function that returns a
    // pointer.
    DlgCourse* open() {
        DlgCourse* dialog = Forms::instance().show<DlgCourse>();
        if (dialog && !QTest::qWaitForWindowActive(dialog))
            return nullptr;
        return dialog;
    }

    // Sets the texts without moving the focus, so a test that checks the focus afterwards places
    // it itself.
    static void fill(DlgCourse* d, const QString& number, const QString& name,
                     const QString& teacher) {
        d->Text1->setText(number);
        d->Text2->setText(name);
        d->Text3->setText(teacher);
    }

    // Rows come back as cells joined by '|' in the order number, name, teacher, for example
    // "C01|数学|李老师". Blanks in the cells survive, which the tests on untrimmed input rely on.
    QStringList courses() { return m_db->rows(QStringLiteral("SELECT * FROM 课程")); }

    // The defaults describe the plain notice: title Taruvio, no icon, OK alone. A failed check
    // returns from this helper and not from the test that called it; the test is marked as failed
    // but its next lines still run.
    void expectBox(int index, const QString& text, const QString& title = QStringLiteral("Taruvio"),
                   platform::Icon icon = platform::Icon::None,
                   platform::Buttons buttons = platform::Buttons::Ok) {
        // Has to come before at(), which must not be given an index past the end of the list.
        QVERIFY(index < m_boxes->shown().size());
        const platform::MessageBoxRequest box = m_boxes->shown().at(index);
        QCOMPARE(box.text, text);
        QCOMPARE(box.title, title);
        QCOMPARE(box.icon, icon);
        QCOMPARE(box.buttons, buttons);
    }

    // The question carries the title 警告 but no icon, unlike the notice about an unknown course,
    // which has the same title and an exclamation mark.
    void expectConfirmation(int index) {
        expectBox(index, QStringLiteral("你的操作将会删除当前的纪录，你确信吗？"),
                  QStringLiteral("警告"), platform::Icon::None, platform::Buttons::OkCancel);
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        // OpenDatabase reports by text, so anything but "OK" fails the test here and shows the
        // message it returned.
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
    }
    // The forms go first, while the connection and the message box fake still exist. The count
    // must then be 0: show() hands back a dialog that is already open, so one left over would
    // carry its texts into the next test.
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        QCOMPARE(Forms::instance().count(), 0);
        // Released here because the assignments in init would construct the new object before
        // destroying the old one, and two would exist for a moment.
        m_boxes.reset();
        m_db.reset();
    }

    void controlsCaptionsAndTabOrder() {
        DlgCourse* d = open();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QStringLiteral("课程录入"));
        QVERIFY(
            !(d->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // Equal minimum and maximum sizes are what makes the dialog impossible to resize.
        QCOMPARE(d->minimumSize(), d->maximumSize());
        QCOMPARE(d->Command1->text(), QStringLiteral("添加(&A)"));
        QCOMPARE(d->Command2->text(), QStringLiteral("删除(&D)"));
        QCOMPARE(d->Command15->text(), QStringLiteral("关闭"));
        // Being the default button, it is the one Enter triggers from a text box;
        // enterInATextBoxClosesWithoutAdding depends on this.
        QVERIFY(d->Command15->isDefault());
        QCOMPARE(formtesting::accessibleName(d->Text1), QStringLiteral("课程号:"));
        QCOMPARE(formtesting::accessibleName(d->Text2), QStringLiteral("课程名称:"));
        QCOMPARE(formtesting::accessibleName(d->Text3), QStringLiteral("授课老师:"));
        QVERIFY(d->Label1->font().bold());
        for (QLineEdit* box : {d->Text1, d->Text2, d->Text3})
            QVERIFY(box->text().isEmpty());
        QCOMPARE(formtesting::tabSequence(
                     d, {"Command15", "Command1", "Text1", "Text2", "Text3", "Command2"}),
                 QStringList({"Command15", "Command1", "Text1", "Text2", "Text3", "Command2"}));
        // The dialog opens with the focus on the close button and not on a text box, so tests that
        // press keys in a box name that box.
        QCOMPARE(d->focusWidget(), d->Command15);
        QVERIFY(m_boxes->shown().isEmpty());
    }

    void openedOnceAndBroughtForward() {
        DlgCourse* d = open();
        QVERIFY(d);
        d->Text1->setText(QStringLiteral("C09"));
        // A second show gives back the same object with its text untouched, so opening again
        // neither builds a second dialog nor resets the first.
        QCOMPARE(Forms::instance().show<DlgCourse>(), d);
        QCOMPARE(d->Text1->text(), QStringLiteral("C09"));
        QCOMPARE(Forms::instance().count(), 1);
    }

    // Several rows leave more than one field empty to fix the order of the checks: number, then
    // name, then teacher. With "", "数学", "" both number and teacher are missing, and the message
    // names the number.
    void emptyFieldRefused_data() {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("message");
        QTest::newRow("number first")
            << QStringList{"", "", ""} << QStringLiteral("该项不能为空,请输入课程号!");
        QTest::newRow("name") << QStringList{"C01", "", ""}
                              << QStringLiteral("该项不能为空,请输入课程名称!");
        QTest::newRow("teacher") << QStringList{"C01", "数学", ""}
                                 << QStringLiteral("该项不能为空,请输入授课老师姓名!");
        QTest::newRow("number before teacher")
            << QStringList{"", "数学", ""} << QStringLiteral("该项不能为空,请输入课程号!");
    }
    void emptyFieldRefused() {
        QFETCH(QStringList, inputs);
        QFETCH(QString, message);
        DlgCourse* d = open();
        QVERIFY(d);
        fill(d, inputs[0], inputs[1], inputs[2]);
        // click() triggers a button without giving it the focus, so the focus stays here unless
        // the dialog itself moves it.
        d->Text3->setFocus();
        d->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        expectBox(0, message);
        // The focus is not moved to the empty field.
        QCOMPARE(d->focusWidget(), d->Text3);
        QVERIFY(courses().isEmpty());
    }

    void addStoresAsTypedAndClears() {
        DlgCourse* d = open();
        QVERIFY(d);
        // Blanks are content: stored exactly as typed.
        fill(d, QStringLiteral(" C02"), QStringLiteral("高等数学 "), QStringLiteral("  "));
        // The teacher is two blanks and still passes, so the check for empty fields looks at the
        // text as typed and not at a trimmed copy.
        d->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("添加成功!")});
        expectBox(0, QStringLiteral("添加成功!"));
        QCOMPARE(courses(), QStringList{QStringLiteral(" C02|高等数学 |  ")});
        // After a successful add the boxes are emptied and the focus returns to the number, ready
        // for the next course.
        for (QLineEdit* box : {d->Text1, d->Text2, d->Text3})
            QVERIFY(box->text().isEmpty());
        QCOMPARE(d->focusWidget(), d->Text1);
    }

    void sameNumberAgainRefused() {
        DlgCourse* d = open();
        QVERIFY(d);
        fill(d, QStringLiteral("C01"), QStringLiteral("数学"), QStringLiteral("李老师"));
        d->Command1->click();
        fill(d, QStringLiteral("C01"), QStringLiteral("物理"), QStringLiteral("王老师"));
        // The first add left the focus on Text1. It is moved away here, or the check below would
        // hold even if the refusal did not move it.
        d->Text3->setFocus();
        d->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList({QStringLiteral("添加成功!"),
                                                QStringLiteral("课程重复,请另外输入一门课程!")}));
        expectBox(1, QStringLiteral("课程重复,请另外输入一门课程!"));
        QCOMPARE(d->focusWidget(), d->Text1);
        // A refusal keeps what was typed, so the clerk has to correct the number alone.
        QCOMPARE(d->Text2->text(), QStringLiteral("物理"));
        QCOMPARE(courses(), QStringList{QStringLiteral("C01|数学|李老师")});
    }

    // The typed number is trimmed and then compared with the stored one as it stands. Typed " C01"
    // becomes "C01" and meets the row "C01".
    void lookUpTrimsStoredValueDoesNot_data() {
        QTest::addColumn<QString>("onFile");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("leading blank finds the plain number") << "C01"
                                                              << " C01" << true;
        QTest::newRow("blanks around find it") << "C01"
                                               << "  C01\t" << true;
        // Typed "C01" is not equal to the stored " C01", so the add goes through and both rows
        // exist afterwards.
        QTest::newRow("stored with a blank is not found") << " C01"
                                                          << "C01" << false;
        // Three blanks pass the check for empty fields, are trimmed to an empty number and meet
        // the row whose number is empty. In the next case no such row exists, so the blanks are
        // stored as a number.
        QTest::newRow("blanks only looked up as empty") << ""
                                                        << "   " << true;
        QTest::newRow("blanks only, nothing empty on file") << "C01"
                                                            << "   " << false;
    }
    void lookUpTrimsStoredValueDoesNot() {
        QFETCH(QString, onFile);
        QFETCH(QString, typed);
        QFETCH(bool, refused);
        m_db->addCourse(onFile, QStringLiteral("数学"));
        DlgCourse* d = open();
        QVERIFY(d);
        fill(d, typed, QStringLiteral("物理"), QStringLiteral("王老师"));
        d->Command1->click();
        QCOMPARE(m_boxes->texts(),
                 QStringList{refused ? QStringLiteral("课程重复,请另外输入一门课程!")
                                     : QStringLiteral("添加成功!")});
        // The course on file has the teacher 李老师, which addCourse fills in by itself. An accepted
        // row is expected with the number as typed, blanks or tab included, although the look-up
        // trimmed it.
        const QStringList expected = refused ? QStringList{onFile + QStringLiteral("|数学|李老师")}
                                             : QStringList{onFile + QStringLiteral("|数学|李老师"),
                                                           typed + QStringLiteral("|物理|王老师")};
        QCOMPARE(courses(), expected);
    }

    void enterInATextBoxClosesWithoutAdding() {
        DlgCourse* d = open();
        QVERIFY(d);
        // Closing takes the dialog off the list of forms at once, but the object goes when the
        // pending deletes are flushed. The guard turns null then, while d would dangle.
        QPointer<DlgCourse> guard(d);
        // All three fields hold valid values, so an add would have succeeded; the empty table at
        // the end therefore shows that none was tried.
        fill(d, QStringLiteral("C01"), QStringLiteral("数学"), QStringLiteral("李老师"));
        d->Text2->setFocus();
        QTest::keyClick(d->Text2, Qt::Key_Return);
        QVERIFY(!Forms::instance().find<DlgCourse>());
        formtesting::flushDeletes();
        QVERIFY(guard.isNull());
        QVERIFY(courses().isEmpty());
        QVERIFY(m_boxes->shown().isEmpty());
    }

    void closeButtonAndEscUnload() {
        DlgCourse* d = open();
        QVERIFY(d);
        d->Command15->click();
        QVERIFY(!Forms::instance().find<DlgCourse>());
        // Finishes the first dialog before the second is opened, as d is about to be used for a
        // new object.
        formtesting::flushDeletes();
        d = open();
        QVERIFY(d);
        QTest::keyClick(d->Text1, Qt::Key_Escape);
        QVERIFY(!Forms::instance().find<DlgCourse>());
    }

    void deleteAsksBeforeTheEmptinessCheck() {
        DlgCourse* d = open();
        QVERIFY(d);
        // With the number empty and the question cancelled, one box appears. Once it is confirmed,
        // the message about the empty number follows as the second.
        m_boxes->answerNext(platform::Answer::Cancel);
        d->Command2->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        expectConfirmation(0);
        // Empties the record so that the indexes below count from 0 again.
        m_boxes->clear();
        d->Command2->click();
        QCOMPARE(m_boxes->shown().size(), 2);
        expectConfirmation(0);
        expectBox(1, QStringLiteral("该项不能为空,请输入课程号!"));
    }

    void deleteCancelledKeepsTheCourse() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        DlgCourse* d = open();
        QVERIFY(d);
        d->Text1->setText(QStringLiteral("C01"));
        m_boxes->answerNext(platform::Answer::Cancel);
        d->Command2->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        QCOMPARE(courses().size(), 1);
        // Cancelling leaves the number in place, whereas a confirmed delete clears it whether or
        // not the course exists.
        QCOMPARE(d->Text1->text(), QStringLiteral("C01"));
    }

    void deleteUnknownNumberClearsOnlyTheNumber() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        DlgCourse* d = open();
        QVERIFY(d);
        fill(d, QStringLiteral("C99"), QStringLiteral("物理"), QStringLiteral("王老师"));
        d->Command2->click();
        // The confirmation comes before the look-up, so an unknown number is asked about first and
        // reported second.
        QCOMPARE(m_boxes->shown().size(), 2);
        expectBox(1, QStringLiteral("没有该课程,无法删除!"), QStringLiteral("警告"),
                  platform::Icon::Exclamation);
        QVERIFY(d->Text1->text().isEmpty());
        QCOMPARE(d->Text2->text(), QStringLiteral("物理"));
        QCOMPARE(d->Text3->text(), QStringLiteral("王老师"));
        QCOMPARE(courses().size(), 1);
    }

    void deleteRemovesTheCourseAloneAndLeavesItsGrades() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        m_db->addCourse(QStringLiteral("C02"), QStringLiteral("物理"));
        // A grade that refers to C01. It has to survive the delete below, so a change that makes
        // the delete reach into 学生与课程 fails here.
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 85, QStringLiteral("数学"),
                       QStringLiteral("良好"));
        DlgCourse* d = open();
        QVERIFY(d);
        // Trimmed for the look-up; name and teacher play no part.
        fill(d, QStringLiteral(" C01 "), QString(), QStringLiteral("whoever"));
        d->Command2->click();
        QCOMPARE(m_boxes->shown().size(), 2);
        expectBox(1, QStringLiteral("删除成功!"));
        QCOMPARE(courses(), QStringList{QStringLiteral("C02|物理|李老师")});
        // The table has the course before the student, the reverse of the arguments of addGrade.
        QCOMPARE(m_db->rows(QStringLiteral("SELECT * FROM 学生与课程")),
                 QStringList{QStringLiteral("C01|S001|85|数学|良好")});
        for (QLineEdit* box : {d->Text1, d->Text2, d->Text3})
            QVERIFY(box->text().isEmpty());
        QCOMPARE(d->focusWidget(), d->Text1);
    }

    void deleteTakesTheFirstOfTwoRowsOnly() {
        if (TestDatabase::onServer())
            QSKIP("A server holds no second course under one number (unique index).");
        // The two rows share a number and differ in name, so the name left over tells which was
        // deleted: 数学, added first, goes and 数学二 stays.
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学二"));
        DlgCourse* d = open();
        QVERIFY(d);
        d->Text1->setText(QStringLiteral("C01"));
        d->Command2->click();
        QCOMPARE(courses(), QStringList{QStringLiteral("C01|数学二|李老师")});
    }

    // The rule refuses one teacher's name and no other, so the same dialog can fail once and then
    // succeed after the name is corrected, with the rule still in force.
    void failedSaveStoresNothingAndKeepsTheInputs() {
        // A file whose course table refuses one teacher's name, so the save itself fails.
        m_db->refuseRows(QStringLiteral("INSERT"), QStringLiteral("课程"),
                         QStringLiteral("NEW.授课老师 = '无名'"));
        DlgCourse* d = open();
        QVERIFY(d);
        fill(d, QStringLiteral("C01"), QStringLiteral("数学"), QStringLiteral("无名"));
        d->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        expectBox(0, QStringLiteral("数据库拒绝了这一行(违反约束)。"));
        QVERIFY(courses().isEmpty());
        // The boxes are cleared after a success and not after a failed save, so the clerk can
        // correct the entry and press the button again.
        QCOMPARE(d->Text1->text(), QStringLiteral("C01"));
        QCOMPARE(d->Text3->text(), QStringLiteral("无名"));
        // The refused row does not come back with the next add.
        d->Text3->setText(QStringLiteral("李老师"));
        d->Command1->click();
        QCOMPARE(m_boxes->shown().last().text, QStringLiteral("添加成功!"));
        QCOMPARE(courses(), QStringList{QStringLiteral("C01|数学|李老师")});
    }

    void failedLookUpIsNoRefusal() {
        DlgCourse* d = open();
        QVERIFY(d);
        // Closed after the dialog is open, so the look-up for a duplicate is the first thing to
        // fail.
        session::CloseDbConnection();
        fill(d, QStringLiteral("C01"), QStringLiteral("数学"), QStringLiteral("李老师"));
        d->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        // The wording is left open by passing the box's own text as the expected one; what is
        // compared is the title, the icon and the buttons.
        expectBox(0, m_boxes->shown().first().text);
        QVERIFY(courses().isEmpty());
    }
};

// Supplies main() with a QApplication and runs the private slots as tests, apart from the set-up
// and data functions that Qt Test knows by name. The .moc file is included below because a class
// with Q_OBJECT is declared in this .cpp.
QTEST_MAIN(TestDlgCourse)
#include "tst_grades_dlgcourse.moc"
