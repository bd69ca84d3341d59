/*
 * Runs a small dialog over the 课程 table: the clerk types a number, a name and a teacher to add a
 * course, or a number alone to delete one. Adding checks the three texts, asks the database
 * whether the number is free and then appends through Adodc1, while deleting runs its own query
 * and removes the row it finds. The number is trimmed of blanks for both look-ups. Database errors
 * end as message boxes here, and the typed texts are kept when an add fails so they can be
 * corrected.
 */
#include "grades/DlgCourse.h"

#include "data/Errors.h"
#include "data/Recordset.h"
#include "data/Values.h"
#include "platform/Controls.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/LookUp.h"
#include "session/ModuleMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace grades {

namespace {

const QColor PaleGreen(0xC0, 0xFF, 0xC0);

} // namespace

DlgCourse::DlgCourse() {
    setObjectName(QStringLiteral("DlgCourse"));
    setWindowTitle(QStringLiteral("课程录入"));
    // With CustomizeWindowHint the title bar shows just the parts named here, the title and the
    // close button.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // At 1440 twips to the inch, 4800 by 2160 is 3⅓ by 1½ inches.
    setFixedSize(session::TwipsSize(this, 4800, 2160));
    auto twips = [this](double x, double y, double w, double h) {
        return session::TwipsRect(this, x, y, w, h);
    };
    auto caption = [&](const char* name, const QString& text, double y) {
        QLabel* label =
            platform::makeLabel(this, QString::fromLatin1(name), text, twips(240, y, 1095, 300));
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        return label;
    };
    // The box starts 30 twips above its caption and is 30 taller, so their bottoms meet: for y =
    // 360 the caption runs from 360 to 660 and the box from 330 to 660.
    auto box = [&](const char* name, QLabel* label, double y) {
        return platform::makeTextBox(this, QString::fromLatin1(name),
                                     twips(1380, y - 30, 1875, 330), label, platform::Echo::Normal,
                                     PaleGreen);
    };
    Label1 = caption("Label1", QStringLiteral("课程号:"), 360);
    Text1 = box("Text1", Label1, 360);
    Label2 = caption("Label2", QStringLiteral("课程名称:"), 900);
    Text2 = box("Text2", Label2, 900);
    Label3 = caption("Label3", QStringLiteral("授课老师:"), 1440);
    Text3 = box("Text3", Label3, 1440);
    Command1 = platform::makeButton(this, QStringLiteral("Command1"), QStringLiteral("添加(&A)"),
                                    twips(3480, 270, 1095, 375));
    Command2 = platform::makeButton(this, QStringLiteral("Command2"), QStringLiteral("删除(&D)"),
                                    twips(3480, 810, 1095, 375));
    Command15 = platform::makeButton(this, QStringLiteral("Command15"), QStringLiteral("关闭"),
                                     twips(3480, 1350, 1095, 375));
    Command15->setDefault(true);

    platform::setTabOrder({Command15, Command1, Text1, Text2, Text3, Command2});
    Command15->setFocus();

    Adodc1 = new data::DataControl(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                                   data::Query(QStringLiteral("课程")), this);

    connect(Command1, &QPushButton::clicked, this, &DlgCourse::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &DlgCourse::Command2_Click);
    connect(Command15, &QPushButton::clicked, this, &DlgCourse::Command15_Click);
}

// A failed read leaves the dialog open. Command1_Click asks for the recordset again through
// ensureRecordset and reports its own failure.
void DlgCourse::Form_Load() {
    session::CenterForm(this);
    try {
        Adodc1->refresh();
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
    }
}

// Turns the look-up's answer round: a row found gives false, no row gives true, and a failed
// look-up gives no value. Callers must test for a value first, because the optional itself counts
// as true even when it holds false.
std::optional<bool> DlgCourse::IsNewCourseNumber() {
    const std::optional<bool> found =
        session::FindsRow(data::Query(QStringLiteral("SELECT 课程号 FROM 课程 WHERE 课程号 = ?"),
                                      {data::trimBlanks(Text1->text())}));
    if (!found)
        return std::nullopt;
    return !*found;
}

