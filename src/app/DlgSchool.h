#pragma once

#include "platform/Forms.h"

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace app {

// 学校信息: the school's name (the transcripts' heading) and the office that signs them, for
// super users. Shows what the database holds each time it opens; 确定 (Enter) saves it with its
// history row and closes, 取消 (Esc) closes without saving.
class DlgSchool : public platform::Form<QDialog> {
    Q_OBJECT
public:
    DlgSchool();

    void Form_Load() override;
    // Esc: closes without saving, as 取消 does.
    void reject() override;

    QLineEdit* txtName = nullptr;
    QLineEdit* txtOffice = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* CancelButton = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private slots:
    void OKButton_Click();
    void CancelButton_Click();

private:
    void loadDetails();
};

} // namespace app
