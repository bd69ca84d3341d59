// The change history 修改记录: the row each form's change leaves (operation, key, old and new
// values), a password change that leaves no secret, a change and its row saved together or not
// at all, rows nothing in the program can rewrite, a file of an older version that gains the
// table at its first change with the other tables as they were, and the history's own window
// (系统管理 → 修改记录, and 查看修改记录 on a grade).
#include "app/DlgSchool.h"
#include "app/FrmMain.h"
#include "app/Startup.h"
#include "auth/DlgLogin.h"
#include "auth/DlgPass.h"
#include "auth/frmPass.h"
#include "data/BeforeWrite.h"
#include "data/Connection.h"
#include "data/History.h"
#include "data/Recordset.h"
#include "grades/DlgCourse.h"
#include "grades/frmAddGrade.h"
#include "platform/DataGrid.h"
#include "platform/FileDialog.h"
#include "platform/Forms.h"
#include "platform/TableText.h"
#include "queries/frmHistory.h"
#include "schema/Schema.h"
#include "session/ModuleMain.h"
#include "students/FrmInput.h"
#include "students/FrmView.h"
#include "students/GradePanel.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using platform::Forms;

namespace {

// init() sets this name as the history's current user, and addSchool() creates an account with it.
// The 修改密码 route can therefore change that account's password while the row it leaves still
// carries the same name.
const QString Signed = QStringLiteral("管理员");

// A history row as TestDatabase::history() gives it, its two JSON columns in one spelling.
QString normalized(const QString& row) {
    // Fields 0 to 4 are plain text and 5 and 6 hold the old and new values, hence the loop from 5.
    // A "|" inside a value would shift the fields, so the test data has none.
    QStringList parts = row.split(QLatin1Char('|'));
    for (int i = 5; i < parts.size(); ++i) {
        // This marker stands for an SQL Null, not for JSON, and must survive as it is: an add has
        // no old value and a delete no new one.
        if (parts.at(i) == QLatin1String("<null>"))
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(parts.at(i).toUtf8());
        // QJsonObject keeps its keys sorted, so {"b":1,"a":2} and {"a":2,"b":1} come out as the
        // same text and key order cannot fail a comparison. Text that is no JSON object gets a
        // prefix that shows up in the failure message.
        parts[i] = doc.isObject() ? QString::fromUtf8(doc.toJson(QJsonDocument::Compact))
                                  : QStringLiteral("not JSON: ") + parts.at(i);
    }
    return parts.join(QLatin1Char('|'));
}

QStringList normalized(const QStringList& rows) {
    QStringList all;
    for (const QString& row : rows)
        all << normalized(row);
    return all;
}

// A null widget, as findChild() returns for a wrong name, fails all three casts and is skipped
// without a word. The field then stays as it was, and the mistake shows up later as a wrong
// history row.
void setText(QWidget* w, const QString& text) {
    if (auto* box = qobject_cast<QLineEdit*>(w))
        box->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(w))
        combo->setEditText(text);
    else if (auto* notes = qobject_cast<QPlainTextEdit*>(w))
        notes->setPlainText(text);
}

// A null result from Forms is passed on to the caller. Waiting for the window runs the event loop,
// so events queued by showing the form are handled before a test touches its fields.
template <typename Form> Form* show() {
    Form* form = Forms::instance().show<Form>();
    // Offscreen windows may never report active; the form is usable either way.
    if (form)
        (void)QTest::qWaitForWindowActive(form);
    return form;
}

// Several tests rely on the browser standing on S001 when it opens, the one student addSchool()
// adds, and so do not search for a student first.
students::FrmView* browser() {
    auto* f = show<students::FrmView>();
    f->Grades->Timer1->stop(); // the course-name ticks play no part here
    return f;
}

// Takes 课程号, 课程名称, 成绩 and 备注, in that order; a value left off the end of the list clears its
// field. The student is not among them, since the panel belongs to the student shown in the
// browser.
void fillPanel(students::FrmView* f, const QStringList& v) {
    f->Grades->Combo4->setEditText(v.value(0));
    f->Grades->Combo2->setEditText(v.value(1));
    f->Grades->Text13->setText(v.value(2));
    f->Grades->Combo3->setEditText(v.value(3));
}

// Takes 课程号, 课程名称, 学号, 成绩 and 备注. Unlike fillPanel() the student's number is needed here, as the
// third value, so the two lists cannot be swapped.
void fillGrade(grades::frmAddGrade* f, const QStringList& v) {
    f->Combo1->setEditText(v.value(0));
    f->Combo2->setEditText(v.value(1));
    f->Text2->setText(v.value(2));
    f->Text3->setText(v.value(3));
    f->Combo3->setEditText(v.value(4));
}

// The grid's rows as shown, each as its 时间 and 用户.
QStringList shown(const queries::frmHistory* f) {
    // Reads the model rather than the painted cells, by position: column 0 is the time and column
    // 1 the user. Moving either column in the window breaks every comparison that uses this.
    const QAbstractItemModel* model = f->DataGrid1->model();
    QStringList rows;
    for (int r = 0; r < model->rowCount(); ++r)
        rows << model->index(r, 0).data().toString() + QLatin1Char(' ') +
                    model->index(r, 1).data().toString();
    return rows;
}

// Gives the action a type of its own that can be registered for a test data column. The action
// runs inside the test function, after init(); the _data function runs before init(), when no test
// database is open yet.
struct Route {
    std::function<void()> act;
};

// Answers the export's save dialog with a fixed path, so no window waits for a user. It installs
// itself for as long as it lives and leaves no service behind, so it must outlive the export calls
// and two of them must not overlap.
class FakeFileDialog final : public platform::FileDialogService {
public:
    FakeFileDialog() { platform::installFileDialogService(this); }
    ~FakeFileDialog() override { platform::installFileDialogService(nullptr); }
    QString saveFileName(QWidget*, const platform::SaveFileRequest&) override { return answer; }
    QString answer;
};

