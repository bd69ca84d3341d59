// The student entry form: its controls and lists, the twelve checks in their order with their
// boxes and focus, the trimmed number look-up against the untrimmed row, and a refused save.
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "students/FrmInput.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

using platform::Forms;
using students::FrmInput;

namespace {

// Keeps duplicates and list order, so a comparison with its result also checks how many entries
// there are and where each one stands.
QStringList listOf(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    return items;
}

// The inputs in the order of the columns of a student row.
const QStringList ColumnOrder = {"Text1", "Text3", "Text2", "Combo1", "Text4",  "Text5", "Text6",
                                 "Text7", "Text8", "Text9", "Combo2", "Combo3", "Text12"};

// The columns run parallel to ColumnOrder, so a list passed to fill() can be joined with '|' and
// compared directly with a row read back. A change to one order has to be made in the other, and
// in complete().
const QString StudentRows =
    QStringLiteral("SELECT 学号, 名字, 班级, 性别, 出生年月, 民族, 父母姓名, 地址, 邮政编码, "
                   "电话号码, 院系, 专业, 附注 FROM 学生");

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every case
// starts with a new database, an empty box record and no open form.
class TestFrmInput : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    // Records the message boxes the form asks for, so a test can read their text, title, icon and
    // buttons after the click.
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Null means that the form was not shown or did not become active in time. QVERIFY returns
    // without a value and cannot be used in here, so each caller checks the pointer itself.
    FrmInput* open() {
        FrmInput* form = Forms::instance().show<FrmInput>();
        if (form && !QTest::qWaitForWindowActive(form))
            return nullptr;
        return form;
    }

    // Finds the input by object name and writes to it according to its type. Combo boxes get their
    // text typed in rather than picked, so values outside the list are possible. An unknown name
    // records a failure but returns only from here, not from the calling test.
    static void set(FrmInput* f, const QString& name, const QString& text) {
        QWidget* w = f->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        if (auto* box = qobject_cast<QLineEdit*>(w))
            box->setText(text);
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setEditText(text);
        else if (auto* notes = qobject_cast<QPlainTextEdit*>(w))
            notes->setPlainText(text);
    }

    // A complete student, in column order.
    static QStringList complete(const QString& number = QStringLiteral("S100")) {
        return {number,   "李四",   "计算机2班", "女",       "2006-05-07", "回族",          "李父",
                "上海市", "200000", "021-5555",  "信息学院", "软件工程",   "第一行\n第二行"};
    }

    // Goes through every input, and value(i) gives an empty string past the end of the list, so a
    // short list empties the remaining inputs.
    static void fill(FrmInput* f, const QStringList& values) {
        for (int i = 0; i < ColumnOrder.size(); ++i)
            set(f, ColumnOrder.at(i), values.value(i));
    }

