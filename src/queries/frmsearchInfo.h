#pragma once

#include "platform/Forms.h"

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace data {
class DataControl;
}
namespace platform {
class DataGrid;
}

namespace queries {

// The student query: students by number, class, major or department, in a read-only grid whose
// columns follow the query. Opens with no condition chosen and the columns of 学生 without rows.
class frmsearchInfo : public platform::Form<QWidget> {
    Q_OBJECT
public:
    frmsearchInfo();

    void Form_Load() override;

    QGroupBox* Frame1 = nullptr;
    QRadioButton* Option1 = nullptr; // 学号
    QRadioButton* Option2 = nullptr; // 班级
    QRadioButton* Option3 = nullptr; // 专业
    QRadioButton* Option4 = nullptr; // 院系
    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    platform::DataGrid* DataGrid1 = nullptr;
    data::DataControl* Adodc1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;

private slots:
    void Command1_Click();
    void Command2_Click();
};

} // namespace queries
