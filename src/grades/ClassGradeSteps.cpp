#include "grades/ClassGradeSteps.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/History.h"
#include "data/Recordset.h"
#include "data/Session.h"
#include "data/Values.h"
#include "grades/GradeBands.h"
#include "grades/GradeSteps.h"
#include "session/ModuleMain.h"

#include <QHash>
#include <QSet>
#include <QSqlError>

#include <memory>

namespace grades {

namespace {

const QString ScoredGradesOfClass = QStringLiteral(
    "SELECT * FROM 学生与课程 WHERE 课程号 = ? AND 课程名称 = ? AND 成绩 IS NOT NULL AND "
    "学号 IN (SELECT 学号 FROM 学生 WHERE 班级 = ?)");

// Every row of a set, through take; closes the set, also on a failure.
template <typename Take> void eachRow(data::Recordset& rows, Take take) {
    try {
        if (!rows.eof())
            rows.moveFirst();
        while (!rows.eof()) {
            take(rows);
            rows.moveNext();
        }
    } catch (...) {
        rows.close();
        throw;
    }
    rows.close();
}

// The scores of the class's scored grades for the course by 学号, in the table's order.
QHash<QString, QStringList> scoresByStudent(data::Recordset& grades) {
    QHash<QString, QStringList> scores;
    eachRow(grades, [&](data::Recordset& row) {
        scores[data::displayText(row.value(QStringLiteral("学号")))]
            << data::displayText(row.value(QStringLiteral("成绩")));
    });
    return scores;
}

data::Query scoredGrades(const CourseChoice& course, const QString& className) {
    return data::Query(ScoredGradesOfClass, {course.number, course.name, className});
}

// The save's own transaction: begun with the file's write lock, rolled back unless committed.
class SaveTransaction {
public:
    explicit SaveTransaction(data::Session& session) : m_session(session) {
        QSqlDatabase db = session.database();
        const data::ServerWait wait(session);
        const QString error = data::history::begin(db);
        if (!error.isEmpty())
            throw data::DbError(data::ErrorCode::Error, error);
        m_open = true;
    }
    ~SaveTransaction() {
        if (m_open)
            rollback();
    }
    SaveTransaction(const SaveTransaction&) = delete;
    SaveTransaction& operator=(const SaveTransaction&) = delete;

