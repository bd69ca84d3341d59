/*
 * Builds the change-history window and turns its five filter boxes into one parameterised SELECT
 * over 修改记录. The constructor lays out the controls, ties the data control to the grid and adds two
 * columns computed from the stored values. Form_Load then reads with the unfiltered query, while
 * Command1_Click rebuilds the query from what the boxes hold, and ShowGrade fills the boxes and
 * goes through that same handler. Both reading paths pass a database error to sayWhy, so the
 * window stays open with a message.
 */
#include "queries/frmHistory.h"

#include "data/DataControl.h"
#include "data/Errors.h"
#include "data/History.h"
#include "data/PagedResult.h"
#include "data/Values.h"
#include "platform/Controls.h"
#include "platform/DataGrid.h"
#include "platform/RecordsetModel.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QDate>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace queries {

namespace {

const QColor Grey(0xD4, 0xD0, 0xC8);
// Ends right after the table name because a WHERE clause and Newest are appended to it; both of
// those begin with their own space.
const QString Columns =
    QStringLiteral("SELECT 时间, 用户, 表名, 操作, 学号, 课程号, 课程名称, 旧值, 新值 FROM 修改记录");
// What the grid shows: the row's own columns, 名字 and 修改内容 read out of its values, and the
// values themselves (hidden in the window; an export keeps them exactly as stored).
const QString NameColumn = QStringLiteral("名字");
const QString WordsColumn = QStringLiteral("修改内容");
const QString OldColumn = QStringLiteral("旧值");
const QString NewColumn = QStringLiteral("新值");
// Built from the name constants above, which are initialised in the order they are written, so
// this list has to stay below them. Its order is also the grid's column order that hideValues
// relies on: OldColumn is at index 9 and NewColumn at 10.
const QStringList Shown = {QStringLiteral("时间"),   QStringLiteral("用户"),   QStringLiteral("表名"),
                           QStringLiteral("操作"),   QStringLiteral("学号"),   NameColumn,
                           QStringLiteral("课程号"), QStringLiteral("课程名称"), WordsColumn,
                           OldColumn,                NewColumn};
// Newest first; the rows of one second in the order they were written.
const QString Newest = QStringLiteral(" ORDER BY 时间 DESC");

void say(QWidget* form, const QString& text) {
    platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::None, QString(), form);
}

// A file of an older version has no history until its first change: nothing is wrong with it.
void sayWhy(QWidget* form, const data::DbError& error) {
    // The case is recognised by the wording of the error text alone. If the data layer phrases it
    // differently, the user gets the plain description instead.
    say(form, error.description().contains(QStringLiteral("没有表“修改记录”"))
                  ? QStringLiteral("这个数据库还没有修改记录:它在第一次添加、修改或删除时建立。")
                  : error.description());
}

} // namespace