// Returns -1 for an unknown heading. model->index() with -1 is invalid and its data empty, so a
// missing column turns into a failed comparison, not a crash.
int columnOf(const QAbstractItemModel* model, const QString& heading) {
    for (int c = 0; c < model->columnCount(); ++c)
        if (model->headerData(c, Qt::Horizontal).toString() == heading)
            return c;
    return -1;
}

} // namespace

// Has to stand at global scope and before the first addColumn<Route>() or QFETCH(Route, ...).
// Route is still found from here because names in an unnamed namespace are visible in the rest of
// the file.
Q_DECLARE_METATYPE(Route)

class TestHistory : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    // Collects the message boxes the forms raise, so that tests can compare their texts and
    // nothing blocks waiting for a click.
    std::unique_ptr<FakeMessageBox> m_boxes;

    // One student with a grade, two courses and an account.
    void addSchool() {
        // These rows go in through TestDatabase and not through the program's forms, so they leave
        // no history; everyRouteLeavesItsRow() checks that before it acts.
        m_db->addStudent(QStringLiteral("S001"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        m_db->addCourse(QStringLiteral("C02"), QStringLiteral("物理"));
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 95, QStringLiteral("数学"),
                       QStringLiteral("优异"));
        m_db->addSuperUser(Signed, QStringLiteral("旧密码"));
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        // Comes before the super-user flag and the history's user are set, so that nothing the
        // reset clears can undo them.
        session::ResetSharedState();
        session::IsSuperUser = session::VbTrue;
        data::history::setUser(Signed);
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
    }
    void cleanup() {
        // The forms go first, while the connection they read through is still open. Pending
        // deletions are then carried out before the message boxes and the database go, so no form
        // outlives what it uses.
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        // The history's user is global to the program; left set, it would carry over to whatever
        // runs next.
        data::history::setUser(QString());
        m_boxes.reset();
        m_db.reset();
    }

    // Each route that writes, and the rows it must leave: 操作|表名|学号|课程号|课程名称|旧值|新值.
    void everyRouteLeavesItsRow_data() {
        // "rows" is the complete list expected after the route, in the order written, and "who"
        // the user its last row must name.
        QTest::addColumn<Route>("route");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("who");

        QTest::newRow("学生录入: 添加")
            << Route{[] {
                   auto* f = show<students::FrmInput>();
                   // Paired with the values by index, in the order of the keys in the expected
                   // JSON. The numbers do not follow that order: Text3 is the name and Text2 the
                   // class.
                   const QStringList names = {"Text1", "Text3", "Text2", "Combo1", "Text4",
                                              "Text5", "Text6", "Text7", "Text8",  "Text9",
                                              "Combo2", "Combo3", "Text12"};
                   // The last value holds a line break. JSON stores it as the two characters \n,
                   // so the history row stays on one line and the break can be restored from it.
                   const QStringList values = {"S100",     "李四",     "计算机2班", "女",
                                               "2006-05-07", "回族",   "李父",      "上海市",
                                               "200000",   "021-5555", "信息学院",  "软件工程",
                                               "第一行\n第二行"};
                   for (int i = 0; i < names.size(); ++i)
                       setText(f->findChild<QWidget*>(names.at(i)), values.at(i));
                   f->Command1->click();
               }}
            << QStringList{"添加|学生|S100|<null>|<null>|<null>|{\"学号\":\"S100\",\"名字\":\"李四\","
                           "\"班级\":\"计算机2班\",\"性别\":\"女\",\"出生年月\":\"2006-05-07\","
                           "\"民族\":\"回族\",\"父母姓名\":\"李父\",\"地址\":\"上海市\","
                           "\"邮政编码\":\"200000\",\"电话号码\":\"021-5555\",\"院系\":"
                           "\"信息学院\",\"专业\":\"软件工程\",\"附注\":\"第一行\\n第二行\"}"}
            << Signed;
        // A change records just the columns that differ: 名字 goes from 张三 to 张小三, and the other
        // fields appear on neither side.
        QTest::newRow("查看和修改: 修改学生")
            << Route{[] {
                   auto* f = browser();
                   f->Command6->click();
                   f->Text2->setText(QStringLiteral("张小三"));
                   f->CmdUpdata->click();
               }}
            << QStringList{"修改|学生|S001|<null>|<null>|{\"名字\":\"张三\"}|{\"名字\":\"张小三\"}"}
            << Signed;
        // When the key itself changes, the row is filed under the new number S009, and the old
        // number S001 survives in the old value. S001 also has a grade, yet one row is expected,
        // not a second one for the grade.
        QTest::newRow("查看和修改: 改学号")
            << Route{[] {
                   auto* f = browser();
                   f->Command6->click();
                   f->Text1->setText(QStringLiteral("S009"));
                   f->CmdUpdata->click();
               }}
            << QStringList{"修改|学生|S009|<null>|<null>|{\"学号\":\"S001\"}|{\"学号\":\"S009\"}"}
            << Signed;
        // A delete keeps the whole record as its old value, which leaves enough to enter it again
        // by hand. The empty 附注 is recorded as "", distinct from null, and the student's grade
        // adds no row of its own.
        QTest::newRow("查看和修改: 删除学生")
            << Route{[] { browser()->Command10->click(); }}
            << QStringList{"删除|学生|S001|<null>|<null>|{\"学号\":\"S001\",\"名字\":\"张三\","
                           "\"班级\":\"计算机1班\",\"性别\":\"男\",\"出生年月\":\"2005-03-01\","
                           "\"民族\":\"汉族\",\"父母姓名\":\"张父\",\"地址\":\"北京市海淀区\","
                           "\"邮政编码\":\"100080\",\"电话号码\":\"010-12345678\",\"院系\":"
                           "\"信息学院\",\"专业\":\"计算机科学\",\"附注\":\"\"}|<null>"}
            << Signed;
        // Uses C02 because addSchool() already gives S001 a grade in C01. The score typed as text
        // is expected as the JSON number 85, without quotes.
        QTest::newRow("成绩面板: 添加")
            << Route{[] {
                   auto* f = browser();
                   fillPanel(f, {"C02", "物理", "85", "良好"});
                   f->Grades->Command1->click();
               }}
            << QStringList{"添加|学生与课程|S001|C02|物理|<null>|{\"课程号\":\"C02\",\"学号\":"
                           "\"S001\",\"成绩\":85,\"课程名称\":\"物理\",\"备注\":\"良好\"}"}
            << Signed;
        // The key fields match the stored grade, so the change touches the score and the note
        // alone: 95 and 优异 from addSchool() become 85 and 良好.
        QTest::newRow("成绩面板: 修改")
            << Route{[] {
                   auto* f = browser();
                   fillPanel(f, {"C01", "数学", "85", "良好"});
                   f->Grades->Command7->click();
               }}
            << QStringList{"修改|学生与课程|S001|C01|数学|{\"成绩\":95,\"备注\":\"优异\"}|"
                           "{\"成绩\":85,\"备注\":\"良好\"}"}
            << Signed;
        // Score and note are left blank on purpose. The old value must still say 95 and 优异, so it
        // has to come from the stored row and not from the fields on screen.
        QTest::newRow("成绩面板: 删除")
            << Route{[] {
                   auto* f = browser();
                   fillPanel(f, {"C01", "数学", "", ""});
                   f->Grades->Command8->click();
               }}
            << QStringList{"删除|学生与课程|S001|C01|数学|{\"课程号\":\"C01\",\"学号\":\"S001\","
                           "\"成绩\":95,\"课程名称\":\"数学\",\"备注\":\"优异\"}|<null>"}
            << Signed;
        // A course belongs to no student, so 学号 is Null in the row, while the number and name fill
        // the course columns.
        QTest::newRow("添加课程: 添加")
            << Route{[] {
                   auto* d = show<grades::DlgCourse>();
                   d->Text1->setText(QStringLiteral("C03"));
                   d->Text2->setText(QStringLiteral("化学"));
                   d->Text3->setText(QStringLiteral("王老师"));
                   d->Command1->click();
               }}
            << QStringList{"添加|课程|<null>|C03|化学|<null>|{\"课程号\":\"C03\",\"课程名称\":"
                           "\"化学\",\"授课老师\":\"王老师\"}"}
            << Signed;
        // Just the number is typed, and the row still gives the name and teacher of the stored
        // course. 李老师 is the teacher addCourse() fills in by itself, so changing that default
        // breaks this expectation.
        QTest::newRow("添加课程: 删除")
            << Route{[] {
                   auto* d = show<grades::DlgCourse>();
                   d->Text1->setText(QStringLiteral("C02"));
                   d->Command2->click();
               }}
            << QStringList{"删除|课程|<null>|C02|物理|{\"课程号\":\"C02\",\"课程名称\":\"物理\","
                           "\"授课老师\":\"李老师\"}|<null>"}
            << Signed;
        // A score with a fraction must keep it: 59.5 is recorded as 59.5, neither rounded nor
        // turned into text.
        QTest::newRow("添加成绩: 添加")
            << Route{[] {
                   auto* f = show<grades::frmAddGrade>();
                   fillGrade(f, {"C02", "物理", "S001", "59.5", "不及格"});
                   f->Command1->click();
               }}
            << QStringList{"添加|学生与课程|S001|C02|物理|<null>|{\"课程号\":\"C02\",\"学号\":"
                           "\"S001\",\"成绩\":59.5,\"课程名称\":\"物理\",\"备注\":\"不及格\"}"}
            << Signed;
        // The same kind of change as in the grade panel, made through another form: both must
        // leave rows of the same shape.
        QTest::newRow("添加成绩: 修改")
            << Route{[] {
                   auto* f = show<grades::frmAddGrade>();
                   fillGrade(f, {"C01", "数学", "S001", "75", "中等"});
                   f->Command2->click();
               }}
            << QStringList{"修改|学生与课程|S001|C01|数学|{\"成绩\":95,\"备注\":\"优异\"}|"
                           "{\"成绩\":75,\"备注\":\"中等\"}"}
            << Signed;
        QTest::newRow("添加成绩: 删除")
            << Route{[] {
                   auto* f = show<grades::frmAddGrade>();
                   fillGrade(f, {"C01", "数学", "S001", "95", "优异"});
                   f->Command3->click();
               }}
            << QStringList{"删除|学生与课程|S001|C01|数学|{\"课程号\":\"C01\",\"学号\":\"S001\","
                           "\"成绩\":95,\"课程名称\":\"数学\",\"备注\":\"优异\"}|<null>"}
            << Signed;
        // The new account's row names the account and nothing else; that a password was set is not
        // even hinted at by a masked field.
        QTest::newRow("添加用户")
            << Route{[] {
                   auto* d = show<auth::DlgPass>();
                   d->Text1->setText(QStringLiteral("新老师"));
                   d->Text2->setText(QStringLiteral("新人密码"));
                   d->Text3->setText(QStringLiteral("新人密码"));
                   d->OKButton->click();
               }}
            << QStringList{"添加|超级用户|<null>|<null>|<null>|<null>|{\"UserName\":\"新老师\"}"}
            << Signed;
        // The old password has to match the one addSchool() gave the account, and the new one is
        // typed twice. The row has its own operation, 修改密码, and holds just the UserName, with no
        // old value.
        QTest::newRow("修改密码")
            << Route{[] {
                   auto* f = show<auth::frmPass>();
                   f->Text1->setText(Signed);
                   f->Text2->setText(QStringLiteral("旧密码"));
                   f->Text3->setText(QStringLiteral("新密码"));
                   f->Text4->setText(QStringLiteral("新密码"));
                   f->Command1->click();
               }}
            << QStringList{"修改密码|超级用户|<null>|<null>|<null>|<null>|{\"UserName\":\"管理员\"}"}
            << Signed;
        // 学校信息 from the main window's menu: the first save adds the row, the next changes it
        // (an office cleared reads as Null); Enter is 确定.
        QTest::newRow("学校信息: 设定并修改")
            << Route{[] {
                   auto* main = show<app::FrmMain>();
                   main->menuSchool->trigger();
                   auto* d = Forms::instance().find<app::DlgSchool>();
                   // A failing QVERIFY here returns from the lambda alone. The failure is
                   // recorded, but everyRouteLeavesItsRow() goes on and compares the rows as well.
                   QVERIFY(d && d->isVisible());
                   QCOMPARE(d->txtName->text(), QString());
                   // The spaces around the name must be dropped on saving: both the history row
                   // and the reopened dialog are expected to show 第一中学 without them.
                   d->txtName->setText(QStringLiteral(" 第一中学 "));
                   d->txtOffice->setText(QStringLiteral("教务处"));
                   QTest::keyClick(d, Qt::Key_Return);
                   // A closed dialog is still waiting for its deletion. Without this, find() could
                   // return the old one, and the checks after reopening would look at the wrong
                   // dialog.
                   formtesting::flushDeletes();
                   QVERIFY(!Forms::instance().find<app::DlgSchool>());
                   main->menuSchool->trigger();
                   // The first dialog no longer exists, so the pointer is fetched again before any
                   // use.
                   d = Forms::instance().find<app::DlgSchool>();
                   QVERIFY(d);
                   QCOMPARE(d->txtName->text(), QStringLiteral("第一中学"));
                   QCOMPARE(d->txtOffice->text(), QStringLiteral("教务处"));
                   d->txtName->setText(QStringLiteral("第二中学"));
                   d->txtOffice->clear();
                   d->OKButton->click();
               }}
            << QStringList{"添加|学校信息|<null>|<null>|<null>|<null>|{\"学校名称\":\"第一中学\","
                           "\"签发部门\":\"教务处\"}",
                           "修改|学校信息|<null>|<null>|<null>|{\"学校名称\":\"第一中学\","
                           "\"签发部门\":"
                           "\"教务处\"}|{\"学校名称\":\"第二中学\",\"签发部门\":null}"}
            << Signed;
        // A password kept in the clear (an old file) is stored as its hash at the sign-in: the
        // row says so, and names the account that signed in.
        QTest::newRow("登录: 改存为散列")
            << Route{[] {
                   // With no user set, the name on the row can come from nowhere but the sign-in
                   // itself.
                   data::history::setUser(QString());
                   // Takes the program back to how it stands before a start: no forms, no
                   // connection, nothing waiting for deletion. app::Main() then opens the database
                   // and the login window by its own path.
                   Forms::instance().unloadAll();
                   session::CloseDbConnection();
                   formtesting::flushDeletes();
                   app::Main();
                   auto* login = Forms::instance().find<auth::DlgLogin>();
                   QVERIFY(login);
                   login->txtUserName->setText(QStringLiteral("老账户"));
                   // Must be the same text that everyRouteLeavesItsRow() writes into the 老账户 row,
                   // or the sign-in fails and no row appears.
                   login->txtPassword->setText(QStringLiteral("明文"));
                   login->cmdOK->click();
               }}
            << QStringList{"改存为散列|超级用户|<null>|<null>|<null>|<null>|"
                           "{\"UserName\":\"老账户\"}"}
            << QStringLiteral("老账户");
    }
    void everyRouteLeavesItsRow() {
        QFETCH(Route, route);
        QFETCH(QStringList, rows);
        QFETCH(QString, who);
        // The route is recognised by the text of its tag. If the tag is renamed without 散列, the
        // route will run on a server too.
        if (TestDatabase::onServer() &&
            QString::fromUtf8(QTest::currentDataTag()).contains(QStringLiteral("散列")))
            QSKIP("a server never signs in with a password kept in the clear");
        addSchool();
        m_db->addSuperUser(QStringLiteral("老账户"), QVariant());
        // Written with plain SQL so that the password is stored exactly as spelled, as an old file
        // has it. The account exists for every route, though the sign-in route alone uses it.
        m_db->exec(QStringLiteral("UPDATE 超级用户 SET Password = '明文' WHERE UserName = '老账户'"));
        // With the history empty at this point, every row found afterwards was left by the route.
        const QStringList before = m_db->history();
        QVERIFY(before.isEmpty());
        route.act();
        // Compares whole lists, so an extra row fails as surely as a missing one, and so does a
        // wrong order.
        QCOMPARE(normalized(m_db->history()), normalized(rows));
        // The text has the form user|time, for example 管理员|2026-09-01 08:00:00. Matching the name
        // together with the separator keeps a longer name with the same beginning from passing.
        const QString last = m_db->lastHistoryWho();
        QVERIFY2(last.startsWith(who + QLatin1Char('|')), qPrintable(last));
        // Local time, to the second.
        const QString time = last.section(QLatin1Char('|'), 1);
        const QDateTime when = QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QVERIFY2(when.isValid(), qPrintable(time));
        // Two minutes either way leave room for a slow run. A time stored in UTC would be 28800
        // seconds off on a machine eight hours ahead, and fail.
        QVERIFY(qAbs(when.secsTo(QDateTime::currentDateTime())) < 120);
        // Never a password or its hash.
        const QString all = m_db->rows(QStringLiteral("SELECT * FROM 修改记录")).join(u'\n');
        // Holds the passwords the routes type or store, and the prefix with which an encoded
        // Argon2 hash begins.
        for (const char* secret : {"旧密码", "新密码", "新人密码", "明文", "$argon2"})
            QVERIFY2(!all.contains(QString::fromUtf8(secret)), secret);
    }

    // A save refused (the row changed meanwhile) or cancelled leaves no row; one that changes
    // nothing leaves none either.
    void nothingSavedNothingRecorded() {
        addSchool();
        auto* f = browser();
        f->Command6->click();
        f->CmdUpdata->click(); // saves the same values back
        QCOMPARE(m_db->history(), QStringList{});
        // Starts a second edit, so the form holds the values it read before the other user's
        // change below.
        f->Command6->click();
        f->Text2->setText(QStringLiteral("张小三"));
        // Runs between the form's reading of the record and its write, which is the moment another
        // user's change would slip in. It must be registered after the edit begins and before the
        // save is clicked. Its own UPDATE goes past the program and leaves no history row.
        data::runBeforeNextWriteForTests([this] {
            m_db->exec(QStringLiteral("UPDATE 学生 SET 名字 = '别人改的' WHERE 学号 = 'S001'"));
        });
        f->CmdUpdata->click();
        QVERIFY2(m_boxes->texts().join(u'\n').contains(QStringLiteral("已被其他用户修改")),
                 qPrintable(m_boxes->texts().join(u'\n')));
        // Holds for both saves: the one that changed nothing and the one that was refused.
        QCOMPARE(m_db->history(), QStringList{});
    }

    // The history row and its change are one: when the row cannot be written, the change is not
    // saved either, on every kind of write.
    void changeWithoutItsRowIsNotSaved_data() {
        // Each kind takes a different path through Recordset: update() after addNew(), update() on
        // an existing row, and deleteCurrent().
        QTest::addColumn<QString>("kind");
        QTest::newRow("add") << "add";
        QTest::newRow("change") << "change";
        QTest::newRow("delete") << "delete";
    }
    void changeWithoutItsRowIsNotSaved() {
        QFETCH(QString, kind);
        addSchool();
        // Sorted by key, so that the comparison at the end depends on the contents and not on the
        // order in which rows are read.
        const QStringList before = m_db->rows(QStringLiteral("SELECT * FROM 课程 ORDER BY 课程号"));
        // Makes the history insert fail while the course write by itself would go through. The
        // course can stay unchanged only if both belong to one transaction.
        m_db->refuseRows(QStringLiteral("INSERT"), data::history::Table);
        std::unique_ptr<data::Recordset> courses = session::Db().openTable(QStringLiteral("课程"));
        try {
            if (kind == QLatin1String("add")) {
                courses->addNew();
                // A number no course has, so the failure cannot come from a duplicate key.
                courses->setValue(QStringLiteral("课程号"), QStringLiteral("C09"));
                courses->update();
            } else if (kind == QLatin1String("change")) {
                // No move comes first: the recordset stands on a row as soon as it is opened, and
                // that row is changed here or deleted in the last branch.
                courses->setValue(QStringLiteral("授课老师"), QStringLiteral("赵老师"));
                courses->update();
            } else {
                courses->deleteCurrent();
            }
            // Reached only if no exception was thrown. The catch below takes DbError alone, so any
            // other exception still fails the test.
            QFAIL("saved without its history row");
        } catch (const data::DbError&) {
        }
        // The whole table is compared, which covers all three kinds: C09 is not there, no teacher
        // has become 赵老师 and no course is gone.
        QCOMPARE(m_db->rows(QStringLiteral("SELECT * FROM 课程 ORDER BY 课程号")), before);
        QCOMPARE(m_db->history(), QStringList{});
    }

    // No route of the program changes or deletes a history row; on the file the table itself
    // refuses it, whoever asks.
    void historyCannotBeRewritten() {
        if (TestDatabase::onServer())
            QSKIP("on a server the clerks' grants refuse it (tst_clerkrights_server)");
        addSchool();
        std::unique_ptr<data::Recordset> courses = session::Db().openTable(QStringLiteral("课程"));
        // Leaves one genuine history row to work on, written by the program itself and not by the
        // test.
        courses->deleteCurrent();
        const QStringList rows = m_db->history();
        QCOMPARE(rows.size(), 1);
        // Opened through the same call as any other table, so the refusal has to come from below
        // the forms.
        std::unique_ptr<data::Recordset> history =
            session::Db().openTable(data::history::Table);
        history->setValue(QStringLiteral("用户"), QStringLiteral("别人"));
        QVERIFY_THROWS_EXCEPTION(data::DbError, history->update());
        // Drops the edit that failed, so that the delete is tried on its own and not refused
        // because of a pending change.
        history->cancelUpdate();
        QVERIFY_THROWS_EXCEPTION(data::DbError, history->deleteCurrent());
        // Plain SQL on the test's own connection goes around the program's code altogether. It
        // must fail too, which shows that the rule is kept in the database file.
        QSqlQuery q(m_db->db());
        QVERIFY(!q.exec(QStringLiteral("UPDATE 修改记录 SET 用户 = '别人'")));
        QVERIFY(!q.exec(QStringLiteral("DELETE FROM 修改记录")));
        // The refusals must also have left the row as it was, not just reported an error.
        QCOMPARE(m_db->history(), rows);
    }

    // Rows of three days by two users, for the window's filters.
    void addHistory() {
        // In the order 时间, 用户, 表名, 学号, 课程号, 课程名称, with nullptr stored as Null. Rows go in oldest
        // first, so showing the newest first cannot be mere insertion order, and the last one sits
        // on the final second of its day.
        const char* rows[][6] = {
            {"2026-09-01 08:00:00", "甲", "学生", "S001", nullptr, nullptr},
            {"2026-09-01 09:30:00", "乙", "学生与课程", "S001", "C01", "数学"},
            {"2026-09-02 10:00:00", "甲", "学生与课程", "S002", "C02", "物理"},
            {"2026-09-03 23:59:59", "乙", "课程", nullptr, "C01", "数学"},
        };
        for (const auto& r : rows)
            m_db->exec(QStringLiteral("INSERT INTO 修改记录 (时间, 用户, 表名, 操作, 学号, 课程号, "
                                      "课程名称, 新值) VALUES (?, ?, ?, '添加', ?, ?, ?, '{}')"),
                       {QString::fromUtf8(r[0]), QString::fromUtf8(r[1]), QString::fromUtf8(r[2]),
                        r[3] ? QVariant(QString::fromUtf8(r[3])) : QVariant(),
                        r[4] ? QVariant(QString::fromUtf8(r[4])) : QVariant(),
                        r[5] ? QVariant(QString::fromUtf8(r[5])) : QVariant()});
    }

    // Newest first, each filter alone and together, the days' range taking whole days.
    void windowFilters_data() {
        QTest::addColumn<QStringList>("filters"); // 学号, 课程, 用户, 从, 到
        QTest::addColumn<QStringList>("rows");
        // The message the search must raise; empty means no message at all.
        QTest::addColumn<QString>("box");
        // Each of the four rows spelled as shown() returns it, named by its day, with a and b for
        // the earlier and later row of the first day.
        const QString d1a = QStringLiteral("2026-09-01 08:00:00 甲");
        const QString d1b = QStringLiteral("2026-09-01 09:30:00 乙");
        const QString d2 = QStringLiteral("2026-09-02 10:00:00 甲");
        const QString d3 = QStringLiteral("2026-09-03 23:59:59 乙");
        QTest::newRow("all") << QStringList{} << QStringList{d3, d2, d1b, d1a} << "";
        // The spaces around the number must be ignored; S001 then matches the two rows of the
        // first day.
        QTest::newRow("student") << QStringList{" S001 "} << QStringList{d1b, d1a} << "";
        // Finds the course's own row, which has no student, as well as the grade row in that
        // course.
        QTest::newRow("course by number") << QStringList{"", "C01"} << QStringList{d3, d1b} << "";
        // The same box takes a course name: 物理 matches the C02 row alone.
        QTest::newRow("course by name") << QStringList{"", "物理"} << QStringList{d2} << "";
        QTest::newRow("user") << QStringList{"", "", "甲"} << QStringList{d2, d1a} << "";
        QTest::newRow("from a day") << QStringList{"", "", "", "2026-09-02"}
                                    << QStringList{d3, d2} << "";
        // As text, "2026-09-03 23:59:59" sorts after "2026-09-03", so comparing with the bare date
        // would lose d3. The end of the range has to cover the whole day.
        QTest::newRow("up to a day, its last second")
            << QStringList{"", "", "", "", "2026-09-03"} << QStringList{d3, d2, d1b, d1a} << "";
        // Both ends on the same day give that day's two rows, not an empty range.
        QTest::newRow("one day") << QStringList{"", "", "", "2026-09-01", "2026-09-01"}
                                 << QStringList{d1b, d1a} << "";
        // The filters are joined by "and": S001 alone leaves d1a and d1b, and the user 乙 then
        // leaves d1b.
        QTest::newRow("together") << QStringList{"S001", "C01", "乙", "2026-09-01", "2026-09-01"}
                                  << QStringList{d1b} << "";
        QTest::newRow("none") << QStringList{"S009"} << QStringList{} << "没有相应的修改记录。";
        // A month without its leading zero is refused. The search is not run, so the grid keeps
        // all four rows it showed on opening.
        QTest::newRow("not a date") << QStringList{"", "", "", "2026-9-1"}
                                    << QStringList{d3, d2, d1b, d1a}
                                    << "日期请按 YYYY-MM-DD 输入,例如 2026-09-01。";
    }
    void windowFilters() {
        QFETCH(QStringList, filters);
        QFETCH(QStringList, rows);
        QFETCH(QString, box);
        // The rows must be there before the window opens, since the refused date expects to find
        // them already on display.
        addHistory();
        auto* f = show<queries::frmHistory>();
        QVERIFY(f);
        // Read as the grid paints it, like the other grids.
        QVERIFY(f->Adodc1->pagedResult());
        // In the order of the "filters" column: student, course, user, from, to. A shorter list
        // leaves the remaining boxes empty.
        QLineEdit* boxes[] = {f->Text1, f->Text2, f->Text3, f->Text4, f->Text5};
        for (int i = 0; i < 5; ++i)
            boxes[i]->setText(filters.value(i));
        // Drops anything said while the window opened, so that the comparison sees the search's
        // messages alone.
        m_boxes->clear();
        f->Command1->click();
        QCOMPARE(m_boxes->texts(), box.isEmpty() ? QStringList{} : QStringList{box});
        QCOMPARE(shown(f), rows);
    }

    // 查看修改记录 on a grade: the browser's grid and grade entry open the window on that
    // student's grade in that course; an ordinary user is not offered it.
    void gradeOpensItsHistory() {
        // The main window, linked in, sets how the history opens; it need not be shown.
        QVERIFY(!Forms::instance().find<app::FrmMain>());
        // Provides the grade of S001 in C01 that the grid needs; the history rows are added
        // separately and do not describe it.
        addSchool();
        addHistory();
        auto* view = browser();
        // Row 0 is the single grade addSchool() stores. The action takes its student and course
        // from the current row, so one has to be set first.
        view->Grades->DataGrid2->setCurrentIndex(view->Grades->DataGrid2->model()->index(0, 2));
        // Sent by hand so that the action's visibility is worked out as before a real opening,
        // without a popup menu that would wait for a click.
        emit view->Grades->DataGrid2->contextMenu()->aboutToShow();
        QVERIFY(view->Grades->HistoryAction->isVisible());
        view->Grades->HistoryAction->trigger();
        auto* history = Forms::instance().find<queries::frmHistory>();
        QVERIFY(history);
        QCOMPARE(history->Text1->text(), QStringLiteral("S001"));
        QCOMPARE(history->Text2->text(), QStringLiteral("C01"));
        // Of the four rows, two are about S001 and two about C01, but just this one is about both.
        QCOMPARE(shown(history), QStringList{QStringLiteral("2026-09-01 09:30:00 乙")});

        auto* entry = show<grades::frmAddGrade>();
        // Nothing is saved here, so it does not matter that S002 is no student in the database:
        // the history is looked up by what the fields say.
        fillGrade(entry, {"C02", "物理", "S002", "", ""});
        QCOMPARE(entry->contextMenuPolicy(), Qt::ActionsContextMenu);
        entry->HistoryAction->trigger();
        // Read through the same pointer as before: the open window is used again with new filters,
        // not joined by a second one.
        QCOMPARE(history->Text1->text(), QStringLiteral("S002"));
        QCOMPARE(shown(history), QStringList{QStringLiteral("2026-09-02 10:00:00 甲")});

        // Closed first, so that the last check can find a history window only if the action opened
        // a new one.
        Forms::instance().unload(history);
        session::IsSuperUser = session::VbFalse;
        emit view->Grades->DataGrid2->contextMenu()->aboutToShow();
        QVERIFY(!view->Grades->HistoryAction->isVisible());
        // Hiding the menu entry is not enough: triggering the action directly must open nothing
        // for an ordinary user either.
        view->Grades->HistoryAction->trigger();
        QVERIFY(!Forms::instance().find<queries::frmHistory>());
    }

    // The window says each change in words beside the student's name where the row holds it,
    // shows no stored JSON, fits its columns at 1366 px, and exports the words together with the
    // values exactly as stored.
    void windowShowsChangesInWords() {
        addSchool();
        auto* entry = show<grades::frmAddGrade>();
        fillGrade(entry, {"C01", "数学", "S001", "59.5", "不及格"});
        // The first of the two history rows, a changed grade; deleting the student below leaves
        // the second.
        entry->Command2->click();
        Forms::instance().unloadAll();
        browser()->Command10->click();
        Forms::instance().unloadAll();
        const QStringList written = m_db->history();
        // The index matters later: written[0] is the change and written[1] the delete.
        QCOMPARE(written.size(), 2);

        auto* f = show<queries::frmHistory>();
        QVERIFY(f);
        const QAbstractItemModel* model = f->DataGrid1->model();
        // Hidden columns are left out here. 旧值 and 新值 are still in the model, which is how the
        // export can include them.
        QStringList visible;
        for (int c = 0; c < model->columnCount(); ++c)
            if (!f->DataGrid1->isColumnHidden(c))
                visible << model->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(visible, (QStringList{"时间", "用户", "表名", "操作", "学号", "名字", "课程号",
                                       "课程名称", "修改内容"}));
        const int name = columnOf(model, QStringLiteral("名字"));
        const int words = columnOf(model, QStringLiteral("修改内容"));
        QCOMPARE(model->rowCount(), 2);
        // Rows of one second may come in either order: each is told by its 操作.
        const int deleted = model->index(0, 3).data().toString() == QStringLiteral("删除") ? 0 : 1;
        const QStringList said = {QStringLiteral("删除:学号 S001 名字 张三 班级 计算机1班"),
                                  QStringLiteral("成绩 95 → 59.5;备注 优异 → 不及格")};
        // The deleted student's row holds the name in its old value. The grade row holds no name,
        // and as the student is gone, its cell stays empty.
        const QStringList names = {QStringLiteral("张三"), QString()};
        // Per row of the window, the row of said, names and written (in the order written).
        const int of[2] = {deleted == 0 ? 0 : 1, deleted == 0 ? 1 : 0};
        for (int r = 0; r < 2; ++r) {
            QCOMPARE(model->index(r, words).data().toString(), said.at(of[r]));
            QCOMPARE(model->index(r, name).data().toString(), names.at(of[r]));
        }

        // At 1366 px every column shows without scrolling, the words of a change whole.
        f->resize(1366 - 16, 600);
        // Lets the new size reach the grid before the columns are fitted to it; the second call
        // lets the scroll bar take up its new range before it is read.
        QCoreApplication::processEvents();
        f->DataGrid1->fitColumns();
        QCoreApplication::processEvents();
        QCOMPARE(f->DataGrid1->horizontalScrollBar()->maximum(), 0);
        // Strictly wider than the text, since a cell also needs room for its margins.
        QVERIFY(f->DataGrid1->columnWidth(words) >
                f->DataGrid1->fontMetrics().horizontalAdvance(said.at(1)));

        QTemporaryDir dir;
        FakeFileDialog dialog;
        dialog.answer = dir.filePath(QStringLiteral("修改记录.csv"));
        QVERIFY(f->DataGrid1->exportCsv());
        QFile file(dialog.answer);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
        // The byte order mark at the start of the file is removed before comparing. The heading
        // row includes the two columns the window hides.
        QCOMPARE(lines.value(0).remove(QChar(0xFEFF)),
                 QStringLiteral("时间,用户,表名,操作,学号,名字,课程号,课程名称,修改内容,旧值,新值"));
        for (int r = 0; r < 2; ++r) {
            // 操作|表名|学号|课程号|课程名称|旧值|新值 as stored: the delete was written last.
            const QStringList stored = written.at(1 - of[r]).split(QLatin1Char('|'));
            // Puts the stored fields into the order of the window's columns: operation and table
            // change places, and the name and the words, which are not in the stored row, go in
            // between.
            const QVariantList fields = {model->index(r, 0).data(), model->index(r, 1).data(),
                                         stored.at(1), stored.at(0), stored.at(2), names.at(of[r]),
                                         stored.at(3), stored.at(4), said.at(of[r]), stored.at(5),
                                         stored.at(6)};
            QStringList expected;
            // The marker <null> is turned back into a real Null before formatting, so it is
            // written as the export writes Null. csvField() also supplies the quoting that the
            // commas and quotes in the JSON need.
            for (const QVariant& v : fields)
                expected << platform::csvField(v == QStringLiteral("<null>") ? QVariant() : v);
            QCOMPARE(lines.value(r + 1), expected.join(QLatin1Char(',')));
        }
        dialog.answer = dir.filePath(QStringLiteral("修改记录.xlsx"));
        QVERIFY(f->DataGrid1->exportXlsx());
        QVERIFY(m_boxes->texts().last().startsWith(QStringLiteral("已导出 2 行")));
    }

    // A file of an older version: opening changes nothing; the first change adds the empty
    // table, then its own row, and the four tables keep their definitions and rows.
    void olderFileGainsTheTableAtItsFirstChange() {
        if (TestDatabase::onServer())
            QSKIP("a file's upgrade");
        addSchool();
        // The program's connection is closed before the table is dropped, so it meets the older
        // file through a fresh opening.
        session::CloseDbConnection();
        m_db->exec(QStringLiteral("DROP TABLE 修改记录"));
        // tbl_name is the table an entry belongs to, so this leaves out the history's triggers and
        // indexes along with the table itself. Anything else the upgrade altered would show.
        const QString definitions = QStringLiteral(
            "SELECT type, name, sql FROM sqlite_master WHERE tbl_name <> '修改记录' ORDER BY name");
        const QStringList schemaBefore = m_db->rows(definitions);
        const QStringList rowsBefore =
            m_db->rows(QStringLiteral("SELECT * FROM 学生")) +
            m_db->rows(QStringLiteral("SELECT * FROM 课程")) +
            m_db->rows(QStringLiteral("SELECT * FROM 学生与课程")) +
            m_db->rows(QStringLiteral("SELECT * FROM 超级用户"));
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        {
            // Reading must not bring the upgrade about. The block ends the recordset's life before
            // the file is examined.
            std::unique_ptr<data::Recordset> look =
                session::Db().execute(data::Query(QStringLiteral("SELECT * FROM 学生")));
            QVERIFY(!look->eof());
        }
        QVERIFY(!data::history::present(m_db->db()));

        // Its history window says why it is empty, and does not call the file foreign.
        m_boxes->clear();
        auto* window = show<queries::frmHistory>();
        QVERIFY(window);
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("这个数据库还没有修改记录:它在第一次添加、修改或删除时建立。")});
        Forms::instance().unload(window);

        auto* d = show<grades::DlgCourse>();
        d->Text1->setText(QStringLiteral("C03"));
        d->Text2->setText(QStringLiteral("化学"));
        d->Text3->setText(QStringLiteral("王老师"));
        d->Command1->click();
        // One row, the course's own: adding the history table is not itself recorded as a change.
        QCOMPARE(m_db->history().size(), 1);
        QVERIFY(m_db->history().first().startsWith(QStringLiteral("添加|课程|<null>|C03|化学|")));
        QCOMPARE(m_db->rows(definitions), schemaBefore);
        // Takes the added course out again with plain SQL, so that the four tables can be compared
        // with how they stood before.
        m_db->exec(QStringLiteral("DELETE FROM 课程 WHERE 课程号 = 'C03'"));
        QCOMPARE(m_db->rows(QStringLiteral("SELECT * FROM 学生")) +
                     m_db->rows(QStringLiteral("SELECT * FROM 课程")) +
                     m_db->rows(QStringLiteral("SELECT * FROM 学生与课程")) +
                     m_db->rows(QStringLiteral("SELECT * FROM 超级用户")),
                 rowsBefore);
        // The upgraded table refuses rewriting as a new file's does.
        QSqlQuery q(m_db->db());
        QVERIFY(!q.exec(QStringLiteral("DELETE FROM 修改记录")));
    }

    // 学校信息: Esc and 取消 close without saving; an empty name is refused in Chinese and the
    // dialog stays; each opening shows what the database holds.
    void schoolDialogCancelsAndRefuses() {
        // A QPointer turns null when the dialog is deleted on closing, where a plain pointer would
        // be left dangling.
        QPointer<app::DlgSchool> d = show<app::DlgSchool>();
        QVERIFY(d);
        d->txtName->setText(QStringLiteral("第一中学"));
        QTest::keyClick(d, Qt::Key_Escape);
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<app::DlgSchool>());
        d = show<app::DlgSchool>();
        // The name typed before Esc must be gone, both from the dialog and from the database it
        // reads.
        QCOMPARE(d->txtName->text(), QString());
        d->txtName->setText(QStringLiteral("第一中学"));
        d->CancelButton->click();
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<app::DlgSchool>());
        d = show<app::DlgSchool>();
        // Spaces alone count as an empty name. The office is filled in, so the name is the one
        // reason for the refusal.
        d->txtName->setText(QStringLiteral("   "));
        d->txtOffice->setText(QStringLiteral("教务处"));
        d->OKButton->click();
        // A single message in all, so neither Esc nor 取消 asked or reported anything earlier in the
        // test.
        QCOMPARE(m_boxes->texts(), QStringList{QStringLiteral("学校名称不能为空。")});
        QVERIFY(d->isVisible());
        QCOMPARE(m_db->rows(QStringLiteral("SELECT * FROM 学校信息")), QStringList{});
        QCOMPARE(m_db->history(), QStringList{});
    }

    // A database of an older version has no 学校信息 yet: it reads as not set; the file gains
    // the table at the first save, while a server, whose tables only its owner makes, says who
    // must make it and saves nothing.
    void schoolDetailsOnAnOlderDatabase() {
        session::CloseDbConnection();
        m_db->exec(QStringLiteral("DROP TABLE 学校信息"));
        // The recorded schema version goes back together with the table, so that the database
        // looks older as a whole. A server keeps the version in a table, a file in SQLite's
        // user_version.
        m_db->exec(TestDatabase::onServer() ? QStringLiteral("UPDATE taruvio_schema SET version = 2")
                                            : QStringLiteral("PRAGMA user_version = 2"));
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        auto* d = show<app::DlgSchool>();
        // The missing table must read as "not set" when the dialog opens, without an error
        // message.
        QVERIFY(m_boxes->shown().isEmpty());
        QCOMPARE(d->txtName->text(), QString());
        d->txtName->setText(QStringLiteral("第一中学"));
        d->OKButton->click();
        if (TestDatabase::onServer()) {
            QVERIFY(d->isVisible());
            QVERIFY2(m_boxes->texts().join(u'\n').contains(
                         QStringLiteral("taruvio-admin upgrade --server")),
                     qPrintable(m_boxes->texts().join(u'\n')));
            QCOMPARE(m_db->history(), QStringList{});
            return;
        }
        QVERIFY2(m_boxes->shown().isEmpty(), qPrintable(m_boxes->texts().join(u'\n')));
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<app::DlgSchool>());
        // The office was left untouched, and is stored as Null and not as an empty string.
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 学校名称, 签发部门 FROM 学校信息")),
                 QStringList{QStringLiteral("第一中学|<null>")});
        // The upgrade the first save brought, then the save.
        QCOMPARE(m_db->history().size(), 2);
    }
};

QTEST_MAIN(TestHistory)
#include "tst_history.moc"
