/*
 * Builds a form for entering a student and appends the entry to the 学生 table through the data
 * control Adodc1. The constructor lays out the controls and connects the buttons; Form_Load then
 * opens the table and fills the choice lists from values already stored. Command1_Click takes an
 * entry through three stages: the required fields, a look-up of the student number, and the write
 * of the new row. A stage that fails ends the attempt with the typed texts still in the boxes.
 */
#include "students/FrmInput.h"

#include "data/Errors.h"
#include "data/Recordset.h"
#include "data/Values.h"
#include "platform/Controls.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/LookUp.h"
#include "session/ModuleMain.h"
#include "students/StudentChecks.h"
#include "students/StudentControls.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace students {

namespace {

const QColor LightYellow(0xFF, 0xFF, 0xE0);

// A list entry read from a row; a Null cannot be listed.
QString listText(const data::Recordset& rows, const QString& column) {
    const QVariant value = rows.value(column);
    // The error leaves the filling loop in Form_Load and is shown there, so the entries after this
    // row are not listed.
    if (value.isNull())
        throw data::DbError(
            data::ErrorCode::Mismatch,
            QStringLiteral("学生表中有一行的“%1”为空,无法列入选择框。").arg(column));
    return data::displayText(value);
}

} // namespace

FrmInput::FrmInput() {
    setObjectName(QStringLiteral("FrmInput"));
    setWindowTitle(QStringLiteral("Form1"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(session::TwipsSize(this, 9000, 6900));
    platform::setBackground(this, LightYellow);
    // Positions are given in twips, 1/1440 of an inch, and turned into a rectangle for this form.
    // Those of the inputs count from the corner of Frame1, their parent; those of Frame1 and the
    // two buttons count from the form.
    auto twips = [this](double x, double y, double w, double h) {
        return session::TwipsRect(this, x, y, w, h);
    };

    Frame1 = new QGroupBox(QStringLiteral("学生基本信息录入"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twips(240, 180, 8520, 5640));
    // The caption alone is red and bold; the controls inside keep their own look.
    Frame1->setStyleSheet(QStringLiteral("QGroupBox#Frame1 { color: red; font-weight: bold; }"));

    // Two columns of captioned inputs; the row gives the place from the top.
    auto place = [&](int column, int row) {
        // Column 1, row 2 gives x = 240 + 4200 = 4440 and y = 480 + 1200 = 1680. The caption takes
        // the first 1095 twips from x, and its input begins at x + 1200 = 5640.
        return std::pair{240.0 + column * 4200.0, 480.0 + row * 600.0};
    };
    auto caption = [&](const char* name, const QString& text, int column, int row) {
        const auto [x, y] = place(column, row);
        return platform::makeLabel(Frame1, QStringLiteral("Label_") + QString::fromLatin1(name),
                                   text, twips(x, y + 30, 1095, 300));
    };
    auto box = [&](const char* name, const QString& text, int column, int row) {
        const auto [x, y] = place(column, row);
        QLabel* label = caption(name, text, column, row);
        return platform::makeTextBox(Frame1, QString::fromLatin1(name),
                                     twips(x + 1200, y, 2640, 330), label);
    };
    auto combo = [&](const char* name, const QString& text, int column, int row) {
        const auto [x, y] = place(column, row);
        QLabel* label = caption(name, text, column, row);
        return platform::makeComboBox(Frame1, QString::fromLatin1(name),
                                      twips(x + 1200, y, 2640, 330), label);
    };
    Text1 = box("Text1", QStringLiteral("学号:"), 0, 0);
    Text2 = box("Text2", QStringLiteral("班级"), 0, 1);
    Text3 = box("Text3", QStringLiteral("名字:"), 0, 2);
    Combo1 = combo("Combo1", QStringLiteral("性别"), 0, 3);
    Text4 = box("Text4", QStringLiteral("出生年月"), 0, 4);
    Text5 = box("Text5", QStringLiteral("民族:"), 0, 5);
    Text6 = box("Text6", QStringLiteral("父母姓名:"), 1, 0);
    Text7 = box("Text7", QStringLiteral("地址;"), 1, 1);
    Text8 = box("Text8", QStringLiteral("邮政编码:"), 1, 2);
    Text9 = box("Text9", QStringLiteral("电话号码:"), 1, 3);
    Combo2 = combo("Combo2", QStringLiteral("院系:"), 1, 4);
    Combo3 = combo("Combo3", QStringLiteral("专业:"), 1, 5);

    QLabel* notesCaption =
        platform::makeLabel(Frame1, QStringLiteral("Label_Text12"), QStringLiteral("备注:"),
                            twips(240, 4080, 1095, 300));
    Text12 = new QPlainTextEdit(Frame1);
    Text12->setObjectName(QStringLiteral("Text12"));
    Text12->setGeometry(twips(240, 4380, 8040, 1080));
    Text12->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab goes on to the next control, as in every other box of the form.
    Text12->setTabChangesFocus(true);
    notesCaption->setBuddy(Text12);

    Command1 = platform::makeButton(this, QStringLiteral("Command1"), QStringLiteral("添加(&A)"),
                                    twips(2400, 6060, 1335, 435));
    Command2 = platform::makeButton(this, QStringLiteral("Command2"), QStringLiteral("退出(&E)"),
                                    twips(5280, 6060, 1335, 435));

    // Tab runs down the left column, then the right one, then to the notes and the buttons. Each
    // call links a control to the one before it, so the loop starts at 1; a new input needs its
    // place in this list.
    QWidget* const order[] = {Text1, Text2, Text3,  Combo1, Text4,  Text5,    Text6,   Text7,
                              Text8, Text9, Combo2, Combo3, Text12, Command1, Command2};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    Text1->setFocus();

    // This names the connection and the table to use; Form_Load does the refresh, where a failure
    // can be shown in a message.
    Adodc1 = new data::DataControl(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                                   data::Query(QStringLiteral("学生")), this);

    connect(Command1, &QPushButton::clicked, this, &FrmInput::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &FrmInput::Command2_Click);
}

void FrmInput::Form_Load() {
    session::CenterForm(this);
    // The table and the lists have separate try blocks, so a table that cannot be opened is
    // reported and the lists are still attempted.
    try {
        Adodc1->refresh();
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
    }
    Combo1->addItem(QStringLiteral("男"));
    Combo1->addItem(QStringLiteral("女"));
    // Declared outside the try block so that the catch below can close a set that was opened
    // before the error.
    std::unique_ptr<data::Recordset> pairs;
    try {
        // DISTINCT works on the pair, not on each column: a department with two majors comes back
        // as two rows, and its name is added to Combo2 twice.
        pairs = session::Db().execute(
            data::Query(QStringLiteral("SELECT distinct 院系,专业 FROM 学生")));
        pairs->moveFirst();
        while (!pairs->eof()) {
            // The department is added before the major is read, so a row with an empty major still
            // leaves its department in the list when the loop ends there.
            Combo2->addItem(listText(*pairs, QStringLiteral("院系")));
            Combo3->addItem(listText(*pairs, QStringLiteral("专业")));
            pairs->moveNext();
        }
    } catch (const data::DbError& error) {
        if (pairs)
            pairs->close();
        platform::MsgBox(error.description());
    }
    // The lists offer choices; the boxes start empty.
    for (QComboBox* list : {Combo1, Combo2, Combo3}) {
        // Qt selects the first item added to an empty combo box, so without this the form would
        // open with 男 already chosen. The loop stands after the catch and so also runs when
        // filling the lists failed.
        list->setCurrentIndex(-1);
        list->setEditText(QString());
    }
}

std::optional<bool> FrmInput::IsNewStudentNumber() {
    // The result has three states: true for a free number, false for a taken one, and no value
    // when the look-up itself failed.
    return isNewStudentNumber(Text1->text());
}

void FrmInput::Command1_Click() {
    // This comes before any database work, so an incomplete entry costs no look-up.
    if (!requiredStudentFieldsFilled(
            {Text1, Text3, Combo1, Text5, Text6, Text4, Text7, Text8, Text2, Combo3, Combo2, Text9},
            nullptr, [](const QString& text) { platform::MsgBox(text); }))
        return;
    // Said alike when the look-up finds the number and when a server refuses the row because
    // another clerk added the number after the look-up.
    const auto refuseNumber = [this] {
        platform::MsgBox(QStringLiteral("学号重复!"), platform::Buttons::Ok,
                         platform::Icon::Exclamation, QStringLiteral("警告"));
        Text1->setFocus();
    };
    // A look-up that failed has said why; it is never read as an answer.
    const std::optional<bool> isNew = IsNewStudentNumber();
    // This tests whether there is an answer at all; the answer itself is read with *isNew below.
    // Mixing up the two would treat a taken number as free.
    if (!isNew)
        return;
    if (!*isNew) {
        refuseNumber();
        return;
    }
    // Each column is tied to its control by the caption on the form, not by the control's number:
    // 名字 is in Text3 and 班级 in Text2. The notes captioned 备注 go into the column 附注.
    const std::pair<const char*, const QWidget*> columns[] = {
        {"学号", Text1},     {"名字", Text3},     {"班级", Text2},     {"性别", Combo1},
        {"出生年月", Text4}, {"民族", Text5},     {"父母姓名", Text6}, {"地址", Text7},
        {"邮政编码", Text8}, {"电话号码", Text9}, {"院系", Combo2},    {"专业", Combo3},
        {"附注", Text12},
    };
    // Stays null until the record set has been obtained, which tells the catch below whether there
    // can be a pending row to drop.
    data::Recordset* students = nullptr;
    try {
        students = &Adodc1->ensureRecordset();
        // The order matters: addNew starts the row, setValue fills it, and update stores it. An
        // error at any of these steps leads to the same catch.
        students->addNew();
        for (const auto& [column, control] : columns)
            students->setValue(QString::fromUtf8(column), look::textOf(control));
        students->update();
    } catch (const data::DbError& error) {
        // The refused row is dropped, so no later save can store it half-filled.
        if (students)
            students->cancelUpdate();
        // The pending row is already dropped when the message appears, so the clerk can correct
        // the number and press 添加 again, which starts a new row.
        if (data::isDuplicate(error))
            refuseNumber();
        else
            platform::MsgBox(error.description());
        return;
    }
    // The boxes keep their texts after a successful save. Pressing 添加 again without changing the
    // number therefore ends in the refusal of a repeated number, not in a second row.
    platform::MsgBox(QStringLiteral("添加成功!"), platform::Buttons::Ok,
                     platform::Icon::Exclamation, QStringLiteral("警告"));
}

void FrmInput::Command2_Click() {
    // Text typed but not yet added is not saved, and no question is asked here first.
    platform::Forms::unload(this);
}

} // namespace students
