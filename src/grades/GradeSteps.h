#pragma once

#include <QString>

#include <optional>

namespace data {
class Recordset;
}

// The grade look-ups and writes that the grade entry form and the browser's grade panel share.
// Each form keeps its own checks, messages and their order, and its focus; the look-ups compare
// the texts trimmed of blanks, the writes store them exactly as typed.
namespace grades {

struct GradeTexts {
    QString courseNumber;
    QString courseName;
    QString student;
    QString score;
    QString remark;
};

// Whether one row of 课程 has both the number and the name; no answer on a failure, after its
// description was shown.
std::optional<bool> CourseOnFile(const QString& courseNumber, const QString& courseName);

// Whether the student has a scored grade under the course name (and number, when given); no
// answer on a failure, after its description was shown.
std::optional<bool> HasScoredGrade(const QString& courseName,
                                   const std::optional<QString>& courseNumber,
                                   const QString& student);

// Appends the grade to the set (课程号, 学号, 成绩, 课程名称, 备注, in this order) and saves
// it. Throws DbError; the refused row is dropped first, so no later save stores it.
void AppendGrade(data::Recordset& grades, const GradeTexts& typed);

// How a form looked up the grade it is about to change: under the course name alone (the
// browser's grade panel) or under the course number and name (the grade entry form).
enum class LookedUp { ByName, ByNumberAndName };

// Sets the score and remark of the student's scored grade for the course. Only that row: one
// without a score beside it must not take the new score, or the student would hold two scored
// grades for the course. False when the grade the form's look-up found is gone (another clerk
// deleted it meanwhile): the form says so as when its look-up finds none. Throws DbError, also
// when no row has the course number while the look-up still finds a grade (a grade recorded
// under another number for the name) and when another clerk changed the row meanwhile.
bool ChangeScoredGrade(const GradeTexts& typed, LookedUp lookedUp);

// Deletes the first grade of the student under the course number and name, whatever its score;
// false when there is none, also when another clerk deleted it between the look-up and the
// delete. Throws DbError.
bool DeleteGrade(const GradeTexts& typed);

} // namespace grades
