/*
 * Checks a student's entries before they are stored, by finding the first required field left
 * empty and by looking the typed number up among the students.
 */
#include "students/StudentChecks.h"

#include "data/Values.h"
#include "platform/MessageBox.h"
#include "session/LookUp.h"
#include "students/StudentControls.h"

namespace students {

// The table's order is the order of the checks. With name and phone both empty, only the name is
// reported; the phone comes up on a later call.
bool requiredStudentFieldsFilled(const RequiredStudentFields& f, QWidget* owner,
                                 const std::function<void(const QString&)>& plain) {
    struct Required {
        QWidget* control;
        const char* message;
        bool warning;
    };
    const Required required[] = {
        {f.number, "请输入学号!", true},
        {f.name, "请输入名字!", true},
        {f.sex, "请输入性别!", true},
        {f.nation, "请输入民族!", false},
        {f.parents, "请输入父母姓名!", true},
        {f.birth, "请输入出生年月!出生年月应输入日期格式(YYYY-MM-DD)!", true},
        {f.address, "请输入地址!", true},
        {f.postcode, "请输入邮政编码!", true},
        {f.className, "请输入班级!", true},
        {f.major, "请输入专业!", true},
        {f.department, "请输入院系!", true},
        {f.phone, "请输入电话号码!", true},
    };
    for (const Required& r : required) {
        // textOf gives an empty string for a control type it does not know, so such a control
        // would count as unfilled.
        if (look::textOf(r.control).isEmpty()) {
            if (r.warning)
                platform::MsgBox(QString::fromUtf8(r.message), platform::Buttons::Ok,
                                 platform::Icon::Exclamation, QStringLiteral("警告"), owner);
            else
                plain(QString::fromUtf8(r.message));
            r.control->setFocus();
            return false;
        }
    }
    return true;
}

// A row found means the number is taken and gives false. Callers must test for a value before
// reading the answer.
std::optional<bool> isNewStudentNumber(const QString& typed) {
    const std::optional<bool> found = session::FindsRow(data::Query(
        QStringLiteral("SELECT 学号 FROM 学生 WHERE 学号 = ?"), {data::trimBlanks(typed)}));
    if (!found)
        return std::nullopt;
    return !*found;
}

} // namespace students
