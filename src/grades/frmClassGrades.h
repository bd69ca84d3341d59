#pragma once

#include "grades/ClassGradeSheet.h"
#include "grades/ClassGradeSteps.h"
#include "platform/Forms.h"

#include <QTableView>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace grades {

// The grid of 按班级录入成绩, typed as a spreadsheet: Enter and the arrows move up and down
// (Enter never saves), a typed key starts a cell afresh, Delete empties the chosen cells,
// Ctrl+V pastes a copied column from the current cell down, Ctrl+Z takes the last change back.
class ClassGradeTable : public QTableView {
    Q_OBJECT
public:
    explicit ClassGradeTable(QWidget* parent = nullptr);
    ClassGradeSheet* sheet() const;
    // The current cell one row down or up, in the score column.
    void moveBy(int rows);
    // Pastes the clipboard's column from the current row down.
    void paste();
    void undo();
    // Takes what is being typed into the cell, as leaving the cell would.
    void finishTyping();

signals:
    // Rows of a pasted column that found no row of the class to go in.
    void pastedPastEnd(int rows);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// 信息录入 → 按班级录入成绩: one course and one class; every student of the class with the
// score to type in and the band word it decides; 保存 writes every changed score at once.
class frmClassGrades : public platform::Form<QWidget> {
    Q_OBJECT
public:
    frmClassGrades();

    void Form_Load() override;

    QLabel* Label1 = nullptr;
    QComboBox* Combo1 = nullptr; // the course: "课程号 课程名称"
    QLabel* Label2 = nullptr;
    QComboBox* Combo2 = nullptr; // the class
    QLabel* Label3 = nullptr;    // the grid's caption: what it shows
    ClassGradeTable* Grid1 = nullptr;
    QPushButton* Command1 = nullptr; // 保存
    QPushButton* Command2 = nullptr; // 打印登分表
    QPushButton* Command3 = nullptr; // 导出
    QPushButton* Command4 = nullptr; // 关闭
    ClassGradeSheet* Sheet = nullptr;

    // Reads the chosen class and course into the grid; false (after saying why) on a failure.
    bool readGrid();

protected:
    void Form_QueryUnload(QCloseEvent* event) override;

private slots:
    void Choice_Changed();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();

private:
    std::optional<CourseChoice> chosenCourse() const;
    QString chosenClass() const;
    // Takes what is being typed into the cell, as leaving the cell would.
    void finishTyping();
    // Asks before the typing is dropped; true when there is none or the clerk agrees.
    bool mayDropChanges(const QString& why);
    void reloadStudents(const QStringList& numbers);
    QString studentText(const QString& number) const;

    QList<CourseChoice> m_courses;
    // What the grid shows, so a choice taken back can be put back.
    int m_shownCourse = -1;
    int m_shownClass = -1;
    std::optional<CourseChoice> m_readCourse;
    QString m_readClass;
};

} // namespace grades
