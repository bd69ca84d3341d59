// Hostile and unusual text through every form that writes: each text is stored exactly as
// typed, shown again unchanged by the form or grid that reads it, and matched only literally.
// A number or date column refuses such a text with the conversion error and stores nothing.
#include "app/FrmMain.h"
#include "auth/DlgLogin.h"
#include "auth/DlgPass.h"
#include "auth/frmPass.h"
#include "grades/DlgCourse.h"
#include "grades/frmAddGrade.h"
#include "platform/DataGrid.h"
#include "platform/Forms.h"
#include "queries/frmSearch.h"
#include "queries/frmsearchInfo.h"
#include "session/ModuleMain.h"
#include "students/FrmInput.h"
#include "students/FrmView.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <memory>

using platform::Forms;

namespace {

const QStringList StudentColumns = {"学号", "名字",     "班级", "性别",     "出生年月",
                                    "民族", "父母姓名", "地址", "邮政编码", "电话号码",
                                    "院系", "专业",     "附注"};
const QString Birth = QStringLiteral("2006-05-07");
// A refusal quotes what was typed, but a box a hundred thousand characters long would bury the
// window under it.
constexpr int MaxBoxText = 300;

// The texts of one row of a table, each column's stored value as text, Null as "<null>".
QStringList storedRows(TestDatabase& db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q(db.db());
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    QStringList rows;
    if (!q.exec())
        return {QStringLiteral("<error>")};
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << (q.isNull(i) ? QStringLiteral("<null>") : q.value(i).toString());
        rows << row.join(QChar(0x1F)); // a separator no test text holds
    }
    return rows;
}

QString joined(const QStringList& values) {
    return values.join(QChar(0x1F));
}

// One row of a grid, each shown column's display text by its heading.
QHash<QString, QString> gridRow(const platform::DataGrid* grid, int row) {
    QHash<QString, QString> cells;
    const QAbstractItemModel* model = grid->model();
    for (int c = 0; c < model->columnCount(); ++c)
        cells.insert(model->headerData(c, Qt::Horizontal).toString(),
                     model->index(row, c).data().toString());
    return cells;
}

// The width a grid lays a cell out at. A cell that laid out the whole of a long text would be
// shaped again at every paint, and the grid would stall at each scroll.
int shownWidth(const platform::DataGrid* grid, int row, int column) {
    QStyleOptionViewItem option;
    option.initFrom(grid);
    return grid->itemDelegate()->sizeHint(option, grid->model()->index(row, column)).width();
}
constexpr int MaxShownWidth = 20000;

void setBox(QComboBox* box, const QString& text) {
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

template <typename T> T* open() {
    T* form = Forms::instance().show<T>();
    if (form && !QTest::qWaitForWindowExposed(form))
        return nullptr;
    return form;
}

// The value typed into every text field of a student, the date of birth excepted.
QStringList studentValues(const QString& text) {
    QStringList values(StudentColumns.size(), text);
    values[4] = Birth;
    return values;
}

} // namespace

class TestHostileText : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;

    QStringList students(const QString& number) {
        return storedRows(*m_db,
                          QStringLiteral("SELECT %1 FROM 学生 WHERE 学号 = ?")
                              .arg(StudentColumns.join(QLatin1String(", "))),
                          {number});
    }

    // Each student field of the browser, in the column order of a student row.
    static QStringList browserFields(const students::FrmView* f) {
        return {f->Text1->text(),         f->Text2->text(),  f->Text3->text(),
                f->Combo1->currentText(), f->Text4->text(),  f->Text5->text(),
                f->Text6->text(),         f->Text7->text(),  f->Text8->text(),
                f->Text9->text(),         f->Text10->text(), f->DataCombo1->currentText(),
                f->Text12->toPlainText()};
    }

    static void fillBrowser(students::FrmView* f, const QStringList& v) {
        f->Text1->setText(v[0]);
        f->Text2->setText(v[1]);
        f->Text3->setText(v[2]);
        setBox(f->Combo1, v[3]);
        f->Text4->setText(v[4]);
        f->Text5->setText(v[5]);
        f->Text6->setText(v[6]);
        f->Text7->setText(v[7]);
        f->Text8->setText(v[8]);
        f->Text9->setText(v[9]);
        f->Text10->setText(v[10]);
        setBox(f->DataCombo1, v[11]);
        f->Text12->setPlainText(v[12]);
    }

    static void fillEntry(students::FrmInput* f, const QStringList& v) {
        f->Text1->setText(v[0]);
        f->Text3->setText(v[1]);
        f->Text2->setText(v[2]);
        setBox(f->Combo1, v[3]);
        f->Text4->setText(v[4]);
        f->Text5->setText(v[5]);
        f->Text6->setText(v[6]);
        f->Text7->setText(v[7]);
        f->Text8->setText(v[8]);
        f->Text9->setText(v[9]);
        setBox(f->Combo2, v[10]);
        setBox(f->Combo3, v[11]);
        f->Text12->setPlainText(v[12]);
    }

    void closeAll() {
        Forms::instance().unloadAll();
        formtesting::flushDeletes();
        m_boxes->clear();
    }

