#pragma once

#include "data/DataControl.h"
#include "grades/GradeSteps.h"
#include "platform/Forms.h"

#include <QWidget>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace grades {

// Adds, changes or deletes one grade of any student number typed in; the remark must be the
// band word of the score.
class frmAddGrade : public platform::Form<QWidget> {
    Q_OBJECT
public:
    frmAddGrade();

    void Form_Load() override;

    QLabel* Label1 = nullptr;
    QComboBox* Combo1 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* Combo2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* Text3 = nullptr;
    QLabel* Label5 = nullptr;
    QComboBox* Combo3 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command3 = nullptr;
    QPushButton* Command4 = nullptr;
    // 查看修改记录 in the form's context menu: the change history of the typed student's grade
    // in the typed course.
    QAction* HistoryAction = nullptr;
    // Appends new grades; reads none of the table's rows.
    data::DataControl* Adodc1 = nullptr;

    // True when a course has both the number in Combo1 and the name in Combo2, trimmed.
    std::optional<bool> CourseExists();
    // True when the student in Text2 has no scored grade for the course in Combo1 and Combo2,
    // trimmed.
    std::optional<bool> IsNewGrade();

private slots:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void HistoryAction_Triggered();

private:
    void clearInputs();
    // The five inputs as typed.
    GradeTexts typed() const;
};

} // namespace grades