// Each check stops at the first fault it meets, so the clerk sees one message at a time, and the
// table is not touched until the number has been looked up.
void DlgCourse::Command1_Click() {
    if (Text1->text().isEmpty()) {
        platform::MsgBox(QStringLiteral("该项不能为空,请输入课程号!"));
        return;
    }
    if (Text2->text().isEmpty()) {
        platform::MsgBox(QStringLiteral("该项不能为空,请输入课程名称!"));
        return;
    }
    if (Text3->text().isEmpty()) {
        platform::MsgBox(QStringLiteral("该项不能为空,请输入授课老师姓名!"));
        return;
    }
    // Said alike when the look-up finds the number and when a server refuses the row because
    // another clerk added the number after the look-up.
    const auto refuseNumber = [this] {
        platform::MsgBox(QStringLiteral("课程重复,请另外输入一门课程!"));
        Text1->setFocus();
    };
    // A look-up that failed has said why; it is never read as an answer.
    const std::optional<bool> isNew = IsNewCourseNumber();
    if (!isNew)
        return;
    if (!*isNew) {
        refuseNumber();
        return;
    }
    // Declared outside the try so the handler can tell how far the add got: still null when
    // ensureRecordset threw, and then there is no half-made row to cancel.
    data::Recordset* courses = nullptr;
    try {
        courses = &Adodc1->ensureRecordset();
        courses->addNew();
        courses->setValue(QStringLiteral("课程号"), Text1->text());
        courses->setValue(QStringLiteral("课程名称"), Text2->text());
        courses->setValue(QStringLiteral("授课老师"), Text3->text());
        courses->update();
    } catch (const data::DbError& error) {
        // The refused row is dropped, so no later save can store it half-filled.
        if (courses)
            courses->cancelUpdate();
        if (data::isDuplicate(error))
            refuseNumber();
        else
            platform::MsgBox(error.description());
        return;
    }
    // Reached after a successful save only, so the boxes are emptied for the next course.
    Text1->clear();
    Text2->clear();
    Text3->clear();
    Text1->setFocus();
    platform::MsgBox(QStringLiteral("添加成功!"));
}

// Deletes by the number alone; the name and teacher boxes are not compared with the row. The
// confirmation comes before the check for an empty number.
void DlgCourse::Command2_Click() {
    if (platform::MsgBox(QStringLiteral("你的操作将会删除当前的纪录，你确信吗？"),
                         platform::Buttons::OkCancel, platform::Icon::None,
                         QStringLiteral("警告")) != platform::Answer::Ok)
        return;
    if (Text1->text().isEmpty()) {
        platform::MsgBox(QStringLiteral("该项不能为空,请输入课程号!"));
        return;
    }
    // Kept outside the try so the handler can close it. It is still null when execute itself
    // threw.
    std::unique_ptr<data::Recordset> course;
    try {
        course =
            session::Db().execute(data::Query(QStringLiteral("SELECT * FROM 课程 WHERE 课程号 = ?"),
                                              {data::trimBlanks(Text1->text())}));
        // The course row alone: its grades stay, still naming the course. None to delete also
        // when another clerk deleted it after the look-up.
        const bool deleted = !course->eof() && course->deleteCurrent();
        // Closed before a message box opens, so the recordset is not held while the clerk reads.
        course->close();
        if (!deleted) {
            platform::MsgBox(QStringLiteral("没有该课程,无法删除!"), platform::Buttons::Ok,
                             platform::Icon::Exclamation, QStringLiteral("警告"));
            Text1->clear();
            return;
        }
    } catch (const data::DbError& error) {
        if (course)
            course->close();
        platform::MsgBox(error.description());
        return;
    }
    Text1->clear();
    Text2->clear();
    Text3->clear();
    Text1->setFocus();
    platform::MsgBox(QStringLiteral("删除成功!"));
}

void DlgCourse::Command15_Click() {
    platform::Forms::unload(this);
}

void DlgCourse::reject() {
    Command15_Click();
}

} // namespace grades
