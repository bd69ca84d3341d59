// The grade query: it opens on every grade with 学号 chosen; the emptiness check for every
// option; the three queries with their own trimming and messages, each stored in QueryText with
// the typed value bound; SQL characters are only values; failures are reported.
#include "data/DataControl.h"
#include "data/PagedResult.h"
#include "platform/DataGrid.h"
#include "platform/Forms.h"
#include "queries/frmSearch.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

using platform::Forms;
using queries::frmSearch;

namespace {

// The headings the grid must keep in every state tested here: after loading, after a query with or
// without rows, and after a failed query. shownRows reads columns 0 and 2 by position, so a change
// of order here needs a change there.
const QStringList GridColumns = {"课程号", "课程名称", "成绩", "备注"};

// Asks the model rather than the header view, so it also gives the headings of a grid without
// rows.
QStringList headings(const QAbstractItemModel* model) {
    QStringList all;
    for (int c = 0; c < model->columnCount(); ++c)
        all << model->headerData(c, Qt::Horizontal).toString();
    return all;
}

// The grid's rows as "课程号|成绩", in the grid's order.
QStringList shownRows(const QAbstractItemModel* model) {
    // A grade that is NULL becomes an empty string, so its row reads "C01|" with nothing after the
    // bar; 59.5 reads "C02|59.5".
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r)
        rows << model->index(r, 0).data().toString() + QLatin1Char('|') +
                    model->index(r, 2).data().toString();
    return rows;
}

} // namespace