frmHistory::frmHistory() {
    setObjectName(QStringLiteral("frmHistory"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("修改记录"));
    platform::setBackground(this, Grey);
    // Wide enough for the words of a change beside the row's keys, within a 1366 px screen.
    resize(session::TwipsSize(this, 19000, 8400));

    Frame1 = new QGroupBox(QStringLiteral("查询条件"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    // Makes a label and its text box as a pair. The label is stored through the reference first,
    // because the box is then created with it; the empty rectangles leave the placing to the grid
    // layout below.
    const auto field = [this](const char* label, const QString& caption, const char* box,
                              QLabel*& l) {
        l = platform::makeLabel(Frame1, QString::fromLatin1(label), caption, QRect());
        return platform::makeTextBox(Frame1, QString::fromLatin1(box), QRect(), l);
    };
    Text1 = field("Label1", QStringLiteral("学号:"), "Text1", Label1);
    Text2 = field("Label2", QStringLiteral("课程号或课程名称:"), "Text2", Label2);
    Text3 = field("Label3", QStringLiteral("用户:"), "Text3", Label3);
    Text4 = field("Label4", QStringLiteral("从(YYYY-MM-DD):"), "Text4", Label4);
    Text5 = field("Label5", QStringLiteral("到(YYYY-MM-DD):"), "Text5", Label5);
    auto* conditions = new QGridLayout(Frame1);
    conditions->addWidget(Label1, 0, 0);
    conditions->addWidget(Text1, 0, 1);
    conditions->addWidget(Label2, 0, 2);
    conditions->addWidget(Text2, 0, 3);
    conditions->addWidget(Label3, 0, 4);
    conditions->addWidget(Text3, 0, 5);
    conditions->addWidget(Label4, 1, 0);
    conditions->addWidget(Text4, 1, 1);
    conditions->addWidget(Label5, 1, 2);
    conditions->addWidget(Text5, 1, 3);
    // Columns 1, 3 and 5 hold the text boxes, so spare width goes to them and not to the labels.
    for (int c : {1, 3, 5})
        conditions->setColumnStretch(c, 1);

    Command1 =
        platform::makeButton(this, QStringLiteral("Command1"), QStringLiteral("查询"), QRect());
    Command2 =
        platform::makeButton(this, QStringLiteral("Command2"), QStringLiteral("关闭"), QRect());
    Command1->setDefault(true);

    DataGrid1Caption = platform::makeLabel(this, QStringLiteral("DataGrid1Caption"),
                                           QStringLiteral("修改记录(最新的在前)"), QRect());
    DataGrid1Caption->setAlignment(Qt::AlignCenter);
    DataGrid1 = new platform::DataGrid(this);
    DataGrid1->setObjectName(QStringLiteral("DataGrid1"));
    DataGrid1->setExportName(QStringLiteral("修改记录"));
    DataGrid1Caption->setBuddy(DataGrid1);
    DataGrid1->setAccessibleName(QStringLiteral("修改记录"));

    auto* buttons = new QVBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Command1);
    buttons->addWidget(Command2);
    buttons->addStretch(1);
    auto* layout = new QGridLayout(this);
    layout->addWidget(Frame1, 0, 0);
    layout->addLayout(buttons, 0, 1);
    layout->addWidget(DataGrid1Caption, 1, 0, 1, 2);
    layout->addWidget(DataGrid1, 2, 0, 1, 2);
    layout->setRowStretch(2, 1);
    layout->setColumnStretch(0, 1);

    platform::setTabOrder({Text1, Text2, Text3, Text4, Text5, Command1, Command2, DataGrid1});

    Adodc1 = new data::DataControl(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                                   data::Query(Columns + Newest), this);
    // A history of years: read as the grid needs it, never all at once.
    Adodc1->setFetchOnDemand(true);
    using Derived = platform::RecordsetModel::DerivedColumn;
    // Each function receives the values of the columns listed before it, in that order: for the
    // name, v[0] is 表名, v[1] the old value and v[2] the new one. Changing a list means changing
    // the indexes too. The columns are set before bind, since Shown names them.
    DataGrid1->recordsetModel()->setDerivedColumns(
        {Derived{NameColumn,
                 {QStringLiteral("表名"), OldColumn, NewColumn},
                 [](const QVariantList& v) -> QVariant {
                     const QString name =
                         data::history::studentName(v.value(0).toString(), v.value(1), v.value(2));
                     return name.isEmpty() ? QVariant() : QVariant(name);
                 }},
         Derived{WordsColumn,
                 {QStringLiteral("表名"), QStringLiteral("操作"), OldColumn, NewColumn},
                 [](const QVariantList& v) -> QVariant {
                     return data::history::words(v.value(0).toString(), v.value(1).toString(),
                                                 v.value(2), v.value(3));
                 }}});
    DataGrid1->bind(Adodc1, Shown);
    // The words take the room the values would: they stay in the export, not on screen.
    DataGrid1->horizontalHeader()->setStretchLastSection(true);
    // Finds the columns by name, so reordering Shown needs no change here.
    const auto hideValues = [this] {
        DataGrid1->setColumnHidden(int(Shown.indexOf(OldColumn)), true);
        DataGrid1->setColumnHidden(int(Shown.indexOf(NewColumn)), true);
    };
    hideValues();
    // A reset can make the header rebuild its sections and show the two columns again, so they are
    // hidden after each one. The connection is to the model present now, hence after bind.
    connect(DataGrid1->model(), &QAbstractItemModel::modelReset, this, hideValues);

    connect(Command1, &QPushButton::clicked, this, &frmHistory::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmHistory::Command2_Click);
    platform::pressOnEnterAndEscape(this, Command1, Command2);
}

void frmHistory::Form_Load() {
    session::CenterForm(this);
    try {
        Adodc1->refresh();
        DataGrid1->fitColumns();
    } catch (const data::DbError& error) {
        sayWhy(this, error);
    }
}

// The other three boxes are cleared so that a filter left from an earlier search can't narrow the
// result. The course may be given by number or by name, as the condition for Text2 tests both.
void frmHistory::ShowGrade(const QString& student, const QString& course) {
    Text1->setText(student);
    Text2->setText(course);
    Text3->clear();
    Text4->clear();
    Text5->clear();
    Command1_Click();
}

// Conditions and values grow in step: each ? needs one value, in the order the marks appear in the
// SQL. With all boxes blank there is no WHERE and the whole history is read.
void frmHistory::Command1_Click() {
    QStringList conditions;
    QVariantList values;
    // A blank box adds no condition. The argument times is the number of ? marks in the condition,
    // and the text is bound once for each.
    const auto equals = [&](QLineEdit* box, const QString& condition, int times) {
        const QString text = data::trimBlanks(box->text());
        if (text.isEmpty())
            return;
        conditions << condition;
        for (int i = 0; i < times; ++i)
            values << text;
    };
    equals(Text1, QStringLiteral("学号 = ?"), 1);
    // The parentheses keep the OR together when the conditions are joined with AND, which binds
    // tighter.
    equals(Text2, QStringLiteral("(课程号 = ? OR 课程名称 = ?)"), 2);
    equals(Text3, QStringLiteral("用户 = ?"), 1);
    // A day as the rows record it: the range takes whole days, both ends included.
    const struct {
        QLineEdit* box;
        const char* condition;
        const char* time;
    } days[] = {{Text4, "时间 >= ?", " 00:00:00"}, {Text5, "时间 <= ?", " 23:59:59"}};
    for (const auto& day : days) {
        const QString text = data::trimBlanks(day.box->text());
        if (text.isEmpty())
            continue;
        const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
        // A date such as 2026-02-30 ends here, before the record source is touched, so the grid
        // keeps its present rows.
        if (!date.isValid()) {
            say(this, QStringLiteral("日期请按 YYYY-MM-DD 输入,例如 2026-09-01。"));
            day.box->setFocus();
            return;
        }
        conditions << QString::fromUtf8(day.condition);
        // With 2026-09-01 in both boxes the bounds are 2026-09-01 00:00:00 and 2026-09-01
        // 23:59:59, which is that whole day.
        values << date.toString(QStringLiteral("yyyy-MM-dd")) + QString::fromLatin1(day.time);
    }
    const QString where = conditions.isEmpty()
                              ? QString()
                              : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    try {
        // What the user typed travels only in values; the SQL text is put together from fixed
        // pieces.
        Adodc1->setRecordSource(data::Query(Columns + where + Newest, values));
        Adodc1->refresh();
        DataGrid1->fitColumns();
        // Reached only when the refresh succeeded, so an empty result here means that no row
        // matched.
        if (Adodc1->pagedResult()->isEmpty())
            say(this, QStringLiteral("没有相应的修改记录。"));
    } catch (const data::DbError& error) {
        sayWhy(this, error);
    }
}

void frmHistory::Command2_Click() {
    platform::Forms::unload(this);
}

} // namespace queries
