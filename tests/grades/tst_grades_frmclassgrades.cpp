// 按班级录入成绩 driven as a clerk drives it: the grid of one class and course, typed with Enter
// and the arrows, a pasted column, undo, the refused cells with their reasons, and the save of
// every change in one transaction with its history rows, refused whole when another clerk
// changed one of the grades meanwhile.
#include "data/BeforeWrite.h"
#include "data/Connection.h"
#include "data/Session.h"
#include "grades/ClassGradeSheet.h"
#include "grades/frmClassGrades.h"
#include "platform/FileDialog.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "sheets/SheetImport.h"
#include "sheets/SheetRead.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using grades::ClassGradeSheet;
using grades::frmClassGrades;
using platform::Forms;

namespace {

// Reads the grades of C201 whatever the student's class, so the 50 that S001 has in C105 does not
// appear. Sorting by grade after the number gives two grades of one student a fixed order,
// "S002|70|中等" before "S002|80|良好".
const QString GradeRows = QStringLiteral(
    "SELECT 学号, 成绩, 备注 FROM 学生与课程 WHERE 课程号 = 'C201' ORDER BY 学号, 成绩");

// Answers the request for a file name without opening a dialog. It installs itself for as long as
// it lives, so a test declares it as a local before the click that asks for a name, and the
// destructor takes the pointer back before it can dangle.
class FakeFileDialog final : public platform::FileDialogService {
public:
    FakeFileDialog() { platform::installFileDialogService(this); }
    ~FakeFileDialog() override { platform::installFileDialogService(nullptr); }
    // The caller gets whatever the test put into answer beforehand, and the request is kept for a
    // test to look at.
    QString saveFileName(QWidget*, const platform::SaveFileRequest& request) override {
        requests << request;
        return answer;
    }
    QString answer;
    QList<platform::SaveFileRequest> requests;
};

} // namespace