// Each test gets its own database and its own record of messages, but the forms registry and
// session::QueryText are shared by the whole process. init therefore resets the shared state and
// cleanup unloads the forms, so that a test does not see what the one before it left. A test
// usually fills the tables, opens the form, drives it through query() and then compares the grid,
// the messages and QueryText.
class TestSearchGrades : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    // Records the messages shown during a test; texts() serves to compare wording and shown() to
    // look at titles and counts.
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Gives back the form already loaded, if there is one, so a test gets a fresh form only after
    // the earlier one is closed and deleted.
    frmSearch* open() { return Forms::instance().show<frmSearch>(); }

    // Two students of 计算机1班 with grades, one of 数学2班 without, and a grade whose student is
    // not on file.
    void addSchool() {
        m_db->addStudent(QStringLiteral("2001"), QStringLiteral("张三"),
                         QStringLiteral("计算机1班"));
        m_db->addStudent(QStringLiteral("2002"), QStringLiteral("李四"),
                         QStringLiteral("计算机1班"));
        m_db->addStudent(QStringLiteral("2003"), QStringLiteral("王五"), QStringLiteral("数学2班"));
        m_db->addGrade(QStringLiteral("2001"), QStringLiteral("C01"), 95,
                       QStringLiteral("高等数学"), QStringLiteral("优异"));
        m_db->addGrade(QStringLiteral("2001"), QStringLiteral("C02"), 59.5,
                       QStringLiteral("大学英语"), QStringLiteral("不及格"));
        // A NULL grade, not zero: the row must still be listed, with an empty grade.
        m_db->addGrade(QStringLiteral("2002"), QStringLiteral("C01"), QVariant(),
                       QStringLiteral("高等数学"), QStringLiteral("中等"));
        // Student 9999 has no row in 学生, so this grade appears in the list of all grades and under
        // its number, but under no class.
        m_db->addGrade(QStringLiteral("9999"), QStringLiteral("C03"), -5, QStringLiteral("体育"),
                       QStringLiteral("不及格"));
    }

    // Works the form as a user would: choose, type, click. option counts from 1 to 3 and must stay
    // in that range, because it indexes the array unchecked; option 2 picks buttons[1], which is
    // Option2. The click is delivered before mouseClick returns, so callers can check the outcome
    // at once.
    void query(frmSearch* f, int option, const QString& text) {
        QRadioButton* buttons[] = {f->Option1, f->Option2, f->Option3};
        buttons[option - 1]->setChecked(true);
        f->Text1->setText(text);
        QTest::mouseClick(f->Command1, Qt::LeftButton);
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        // The database comes before any form, because frmSearch reads its grades as it opens.
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        // Puts QueryText back to SELECT * FROM 学生, the value that several tests expect to find
        // unchanged.
        session::ResetSharedState();
    }
    void cleanup() {
        // Forms go before the database they read from. Their deletion is deferred, so the pending
        // deletes are run before the registry is counted and the database is released.
        Forms::instance().unloadAll();
        formtesting::flushDeletes();
        QCOMPARE(Forms::instance().count(), 0);
        m_boxes.reset();
        m_db.reset();
    }

    void opensOnEveryGrade() {
        addSchool();
        frmSearch* f = open();
        QVERIFY(f);
        QCOMPARE(f->windowTitle(), QStringLiteral("Form1"));
        QVERIFY(f->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(f->windowFlags() & Qt::WindowMinimizeButtonHint);
        // Equal minimum and maximum sizes would fix the window's size, whatever its buttons offer.
        QVERIFY(f->minimumSize() != f->maximumSize());
        QCOMPARE(f->Frame1->title(), QStringLiteral("查询依据"));
        QCOMPARE(f->Frame2->title(), QStringLiteral("显示成绩"));
        QCOMPARE(f->Option1->text(), QStringLiteral("学号:"));
        QCOMPARE(f->Option2->text(), QStringLiteral("班号:"));
        QCOMPARE(f->Option3->text(), QStringLiteral("查询全部:"));
        QCOMPARE(f->Label1->text(), QStringLiteral("请输入内容:"));
        QCOMPARE(f->Command1->text(), QStringLiteral("查询"));
        QCOMPARE(f->Command3->text(), QStringLiteral("退出"));
        QCOMPARE(f->DataGrid1Caption->text(), QStringLiteral("学生成绩"));
        QVERIFY(f->Option1->isChecked());
        QVERIFY(f->Text1->text().isEmpty());
        QCOMPARE(formtesting::accessibleName(f->Text1), QStringLiteral("请输入内容:"));
        QCOMPARE(formtesting::accessibleName(f->DataGrid1), QStringLiteral("学生成绩"));
        QCOMPARE(headings(f->DataGrid1->model()), GridColumns);
        // Compared in order, without sorting: the four grades appear as addSchool inserted them,
        // including the NULL grade and the one whose student is not on file.
        QCOMPARE(shownRows(f->DataGrid1->model()),
                 QStringList({"C01|95", "C02|59.5", "C01|", "C03|-5"}));
        QCOMPARE(f->DataGrid1->editTriggers(), QAbstractItemView::NoEditTriggers);
        // Loading builds no query.
        QCOMPARE(session::QueryText, data::Query(QStringLiteral("SELECT * FROM 学生")));
        QVERIFY(m_boxes->shown().isEmpty());
        // Each column must be at least as wide as its heading drawn in the header's own font, or
        // the heading would be cut off.
        for (int c = 0; c < GridColumns.size(); ++c)
            QVERIFY(f->DataGrid1->columnWidth(c) >=
                    f->DataGrid1->horizontalHeader()->fontMetrics().horizontalAdvance(
                        GridColumns.at(c)));
    }

    // Each row holds the option, the typed text, the expected grid rows and the expected message;
    // an empty message means that no box may appear.
    void queries_data() {
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("message");
        const QString noStudent = QStringLiteral("没有这个学生!");
        const QString noClass = QStringLiteral("没有这个班级!");
        QTest::newRow("number") << 1 << "2001" << QStringList{"C01|95", "C02|59.5"} << "";
        // The number is bound exactly as typed, and " 2001" is not equal to "2001".
        QTest::newRow("number, leading blank not trimmed")
            << 1 << " 2001" << QStringList{} << noStudent;
        QTest::newRow("number, trailing blank not trimmed")
            << 1 << "2001 " << QStringList{} << noStudent;
        // Blanks are not an empty text, so they pass the emptiness check and reach the query,
        // which finds nothing.
        QTest::newRow("number, blanks only") << 1 << "   " << QStringList{} << noStudent;
        // The number query reads only the grades table, so student 2003, who is on file but has no
        // grades, gets the same message as an unknown number.
        QTest::newRow("student on file without grades")
            << 1 << "2003" << QStringList{} << noStudent;
        QTest::newRow("grade without student row") << 1 << "9999" << QStringList{"C03|-5"} << "";
        // Spliced into the statement, this text would make the condition true for every row and
        // list all four grades. Bound as a value, it is just a number that nobody has.
        QTest::newRow("number, quote is a value")
            << 1 << "2001' OR '1'='1" << QStringList{} << noStudent;
        QTest::newRow("class") << 2 << "计算机1班" << QStringList{"C01|95", "C02|59.5", "C01|"}
                               << "";
        QTest::newRow("class, blanks around trimmed")
            << 2 << "  计算机1班 " << QStringList{"C01|95", "C02|59.5", "C01|"} << "";
        // The emptiness check sees the untrimmed text and lets it through; trimming then leaves an
        // empty class name, which matches no class.
        QTest::newRow("class, blanks only") << 2 << "  " << QStringList{} << noClass;
        QTest::newRow("class without grades") << 2 << "数学2班" << QStringList{} << noClass;
        // If this text ran as SQL, 学生 would be gone; the count of students at the end of queries()
        // shows that it is still whole.
        QTest::newRow("class, SQL is a value")
            << 2 << "计算机1班'); DROP TABLE 学生; --" << QStringList{} << noClass;
        // The third option uses no value from the box, yet the box may not be empty: a single
        // blank is enough.
        QTest::newRow("all, one blank")
            << 3 << " " << QStringList{"C01|95", "C02|59.5", "C01|", "C03|-5"} << "";
        QTest::newRow("all, any text ignored")
            << 3 << "2001" << QStringList{"C01|95", "C02|59.5", "C01|", "C03|-5"} << "";
    }
    void queries() {
        QFETCH(int, option);
        QFETCH(QString, typed);
        QFETCH(QStringList, rows);
        QFETCH(QString, message);
        addSchool();
        frmSearch* f = open();
        QVERIFY(f);
        query(f, option, typed);
        QCOMPARE(m_boxes->texts(), message.isEmpty() ? QStringList() : QStringList{message});
        // A mismatch in the comparison above has already left the test, so there is exactly one
        // message here and first() is valid.
        if (!message.isEmpty())
            QCOMPARE(m_boxes->shown().first().title, QStringLiteral("Taruvio"));
        QCOMPARE(headings(f->DataGrid1->model()), GridColumns);
        QStringList shown = shownRows(f->DataGrid1->model());
        // A class's grades come in no particular order.
        if (option == 2) {
            // Both sides are sorted, since "C01|" sorts before "C01|95" and the expected list is
            // not written in that order. The other options are compared in the order shown.
            shown.sort();
            rows.sort();
        }
        QCOMPARE(shown, rows);
        QCOMPARE(m_db->rows(QStringLiteral("SELECT count(*) FROM 学生")), QStringList{"3"});
    }

    // Runs the three options one after another on the same form, so each check also shows that the
    // earlier query and its value were replaced.
    void queryTextHoldsEachQueryWithItsValue() {
        addSchool();
        frmSearch* f = open();
        QVERIFY(f);
        query(f, 1, QStringLiteral(" 2001"));
        QCOMPARE(session::QueryText,
                 data::Query(QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 = ?"),
                             {QStringLiteral(" 2001")}));
        query(f, 2, QStringLiteral(" 计算机1班 "));
        QCOMPARE(session::QueryText.values, QVariantList{QStringLiteral("计算机1班")});
        // Only this condition is checked, which leaves the rest of the class statement free to
        // change.
        QVERIFY(session::QueryText.text.contains(QStringLiteral("班级 = ?")));
        query(f, 3, QStringLiteral("x"));
        // The comparison is exact: the blank at the end belongs to the expected text, and there
        // are no bound values, so the typed "x" has not gone into the query.
        QCOMPARE(session::QueryText, data::Query(QStringLiteral("SELECT * FROM 学生与课程 ")));
        QCOMPARE(f->Adodc1->recordSource(), session::QueryText);
    }

    // Tab reaches the grid's rows from the button before it and leaves it again: the arrow keys,
    // not Tab, move between the cells.
    void tabReachesTheGridAndLeavesIt() {
        addSchool();
        frmSearch* f = open();
        // QApplication::focusWidget() is null while no window of the program is active, so the
        // focus checks below need an active window.
        QVERIFY(f && QTest::qWaitForWindowActive(f));
        QCOMPARE(f->DataGrid1->focusPolicy(), Qt::StrongFocus);
        f->Command3->setFocus();
        QTest::keyClick(f->Command3, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), f->DataGrid1);
        // Arriving by Tab must make the first cell current; from there the Down key below leads to
        // row 1.
        QCOMPARE(f->DataGrid1->currentIndex(), f->DataGrid1->model()->index(0, 0));
        QTest::keyClick(f->DataGrid1, Qt::Key_Down);
        QCOMPARE(f->DataGrid1->currentIndex().row(), 1);
        QTest::keyClick(f->DataGrid1, Qt::Key_Tab);
        // The grid is the last stop in the focus chain, so Tab wraps round to the first option,
        // and Backtab comes back the same way.
        QCOMPARE(QApplication::focusWidget(), f->Option1);
        QTest::keyClick(f->Option1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), f->DataGrid1);
        QTest::keyClick(f->DataGrid1, Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), f->Command3);
    }

    void emptyBoxRefusedForEveryOption_data() {
        QTest::addColumn<int>("option");
        QTest::newRow("学号") << 1;
        QTest::newRow("班号") << 2;
        QTest::newRow("查询全部") << 3;
    }
    void emptyBoxRefusedForEveryOption() {
        QFETCH(int, option);
        addSchool();
        frmSearch* f = open();
        QVERIFY(f);
        // Puts the focus elsewhere first, so that finding it in Text1 afterwards shows that the
        // refusal moved it there.
        f->Command1->setFocus();
        query(f, option, QString());
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("条件不能为空")});
        QCOMPARE(f->focusWidget(), f->Text1);
        // The refusal comes before any query is built: QueryText keeps its starting value and the
        // grid keeps the four grades it opened with.
        QCOMPARE(session::QueryText, data::Query(QStringLiteral("SELECT * FROM 学生")));
        QCOMPARE(f->DataGrid1->model()->rowCount(), 4);
    }

    // An empty table is no cause for a message while loading; only a query that finds nothing
    // reports it.
    void emptyGradesTable() {
        frmSearch* f = open();
        QVERIFY(f);
        QCOMPARE(headings(f->DataGrid1->model()), GridColumns);
        QCOMPARE(f->DataGrid1->model()->rowCount(), 0);
        QVERIFY(m_boxes->shown().isEmpty());
        query(f, 3, QStringLiteral("x"));
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("没有相应的信息!")});
    }

    // A whole school's grades are read as the grid paints them; the last row is there all the
    // same, and a grade can be saved elsewhere while the list is on screen.
    void manyGradesReadOnDemand() {
        // One transaction round all the inserts, so that they are not committed one by one.
        QSqlDatabase db = m_db->db();
        db.transaction();
        // The course number carries the row number, so a row's content tells its position; i % 101
        // keeps the grades between 0 and 100.
        for (int i = 0; i < 5 * data::PagedResult::PageRows; ++i)
            m_db->addGrade(QStringLiteral("S%1").arg(i), QStringLiteral("C%1").arg(i), i % 101,
                           QStringLiteral("课程"), QStringLiteral("及格"));
        db.commit();
        frmSearch* f = open();
        QVERIFY(f);
        const QAbstractItemModel* model = f->DataGrid1->model();
        QCOMPARE(model->rowCount(), 5 * data::PagedResult::PageRows);
        // The model reports every row although it holds no more than one page of them. This is
        // checked before the last row is read, which lies four pages further on.
        QVERIFY(f->Adodc1->pagedResult()->rowsHeld() <= data::PagedResult::PageRows);
        QCOMPARE(model->index(model->rowCount() - 1, 0).data().toString(),
                 QStringLiteral("C%1").arg(model->rowCount() - 1));
        QSqlQuery write(m_db->db());
        // Without waiting for a lock: a read left open would make the delete fail.
        QVERIFY(write.exec(TestDatabase::onServer() ? QStringLiteral("SET lock_timeout = '1ms'")
                                                    : QStringLiteral("PRAGMA busy_timeout = 0")));
        QVERIFY(write.exec(QStringLiteral("DELETE FROM 学生与课程 WHERE 课程号 = 'C0'")));
    }

    // The grid of every grade opens on its first page while the engine counts the rest; the
    // form closed while it counts is gone without a word from the count.
    void manyGradesCountedWhileShown() {
        // The threshold is a setting shared by the whole process. The guard puts it back even when
        // a failed check leaves the test early, so later tests count as usual.
        const qint64 from = data::PagedResult::countInBackgroundFrom();
        data::PagedResult::setCountInBackgroundFrom(1);
        const auto restore =
            qScopeGuard([from] { data::PagedResult::setCountInBackgroundFrom(from); });
        constexpr int Rows = 5 * data::PagedResult::PageRows;
        QSqlDatabase db = m_db->db();
        db.transaction();
        for (int i = 0; i < Rows; ++i)
            m_db->addGrade(QStringLiteral("S%1").arg(i), QStringLiteral("C%1").arg(i), i % 101,
                           QStringLiteral("课程"), QStringLiteral("及格"));
        db.commit();
        frmSearch* f = open();
        QVERIFY(f);
        const QAbstractItemModel* model = f->DataGrid1->model();
        QCOMPARE(model->rowCount(), data::PagedResult::PageRows);
        // Keeps the event loop running until the background count has arrived and the model has
        // grown from one page to all five.
        QTRY_COMPARE(model->rowCount(), Rows);
        QCOMPARE(model->index(Rows - 1, 0).data().toString(), QStringLiteral("C%1").arg(Rows - 1));
        // Starts the query anew with the threshold still at 1, then unloads the form at once, so
        // that a count may still be under way when the form goes.
        query(f, 3, QStringLiteral("x"));
        QVERIFY(m_boxes->shown().isEmpty());
        Forms::unload(f);
        formtesting::flushDeletes();
        // Gives a late result time to arrive; it must neither show a message nor touch the deleted
        // form.
        QTest::qWait(300);
        QVERIFY(m_boxes->shown().isEmpty());
    }

    void failureIsReported() {
        addSchool();
        frmSearch* f = open();
        QVERIFY(f);
        // Dropped only after the form has opened, so loading succeeds and the query is what fails.
        m_db->exec(QStringLiteral("DROP TABLE 学生与课程"));
        query(f, 1, QStringLiteral("2001"));
        // Exactly one box: the failure must not be followed by the message for no rows. The
        // wording is not compared, only that there is some.
        QCOMPARE(m_boxes->shown().size(), 1);
        QVERIFY(!m_boxes->shown().first().text.isEmpty());
        QCOMPARE(m_boxes->shown().first().title, QStringLiteral("Taruvio"));
        // The query stays in QueryText although it failed, while the grid loses its old rows and
        // keeps its headings.
        QCOMPARE(session::QueryText.values, QVariantList{QStringLiteral("2001")});
        QCOMPARE(f->DataGrid1->model()->rowCount(), 0);
        QCOMPARE(headings(f->DataGrid1->model()), GridColumns);
    }

    // Here the table is missing before the form opens. The failure is reported once, and the form
    // is still shown, with an empty grid.
    void loadFailureIsReportedAndFormStays() {
        m_db->exec(QStringLiteral("DROP TABLE 学生与课程"));
        frmSearch* f = open();
        QVERIFY(f);
        QCOMPARE(m_boxes->shown().size(), 1);
        QCOMPARE(f->DataGrid1->model()->rowCount(), 0);
    }

    void onceOnlyAndFreshAfterClosing() {
        addSchool();
        frmSearch* f = open();
        QVERIFY(f);
        // Leaves an option and a text that differ from a new form's, so that the second open() can
        // be told apart from a fresh load.
        query(f, 2, QStringLiteral("数学2班"));
        QCOMPARE(open(), f);
        QVERIFY(f->Option2->isChecked());
        QCOMPARE(f->Text1->text(), QStringLiteral("数学2班"));
        QTest::mouseClick(f->Command3, Qt::LeftButton);
        // The form is deleted later, not during the click, so the registry can be asked only after
        // the pending deletes have run. The old pointer is invalid from here on and f must be
        // assigned again.
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<frmSearch>());
        f = open();
        QVERIFY(f->Option1->isChecked());
        QCOMPARE(f->DataGrid1->model()->rowCount(), 4);
        // The query built before closing stays in QueryText.
        QCOMPARE(session::QueryText.values, QVariantList{QStringLiteral("数学2班")});
        // The window's own close must remove the form from the registry just as the button does.
        QVERIFY(f->close());
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<frmSearch>());
    }
};

QTEST_MAIN(TestSearchGrades)
#include "tst_search_grades.moc"
