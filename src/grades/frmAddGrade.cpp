/*
 * Runs a window in which one grade is typed and then added, changed or deleted. Form_Load fills
 * the lists from 课程 and the band words, but what counts is the text in the boxes, which each
 * handler reads anew when its button is clicked. Adding and changing go through the same stages:
 * empty inputs, look-ups, the match of remark and score, then the write in GradeSteps. Additions
 * use the record set of Adodc1, the other two writes open their own. The inputs are emptied after
 * each successful write.
 */
#include "grades/frmAddGrade.h"

#include "data/Errors.h"
#include "data/Recordset.h"
#include "data/Values.h"
#include "grades/GradeBands.h"
#include "grades/GradeSteps.h"
#include "grades/RemarkMatchesScore.h"
#include "platform/Controls.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace grades {

namespace {

const QColor PaleYellow(0xFF, 0xFF, 0xC0);
const QColor Grey(0xC0, 0xC0, 0xC0);

// A list entry read from a row; a Null cannot be listed.
QString listText(const data::Recordset& rows, const QString& column) {
    const QVariant value = rows.value(column);
    // The throw leaves the filling loop in Form_Load: entries listed before this row remain, and
    // the rows after it are not read.
    if (value.isNull())
        throw data::DbError(
            data::ErrorCode::Mismatch,
            QStringLiteral("课程表中有一行的“%1”为空,无法列入选择框。").arg(column));
    return data::displayText(value);
}

// Shows a text in an editable list's box with no entry picked: filling a list picks its first
// entry, which must neither replace the text shown nor count as the operator's choice.
void setBoxText(QComboBox* box, const QString& text) {
    // The order matters: deselecting the entry also clears the text of an editable box, so the
    // text has to be set afterwards.
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

} // namespace

frmAddGrade::frmAddGrade() {
    setObjectName(QStringLiteral("frmAddGrade"));
    setWindowTitle(QStringLiteral("Form2"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    resize(session::TwipsSize(this, 5640, 3540));
    platform::setBackground(this, Grey);
    auto twips = [this](double x, double y, double w, double h) {
        return session::TwipsRect(this, x, y, w, h);
    };
    auto caption = [&](const char* name, const QString& text, double y) {
        return platform::makeLabel(this, QString::fromLatin1(name), text, twips(240, y, 1095, 300));
    };
    auto combo = [&](const char* name, QLabel* label, double y) {
        return platform::makeComboBox(this, QString::fromLatin1(name),
                                      twips(1380, y - 30, 2295, 330), label, PaleYellow);
    };
    Label1 = caption("Label1", QStringLiteral("课程号："), 360);
    Combo1 = combo("Combo1", Label1, 360);
    Label2 = caption("Label2", QStringLiteral("课程名称："), 960);
    Combo2 = combo("Combo2", Label2, 960);
    Label3 = caption("Label3", QStringLiteral("学号："), 1560);
    // The rectangle follows the rule of the combo helper by hand: 1530 is the caption's 1560 less
    // 30.
    Text2 = platform::makeTextBox(this, QStringLiteral("Text2"), twips(1380, 1530, 2295, 330),
                                  Label3, platform::Echo::Normal, PaleYellow);
    Label4 = caption("Label4", QStringLiteral("成绩："), 2160);
    Text3 = platform::makeTextBox(this, QStringLiteral("Text3"), twips(1380, 2130, 2295, 330),
                                  Label4, platform::Echo::Normal, PaleYellow);
    Label5 = caption("Label5", QStringLiteral("备注："), 2760);
    Combo3 = combo("Combo3", Label5, 2760);
    Command1 = platform::makeButton(this, QStringLiteral("Command1"), QStringLiteral("添加"),
                                    twips(4080, 330, 1095, 375));
    Command2 = platform::makeButton(this, QStringLiteral("Command2"), QStringLiteral("更改"),
                                    twips(4080, 1050, 1095, 375));
    Command3 = platform::makeButton(this, QStringLiteral("Command3"), QStringLiteral("删除"),
                                    twips(4080, 1770, 1095, 375));
    Command4 = platform::makeButton(this, QStringLiteral("Command4"), QStringLiteral("退出"),
                                    twips(4080, 2490, 1095, 375));
    // The operator replaces this placeholder with a course number.
    setBoxText(Combo1, QStringLiteral("Combo1"));

    // The order has to be set after all nine controls exist. Tab runs through the four buttons
    // first and then the inputs, with the course number last.
    platform::setTabOrder(
        {Command1, Command2, Command3, Command4, Text2, Text3, Combo2, Combo3, Combo1});
    Command1->setFocus();

    Adodc1 = new data::DataControl(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                                   data::Query(QStringLiteral("学生与课程")), this);

    HistoryAction = new QAction(QStringLiteral("查看修改记录"), this);
    HistoryAction->setObjectName(QStringLiteral("HistoryAction"));
    addAction(HistoryAction);
    // With this policy Qt builds the context menu from the actions added to the widget, so both
    // this line and addAction are needed for the entry to appear.
    setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(HistoryAction, &QAction::triggered, this, &frmAddGrade::HistoryAction_Triggered);

    connect(Command1, &QPushButton::clicked, this, &frmAddGrade::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmAddGrade::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmAddGrade::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &frmAddGrade::Command4_Click);
}

// The texts are trimmed just as the grade look-ups trim them. Only the student and the course
// number are passed; the course name plays no part in the history request.
void frmAddGrade::HistoryAction_Triggered() {
    session::ShowGradeHistory(data::trimBlanks(Text2->text()),
                              data::trimBlanks(Combo1->currentText()));
}

// The two steps are independent: when the refresh fails, the error is shown and the lists are
// filled all the same, because they come from a query of their own.
void frmAddGrade::Form_Load() {
    session::CenterForm(this);
    try {
        Adodc1->refresh();
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
    }
    // Filling a list must not replace what the boxes show.
    const QString number = Combo1->currentText();
    // Put aside before the first addItem, which makes the first entry current in an empty list and
    // so overwrites the box.
    const QString name = Combo2->currentText();
    const QString remark = Combo3->currentText();
    std::unique_ptr<data::Recordset> courses;
    try {
        courses =
            session::Db().execute(data::Query(QStringLiteral("SELECT 课程名称,课程号 FROM 课程")));
        courses->moveFirst();
        while (!courses->eof()) {
            // Both lists are filled from the same row, so equal positions belong to the same
            // course. The operator may still combine a number and a name from different rows,
            // which CourseExists detects when a grade is added.
            Combo1->addItem(listText(*courses, QStringLiteral("课程号")));
            Combo2->addItem(listText(*courses, QStringLiteral("课程名称")));
            courses->moveNext();
        }
        courses->close();
        Combo3->addItems(BandWords());
    } catch (const data::DbError& error) {
        // The band words are not listed either; a remark can still be typed.
        if (courses)
            courses->close();
        platform::MsgBox(error.description());
    }
    // Reached after a failure too, so the boxes get their earlier texts back whether the lists are
    // full, cut short or empty.
    setBoxText(Combo1, number);
    setBoxText(Combo2, name);
    setBoxText(Combo3, remark);
}

std::optional<bool> frmAddGrade::CourseExists() {
    return CourseOnFile(Combo1->currentText(), Combo2->currentText());
}

// The number is always passed along, so a grade under the same course name but another number does
// not count. A failed look-up stays without a value instead of turning into true or false.
std::optional<bool> frmAddGrade::IsNewGrade() {
    const std::optional<bool> found =
        HasScoredGrade(Combo2->currentText(), Combo1->currentText(), Text2->text());
    if (!found)
        return std::nullopt;
    return !*found;
}

// The values must follow the order of the fields in GradeTexts. All five are QString, so a swapped
// pair would still compile and store, say, the remark as the score.
GradeTexts frmAddGrade::typed() const {
    return {Combo1->currentText(), Combo2->currentText(), Text2->text(), Text3->text(),
            Combo3->currentText()};
}

// The combo boxes are emptied through setBoxText because QComboBox::clear() would remove their
// entries as well.
void frmAddGrade::clearInputs() {
    setBoxText(Combo1, QString());
    setBoxText(Combo2, QString());
    setBoxText(Combo3, QString());
    Text2->clear();
    Text3->clear();
}

// Adds a grade once each check has passed. The look-ups come before the write so that the usual
// refusals get a plain message; a row that appears in between is caught as a duplicate when
// saving.
void frmAddGrade::Command1_Click() {
    struct Required {
        QWidget* control;
        QString text;
        const char* message;
        bool focus;
    };
    // The order of the rows is the order of the checks, and the first empty input ends the click.
    // For the remark alone the focus is left where it was.
    const Required required[] = {
        {Combo1, Combo1->currentText(), "课程号不能为空,请输入课程号!", true},
        {Combo2, Combo2->currentText(), "课程名称不能为空,请输入课程名称!", true},
        {Text2, Text2->text(), "学号不能为空,请输入学号!", true},
        {Text3, Text3->text(), "成绩不能为空!", true},
        {Combo3, Combo3->currentText(), "备注不能为空,请输入备注!", false},
    };
    for (const Required& r : required) {
        if (r.text.isEmpty()) {
            // The messages are kept as plain char strings, so they have to be decoded as UTF-8 to
            // show the Chinese text.
            platform::MsgBox(QString::fromUtf8(r.message));
            if (r.focus)
                r.control->setFocus();
            return;
        }
    }
    // A look-up that failed has said why; it is never read as an answer.
    const std::optional<bool> isNew = IsNewGrade();
    if (!isNew)
        return;
    if (!*isNew) {
        platform::MsgBox(QStringLiteral("这个成绩已经有了,不能再添加!"));
        return;
    }
    const std::optional<bool> courseExists = CourseExists();
    if (!courseExists)
        return;
    if (!*courseExists) {
        platform::MsgBox(QStringLiteral("没有这个课程,不能添加!"));
        // An unknown course empties all the inputs, whereas the other refusals in this handler
        // leave them for correction.
        clearInputs();
        Combo1->setFocus();
        return;
    }
    // A score of 85 needs 良好 and one of 90 needs 优异. For a score that is no number, the conversion
    // error is shown first and this message follows.
    if (!RemarkMatchesScore(Text3->text(), Combo3->currentText())) {
        platform::MsgBox(QStringLiteral("成绩和备注不匹配,请核对!"));
        return;
    }
    try {
        // ensureRecordset() is called inside the try block, so a failure to provide the set is
        // shown like a failure to save.
        AppendGrade(Adodc1->ensureRecordset(), typed());
    } catch (const data::DbError& error) {
        // Another clerk added the grade after the look-up: the look-up's own answer.
        platform::MsgBox(data::isDuplicate(error) ? QStringLiteral("这个成绩已经有了,不能再添加!")
                                                  : error.description());
        return;
    }
    platform::MsgBox(QStringLiteral("添加成功!"));
    clearInputs();
}

// Changes the score and remark of an existing grade. Unlike adding, it starts its checks with the
// student number and does not move the focus to the empty input.
void frmAddGrade::Command2_Click() {
    const std::pair<QString, const char*> required[] = {
        {Text2->text(), "该项不能为空,请输入学号!"},
        {Text3->text(), "该项不能为空,请输入成绩!"},
        {Combo1->currentText(), "该项不能为空,请输入课程号!"},
        {Combo2->currentText(), "该项不能为空,请输入课程名称!"},
        {Combo3->currentText(), "该项不能为空,请输入备注!"},
    };
    for (const auto& [text, message] : required) {
        if (text.isEmpty()) {
            platform::MsgBox(QString::fromUtf8(message));
            return;
        }
    }
    // A look-up that failed has said why; it is never read as an answer.
    const std::optional<bool> isNew = IsNewGrade();
    if (!isNew)
        return;
    // The look-up used for adding is read the other way round here: a new grade means there is
    // nothing to change.
    if (*isNew) {
        platform::MsgBox(QStringLiteral("没有该课程成绩,不能修改!"));
        return;
    }
    if (!RemarkMatchesScore(Text3->text(), Combo3->currentText())) {
        platform::MsgBox(QStringLiteral("成绩和备注不匹配,请核对!"));
        return;
    }
    try {
        // The flag must match the way IsNewGrade searched, by number and name. ChangeScoredGrade
        // repeats that search when it finds no row, and false means the grade has gone since,
        // hence the same message as above.
        if (!ChangeScoredGrade(typed(), LookedUp::ByNumberAndName)) {
            platform::MsgBox(QStringLiteral("没有该课程成绩,不能修改!"));
            return;
        }
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
        return;
    }
    platform::MsgBox(QStringLiteral("修改成功!"));
    // Emptied only after a successful change; each earlier return keeps the texts, so the operator
    // can correct one value and try again.
    clearInputs();
    Combo1->setFocus();
}

// No look-up comes first: DeleteGrade itself reports whether there was a row. It uses the course
// number, course name and student from typed() and ignores the score and remark, so those two
// boxes may hold anything.
void frmAddGrade::Command3_Click() {
    if (platform::MsgBox(QStringLiteral("你的操作将会删除当前的纪录，你确信吗？"),
                         platform::Buttons::OkCancel, platform::Icon::None,
                         QStringLiteral("警告")) != platform::Answer::Ok)
        return;
    try {
        if (!DeleteGrade(typed())) {
            // The inputs are kept in this case, so a mistyped number can be corrected without
            // entering the rest again.
            platform::MsgBox(QStringLiteral("没有这条记录,无法删除!"));
            return;
        }
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
        return;
    }
    platform::MsgBox(QStringLiteral("删除成功!"));
    clearInputs();
}

void frmAddGrade::Command4_Click() {
    platform::Forms::unload(this);
}

} // namespace grades
