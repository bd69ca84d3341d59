// The student browser and its grade panel: loading, wrapping navigation, the Browse/Edit state
// machine, Save's checks and write, deleting a student, the grade panel's add, change and delete,
// the course-name lookup of the timer, and an ordinary user who may look but never write.
#include "platform/DataGrid.h"
#include "platform/Forms.h"
#include "platform/RecordsetModel.h"
#include "session/ModuleMain.h"
#include "students/FindBar.h"
#include "students/FrmView.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

using platform::Forms;
using students::FrmView;

namespace {

// One string per student, cells joined by "|", in table order rather than the order of the form's
// boxes: 班级 comes third here although its box is checked ninth by Save. Sorting by rowid keeps
// insertion order, so with addSchool's data at(0) is S001 and at(1) is S002.
const QString StudentRows =
    QStringLiteral("SELECT 学号, 名字, 班级, 性别, 出生年月, 民族, 父母姓名, 地址, 邮政编码, "
                   "电话号码, 院系, 专业, 附注 FROM 学生 ORDER BY rowid");
// Tests take last() of these rows to get the grade just added, which holds only because of the
// rowid order. The student number comes second here, while the grid leaves it out, so these rows
// cannot be compared with gridRows directly.
const QString GradeRows =
    QStringLiteral("SELECT 课程号, 学号, 成绩, 课程名称, 备注 FROM 学生与课程 ORDER BY rowid");

// Keeps list order and repeated entries, because the major list is expected to hold the same major
// twice when two students share it.
QStringList listOf(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// The grid's rows as shown, cells joined by "|".
QStringList gridRows(const FrmView* f) {
    // Reads what the grid displays, so a score that is null comes out as an empty cell
    // ("C01|数学||"), whereas m_db->rows writes "<null>" for it. Sort order and rows are those of
    // the model, which may lag behind the table after a change or a delete.
    const QAbstractItemModel* model = f->Grades->DataGrid2->model();
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < model->columnCount(); ++c)
            cells << model->index(r, c).data().toString();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Readable names for the test tables only. The form itself keeps a single flag, IsBrowsing, and
// stateMachine translates between the two.
enum class State { Browse, Edit };

} // namespace

// QFETCH and addColumn need these types known to the meta-type system. The macro has to stand at
// global scope, outside the unnamed namespace that holds State.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(platform::Answer)

class TestFrmView : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    // Takes the place of real message boxes, which would block a test: it records each request and
    // answers it at once. Without a queued answer a confirmation is accepted, which is why
    // deleting tests call answerNext only for the case they want refused.
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Returns null when the form does not load or its window does not become active, as the QTest
    // check macros cannot be used in a function that returns a value. Callers therefore have to
    // verify the pointer before using it. The active window matters because many tests compare the
    // focus widget.
    FrmView* open() {
        FrmView* form = Forms::instance().show<FrmView>();
        if (!form || !QTest::qWaitForWindowActive(form))
            return nullptr;
        // Tests fire the ticks themselves.
        form->Grades->Timer1->stop();
        // With the timer left running, a tick could replace the course name in Combo2 between a
        // test filling the panel and pressing a button, so a test for a mismatched number and name
        // would depend on timing.
        return form;
    }

