#pragma once

#include "platform/Forms.h"

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace data {
class DataControl;
}
namespace platform {
class DataGrid;
}

namespace queries {

// The change history 修改记录, newest first, in a read-only grid that reads its rows as it paints
// them: filtered by student number, course (its number or name), user and a range of days.
// Opened from 系统管理 (super users only) and from a grade's context menu.
class frmHistory : public platform::Form<QWidget> {
    Q_OBJECT
public:
    frmHistory();

    void Form_Load() override;
    // The history of one student's grade in one course: the filters set, the rest cleared.
    void ShowGrade(const QString& student, const QString& course);

    QGroupBox* Frame1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr; // 学号
    QLabel* Label2 = nullptr;
    QLineEdit* Text2 = nullptr; // 课程号 or 课程名称
    QLabel* Label3 = nullptr;
    QLineEdit* Text3 = nullptr; // 用户
    QLabel* Label4 = nullptr;
    QLineEdit* Text4 = nullptr; // from, YYYY-MM-DD
    QLabel* Label5 = nullptr;
    QLineEdit* Text5 = nullptr; // to, YYYY-MM-DD
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;
    QLabel* DataGrid1Caption = nullptr;
    platform::DataGrid* DataGrid1 = nullptr;
    data::DataControl* Adodc1 = nullptr;

public slots:
    void Command1_Click();
    void Command2_Click();
};

} // namespace queries
