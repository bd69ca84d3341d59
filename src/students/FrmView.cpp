#include "students/FrmView.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/Recordset.h"
#include "data/Values.h"
#include "grades/GradeBands.h"
#include "grades/RemarkMatchesScore.h"
#include "platform/ColumnList.h"
#include "platform/DataGrid.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/LookUp.h"
#include "session/ModuleMain.h"
#include "students/FindBar.h"
#include "students/StudentChecks.h"
#include "students/StudentControls.h"

#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

namespace students {

using namespace look;

namespace {

const QColor Silver(0xC0, 0xC0, 0xC0);

// Layout in twips, as the form has always been drawn.
constexpr double FormWidth = 10080;
constexpr double FormHeight = 7260;

// There is no ORDER BY, so first, next and last follow the order in which the database returns the
// rows, not the student number.
const QString StudentSource = QStringLiteral("SELECT * FROM 学生");

} // namespace

FrmView::FrmView() {
    setObjectName(QStringLiteral("FrmView"));
    setWindowTitle(QStringLiteral("录入"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(session::TwipsSize(this, FormWidth, FormHeight));
    platform::setBackground(this, Silver);
    auto studentLabel = [&](int index, const QString& text, double x, double y) {
        Label1[size_t(index)] = caption(this, QStringLiteral("Label1(%1)").arg(index), text, x, y);
        return Label1[size_t(index)];
    };

    // Four rows of captioned fields; a caption is 960 wide and its field follows it.
    constexpr double Column[] = {120, 2640, 5160, 7680};
    constexpr double Row[] = {240, 720, 1200, 1680};
    constexpr double Field = 990;
    Text1 = textBox(this, "Text1", studentLabel(0, QStringLiteral("学号："), Column[0], Row[0]),
                    Column[0] + Field, Row[0], 1500);
    Text2 = textBox(this, "Text2", studentLabel(1, QStringLiteral("名字："), Column[1], Row[0]),
                    Column[1] + Field, Row[0], 1500);
    Combo1 = comboBox(this, "Combo1", studentLabel(2, QStringLiteral("性别："), Column[2], Row[0]),
                      Column[2] + Field, Row[0], 1500);
    Text5 = textBox(this, "Text5", studentLabel(3, QStringLiteral("民族："), Column[3], Row[0]),
                    Column[3] + Field, Row[0], 1230);
    Text6 = textBox(this, "Text6", studentLabel(4, QStringLiteral("父母姓名："), Column[0], Row[1]),
                    Column[0] + Field, Row[1], 1500);
    Text4 = textBox(this, "Text4", studentLabel(5, QStringLiteral("出生年月："), Column[1], Row[1]),
                    Column[1] + Field, Row[1], 1500);
    Text7 = textBox(this, "Text7", studentLabel(6, QStringLiteral("地址："), Column[2], Row[1]),
                    Column[2] + Field, Row[1], 3750);
    Text8 = textBox(this, "Text8", studentLabel(7, QStringLiteral("邮政编码："), Column[0], Row[2]),
                    Column[0] + Field, Row[2], 1500);
    Label5 = caption(this, QStringLiteral("Label5"), QStringLiteral("班级："), Column[1], Row[2]);
    Text3 = textBox(this, "Text3", Label5, Column[1] + Field, Row[2], 1500);
    DataCombo1 =
        comboBox(this, "DataCombo1", studentLabel(8, QStringLiteral("专业："), Column[2], Row[2]),
                 Column[2] + Field, Row[2], 3750);
    Text10 = textBox(this, "Text10", studentLabel(9, QStringLiteral("院系："), Column[0], Row[3]),
                     Column[0] + Field, Row[3], 1500);
    Text9 =
        textBox(this, "Text9", studentLabel(10, QStringLiteral("电话号码："), Column[1], Row[3]),
                Column[1] + Field, Row[3], 1500);
    QLabel* notesCaption = studentLabel(11, QStringLiteral("附注："), Column[2], Row[3]);
    Text12 = new QPlainTextEdit(this);
    Text12->setObjectName(QStringLiteral("Text12"));
    Text12->setGeometry(twips(this, Column[2] + Field, Row[3], 3750, 1440));
    Text12->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes on to the next control, as in every other field of the form.
    Text12->setTabChangesFocus(true);
    {
        QPalette palette = Text12->palette();
        palette.setColor(QPalette::Base, LightYellow);
        Text12->setPalette(palette);
    }
    notesCaption->setBuddy(Text12);

    // The two button rows, each framed by a thin line.
    auto frame = [&](const char* name, double y) {
        auto* line = new QFrame(this);
        line->setObjectName(QString::fromLatin1(name));
        line->setFrameShape(QFrame::Box);
        line->setGeometry(twips(this, 120, y, 5040, 480));
        line->lower();
    };
    frame("Line1", 2220);
    frame("Line2", 2760);
    constexpr double ButtonX[] = {240, 1470, 2700, 3930};
    Command2 = button(this, "Command2", QStringLiteral("第一个(&F)"), ButtonX[0], 2272);
    Command5 = button(this, "Command5", QStringLiteral("前一个(&B)"), ButtonX[1], 2272);
    Command4 = button(this, "Command4", QStringLiteral("下一个(&N)"), ButtonX[2], 2272);
    Command3 = button(this, "Command3", QStringLiteral("最后(&L)"), ButtonX[3], 2272);
    Command6 = button(this, "Command6", QStringLiteral("修改(&E)"), ButtonX[0], 2812);
    CmdUpdata = button(this, "CmdUpdata", QStringLiteral("更新(&U)"), ButtonX[1], 2812);
    CmdBolish = button(this, "CmdBolish", QStringLiteral("取消修改"), ButtonX[2], 2812);
    Command10 = button(this, "Command10", QStringLiteral("删除(&D)"), ButtonX[3], 2812);

    Grades = new GradePanel(this, Text1);
    Find = new FindBar(this);
    Find->setSearch([this](const QString& text) { return FindStudent(text); });
    Command9 = button(Grades->Frame1, "Command9", QStringLiteral("关闭(&C)"), 2760, 3180);

    QWidget* const order[] = {Text1,
                              Text2,
                              Combo1,
                              Text5,
                              Text6,
                              Text4,
                              Text7,
                              Text8,
                              Text3,
                              DataCombo1,
                              Text10,
                              Text9,
                              Text12,
                              Command2,
                              Command5,
                              Command4,
                              Command3,
                              Command6,
                              CmdUpdata,
                              CmdBolish,
                              Command10,
                              Grades->DataGrid2,
                              Grades->Combo4,
                              Grades->Combo2,
                              Grades->Text13,
                              Grades->Combo3,
                              Grades->Command1,
                              Grades->Command7,
                              Grades->Command8,
                              Command9};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    Text1->setFocus();

    Adodc2 = new data::DataControl(this);
    Adodc2->setObjectName(QStringLiteral("Adodc2"));
    connect(Command2, &QPushButton::clicked, this, &FrmView::Command2_Click);
    connect(Command5, &QPushButton::clicked, this, &FrmView::Command5_Click);
    connect(Command4, &QPushButton::clicked, this, &FrmView::Command4_Click);
    connect(Command3, &QPushButton::clicked, this, &FrmView::Command3_Click);
    connect(Command6, &QPushButton::clicked, this, &FrmView::Command6_Click);
    connect(CmdUpdata, &QPushButton::clicked, this, &FrmView::CmdUpdata_Click);
    connect(CmdBolish, &QPushButton::clicked, this, &FrmView::CmdBolish_Click);
    connect(Command10, &QPushButton::clicked, this, &FrmView::Command10_Click);
    connect(Command9, &QPushButton::clicked, this, &FrmView::Command9_Click);
}

// The one table that ties fields to columns. ShowCurrentStudent reads through it and
// CmdUpdata_Click writes through it, so an entry added here is both shown and saved. The count in
// the return type must grow with it.
std::array<FrmView::Binding, 13> FrmView::studentColumns() const {
    return {{{Text1, QStringLiteral("学号")},
             {Text2, QStringLiteral("名字")},
             {Text3, QStringLiteral("班级")},
             {Combo1, QStringLiteral("性别")},
             {Text4, QStringLiteral("出生年月")},
             {Text5, QStringLiteral("民族")},
             {Text6, QStringLiteral("父母姓名")},
             {Text7, QStringLiteral("地址")},
             {Text8, QStringLiteral("邮政编码")},
             {Text9, QStringLiteral("电话号码")},
             {Text10, QStringLiteral("院系")},
             {DataCombo1, QStringLiteral("专业")},
             {Text12, QStringLiteral("附注")}}};
}

void FrmView::Form_Load() {
    session::CenterForm(this);
    // The handlers for editing, saving and deleting test the role again, so they do not depend on
    // the buttons staying disabled.
    if (isOrdinaryUser()) {
        for (QPushButton* b : {Command6, CmdUpdata, CmdBolish, Command10, Grades->Command1,
                               Grades->Command7, Grades->Command8})
            b->setEnabled(false);
    }
    IsBrowsing = true;

    // Each step that fails is reported and the rest still runs, so the form opens with what
    // could be read.
    Grades->FillLists();
    Combo1->addItems({QStringLiteral("男"), QStringLiteral("女")});

    // The connection and the source must be set before refresh, and the majors are read from the
    // refreshed set. A failure at one step skips those after it in this block.
    try {
        Adodc2->setConnectionString(session::RuntimeConnectionText());
        Adodc2->setRecordSource(data::Query(StudentSource));
        Adodc2->refresh();
        FillMajors();
    } catch (const data::DbError& error) {
        Say(error.description());
    }
    // Stands outside the try so that it also runs after a failed refresh; without a current row it
    // empties the fields.
    ShowCurrentStudent();
    try {
        Grades->RefreshGrades();
    } catch (const data::DbError& error) {
        Say(error.description());
    }
    // Started last, after the first refresh of the grades has been tried, and also when that
    // refresh failed.
    Grades->Timer1->start();
}

void FrmView::FillMajors() {
    // Every row's major in record-set order, duplicates included, read as the list shows them:
    // a whole school's list costs only the entries on screen.
    platform::fillListFromColumn(DataCombo1, Adodc2, QStringLiteral("专业"));
}

void FrmView::Form_Unload() {
    Grades->Close();
    Adodc2->close();
}

data::Recordset& FrmView::studentSet() const {
    // After a server restart the set goes on over a new connection, on the student shown.
    data::Recordset* set = Adodc2->reconnectedRecordset();
    if (!set || !set->isOpen())
        throw data::DbError(data::ErrorCode::Misuse,
                            QStringLiteral("学生名单没有打开。请关闭本窗口后重新打开。"));
    return *set;
}

// Asks Adodc2 directly instead of calling studentSet, because having no open set is a normal case
// here and means empty fields.
void FrmView::ShowCurrentStudent() {
    const data::Recordset* set = Adodc2->recordset();
    const bool onRow = set && set->isOpen() && !set->eof() && !set->bof();
    for (const Binding& b : studentColumns()) {
        QString text;
        if (onRow) {
            // The try stands inside the loop, so one unreadable column blanks its own field and
            // the others are still shown.
            try {
                text = data::displayText(set->value(b.column));
            } catch (const data::DbError&) {
                // No current row after a delete, or a column the file lacks: nothing to show.
            }
        }
        // Runs for each binding even without a text, so nothing of the previous student stays on
        // screen.
        setTextOf(b.control, text);
    }
}

// Command10 belongs to the group so that a student cannot be deleted in the middle of an edit.
// Enabling would also switch it on for an ordinary user, but that user never leaves the Browse
// state, and the calls with true come only after an edit.
void FrmView::EnableNavigation(bool enabled) {
    for (QPushButton* b : {Command2, Command3, Command4, Command5, Command10})
        b->setEnabled(enabled);
}

// The order matters: the fields are filled before the grades are refreshed, since the panel was
// given Text1. When the move throws, both later steps are skipped and the fields keep the student
// shown before.
void FrmView::Navigate(const std::function<void(data::Recordset&)>& move) {
    try {
        move(studentSet());
        ShowCurrentStudent();
        Grades->RefreshGrades();
    } catch (const data::DbError& error) {
        Say(error.description());
    }
}

QString FrmView::FindStudent(const QString& text) {
    // A move would drop the edit; the navigation buttons are off for the same reason.
    if (!IsBrowsing)
        return QStringLiteral("正在修改学籍信息:请先更新或取消修改,再查找。");
    QString pattern = text;
    pattern.replace(u'\\', QStringLiteral("\\\\"))
        .replace(u'%', QStringLiteral("\\%"))
        .replace(u'_', QStringLiteral("\\_"));
    try {
        // The engine looks (an index for the number, one pass for the name), never the form.
        if (!studentSet().findNextWhere(
                QStringLiteral("%1 = ? OR %2 LIKE ? ESCAPE '\\'")
                    .arg(data::quoteIdentifier(QStringLiteral("学号")),
                         data::quoteIdentifier(QStringLiteral("名字"))),
                {text, QStringLiteral("%") + pattern + QStringLiteral("%")}))
            return QStringLiteral("找不到学号或名字为“%1”的学生").arg(text);
        ShowCurrentStudent();
        Grades->RefreshGrades();
    } catch (const data::DbError& error) {
        Say(error.description());
    }
    return QString();
}

void FrmView::Command2_Click() {
    Navigate([](data::Recordset& set) { set.moveFirst(); });
}

void FrmView::Command5_Click() {
    // Previous on the first student wraps round to the last.
    Navigate([](data::Recordset& set) {
        // With three students, a step back from the first lands before the beginning, bof is true,
        // and moveLast goes to the third. From the second it lands on the first and bof stays
        // false. A single student wraps round to itself.
        set.movePrevious();
        if (set.bof())
            set.moveLast();
    });
}

void FrmView::Command4_Click() {
    // Next on the last student wraps round to the first.
    Navigate([](data::Recordset& set) {
        // The end shows only after the step: from the third of three students moveNext passes the
        // last row, eof becomes true, and moveFirst returns to the first.
        set.moveNext();
        if (set.eof())
            set.moveFirst();
    });
}

void FrmView::Command3_Click() {
    Navigate([](data::Recordset& set) { set.moveLast(); });
}

void FrmView::Command6_Click() {
    // An ordinary user stays in the Browse state for the life of the form.
    if (isOrdinaryUser())
        return;
    // From here CmdUpdata_Click accepts a save. With the navigation buttons off, the typing stays
    // matched to the row it was started on.
    IsBrowsing = false;
    EnableNavigation(false);
    // The student fields are never disabled, so there is nothing to enable.
}

void FrmView::CmdUpdata_Click() {
    if (isOrdinaryUser())
        return;
    // In the Browse state the fields can still be typed in, so this test is what keeps such typing
    // from being saved.
    if (IsBrowsing) {
        platform::MsgBox(QStringLiteral("请先修改学籍信息"), platform::Buttons::Ok,
                         platform::Icon::Exclamation, QStringLiteral("警告"), this);
        return;
    }
    if (!requiredStudentFieldsFilled({Text1, Text2, Combo1, Text5, Text6, Text4, Text7, Text8,
                                      Text3, DataCombo1, Text10, Text9},
                                     this, [this](const QString& text) { Say(text); }))
        return;
    // Said alike when the look-up finds the number and when a server refuses the save because
    // another clerk took the number after the look-up.
    const auto refuseNumber = [this] {
        platform::MsgBox(QStringLiteral("学号重复"), platform::Buttons::Ok,
                         platform::Icon::Exclamation, QStringLiteral("警告"), this);
        Text1->setFocus();
    };
    // Declared outside the try so that the handler can cancel the started change; it stays null
    // when studentSet throws.
    data::Recordset* set = nullptr;
    try {
        set = &studentSet();
        // Keeping the student's own number passes; another student's number is refused.
        // A look-up that failed has said why; it is never read as an answer.
        const std::optional<bool> isNew = IsNewStudentNumber();
        if (!isNew)
            return;
        // If the row holds 0012 and the clerk keeps it, the look-up finds 0012, the stored number
        // is equal, and the save goes on. If 0013 is typed and belongs to another student, the
        // numbers differ and it is refused. This must come before the loop below, which overwrites
        // the stored value it compares with.
        if (!*isNew && !data::equalsText(set->value(QStringLiteral("学号")), Text1->text())) {
            refuseNumber();
            return;
        }
        // All bound columns are written, changed or not, with the texts as the controls hold them.
        for (const Binding& b : studentColumns())
            set->setValue(b.column, textOf(b.control));
        set->update();
        // The saved row may bring in a major or drop one, so the list is read again.
        FillMajors();
    } catch (const data::DbError& error) {
        // A refused save writes nothing; its values are dropped so that no later save stores
        // them unseen. The form stays in the Edit state, with the typing on screen.
        if (set)
            set->cancelUpdate();
        if (data::isDuplicate(error))
            refuseNumber();
        else
            Say(error.description());
        return;
    }
    platform::MsgBox(QStringLiteral("修改学籍信息成功!"), platform::Buttons::Ok,
                     platform::Icon::Exclamation, QStringLiteral("修改学籍信息"), this);
    // Reached only after a save. The refusals above return earlier and leave the Edit state on, so
    // the clerk can correct the fields and try again.
    EnableNavigation(true);
    IsBrowsing = true;
}

void FrmView::CmdBolish_Click() {
    // This also stops an ordinary user, for whom IsBrowsing stays true, so no separate role test
    // is needed.
    if (IsBrowsing) {
        platform::MsgBox(QStringLiteral("什么也没修改,无所谓取消不取消!"), platform::Buttons::Ok,
                         platform::Icon::Exclamation, QStringLiteral("警告"), this);
        return;
    }
    // The typing stays on screen until the current row changes; nothing is written.
    EnableNavigation(true);
    IsBrowsing = true;
}

void FrmView::Command10_Click() {
    if (isOrdinaryUser())
        return;
    if (platform::MsgBox(QStringLiteral("你确信吗？"), platform::Buttons::OkCancel,
                         platform::Icon::None, QStringLiteral("警告"),
                         this) != platform::Answer::Ok)
        return;
    try {
        data::Recordset& set = studentSet();
        set.deleteCurrent();
        FillMajors();
        // The delete stays done even when the move after it fails (the last student gone).
        try {
            // After deleting the first of three students this moves on to the former second. After
            // deleting the third it runs past the end, and moveLast goes back to the second.
            set.moveNext();
            if (set.eof())
                set.moveLast();
        } catch (const data::DbError&) {
            // With no student to move to, this empties the fields, which would otherwise still
            // show the deleted one. The rethrow hands the same error to the outer handler for its
            // message and skips the refresh of the grades.
            ShowCurrentStudent();
            throw;
        }
        ShowCurrentStudent();
        Grades->RefreshGrades();
    } catch (const data::DbError& error) {
        Say(error.description());
    }
}

// The button sits in the grade panel's frame but closes the whole window. IsBrowsing is not asked,
// so typing not yet saved is dropped.
void FrmView::Command9_Click() {
    platform::Forms::unload(this);
}

void FrmView::Say(const QString& text) {
    platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::None, QString(), this);
}

// False also covers the current student's own number, so CmdUpdata_Click compares with the stored
// number before it refuses. No value means the look-up failed.
std::optional<bool> FrmView::IsNewStudentNumber() {
    return isNewStudentNumber(Text1->text());
}

} // namespace students