private slots:
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        // Plain rows beside the hostile ones: a text that reached SQL as code would match them.
        m_db->addStudent(QStringLiteral("S001"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 80,
                       QStringLiteral("高等数学"), QStringLiteral("良好"));
        m_db->addSuperUser(QStringLiteral("admin"), QStringLiteral("secret"));
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        session::IsSuperUser = session::VbTrue;
    }
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        session::IsSuperUser = session::VbFalse;
        m_boxes.reset();
        m_db.reset();
    }

    void everyWritePath_data() {
        QTest::addColumn<QString>("text");
        const QString pieces = QStringLiteral("'\"\\%_ 学生😀𠮷x' OR '1'='1");
        QString longText;
        while (longText.size() + pieces.size() <= 100000)
            longText += pieces;
        longText += QString(100000 - longText.size(), QLatin1Char('a'));
        QTest::newRow("100,000 characters") << longText;
        QTest::newRow("single quotes") << QStringLiteral("O'Brien''s '");
        QTest::newRow("double quotes") << QStringLiteral("\"引号\" \"\"");
        QTest::newRow("backslashes") << QStringLiteral("C:\\学生\\ \\' \\\\");
        QTest::newRow("percent and underscore") << QStringLiteral("%_%");
        QTest::newRow("Chinese") << QStringLiteral("张三丰·欧阳");
        QTest::newRow("emoji") << QStringLiteral("😀👨‍👩‍👧🇨🇳");
        QTest::newRow("outside the basic plane") << QStringLiteral("𠮷野家𩸽");
        QTest::newRow("SQL in a value") << QStringLiteral("x' OR '1'='1");
        QTest::newRow("statement in a value") << QStringLiteral("'); DROP TABLE 学生; --");
    }

    void everyWritePath() {
        QFETCH(QString, text);
        const QString changed = QStringLiteral("改") + text;

        // The entry form adds a student with the text in every field.
        auto* input = open<students::FrmInput>();
        QVERIFY(input);
        m_boxes->clear();
        fillEntry(input, studentValues(text));
        for (QLineEdit* box : {input->Text1, input->Text9})
            QCOMPARE(box->text(), text);
        input->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("添加成功!")});
        QCOMPARE(students(text), QStringList{joined(studentValues(text))});
        closeAll();

        // The browser shows it unchanged, then saves a change of every field.
        auto* view = open<students::FrmView>();
        QVERIFY(view);
        view->Command3->click(); // the last student: the one just added
        QCOMPARE(browserFields(view), studentValues(text));
        m_boxes->clear();
        view->Command6->click();
        fillBrowser(view, studentValues(changed));
        view->CmdUpdata->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("修改学籍信息成功!")});
        QCOMPARE(students(changed), QStringList{joined(studentValues(changed))});
        QVERIFY(students(text).isEmpty());
        closeAll();
        view = open<students::FrmView>();
        QVERIFY(view);
        view->Command3->click();
        QCOMPARE(browserFields(view), studentValues(changed));
        closeAll();

        // The course dialog adds a course with the text in all three fields.
        auto* course = open<grades::DlgCourse>();
        QVERIFY(course);
        for (QLineEdit* box : {course->Text1, course->Text2, course->Text3})
            box->setText(text);
        course->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("添加成功!")});
        QCOMPARE(storedRows(*m_db, QStringLiteral("SELECT * FROM 课程 WHERE 课程号 = ?"), {text}),
                 QStringList{joined({text, text, text})});
        closeAll();

        // The grade form adds a grade naming that course and the text as the student number;
        // a score or remark that is the text is refused and nothing is written.
        auto* grade = open<grades::frmAddGrade>();
        QVERIFY(grade);
        const QStringList gradesBefore =
            storedRows(*m_db, QStringLiteral("SELECT * FROM 学生与课程"));
        const auto addGrade = [&](const QString& score, const QString& remark) {
            m_boxes->clear();
            setBox(grade->Combo1, text);
            setBox(grade->Combo2, text);
            grade->Text2->setText(text);
            grade->Text3->setText(score);
            setBox(grade->Combo3, remark);
            grade->Command1->click();
        };
        addGrade(text, QStringLiteral("优异"));
        QCOMPARE(m_boxes->texts().size(), 2);
        QVERIFY2(m_boxes->texts().first().contains(QStringLiteral("数字")),
                 qPrintable(m_boxes->texts().first()));
        QVERIFY(m_boxes->texts().first().size() < MaxBoxText);
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("成绩和备注不匹配,请核对!"));
        addGrade(QStringLiteral("95"), text);
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("成绩和备注不匹配,请核对!")});
        QCOMPARE(storedRows(*m_db, QStringLiteral("SELECT * FROM 学生与课程")), gradesBefore);
        addGrade(QStringLiteral("95"), QStringLiteral("优异"));
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("添加成功!")});
        QCOMPARE(storedRows(*m_db,
                            QStringLiteral("SELECT 课程号, 学号, 成绩, 课程名称, 备注 FROM "
                                           "学生与课程 WHERE 学号 = ?"),
                            {text}),
                 QStringList{joined({text, text, QStringLiteral("95"), text, "优异"})});
        closeAll();

        // The browser's grade panel adds a grade of the changed student for that course; its
        // tick finds the course's name by the number typed.
        view = open<students::FrmView>();
        QVERIFY(view);
        view->Command3->click();
        QCOMPARE(view->Text1->text(), changed);
        setBox(view->Grades->Combo4, text);
        view->Grades->Timer1_Timer();
        QCOMPARE(view->Grades->Combo2->currentText(), text);
        view->Grades->Text13->setText(text);
        setBox(view->Grades->Combo3, QStringLiteral("中等"));
        m_boxes->clear();
        view->Grades->Command1->click();
        QCOMPARE(m_boxes->texts().size(), 2);
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("成绩和备注不匹配,请核对!"));
        QCOMPARE(
            storedRows(*m_db, QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 = ?"), {changed}),
            QStringList());
        view->Grades->Text13->setText(QStringLiteral("75.5"));
        m_boxes->clear();
        view->Grades->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("添加成功!")});
        QCOMPARE(storedRows(*m_db,
                            QStringLiteral("SELECT 课程号, 学号, 成绩, 课程名称, 备注 FROM "
                                           "学生与课程 WHERE 学号 = ?"),
                            {changed}),
                 QStringList{joined({text, changed, QStringLiteral("75.5"), text, "中等"})});
        // The grade grid shows it unchanged; the tick leaves an unchanged name alone.
        QCOMPARE(view->Grades->DataGrid2->model()->rowCount(), 1);
        const QHash<QString, QString> shown = gridRow(view->Grades->DataGrid2, 0);
        QCOMPARE(shown.value(QStringLiteral("课程号")), text);
        QCOMPARE(shown.value(QStringLiteral("课程名称")), text);
        QCOMPARE(shown.value(QStringLiteral("成绩")), QStringLiteral("75.5"));
        QVERIFY(shownWidth(view->Grades->DataGrid2, 0, 0) < MaxShownWidth);
        setBox(view->Grades->Combo4, text);
        view->Grades->Timer1_Timer();
        QSignalSpy edits(view->Grades->Combo2, &QComboBox::editTextChanged);
        view->Grades->Timer1_Timer();
        QCOMPARE(edits.count(), 0);
        QCOMPARE(view->Grades->Combo2->currentText(), text);
        closeAll();

        // The grade query finds the text's grade by student number, and only that grade.
        auto* byGrade = open<queries::frmSearch>();
        QVERIFY(byGrade);
        byGrade->Option1->setChecked(true);
        byGrade->Text1->setText(text);
        byGrade->Command1->click();
        QVERIFY2(m_boxes->shown().isEmpty(), qPrintable(m_boxes->texts().join('\n')));
        QCOMPARE(byGrade->DataGrid1->model()->rowCount(), 1);
        const QHash<QString, QString> found = gridRow(byGrade->DataGrid1, 0);
        QCOMPARE(found.value(QStringLiteral("课程号")), text);
        QCOMPARE(found.value(QStringLiteral("课程名称")), text);
        QCOMPARE(found.value(QStringLiteral("成绩")), QStringLiteral("95"));
        QVERIFY(shownWidth(byGrade->DataGrid1, 0, 0) < MaxShownWidth);
        closeAll();

        // The student query finds the changed student by number and shows every column.
        auto* byStudent = open<queries::frmsearchInfo>();
        QVERIFY(byStudent);
        byStudent->Option1->setChecked(true);
        byStudent->Text1->setText(changed);
        byStudent->Command1->click();
        QVERIFY2(m_boxes->shown().isEmpty(), qPrintable(m_boxes->texts().join('\n')));
        QCOMPARE(byStudent->DataGrid1->model()->rowCount(), 1);
        const QHash<QString, QString> info = gridRow(byStudent->DataGrid1, 0);
        for (int c = 0; c < StudentColumns.size(); ++c)
            QCOMPARE(info.value(StudentColumns.at(c)), studentValues(changed).at(c));
        QVERIFY(shownWidth(byStudent->DataGrid1, 0, 0) < MaxShownWidth);
        closeAll();

        // The add-user dialog adds an account named by the text with the text as password;
        // the change-password form changes it; the sign-in takes exactly the new password.
        auto* addUser = open<auth::DlgPass>();
        QVERIFY(addUser);
        addUser->Text1->setText(text);
        addUser->Text2->setText(text);
        addUser->Text3->setText(text);
        addUser->OKButton->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("添加成功")});
        QCOMPARE(
            m_db->scalar(QStringLiteral("SELECT count(*) FROM 超级用户 WHERE UserName = ?"), {text})
                .toInt(),
            1);
        closeAll();
        auto* password = open<auth::frmPass>();
        QVERIFY(password);
        password->Text1->setText(text);
        password->Text2->setText(text);
        password->Text3->setText(changed);
        password->Text4->setText(changed);
        password->Command1->click();
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("修改成功!")});
        closeAll();
        session::CloseDbConnection();
        for (const QString& typed : {text, changed}) {
            auto* login = open<auth::DlgLogin>();
            QVERIFY(login);
            login->txtUserName->setText(text);
            login->txtPassword->setText(typed);
            login->cmdOK->click();
            formtesting::flushDeletes();
            const bool signedIn = Forms::instance().find<app::FrmMain>() != nullptr;
            QCOMPARE(signedIn, typed == changed);
            closeAll();
            session::CloseDbConnection();
        }
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));

        // The plain rows beside are untouched.
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 2);
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号, 名字 FROM 学生 WHERE 学号 = 'S001'")),
                 QStringList{QStringLiteral("S001|张三")});
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生与课程 WHERE 学号 = 'S001'"))
                     .toInt(),
                 1);
    }

    // A date of birth that is such a text is refused by both student forms, nothing written.
    void dateFieldsRefuseText_data() { everyWritePath_data(); }
    void dateFieldsRefuseText() {
        QFETCH(QString, text);
        QStringList values = studentValues(QStringLiteral("S900"));
        values[4] = text;
        const QStringList before = storedRows(*m_db, QStringLiteral("SELECT * FROM 学生"));
        auto* input = open<students::FrmInput>();
        QVERIFY(input);
        m_boxes->clear();
        fillEntry(input, values);
        input->Command1->click();
        QCOMPARE(m_boxes->texts().size(), 1);
        QVERIFY2(m_boxes->texts().first().contains(QStringLiteral("日期")),
                 qPrintable(m_boxes->texts().first().left(MaxBoxText)));
        QVERIFY(m_boxes->texts().first().size() < MaxBoxText);
        QCOMPARE(storedRows(*m_db, QStringLiteral("SELECT * FROM 学生")), before);
        closeAll();

        auto* view = open<students::FrmView>();
        QVERIFY(view);
        view->Command6->click();
        fillBrowser(view, values);
        m_boxes->clear();
        view->CmdUpdata->click();
        QCOMPARE(m_boxes->texts().size(), 1);
        QVERIFY2(m_boxes->texts().first().contains(QStringLiteral("日期")),
                 qPrintable(m_boxes->texts().first().left(MaxBoxText)));
        QVERIFY(m_boxes->texts().first().size() < MaxBoxText);
        QCOMPARE(storedRows(*m_db, QStringLiteral("SELECT * FROM 学生")), before);
    }
};

QTEST_MAIN(TestHostileText)
#include "tst_hostiletext.moc"
