// The student query: it opens with no condition and the headings of 学生; the four queries with
// their columns, trimming and messages; the columns of an existing file in its own order; what
// happens before any condition is chosen; closing.
#include "data/DataControl.h"
#include "data/Values.h"
#include "platform/DataGrid.h"
#include "platform/Forms.h"
#include "queries/frmsearchInfo.h"
#include "schema/Schema.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <memory>

using platform::Forms;
using queries::frmsearchInfo;

namespace {

// Reads the headings left to right from the model, so a comparison with this list checks the
// columns' order as well as their names.
QStringList headings(const QAbstractItemModel* model) {
    QStringList all;
    for (int c = 0; c < model->columnCount(); ++c)
        all << model->headerData(c, Qt::Horizontal).toString();
    return all;
}

// The first column (学号) of every row, sorted: the queries do not sort.
QStringList numbers(const QAbstractItemModel* model) {
    QStringList all;
    for (int r = 0; r < model->rowCount(); ++r)
        all << model->index(r, 0).data().toString();
    // Sorted as text, so the expected rows in queries_data must be listed in ascending order too.
    all.sort();
    return all;
}

// The named controls in the order of the focus chain, starting from the first of names.
QStringList focusChain(QWidget* form, const QStringList& names) {
    QWidget* start = form->findChild<QWidget*>(names.value(0));
    QStringList order;
    // The focus chain is a ring, so w does not become null once the walk has begun; the check for
    // start at the bottom ends it after one lap. If the first name is not found, start is null and
    // the result is empty.
    for (QWidget* w = start; w; w = w->nextInFocusChain()) {
        // Widgets outside names, such as the form itself or the inner parts of a control, are
        // passed over, and a name is taken once.
        if (names.contains(w->objectName()) && !order.contains(w->objectName()))
            order << w->objectName();
        if (w->nextInFocusChain() == start)
            break;
    }
    return order;
}

} // namespace

