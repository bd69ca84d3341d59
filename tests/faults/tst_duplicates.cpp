// Two clerks add the same student number, course number or scored grade at once: each form
// looks the key up first and writes after, so both look-ups pass. The second clerk is the
// fixture's own connection, which adds the key between the form's look-up and its write; on a
// server the unique index refuses the form's row, and the form must answer with its own
// duplicate message, exactly as its look-up says it, with one row of the key left.
#include "data/BeforeWrite.h"
#include "data/Errors.h"
#include "grades/DlgCourse.h"
#include "grades/frmAddGrade.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "students/FrmInput.h"
#include "students/FrmView.h"
#include "students/GradePanel.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <memory>

using platform::Forms;

namespace {

// prepare() turns each value into a filled-in form and the click that saves it. FrmView and
// GradePanel open the same window, but the first saves the student's own fields and the second the
// grade panel on it, so the two need separate values.
enum class Clerk { FrmInput, FrmView, DlgCourse, frmAddGrade, GradePanel };

// What a form shows of itself: the texts of its inputs, by name.
QStringList inputTexts(QWidget* form) {
    QStringList texts;
    // findChildren() goes down through nested widgets, so an editable combo box would also yield
    // its inner line edit. That one is skipped here because the next loop reads the combo's text
    // under the combo's own name.
    for (QLineEdit* box : form->findChildren<QLineEdit*>())
        if (!qobject_cast<QComboBox*>(box->parent()))
            texts << box->objectName() + QLatin1Char('=') + box->text();
    for (QComboBox* box : form->findChildren<QComboBox*>())
        texts << box->objectName() + QLatin1Char('=') + box->currentText();
    for (QPlainTextEdit* box : form->findChildren<QPlainTextEdit*>())
        texts << box->objectName() + QLatin1Char('=') + box->toPlainText();
    return texts;
}

// One click's outcome as the clerk sees it.
struct Outcome {
    QList<platform::MessageBoxRequest> boxes;
    // Empty when no widget of the form holds the focus, so a lost focus compares unequal to a
    // named control.
    QString focus;
    QStringList inputs;
};

} // namespace

// Needed for QTest::addColumn and QFETCH to carry the enum through the data table. The macro has
// to stand outside any namespace, which is why it comes after the unnamed one closes.
Q_DECLARE_METATYPE(Clerk)
Q_DECLARE_METATYPE(data::Engine)