    QStringList students() { return m_db->rows(StudentRows); }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    // The test database has to exist before the session opens its connection, and the box recorder
    // before a form is shown, because opening a form can already raise a box.
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
    }
    // Forms go first, while their connection is still open. Pending deletions are then carried
    // out, so the count of zero is taken after the forms are really gone.
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        QCOMPARE(Forms::instance().count(), 0);
        m_boxes.reset();
        m_db.reset();
    }

    void controlsListsAndTabOrder() {
        // This student brings the pair 信息学院 and 计算机科学. Of the three rows below, S004 repeats the
        // pair of S002, so four students give three distinct pairs.
        m_db->addStudent(QStringLiteral("S001"));
        // Pairs in the order they first stand in the table, which is not the sorted one.
        m_db->exec(QStringLiteral("INSERT INTO 学生 (学号, 院系, 专业) VALUES ('S002', '理学院', "
                                  "'计算机科学'), ('S003', '信息学院', '软件工程'), "
                                  "('S004', '理学院', '计算机科学')"));
        FrmInput* f = open();
        QVERIFY(f);
        QVERIFY(m_boxes->shown().isEmpty());
        QCOMPARE(f->windowTitle(), QStringLiteral("Form1"));
        QVERIFY(f->windowFlags() & Qt::WindowMaximizeButtonHint);
        QCOMPARE(f->Frame1->title(), QStringLiteral("学生基本信息录入"));
        QCOMPARE(f->Command1->text(), QStringLiteral("添加(&A)"));
        QCOMPARE(f->Command2->text(), QStringLiteral("退出(&E)"));
        QCOMPARE(listOf(f->Combo1), QStringList({"男", "女"}));
        // One entry per distinct pair, in the same order in both lists, nothing merged.
        QCOMPARE(listOf(f->Combo2), QStringList({"信息学院", "理学院", "信息学院"}));
        // Equal positions in the two lists belong to one pair: index 2 is 信息学院 here and 软件工程
        // there. Removing duplicates from either list alone would break that match.
        QCOMPARE(listOf(f->Combo3), QStringList({"计算机科学", "计算机科学", "软件工程"}));
        // A combo box selects the first item added to it, so blank text here shows that the form
        // leaves the choice open after filling the lists.
        for (QComboBox* box : {f->Combo1, f->Combo2, f->Combo3}) {
            QVERIFY(box->isEditable());
            QVERIFY(box->currentText().isEmpty());
        }
        // The first twelve names leave out Text12, which is a plain text edit and is checked
        // below. The look-up for a line edit gives null for the combo boxes, which were checked
        // above.
        for (const QString& name : ColumnOrder.mid(0, 12))
            if (auto* box = f->findChild<QLineEdit*>(name))
                QVERIFY(box->text().isEmpty());
        QVERIFY(f->Text12->toPlainText().isEmpty());
        // Captions are compared exactly, including their uneven punctuation: 班级 has no colon and
        // 地址 ends in a semicolon.
        const QList<std::pair<QWidget*, QString>> captions = {
            {f->Text1, "学号:"},     {f->Text2, "班级"},     {f->Text3, "名字:"},
            {f->Combo1, "性别"},     {f->Text4, "出生年月"}, {f->Text5, "民族:"},
            {f->Text6, "父母姓名:"}, {f->Text7, "地址;"},    {f->Text8, "邮政编码:"},
            {f->Text9, "电话号码:"}, {f->Combo2, "院系:"},   {f->Combo3, "专业:"},
            {f->Text12, "备注:"}};
        for (const auto& [control, caption] : captions)
            QCOMPARE(formtesting::labelledBy(control), caption);
        QCOMPARE(formtesting::accessibleName(f->Text1), QStringLiteral("学号:"));
        const QStringList order = {"Text1",  "Text2",  "Text3",  "Combo1",   "Text4",
                                   "Text5",  "Text6",  "Text7",  "Text8",    "Text9",
                                   "Combo2", "Combo3", "Text12", "Command1", "Command2"};
        // Tabbing goes from Text2 to Text3, while a student row has Text3 first, so ColumnOrder
        // cannot be used here.
        QCOMPARE(formtesting::tabSequence(f, order), order);
        QCOMPARE(f->focusWidget(), f->Text1);
    }

    // A number look-up that fails says why and adds nothing; it is never read as "taken".
    void failedNumberLookUpIsNoRefusal() {
        m_db->addStudent(QStringLiteral("S001"));
        FrmInput* f = open();
        QVERIFY(f);
        m_boxes->clear();
        // Renamed only after the form is open, so its lists have loaded normally and the first
        // statement to miss the table is one run by the add button.
        m_db->exec(QStringLiteral("ALTER TABLE 学生 RENAME TO 旧学生"));
        fill(f, complete());
        f->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        // The text must name the missing table. The duplicate message 学号重复! does not contain 学生,
        // so it could not pass this check.
        QVERIFY2(m_boxes->texts().first().contains(QStringLiteral("学生")),
                 qPrintable(m_boxes->texts().first()));
        // Counted under the new name, since StudentRows still reads from the old one.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 旧学生")).toInt(), 1);
    }

    // No student is added first, so opening the form finds nothing to list.
    void emptyTableReportedOnce() {
        FrmInput* f = open();
        QVERIFY(f);
        // One box in total, although two lists stay empty.
        QCOMPARE(m_boxes->shown().size(), 1);
        QCOMPARE(m_boxes->shown().first().title, QStringLiteral("Taruvio"));
        QCOMPARE(m_boxes->shown().first().icon, platform::Icon::None);
        // The two sexes do not depend on the table and are listed even when it has no rows.
        QCOMPARE(listOf(f->Combo1), QStringList({"男", "女"}));
        QCOMPARE(f->Combo2->count(), 0);
        QCOMPARE(f->Combo3->count(), 0);
        // Department and major can still be typed, and the student added.
        fill(f, complete());
        f->Command1->click();
        // The box from opening is still first in the record, so the answer to the click is the
        // last one.
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("添加成功!"));
        QCOMPARE(students().size(), 1);
    }

    // The row has a major but no department. Neither list gets an entry from it, so the lists stay
    // paired, and opening raises a single box.
    void nullDepartmentEndsTheLists() {
        m_db->exec(
            QStringLiteral("INSERT INTO 学生 (学号, 院系, 专业) VALUES ('S001', NULL, '数学')"));
        FrmInput* f = open();
        QVERIFY(f);
        QCOMPARE(m_boxes->shown().size(), 1);
        QCOMPARE(listOf(f->Combo1), QStringList({"男", "女"}));
        QCOMPARE(f->Combo2->count(), 0);
        QCOMPARE(f->Combo3->count(), 0);
    }

    // Each row names the inputs to empty, the one that should be reported and get the focus, the
    // message, and whether the box is a warning. The first twelve rows empty one input each; the
    // later ones empty several to show which check comes first.
    void emptyFieldRefused_data() {
        QTest::addColumn<QStringList>("empty");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("warning");
        QTest::newRow("number") << QStringList{"Text1"} << "Text1"
                                << "请输入学号!" << true;
        QTest::newRow("name") << QStringList{"Text3"} << "Text3"
                              << "请输入名字!" << true;
        QTest::newRow("sex") << QStringList{"Combo1"} << "Combo1"
                             << "请输入性别!" << true;
        // The only one of the twelve single cases without the warning title and icon.
        QTest::newRow("ethnic group, plain box") << QStringList{"Text5"} << "Text5"
                                                 << "请输入民族!" << false;
        QTest::newRow("parents") << QStringList{"Text6"} << "Text6"
                                 << "请输入父母姓名!" << true;
        QTest::newRow("birth date") << QStringList{"Text4"} << "Text4"
                                    << "请输入出生年月!出生年月应输入日期格式(YYYY-MM-DD)!" << true;
        QTest::newRow("address") << QStringList{"Text7"} << "Text7"
                                 << "请输入地址!" << true;
        QTest::newRow("postcode") << QStringList{"Text8"} << "Text8"
                                  << "请输入邮政编码!" << true;
        QTest::newRow("class") << QStringList{"Text2"} << "Text2"
                               << "请输入班级!" << true;
        QTest::newRow("major") << QStringList{"Combo3"} << "Combo3"
                               << "请输入专业!" << true;
        QTest::newRow("department") << QStringList{"Combo2"} << "Combo2"
                                    << "请输入院系!" << true;
        QTest::newRow("telephone") << QStringList{"Text9"} << "Text9"
                                   << "请输入电话号码!" << true;
        // Check order, not screen order.
        QTest::newRow("class before telephone") << QStringList{"Text2", "Text9"} << "Text2"
                                                << "请输入班级!" << true;
        // Text2 comes before Combo1 in both the column and the tab order, yet the sex is reported.
        QTest::newRow("sex before class") << QStringList{"Text2", "Combo1"} << "Combo1"
                                          << "请输入性别!" << true;
        QTest::newRow("major before department") << QStringList{"Combo2", "Combo3"} << "Combo3"
                                                 << "请输入专业!" << true;
        // With both empty, the plain box for Text5 appears and the birth date message does not.
        QTest::newRow("ethnic group before birth date") << QStringList{"Text4", "Text5"} << "Text5"
                                                        << "请输入民族!" << false;
        // Thirteen inputs are empty, the notes among them, and still only the first check speaks.
        QTest::newRow("all empty") << ColumnOrder << "Text1"
                                   << "请输入学号!" << true;
    }
    void emptyFieldRefused() {
        QFETCH(QStringList, empty);
        QFETCH(QString, reported);
        QFETCH(QString, message);
        QFETCH(bool, warning);
        // With one student on file the form opens without a box, so the single box counted below
        // comes from the click.
        m_db->addStudent(QStringLiteral("S001"));
        FrmInput* f = open();
        QVERIFY(f);
        fill(f, complete());
        for (const QString& name : empty)
            set(f, name, QString());
        // Moves the focus off the inputs first. The form opens with it on Text1, so the cases
        // reporting Text1 would otherwise pass even if the form never moved it; click() itself
        // does not move it either.
        f->Command2->setFocus();
        f->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        const platform::MessageBoxRequest box = m_boxes->shown().first();
        QCOMPARE(box.text, message);
        QCOMPARE(box.title, warning ? QStringLiteral("警告") : QStringLiteral("Taruvio"));
        QCOMPARE(box.icon, warning ? platform::Icon::Exclamation : platform::Icon::None);
        QCOMPARE(box.buttons, platform::Buttons::Ok);
        QCOMPARE(f->focusWidget()->objectName(), reported);
        QCOMPARE(students().size(), 1);
    }

    void addStoresEveryTextAsTypedAndKeepsTheInputs() {
        m_db->addStudent(QStringLiteral("S001"));
        FrmInput* f = open();
        QVERIFY(f);
        // The look-up uses S002 without the blank, which is not on file, so the student is
        // accepted; the row keeps the blank.
        QStringList values = complete(QStringLiteral(" S002"));
        values[1] = QStringLiteral("  ");   // blanks are content
        values[3] = QStringLiteral("未知"); // any sex is accepted
        values[12] = QString();             // the notes may be empty
        fill(f, values);
        f->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        const platform::MessageBoxRequest box = m_boxes->shown().first();
        QCOMPARE(box.text, QStringLiteral("添加成功!"));
        // Success is announced with the same warning title and icon as the refusals.
        QCOMPARE(box.title, QStringLiteral("警告"));
        QCOMPARE(box.icon, platform::Icon::Exclamation);
        QStringList stored = values;
        stored[12] = QStringLiteral("");
        // The condition includes the leading blank, so a trimmed number would find no row. With
        // empty notes the expected line ends in '|'.
        QCOMPARE(m_db->rows(StudentRows + QStringLiteral(" WHERE 学号 = ' S002'")),
                 QStringList{stored.join(QLatin1Char('|'))});
        // Nothing cleared, nothing re-listed.
        QCOMPARE(f->Text1->text(), QStringLiteral(" S002"));
        QCOMPARE(f->Combo3->currentText(), QStringLiteral("软件工程"));
        // The list still shows only the major of S001, although 软件工程 has just been stored.
        QCOMPARE(listOf(f->Combo3), QStringList{"计算机科学"});
    }

    void secondClickReportsTheDuplicate() {
        FrmInput* f = open();
        QVERIFY(f);
        // Drops the box raised by opening on an empty table, so the record holds just the answers
        // to the two clicks.
        m_boxes->clear();
        fill(f, complete());
        f->Command1->click();
        // The inputs still hold S100 after the first click. Moving the focus away makes its return
        // to Text1 visible.
        f->Text9->setFocus();
        f->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList({"添加成功!", "学号重复!"}));
        const platform::MessageBoxRequest box = m_boxes->shown().last();
        QCOMPARE(box.title, QStringLiteral("警告"));
        QCOMPARE(box.icon, platform::Icon::Exclamation);
        QCOMPARE(f->focusWidget(), f->Text1);
        QCOMPARE(students().size(), 1);
    }

    // Only the typed number is trimmed before the comparison; the number on file is compared as it
    // stands, and an accepted number is stored as typed.
    void numberLookUpTrimsStoredNumberDoesNot_data() {
        QTest::addColumn<QString>("onFile");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("refused");
        QTest::newRow("leading blank finds the plain number") << "S001"
                                                              << " S001" << true;
        QTest::newRow("blanks around find it") << "S001"
                                               << "\tS001  " << true;
        // S001 is compared with a stored number that begins with a blank, so they differ and both
        // rows end up in the table.
        QTest::newRow("stored with a blank is not found") << " S001"
                                                          << "S001" << false;
        // Three blanks pass the check for an empty number, then trim to an empty string, which
        // equals the number on file. The answer is therefore the duplicate message, not the
        // request for a number.
        QTest::newRow("blanks only looked up as empty") << ""
                                                        << "   " << true;
        QTest::newRow("blanks only stored as typed") << "S001"
                                                     << "   " << false;
    }
    void numberLookUpTrimsStoredNumberDoesNot() {
        QFETCH(QString, onFile);
        QFETCH(QString, typed);
        QFETCH(bool, refused);
        m_db->addStudent(onFile);
        FrmInput* f = open();
        QVERIFY(f);
        fill(f, complete(typed));
        f->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{refused ? "学号重复!" : "添加成功!"});
        // Sorting by rowid gives the order of insertion, so the number on file comes first and the
        // typed one, if accepted, second.
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号 FROM 学生 ORDER BY rowid")),
                 refused ? QStringList{onFile} : QStringList({onFile, typed}));
    }

    void refusedBirthDateStoresNothingAndKeepsTheInputs() {
        m_db->addStudent(QStringLiteral("S001"));
        FrmInput* f = open();
        QVERIFY(f);
        QStringList values = complete();
        // Month 13 and day 45 do not exist, but the text is not empty, so it gets past the empty
        // field checks.
        values[4] = QStringLiteral("2006-13-45");
        fill(f, values);
        f->Command1->click();
        QCOMPARE(m_boxes->shown().size(), 1);
        const platform::MessageBoxRequest box = m_boxes->shown().first();
        // The box quotes the refused value and, unlike the empty birth date message, comes with
        // the plain title and no icon.
        QVERIFY(box.text.contains(QStringLiteral("2006-13-45")));
        QCOMPARE(box.title, QStringLiteral("Taruvio"));
        QCOMPARE(box.icon, platform::Icon::None);
        QCOMPARE(students().size(), 1);
        QCOMPARE(f->Text4->text(), QStringLiteral("2006-13-45"));
        QCOMPARE(f->Text1->text(), QStringLiteral("S100"));
        // Corrected, the student is added once, whole.
        f->Text4->setText(QStringLiteral("2006-05-07"));
        f->Command1->click();
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("添加成功!"));
        // The whole row is compared, including the line break inside the notes.
        QCOMPARE(m_db->rows(StudentRows + QStringLiteral(" WHERE 学号 = 'S100'")),
                 QStringList{complete().join(QLatin1Char('|'))});
    }

    void openedOnceAndClosedByItsButton() {
        m_db->addStudent(QStringLiteral("S001"));
        FrmInput* f = open();
        QVERIFY(f);
        f->Text1->setText(QStringLiteral("S777"));
        // Showing the form again returns the open instance. The typed number survives, and the sex
        // list still has two entries, so it was not filled a second time.
        QCOMPARE(Forms::instance().show<FrmInput>(), f);
        QCOMPARE(f->Text1->text(), QStringLiteral("S777"));
        QCOMPARE(f->Combo1->count(), 2);
        f->Command2->click();
        // The form is no longer registered as soon as the click returns; no events are processed
        // in between.
        QVERIFY(!Forms::instance().find<FrmInput>());
    }
};

// The test class is declared in this source file, so its generated moc code has to be included
// after it.
QTEST_MAIN(TestFrmInput)
#include "tst_students_frminput.moc"
