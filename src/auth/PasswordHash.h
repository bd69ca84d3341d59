#pragma once

#include <QString>
#include <QVariant>

namespace auth {

// Passwords of 超级用户 are stored as argon2id hashes in libsodium's string form.
QString hashPassword(const QString& password);

enum class PasswordCheck {
    NoMatch,
    Match,
    // The stored value is a password in the clear (put in from outside the program) and equals
    // the typed one exactly: the caller signs in and rewrites it as a hash.
    MatchedPlainText,
};

// A Null stored value matches nothing.
PasswordCheck checkPassword(const QString& typed, const QVariant& stored);
bool isPasswordHash(const QString& stored);

// Tests hash thousands of times; the program never calls this.
void useMinimumHashCostForTests();

} // namespace auth
