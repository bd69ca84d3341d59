/*
 * Builds a student's grade list with its input boxes on a host form, and adds, changes and deletes
 * grades on the operator's clicks. Each step reads the controls at the moment of the click, runs
 * its checks in order and returns before any write at the first one that fails. The student number
 * is read afresh from the host form's box, so grades follow whatever stands there. Adding goes
 * through the record set behind the grid, while changing and deleting name the grade by its
 * values. Meanwhile a timer handler writes the course name that belongs to the entered course
 * number into the name box.
 */
#include "students/GradePanel.h"

#include "data/Errors.h"
#include "data/Recordset.h"
#include "data/Values.h"
#include "grades/GradeBands.h"
#include "grades/GradeSteps.h"
#include "grades/RemarkMatchesScore.h"
#include "platform/DataGrid.h"
#include "platform/MessageBox.h"
#include "session/ModuleMain.h"
#include "students/StudentControls.h"

#include <QAction>
#include <QGroupBox>
#include <QMenu>
#include <QTimer>

namespace students {

using namespace look;

namespace {

// The order matters beyond the display: HistoryAction_Triggered reads column 0 of the selected row
// as the course number, so 课程号 has to stay first.
const QStringList GradeColumns = {QStringLiteral("课程号"), QStringLiteral("课程名称"),
                                  QStringLiteral("成绩"), QStringLiteral("备注")};

} // namespace

// The panel, the grid and the frame are all children of form, so Qt destroys them with it. The
// student box is only borrowed and has to outlive each handler call, since its text is read again
// every time.
GradePanel::GradePanel(QWidget* form, QLineEdit* student)
    : QObject(form), m_form(form), m_student(student) {
    // The grid on the left, its inputs in a framed box on the right.
    Label4 = caption(form, QStringLiteral("Label4"), QStringLiteral("学生成绩"), 120, 3330);
    DataGrid2 = new platform::DataGrid(form);
    DataGrid2->setObjectName(QStringLiteral("DataGrid2"));
    DataGrid2->setGeometry(twips(form, 120, 3660, 5640, 3420));
    DataGrid2->setExportName(QStringLiteral("学生成绩"));
    DataGrid2->setAccessibleName(QStringLiteral("学生成绩"));
    Label4->setBuddy(DataGrid2);

    Frame1 = new QGroupBox(form);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    // Controls inside the frame are placed relative to it: Combo4 at x 1140 stands 5880 + 1140 =
    // 7020 twips from the form's left edge. The grid ends at 120 + 5640 = 5760, which leaves a gap
    // of 120, and both end at the same height: 3660 + 3420 = 3330 + 3750 = 7080.
    Frame1->setGeometry(twips(form, 5880, 3330, 4080, 3750));
    Label7 = caption(Frame1, QStringLiteral("Label7"), QStringLiteral("课程号："), 120, 240);
    Combo4 = comboBox(Frame1, "Combo4", Label7, 1140, 240, 2760);
    Label2 = caption(Frame1, QStringLiteral("Label2"), QStringLiteral("课程名称："), 120, 720);
    Combo2 = comboBox(Frame1, "Combo2", Label2, 1140, 720, 2760);
    Label3 = caption(Frame1, QStringLiteral("Label3"), QStringLiteral("成绩："), 120, 1200);
    Text13 = textBox(Frame1, "Text13", Label3, 1140, 1200, 2760);
    Label6 = caption(Frame1, QStringLiteral("Label6"), QStringLiteral("备注："), 120, 1680);
    Combo3 = comboBox(Frame1, "Combo3", Label6, 1140, 1680, 2760);
    Command1 = button(Frame1, "Command1", QStringLiteral("添加(&A)"), 120, 2280);
    Command7 = button(Frame1, "Command7", QStringLiteral("修改(&U)"), 1440, 2280);
    Command8 = button(Frame1, "Command8", QStringLiteral("删除(&D)"), 2760, 2280);

    Adodc1 = new data::DataControl(this);
    Adodc1->setObjectName(QStringLiteral("Adodc1"));
    Adodc1->setConnectionString(session::DataControlConnectionText);
    DataGrid2->bind(Adodc1, GradeColumns);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // Setting the interval does not start the timer; ticks come only once start() is called on it.
    Timer1->setInterval(50);

    HistoryAction = new QAction(QStringLiteral("查看修改记录"), this);
    HistoryAction->setObjectName(QStringLiteral("HistoryAction"));
    // Whether the entry shows is decided each time the menu opens, not once here, so it follows
    // the user's role as it stands at that moment.
    DataGrid2->contextMenu()->addSeparator();
    DataGrid2->contextMenu()->addAction(HistoryAction);
    // An ordinary user may browse the grades, not their history.
    connect(DataGrid2->contextMenu(), &QMenu::aboutToShow, this,
            [this] { HistoryAction->setVisible(session::IsSuperUser == session::VbTrue); });
    connect(HistoryAction, &QAction::triggered, this, &GradePanel::HistoryAction_Triggered);

    connect(Command1, &QPushButton::clicked, this, &GradePanel::Command1_Click);
    connect(Command7, &QPushButton::clicked, this, &GradePanel::Command7_Click);
    connect(Command8, &QPushButton::clicked, this, &GradePanel::Command8_Click);
    connect(Timer1, &QTimer::timeout, this, &GradePanel::Timer1_Timer);
}

// The role is tested again here because hiding the menu entry does not stop a direct call of this
// public handler.
void GradePanel::HistoryAction_Triggered() {
    if (session::IsSuperUser != session::VbTrue)
        return;
    // Any cell of a row will do, as the course is taken from column 0 of that row. With no current
    // cell the course goes on as an empty string.
    const QModelIndex current = DataGrid2->currentIndex();
    const QString course = current.isValid()
                               ? DataGrid2->model()->index(current.row(), 0).data().toString()
                               : QString();
    session::ShowGradeHistory(data::trimBlanks(m_student->text()), course);
}

// Meant to run once per panel: addItems appends, so a second call would list everything twice.
// Both course lists come from the same rows, so entry n of Combo4 and entry n of Combo2 are one
// course. They are filled only after the last row is read, so a failure halfway leaves neither
// partly filled.
void GradePanel::FillLists() {
    std::unique_ptr<data::Recordset> courses;
    try {
        courses = session::Db().execute(
            data::Query(QStringLiteral("select distinct 课程名称,课程号 from 课程")));
        QStringList numbers;
        QStringList names;
        while (!courses->eof()) {
            numbers << data::displayText(courses->value(QStringLiteral("课程号")));
            names << data::displayText(courses->value(QStringLiteral("课程名称")));
            courses->moveNext();
        }
        courses->close();
        Combo4->addItems(numbers);
        Combo2->addItems(names);
    } catch (const data::DbError& error) {
        if (courses)
            courses->close();
        Say(error.description());
    }
    // Outside the try block, so the band words are offered even when the courses could not be
    // read. Qt selects the first item added to an empty combo box, which is why the boxes are
    // blanked afterwards.
    Combo3->addItems(grades::BandWords());
    // The inputs start empty; the lists only offer choices.
    for (QComboBox* box : {Combo4, Combo2, Combo3})
        setBoxText(box, QString());
}

void GradePanel::Close() {
    Timer1->stop();
    Adodc1->close();
}

void GradePanel::Say(const QString& text) {
    platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::None, QString(), m_form);
}