    void commit() {
        m_open = false;
        QSqlDatabase db = m_session.database();
        const data::ServerWait wait(m_session);
        if (!db.commit()) {
            const QSqlError error = db.lastError();
            if (m_session.onServer() && data::isConnectionLost(error)) {
                // The commit was sent and no answer came: the server may have saved it.
                m_session.lost = true;
                throw data::saveOutcomeUnknown();
            }
            db.rollback();
            throw m_session.error(error);
        }
    }
    void rollback() {
        m_open = false;
        QSqlDatabase db = m_session.database();
        if (!db.isOpen())
            return;
        const data::ServerWait wait(m_session);
        db.rollback();
    }

private:
    data::Session& m_session;
    bool m_open = false;
};

// A refusal that says another clerk got to the row first.
bool changedByAnother(const data::DbError& error) {
    return error.number() == data::ErrorCode::Abort ||
           error.number() == data::ErrorCode::NotFound || data::isDuplicate(error);
}

} // namespace

QString CourseChoice::text() const {
    return number + QLatin1Char(' ') + name;
}

QList<CourseChoice> ClassGradeCourses() {
    QList<CourseChoice> courses;
    std::unique_ptr<data::Recordset> rows = session::Db().execute(
        data::Query(QStringLiteral("SELECT 课程号, 课程名称 FROM 课程 ORDER BY 课程号, 课程名称")));
    eachRow(*rows, [&](data::Recordset& row) {
        const QVariant number = row.value(QStringLiteral("课程号"));
        const QVariant name = row.value(QStringLiteral("课程名称"));
        // A course without a number or name cannot hold a grade the grade forms accept.
        if (!number.isNull() && !name.isNull())
            courses << CourseChoice{data::displayText(number), data::displayText(name)};
    });
    return courses;
}

QStringList ClassGradeClasses() {
    QStringList classes;
    std::unique_ptr<data::Recordset> rows = session::Db().execute(data::Query(QStringLiteral(
        "SELECT DISTINCT 班级 FROM 学生 WHERE 班级 IS NOT NULL AND 班级 <> '' ORDER BY 班级")));
    eachRow(*rows, [&](data::Recordset& row) {
        classes << data::displayText(row.value(QStringLiteral("班级")));
    });
    return classes;
}

QList<ClassGradeSheet::Student> ReadClassGrades(const CourseChoice& course,
                                                const QString& className) {
    std::unique_ptr<data::Recordset> grades =
        session::Db().execute(scoredGrades(course, className));
    const QHash<QString, QStringList> scores = scoresByStudent(*grades);

    QList<ClassGradeSheet::Student> students;
    QSet<QString> seen;
    std::unique_ptr<data::Recordset> rows = session::Db().execute(data::Query(
        QStringLiteral("SELECT 学号, 名字 FROM 学生 WHERE 班级 = ? ORDER BY 学号"), {className}));
    eachRow(*rows, [&](data::Recordset& row) {
        const QString number = data::displayText(row.value(QStringLiteral("学号")));
        // A number twice in the class is one student's grades twice: listed once.
        if (number.isEmpty() || seen.contains(number))
            return;
        seen.insert(number);
        students << ClassGradeSheet::Student{
            number, data::displayText(row.value(QStringLiteral("名字"))), scores.value(number)};
    });
    return students;
}

ClassGradeSaveResult SaveClassGrades(const CourseChoice& course, const QString& className,
                                     const QList<ClassGradeChange>& changes) {
    ClassGradeSaveResult result;
    if (changes.isEmpty())
        return result;
    data::Connection& db = session::Db();
    db.reconnectIfLost();
    SaveTransaction transaction(*db.session());

    // What the class's grades are now, inside the transaction: on the file nobody else writes
    // until it ends; on a server a change after this read still fails the row's own save.
    std::unique_ptr<data::Recordset> grades = db.execute(scoredGrades(course, className));
    QHash<QString, QStringList> now;
    try {
        if (!grades->eof())
            grades->moveFirst();
        while (!grades->eof()) {
            now[data::displayText(grades->value(QStringLiteral("学号")))]
                << data::displayText(grades->value(QStringLiteral("成绩")));
            grades->moveNext();
        }
    } catch (...) {
        grades->close();
        throw;
    }
    QHash<QString, const ClassGradeChange*> byStudent;
    for (const ClassGradeChange& change : changes) {
        byStudent.insert(change.read.number, &change);
        if (now.value(change.read.number) != change.read.scores)
            result.changedMeanwhile << change.read.number;
    }
    if (!result.changedMeanwhile.isEmpty()) {
        grades->close();
        return result;
    }

    QString writing;
    try {
        QSet<QString> done;
        if (grades->recordCount() > 0)
            grades->moveFirst();
        while (!grades->eof()) {
            const QString number = data::displayText(grades->value(QStringLiteral("学号")));
            const ClassGradeChange* change = byStudent.value(number);
            if (!change || done.contains(number)) {
                grades->moveNext();
                continue;
            }
            done.insert(number);
            writing = number;
            const QString score = ClassGradeSheet::cleaned(change->score);
            if (score.isEmpty()) {
                grades->deleteCurrent();
                ++result.deleted;
                // The next move goes to the row after the deleted one; none is left to go to.
                if (grades->recordCount() == 0)
                    break;
            } else {
                grades->setValue(QStringLiteral("成绩"), score);
                grades->setValue(QStringLiteral("备注"),
                                 bandWord(data::convertForColumn(score, data::ColumnType::Number,
                                                                 QStringLiteral("成绩"))
                                              .toDouble())
                                     .value_or(QString()));
                grades->update();
                ++result.changed;
            }
            grades->moveNext();
        }
        for (const ClassGradeChange& change : changes) {
            const QString score = ClassGradeSheet::cleaned(change.score);
            if (!change.read.scores.isEmpty() || score.isEmpty())
                continue;
            writing = change.read.number;
            const double value =
                data::convertForColumn(score, data::ColumnType::Number, QStringLiteral("成绩"))
                    .toDouble();
            AppendGrade(*grades, {course.number, course.name, change.read.number, score,
                                  bandWord(value).value_or(QString())});
            ++result.added;
        }
        grades->close();
    } catch (const data::DbError& error) {
        grades->close();
        transaction.rollback();
        // A row's write whose answer never came is inside the transaction, which never
        // committed: nothing of it was saved.
        if (error.items() == data::saveOutcomeUnknown().items())
            throw data::notSavedConnectionLost();
        if (!writing.isEmpty() && changedByAnother(error)) {
            // Another clerk's save came between this save's read and its write (on a server).
            result = ClassGradeSaveResult{};
            result.changedMeanwhile << writing;
            return result;
        }
        throw;
    }
    transaction.commit();
    return result;
}

} // namespace grades
