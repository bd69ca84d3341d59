#pragma once

#include "data/DataControl.h"
#include "platform/Forms.h"

#include <QWidget>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace students {

// Adds one new student. Every field but the notes must be filled and the student number must
// be free; the row is then appended with the texts exactly as typed.
class FrmInput : public platform::Form<QWidget> {
    Q_OBJECT
public:
    FrmInput();

    void Form_Load() override;

    QGroupBox* Frame1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLineEdit* Text3 = nullptr;
    QComboBox* Combo1 = nullptr;
    QLineEdit* Text4 = nullptr;
    QLineEdit* Text5 = nullptr;
    QLineEdit* Text6 = nullptr;
    QLineEdit* Text7 = nullptr;
    QLineEdit* Text8 = nullptr;
    QLineEdit* Text9 = nullptr;
    QComboBox* Combo2 = nullptr;
    QComboBox* Combo3 = nullptr;
    QPlainTextEdit* Text12 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    // Appends new students; holds the table as it stood when the form opened.
    data::DataControl* Adodc1 = nullptr;

    // True when no student has the number in Text1, blanks around it ignored.
    std::optional<bool> IsNewStudentNumber();

private slots:
    void Command1_Click();
    void Command2_Click();
};

} // namespace students
