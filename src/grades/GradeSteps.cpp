/*
 * Looks up, appends, changes and deletes grade rows in 学生与课程 for the forms, and checks a course
 * against 课程. The look-ups hand their query to session::FindsRow and answer with an optional,
 * while the writes throw data::DbError and leave the message to the caller. Appending works on a
 * record set the caller owns; changing and deleting open a set of their own and close it on each
 * way out.
 */
#include "grades/GradeSteps.h"

#include "data/Recordset.h"
#include "data/Values.h"
#include "session/LookUp.h"
#include "session/ModuleMain.h"

#include <memory>

namespace grades {

using data::trimBlanks;

// Both values must sit in the same row: the number of one course with the name of another gives
// false.
std::optional<bool> CourseOnFile(const QString& courseNumber, const QString& courseName) {
    return session::FindsRow(
        data::Query(QStringLiteral("SELECT * FROM 课程 WHERE 课程号 = ? AND 课程名称 = ?"),
                    {trimBlanks(courseNumber), trimBlanks(courseName)}));
}

// Rows without a score are passed over, so a student who merely has an unscored row for the course
// counts as having no grade yet. Without a number, a grade under any course of that name is
// enough.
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
        // Rethrown unchanged, so the caller can still ask data::isDuplicate about it and choose
        // the message.
        throw;
    }
}

bool ChangeScoredGrade(const GradeTexts& typed, LookedUp lookedUp) {
    // Runs before the try block: if the query fails there is no set to close, and the error goes
    // straight to the caller.
    const std::unique_ptr<data::Recordset> grade = session::Db().execute(data::Query(
        QStringLiteral(
            "SELECT * FROM 学生与课程 WHERE 课程号 = ? AND 课程名称 = ? AND 学号 = ? AND "
            "成绩 IS NOT NULL"),
        {trimBlanks(typed.courseNumber), trimBlanks(typed.courseName), trimBlanks(typed.student)}));
    // Tells when an error arose. NotFound raised by update() means the row has vanished and
    // becomes false; the same number raised earlier is passed on as an error.
    bool writing = false;
    try {
        if (grade->eof()) {
            // Gone since the form's look-up found it, when that look-up now finds none; else the
            // grade is under another course number and setting the values below fails.
            const std::optional<bool> found = HasScoredGrade(typed.courseName,
                                                             lookedUp == LookedUp::ByNumberAndName
                                                                 ? std::optional(typed.courseNumber)
                                                                 : std::nullopt,
                                                             typed.student);
            // Only a definite no ends here. A failed look-up, like one that found a grade, goes on
            // to the assignments below.
            if (found && !*found) {
                grade->close();
                return false;
            }
        }
        // Just the score and the remark are assigned; the course and student values that identify
        // the row stay as stored.
        grade->setValue(QStringLiteral("成绩"), typed.score);
        grade->setValue(QStringLiteral("备注"), typed.remark);
        writing = true;
        grade->update();
    } catch (const data::DbError& error) {
        grade->close();
        // The row was deleted between the set's reading and its save.
        if (writing && error.number() == data::ErrorCode::NotFound)
            return false;
        throw;
    }
    grade->close();
    return true;
}

bool DeleteGrade(const GradeTexts& typed) {
    const std::unique_ptr<data::Recordset> grade = session::Db().execute(data::Query(
        QStringLiteral("SELECT * FROM 学生与课程 WHERE 课程名称 = ? AND 课程号 = ? AND 学号 = ?"),
        {trimBlanks(typed.courseName), trimBlanks(typed.courseNumber), trimBlanks(typed.student)}));
    bool deleted = false;
    try {
        // A row another clerk deleted after the set read it is not there to delete either.
        if (!grade->eof())
            deleted = grade->deleteCurrent();
    } catch (const data::DbError&) {
        grade->close();
        throw;
    }
    // The set is closed before the result is handed back; deleted is still false here when the
    // query found no row.
    grade->close();
    return deleted;
}

} // namespace grades
