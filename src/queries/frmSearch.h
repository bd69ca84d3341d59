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

// The grade query: the grades of one student, of one class, or all grades, in a read-only grid.
// Opens showing every grade. The grid reads rows as it paints them, so a whole school's grades
// appear at once.
class frmSearch : public platform::Form<QWidget> {
    Q_OBJECT
public:
    frmSearch();

    void Form_Load() override;

    QGroupBox* Frame1 = nullptr;
    QRadioButton* Option1 = nullptr; // 学号:
    QRadioButton* Option2 = nullptr; // 班号:
    QRadioButton* Option3 = nullptr; // 查询全部:
    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QGroupBox* Frame2 = nullptr;
    QLabel* DataGrid1Caption = nullptr;
    platform::DataGrid* DataGrid1 = nullptr;
    data::DataControl* Adodc1 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command3 = nullptr;

private slots:
    void Command1_Click();
    void Command3_Click();
};

} // namespace queries
