/*
 * A modal dialog that edits two texts kept in the database. Showing it refills both boxes from the
 * database, so text left from an earlier opening is replaced. Saving goes through the right to
 * change, trimming, the data layer's own check and the write, in that order. A refusal or a
 * database error at one of these steps shows a message and leaves the dialog open with the typed
 * text; only a finished write closes it.
 */
#include "app/DlgSchool.h"

#include "data/Errors.h"
#include "data/SchoolDetails.h"
#include "platform/MessageBox.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace app {

namespace {

void say(QWidget* parent, const QString& text) {
    platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::None, QString(), parent);
}

} // namespace

DlgSchool::DlgSchool() {
    setObjectName(QStringLiteral("DlgSchool"));
    setWindowTitle(QStringLiteral("学校信息"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setModal(true);

    txtName = new QLineEdit(this);
    txtName->setObjectName(QStringLiteral("txtName"));
    txtName->setAccessibleName(QStringLiteral("学校名称"));
    txtName->setMaxLength(data::MaxSchoolDetailLength);
    txtOffice = new QLineEdit(this);
    txtOffice->setObjectName(QStringLiteral("txtOffice"));
    txtOffice->setAccessibleName(QStringLiteral("签发部门"));
    txtOffice->setMaxLength(data::MaxSchoolDetailLength);
    // Shown only while the box is empty and never part of its text: an office left blank is saved
    // as an empty string, not as these words.
    txtOffice->setPlaceholderText(QStringLiteral("教务处"));
    auto* nameLabel = new QLabel(QStringLiteral("学校名称(&N):"), this);
    // addRow links a label to its field only when it makes the label from a string, so the buddies
    // are set by hand; without them Alt+N and Alt+O would not reach the boxes.
    nameLabel->setBuddy(txtName);
    auto* officeLabel = new QLabel(QStringLiteral("签发部门(&O):"), this);
    officeLabel->setBuddy(txtOffice);
    auto* note = new QLabel(
        QStringLiteral("学校名称印在成绩单的标题上;签发部门印在签名处,不填时印“教务处”。"), this);
    note->setWordWrap(true);

    OKButton = new QPushButton(QStringLiteral("确定"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setDefault(true);
    OKButton->setAutoDefault(true);
    CancelButton = new QPushButton(QStringLiteral("取消"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoDefault(false);

    auto* fields = new QFormLayout;
    fields->addRow(nameLabel, txtName);
    fields->addRow(officeLabel, txtOffice);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKButton);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(fields);
    layout->addWidget(note);
    layout->addLayout(buttons);
    setTabOrder(txtName, txtOffice);
    setTabOrder(txtOffice, OKButton);
    setTabOrder(OKButton, CancelButton);
    resize(460, sizeHint().height());

    connect(OKButton, &QPushButton::clicked, this, &DlgSchool::OKButton_Click);
    connect(CancelButton, &QPushButton::clicked, this, &DlgSchool::CancelButton_Click);
}

void DlgSchool::Form_Load() {
    session::CenterForm(this);
}

// The boxes are filled before the selection is made, because setText drops a selection.
void DlgSchool::showEvent(QShowEvent* event) {
    loadDetails();
    txtName->setFocus();
    txtName->selectAll();
    platform::Form<QDialog>::showEvent(event);
}

void DlgSchool::loadDetails() {
    // Stays default-constructed when the read throws, so after the message both boxes are set from
    // that value.
    data::SchoolDetails details;
    try {
        details = data::readSchoolDetails(session::Db());
    } catch (const data::DbError& error) {
        say(this, QStringLiteral("不能读出学校信息:%1").arg(error.description()));
    }
    txtName->setText(details.name);
    txtOffice->setText(details.office);
}

void DlgSchool::OKButton_Click() {
    // Tested again at saving, however the dialog was opened; FrmMain disables the menu that leads
    // here for ordinary users.
    if (session::IsSuperUser != session::VbTrue) {
        say(this, QStringLiteral("只有超级用户才能修改学校信息。"));
        return;
    }
    // Trimmed before the check, so the text checked is the text written: a name of spaces alone is
    // checked as empty.
    const data::SchoolDetails details{txtName->text().trimmed(), txtOffice->text().trimmed()};
    if (const std::optional<QString> problem = data::schoolDetailsProblem(details)) {
        say(this, *problem);
        // The box the problem is of; the name's when it names the name.
        QLineEdit* box = problem->startsWith(QStringLiteral("学校名称")) ? txtName : txtOffice;
        box->setFocus();
        return;
    }
    try {
        data::writeSchoolDetails(session::Db(), details);
    } catch (const data::DbError& error) {
        say(this, QStringLiteral("学校信息没有保存:%1").arg(error.description()));
        return;
    }
    close();
}

void DlgSchool::CancelButton_Click() {
    close();
}

void DlgSchool::reject() {
    // Closed rather than hidden, so the form is unloaded as every form's close box does.
    close();
}

} // namespace app
