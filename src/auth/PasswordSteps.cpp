/*
 * Holds the checks and the save sequence that the password forms share, so that each form supplies
 * only its texts and its storing step.
 */
#include "auth/PasswordSteps.h"

#include "auth/PasswordHash.h"
#include "data/Errors.h"
#include "platform/MessageBox.h"

#include <QWidget>

namespace auth {

QString passwordEntryRefusal(const PasswordEntry& entry, const PasswordRefusals& refusals) {
    if (entry.name.isEmpty())
        return QStringLiteral("用户名不能为空");
    for (const QString& password : entry.passwords)
        if (password.isEmpty())
            return refusals.emptyPassword;
    if (entry.chosen != entry.repeated)
        return refusals.differentRepetition;
    return QString();
}

// On a false answer or a caught exception the form stays open with its text. After a save it is
// hidden first, so the done message does not appear over it.
void runPasswordSave(QWidget* form, const QString& done, const std::function<bool()>& save) {
    try {
        if (!save())
            return;
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
        return;
    } catch (const HashError& error) {
        platform::MsgBox(error.description());
        return;
    }
    form->hide();
    platform::MsgBox(done);
}

} // namespace auth
