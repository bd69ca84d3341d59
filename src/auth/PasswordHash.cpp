#include "auth/PasswordHash.h"

#include <sodium.h>

#include <QByteArray>
#include <stdexcept>

namespace auth {

namespace {

unsigned long long g_opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
size_t g_memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw std::runtime_error("libsodium could not be initialised");
}

} // namespace

void useMinimumHashCostForTests() {
    g_opsLimit = crypto_pwhash_OPSLIMIT_MIN;
    g_memLimit = crypto_pwhash_MEMLIMIT_MIN;
}

bool isPasswordHash(const QString& stored) {
    return stored.startsWith(QLatin1String("$argon2id$")) ||
           stored.startsWith(QLatin1String("$argon2i$"));
}

QString hashPassword(const QString& password) {
    ensureSodium();
    QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str_alg(out, utf8.constData(), size_t(utf8.size()), g_opsLimit,
                                         g_memLimit, crypto_pwhash_ALG_ARGON2ID13);
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    if (rc != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return QString::fromLatin1(out);
}

PasswordCheck checkPassword(const QString& typed, const QVariant& stored) {
    if (stored.isNull())
        return PasswordCheck::NoMatch;
    const QString value = stored.toString();
    if (!isPasswordHash(value))
        return value == typed ? PasswordCheck::MatchedPlainText : PasswordCheck::NoMatch;
    ensureSodium();
    QByteArray utf8 = typed.toUtf8();
    const QByteArray hash = value.toLatin1();
    const bool ok =
        crypto_pwhash_str_verify(hash.constData(), utf8.constData(), size_t(utf8.size())) == 0;
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    return ok ? PasswordCheck::Match : PasswordCheck::NoMatch;
}

} // namespace auth
