#pragma once

#include <QString>
#include <QVariant>

#include <stdexcept>

namespace auth {

// Hashing or verifying could not be done at all: the crypto library did not start, or argon2
// could not get its memory. Not a wrong password; description() says so in Chinese.
class HashError : public std::runtime_error {
public:
    explicit HashError(const QString& description);
    QString description() const { return m_description; }

private:
    QString m_description;
};

// Passwords of 超级用户 are stored as argon2id hashes in libsodium's string form. Both calls
// throw HashError when the work cannot be done.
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

// What hashing typed with a hash's setting ("$argon2id$v=19$m=...,t=...,p=...$SALT", the stored
// value up to its last "$") gives, in the same string form: equal to the stored value exactly
// when typed is its password. A setting this library cannot use gives an empty text, which
// matches nothing. Throws HashError when the work cannot be done.
QString hashWithSetting(const QString& typed, const QString& setting);

// Tests hash thousands of times; the program never calls this.
void useMinimumHashCostForTests();
// Makes every hash and verify fail as if argon2 found no memory, so tests can show that the
// forms survive it; the program never calls this.
void failHashingForTests(bool fail);

} // namespace auth
