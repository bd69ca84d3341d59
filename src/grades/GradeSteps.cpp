#include "grades/GradeSteps.h"

#include "data/Recordset.h"
#include "data/Values.h"
#include "session/LookUp.h"
#include "session/ModuleMain.h"

#include <memory>

namespace grades {

using data::trimBlanks;

bool CourseOnFile(const QString& courseNumber, const QString& courseName) {
    return session::FindsRow(
               data::Query(QStringLiteral("SELECT * FROM 课程 WHERE 课程号 = ? AND 课程名称 = ?"),
                           {trimBlanks(courseNumber), trimBlanks(courseName)}))
        .value_or(false);
}

std::optional<bool> HasScoredGrade(const QString& courseName,
                                   const std::optional<QString>& courseNumber,
                                   const QString& student) {
    if (!courseNumber)
        return session::FindsRow(data::Query(
            QStringLiteral("SELECT 课程名称 FROM 学生与课程 WHERE 课程名称 = ? AND 学号 = ? AND "
                           "成绩 IS NOT NULL"),
            {trimBlanks(courseName), trimBlanks(student)}));
    return session::FindsRow(
        data::Query(QStringLiteral("SELECT 课程名称 FROM 学生与课程 WHERE 课程名称 = ? AND "
                                   "课程号 = ? AND 学号 = ? AND 成绩 IS NOT NULL"),
                    {trimBlanks(courseName), trimBlanks(*courseNumber), trimBlanks(student)}));
}

void AppendGrade(data::Recordset& grades, const GradeTexts& typed) {
    try {
        grades.addNew();
        grades.setValue(QStringLiteral("课程号"), typed.courseNumber);
        grades.setValue(QStringLiteral("学号"), typed.student);
        grades.setValue(QStringLiteral("成绩"), typed.score);
        grades.setValue(QStringLiteral("课程名称"), typed.courseName);
        grades.setValue(QStringLiteral("备注"), typed.remark);
        grades.update();
    } catch (const data::DbError&) {
        grades.cancelUpdate();
        throw;
    }
}

void ChangeScoredGrade(const GradeTexts& typed) {
    const std::unique_ptr<data::Recordset> grade = session::Db().execute(data::Query(
        QStringLiteral(
            "SELECT * FROM 学生与课程 WHERE 课程号 = ? AND 课程名称 = ? AND 学号 = ? AND "
            "成绩 IS NOT NULL"),
        {trimBlanks(typed.courseNumber), trimBlanks(typed.courseName), trimBlanks(typed.student)}));
    try {
        grade->setValue(QStringLiteral("成绩"), typed.score);
        grade->setValue(QStringLiteral("备注"), typed.remark);
        grade->update();
    } catch (const data::DbError&) {
        grade->close();
        throw;
    }
    grade->close();
}

bool DeleteGrade(const GradeTexts& typed) {
    const std::unique_ptr<data::Recordset> grade = session::Db().execute(data::Query(
        QStringLiteral("SELECT * FROM 学生与课程 WHERE 课程名称 = ? AND 课程号 = ? AND 学号 = ?"),
        {trimBlanks(typed.courseName), trimBlanks(typed.courseNumber), trimBlanks(typed.student)}));
    const bool found = !grade->eof();
    try {
        if (found)
            grade->deleteCurrent();
    } catch (const data::DbError&) {
        grade->close();
        throw;
    }
    grade->close();
    return found;
}

} // namespace grades