class TestDuplicates : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Opens the form, types the key in and answers the click that saves it, and the form.
    std::pair<std::function<void()>, QWidget*> prepare(Clerk clerk, const QString& key) {
        // The save is handed back as a closure so that the test can set up the other clerk after
        // the form is filled, and can click twice on the same typing. The closure holds a bare
        // pointer to the form, so it may be called only until cleanup() unloads the forms.
        switch (clerk) {
        case Clerk::FrmInput: {
            auto* f = Forms::instance().show<students::FrmInput>();
            // Paired by position with the controls below, 12 entries in each. The order follows
            // the values, not the control numbers: the second, 李四, goes to Text3 and the third,
            // 计算机2班, to Text2. Add to or reorder both lists together.
            const QStringList values = {key,          "李四",     "计算机2班", "女",
                                        "2006-05-07", "回族",     "李父",      "上海市",
                                        "200000",     "021-5555", "信息学院",  "软件工程"};
            QList<QWidget*> controls = {f->Text1, f->Text3, f->Text2,  f->Combo1,
                                        f->Text4, f->Text5, f->Text6,  f->Text7,
                                        f->Text8, f->Text9, f->Combo2, f->Combo3};
            // Whatever is not a line edit is taken for a combo box without a null check, so the
            // list may hold only these two types.
            for (int i = 0; i < controls.size(); ++i) {
                if (auto* box = qobject_cast<QLineEdit*>(controls.at(i)))
                    box->setText(values.at(i));
                else
                    qobject_cast<QComboBox*>(controls.at(i))->setEditText(values.at(i));
            }
            return {[f] { f->Command1->click(); }, f};
        }
        case Clerk::FrmView: {
            auto* f = Forms::instance().show<students::FrmView>();
            // The wait for the active window runs the event loop, where a running timer could fire
            // between the typing and the click.
            f->Grades->Timer1->stop();
            f->Command6_Click(); // begin edit of the student shown, S001
            // The key replaces the number of S001, so this save is a change of an existing row and
            // not an addition. When it is refused, S001 must still be on file under its old
            // number.
            f->Text1->setText(key);
            for (QLineEdit* box : {f->Text5, f->Text6, f->Text7, f->Text8, f->Text10, f->Text9})
                box->setText(QStringLiteral("有"));
            f->Text4->setText(QStringLiteral("2005-03-01"));
            f->Combo1->setEditText(QStringLiteral("男"));
            f->DataCombo1->setEditText(QStringLiteral("计算机"));
            return {[f] { f->CmdUpdata_Click(); }, f};
        }
        case Clerk::DlgCourse: {
            auto* d = Forms::instance().show<grades::DlgCourse>();
            d->Text1->setText(key);
            d->Text2->setText(QStringLiteral("线性代数"));
            d->Text3->setText(QStringLiteral("赵老师"));
            return {[d] { d->Command1->click(); }, d};
        }
        case Clerk::frmAddGrade: {
            auto* f = Forms::instance().show<grades::frmAddGrade>();
            // A grade's key comes as course number, course name and student number:
            // "C01|高等数学|S100" fills Combo1, Combo2 and Text2. value() yields an empty string for a
            // missing part.
            const QStringList parts = key.split(QLatin1Char('|'));
            f->Combo1->setEditText(parts.value(0));
            f->Combo2->setEditText(parts.value(1));
            f->Text2->setText(parts.value(2));
            f->Text3->setText(QStringLiteral("95"));
            f->Combo3->setEditText(QStringLiteral("优异"));
            return {[f] { f->Command1->click(); }, f};
        }
        // The key has two parts here, course number and course name. No student is typed: the
        // grade belongs to the one the browser shows, S001, which is why the other clerk's row for
        // this case is for S001 too.
        case Clerk::GradePanel: {
            auto* f = Forms::instance().show<students::FrmView>();
            f->Grades->Timer1->stop();
            const QStringList parts = key.split(QLatin1Char('|'));
            f->Grades->Combo4->setEditText(parts.value(0));
            f->Grades->Combo2->setEditText(parts.value(1));
            f->Grades->Text13->setText(QStringLiteral("95"));
            f->Grades->Combo3->setEditText(QStringLiteral("优异"));
            return {[f] { f->Grades->Command1_Click(); }, f};
        }
        }
        // Reached for no value of the enum. The null widget makes the test's QVERIFY stop before
        // the empty function is called, which would throw.
        return {};
    }

    // Clicks with the focus on a control no refusal moves it to, and records what followed.
    Outcome click(const std::function<void()>& save, QWidget* form) {
        // Leaves in the fake only the boxes of this click, so that the caller can compare the
        // texts with a list of one message after the first click and again after the second.
        m_boxes->clear();
        // Both clicks start from the same control, so a difference in the recorded focus comes
        // from the form's answer and not from where the previous click left it. The form must have
        // at least one push button.
        form->findChildren<QPushButton*>().value(0)->setFocus();
        save();
        QWidget* focus = form->focusWidget();
        return {m_boxes->shown(), focus ? focus->objectName() : QString(), inputTexts(form)};
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        // Runs again for every data row, so each case starts with one student, one course and no
        // boxes. The fixture's rows go in before the session's connection is opened.
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        m_db->addStudent(QStringLiteral("S001"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        session::IsSuperUser = session::VbTrue;
    }
    void cleanup() {
        // Comes first because the hook refers to local variables of the test function. If the form
        // never wrote, the hook is still set, and a later write would run it after those variables
        // are gone.
        data::runBeforeNextWriteForTests(nullptr);
        // The forms go before the connection they work on is closed, and their pending deletes are
        // flushed before the fake box and the database are destroyed.
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        // A global of the session, put back so that the value set in init() does not outlast the
        // test.
        session::IsSuperUser = session::VbFalse;
        m_boxes.reset();
        m_db.reset();
    }

    void secondClerkAddsTheKeyFirst_data() {
        QTest::addColumn<Clerk>("clerk");
        QTest::addColumn<QString>("key");            // as this clerk types it
        QTest::addColumn<QString>("otherClerksRow"); // added between look-up and write
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("rows"); // what is on file afterwards
        QTest::addColumn<QStringList>("expected");
        // Sorted, so that the list compared with the expected rows has a fixed order. Columns are
        // joined with '|', as in "S001|张三".
        const QString students = QStringLiteral("SELECT 学号, 名字 FROM 学生 ORDER BY 学号");
        const QString otherStudent =
            QStringLiteral("INSERT INTO 学生 (学号, 名字) VALUES ('S100', '王五')");
        const QString courses = QStringLiteral("SELECT 课程号, 课程名称 FROM 课程 ORDER BY 课程号");
        const QString otherCourse =
            QStringLiteral("INSERT INTO 课程 VALUES ('C09', '概率论', '钱老师')");
        // The score tells whose grade was kept: the other clerk's row has 88, while prepare()
        // types 95.
        const QString grades =
            QStringLiteral("SELECT 学号, 课程号, 成绩 FROM 学生与课程 ORDER BY 学号, 成绩");
        const QString gradeExists = QStringLiteral("这个成绩已经有了,不能再添加!");

        // This clerk types the name 李四, so "S100|王五" shows that the row left under S100 is the
        // other clerk's and was not overwritten.
        QTest::newRow("student entry") << Clerk::FrmInput << "S100" << otherStudent << "学号重复!"
                                       << students << QStringList{"S001|张三", "S100|王五"};
        // The wording differs from the entry form's by the missing "!". Each form is held to its
        // own text, so the two messages must not be merged.
        QTest::newRow("browser, a student's number changed")
            << Clerk::FrmView << "S100" << otherStudent << "学号重复" << students
            << QStringList{"S001|张三", "S100|王五"};
        QTest::newRow("course entry")
            << Clerk::DlgCourse << "C09" << otherCourse << "课程重复,请另外输入一门课程!" << courses
            << QStringList{"C01|高等数学", "C09|概率论"};
        QTest::newRow("grade entry")
            << Clerk::frmAddGrade << "C01|高等数学|S100"
            << "INSERT INTO 学生与课程 VALUES ('C01', 'S100', 88, '高等数学', '良好')"
            << gradeExists << grades << QStringList{"S100|C01|88"};
        QTest::newRow("browser's grade panel")
            << Clerk::GradePanel << "C01|高等数学"
            << "INSERT INTO 学生与课程 VALUES ('C01', 'S001', 88, '高等数学', '良好')"
            << gradeExists << grades << QStringList{"S001|C01|88"};
    }

    // The same save is clicked twice. On the first click the look-up passes, the hook adds the
    // other row and the server refuses the write; on the second the look-up itself finds that row.
    // The two outcomes are then compared piece by piece, so a clerk cannot tell which of the two
    // ways refused the key.
    void secondClerkAddsTheKeyFirst() {
        QFETCH(Clerk, clerk);
        QFETCH(QString, key);
        QFETCH(QString, otherClerksRow);
        QFETCH(QString, message);
        QFETCH(QString, rows);
        QFETCH(QStringList, expected);
        if (!TestDatabase::onServer())
            QSKIP("the file keeps no unique indexes (old files may hold duplicates): on it the "
                  "look-ups alone keep the rule, and only a server refuses a key another clerk "
                  "added after the look-up");
        const auto [save, form] = prepare(clerk, key);
        // The null check guards the wait and everything after it. The window has to be active
        // before focus is compared.
        QVERIFY(form && QTest::qWaitForWindowActive(form));
        // Shows that the form got as far as writing. Without it, a form whose look-up refused the
        // key at once would show the right message and pass without the race being tried.
        bool otherClerkAdded = false;
        // Set only after prepare(), so that a write made while the form opens or is filled cannot
        // set it off too early.
        data::runBeforeNextWriteForTests([&] {
            m_db->exec(otherClerksRow);
            otherClerkAdded = true;
        });
        const Outcome raced = click(save, form);
        QVERIFY(otherClerkAdded);
        // A list of one, so a second box, such as a general database error after the duplicate
        // message, fails as well.
        QCOMPARE(m_boxes->texts(), QStringList{message});
        QCOMPARE(m_db->rows(rows), expected);

        // The look-up now finds the other clerk's row: the form says the same, the same way.
        const Outcome looked = click(save, form);
        QCOMPARE(m_boxes->texts(), QStringList{message});
        QCOMPARE(raced.boxes.first().title, looked.boxes.first().title);
        QCOMPARE(raced.boxes.first().icon, looked.boxes.first().icon);
        QCOMPARE(raced.boxes.first().buttons, looked.boxes.first().buttons);
        QCOMPARE(raced.focus, looked.focus);
        // Whatever a refusal does to the typed text, it must do the same both ways; a form that
        // cleared its inputs after only one of them fails here.
        QCOMPARE(raced.inputs, looked.inputs);
        // The second click must not have written either.
        QCOMPARE(m_db->rows(rows), expected);
        if (clerk == Clerk::FrmView) // still editing, the typing on screen
            QVERIFY(!qobject_cast<students::FrmView*>(form)->IsBrowsing);
    }

    // Which second row the server refuses after a first: equal keys once trimmed, and for
    // grades only two scored ones. The file refuses none of them.
    void whatCountsAsTheSameKey_data() {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<bool>("duplicate");
        const auto student = [](const char* number) {
            return QStringLiteral("INSERT INTO 学生 (学号) VALUES ('%1')")
                .arg(QString::fromUtf8(number));
        };
        const auto course = [](const char* number) {
            return QStringLiteral("INSERT INTO 课程 (课程号) VALUES ('%1')")
                .arg(QString::fromUtf8(number));
        };
        // The score goes in without quotes, so "NULL" becomes an SQL NULL and "90" a number. The
        // four texts are given to one arg() call, which fills all places in a single pass and does
        // not look for %1 inside a text already put in.
        const auto grade = [](const char* number, const char* name, const char* student,
                              const char* score) {
            return QStringLiteral("INSERT INTO 学生与课程 (课程号, 课程名称, 学号, 成绩) VALUES "
                                  "('%1', '%2', '%3', %4)")
                .arg(QString::fromUtf8(number), QString::fromUtf8(name), QString::fromUtf8(student),
                     QString::fromUtf8(score));
        };
        QTest::newRow("same student number") << student("S1") << student("S1") << true;
        // The blanks are the same in both, so the stored texts are equal and the server refuses
        // the second.
        QTest::newRow("same number with the same blanks")
            << student(" S1\t") << student(" S1\t") << true;
        // A number stored with a blank does not stop the same number without it: the look-ups
        // do not find it either.
        QTest::newRow("number with blanks beside the plain one")
            << student("S1") << student(" S1") << false;
        QTest::newRow("another student number") << student("S1") << student("S2") << false;
        QTest::newRow("same course number") << course("C1") << course("C1") << true;
        QTest::newRow("course number with a blank") << course("C1") << course("C1 ") << false;
        // The scores differ, 90 and 60, and the row is still refused: the score decides whether
        // the rule applies but is not part of the key.
        QTest::newRow("two scored grades")
            << grade("C1", "数学", "S1", "90") << grade("C1", "数学", "S1", "60") << true;
        // The row without a score does not take the key, so the scored one can still be added
        // beside it.
        QTest::newRow("beside a grade without a score")
            << grade("C1", "数学", "S1", "NULL") << grade("C1", "数学", "S1", "90") << false;
        QTest::newRow("two grades without a score")
            << grade("C1", "数学", "S1", "NULL") << grade("C1", "数学", "S1", "NULL") << false;
        // Only the course number differs, and that is enough: the name alone does not make two
        // grades the same.
        QTest::newRow("same course name under another number")
            << grade("C1", "数学", "S1", "90") << grade("C2", "数学", "S1", "90") << false;
        QTest::newRow("another student's grade")
            << grade("C1", "数学", "S1", "90") << grade("C1", "数学", "S2", "90") << false;
    }

    void whatCountsAsTheSameKey() {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(bool, duplicate);
        m_db->exec(first);
        // The second row runs in a query of its own, because its error is read below when it is
        // refused.
        QSqlQuery q(m_db->db());
        const bool refused = !q.exec(second);
        // On the file the right side is false for every row, so there the test requires that both
        // inserts succeed, duplicates included.
        QCOMPARE(refused, duplicate && TestDatabase::onServer());
        if (refused) {
            // The engine can be fixed here: the comparison above has already ended the test if
            // anything but a server refused the row.
            const data::DbError error = data::toDbError(q.lastError(), data::Engine::PostgreSQL);
            QVERIFY2(data::isDuplicate(error), qPrintable(error.description()));
            // It names the table the clerk was adding to.
            const QString table = second.section(QLatin1Char(' '), 2, 2);
            // The table is the third word of the statement: "INSERT INTO 学生 (学号) ..." split at
            // blanks gives 学生 at index 2. The statements above must keep that shape.
            QVERIFY2(error.description().contains(QStringLiteral("表“%1”中已有").arg(table)),
                     qPrintable(error.description()));
        }
    }

    // A duplicate is told apart from the other refusals of either engine, and a unique
    // violation counts as one only on a form's own key: a clash of a row's number (a history
    // row numbered ahead of the identity by hand) is no duplicate of what the clerk typed.
    void duplicateErrors_data() {
        QTest::addColumn<data::Engine>("engine");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("duplicate");
        // Only the constraint's name is filled in. The DETAIL line is the same in every row that
        // uses this text, so the expected answers can differ only by that name.
        const QString violates = QStringLiteral(
            "ERROR:  duplicate key value violates unique constraint \"%1\"\nDETAIL:  Key "
            "(x)=(1) already exists.\n(23505)");
        QTest::newRow("server: a student number")
            << data::Engine::PostgreSQL << "23505" << violates.arg(QStringLiteral("学生_学号_唯一"))
            << true;
        QTest::newRow("server: a scored grade")
            << data::Engine::PostgreSQL << "23505"
            << violates.arg(QStringLiteral("学生与课程_有成绩_唯一")) << true;
        // The server's messages may be translated, so the answer has to come from the code and the
        // constraint's name and not from English words.
        QTest::newRow("server: a course number, in Chinese")
            << data::Engine::PostgreSQL << "23505"
            << QStringLiteral("错误:  重复键违反唯一约束\"课程_课程号_唯一\"") << true;
        QTest::newRow("server: a history row's number")
            << data::Engine::PostgreSQL << "23505" << violates.arg(QStringLiteral("修改记录_pkey"))
            << false;
        QTest::newRow("server: a student row's number")
            << data::Engine::PostgreSQL << "23505" << violates.arg(QStringLiteral("学生_pkey"))
            << false;
        // The name begins with the table's name, as the form's own key does, so matching on the
        // table alone would wrongly count this as a duplicate.
        QTest::newRow("server: an index someone added")
            << data::Engine::PostgreSQL << "23505" << violates.arg(QStringLiteral("学生_名字"))
            << false;
        // With the code of a unique violation but no name to go by, the error is not taken for a
        // duplicate.
        QTest::newRow("server: no constraint named") << data::Engine::PostgreSQL << "23505"
                                                     << "engine" << false;
        QTest::newRow("server: check violation")
            << data::Engine::PostgreSQL << "23514" << "engine" << false;
        QTest::newRow("server: serialization failure")
            << data::Engine::PostgreSQL << "40001" << "engine" << false;
        QTest::newRow("file: the student number")
            << data::Engine::SQLite << "2067" << "UNIQUE constraint failed: 学生.学号" << true;
        // SQLite names the columns and not a constraint. All three together are the grade's key;
        // the row further down with 学号 alone must not count.
        QTest::newRow("file: the grade's key")
            << data::Engine::SQLite << "2067"
            << "UNIQUE constraint failed: 学生与课程.学号, 学生与课程.课程号, 学生与课程.课程名称"
            << true;
        QTest::newRow("file: another column")
            << data::Engine::SQLite << "2067" << "UNIQUE constraint failed: 学生.名字" << false;
        QTest::newRow("file: part of the grade's key")
            << data::Engine::SQLite << "2067" << "UNIQUE constraint failed: 学生与课程.学号"
            << false;
        QTest::newRow("file: check constraint") << data::Engine::SQLite << "275" << "engine" << false;
        QTest::newRow("file: busy") << data::Engine::SQLite << "5" << "engine" << false;
    }

    void duplicateErrors() {
        QFETCH(data::Engine, engine);
        QFETCH(QString, code);
        QFETCH(QString, text);
        QFETCH(bool, duplicate);
        // Built by hand instead of provoked, so the rows for both engines run whichever engine the
        // tests use. The code goes in as the native error code and the text as the database's
        // text.
        const QSqlError error(QStringLiteral("driver"), text, QSqlError::StatementError, code);
        const data::DbError described = data::toDbError(error, engine);
        QCOMPARE(data::isDuplicate(described), duplicate);
        // Any other unique violation says what clashed and sends the administrator to check.
        if (!duplicate && (code == QLatin1String("23505") || code == QLatin1String("2067"))) {
            QVERIFY2(described.description().contains(QStringLiteral("这不是输入的内容重复")),
                     qPrintable(described.description()));
            // The advice must fit the engine: on the server the command needs its --server switch.
            QVERIFY2(described.description().contains(
                         engine == data::Engine::PostgreSQL
                             ? QStringLiteral("taruvio-admin check --server")
                             : QStringLiteral("taruvio-admin check")),
                     qPrintable(described.description()));
            QVERIFY2(!described.description().contains(QStringLiteral("已有相同的一行")),
                     qPrintable(described.description()));
        }
        if (text.contains(QStringLiteral("修改记录_pkey")))
            QVERIFY2(described.description().contains(QStringLiteral("表“修改记录”中已有同一编号")),
                     qPrintable(described.description()));
    }
};

// Makes a main() with a QApplication, which the forms need as widgets. The .moc is included below
// because the class with Q_OBJECT is declared in this .cpp.
QTEST_MAIN(TestDuplicates)
#include "tst_duplicates.moc"
