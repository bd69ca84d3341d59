#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace auth {

// What a password form (a new account, a changed password) refuses before it saves, in the
// forms' order: an empty name, any empty password, then a repetition that differs. Each form
// keeps its own wording.
struct PasswordEntry {
    QString name;
    QStringList passwords; // every password box that must not be empty
    QString chosen;        // the new password
    QString repeated;      // and its repetition
};
struct PasswordRefusals {
    QString emptyPassword;
    QString differentRepetition;
};
// The refusal to show, or the empty text when the entry may be saved.
QString passwordEntryRefusal(const PasswordEntry& entry, const PasswordRefusals& refusals);

// Runs a password form's save: save answers whether it saved (a refusal it showed itself
// answers false). A database or hashing failure is shown as its box. Once saved, the form hides
// and shows done.
void runPasswordSave(QWidget* form, const QString& done, const std::function<bool()>& save);

} // namespace auth
