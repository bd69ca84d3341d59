#pragma once

#include "platform/Forms.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace auth {

// Adds a super-user account. Opens at its fixed place, hides instead of closing, and comes up
// with three empty boxes every time it is shown.
class DlgPass : public platform::Form<QDialog> {
    Q_OBJECT
public:
    DlgPass();

    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* Text2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Text3 = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

    // Esc: the cancel button's click.
    void reject() override;

protected:
    // Emptied when shown rather than on every repaint, which the toolkit may do at any time
    // while the clerk types.
    void showEvent(QShowEvent* event) override;

private slots:
    void OKButton_Click();
    void CancelButton_Click();
};

} // namespace auth
