/*
 * Drives the class grade window through its own controls and times two things: switching to a
 * class of 60, and saving a full sheet of changed scores. The shared connection is opened first,
 * then the class is made or found, then the window is shown and its two lists are searched for the
 * course and the class. Message boxes are answered in-process, so a click returns without waiting
 * for a person. Once the connection is open, each exit unloads the forms before closing it.
 */
#include "ClassGradeFigures.h"

#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "data/Errors.h"
#include "data/Session.h"
#include "data/Values.h"
#include "grades/ClassGradeSheet.h"
#include "grades/frmClassGrades.h"
#include "platform/Forms.h"
#include "platform/MessageBox.h"
#include "session/ModuleMain.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>

namespace bench {

namespace {

const QString ClassName = QStringLiteral("基准六十人班");
constexpr int ClassSize = 60;

// Registers itself for its own lifetime, so it must outlive every box the window can raise. The
// last text is kept because it is how the save figure learns the outcome.
class AnswerOkQuietly final : public platform::MessageBoxService {
public:
    AnswerOkQuietly() { platform::installMessageBoxService(this); }
    ~AnswerOkQuietly() override { platform::installMessageBoxService(nullptr); }
    platform::Answer show(QWidget*, const platform::MessageBoxRequest& request) override {
        last = request.text;
        return platform::Answer::Ok;
    }
    QString last;
};

// Deferred deletions are sent explicitly because processEvents() does not deliver them when no
// event loop is running.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Values bind to the question marks in list order. On success q is left before the first row, so
// callers still need next().
bool run(QSqlQuery& q, const QString& text, const QVariantList& values = {}) {
    q.prepare(text);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (q.exec())
        return true;
    std::fprintf(stderr, "# class grades set-up: %s\n", qPrintable(q.lastError().text()));
    return false;
}

// The class of 60 and the first course's grades for every other student of it, made once
// (the school's generated classes are smaller); its course as the window lists it.
QString prepareClass() {
    QSqlDatabase db = session::Db().session()->database();
    QSqlQuery q(db);
    if (!run(q, QStringLiteral("SELECT 课程号, 课程名称 FROM 课程 ORDER BY 课程号 LIMIT 1")) ||
        !q.next())
        return {};
    // Both values are copied out now, because the next run() on q discards this result.
    const QString number = q.value(0).toString();
    const QString name = q.value(1).toString();
    if (!run(q, QStringLiteral("SELECT COUNT(*) FROM 学生 WHERE 班级 = ?"), {ClassName}) ||
        !q.next())
        return {};
    // A class left by an earlier run is reused as it stands.
    if (q.value(0).toInt() == 0) {
        // One commit covers 90 inserts: 60 students and 30 grades.
        db.transaction();
        for (int i = 1; i <= ClassSize; ++i) {
            const QString student = QStringLiteral("B60%1").arg(i, 3, 10, QLatin1Char('0'));
            if (!run(q,
                     QStringLiteral("INSERT INTO 学生 (学号, 名字, 班级, 性别, 出生年月, 民族, "
                                    "父母姓名, 地址, 邮政编码, 电话号码, 院系, 专业, 附注) "
                                    "VALUES (?, ?, ?, '男', '2005-01-01', '汉族', '家长', "
                                    "'地址', '100000', '010-0000', '院系', '专业', '')"),
                     {student, QStringLiteral("学生%1").arg(i), ClassName}))
                return {};
            // Odd i only: 1, 3 up to 59 get a grade, the even ones have none.
            if (i % 2 && !run(q,
                              QStringLiteral("INSERT INTO 学生与课程 (课程号, 学号, 成绩, "
                                             "课程名称, 备注) VALUES (?, ?, 65, ?, '及格')"),
                              {number, student, name}))
                return {};
        }
        db.commit();
    }
    // Must equal the window's list entry exactly, since findText() looks it up; an empty string
    // means the set-up failed.
    return number + QLatin1Char(' ') + name;
}

} // namespace

void runClassGradeFigures(Harness& harness, const QString& directory) {
    const QString openFigure = QStringLiteral("class_grades_open");
    const QString saveFigure = QStringLiteral("class_grades_save_60");
    if (!harness.wanted(openFigure) && !harness.wanted(saveFigure))
        return;
    data::setDatabaseDirectory(directory);
    AnswerOkQuietly boxes;
    const QString opened = session::OpenDatabase();
    if (opened != QLatin1String("OK")) {
        std::fprintf(stderr, "# class grade figures skipped: %s\n", qPrintable(opened));
        return;
    }
    session::IsSuperUser = session::VbTrue;
    const QString course = prepareClass();
    auto* form = platform::Forms::instance().show<grades::frmClassGrades>();
    settle();
    if (course.isEmpty() || !form || form->Combo1->findText(course) < 0 ||
        form->Combo2->findText(ClassName) < 0) {
        std::fprintf(stderr, "# class grade figures skipped: no class of %d\n", ClassSize);
        platform::Forms::instance().unloadAll();
        session::CloseDbConnection();
        return;
    }
    const int courseIndex = form->Combo1->findText(course);
    const int classIndex = form->Combo2->findText(ClassName);
    // Another class first, so each choice of the class of 60 reads it anew.
    const int otherClass = classIndex == 0 ? 1 : 0;
    form->Combo1->setCurrentIndex(courseIndex);

    if (harness.wanted(openFigure))
        harness.time(openFigure, [&] {
            // A combo box signals nothing when given the index it already has, so the switch away
            // comes first, settled outside the clock.
            form->Combo2->setCurrentIndex(otherClass);
            settle();
            return elapsedMs([&] {
                form->Combo2->setCurrentIndex(classIndex);
                // Inside the clock, so that posted repaints count too.
                settle();
            });
        });
    // Needed when the open figure was not wanted and no class has been chosen yet.
    if (form->Combo2->currentIndex() != classIndex) {
        form->Combo2->setCurrentIndex(classIndex);
        settle();
    }
    if (harness.wanted(saveFigure)) {
        int round = 0;
        const auto typeAll = [&] {
            // Every score differs from the one saved before: 60 changes, all of them updates
            // once the first round has added the missing ones.
            QStringList scores;
            // Even rounds give 70 to 89, odd rounds 71 to 90, repeating every 20 rows: row 21 gets
            // 70, then 71, then 70.
            for (int i = 0; i < form->Sheet->rowCount(); ++i)
                scores << QString::number(70 + (round % 2) + (i % 20));
            ++round;
            form->Sheet->setScores(0, scores);
        };
        // This untimed save inserts the missing grades, so the timed ones only update.
        typeAll();
        form->Command1->click();
        harness.time(saveFigure, [&] {
            typeAll();
            return elapsedMs([&] { form->Command1->click(); });
        });
        // Checks the final save only, as each box overwrites the last text.
        if (!boxes.last.startsWith(QStringLiteral("保存成功")))
            std::fprintf(stderr, "# class_grades_save_60: %s\n", qPrintable(boxes.last));
    }
    platform::Forms::instance().unloadAll();
    settle();
    session::CloseDbConnection();
}

} // namespace bench
