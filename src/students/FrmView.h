#pragma once

#include "data/DataControl.h"
#include "platform/Forms.h"
#include "students/GradePanel.h"

#include <QWidget>

#include <array>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace students {

class FindBar;

// Steps through every student, corrects or deletes the one shown, and lists, adds, changes and
// deletes that student's grades. Browse and Edit are its two states: only the save button
// writes a student, and only after its checks. An ordinary user may look and type, and nothing
// typed is ever written.
class FrmView : public platform::Form<QWidget> {
    Q_OBJECT
public:
    FrmView();

    void Form_Load() override;

    // The student fields, each showing one column of the current student.
    std::array<QLabel*, 12> Label1 = {};
    QLabel* Label5 = nullptr; // "班级："
    QLineEdit* Text1 = nullptr;
    QLineEdit* Text2 = nullptr;
    QComboBox* Combo1 = nullptr;
    QLineEdit* Text5 = nullptr;
    QLineEdit* Text6 = nullptr;
    QLineEdit* Text4 = nullptr;
    QLineEdit* Text7 = nullptr;
    QLineEdit* Text8 = nullptr;
    QLineEdit* Text3 = nullptr;
    QComboBox* DataCombo1 = nullptr;
    QLineEdit* Text10 = nullptr;
    QLineEdit* Text9 = nullptr;
    QPlainTextEdit* Text12 = nullptr;

    QPushButton* Command2 = nullptr; // first
    QPushButton* Command5 = nullptr; // previous
    QPushButton* Command4 = nullptr; // next
    QPushButton* Command3 = nullptr; // last
    QPushButton* Command6 = nullptr; // begin edit
    QPushButton* CmdUpdata = nullptr;
    QPushButton* CmdBolish = nullptr;
    QPushButton* Command10 = nullptr; // delete student
    QPushButton* Command9 = nullptr;  // close

    // The grade panel for the student shown, on this window.
    GradePanel* Grades = nullptr;
    // Ctrl+F: go to a student by number or part of the name.
    FindBar* Find = nullptr;

    // Every student: their row ids, read when the form loads, and their rows as they are shown.
    data::DataControl* Adodc2 = nullptr;

    // True in the Browse state, false in the Edit state.
    bool IsBrowsing = true;

    // True when no student has the number in Text1, blanks around it ignored.
    std::optional<bool> IsNewStudentNumber();
    // The major list holds the major of every row of the student set; refilled whenever the
    // set changes.
    void FillMajors();
    // The find bar's search: the next student after the one shown whose number is text or
    // whose name holds it; what the bar says when it did not move.
    QString FindStudent(const QString& text);

    // The handlers, public so that tests can fire an event without a click.
    void Command2_Click();
    void Command5_Click();
    void Command4_Click();
    void Command3_Click();
    void Command6_Click();
    void CmdUpdata_Click();
    void CmdBolish_Click();
    void Command10_Click();
    void Command9_Click();

protected:
    void Form_Unload() override;

private:
    struct Binding {
        QWidget* control;
        QString column;
    };
    // Each student field with its column, in the order a save writes them.
    std::array<Binding, 13> studentColumns() const;
    data::Recordset& studentSet() const;
    // An OK box with no icon and the application title, over this form.
    void Say(const QString& text);
    // Moves the student set, shows the new current student and lists its grades; a failure is
    // reported by its description.
    void Navigate(const std::function<void(data::Recordset&)>& move);
    // Refills the student fields from the current row; empty when there is none.
    void ShowCurrentStudent();
    void EnableNavigation(bool enabled);
};

} // namespace students
