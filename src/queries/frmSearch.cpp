/*
 * Looks up grades by student number, by class or without a filter, and shows them in a grid. The
 * constructor lays out the window and binds the grid to Adodc1 with a query for all grades, which
 * Form_Load runs. Command1_Click picks the query and its "nothing found" message from the checked
 * option and hands both to steps::search, which runs the query and reports an empty result or an
 * error. The form handles no database errors itself; the shared steps do.
 */
#include "queries/frmSearch.h"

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

frmSearch::frmSearch() {
    steps::setUpWindow(this, QStringLiteral("frmSearch"), 8400);

    Frame1 = new QGroupBox(QStringLiteral("查询依据"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Option1 = option(Frame1, "Option1", QStringLiteral("学号:"));
    Option2 = option(Frame1, "Option2", QStringLiteral("班号:"));
    Option3 = option(Frame1, "Option3", QStringLiteral("查询全部:"));
    auto* options = new QButtonGroup(this);
    options->addButton(Option1);
    options->addButton(Option2);
    options->addButton(Option3);
    // One option is checked from the start and the group is exclusive, so one is checked at all
    // times. Command1_Click relies on this when it treats its last branch as Option3.
    Option1->setChecked(true);
    Label1 = platform::makeLabel(Frame1, QStringLiteral("Label1"), QStringLiteral("请输入内容:"),
                                 QRect());
    Text1 = platform::makeTextBox(Frame1, QStringLiteral("Text1"), QRect(), Label1);
    auto* conditions = new QGridLayout(Frame1);
    conditions->addWidget(Option1, 0, 0);
    conditions->addWidget(Option2, 1, 0);
    conditions->addWidget(Option3, 2, 0);
    conditions->addWidget(Label1, 0, 1);
    conditions->addWidget(Text1, 1, 1);
    conditions->setColumnStretch(1, 1);

    Command1 =
        platform::makeButton(this, QStringLiteral("Command1"), QStringLiteral("查询"), QRect());
    Command3 =
        platform::makeButton(this, QStringLiteral("Command3"), QStringLiteral("退出"), QRect());

    Frame2 = new QGroupBox(QStringLiteral("显示成绩"), this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    DataGrid1Caption = platform::makeLabel(Frame2, QStringLiteral("DataGrid1Caption"),
                                           QStringLiteral("学生成绩"), QRect());
    DataGrid1Caption->setAlignment(Qt::AlignCenter);
    // Screen readers announce the grid by its caption.
    DataGrid1 = steps::makeGrid(Frame2, QStringLiteral("学生成绩"));
    DataGrid1Caption->setBuddy(DataGrid1);
    auto* gridBox = new QVBoxLayout(Frame2);
    gridBox->addWidget(DataGrid1Caption);
    // The stretch gives the grid the spare height of the frame, and the caption keeps its own.
    gridBox->addWidget(DataGrid1, 1);

    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Command1);
    buttons->addWidget(Command3);
    buttons->addStretch(1);
    auto* layout = new QGridLayout(this);
    layout->addWidget(Frame1, 0, 0);
    layout->addLayout(buttons, 0, 1);
    layout->addWidget(Frame2, 1, 0, 1, 2);
    layout->setRowStretch(1, 1);
    layout->setColumnStretch(0, 1);

    // Comes after the controls are made, since the members are nullptr until then.
    platform::setTabOrder({Option1, Option2, Option3, Text1, Command1, Command3, DataGrid1});

    Adodc1 = new data::DataControl(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                                   data::Query(QStringLiteral("select * from 学生与课程")), this);
    // A whole school's grades: read as the grid needs them, never all at once.
    Adodc1->setFetchOnDemand(true);
    // Each query of this form selects all columns of 学生与课程, so these four names fit the result
    // whichever option is used. A query with other columns would need this list looked at again.
    DataGrid1->bind(Adodc1, {QStringLiteral("课程号"), QStringLiteral("课程名称"),
                             QStringLiteral("成绩"), QStringLiteral("备注")});

    connect(Command1, &QPushButton::clicked, this, &frmSearch::Command1_Click);
    connect(Command3, &QPushButton::clicked, this, &frmSearch::Command3_Click);
}

void frmSearch::Form_Load() {
    session::CenterForm(this);
    // Runs the unfiltered query set in the constructor. An empty table brings no message here,
    // unlike an empty search.
    steps::firstRead(this, *Adodc1);
}

void frmSearch::Command1_Click() {
    if (Text1->text().isEmpty()) {
        say(this, QStringLiteral("条件不能为空"));
        Text1->setFocus();
        return;
    }
    data::Query query;
    QString emptyMessage;
    // The typed text is bound as a value in the first two branches and never joined into the SQL,
    // so a quotation mark in it cannot change the statement.
    if (Option1->isChecked()) {
        // The student number exactly as typed.
        query =
            data::Query(QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 = ?"), {Text1->text()});
        emptyMessage = QStringLiteral("没有这个学生!");
    } else if (Option2->isChecked()) {
        // The class is looked up in 学生 and the grades are then taken by student number. If class
        // 0101 has students 1001 and 1002, the inner query gives those two numbers and the outer
        // one returns the grades of both. Unlike the student number above, the class is trimmed,
        // so blanks around 0101 do not matter.
        query = data::Query(QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 IN "
                                           "(SELECT 学号 FROM 学生 WHERE 班级 = ?)"),
                            {data::trimBlanks(Text1->text())});
        emptyMessage = QStringLiteral("没有这个班级!");
    } else {
        query = data::Query(QStringLiteral("SELECT * FROM 学生与课程 "));
        emptyMessage = QStringLiteral("没有相应的信息!");
    }
    // The query also becomes session::QueryText, replacing the one left by an earlier search,
    // possibly from the other query window.
    steps::search(this, *Adodc1, query, emptyMessage);
}

void frmSearch::Command3_Click() {
    platform::Forms::unload(this);
}

} // namespace queries
