#pragma once

#include "platform/Forms.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace auth {

// Changes the password of an account whose current password the operator knows. Hides instead
// of closing; its boxes keep what was typed.
class frmPass : public platform::Form<QWidget> {
    Q_OBJECT
public:
    frmPass();

    void Form_Load() override;

    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Text3 = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* Text4 = nullptr;
    QPushButton* Command1 = nullptr;
    QPushButton* Command2 = nullptr;

private slots:
    void Command1_Click();
    void Command2_Click();
};

} // namespace auth
