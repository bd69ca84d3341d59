/*
 * Makes and checks the stored form of account passwords with libsodium's argon2. hashPassword
 * produces a new string with its own salt, checkPassword tests a typed password against a stored
 * value, and hashWithSetting repeats the computation from a setting alone, for callers that do not
 * hold the full hash. All three go through ensureSodium before using argon2. Work that cannot be
 * done is thrown as HashError, so it is never mistaken for a wrong password.
 */
#include "auth/PasswordHash.h"

#include <sodium.h>

#include <QByteArray>
#include <QRegularExpression>

#include <cerrno>

namespace auth {

namespace {

// These costs apply to new hashes only. Checking reads the cost out of the stored string, so
// changing them leaves existing hashes usable.
unsigned long long g_opsLimit = crypto_pwhash_OPSLIMIT_INTERACTIVE;
size_t g_memLimit = crypto_pwhash_MEMLIMIT_INTERACTIVE;
bool g_failForTests = false;

HashError outOfMemory() {
    return HashError(QStringLiteral("内存不足,不能计算密码的散列值。请关闭一些程序后再试一次。"));
}

// The library is started once per process and the outcome is remembered, so a failed start fails
// every later call too. sodium_init() returns 1 when it was already started, hence the test for >=
// 0. The test flag is read on each call.
void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready)
        throw HashError(QStringLiteral("密码加密库 libsodium 无法启动,不能校验或保存密码。"
                                       "请重新安装 Taruvio(Debian 软件包 libsodium23)。"));
    if (g_failForTests)
        throw outOfMemory();
}

} // namespace

HashError::HashError(const QString& description)
    : std::runtime_error(description.toStdString()), m_description(description) {}

void failHashingForTests(bool fail) {
    g_failForTests = fail;
}

void useMinimumHashCostForTests() {
    g_opsLimit = crypto_pwhash_OPSLIMIT_MIN;
    g_memLimit = crypto_pwhash_MEMLIMIT_MIN;
}

// Looks at the prefix only, not at whether the rest is well formed. Both prefixes are needed:
// "$argon2i$" does not match a string that begins "$argon2id$".
bool isPasswordHash(const QString& stored) {
    return stored.startsWith(QLatin1String("$argon2id$")) ||
           stored.startsWith(QLatin1String("$argon2i$"));
}

// The salt is random, so hashing one password twice gives two different strings; compare through
// checkPassword, not with ==.
QString hashPassword(const QString& password) {
    ensureSodium();
    QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    const int rc = crypto_pwhash_str_alg(out, utf8.constData(), size_t(utf8.size()), g_opsLimit,
                                         g_memLimit, crypto_pwhash_ALG_ARGON2ID13);
    // Wiped before rc is tested, so the failure path leaves no copy in this buffer either.
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    if (rc != 0)
        throw outOfMemory();
    return QString::fromLatin1(out);
}

QString hashWithSetting(const QString& typed, const QString& setting) {
    // Ten digits at most fit easily in 64 bits, p=1 is the only parallelism crypto_pwhash
    // computes, and \z, unlike $, does not let a trailing newline through.
    static const QRegularExpression form(
        QStringLiteral("^\\$(argon2id|argon2i)\\$v=19\\$m=([0-9]{1,10}),t=([0-9]{1,10}),p=1\\$([A-"
                       "Za-z0-9+/]+)\\z"));
    const QRegularExpressionMatch m = form.match(setting);
    if (!m.hasMatch())
        return QString();
    const bool id = m.captured(1) == QLatin1String("argon2id");
    const qulonglong memoryKiB = m.captured(2).toULongLong();
    const qulonglong passes = m.captured(3).toULongLong();
    const QByteArray encodedSalt = m.captured(4).toLatin1();
    unsigned char salt[crypto_pwhash_SALTBYTES];
    size_t saltLength = 0;
    // The setting counts memory in KiB and libsodium in bytes: m=65536 becomes 67108864, while m=7
    // gives 7168, below the 8192 minimum, and is refused. The least number of passes depends on
    // the variant: t=2 is enough for argon2id but not for argon2i, which needs 3.
    if (passes < (id ? crypto_pwhash_argon2id_OPSLIMIT_MIN : crypto_pwhash_argon2i_OPSLIMIT_MIN) ||
        passes > crypto_pwhash_OPSLIMIT_MAX || memoryKiB > crypto_pwhash_MEMLIMIT_MAX / 1024 ||
        memoryKiB * 1024 < crypto_pwhash_MEMLIMIT_MIN)
        return QString();
    ensureSodium();
    // The salt must decode to exactly 16 bytes, which is 22 characters without padding; a shorter
    // one decodes but fails the length test.
    if (sodium_base642bin(salt, sizeof salt, encodedSalt.constData(), size_t(encodedSalt.size()),
                          nullptr, &saltLength, nullptr,
                          sodium_base64_VARIANT_ORIGINAL_NO_PADDING) != 0 ||
        saltLength != sizeof salt)
        return QString();
    // crypto_pwhash_str makes hashes of this length.
    unsigned char out[32];
    QByteArray utf8 = typed.toUtf8();
    const int rc = crypto_pwhash(out, sizeof out, utf8.constData(), size_t(utf8.size()), salt,
                                 passes, size_t(memoryKiB * 1024),
                                 id ? crypto_pwhash_ALG_ARGON2ID13 : crypto_pwhash_ALG_ARGON2I13);
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    if (rc != 0)
        throw outOfMemory();
    // The 32 bytes encode to 43 characters; the macro also counts the terminating null.
    char encoded[sodium_base64_ENCODED_LEN(sizeof out, sodium_base64_VARIANT_ORIGINAL_NO_PADDING)];
    sodium_bin2base64(encoded, sizeof encoded, out, sizeof out,
                      sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
    sodium_memzero(out, sizeof out);
    return setting + QLatin1Char('$') + QString::fromLatin1(encoded);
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
    // A mismatch sets EINVAL; argon2 failing to get its memory leaves the allocator's ENOMEM.
    errno = 0;
    const bool ok =
        crypto_pwhash_str_verify(hash.constData(), utf8.constData(), size_t(utf8.size())) == 0;
    // Copied at once, because later calls may change errno.
    const int reason = errno;
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    if (!ok && reason == ENOMEM)
        throw outOfMemory();
    return ok ? PasswordCheck::Match : PasswordCheck::NoMatch;
}

} // namespace auth