void GradePanel::RefreshGrades() {
    // The set holds every column, 学号 included, though the grid shows four, because Command1_Click
    // hands this same set to AppendGrade.
    Adodc1->setRecordSource(data::Query(QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 = ?"),
                                        {data::trimBlanks(m_student->text())}));
    Adodc1->refresh();
}

void GradePanel::ShowGradeRows() {
    DataGrid2->bind(Adodc1, GradeColumns);
}

std::optional<bool> GradePanel::CourseExists() {
    return grades::CourseOnFile(Combo4->currentText(), Combo2->currentText());
}

std::optional<bool> GradePanel::IsNewGrade() {
    // Under the course name alone: the number plays no part here.
    const std::optional<bool> found =
        grades::HasScoredGrade(Combo2->currentText(), std::nullopt, m_student->text());
    // An empty result is passed on rather than turned into true or false, so callers can tell a
    // failed look-up from a grade that is absent.
    if (!found)
        return std::nullopt;
    return !*found;
}

// Combo4 has to be cleared along with Combo2: with a number left standing, the next timer tick
// would write its course name back.
void GradePanel::ClearGradeInputs() {
    setBoxText(Combo4, QString());
    setBoxText(Combo2, QString());
    setBoxText(Combo3, QString());
    Text13->clear();
}

void GradePanel::Command1_Click() {
    if (isOrdinaryUser())
        return;
    // The order of the table is the order of the messages: with both 课程号 and 成绩 empty, only the
    // first is reported and gets the focus.
    const std::pair<QWidget*, const char*> required[] = {
        {Combo4, "课程号不能为空,请输入课程号!"}, {Combo2, "课程名称不能为空,请输入课程名称!"},
        {m_student, "学号不能为空,请输入学号!"},  {Text13, "成绩不能为空,请输入成绩!"},
        {Combo3, "备注不能为空,请输入备注!"},
    };
    for (const auto& [control, message] : required) {
        if (textOf(control).isEmpty()) {
            Say(QString::fromUtf8(message));
            control->setFocus();
            return;
        }
    }
    // A look-up that failed has said why; it is never read as an answer.
    const std::optional<bool> isNew = IsNewGrade();
    // This tests whether there is an answer at all; the next test, with the star, reads the answer
    // itself.
    if (!isNew)
        return;
    if (!*isNew) {
        Say(QStringLiteral("这个成绩已经有了,不能再添加!"));
        return;
    }
    const std::optional<bool> courseExists = CourseExists();
    if (!courseExists)
        return;
    // An unknown course empties all four grade inputs, while the other refusals leave them as
    // typed for correction.
    if (!*courseExists) {
        Say(QStringLiteral("没有这个课程,不能添加!"));
        setBoxText(Combo3, QString());
        Text13->clear();
        setBoxText(Combo4, QString());
        setBoxText(Combo2, QString());
        Combo4->setFocus();
        return;
    }
    if (!grades::RemarkMatchesScore(Text13->text(), Combo3->currentText())) {
        Say(QStringLiteral("成绩和备注不匹配,请核对!"));
        return;
    }
    try {
        // There is no set until the grades have been listed once. RefreshGrades throws DbError, so
        // it has to stay inside this try block. The values that follow are matched by position
        // (number, name, student, score, remark), and as all are strings, a swapped pair would
        // still compile.
        if (!Adodc1->recordset())
            RefreshGrades();
        // A set on a connection the server has since dropped is read anew on a new one.
        grades::AppendGrade(Adodc1->ensureRecordset(),
                            {Combo4->currentText(), Combo2->currentText(), m_student->text(),
                             Text13->text(), Combo3->currentText()});
    } catch (const data::DbError& error) {
        // Another clerk added the grade after the look-up: the look-up's own answer.
        Say(data::isDuplicate(error) ? QStringLiteral("这个成绩已经有了,不能再添加!")
                                     : error.description());
        return;
    }
    ShowGradeRows();
    Say(QStringLiteral("添加成功!"));
    ClearGradeInputs();
}

