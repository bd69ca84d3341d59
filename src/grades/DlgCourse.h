#pragma once

#include "data/DataControl.h"
#include "platform/Forms.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace grades {

// Adds a course, or deletes one by its number. "关闭" is the default button, so Enter in a text
// box closes the dialog without adding.
class DlgCourse : public platform::Form<QDialog> {
    Q_OBJECT
public:
    DlgCourse();

    void Form_Load() override;

    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Text3 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QPushButton* Command15 = nullptr;
    // Appends new courses; holds the table as it stood when the dialog opened.
    data::DataControl* Adodc1 = nullptr;

    // True when no course has the number in Text1, blanks around it ignored.
    std::optional<bool> IsNewCourseNumber();

    // Esc closes the dialog, as "关闭" does, rather than leaving it hidden but loaded.
    void reject() override;

private slots:
    void Command1_Click();
    void Command2_Click();
    void Command15_Click();
};

} // namespace grades
