/*
 * Looks up students by number, class, major or department and shows their records in a grid whose
 * columns depend on the choice. The constructor binds the grid to a query that returns headings
 * but no rows, and Form_Load runs it. Command1_Click checks that there is text and a chosen
 * option, builds the matching query and passes it to steps::search, which runs it and reports an
 * empty result or an error. Command2_Click closes the open result before the form is unloaded.
 */
#include "queries/frmsearchInfo.h"

#include "data/DataControl.h"
#include "data/Errors.h"
#include "data/Values.h"
#include "platform/Controls.h"
#include "platform/DataGrid.h"
#include "platform/MessageBox.h"
#include "queries/QuerySteps.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace queries {

using steps::option;
using steps::say;

namespace {

// A bold caption whose controls keep the normal weight.
QGroupBox* boldFrame(QWidget* parent, const char* name, const QString& title) {
    auto* frame = new QGroupBox(title, parent);
    frame->setObjectName(QString::fromLatin1(name));
    // A font set on the frame passes down to its children, so the controls inside turn bold too
    // unless they go through normalWeight.
    QFont bold = frame->font();
    bold.setBold(true);
    frame->setFont(bold);
    return frame;
}

// Sets the weight on the widget itself, which then takes precedence over the bold inherited from
// the frame. The other font properties stay as they are.
void normalWeight(QWidget* widget) {
    QFont font = widget->font();
    font.setBold(false);
    widget->setFont(font);
}

} // namespace

frmsearchInfo::frmsearchInfo() {
    steps::setUpWindow(this, QStringLiteral("frmsearchInfo"), 10200);

    Frame1 = boldFrame(this, "Frame1", QStringLiteral("查询依据"));
    Option1 = option(Frame1, "Option1", QStringLiteral("学号"));
    Option2 = option(Frame1, "Option2", QStringLiteral("班级"));
    Option3 = option(Frame1, "Option3", QStringLiteral("专业"));
    Option4 = option(Frame1, "Option4", QStringLiteral("院系"));
    // One group: none is chosen when the form opens, exactly one once the operator picks.
    auto* options = new QButtonGroup(this);
    for (QRadioButton* button : {Option1, Option2, Option3, Option4}) {
        options->addButton(button);
        // The buttons are already children of the bold frame, so their weight has to be set back
        // one by one.
        normalWeight(button);
    }
    auto* optionRow = new QHBoxLayout(Frame1);
    for (QRadioButton* button : {Option1, Option2, Option3, Option4})
        optionRow->addWidget(button);
    optionRow->addStretch(1);

    Label1 = platform::makeLabel(this, QStringLiteral("Label1"), QStringLiteral("请输入查询依据"),
                                 QRect());
    QFont bold = Label1->font();
    bold.setBold(true);
    Label1->setFont(bold);
    Text1 = platform::makeTextBox(this, QStringLiteral("Text1"), QRect(), Label1);

    Frame2 = boldFrame(this, "Frame2", QStringLiteral("学生基本信息"));
    DataGrid1 = steps::makeGrid(Frame2, QStringLiteral("学生基本信息"));
    // The grid sits inside a bold frame as well, and without this its text would be bold.
    normalWeight(DataGrid1);
    auto* gridBox = new QVBoxLayout(Frame2);
    gridBox->addWidget(DataGrid1);

    // The ampersands make S and E the keyboard mnemonics of the two buttons, so the letters must
    // stay different.
    Command1 =
        platform::makeButton(this, QStringLiteral("Command1"), QStringLiteral("查询(&S)"), QRect());
    Command2 =
        platform::makeButton(this, QStringLiteral("Command2"), QStringLiteral("退出(&E)"), QRect());

    auto* input = new QVBoxLayout;
    input->addWidget(Label1);
    input->addWidget(Text1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    auto* layout = new QGridLayout(this);
    layout->addWidget(Frame1, 0, 0);
    layout->addLayout(input, 0, 1);
    layout->addWidget(Frame2, 1, 0, 1, 2);
    layout->addLayout(buttons, 2, 0, 1, 2);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(1, 1);

    // The grid comes before the buttons here because they stand below it in the window.
    platform::setTabOrder(
        {Option1, Option2, Option3, Option4, Text1, DataGrid1, Command1, Command2});
    // Focus alone does not check a radio button, so the form still opens with no option chosen.
    Option1->setFocus();

    // Every column of 学生 and no row: the grid opens with the table's headings.
    Adodc1 =
        new data::DataControl(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                              data::Query(QStringLiteral("SELECT * FROM 学生 WHERE 1 = 0")), this);
    Adodc1->setFetchOnDemand(true);
    // No column list is given, because the searches return different columns: four for a class,
    // five for a major, six for a department and the whole table for a student number.
    DataGrid1->bind(Adodc1);

    connect(Command1, &QPushButton::clicked, this, &frmsearchInfo::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmsearchInfo::Command2_Click);
}

void frmsearchInfo::Form_Load() {
    session::CenterForm(this);
    // Uses firstRead and not search, since this query is empty on purpose: search would show a
    // message for it and store it in session::QueryText.
    steps::firstRead(this, *Adodc1);
}

void frmsearchInfo::Command1_Click() {
    if (Text1->text().isEmpty()) {
        say(this, QStringLiteral("查询条件不能为空,请输入查询条件!"));
        Text1->setFocus();
        return;
    }
    // Without a chosen condition there is no query to build; running whatever query was built
    // last (possibly by the grade query) would show rows that answer no question.
    if (!Option1->isChecked() && !Option2->isChecked() && !Option3->isChecked() &&
        !Option4->isChecked()) {
        say(this, QStringLiteral("请先选择查询依据!"));
        Option1->setFocus();
        return;
    }
    // All four branches bind this trimmed text, so blanks around a number or name do not matter.
    const QString value = data::trimBlanks(Text1->text());
    data::Query query;
    QString emptyMessage;
    if (Option1->isChecked()) {
        query = data::Query(QStringLiteral("SELECT * FROM 学生 WHERE 学号 = ?"), {value});
        emptyMessage = QStringLiteral("没有这个学生!");
    } else if (Option2->isChecked()) {
        // The shorter lists keep the column searched on, so the operator can see the match in each
        // row.
        query = data::Query(
            QStringLiteral("SELECT 学号, 名字, 性别, 班级 FROM 学生 WHERE 班级 = ?"), {value});
        emptyMessage = QStringLiteral("没有这个班级!");
    } else if (Option3->isChecked()) {
        query = data::Query(
            QStringLiteral("SELECT 学号, 名字, 性别, 班级, 专业 FROM 学生 WHERE 专业 = ?"),
            {value});
        emptyMessage = QStringLiteral("没有这个专业!");
    } else {
        // The check above guarantees that one option is chosen, so this branch can only mean
        // Option4. A further option would need its own branch here and a place in that check.
        query = data::Query(
            QStringLiteral("SELECT 学号, 名字, 性别, 班级, 院系, 专业 FROM 学生 WHERE 院系 = ?"),
            {value});
        emptyMessage = QStringLiteral("没有这个院系!");
    }
    steps::search(this, *Adodc1, query, emptyMessage);
}

void frmsearchInfo::Command2_Click() {
    // When the load-time query failed there is no record set to close.
    if (data::PagedResult* result = Adodc1->pagedResult())
        result->close();
    // Comes last: Adodc1 is a child of this form, so its result is dealt with while the form still
    // stands.
    platform::Forms::unload(this);
}

} // namespace queries
