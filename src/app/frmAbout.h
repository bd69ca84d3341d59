#pragma once

#include "platform/Forms.h"

#include <QWidget>

class QLabel;

namespace app {

// The about box: the program's name, version and whom to write to. Closed with its close box.
class frmAbout : public platform::Form<QWidget> {
    Q_OBJECT
public:
    frmAbout();

    void Form_Load() override;

    QLabel* lblTitle_1 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label1 = nullptr;
    QWidget* Line1_1 = nullptr;
};

} // namespace app