    // Three students with their own majors (the first and third share one) and grades.
    void addSchool() {
        // The three rows take every value except number and name from addStudent, among them the
        // major 计算机科学 and the birth date 2005-03-01 that loadShowsTheFirstStudentListsAndCaptions
        // expects.
        m_db->addStudent(QStringLiteral("S001"), QStringLiteral("张三"));
        m_db->addStudent(QStringLiteral("S002"), QStringLiteral("李四"));
        m_db->addStudent(QStringLiteral("S003"), QStringLiteral("王五"));
        // Only S002 gets another major, so the major list reads 计算机科学, 软件工程, 计算机科学 and shows both
        // order and repetition.
        m_db->exec(QStringLiteral("UPDATE 学生 SET 专业 = '软件工程' WHERE 学号 = 'S002'"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        m_db->addCourse(QStringLiteral("C02"), QStringLiteral("物理"));
        // S001 holds a scored 数学 grade and S002 a scored 物理 grade, while S003 has none. The
        // refusal tests build on this: for S001, 数学 is already taken and 物理 is still free.
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 95, QStringLiteral("数学"),
                       QStringLiteral("优异"));
        m_db->addGrade(QStringLiteral("S002"), QStringLiteral("C02"), 65, QStringLiteral("物理"),
                       QStringLiteral("及格"));
    }

    // The order is the one in which Save checks the fields, and saveChecksEachFieldInOrder depends
    // on it: it empties everything from the tested field to the end. Text12, the notes, stands
    // last because it is the one field that may be empty.
    static QList<QWidget*> studentFields(FrmView* f) {
        return {f->Text1, f->Text2, f->Combo1,     f->Text5,  f->Text6, f->Text4, f->Text7,
                f->Text8, f->Text3, f->DataCombo1, f->Text10, f->Text9, f->Text12};
    }
    // First, previous, next, last and delete: the buttons that are locked while a student is being
    // edited. The save and cancel buttons are left out since they stay enabled in both states.
    static QList<QPushButton*> navigationAndDelete(FrmView* f) {
        return {f->Command2, f->Command5, f->Command4, f->Command3, f->Command10};
    }
    // Combo boxes are set through their edit text, not by index, so a value that is not in the
    // list, such as a new major, can be entered as a user would type it. A widget of another kind
    // is left alone without a failure.
    static void setText(QWidget* w, const QString& text) {
        if (auto* box = qobject_cast<QLineEdit*>(w))
            box->setText(text);
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setEditText(text);
        else if (auto* notes = qobject_cast<QPlainTextEdit*>(w))
            notes->setPlainText(text);
    }
    // Order of the list: course number, course name, score, remark. value() yields an empty string
    // past the end, so a shorter list blanks the remaining boxes. The student number is not part
    // of the panel; the grade buttons take it from Text1, which a test sets separately.
    static void fillPanel(FrmView* f, const QStringList& v) {
        f->Grades->Combo4->setEditText(v.value(0));
        f->Grades->Combo2->setEditText(v.value(1));
        f->Grades->Text13->setText(v.value(2));
        f->Grades->Combo3->setEditText(v.value(3));
    }
    // Same order as fillPanel, so the list that was put in can be compared with what is left after
    // a button press.
    static QStringList panel(FrmView* f) {
        return {f->Grades->Combo4->currentText(), f->Grades->Combo2->currentText(),
                f->Grades->Text13->text(), f->Grades->Combo3->currentText()};
    }
    // True only if all five buttons are enabled. It is not the opposite of navigationDisabled:
    // with some buttons on and others off both return false, so a half-switched form fails
    // whichever check a test makes.
    static bool navigationEnabled(FrmView* f) {
        for (QPushButton* b : navigationAndDelete(f))
            if (!b->isEnabled())
                return false;
        return true;
    }
    static bool navigationDisabled(FrmView* f) {
        for (QPushButton* b : navigationAndDelete(f))
            if (b->isEnabled())
                return false;
        return true;
    }
    // Every box but the confirmations and Save's: OK, no icon, the application title.
    void expectPlainBoxes(const QStringList& texts) {
        // A failing QCOMPARE returns from this helper only. The test is marked as failed, but the
        // caller goes on with its next line, so code after the call must not rely on the boxes
        // being as expected.
        QCOMPARE(m_boxes->texts(), texts);
        for (const auto& box : m_boxes->shown()) {
            QCOMPARE(box.title, QStringLiteral("Taruvio"));
            QCOMPARE(box.icon, platform::Icon::None);
            QCOMPARE(box.buttons, platform::Buttons::Ok);
        }
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        // Runs before each test and each row of a data table, so every case starts from its own
        // database and an empty list of boxes. The database has to exist before OpenDatabase
        // connects to it, and the fake has to be in place before a form can show a box.
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        // Tests run as a super user by default. One that needs an ordinary user has to change this
        // flag before it opens the form.
        session::IsSuperUser = session::VbTrue;
    }
    void cleanup() {
        // QtTest calls this after a failed test too, when a form may still be open. The order
        // matters: the forms go first while their connection and the fake boxes still exist, then
        // the connection closes, and pending deletions are run so that the count below is
        // meaningful. The database is released last.
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        QCOMPARE(Forms::instance().count(), 0);
        // The flag is global to the process, so it is put back rather than left for whatever runs
        // next.
        session::IsSuperUser = session::VbFalse;
        m_boxes.reset();
        m_db.reset();
    }

    // The upper half in rows, each left to right, and the captions in the label array in the
    // order of the fields.
    void fieldsStandInTheirRows() {
        FrmView* f = open();
        QVERIFY(f);
        // Each inner list is one line of the form from left to right. The loops below check three
        // things for it: a common top edge, increasing horizontal positions without overlap, and
        // an end inside the form's width.
        const QList<QList<QWidget*>> rows = {
            {f->Text1, f->Text2, f->Combo1, f->Text5},
            {f->Text6, f->Text4, f->Text7},
            {f->Text8, f->Text3, f->DataCombo1},
            {f->Text10, f->Text9, f->Text12},
            {f->Command2, f->Command5, f->Command4, f->Command3},
            {f->Command6, f->CmdUpdata, f->CmdBolish, f->Command10},
        };
        // Starts at -1 so that a first row at the very top, 0, still passes. After each row it
        // takes the bottom edge, not the top, so the next row must begin below the whole of this
        // one.
        int previousTop = -1;
        for (const QList<QWidget*>& row : rows) {
            const int top = row.first()->geometry().top();
            QVERIFY2(top > previousTop, qPrintable(row.first()->objectName()));
            int previousRight = -1;
            for (QWidget* w : row) {
                QCOMPARE(w->geometry().top(), top);
                QVERIFY2(w->geometry().left() > previousRight, qPrintable(w->objectName()));
                QVERIFY(w->geometry().right() < f->width());
                previousRight = w->geometry().right();
            }
            previousTop = row.first()->geometry().bottom();
        }
        // The position in this list is the label's index, which differs from the visual order:
        // 出生年月 has index 5 and 专业 index 8. 班级 is missing because its caption is the separate
        // Label5.
        const QStringList captions = {"学号：",     "名字：",     "性别：",     "民族：",
                                      "父母姓名：", "出生年月：", "地址：",     "邮政编码：",
                                      "专业：",     "院系：",     "电话号码：", "附注："};
        for (int i = 0; i < captions.size(); ++i) {
            QCOMPARE(f->Label1[size_t(i)]->text(), captions.at(i));
            QCOMPARE(f->Label1[size_t(i)]->objectName(), QStringLiteral("Label1(%1)").arg(i));
        }
        QCOMPARE(f->Label5->text(), QStringLiteral("班级："));

        // Tab leaves the notes box like any other field instead of typing a tab into it.
        f->Text12->setPlainText(QStringLiteral("附注"));
        // Both results are checked because a plain text edit takes Tab as input by default: the
        // text must be unchanged and the focus must have moved to the first navigation button.
        f->Text12->setFocus();
        QTest::keyClick(f->Text12, Qt::Key_Tab);
        QCOMPARE(f->Text12->toPlainText(), QStringLiteral("附注"));
        QCOMPARE(QApplication::focusWidget(), f->Command2);
    }

    void loadShowsTheFirstStudentListsAndCaptions() {
        addSchool();
        // A duplicate pair, as an old file may hold; a server refuses the second row.
        if (!TestDatabase::onServer())
            m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        // Shows the form directly instead of through open(), which would already have stopped the
        // timer whose state and interval are checked here.
        FrmView* f = Forms::instance().show<FrmView>();
        QVERIFY(f && QTest::qWaitForWindowActive(f));
        QVERIFY(f->Grades->Timer1->isActive());
        QCOMPARE(f->Grades->Timer1->interval(), 50);
        f->Grades->Timer1->stop();
        QVERIFY(m_boxes->shown().isEmpty());
        QCOMPARE(f->windowTitle(), QStringLiteral("录入"));
        QVERIFY(f->IsBrowsing);
        QCOMPARE(f->Text1->text(), QStringLiteral("S001"));
        QCOMPARE(f->Text2->text(), QStringLiteral("张三"));
        QCOMPARE(f->Combo1->currentText(), QStringLiteral("男"));
        QCOMPARE(f->Text4->text(), QStringLiteral("2005-03-01"));
        QCOMPARE(f->DataCombo1->currentText(), QStringLiteral("计算机科学"));
        QCOMPARE(listOf(f->Combo1), QStringList({"男", "女"}));
        QCOMPARE(listOf(f->Grades->Combo3),
                 QStringList({"优异", "良好", "中等", "及格", "不及格"}));
        // The course lists drop repeated entries, so a second C01 row adds nothing. The major list
        // below does not: it has one entry per student, and 计算机科学 appears for S001 and again for
        // S003.
        QCOMPARE(listOf(f->Grades->Combo4), QStringList({"C01", "C02"}));
        QCOMPARE(listOf(f->Grades->Combo2), QStringList({"数学", "物理"}));
        QCOMPARE(listOf(f->DataCombo1), QStringList({"计算机科学", "软件工程", "计算机科学"}));
        // The panel starts blank even though S001 has a grade in the grid; loading a student does
        // not copy a grade into the input boxes.
        QCOMPARE(panel(f), QStringList({"", "", "", ""}));
        QCOMPARE(gridRows(f), QStringList{"C01|数学|95|优异"});
        const QAbstractItemModel* grid = f->Grades->DataGrid2->model();
        QStringList headings;
        for (int c = 0; c < grid->columnCount(); ++c)
            headings << grid->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headings, QStringList({"课程号", "课程名称", "成绩", "备注"}));
        for (QWidget* w : studentFields(f))
            QVERIFY(w->isEnabled());
        for (QPushButton* b : f->findChildren<QPushButton*>())
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));
        QCOMPARE(f->focusWidget(), f->Text1);
    }

    // Tab reaches the grade grid's rows from the last enabled button of the upper half and goes
    // on to the panel: the arrow keys, not Tab, move between the cells. An ordinary user's
    // change and delete buttons are disabled, so Tab comes from "最后(&L)".
    void tabReachesTheGradeGridAndLeavesIt_data() {
        QTest::addColumn<bool>("superUser");
        QTest::addColumn<QString>("before");
        QTest::newRow("super user") << true << "Command10";
        QTest::newRow("ordinary user") << false << "Command3";
    }
    void tabReachesTheGradeGridAndLeavesIt() {
        QFETCH(bool, superUser);
        QFETCH(QString, before);
        // Set before the form opens, because the second data row relies on the delete button
        // already being disabled when Tab is pressed.
        session::IsSuperUser = superUser ? session::VbTrue : session::VbFalse;
        addSchool();
        // A second grade for S001 gives the Down key a row to move to.
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C02"), 70, QStringLiteral("物理"),
                       QStringLiteral("中等"));
        FrmView* f = open();
        QVERIFY(f);
        QCOMPARE(f->Grades->DataGrid2->model()->rowCount(), 2);
        QCOMPARE(f->Grades->DataGrid2->focusPolicy(), Qt::StrongFocus);
        auto* previous = f->findChild<QWidget*>(before);
        QVERIFY(previous && previous->isEnabled());
        previous->setFocus();
        QTest::keyClick(previous, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f->Grades->DataGrid2);
        // Arriving by Tab makes the first cell current, so the arrow keys have a starting point.
        // Without a current cell the row check after Down would not prove anything about moving.
        QCOMPARE(f->Grades->DataGrid2->currentIndex(), f->Grades->DataGrid2->model()->index(0, 0));
        QTest::keyClick(f->Grades->DataGrid2, Qt::Key_Down);
        QCOMPARE(f->Grades->DataGrid2->currentIndex().row(), 1);
        // Tab is pressed from the second row, with cells still to the right, and must leave the
        // grid all the same rather than step to the next cell.
        QTest::keyClick(f->Grades->DataGrid2, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f->Grades->Combo4);
        QTest::keyClick(f->Grades->Combo4, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), f->Grades->DataGrid2);
        QTest::keyClick(f->Grades->DataGrid2, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), previous);
    }

    void everyInputIsAnnouncedByItsCaption_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("caption");
        // Object name and expected caption. The object name also serves as the row's name in the
        // test log and as the key for findChild, which searches nested widgets too and so reaches
        // the boxes of the grade panel.
        const char* rows[][2] = {
            {"Text1", "学号："},      {"Text2", "名字："},     {"Combo1", "性别："},
            {"Text5", "民族："},      {"Text6", "父母姓名："}, {"Text4", "出生年月："},
            {"Text7", "地址："},      {"Text8", "邮政编码："}, {"Text3", "班级："},
            {"DataCombo1", "专业："}, {"Text10", "院系："},    {"Text9", "电话号码："},
            {"Text12", "附注："},     {"Combo4", "课程号："},  {"Combo2", "课程名称："},
            {"Text13", "成绩："},     {"Combo3", "备注："},    {"DataGrid2", "学生成绩"}};
        for (const auto& r : rows)
            QTest::newRow(r[0]) << QString::fromUtf8(r[0]) << QString::fromUtf8(r[1]);
    }
    void everyInputIsAnnouncedByItsCaption() {
        QFETCH(QString, control);
        QFETCH(QString, caption);
        FrmView* f = open();
        QVERIFY(f);
        QWidget* w = f->findChild<QWidget*>(control);
        QVERIFY(w);
        // A grid is announced by its own name; every other input through its caption label.
        QCOMPARE(qobject_cast<platform::DataGrid*>(w) ? formtesting::accessibleName(w)
                                                      : formtesting::labelledBy(w),
                 caption);
    }

    void navigationWrapsRound_data() {
        QTest::addColumn<int>("students");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("shown");
        // The buttons are pressed from the first student, S001, on. Command3 goes to the last one,
        // so "Command3, Command4" steps past the end and must land on S001. With one student both
        // directions have to return to that same row without a message.
        QTest::newRow("next") << 3 << QStringList{"Command4"} << "S002";
        QTest::newRow("next on the last wraps to the first")
            << 3 << QStringList{"Command3", "Command4"} << "S001";
        QTest::newRow("previous on the first wraps to the last")
            << 3 << QStringList{"Command5"} << "S003";
        QTest::newRow("previous") << 3 << QStringList{"Command3", "Command5"} << "S002";
        QTest::newRow("last then first") << 3 << QStringList{"Command3", "Command2"} << "S001";
        QTest::newRow("one student: next") << 1 << QStringList{"Command4"} << "S001";
        QTest::newRow("one student: previous") << 1 << QStringList{"Command5"} << "S001";
    }
    void navigationWrapsRound() {
        QFETCH(int, students);
        QFETCH(QStringList, buttons);
        QFETCH(QString, shown);
        for (int i = 1; i <= students; ++i) {
            // Pads the number to three digits, so 2 becomes S002. The name ends in the same digit
            // and the score is 60 plus it, which lets the checks below work out all expected
            // values from the last character of the number: S003 goes with 学生3 and 63. This holds
            // for up to nine students.
            const QString number = QStringLiteral("S%1").arg(i, 3, 10, QLatin1Char('0'));
            m_db->addStudent(number, QStringLiteral("学生%1").arg(i));
            m_db->addGrade(number, QStringLiteral("C01"), 60 + i, QStringLiteral("数学"),
                           QStringLiteral("及格"));
        }
        FrmView* f = open();
        QVERIFY(f);
        for (const QString& b : buttons)
            f->findChild<QPushButton*>(b)->click();
        QVERIFY(m_boxes->shown().isEmpty());
        QCOMPARE(f->Text1->text(), shown);
        QCOMPARE(f->Text2->text(), QStringLiteral("学生%1").arg(shown.right(1)));
        // The grid follows the student shown.
        QCOMPARE(gridRows(f),
                 QStringList{QStringLiteral("C01|数学|%1|及格").arg(60 + shown.right(1).toInt())});
    }

    // (state, button) -> (message, state after, navigation and delete enabled after)
    void stateMachine_data() {
        // An empty message stands for no box at all. The table covers each of the three buttons in
        // both states; only "browse: edit" enters Edit, and only saving or cancelling leaves it.
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        QTest::addColumn<State>("after");
        QTest::newRow("browse: edit") << State::Browse << "Command6"
                                      << "" << State::Edit;
        QTest::newRow("browse: save") << State::Browse << "CmdUpdata"
                                      << "请先修改学籍信息" << State::Browse;
        QTest::newRow("browse: cancel") << State::Browse << "CmdBolish"
                                        << "什么也没修改,无所谓取消不取消!" << State::Browse;
        QTest::newRow("edit: edit again") << State::Edit << "Command6"
                                          << "" << State::Edit;
        QTest::newRow("edit: save") << State::Edit << "CmdUpdata"
                                    << "修改学籍信息成功!" << State::Browse;
        QTest::newRow("edit: cancel") << State::Edit << "CmdBolish"
                                      << "" << State::Browse;
    }
    void stateMachine() {
        QFETCH(State, state);
        QFETCH(QString, button);
        QFETCH(QString, message);
        QFETCH(State, after);
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        const QStringList before = m_db->rows(StudentRows);
        // Edit is entered through the button, as a user would, and checked first, so a wrong
        // result further down can be put down to the button under test.
        if (state == State::Edit) {
            f->Command6->click();
            QVERIFY(!f->IsBrowsing);
            QVERIFY(navigationDisabled(f));
        }
        f->findChild<QPushButton*>(button)->click();
        QCOMPARE(m_boxes->texts(), message.isEmpty() ? QStringList() : QStringList{message});
        for (const auto& box : m_boxes->shown()) {
            QCOMPARE(box.icon, platform::Icon::Exclamation);
            QCOMPARE(box.buttons, platform::Buttons::Ok);
            // Only a successful save has its own title. The two messages given in Browse are
            // warnings about pressing a button that has nothing to act on, yet all three carry the
            // exclamation icon.
            QCOMPARE(box.title, button == QLatin1String("CmdUpdata") && state == State::Edit
                                    ? QStringLiteral("修改学籍信息")
                                    : QStringLiteral("警告"));
        }
        QCOMPARE(f->IsBrowsing, after == State::Browse);
        QVERIFY(after == State::Browse ? navigationEnabled(f) : navigationDisabled(f));
        // The editing buttons and the panel stay usable in both states; no caption changes.
        for (QPushButton* b : {f->Command6, f->CmdUpdata, f->CmdBolish, f->Grades->Command1,
                               f->Grades->Command7, f->Grades->Command8, f->Command9})
            QVERIFY(b->isEnabled());
        QCOMPARE(f->Command6->text(), QStringLiteral("修改(&E)"));
        // Saving unchanged fields writes the same values back.
        QCOMPARE(m_db->rows(StudentRows), before);
    }

    void cancelKeepsTheTypingAndWritesNothing() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        const QStringList before = m_db->rows(StudentRows);
        f->Command6->click();
        f->Text2->setText(QStringLiteral("改过的名字"));
        f->CmdBolish->click();
        QVERIFY(m_boxes->shown().isEmpty());
        // Cancelling changes the state only and does not reload the boxes, so the typed name is
        // still on screen. The save that follows is refused because the form is back in Browse,
        // which is what keeps this leftover text out of the table.
        QCOMPARE(f->Text2->text(), QStringLiteral("改过的名字"));
        f->CmdUpdata->click();
        QCOMPARE(m_boxes->texts(), QStringList{"请先修改学籍信息"});
        QCOMPARE(m_db->rows(StudentRows), before);
        // The next move shows the stored row again.
        f->Command4->click();
        // Next and then previous end on S001 again, and the move has filled the boxes from the
        // stored row.
        f->Command5->click();
        QCOMPARE(f->Text2->text(), QStringLiteral("张三"));
    }

    void saveChecksEachFieldInOrder_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("warning");
        // The flag tells the two styles of box apart. Text5 is the only field reported without an
        // icon and under the application title; the others use the exclamation icon and the title
        // 警告.
        const struct {
            const char* field;
            const char* message;
            bool warning;
        } rows[] = {
            {"Text1", "请输入学号!", true},
            {"Text2", "请输入名字!", true},
            {"Combo1", "请输入性别!", true},
            {"Text5", "请输入民族!", false},
            {"Text6", "请输入父母姓名!", true},
            {"Text4", "请输入出生年月!出生年月应输入日期格式(YYYY-MM-DD)!", true},
            {"Text7", "请输入地址!", true},
            {"Text8", "请输入邮政编码!", true},
            {"Text3", "请输入班级!", true},
            {"DataCombo1", "请输入专业!", true},
            {"Text10", "请输入院系!", true},
            {"Text9", "请输入电话号码!", true},
        };
        for (const auto& r : rows)
            QTest::newRow(r.field)
                << QString::fromUtf8(r.field) << QString::fromUtf8(r.message) << r.warning;
    }
    void saveChecksEachFieldInOrder() {
        QFETCH(QString, field);
        QFETCH(QString, message);
        QFETCH(bool, warning);
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        const QStringList before = m_db->rows(StudentRows);
        f->Command6->click();
        // This field and every field checked after it are empty: only this one is reported.
        bool after = false;
        for (QWidget* w : studentFields(f)) {
            // Once the tested field is reached the flag stays set. For "Text10" the loop empties
            // Text10, Text9 and Text12, and the single message must be the one for Text10, which
            // proves that the check stops at the first empty field.
            after = after || w->objectName() == field;
            if (after)
                setText(w, QString());
        }
        f->CmdUpdata->click();
        QCOMPARE(m_boxes->texts(), QStringList{message});
        const auto& box = m_boxes->shown().first();
        QCOMPARE(box.icon, warning ? platform::Icon::Exclamation : platform::Icon::None);
        QCOMPARE(box.title, warning ? QStringLiteral("警告") : QStringLiteral("Taruvio"));
        QCOMPARE(box.buttons, platform::Buttons::Ok);
        // The focus goes to the field that has to be filled in, and the form stays in Edit with
        // navigation locked, so the user can complete the entry and save again.
        QCOMPARE(f->focusWidget()->objectName(), field);
        QVERIFY(!f->IsBrowsing);
        QVERIFY(navigationDisabled(f));
        QCOMPARE(m_db->rows(StudentRows), before);
    }

    void saveWritesEveryFieldAsTyped() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        f->Command4->click(); // S002
        f->Command6->click();
        // Blanks count as content and are stored; 附注 may be empty.
        const QStringList typed = {"S002",       "李四 ",    "女",     " ",       "李父",
                                   "2006-07-08", "上海市",   "200000", "软件1班", "网络工程",
                                   "软件学院",   "021-1234", ""};
        // Pairs with the values above by position. The result is compared in table order, so 软件1班,
        // typed ninth, is expected as the third cell, and the row ends in "|" because the last
        // column, the notes, is empty.
        const QList<QWidget*> fields = {f->Text1,  f->Text2, f->Combo1, f->Text5, f->Text6,
                                        f->Text4,  f->Text7, f->Text8,  f->Text3, f->DataCombo1,
                                        f->Text10, f->Text9, f->Text12};
        for (int i = 0; i < fields.size(); ++i)
            setText(fields.at(i), typed.at(i));
        f->CmdUpdata->click();
        QCOMPARE(m_boxes->texts(), QStringList{"修改学籍信息成功!"});
        QVERIFY(f->IsBrowsing);
        QVERIFY(navigationEnabled(f));
        const QStringList rows = m_db->rows(StudentRows);
        QCOMPARE(rows.at(1), QStringLiteral("S002|李四 |软件1班|女|2006-07-08| |李父|上海市|"
                                            "200000|021-1234|软件学院|网络工程|"));
        // The neighbouring row is read as well, to show that the write reached only the student
        // being edited.
        QCOMPARE(rows.at(0).section(QLatin1Char('|'), 0, 1), QStringLiteral("S001|张三"));
    }

    void numberCheck_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<bool>("saved");
        // A student's own number must not count as a duplicate, or no edit could be saved without
        // changing it. The last row shows that blanks around a number are ignored when looking for
        // another holder: " S003 " is refused because of S003.
        QTest::newRow("own number kept") << "S002" << true;
        QTest::newRow("a new number") << "S009" << true;
        QTest::newRow("another student's number") << "S001" << false;
        QTest::newRow("another student's number with blanks") << " S003 " << false;
    }
    void numberCheck() {
        QFETCH(QString, number);
        QFETCH(bool, saved);
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        f->Command4->click();
        f->Command6->click();
        f->Text1->setText(number);
        f->Text2->setText(QStringLiteral("新名字"));
        const QStringList before = m_db->rows(StudentRows);
        f->CmdUpdata->click();
        if (saved) {
            QCOMPARE(m_boxes->texts(), QStringList{"修改学籍信息成功!"});
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT 名字 FROM 学生 WHERE 学号 = ?"), {number})
                         .toString(),
                     QStringLiteral("新名字"));
            // Still three students, so a new number renames the existing row instead of adding a
            // fourth one.
            QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 3);
            // The grades keep the old number; a save does not re-query the grid.
            QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号 FROM 学生与课程 WHERE 课程号 = 'C02'")),
                     QStringList{"S002"});
            QCOMPARE(gridRows(f), QStringList{"C02|物理|65|及格"});
        } else {
            QCOMPARE(m_boxes->texts(), QStringList{"学号重复"});
            QCOMPARE(m_boxes->shown().first().title, QStringLiteral("警告"));
            QCOMPARE(m_boxes->shown().first().icon, platform::Icon::Exclamation);
            QCOMPARE(f->focusWidget(), f->Text1);
            QVERIFY(!f->IsBrowsing);
            QCOMPARE(m_db->rows(StudentRows), before);
        }
    }

    void refusedSaveWritesNothingAndStaysInEdit() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        const QStringList before = m_db->rows(StudentRows);
        f->Command6->click();
        f->Text2->setText(QStringLiteral("新名字"));
        // Not empty, so it gets past the check for a missing date and is refused later. That
        // refusal comes as a plain box naming the date column, unlike the warnings for empty
        // fields.
        f->Text4->setText(QStringLiteral("不是日期"));
        f->CmdUpdata->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        QCOMPARE(m_boxes->shown().first().icon, platform::Icon::None);
        QCOMPARE(m_boxes->shown().first().title, QStringLiteral("Taruvio"));
        QVERIFY(m_boxes->texts().first().contains(QStringLiteral("出生年月")));
        QVERIFY(!f->IsBrowsing);
        QCOMPARE(m_db->rows(StudentRows), before);
        // Corrected, the same edit saves; nothing of the refused attempt lingers.
        m_boxes->clear();
        f->Text4->setText(QStringLiteral("2005-03-02"));
        f->CmdUpdata->click();
        QCOMPARE(m_boxes->texts(), QStringList{"修改学籍信息成功!"});
        // The first five columns are enough here: they include the name and the date, the two
        // values this edit changed.
        QCOMPARE(m_db->rows(StudentRows).first().section(QLatin1Char('|'), 0, 4),
                 QStringLiteral("S001|新名字|计算机1班|男|2005-03-02"));
    }

    void deleteStudent_data() {
        QTest::addColumn<QString>("moveTo"); // the button pressed before deleting
        QTest::addColumn<QString>("shownAfter");
        // The first button chooses the victim: Command2 stays on S001, Command4 moves to S002 and
        // Command3 to S003. The following student takes the place of the deleted one; for S003
        // there is none, so the form falls back to S002.
        QTest::newRow("first: shows the next") << "Command2"
                                               << "S002";
        QTest::newRow("middle: shows the next") << "Command4"
                                                << "S003";
        QTest::newRow("last: shows the new last") << "Command3"
                                                  << "S002";
    }
    void deleteStudent() {
        QFETCH(QString, moveTo);
        QFETCH(QString, shownAfter);
        addSchool();
        // With these rows each student has a different set of grades, so a grid that still showed
        // the deleted student would not match the one expected.
        m_db->addGrade(QStringLiteral("S003"), QStringLiteral("C01"), 70, QStringLiteral("数学"),
                       QStringLiteral("中等"));
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C02"), 80, QStringLiteral("物理"),
                       QStringLiteral("良好"));
        FrmView* f = open();
        QVERIFY(f);
        f->findChild<QPushButton*>(moveTo)->click();
        const QString victim = f->Text1->text();
        const QStringList grades = m_db->rows(GradeRows);
        // The queued answer is used up by the first click, which must leave everything as it was.
        // The second click gets the default answer, accepts the confirmation and deletes.
        m_boxes->answerNext(platform::Answer::Cancel);
        f->Command10->click();
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 3);
        QCOMPARE(f->Text1->text(), victim);
        f->Command10->click();
        QCOMPARE(m_boxes->texts(), QStringList({"你确信吗？", "你确信吗？"}));
        const auto& confirm = m_boxes->shown().first();
        QCOMPARE(confirm.title, QStringLiteral("警告"));
        QCOMPARE(confirm.icon, platform::Icon::None);
        QCOMPARE(confirm.buttons, platform::Buttons::OkCancel);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生 WHERE 学号 = ?"), {victim})
                     .toInt(),
                 0);
        QCOMPARE(f->Text1->text(), shownAfter);
        // The grid lists the grades of the student shown now.
        QCOMPARE(gridRows(f),
                 m_db->rows(QStringLiteral("SELECT 课程号, 课程名称, 成绩, 备注 FROM 学生与课程 "
                                           "WHERE 学号 = ? ORDER BY rowid"),
                            {shownAfter}));
        QCOMPARE(m_db->rows(GradeRows), grades); // grades are not touched
        // The deleted row has left the set too: stepping round meets only two students.
        f->Command2->click();
        const QString first = f->Text1->text();
        f->Command4->click();
        // Two steps from the first student return to it only if two rows are left. If the deleted
        // row were still in the set, the second step would end on a third position.
        f->Command4->click();
        QCOMPARE(f->Text1->text(), first);
    }

    // Alt with the letter in a caption's brackets presses that button; a letter two buttons of
    // the window share moves the focus between them and presses neither.
    void accessKeysPressTheirButton() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        const QString number = f->Text1->text();
        const QStringList grades = m_db->rows(GradeRows);
        f->Text1->setFocus();
        // The grade panel's 添加: its first check, with nothing typed into the 学号 box.
        QCOMPARE(f->Grades->Command1->shortcut(), QKeySequence(Qt::ALT | Qt::Key_A));
        QTest::keyClick(f->Text1, Qt::Key_A, Qt::AltModifier);
        // A button pressed by its key shows itself pressed a moment before it acts.
        QTRY_VERIFY(!m_boxes->shown().isEmpty());
        expectPlainBoxes({QStringLiteral("课程号不能为空,请输入课程号!")});
        QCOMPARE(f->Text1->text(), number);
        m_boxes->clear();
        // Alt+U is shared by the save button and the panel's change button, Alt+D by the two
        // delete buttons. The first press, sent from Text1, has to focus the button of the upper
        // half, and the second the one in the panel.
        for (const auto& [key, first, second] :
             {std::tuple(Qt::Key_U, f->CmdUpdata, f->Grades->Command7),
              std::tuple(Qt::Key_D, f->Command10, f->Grades->Command8)}) {
            f->Text1->setFocus();
            QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), first);
            QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), second);
            // A button pressed by its key acts only after a short delay, so checking for boxes at
            // once would pass even if the press had worked. After 300 ms a box would have
            // appeared.
            QTest::qWait(300);
            QVERIFY2(m_boxes->shown().isEmpty(), qPrintable(m_boxes->texts().join(u'|')));
        }
        QCOMPARE(f->Text1->text(), number);
        QCOMPARE(m_db->rows(GradeRows), grades);
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 3);
    }

    // Ctrl+F: a student by number or part of the name, the next one with F3 (round from the
    // first after the last); no match and the Edit state leave the form where it is.
    void findBarGoesToAStudent() {
        addSchool();
        m_db->addStudent(QStringLiteral("S004"), QStringLiteral("张小明"));
        m_db->addStudent(QStringLiteral("S005"), QStringLiteral("百分之%_"));
        FrmView* f = open();
        QVERIFY(f);
        QTest::keyClick(f->Text2, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(f->Find->isVisible());
        QCOMPARE(QApplication::focusWidget(), f->Find->Text);
        // Types the text, presses Return and gives back the number of the student then shown. When
        // nothing is found that is the number from before, so the failing searches below expect
        // S005 again.
        const auto search = [&](const QString& text) {
            f->Find->Text->setText(text);
            QTest::keyClick(f->Find->Text, Qt::Key_Return);
            return f->Text1->text();
        };
        QCOMPARE(search(QStringLiteral("王")), QStringLiteral("S003"));
        QCOMPARE(gridRows(f),
                 m_db->rows(QStringLiteral("SELECT 课程号, 课程名称, 成绩, 备注 FROM 学生与课程 "
                                           "WHERE 学号 = 'S003' ORDER BY rowid")));
        QCOMPARE(search(QStringLiteral("S002")), QStringLiteral("S002"));
        // The search goes on from the student shown, S002, so it finds S004 first although S001 is
        // also a 张. F3 then passes the end and reaches S001, and the Next button returns to S004.
        QCOMPARE(search(QStringLiteral("张")), QStringLiteral("S004"));
        QTest::keyClick(f, Qt::Key_F3);
        QCOMPARE(f->Text1->text(), QStringLiteral("S001"));
        f->Find->Next->click();
        QCOMPARE(f->Text1->text(), QStringLiteral("S004"));
        // The pattern's own characters are searched for as they are.
        QCOMPARE(search(QStringLiteral("%_")), QStringLiteral("S005"));
        QCOMPARE(search(QStringLiteral("_")), QStringLiteral("S005"));
        QCOMPARE(search(QStringLiteral("赵")), QStringLiteral("S005"));
        QCOMPARE(f->Find->Outcome->text(), QStringLiteral("找不到学号或名字为“赵”的学生"));
        f->Command6->click();
        // 李 would match S002, so staying on S005 is due to the Edit state and not to a missing
        // match; the outcome text asks the user to save or cancel first.
        QCOMPARE(search(QStringLiteral("李")), QStringLiteral("S005"));
        QVERIFY(f->Find->Outcome->text().contains(QStringLiteral("请先更新或取消修改")));
        QVERIFY(!f->IsBrowsing);
        f->CmdBolish->click();
        QTest::keyClick(f->Find->Text, Qt::Key_Escape);
        QVERIFY(!f->Find->isVisible());
        QVERIFY(m_boxes->shown().isEmpty());
    }

    // The major list holds the major of every row of the set, also after a save and a delete.
    void majorListFollowsTheRecordSet() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        // Read from the table instead of written out, so this test does not depend on the major
        // that addStudent gives by default.
        const QString s1 =
            m_db->scalar(QStringLiteral("SELECT 专业 FROM 学生 WHERE 学号 = 'S001'")).toString();
        QCOMPARE(listOf(f->DataCombo1), QStringList({s1, QStringLiteral("软件工程"), s1}));
        f->Command4->click(); // S002
        f->Command6->click();
        f->DataCombo1->setEditText(QStringLiteral("网络工程"));
        f->CmdUpdata->click();
        QCOMPARE(m_boxes->texts(), QStringList{"修改学籍信息成功!"});
        // The entry of S002 is replaced in its place: the old major is gone from the list and the
        // order of rows is kept. The box must still show the saved major after the list has been
        // rebuilt or altered.
        QCOMPARE(listOf(f->DataCombo1), QStringList({s1, QStringLiteral("网络工程"), s1}));
        QCOMPARE(f->DataCombo1->currentText(), QStringLiteral("网络工程"));
        f->Command10->click();
        QCOMPARE(listOf(f->DataCombo1), QStringList({s1, s1}));
    }

    // A number look-up that fails says why and saves nothing; it is never read as "taken".
    void failedNumberLookUpIsNoRefusal() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        f->Command6->click();
        f->Text1->setText(QStringLiteral("S009"));
        // Renaming the table once the form is loaded makes later queries on it fail while the
        // boxes keep their content. S009 belongs to no one, so a message that the number is taken
        // would be wrong.
        m_db->exec(QStringLiteral("ALTER TABLE 学生 RENAME TO 旧学生"));
        f->CmdUpdata->click();
        // The box must name the table, as a database error does, rather than say 学号重复. The stored
        // rows are then read under the table's new name.
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY2(m_boxes->texts().first().contains(QStringLiteral("学生")),
                 qPrintable(m_boxes->texts().first()));
        QCOMPARE(
            m_db->scalar(QStringLiteral("SELECT count(*) FROM 旧学生 WHERE 学号 = 'S009'")).toInt(),
            0);
    }

    void deletingTheOnlyStudentReportsTheFailedMove() {
        m_db->addStudent(QStringLiteral("S001"));
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 95, QStringLiteral("数学"),
                       QStringLiteral("优异"));
        FrmView* f = open();
        QVERIFY(f);
        f->Command10->click();
        // The first box is the confirmation, accepted by default. The second reports that there is
        // no row left to move to after the deletion; its wording is left open and only has to be
        // non-empty.
        QCOMPARE(m_boxes->shown().size(), 2);
        QCOMPARE(m_boxes->shown().at(1).title, QStringLiteral("Taruvio"));
        QCOMPARE(m_boxes->shown().at(1).icon, platform::Icon::None);
        QVERIFY(!m_boxes->shown().at(1).text.isEmpty());
        // The delete stays done; the grade stays; no student is shown.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 0);
        QCOMPARE(m_db->rows(GradeRows).size(), 1);
        QCOMPARE(f->Text1->text(), QString());
        // Every move on the empty set is reported, and nothing ends the form.
        m_boxes->clear();
        // Each of the four navigation buttons has to report the failure by itself, one box each,
        // with the form still loaded afterwards.
        f->Command4->click();
        f->Command5->click();
        f->Command2->click();
        f->Command3->click();
        QCOMPARE(m_boxes->shown().size(), 4);
        QVERIFY(Forms::instance().isLoaded(f));
    }

    void emptyTablesOpenNormally() {
        FrmView* f = open();
        QVERIFY(f);
        QVERIFY(m_boxes->shown().isEmpty());
        QVERIFY(listOf(f->Grades->Combo4).isEmpty());
        QVERIFY(listOf(f->DataCombo1).isEmpty());
        QVERIFY(gridRows(f).isEmpty());
        // An empty student table is no error while opening; only the attempt to move is reported.
        f->Command4->click();
        QCOMPARE(m_boxes->shown().size(), 1);
    }

    void ordinaryUserMayLookButNeverWrite() {
        session::IsSuperUser = session::VbFalse;
        addSchool();
        const QStringList students = m_db->rows(StudentRows);
        const QStringList grades = m_db->rows(GradeRows);
        FrmView* f = open();
        QVERIFY(f);
        for (QPushButton* b : {f->Command6, f->CmdUpdata, f->CmdBolish, f->Command10,
                               f->Grades->Command1, f->Grades->Command7, f->Grades->Command8})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        for (QPushButton* b : {f->Command2, f->Command5, f->Command4, f->Command3, f->Command9})
            QVERIFY(b->isEnabled());
        // Typing and moving work; even handlers fired directly write nothing.
        f->Text2->setText(QStringLiteral("改过的名字"));
        // The handlers are called directly because click() does nothing on a disabled button. This
        // shows that they refuse to write by themselves and do not depend on the buttons being
        // disabled.
        f->Command6_Click();
        f->CmdUpdata_Click();
        f->Command10_Click();
        fillPanel(f, {"C02", "物理", "99", "优异"});
        f->Grades->Command1_Click();
        f->Grades->Command7_Click();
        f->Grades->Command8_Click();
        f->Command4->click();
        QCOMPARE(f->Text1->text(), QStringLiteral("S002"));
        QCOMPARE(gridRows(f), QStringList{"C02|物理|65|及格"});
        // The course-name look-up only reads, so its tick may run for an ordinary user as well.
        f->Grades->Timer1_Timer();
        QVERIFY(f->IsBrowsing);
        QCOMPARE(m_db->rows(StudentRows), students);
        QCOMPARE(m_db->rows(GradeRows), grades);
        // Nothing re-enables the buttons for the life of the form.
        f->CmdBolish_Click();
        // Cancelling is what unlocks buttons for a super user after an edit, so its handler is run
        // here to see that it does not unlock the editing buttons as a side effect.
        QVERIFY(!f->Command6->isEnabled());
    }

    void addGradeChecksEachInputInOrder_data() {
        QTest::addColumn<QStringList>("inputs"); // 课程号, 课程名称, 学号, 成绩, 备注
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        // Each row fills in one input more than the row before, so the first empty one moves along
        // and gives the order of the checks: course number, course name, student number, score,
        // remark.
        QTest::newRow("course number")
            << QStringList{"", "", "", "", ""} << "课程号不能为空,请输入课程号!"
            << "Combo4";
        QTest::newRow("course name")
            << QStringList{"C01", "", "", "", ""} << "课程名称不能为空,请输入课程名称!"
            << "Combo2";
        QTest::newRow("student number")
            << QStringList{"C01", "数学", "", "", ""} << "学号不能为空,请输入学号!"
            << "Text1";
        QTest::newRow("score") << QStringList{"C01", "数学", "S001", "", ""}
                               << "成绩不能为空,请输入成绩!"
                               << "Text13";
        QTest::newRow("remark") << QStringList{"C01", "数学", "S001", "85", ""}
                                << "备注不能为空,请输入备注!"
                                << "Combo3";
    }
    void addGradeChecksEachInputInOrder() {
        QFETCH(QStringList, inputs);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        // The third input is the student number, which lives in the upper half of the form; the
        // other four go to the panel, skipping that position.
        f->Text1->setText(inputs.at(2));
        fillPanel(f, {inputs.at(0), inputs.at(1), inputs.at(3), inputs.at(4)});
        // The focus starts on a button that no check points to, so finding it on the expected box
        // shows that the refusal moved it there.
        f->Command9->setFocus();
        const QStringList before = m_db->rows(GradeRows);
        f->Grades->Command1->click();
        expectPlainBoxes({message});
        QCOMPARE(f->focusWidget()->objectName(), focus);
        QCOMPARE(m_db->rows(GradeRows), before);
    }

    void addGradeShowsTheRowAtOnce() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        // A row without a score does not count as a grade: a scored one may join it.
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C02"), QVariant(),
                       QStringLiteral("物理"), QStringLiteral("及格"));
        // The blank after C02 does not stop the course from being found, but it is kept when the
        // row is written.
        fillPanel(f, {"C02 ", "物理", "85", "良好"});
        f->Command9->setFocus();
        f->Grades->Command1->click();
        expectPlainBoxes({"添加成功!"});
        QCOMPARE(panel(f), QStringList({"", "", "", ""}));
        // After a successful add the panel is blank and the focus stays where it was, unlike the
        // refusal for an unknown course, which sends it to Combo4.
        QCOMPARE(f->focusWidget(), f->Command9);
        // Stored exactly as typed, blank included; shown in the grid at once.
        QCOMPARE(m_db->rows(GradeRows).last(), QStringLiteral("C02 |S001|85|物理|良好"));
        // The unscored 物理 row, inserted after the form was opened, is not listed. The new grade is
        // thus added to the rows the grid already holds, and the grade table is not read afresh.
        QCOMPARE(gridRows(f), QStringList({"C01|数学|95|优异", "C02 |物理|85|良好"}));
    }

    void addGradeRefusals_data() {
        QTest::addColumn<QStringList>("inputs"); // 课程号, 课程名称, 成绩, 备注
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<bool>("cleared");
        QTest::newRow("scored grade already there")
            << QStringList{"C01", "数学", "80", "良好"}
            << QStringList{"这个成绩已经有了,不能再添加!"} << false;
        // The existing grade is looked for by course name with blanks trimmed, not by number: " 数学
        // " meets S001's 数学 grade although C02 is typed. This check also comes before the one for
        // a matching number and name, otherwise the message would be 没有这个课程.
        QTest::newRow("already there under another course number")
            << QStringList{"C02", " 数学 ", "80", "良好"}
            << QStringList{"这个成绩已经有了,不能再添加!"} << false;
        // Both C01 and 物理 exist, but not as one course. S001 has no 物理 grade, so the input passes
        // the duplicate check and fails at this one. It is the only refusal in the table that
        // clears the panel.
        QTest::newRow("number and name not one course")
            << QStringList{"C01", "物理", "80", "良好"} << QStringList{"没有这个课程,不能添加!"}
            << true;
        QTest::newRow("remark not the band word")
            << QStringList{"C02", "物理", "80", "优异"} << QStringList{"成绩和备注不匹配,请核对!"}
            << false;
        QTest::newRow("above 100 fits no band") << QStringList{"C02", "物理", "100.5", "优异"}
                                                << QStringList{"成绩和备注不匹配,请核对!"} << false;
    }
    void addGradeRefusals() {
        QFETCH(QStringList, inputs);
        QFETCH(QStringList, messages);
        QFETCH(bool, cleared);
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        const QStringList before = m_db->rows(GradeRows);
        fillPanel(f, inputs);
        f->Grades->Command1->click();
        expectPlainBoxes(messages);
        QCOMPARE(m_db->rows(GradeRows), before);
        // Where the panel is not cleared the inputs must be exactly as typed, blanks included, so
        // that one value can be corrected without entering the rest again.
        QCOMPARE(panel(f), cleared ? QStringList({"", "", "", ""}) : inputs);
        if (cleared)
            QCOMPARE(f->focusWidget(), f->Grades->Combo4);
        QCOMPARE(gridRows(f), QStringList{"C01|数学|95|优异"});
    }

    // A course look-up that fails says why and adds nothing; it is never read as "not on file".
    void failedCourseLookUpIsNoRefusal() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        // Done after loading, so the course lists are already filled and only the look-up made by
        // the add button fails. C02 and 物理 do form a course, so a message denying that would be
        // false.
        m_db->exec(QStringLiteral("ALTER TABLE 课程 RENAME TO 旧课程"));
        const QStringList before = m_db->rows(GradeRows);
        fillPanel(f, {"C02", "物理", "80", "良好"});
        f->Grades->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY2(m_boxes->texts().first().contains(QStringLiteral("课程")),
                 qPrintable(m_boxes->texts().first()));
        QCOMPARE(m_db->rows(GradeRows), before);
    }

    void addGradeWithAScoreThatIsNotANumber() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        fillPanel(f, {"C02", "物理", "八十", "良好"});
        f->Grades->Command1->click();
        // Two boxes appear for one press. The wording of the first is not checked; the second is
        // the usual mismatch between score and remark, and the two grades of addSchool remain the
        // only rows.
        QCOMPARE(m_boxes->shown().size(), 2);
        QCOMPARE(m_boxes->texts().at(1), QStringLiteral("成绩和备注不匹配,请核对!"));
        QCOMPARE(m_db->rows(GradeRows).size(), 2);
    }

    void gradeInEditStateCarriesTheTypedNumber() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        f->Command6->click();
        // The add takes the number from the box, not from the stored row. S009 has not been saved
        // and belongs to no student, yet the grade is written under it, and the form stays in
        // Edit.
        f->Text1->setText(QStringLiteral("S009"));
        fillPanel(f, {"C02", "物理", "75", "中等"});
        f->Grades->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{"添加成功!"});
        QCOMPARE(m_db->rows(GradeRows).last(), QStringLiteral("C02|S009|75|物理|中等"));
        QVERIFY(!f->IsBrowsing);
    }

    void changeGradeChecksEachInputInOrder_data() {
        QTest::addColumn<QStringList>("inputs"); // 学号, 成绩, 课程号, 课程名称, 备注
        QTest::addColumn<QString>("message");
        // The order of the checks differs from that of adding: student number, score, course
        // number, course name, remark. The last two rows are complete inputs that fail against the
        // data: S001 has no 物理 grade, and 85 does not go with 优异.
        QTest::newRow("student number")
            << QStringList{"", "", "", "", ""} << "该项不能为空,请输入学号!";
        QTest::newRow("score") << QStringList{"S001", "", "", "", ""} << "该项不能为空,请输入成绩!";
        QTest::newRow("course number")
            << QStringList{"S001", "85", "", "", ""} << "该项不能为空,请输入课程号!";
        QTest::newRow("course name")
            << QStringList{"S001", "85", "C01", "", ""} << "该项不能为空,请输入课程名称!";
        QTest::newRow("remark") << QStringList{"S001", "85", "C01", "数学", ""}
                                << "该项不能为空,请输入备注!";
        QTest::newRow("no scored grade")
            << QStringList{"S001", "85", "C02", "物理", "良好"} << "没有该课程成绩,不能修改!";
        QTest::newRow("remark mismatch")
            << QStringList{"S001", "85", "C01", "数学", "优异"} << "成绩和备注不匹配,请核对!";
    }
    void changeGradeChecksEachInputInOrder() {
        QFETCH(QStringList, inputs);
        QFETCH(QString, message);
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        f->Text1->setText(inputs.at(0));
        // Rearranges the inputs from the order of checking into the order fillPanel expects.
        fillPanel(f, {inputs.at(2), inputs.at(3), inputs.at(1), inputs.at(4)});
        f->Command9->setFocus();
        const QStringList before = m_db->rows(GradeRows);
        f->Grades->Command7->click();
        expectPlainBoxes({message});
        QCOMPARE(f->focusWidget(), f->Command9); // the focus is not moved
        QCOMPARE(m_db->rows(GradeRows), before);
    }

    void changeAndDeleteActOnTheFirstMatchingRowOnly() {
        // The case needs two scored grades of one student for the same course, which a server
        // would refuse while the data is being set up.
        if (TestDatabase::onServer())
            QSKIP("A server holds no second scored grade of a student's course (unique index).");
        addSchool();
        // Beside the scored 数学 row: an unscored one, then a second scored one (kept from an
        // older file).
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), QVariant(),
                       QStringLiteral("数学"), QStringLiteral(""));
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 91, QStringLiteral("数学"),
                       QStringLiteral("优异"));
        FrmView* f = open();
        QVERIFY(f);
        const QStringList shown = gridRows(f);
        // The blanks around number and name must not prevent a match with C01 and 数学. Of the three
        // rows for this course, scored 95, null and 91, the one with 95 is to be changed.
        fillPanel(f, {" C01", "数学 ", "85", "良好"});
        f->Grades->Command7->click();
        expectPlainBoxes({"修改成功!"});
        QCOMPARE(panel(f), QStringList({"", "", "", ""}));
        QCOMPARE(f->focusWidget(), f->Grades->Combo4);
        // The first scored row takes the change; the unscored row does not become a second grade.
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 成绩, 备注 FROM 学生与课程 WHERE 学号 = "
                                           "'S001' ORDER BY rowid")),
                 QStringList({"85|良好", "<null>|", "91|优异"}));
        QCOMPARE(gridRows(f), shown); // not until the next move

        m_boxes->clear();
        // Deleting identifies a grade by student, course number and course name, so score and
        // remark may stay empty.
        fillPanel(f, {"C01", "数学", "", ""});
        f->Grades->Command8->click();
        QCOMPARE(m_boxes->texts(),
                 QStringList({"你的操作将会删除当前的纪录，你确信吗？", "删除成功!"}));
        QCOMPARE(m_boxes->shown().first().buttons, platform::Buttons::OkCancel);
        QCOMPARE(m_boxes->shown().first().title, QStringLiteral("警告"));
        // The row just changed to 85 is the first match and goes; the unscored row and the one
        // with 91 remain.
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 成绩 FROM 学生与课程 WHERE 学号 = 'S001' "
                                           "ORDER BY rowid")),
                 QStringList({"<null>", "91"}));
        QCOMPARE(panel(f), QStringList({"", "", "", ""}));
        QCOMPARE(gridRows(f), shown);
        f->Command4->click();
        f->Command5->click();
        // Leaving S001 and coming back reads the grades again, so the change and the deletion show
        // up together. The unscored row appears with an empty score and remark.
        QCOMPARE(gridRows(f), QStringList({"C01|数学||", "C01|数学|91|优异"}));
    }

    void changeUnderAnotherCourseNumberIsReportedAndChangesNothing() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        const QStringList before = m_db->rows(GradeRows);
        // The name matches S001's 数学 grade, but that grade is filed under C01. The exact message
        // is left open; what counts is that there is one, that it does not claim success, and that
        // the inputs stay for correction.
        fillPanel(f, {"C02", "数学", "85", "良好"});
        f->Grades->Command7->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY(m_boxes->texts().first() != QStringLiteral("修改成功!"));
        QCOMPARE(m_db->rows(GradeRows), before);
        QCOMPARE(panel(f), QStringList({"C02", "数学", "85", "良好"}));
    }

    void deleteGradeStopsQuietlyOrReports_data() {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<platform::Answer>("answer");
        QTest::addColumn<QStringList>("messages");
        const QString confirm = QStringLiteral("你的操作将会删除当前的纪录，你确信吗？");
        // The confirmation comes before any look at the inputs, so it appears in every row. After
        // it, an empty number or name ends the action without a word, and only a complete pair
        // without a grade is reported.
        QTest::newRow("cancelled")
            << QStringList{"C01", "数学"} << platform::Answer::Cancel << QStringList{confirm};
        QTest::newRow("no course number")
            << QStringList{"", "数学"} << platform::Answer::Ok << QStringList{confirm};
        QTest::newRow("no course name")
            << QStringList{"C01", ""} << platform::Answer::Ok << QStringList{confirm};
        QTest::newRow("no such row") << QStringList{"C02", "物理"} << platform::Answer::Ok
                                     << QStringList{confirm, "没有这条记录,无法删除!"};
    }
    void deleteGradeStopsQuietlyOrReports() {
        QFETCH(QStringList, inputs);
        QFETCH(platform::Answer, answer);
        QFETCH(QStringList, messages);
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        const QStringList before = m_db->rows(GradeRows);
        // Score and remark are filled as well, so the last check can show that none of these
        // endings clears the panel.
        fillPanel(f, {inputs.at(0), inputs.at(1), "1", "不及格"});
        m_boxes->answerNext(answer);
        f->Grades->Command8->click();
        QCOMPARE(m_boxes->texts(), messages);
        QCOMPARE(m_db->rows(GradeRows), before);
        QCOMPARE(panel(f), QStringList({inputs.at(0), inputs.at(1), "1", "不及格"}));
    }

    void panelKeepsItsTextAcrossNavigation() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        // These values belong to no course and to neither student, so any reload of the panel by a
        // move would show at once.
        fillPanel(f, {"C09", "没有的课", "88", "良好"});
        f->Command4->click();
        f->Command3->click();
        QCOMPARE(panel(f), QStringList({"C09", "没有的课", "88", "良好"}));
    }

    void timerLooksTheCourseNameUp_data() {
        QTest::addColumn<QString>("number");
        QTest::addColumn<QString>("nameBefore");
        QTest::addColumn<QString>("nameAfter");
        // The number is trimmed for the look-up only; the box keeps its blanks. A known number
        // wins over a name typed by hand, while an unknown or empty one leaves the name as it is.
        QTest::newRow("known number") << "C02"
                                      << ""
                                      << "物理";
        QTest::newRow("known number with blanks") << " C02 "
                                                  << ""
                                                  << "物理";
        QTest::newRow("edited name is overwritten") << "C02"
                                                    << "化学"
                                                    << "物理";
        QTest::newRow("unknown number leaves the name") << "C99"
                                                        << "化学"
                                                        << "化学";
        QTest::newRow("empty number does nothing") << ""
                                                   << "化学"
                                                   << "化学";
    }
    void timerLooksTheCourseNameUp() {
        QFETCH(QString, number);
        QFETCH(QString, nameBefore);
        QFETCH(QString, nameAfter);
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        f->Grades->Combo4->setEditText(number);
        f->Grades->Combo2->setEditText(nameBefore);
        f->Grades->Timer1_Timer();
        QCOMPARE(f->Grades->Combo2->currentText(), nameAfter);
        QCOMPARE(f->Grades->Combo4->currentText(), number);
        QVERIFY(m_boxes->shown().isEmpty());
    }

    void timerRunsOnItsOwn() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        // Starts again the timer that open() stopped, since here the tick has to come from the
        // event loop and not from a direct call.
        f->Grades->Timer1->start();
        f->Grades->Combo4->setCurrentIndex(1); // picking C02 from the list
        // Waits for up to two seconds because the name arrives with a later tick, not when the
        // entry is picked.
        QTRY_COMPARE_WITH_TIMEOUT(f->Grades->Combo2->currentText(), QStringLiteral("物理"), 2000);
    }

    void failingTickReportsNothing() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        f->Grades->Combo4->setEditText(QStringLiteral("C01"));
        // A wrong name for C01 on purpose: a look-up that worked would replace it with 数学, so
        // finding 化学 at the end shows that both ticks failed and changed nothing.
        f->Grades->Combo2->setEditText(QStringLiteral("化学"));
        session::CloseDbConnection();
        f->Grades->Timer1_Timer();
        m_db->exec(QStringLiteral("DROP TABLE 课程"));
        // Two different failures are tried. The first tick had no open connection; after
        // reopening, the second reaches the database but finds the course table gone.
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        f->Grades->Timer1_Timer();
        QVERIFY(m_boxes->shown().isEmpty());
        QCOMPARE(f->Grades->Combo2->currentText(), QStringLiteral("化学"));
        QVERIFY(Forms::instance().isLoaded(f));
    }

    void ticksWhileABoxIsOpenDisturbNothing() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        // Runs a tick during every box from here on, as the real timer can while a message box
        // waits for an answer.
        m_boxes->whileShown([f](const platform::MessageBoxRequest&) { f->Grades->Timer1_Timer(); });
        // The delete's confirmation: the tick puts the course's own name into Combo2, and the
        // delete then removes that course's row.
        fillPanel(f, {"C01", "化学", "", ""});
        // The name typed, 化学, fits no grade of S001. The delete can succeed only because it reads
        // the panel after the confirmation, when the tick has already put 数学 there.
        f->Grades->Command8->click();
        QCOMPARE(m_boxes->texts(),
                 QStringList({"你的操作将会删除当前的纪录，你确信吗？", "删除成功!"}));
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号 FROM 学生与课程 WHERE 课程号 = 'C01'")),
                 QStringList());
        QCOMPARE(panel(f), QStringList({"", "", "", ""}));
        // A refused add clears its inputs after its box, ticks or not.
        m_boxes->clear();
        // S001's 数学 grade is gone by now, so this reaches the check for number and name. The tick
        // during the box fills in 物理, and clearing afterwards wipes that too; cleared before the
        // box, the panel would depend on what a tick did meanwhile.
        fillPanel(f, {"C02", "数学", "80", "良好"});
        f->Grades->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{"没有这个课程,不能添加!"});
        QCOMPARE(panel(f), QStringList({"", "", "", ""}));
        QCOMPARE(f->focusWidget(), f->Grades->Combo4);
        // Save's boxes: the tick never touches the student fields.
        m_boxes->clear();
        f->Grades->Combo4->setEditText(QStringLiteral("C02"));
        f->Command6->click();
        f->Text2->setText(QString());
        f->CmdUpdata->click();
        QCOMPARE(m_boxes->texts(), QStringList{"请输入名字!"});
        QCOMPARE(f->Text1->text(), QStringLiteral("S001"));
        // Shows that the tick did run during the box, so the unchanged student number and the
        // focus on the empty name field are real results.
        QCOMPARE(f->Grades->Combo2->currentText(), QStringLiteral("物理"));
        QCOMPARE(f->focusWidget(), f->Text2);
    }

    void closeStopsTheTimerAndReopenReadsAfresh() {
        addSchool();
        FrmView* f = open();
        QVERIFY(f);
        f->Grades->Timer1->start();
        QPointer<FrmView> guard(f);
        m_db->addStudent(QStringLiteral("S004"));
        // Showing a form that is already open returns the same object and does not read the table
        // again, so S004, added in between, stays out of its set.
        QCOMPARE(Forms::instance().show<FrmView>(), f);
        f->Command3->click();
        QCOMPARE(f->Text1->text(), QStringLiteral("S003")); // not seen while open
        f->Command9->click();
        QVERIFY(!Forms::instance().isLoaded(f));
        // Closing unloads the form at once, but the object lives until pending deletions are run,
        // so the timer can still be asked here. It must have stopped already, otherwise it could
        // tick on a closed form.
        QVERIFY(!f->Grades->Timer1->isActive());
        formtesting::flushDeletes();
        // The guarded pointer turns null when the object is destroyed. From here on f must not be
        // used, and the form opened next is a new one with its own reading of the table.
        QVERIFY(!guard);
        FrmView* again = open();
        QVERIFY(again);
        again->Command3->click();
        QCOMPARE(again->Text1->text(), QStringLiteral("S004"));
    }
};

// Supplies main() and runs the slots of the class. The include that follows is needed because a
// class with Q_OBJECT is defined in a source file, so its generated code has to be compiled in
// here.
QTEST_MAIN(TestFrmView)
#include "tst_students_frmview.moc"