void GradePanel::Command7_Click() {
    if (isOrdinaryUser())
        return;
    const std::pair<QWidget*, const char*> required[] = {
        {m_student, "该项不能为空,请输入学号!"}, {Text13, "该项不能为空,请输入成绩!"},
        {Combo4, "该项不能为空,请输入课程号!"},  {Combo2, "该项不能为空,请输入课程名称!"},
        {Combo3, "该项不能为空,请输入备注!"},
    };
    for (const auto& [control, message] : required) {
        if (textOf(control).isEmpty()) {
            Say(QString::fromUtf8(message));
            return;
        }
    }
    // A look-up that failed has said why; it is never read as an answer.
    const std::optional<bool> isNew = IsNewGrade();
    if (!isNew)
        return;
    // The reverse of the test in Command1_Click: here a grade that is new means there is nothing
    // to change.
    if (*isNew) {
        Say(QStringLiteral("没有该课程成绩,不能修改!"));
        return;
    }
    if (!grades::RemarkMatchesScore(Text13->text(), Combo3->currentText())) {
        Say(QStringLiteral("成绩和备注不匹配,请核对!"));
        return;
    }
    try {
        // ByName matches the look-up above, which also went by course name alone. A false result
        // gets the same message as that look-up, since the grade can disappear between the two
        // calls.
        if (!grades::ChangeScoredGrade({Combo4->currentText(), Combo2->currentText(),
                                        m_student->text(), Text13->text(), Combo3->currentText()},
                                       grades::LookedUp::ByName)) {
            Say(QStringLiteral("没有该课程成绩,不能修改!"));
            return;
        }
    } catch (const data::DbError& error) {
        Say(error.description());
        return;
    }
    Say(QStringLiteral("修改成功!"));
    ClearGradeInputs();
    Combo4->setFocus();
}

void GradePanel::Command8_Click() {
    if (isOrdinaryUser())
        return;
    if (platform::MsgBox(QStringLiteral("你的操作将会删除当前的纪录，你确信吗？"),
                         platform::Buttons::OkCancel, platform::Icon::None, QStringLiteral("警告"),
                         m_form) != platform::Answer::Ok)
        return;
    // Without a course number or name the step ends silently, even after the operator has
    // confirmed, and nothing is deleted.
    if (Combo4->currentText().isEmpty())
        return;
    if (Combo2->currentText().isEmpty())
        return;
    try {
        if (!grades::DeleteGrade({Combo4->currentText(), Combo2->currentText(), m_student->text(),
                                  QString(), QString()})) {
            Say(QStringLiteral("没有这条记录,无法删除!"));
            return;
        }
    } catch (const data::DbError& error) {
        Say(error.description());
        return;
    }
    Say(QStringLiteral("删除成功!"));
    setBoxText(Combo4, QString());
    setBoxText(Combo2, QString());
    Text13->clear();
    setBoxText(Combo3, QString());
}

// Works one way, from number to name: a name typed beside a known number is replaced at the next
// tick, while an unknown number leaves the name alone.
void GradePanel::Timer1_Timer() {
    const QString number = Combo4->currentText();
    if (number.isEmpty())
        return;
    try {
        if (!session::DbConnection)
            return;
        const std::optional<QVariantList> course = session::DbConnection->firstRow(data::Query(
            QStringLiteral("SELECT DISTINCT 课程名称, 课程号 FROM 课程 WHERE 课程号 = ?"),
            {data::trimBlanks(number)}));
        if (!course)
            return;
        // Index 0 is the name because the query selects 课程名称 before 课程号.
        const QString name = data::displayText(course->value(0));
        // Setting the same text again would only move the operator's cursor.
        if (Combo2->currentText() != name)
            setBoxText(Combo2, name);
    } catch (const std::exception&) {
        // A failing tick reports nothing: a box twenty times a second would lock the operator
        // out. The next tick tries again.
    }
}

} // namespace students