// Each case drives the real form through its own widgets, then looks at up to three results: the
// grid's model, the messages caught by m_boxes, and session::QueryText, which lies outside the
// form.
class TestSearchInfo : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Forms keeps one form of this type: a second call while it is open gives the same pointer.
    // After a close and flushDeletes() the pointer is dead and must be fetched again.
    frmsearchInfo* open() { return Forms::instance().show<frmsearchInfo>(); }

    // Works in two steps: the database helper inserts number, name and class, then an UPDATE found
    // by the number fills in department and major. Number 2001 gets the name 学生2001.
    void addStudent(const QString& number, const QString& className, const QString& department,
                    const QString& major) {
        m_db->addStudent(number, QStringLiteral("学生") + number, className);
        m_db->exec(QStringLiteral("UPDATE 学生 SET 院系 = ?, 专业 = ? WHERE 学号 = ?"),
                   {department, major, number});
    }

    // The groups overlap on purpose: 2001 and 2002 share class and major, 2003 shares only their
    // department, and 3001 shares nothing. So a class or major query finds two rows and a
    // department query three. The expectations in queries_data, and the total of 4, depend on
    // this.
    void addSchool() {
        addStudent(QStringLiteral("2001"), QStringLiteral("计科1班"), QStringLiteral("信息学院"),
                   QStringLiteral("计算机科学"));
        addStudent(QStringLiteral("2002"), QStringLiteral("计科1班"), QStringLiteral("信息学院"),
                   QStringLiteral("计算机科学"));
        addStudent(QStringLiteral("2003"), QStringLiteral("软件1班"), QStringLiteral("信息学院"),
                   QStringLiteral("软件工程"));
        addStudent(QStringLiteral("3001"), QStringLiteral("数学1班"), QStringLiteral("理学院"),
                   QStringLiteral("数学"));
    }

    // option counts from 1 to 4, so 2 checks buttons[1], the class. With 0 no button is touched:
    // on a new form none is chosen, but on a form already used the earlier choice stands.
    static void query(frmsearchInfo* f, int option, const QString& text) {
        QRadioButton* buttons[] = {f->Option1, f->Option2, f->Option3, f->Option4};
        if (option > 0)
            buttons[option - 1]->setChecked(true);
        f->Text1->setText(text);
        QTest::mouseClick(f->Command1, Qt::LeftButton);
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        // QueryText outlives the form and the database of a case, so the shared state is reset
        // before each one.
        session::ResetSharedState();
    }
    void cleanup() {
        Forms::instance().unloadAll();
        formtesting::flushDeletes();
        QCOMPARE(Forms::instance().count(), 0);
        m_boxes.reset();
        m_db.reset();
    }

    void opensEmptyWithTheHeadingsOfStudents() {
        // With four students in the table, the zero rows checked below show that the form opens
        // without records, not merely that there are none to show.
        addSchool();
        frmsearchInfo* f = open();
        QVERIFY(f);
        // The window must be active before Qt hands the focus to its first control, which the last
        // check relies on.
        QVERIFY(QTest::qWaitForWindowActive(f));
        QCOMPARE(f->windowTitle(), QStringLiteral("Form1"));
        QVERIFY(f->windowFlags() & Qt::WindowMaximizeButtonHint);
        for (QRadioButton* b : {f->Option1, f->Option2, f->Option3, f->Option4})
            QVERIFY(!b->isChecked());
        QCOMPARE(QStringList({f->Option1->text(), f->Option2->text(), f->Option3->text(),
                              f->Option4->text()}),
                 QStringList({"学号", "班级", "专业", "院系"}));
        QVERIFY(f->Text1->text().isEmpty());
        QCOMPARE(headings(f->DataGrid1->model()),
                 data::schema::columnNames(data::schema::Students));
        QCOMPARE(f->DataGrid1->model()->rowCount(), 0);
        QVERIFY(m_boxes->shown().isEmpty());
        QVERIFY(f->Frame1->font().bold());
        QVERIFY(f->Frame2->font().bold());
        QVERIFY(f->Label1->font().bold());
        // Qt passes a parent's font on to its children, so bold set on a frame could spread to an
        // option; this one must stay plain.
        QVERIFY(!f->Option1->font().bold());
        QCOMPARE(f->Frame1->title(), QStringLiteral("查询依据"));
        QCOMPARE(f->Frame2->title(), QStringLiteral("学生基本信息"));
        QCOMPARE(f->Label1->text(), QStringLiteral("请输入查询依据"));
        QCOMPARE(f->Command1->text(), QStringLiteral("查询(&S)"));
        QCOMPARE(f->Command2->text(), QStringLiteral("退出(&E)"));
        QCOMPARE(formtesting::accessibleName(f->Text1), QStringLiteral("请输入查询依据"));
        QCOMPARE(formtesting::accessibleName(f->DataGrid1), QStringLiteral("学生基本信息"));
        // The focus chain; Tab itself stops at one option of the group (the chosen one, or the
        // first while none is chosen) and the arrow keys move between them.
        const QStringList order = {"Option1", "Option2",   "Option3",  "Option4",
                                   "Text1",   "DataGrid1", "Command1", "Command2"};
        // order serves both as the filter and as the expected result, so a missing control fails
        // the comparison just as a misplaced one does.
        QCOMPARE(focusChain(f, order), order);
        QCOMPARE(f->focusWidget(), f->Option1);
    }

    // Tab reaches the grid's rows from the box before it and goes on to the buttons: the arrow
    // keys, not Tab, move between the cells.
    void tabReachesTheGridAndLeavesIt() {
        addSchool();
        frmsearchInfo* f = open();
        QVERIFY(f && QTest::qWaitForWindowActive(f));
        // The class query gives two rows, so that the Down key below has a second row to move to.
        query(f, 2, QStringLiteral("计科1班"));
        QCOMPARE(f->DataGrid1->model()->rowCount(), 2);
        QCOMPARE(f->DataGrid1->focusPolicy(), Qt::StrongFocus);
        f->Text1->setFocus();
        QTest::keyClick(f->Text1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f->DataGrid1);
        // Coming in by Tab makes the first cell current, so the arrow keys have a place to start
        // from.
        QCOMPARE(f->DataGrid1->currentIndex(), f->DataGrid1->model()->index(0, 0));
        QTest::keyClick(f->DataGrid1, Qt::Key_Down);
        QCOMPARE(f->DataGrid1->currentIndex().row(), 1);
        // Pressed with row 1 current: Tab must leave the grid from wherever the current cell is,
        // not step to the next cell.
        QTest::keyClick(f->DataGrid1, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f->Command1);
        QTest::keyClick(f->Command1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), f->DataGrid1);
        QTest::keyClick(f->DataGrid1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), f->Text1);
    }

    void queries_data() {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QStringList>("columns");
        // An empty message means that no box may appear at all.
        QTest::addColumn<QString>("message");
        const QStringList all = data::schema::columnNames(data::schema::Students);
        const QStringList byClass = {"学号", "名字", "性别", "班级"};
        const QStringList byMajor = {"学号", "名字", "性别", "班级", "专业"};
        const QStringList byDepartment = {"学号", "名字", "性别", "班级", "院系", "专业"};
        QTest::newRow("number") << 1 << "2001" << QStringList{"2001"} << all << "";
        QTest::newRow("number trimmed") << 1 << " 2001 " << QStringList{"2001"} << all << "";
        // Blanks are not refused as an empty box is (see emptyBoxRefused): the query runs with the
        // trimmed text and finds nobody.
        QTest::newRow("number, blanks only")
            << 1 << "   " << QStringList{} << all << "没有这个学生!";
        // Joined into the SQL text, this would match every student; bound as a value, it is just a
        // number that nobody has.
        QTest::newRow("number, quote is a value")
            << 1 << "2001' OR '1'='1" << QStringList{} << all << "没有这个学生!";
        QTest::newRow("class") << 2 << "计科1班" << QStringList{"2001", "2002"} << byClass << "";
        QTest::newRow("class trimmed")
            << 2 << "\t计科1班  " << QStringList{"2001", "2002"} << byClass << "";
        QTest::newRow("no such class")
            << 2 << "计科9班" << QStringList{} << byClass << "没有这个班级!";
        QTest::newRow("major") << 3 << "计算机科学" << QStringList{"2001", "2002"} << byMajor << "";
        // As a LIKE pattern, % would match every major; no rows here means that it is compared
        // literally.
        QTest::newRow("no such major") << 3 << "%" << QStringList{} << byMajor << "没有这个专业!";
        // The department spans two majors, 计算机科学 and 软件工程, and the query must not narrow the
        // result to one of them.
        QTest::newRow("department, every major")
            << 4 << "信息学院" << QStringList{"2001", "2002", "2003"} << byDepartment << "";
        QTest::newRow("no such department")
            << 4 << "\"信息学院\"" << QStringList{} << byDepartment << "没有这个院系!";
    }
    void queries() {
        QFETCH(int, option);
        QFETCH(QString, typed);
        QFETCH(QStringList, rows);
        QFETCH(QStringList, columns);
        QFETCH(QString, message);
        addSchool();
        frmsearchInfo* f = open();
        QVERIFY(f);
        query(f, option, typed);
        QCOMPARE(m_boxes->texts(), message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(headings(f->DataGrid1->model()), columns);
        QCOMPARE(numbers(f->DataGrid1->model()), rows);
        // The query carries exactly one bound value, the typed text after trimming: " 2001 " is
        // held as "2001".
        QCOMPARE(session::QueryText.values, QVariantList{data::trimBlanks(typed)});
        QCOMPARE(f->Adodc1->recordSource(), session::QueryText);
        // Whatever was typed, the table still has its four students.
        QCOMPARE(m_db->rows(QStringLiteral("SELECT count(*) FROM 学生")), QStringList{"4"});
    }

    void emptyBoxRefused() {
        addSchool();
        frmsearchInfo* f = open();
        QVERIFY(f);
        // The focus starts away from the text box, so finding it there afterwards shows that the
        // refusal moved it.
        f->Command1->setFocus();
        query(f, 2, QString());
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("查询条件不能为空,请输入查询条件!")});
        QCOMPARE(f->focusWidget(), f->Text1);
        // The refusal comes before QueryText is replaced, so it still holds the plain selection
        // without a condition.
        QCOMPARE(session::QueryText, data::Query(QStringLiteral("SELECT * FROM 学生")));
    }

    // Before any condition is chosen the query is refused: no rows that answer no question, and
    // QueryText keeps what it held.
    void refusedBeforeAnyOptionIsChosen() {
        addSchool();
        frmsearchInfo* f = open();
        QVERIFY(f);
        // The text is filled in, which leaves the missing choice as the only reason to refuse.
        query(f, 0, QStringLiteral("2001"));
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("请先选择查询依据!")});
        QCOMPARE(f->focusWidget(), f->Option1);
        QCOMPARE(session::QueryText, data::Query(QStringLiteral("SELECT * FROM 学生")));
        QCOMPARE(f->DataGrid1->model()->rowCount(), 0);
    }

    // An existing file may order the columns of 学生 its own way and hold more of them: a
    // student-number query shows them all, as the file has them.
    void columnsOfTheFileInItsOwnOrder() {
        // The table is rebuilt with 名字 first and an extra column 备用, so a fixed list of headings
        // could not pass for the file's own.
        m_db->exec(QStringLiteral("DROP TABLE 学生"));
        m_db->exec(QStringLiteral("CREATE TABLE 学生 (名字 TEXT, 学号 TEXT, 班级 TEXT, 备用 TEXT, "
                                  "性别 TEXT, 院系 TEXT, 专业 TEXT)"));
        m_db->exec(QStringLiteral("INSERT INTO 学生 VALUES ('张三', '2001', '一班', 'x', '男', "
                                  "'信息学院', '数学')"));
        frmsearchInfo* f = open();
        QVERIFY(f);
        const QStringList fileOrder = {"名字", "学号", "班级", "备用", "性别", "院系", "专业"};
        QCOMPARE(headings(f->DataGrid1->model()), fileOrder);
        query(f, 1, QStringLiteral("2001"));
        QCOMPARE(headings(f->DataGrid1->model()), fileOrder);
        // Column 3 is 备用 in this file's order; its value shows that the data follows the headings.
        QCOMPARE(f->DataGrid1->model()->index(0, 3).data().toString(), QStringLiteral("x"));
        // The class query names its columns itself, so 学号 comes first again and 备用 is gone.
        query(f, 2, QStringLiteral("一班"));
        QCOMPARE(headings(f->DataGrid1->model()), QStringList({"学号", "名字", "性别", "班级"}));
        QVERIFY(m_boxes->shown().isEmpty());
    }

    void failureIsReported() {
        addSchool();
        frmsearchInfo* f = open();
        QVERIFY(f);
        // Renamed only after the form has opened, so that opening succeeds and it is the major
        // query, which needs 专业, that fails.
        m_db->exec(QStringLiteral("ALTER TABLE 学生 RENAME COLUMN 专业 TO 方向"));
        query(f, 3, QStringLiteral("数学"));
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY(!m_boxes->shown().first().text.isEmpty());
        // QueryText is set before the query runs, so it keeps the new value even though the query
        // failed.
        QCOMPARE(session::QueryText.values, QVariantList{QStringLiteral("数学")});
        QCOMPARE(f->DataGrid1->model()->rowCount(), 0);
    }

    void closingByButtonOrCloseBox() {
        addSchool();
        frmsearchInfo* f = open();
        QVERIFY(f);
        query(f, 2, QStringLiteral("计科1班"));
        // Showing the form again while it is open must neither make a second one nor run the query
        // anew to an empty grid: the two rows stay.
        QCOMPARE(open(), f);
        QCOMPARE(f->DataGrid1->model()->rowCount(), 2);
        QCOMPARE(QKeySequence::mnemonic(f->Command2->text()), QKeySequence(Qt::ALT | Qt::Key_E));
        QTest::mouseClick(f->Command2, Qt::LeftButton);
        // The form is deleted later, not during the click, so the deletion has to be carried out
        // before find() is asked.
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<frmsearchInfo>());
        f = open();
        // The new form remembers nothing of the last one: no option chosen, no rows.
        QVERIFY(!f->Option2->isChecked());
        QCOMPARE(f->DataGrid1->model()->rowCount(), 0);
        // close() takes the same path as the window's close box and returns true only if the form
        // accepts.
        QVERIFY(f->close());
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<frmsearchInfo>());
    }

    void closingWithoutARecordSet() {
        // Dropped before the form opens, so its first read fails. The form must still appear,
        // report this once and close normally with no records behind it.
        m_db->exec(QStringLiteral("DROP TABLE 学生"));
        frmsearchInfo* f = open();
        QVERIFY(f);
        QCOMPARE(m_boxes->shown().size(), 1);
        QTest::mouseClick(f->Command2, Qt::LeftButton);
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<frmsearchInfo>());
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include has to follow
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestSearchInfo)
#include "tst_search_info.moc"
