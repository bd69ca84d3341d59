#pragma once

#include "grades/ClassGradeSheet.h"

#include <QList>
#include <QString>
#include <QStringList>

// The reads and the save of 按班级录入成绩: a class's students with their scores for one course,
// and every changed score written in one transaction with its history rows.
namespace grades {

struct CourseChoice {
    QString number;
    QString name;
    // "C201 概率论", as the window's list shows it.
    QString text() const;
};

// Every course, by number. Throws DbError.
QList<CourseChoice> ClassGradeCourses();
// Every class that has a student, in order. Throws DbError.
QStringList ClassGradeClasses();

// The class's students in 学号 order, each with the scores of their scored grades for the
// course. Throws DbError.
QList<ClassGradeSheet::Student> ReadClassGrades(const CourseChoice& course,
                                                const QString& className);

struct ClassGradeChange {
    ClassGradeSheet::Student read; // as the window read it
    QString score;                 // the new score, empty to delete the grade
};

struct ClassGradeSaveResult {
    int added = 0;
    int changed = 0;
    int deleted = 0;
    // The students (学号) whose grades another clerk changed since the window read them; when
    // there are any, nothing was saved.
    QStringList changedMeanwhile;
};

// Writes the changes in one transaction: a new score is added, a changed one updated with its
// band word, an emptied one deleted, each with its history row. Before writing, every changed
// student's grades are read again inside the transaction; when one differs from what the
// window read, nothing is written and the result names them. Throws DbError (nothing saved).
ClassGradeSaveResult SaveClassGrades(const CourseChoice& course, const QString& className,
                                     const QList<ClassGradeChange>& changes);

} // namespace grades
