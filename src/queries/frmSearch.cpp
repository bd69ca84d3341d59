#include "queries/frmSearch.h"

#include "data/DataControl.h"
#include "data/Errors.h"
#include "data/Values.h"
#include "platform/Controls.h"
#include "platform/DataGrid.h"
#include "platform/MessageBox.h"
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

namespace {

const QColor Grey(0xD4, 0xD0, 0xC8);

QRadioButton* option(QWidget* parent, const char* name, const QString& caption) {
    auto* button = new QRadioButton(caption, parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

void say(QWidget* form, const QString& text) {
    platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::None, QString(), form);
}

} // namespace

frmSearch::frmSearch() {
    setObjectName(QStringLiteral("frmSearch"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Form1"));
    platform::setBackground(this, Grey);
    resize(session::TwipsSize(this, 8400, 6600));

    Frame1 = new QGroupBox(QStringLiteral("查询依据"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Option1 = option(Frame1, "Option1", QStringLiteral("学号:"));
    Option2 = option(Frame1, "Option2", QStringLiteral("班号:"));
    Option3 = option(Frame1, "Option3", QStringLiteral("查询全部:"));
    auto* options = new QButtonGroup(this);
    options->addButton(Option1);
    options->addButton(Option2);
    options->addButton(Option3);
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
    DataGrid1 = new platform::DataGrid(Frame2);
    DataGrid1->setObjectName(QStringLiteral("DataGrid1"));
    DataGrid1->setExportName(QStringLiteral("学生成绩"));
    // Screen readers announce the grid by its caption.
    DataGrid1Caption->setBuddy(DataGrid1);
    DataGrid1->setAccessibleName(QStringLiteral("学生成绩"));
    auto* gridBox = new QVBoxLayout(Frame2);
    gridBox->addWidget(DataGrid1Caption);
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

    platform::setTabOrder({Option1, Option2, Option3, Text1, Command1, Command3, DataGrid1});

    Adodc1 = new data::DataControl(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                                   data::Query(QStringLiteral("select * from 学生与课程")), this);
    // A whole school's grades: read as the grid needs them, never all at once.
    Adodc1->setFetchOnDemand(true);
    DataGrid1->bind(Adodc1, {QStringLiteral("课程号"), QStringLiteral("课程名称"),
                             QStringLiteral("成绩"), QStringLiteral("备注")});

    connect(Command1, &QPushButton::clicked, this, &frmSearch::Command1_Click);
    connect(Command3, &QPushButton::clicked, this, &frmSearch::Command3_Click);
}

void frmSearch::Form_Load() {
    session::CenterForm(this);
    try {
        Adodc1->refresh();
    } catch (const data::DbError& error) {
        // The data control tells why it has no rows, as it does wherever it opens.
        say(this, error.description());
    }
}

void frmSearch::Command1_Click() {
    if (Text1->text().isEmpty()) {
        say(this, QStringLiteral("条件不能为空"));
        Text1->setFocus();
        return;
    }
    try {
        QString emptyMessage;
        if (Option1->isChecked()) {
            // The student number exactly as typed.
            session::QueryText = data::Query(
                QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 = ?"), {Text1->text()});
            emptyMessage = QStringLiteral("没有这个学生!");
        } else if (Option2->isChecked()) {
            session::QueryText =
                data::Query(QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 IN "
                                           "(SELECT 学号 FROM 学生 WHERE 班级 = ?)"),
                            {data::trimBlanks(Text1->text())});
            emptyMessage = QStringLiteral("没有这个班级!");
        } else {
            session::QueryText = data::Query(QStringLiteral("SELECT * FROM 学生与课程 "));
            emptyMessage = QStringLiteral("没有相应的信息!");
        }
        Adodc1->setRecordSource(session::QueryText);
        Adodc1->refresh();
        if (Adodc1->pagedResult()->isEmpty())
            say(this, emptyMessage);
    } catch (const data::DbError& error) {
        say(this, error.description());
    }
}

void frmSearch::Command3_Click() {
    platform::Forms::unload(this);
}

} // namespace queries