// Each test gets a fresh database with the same small school, opens the window on one course and
// class, and works it by keys sent to the widget that has the focus. What the clerk sees is read
// from the window's Sheet, what was stored is read from the database through GradeRows and the
// history, and the two are compared before and after a click on Command1, the save. Message boxes
// are recorded and answered by a fake. The connection, the list of forms and the installed hooks
// are global, so a test that sets one has to leave it cleared.
class TestFrmClassGrades : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    // A box with no answer queued counts as confirmed, which is how the second save in
    // clearingAsksBeforeDeleting goes through. A Cancel has to be queued before the click that
    // brings the box up.
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Four students of 一班 (out of number order in the table), one of 二班; two courses;
    // 李四 has 70 in 概率论.
    void school() {
        // C201 is added before C105, so the sorted course list in listsAndGrid cannot come from
        // the order of the table.
        m_db->addCourse(QStringLiteral("C201"), QStringLiteral("概率论"));
        m_db->addCourse(QStringLiteral("C105"), QStringLiteral("线性代数"));
        m_db->addStudent(QStringLiteral("S003"), QStringLiteral("王五"), QStringLiteral("一班"));
        m_db->addStudent(QStringLiteral("S001"), QStringLiteral("张三"), QStringLiteral("一班"));
        m_db->addStudent(QStringLiteral("S002"), QStringLiteral("李四"), QStringLiteral("一班"));
        m_db->addStudent(QStringLiteral("S004"), QStringLiteral("赵六"), QStringLiteral("一班"));
        // The one student of another class: gives the class list its second entry and has to stay
        // out of the grid of 一班.
        m_db->addStudent(QStringLiteral("S900"), QStringLiteral("孙七"), QStringLiteral("二班"));
        m_db->addGrade(QStringLiteral("S002"), QStringLiteral("C201"), 70, QStringLiteral("概率论"),
                       QStringLiteral("中等"));
        // A grade of the same class in the other course, there to show that the grid and the save
        // keep to the chosen course.
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C105"), 50,
                       QStringLiteral("线性代数"), QStringLiteral("不及格"));
    }

    // Opens the window ready for typing, or returns null when it does not become active. That wait
    // matters here, since type and press send keys to the application's focus widget, and there is
    // none without an active window.
    frmClassGrades* open(const QString& course = QStringLiteral("C201 概率论"),
                         const QString& className = QStringLiteral("一班")) {
        frmClassGrades* form = Forms::instance().show<frmClassGrades>();
        if (!form || !QTest::qWaitForWindowActive(form))
            return nullptr;
        // Chosen by the visible text. A text that is not in the list gives -1, which leaves the
        // box without a choice and the grid without the rows a test expects.
        form->Combo1->setCurrentIndex(form->Combo1->findText(course));
        form->Combo2->setCurrentIndex(form->Combo2->findText(className));
        // The combo boxes would otherwise be able to take the keys that are meant for the grid.
        form->Grid1->setFocus();
        return form;
    }

    // Keys as the clerk presses them: to whichever widget has the focus (the grid, or the cell
    // being typed in).
    static void type(const QString& text) {
        // The focus widget is asked for again at every character: the first digit goes to the grid
        // and opens the cell's editor, and the rest have to go to that editor. toLatin1 limits the
        // text to Latin-1 characters, enough for scores.
        for (const QChar c : text)
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
    }
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }

    // Reads the model and not the view, so a score still being typed in an open editor is not
    // included. A student without a grade gives two empty cells at the end, as in "S001|张三||".
    static QStringList gridRows(frmClassGrades* f) {
        QStringList rows;
        for (int r = 0; r < f->Sheet->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < ClassGradeSheet::ColumnCount; ++c)
                cells << f->Sheet->index(r, c).data().toString();
            rows << cells.join(u'|');
        }
        return rows;
    }

    // Is -1 when the grid has no current cell.
    static int currentRow(frmClassGrades* f) { return f->Grid1->currentIndex().row(); }

    // What a screen reader reads as the description of the score cell of a row.
    static QString cellDescription(frmClassGrades* f, int row) {
        // Goes through Qt's accessibility interface, the way a screen reader does, so it also
        // tests that the description gets from the model through the view.
        QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(f->Grid1);
        // The bracketed texts stand for a missing interface or cell. An empty string would be
        // mistaken for a cell without a description, which several checks expect.
        if (!grid || !grid->tableInterface())
            return QStringLiteral("(no table interface)");
        QAccessibleInterface* cell =
            grid->tableInterface()->cellAt(row, ClassGradeSheet::ScoreColumn);
        return cell ? cell->text(QAccessible::Description) : QStringLiteral("(no cell)");
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        // Set directly, as no test goes through a login.
        session::IsSuperUser = session::VbTrue;
        // Filled in before any window is opened, because the window reads its lists and grades
        // from these rows.
        school();
    }
    void cleanup() {
        // The hook set in changedBetweenReadAndWrite uses m_db. If that test ends before the hook
        // has run, it must be gone before the database is, or a later write would call into a
        // destroyed object.
        data::runBeforeNextWriteForTests(nullptr);
        // Some tests end with unsaved typing, and closing such a window brings up a box. The fake
        // must still be there to answer it, so m_boxes is released further down.
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        QCOMPARE(Forms::instance().count(), 0);
        m_boxes.reset();
        m_db.reset();
    }

    void listsAndGrid() {
        frmClassGrades* f = open();
        QVERIFY(f);
        QCOMPARE(f->windowTitle(), QStringLiteral("按班级录入成绩"));
        QStringList courses;
        for (int i = 0; i < f->Combo1->count(); ++i)
            courses << f->Combo1->itemText(i);
        // Each entry is the number and the name, sorted by number.
        QCOMPARE(courses, QStringList({"C105 线性代数", "C201 概率论"}));
        QCOMPARE(f->Combo2->count(), 2);
        // Every student of the class has a row, with or without a grade, in number order although
        // S003 was added first. 孙七 of 二班 is missing, as is the 50 of 张三, which belongs to C105.
        QCOMPARE(gridRows(f),
                 QStringList({"S001|张三||", "S002|李四|70|中等", "S003|王五||", "S004|赵六||"}));
        QCOMPARE(formtesting::labelledBy(f->Combo1), QStringLiteral("课程:"));
        QCOMPARE(formtesting::labelledBy(f->Combo2), QStringLiteral("班级:"));
        // The remark follows from the score and the name from the student, so neither can be typed
        // into.
        QVERIFY(!(f->Sheet->flags(f->Sheet->index(0, ClassGradeSheet::RemarkColumn)) &
                  Qt::ItemIsEditable));
        QVERIFY(!(f->Sheet->flags(f->Sheet->index(0, ClassGradeSheet::NameColumn)) &
                  Qt::ItemIsEditable));
        // The other course shows that course's grades only.
        f->Combo1->setCurrentIndex(f->Combo1->findText(QStringLiteral("C105 线性代数")));
        // The 50 of C105 appears now, and the 70 that 李四 has in C201 does not. With nothing typed,
        // the change of course asks no question.
        QCOMPARE(gridRows(f).first(), QStringLiteral("S001|张三|50|不及格"));
        QCOMPARE(gridRows(f).at(1), QStringLiteral("S002|李四||"));
        QVERIFY(m_boxes->shown().isEmpty());
    }

    void typeEnterPasteUndoSave() {
        frmClassGrades* f = open();
        QVERIFY(f);
        QCOMPARE(currentRow(f), 0);
        type(QStringLiteral("85"));
        press(Qt::Key_Return);
        // Enter takes the score and moves one row down, so a column can be typed without touching
        // the arrows. The remark is there before any save: 85 gives 良好.
        QCOMPARE(currentRow(f), 1);
        QCOMPARE(f->Sheet->remark(0), QStringLiteral("良好"));
        // Typing over a score replaces it.
        type(QStringLiteral("90"));
        press(Qt::Key_Down);
        QCOMPARE(currentRow(f), 2);
        QCOMPARE(f->Sheet->scoreText(1), QStringLiteral("90"));
        // Up and then the keypad's Enter on a cell that is not being edited: the cursor moves and
        // the 90 stays as it is.
        press(Qt::Key_Up);
        QCOMPARE(currentRow(f), 1);
        press(Qt::Key_Enter);
        QCOMPARE(currentRow(f), 2);
        // Enter saves nothing and shows nothing.
        QVERIFY(m_boxes->shown().isEmpty());
        QCOMPARE(m_db->rows(GradeRows), QStringList{"S002|70|中等"});

        // A column copied from LibreOffice: CRLF lines, the last one ended.
        QApplication::clipboard()->setText(QStringLiteral("60\r\n75\r\n"));
        // The paste starts at the current row, which is 2 after the Enter, and fills rows 2 and 3.
        // The line end after 75 does not count as a third, empty score, or a message about surplus
        // lines would come up.
        press(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(f->Sheet->scoreText(2), QStringLiteral("60"));
        QCOMPARE(f->Sheet->scoreText(3), QStringLiteral("75"));
        QCOMPARE(f->Sheet->remark(3), QStringLiteral("中等"));
        // Ctrl+Z takes the whole paste back, then the typing before it.
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(gridRows(f), QStringList({"S001|张三|85|良好", "S002|李四|90|优异", "S003|王五||",
                                           "S004|赵六||"}));
        // One step back undoes the 90 and no more; the 85 in the first row is still there. The row
        // counts as unchanged again because its score equals the 70 that was read.
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f->Sheet->scoreText(1), QStringLiteral("70"));
        QVERIFY(!f->Sheet->isChanged(1));
        // Puts the cursor back on 李四 explicitly, so that Enter afterwards leads to row 2, where
        // the next paste has to start.
        f->Grid1->setCurrentIndex(f->Sheet->index(1, ClassGradeSheet::ScoreColumn));
        type(QStringLiteral("90"));
        press(Qt::Key_Return);
        // More lines than rows left: the rest is named, nothing else changes.
        QApplication::clipboard()->setText(QStringLiteral("60\n75\n88\n"));
        // Three lines meet two remaining rows: 60 and 75 are taken, and 3 - 2 = 1 line is reported
        // as left out.
        press(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("粘贴的成绩比表中剩下的学生多,多出的1行没有粘贴。")});
        m_boxes->clear();

        // 85, 60 and 75 go to students who had no grade and count as added; the 90 replaces 李四's
        // 70 and counts as changed.
        f->Command1->click();
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("保存成功!添加3个、修改1个、删除0个成绩。")});
        QCOMPARE(m_db->rows(GradeRows),
                 QStringList({"S001|85|良好", "S002|90|优异", "S003|60|及格", "S004|75|中等"}));
        // One row a grade in 修改记录, the change of 李四's grade as a change of that row.
        const QStringList history = m_db->history();
        QCOMPARE(history.size(), 4);
        QCOMPARE(history.filter(QStringLiteral("修改|学生与课程|S002|C201|概率论")).size(), 1);
        // The history row of a change carries the old score, so what was overwritten can still be
        // found.
        QVERIFY(history.filter(QStringLiteral("S002")).first().contains(QStringLiteral("70")));
        QCOMPARE(history.filter(QStringLiteral("添加|学生与课程|")).size(), 3);
        // Exactly one row shows that the change updated the existing grade and did not add a
        // second one beside it.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT COUNT(*) FROM 学生与课程 WHERE 学号 = 'S002' "
                                             "AND 课程号 = 'C201'"))
                     .toInt(),
                 1);
        // Saved: nothing is left to take back, closing asks nothing, and a second save has
        // nothing to do.
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f->Sheet->scoreText(3), QStringLiteral("75"));
        QVERIFY(!f->Sheet->hasChanges());
        m_boxes->clear();
        // The saved scores have become the values that changes are measured against, so the same
        // grid now has nothing to write.
        f->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("没有要保存的修改。")});
    }

    void clearingAsksBeforeDeleting() {
        frmClassGrades* f = open();
        QVERIFY(f);
        f->Grid1->setCurrentIndex(f->Sheet->index(1, ClassGradeSheet::ScoreColumn));
        // Delete empties the score and the remark with it. In the database nothing happens until
        // the save, which names the student and asks first.
        press(Qt::Key_Delete);
        QVERIFY(f->Sheet->scoreText(1).isEmpty());
        QVERIFY(f->Sheet->remark(1).isEmpty());
        m_boxes->answerNext(platform::Answer::Cancel);
        f->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY(m_boxes->texts().first().contains(QStringLiteral("李四(S002)")));
        QCOMPARE(m_boxes->shown().first().buttons, platform::Buttons::OkCancel);
        // A cancelled save writes neither the deletion nor a history row. The cleared cell stays
        // cleared, so the second click can delete without any new typing.
        QCOMPARE(m_db->rows(GradeRows), QStringList{"S002|70|中等"});
        QVERIFY(m_db->history().isEmpty());
        m_boxes->clear();
        f->Command1->click();
        QCOMPARE(m_boxes->texts().last(),
                 QStringLiteral("保存成功!添加0个、修改0个、删除1个成绩。"));
        QVERIFY(m_db->rows(GradeRows).isEmpty());
        QCOMPARE(m_db->history().size(), 1);
        QVERIFY(m_db->history().first().startsWith(QStringLiteral("删除|学生与课程|S002|C201")));
    }

    // The remark is expected empty for each refused text. The accepted ones lie on or near the
    // limits, where a wrong comparison would show.
    void refusedCells_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reason"); // empty: taken
        QTest::addColumn<QString>("remark");
        QTest::newRow("not a number") << "8a5"
                                      << "成绩"
                                      << "";
        QTest::newRow("negative") << "-1"
                                  << "成绩不能是负数。"
                                  << "";
        // Just above the highest accepted score, for which no remark exists; 100 itself is taken
        // in the next case.
        QTest::newRow("above 100") << "100.5"
                                   << "成绩超过100,没有对应的备注。"
                                   << "";
        QTest::newRow("100") << "100"
                             << ""
                             << "优异";
        QTest::newRow("0") << "0"
                           << ""
                           << "不及格";
        // The limit belongs to the upper band: 60 is 及格, while the 59 in the last case is 不及格.
        QTest::newRow("bound 60") << "60"
                                  << ""
                                  << "及格";
        // Fractions are accepted and not rounded: 89.5 stays below 90 and is 良好, not 优异.
        QTest::newRow("just under 90") << "89.5"
                                       << ""
                                       << "良好";
        // The blanks are ignored, so the text counts as 59.
        QTest::newRow("blanks around") << " 59 "
                                       << ""
                                       << "不及格";
    }
    void refusedCells() {
        QFETCH(QString, typed);
        QFETCH(QString, reason);
        QFETCH(QString, remark);
        frmClassGrades* f = open();
        QVERIFY(f);
        // Typed into 张三's empty cell and into 李四's scored one.
        for (int row : {0, 1}) {
            f->Grid1->setCurrentIndex(f->Sheet->index(row, ClassGradeSheet::ScoreColumn));
            QApplication::clipboard()->setText(typed);
            // Pasting hands the whole text over in one go, letters and blanks included, and makes
            // each cell one step for undo.
            press(Qt::Key_V, Qt::ControlModifier);
            const QModelIndex cell = f->Sheet->index(row, ClassGradeSheet::ScoreColumn);
            // In the row of 李四 a refused text also removes the 中等 that was shown before, so no
            // remark stands beside a score it does not fit.
            QCOMPARE(f->Sheet->remark(row), remark);
            if (reason.isEmpty()) {
                QVERIFY(!f->Sheet->problem(row));
                QVERIFY(cell.data(Qt::ToolTipRole).toString().isEmpty());
                QVERIFY(cellDescription(f, row).isEmpty());
            } else {
                QVERIFY2(cell.data(Qt::ToolTipRole).toString().contains(reason),
                         qPrintable(cell.data(Qt::ToolTipRole).toString()));
                // The reason has to reach a screen reader word for word and not just someone who
                // can point at the red cell.
                QCOMPARE(cellDescription(f, row), cell.data(Qt::ToolTipRole).toString());
                QVERIFY(cell.data(Qt::BackgroundRole).isValid());
            }
        }
        f->Command1->click();
        if (reason.isEmpty()) {
            // The same text went into both rows: 张三 had no grade, so one is added, and 李四 had 70,
            // which none of the accepted texts equals, so one is changed.
            QCOMPARE(m_boxes->texts().last(),
                     QStringLiteral("保存成功!添加1个、修改1个、删除0个成绩。"));
            return;
        }
        // Both cells count, and one refused cell is enough to stop the whole save before anything
        // is written.
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("有2个成绩不符合要求(表中已标红,指向它可看原因),"
                                            "请改正后再保存。这次没有保存任何成绩。")});
        // The loop left the cursor in row 1. The refused save moves it to the first cell that
        // needs correcting.
        QCOMPARE(currentRow(f), 0);
        QCOMPARE(m_db->rows(GradeRows), QStringList{"S002|70|中等"});
        QVERIFY(m_db->history().isEmpty());
        // Undone, the cells are as read and the save has nothing to do.
        press(Qt::Key_Z, Qt::ControlModifier);
        press(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(f->Sheet->refusedCount(), 0);
        QVERIFY(!f->Sheet->hasChanges());
    }

    void twoScoredGradesAreNotChangedHere() {
        if (TestDatabase::onServer())
            QSKIP("A server's unique index keeps a second scored grade out.");
        // A second grade for the same student and course, which makes it unclear which of the two
        // a typed score should replace.
        m_db->addGrade(QStringLiteral("S002"), QStringLiteral("C201"), 80, QStringLiteral("概率论"),
                       QStringLiteral("良好"));
        frmClassGrades* f = open();
        QVERIFY(f);
        // Both scores are shown in one cell and the remark stays empty, as no single one would
        // fit. The tooltip gives the reason before anything is typed.
        QCOMPARE(gridRows(f).at(1), QStringLiteral("S002|李四|70、80|"));
        const QModelIndex cell = f->Sheet->index(1, ClassGradeSheet::ScoreColumn);
        QVERIFY(cell.data(Qt::ToolTipRole).toString().contains(QStringLiteral("2个成绩")));
        // Left as it is, it does not stop the others' save.
        f->Grid1->setCurrentIndex(f->Sheet->index(0, ClassGradeSheet::ScoreColumn));
        type(QStringLiteral("66"));
        press(Qt::Key_Return);
        type(QStringLiteral("90"));
        press(Qt::Key_Return);
        // Typing into the cell is what turns it into a refused one. From then on it blocks the
        // save, the valid 66 of 张三 included.
        QVERIFY(f->Sheet->problem(1));
        QVERIFY(cellDescription(f, 1).contains(QStringLiteral("已有2个成绩")));
        f->Command1->click();
        QVERIFY(m_boxes->texts().last().startsWith(QStringLiteral("有1个成绩不符合要求")));
        QCOMPARE(m_db->rows(GradeRows), QStringList({"S002|70|中等", "S002|80|良好"}));
        // Takes back the 90 alone. The row is as it was read and no longer counts, so the 66 is
        // saved and both old grades are left untouched.
        press(Qt::Key_Z, Qt::ControlModifier);
        f->Command1->click();
        QCOMPARE(m_boxes->texts().last(),
                 QStringLiteral("保存成功!添加1个、修改0个、删除0个成绩。"));
        QCOMPARE(m_db->rows(GradeRows),
                 QStringList({"S001|66|及格", "S002|70|中等", "S002|80|良好"}));
    }

    void changedByAnotherClerk_data() {
        // The statement of the other clerk, run against the database behind the window's back.
        // Naming the student is enough, as S002 has no grade in another course.
        QTest::addColumn<QString>("otherClerk");
        QTest::newRow("changed") << "UPDATE 学生与课程 SET 成绩 = 75 WHERE 学号 = 'S002'";
        QTest::newRow("deleted") << "DELETE FROM 学生与课程 WHERE 学号 = 'S002'";
    }
    void changedByAnotherClerk() {
        QFETCH(QString, otherClerk);
        frmClassGrades* f = open();
        QVERIFY(f);
        // Typed down the first three rows: a new 85 for 张三, 91 over the 70 of 李四 and a new 60 for
        // 王五.
        type(QStringLiteral("85"));
        press(Qt::Key_Return);
        type(QStringLiteral("91"));
        press(Qt::Key_Return);
        type(QStringLiteral("60"));
        press(Qt::Key_Return);
        // After the window read the grades, another clerk changes 李四's and adds 王五's.
        m_db->exec(otherClerk);
        // 王五 had no grade when the window read the class. The save must notice that one exists by
        // now and not add a second.
        m_db->addGrade(QStringLiteral("S003"), QStringLiteral("C201"), 55, QStringLiteral("概率论"),
                       QStringLiteral("不及格"));
        // Taken after the other clerk's work, so the comparison below shows that the refused save
        // added nothing to it and removed nothing from it.
        const QStringList before = m_db->rows(GradeRows);
        const int historyBefore = int(m_db->history().size());
        // OK to this box means reading the named rows again; changedBetweenReadAndWrite queues
        // Cancel and keeps its typing.
        m_boxes->answerNext(platform::Answer::Ok);
        // Has to be set up before the click, as a spy records the signals that are sent after its
        // creation.
        QSignalSpy repainted(f->Sheet, &QAbstractItemModel::dataChanged);
        f->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        // The grid shows the rows read again at once.
        QStringList rowsRedrawn;
        // The first argument of dataChanged is the top left cell of the changed range, so its row
        // tells what is redrawn: 1 is 李四 and 2 is 王五.
        for (const QList<QVariant>& signal : std::as_const(repainted))
            rowsRedrawn << QString::number(signal.at(0).toModelIndex().row());
        QVERIFY2(rowsRedrawn.contains(QStringLiteral("1")) &&
                     rowsRedrawn.contains(QStringLiteral("2")),
                 qPrintable(rowsRedrawn.join(u',')));
        const QString text = m_boxes->texts().first();
        // The two students in conflict are named with their numbers. 张三's 85 met no other change,
        // so he must not be listed, though his grade is not saved either.
        QVERIFY2(text.contains(QStringLiteral("李四(S002)")) &&
                     text.contains(QStringLiteral("王五(S003)")) &&
                     !text.contains(QStringLiteral("张三")),
                 qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("没有保存任何成绩")));
        QCOMPARE(m_db->rows(GradeRows), before);
        QCOMPARE(m_db->history().size(), historyBefore);
        // Reloaded: the two named show what the other clerk saved; 张三's typing stays.
        QCOMPARE(f->Sheet->scoreText(2), QStringLiteral("55"));
        QVERIFY(!f->Sheet->isChanged(1));
        QVERIFY(!f->Sheet->isChanged(2));
        QCOMPARE(f->Sheet->scoreText(0), QStringLiteral("85"));
        m_boxes->clear();
        // The rows that were read again count as unchanged, which leaves the 85 of 张三 as the
        // single grade to add.
        f->Command1->click();
        QCOMPARE(m_boxes->texts().last(),
                 QStringLiteral("保存成功!添加1个、修改0个、删除0个成绩。"));
        QVERIFY(m_db->rows(GradeRows).contains(QStringLiteral("S001|85|良好")));
    }

    // A write the database refuses part way (here every new grade) undoes the rows written
    // before it, with their history, and says the database's reason, not another clerk's.
    void refusedWriteSavesNothing() {
        // Refuses every new grade but lets changes through. The 91 for 李四 is a change and can be
        // written, the 65 for 王五 is new and fails, so there is an earlier row to undo.
        m_db->refuseRows(QStringLiteral("INSERT"), QStringLiteral("学生与课程"));
        frmClassGrades* f = open();
        QVERIFY(f);
        f->Grid1->setCurrentIndex(f->Sheet->index(1, ClassGradeSheet::ScoreColumn));
        type(QStringLiteral("91"));
        press(Qt::Key_Return);
        type(QStringLiteral("65"));
        press(Qt::Key_Return);
        f->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        const QString text = m_boxes->texts().first();
        // The text must not blame another user: the refusal came from the database, and reading
        // the rows again would not help.
        QVERIFY2(text.endsWith(QStringLiteral("\n这次没有保存任何成绩。")) &&
                     !text.contains(QStringLiteral("其他用户")),
                 qPrintable(text));
        // The 70 is back, which shows that the write of 91 was rolled back along with its history
        // row.
        QCOMPARE(m_db->rows(GradeRows), QStringList{"S002|70|中等"});
        QVERIFY(m_db->history().isEmpty());
        // The typing is kept, so the clerk can try the save again without entering it a second
        // time.
        QVERIFY(f->Sheet->hasChanges());
    }

    // On a server a save may slip between the save's own read and its write: that row's write
    // is refused and the rows written before it are rolled back.
    void changedBetweenReadAndWrite() {
        if (!TestDatabase::onServer())
            QSKIP("On the file the save holds the write lock from its read on.");
        // Gives 王五 a grade before the window opens, so that his 65 is a change of a row the save
        // has read, and not a new grade.
        m_db->addGrade(QStringLiteral("S003"), QStringLiteral("C201"), 55, QStringLiteral("概率论"),
                       QStringLiteral("不及格"));
        frmClassGrades* f = open();
        QVERIFY(f);
        f->Grid1->setCurrentIndex(f->Sheet->index(1, ClassGradeSheet::ScoreColumn));
        type(QStringLiteral("91"));
        press(Qt::Key_Return);
        type(QStringLiteral("65"));
        press(Qt::Key_Return);
        type(QStringLiteral("77"));
        press(Qt::Key_Return);
        // Runs once the save has read the grades and is about to write, so the 55 it has just seen
        // becomes 50 under its hands.
        data::runBeforeNextWriteForTests([this] {
            m_db->exec(QStringLiteral("UPDATE 学生与课程 SET 成绩 = 50, 备注 = '不及格' WHERE "
                                      "学号 = 'S003'"));
        });
        // Cancel declines to read the rows again.
        m_boxes->answerNext(platform::Answer::Cancel);
        f->Command1->click();
        QVERIFY2(m_boxes->texts().value(0).contains(QStringLiteral("王五(S003)")),
                 qPrintable(m_boxes->texts().value(0)));
        // 李四 keeps the 70 although nobody else touched that row, and the 77 of 赵六 is not there.
        // The 50 is the other user's and stands.
        QCOMPARE(m_db->rows(GradeRows), QStringList({"S002|70|中等", "S003|50|不及格"}));
        QVERIFY(m_db->history().isEmpty());
        // Not reloaded: the typing stays.
        QCOMPARE(f->Sheet->scoreText(2), QStringLiteral("65"));
    }

    // On a server the clerks' role's rights suffice: reading the class, adding, changing and
    // deleting grades with their history rows.
    void clerksRightsSuffice() {
        if (!TestDatabase::onServer())
            QSKIP("The clerks' role is a server's.");
        m_db->addGrade(QStringLiteral("S003"), QStringLiteral("C201"), 55, QStringLiteral("概率论"),
                       QStringLiteral("不及格"));
        // The role is set on the session's own connection, because SET ROLE holds for the
        // connection it is run on and the window has to work under it.
        QSqlQuery role(session::Db().session()->database());
        QVERIFY2(role.exec(QStringLiteral("SET ROLE taruvio_fixture_clerks")),
                 qPrintable(role.lastError().text()));
        // Asks the server who it is now, so the test cannot pass by accident with the rights of
        // the user who logged in.
        QVERIFY(role.exec(QStringLiteral("SELECT current_user")) && role.next());
        QCOMPARE(role.value(0).toString(), QStringLiteral("taruvio_fixture_clerks"));
        // Opened after the change of role, so that reading the class is done with the clerks'
        // rights too.
        frmClassGrades* f = open();
        QVERIFY(f);
        QCOMPARE(f->Sheet->scoreText(2), QStringLiteral("55"));
        type(QStringLiteral("85"));
        press(Qt::Key_Return);
        type(QStringLiteral("71"));
        press(Qt::Key_Return);
        // The cursor has reached 王五, whose 55 is deleted. With the 85 added and the 71 changed,
        // each kind of write occurs once and leaves one history row, three in all.
        press(Qt::Key_Delete);
        f->Command1->click();
        QCOMPARE(m_boxes->texts().last(),
                 QStringLiteral("保存成功!添加1个、修改1个、删除1个成绩。"));
        QCOMPARE(m_db->rows(GradeRows), QStringList({"S001|85|良好", "S002|71|中等"}));
        QCOMPARE(m_db->history().size(), 3);
    }

    void closingAsksWhileUnsaved() {
        frmClassGrades* f = open();
        QVERIFY(f);
        // No Enter follows, so the cell's editor is still open when Esc is pressed and takes the
        // key for itself.
        type(QStringLiteral("85"));
        // Esc inside the cell takes the typing back; the window stays.
        press(Qt::Key_Escape);
        QVERIFY(Forms::instance().find<frmClassGrades>());
        QVERIFY(!f->Sheet->hasChanges());
        QVERIFY(m_boxes->shown().isEmpty());
        type(QStringLiteral("85"));
        // Now the score is in the grid and no editor is open, so the same Esc reaches the window
        // and means closing it. Cancel keeps it open.
        press(Qt::Key_Return);
        m_boxes->answerNext(platform::Answer::Cancel);
        press(Qt::Key_Escape);
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY(m_boxes->texts().first().contains(QStringLiteral("还没有保存")));
        QVERIFY(Forms::instance().find<frmClassGrades>());
        // Another class asks too; cancelled, the choice goes back.
        m_boxes->answerNext(platform::Answer::Cancel);
        f->Combo2->setCurrentIndex(f->Combo2->findText(QStringLiteral("二班")));
        // The combo box had already moved to 二班 when the question came up, so the window has to
        // set it back for the box and the grid to agree.
        QCOMPARE(f->Combo2->currentText(), QStringLiteral("一班"));
        QCOMPARE(f->Sheet->scoreText(0), QStringLiteral("85"));
        // OK gives the typing up: the window closes and the database still has nothing but the 70.
        m_boxes->answerNext(platform::Answer::Ok);
        f->Command4->click();
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<frmClassGrades>());
        QCOMPARE(m_db->rows(GradeRows), QStringList{"S002|70|中等"});
    }

    // The main window ending the session closes the connection before its windows: the typing
    // cannot be saved then, and the window says what it drops rather than stay behind.
    void sessionEndingSaysWhatIsDropped() {
        frmClassGrades* f = open();
        QVERIFY(f);
        type(QStringLiteral("85"));
        press(Qt::Key_Return);
        // The reverse of the order in cleanup, where the forms are unloaded while the connection
        // is still open.
        session::CloseDbConnection();
        Forms::instance().unloadAll();
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<frmClassGrades>());
        // A single notice with the number of lost changes, and no question before it, as a Cancel
        // could not bring the connection back.
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("按班级录入成绩中有1个成绩的修改没有保存,已放弃。")});
    }

    void closingWhenSavedAsksNothing() {
        frmClassGrades* f = open();
        QVERIFY(f);
        // With no editor open and nothing changed, the first Esc closes the window.
        press(Qt::Key_Escape);
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<frmClassGrades>());
        QVERIFY(m_boxes->shown().isEmpty());
    }

    // 打印登分表 hands the class's students, in number order, to the reports' preview.
    void printsTheClass() {
        QStringList printed;
        // Takes the place of the real preview and writes down what it is given. It holds a
        // reference to the local list, so it is removed again after the click, before the list
        // goes out of scope.
        session::SetGradeSheetPrinter([&printed](const QString& course, const QString& className,
                                                 const session::GradeSheetStudents& students) {
            printed << course << className;
            for (const auto& [number, name] : students)
                printed << number + u'|' + name;
        });
        frmClassGrades* f = open();
        QVERIFY(f);
        f->Command2->click();
        session::SetGradeSheetPrinter(nullptr);
        // Course and class arrive as shown in the combo boxes, followed by number and name of each
        // student. Scores are not handed over.
        QCOMPARE(printed, QStringList({"C201 概率论", "一班", "S001|张三", "S002|李四", "S003|王五",
                                       "S004|赵六"}));
        QVERIFY(m_boxes->shown().isEmpty());
    }

    // The exported sheet, filled in as a teacher fills it, goes back in through import-sheet.
    void exportImportsBack() {
        frmClassGrades* f = open();
        QVERIFY(f);
        // Entered in the grid and not saved, to show that the export takes what the grid shows and
        // not what the database holds.
        type(QStringLiteral("85"));
        press(Qt::Key_Return);
        // Must exist before the export is clicked, since the window asks it for the file name. The
        // temporary directory removes the file when the test ends.
        FakeFileDialog dialog;
        QTemporaryDir dir;
        dialog.answer = dir.filePath(QStringLiteral("sheet.xlsx"));
        f->Command3->click();
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("已导出4名学生的登分表。"));
        const admin::SheetData sheet = admin::readSheet(dialog.answer);
        QStringList rows;
        for (const admin::SheetRow& row : sheet.rows)
            rows << row.cells.join(u'|');
        // Rows without a grade read back with four cells, as the empty ones at the end are not
        // returned. The course stands in every row, so the sheet can be imported without further
        // choices.
        QCOMPARE(rows,
                 QStringList({"学号|名字|课程号|课程名称|成绩|备注",
                              "S001|张三|C201|概率论|85|良好", "S002|李四|C201|概率论|70|中等",
                              "S003|王五|C201|概率论", "S004|赵六|C201|概率论"}));
        // The students with no grade yet take the sheet's rows; 张三's typed score was not
        // saved, so it imports too. 李四's is there already, as the sheet has it: no new grade,
        // and no reason to refuse the sheet.
        const admin::SheetImportReport report = admin::importSheet(
            session::Db(), dialog.answer, {QStringLiteral("学生与课程"), {}, true, false});
        // The heading is not counted: four students, four rows.
        QCOMPARE(report.rowsRead, 4);
        QCOMPARE(report.problems.size(), 0);
        QCOMPARE(report.rowsUnchanged, 1);
        // 张三 with the score that was never saved, and 王五 and 赵六 without one. 李四's row equals the
        // stored grade and is the one counted as unchanged.
        QCOMPARE(report.rowsToWrite(), 3);
    }
};

// The window, the clipboard and the focus used above need the QApplication that this macro
// creates. It runs a test with a _data function once for each row of its table.
QTEST_MAIN(TestFrmClassGrades)
#include "tst_grades_frmclassgrades.moc"
