#include "pgsql/ServerSignIn.h"

#include "errors/DbError.h"
#include "pgsql/Libpq.h"

#include <sodium.h>

#include <QMutex>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <memory>
#include <vector>

namespace data::accounts {

namespace {

// What this run of the program signed in with: the name, and the value its password derived to
// with the matched hash's setting, which keys the proof on every connection opened later. In
// memory only, wiped when forgotten.
QMutex g_signInMutex;
QString g_name;
QByteArray g_key;

void wipe(QByteArray& bytes) {
    // A copy still shared would be written over only after being copied once more.
    if (!bytes.isEmpty() && bytes.isDetached())
        sodium_memzero(bytes.data(), size_t(bytes.size()));
    bytes = QByteArray();
}

// A text[] as the server reads it from one bound text.
QString arrayLiteral(const QStringList& values) {
    QStringList quoted;
    for (QString v : values)
        quoted << QLatin1Char('"') +
                      v.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                          .replace(QLatin1Char('"'), QLatin1String("\\\"")) +
                      QLatin1Char('"');
    return QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
}

QString firstValue(const QList<QStringList>& rows, int column = 0) {
    return rows.isEmpty() || rows.first().size() <= column ? QString() : rows.first().at(column);
}

Outcome outcome(const QString& word) {
    if (word == QLatin1String("accepted") || word == QLatin1String("added") ||
        word == QLatin1String("changed"))
        return Outcome::Done;
    if (word == QLatin1String("locked"))
        return Outcome::Locked;
    if (word == QLatin1String("not signed in"))
        return Outcome::NotSignedIn;
    if (word == QLatin1String("refused"))
        return Outcome::Refused;
    return Outcome::Invalid;
}

// The keyed hash of the challenge under one derived value, in hex as the server reads it.
QByteArray proof(const QByteArray& key, const QByteArray& nonce) {
    if (sodium_init() < 0)
        throw DbError(ErrorCode::Misuse, QStringLiteral("密码加密库 libsodium 无法启动。"));
    crypto_auth_hmacsha256_state state;
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(key.constData()),
                                size_t(key.size()));
    const QByteArray message = QByteArrayLiteral("taruvio sign-in ") + nonce;
    crypto_auth_hmacsha256_update(&state,
                                  reinterpret_cast<const unsigned char*>(message.constData()),
                                  static_cast<unsigned long long>(message.size()));
    crypto_auth_hmacsha256_final(&state, mac);
    sodium_memzero(&state, sizeof state);
    QByteArray hex(int(sizeof mac) * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), size_t(hex.size()), mac, sizeof mac);
    hex.chop(1);
    return hex;
}

// The first two steps of a sign-in ("sign in", which ends the session's earlier sign-in), of its
// proof on a connection opened later ("renew") or of a password change ("password"), each in its
// own transaction: the server counts the attempt and hands this session a nonce, and takes the
// proofs of the keys (one per setting of the name). Locked or Refused when it went no further; Done
// otherwise.
Outcome answerChallenge(ServerLink& server, const char* purpose, const QString& name,
                        const QList<QByteArray>& keys) {
    // Each step must be committed before the next counts: inside a caller's transaction the
    // server would refuse the answer.
    if (server.inTransaction())
        throw DbError(ErrorCode::Misuse,
                      QStringLiteral("不能在进行中的事务里登录超级用户。请先结束事务再试。"));
    const QList<QStringList> challenge =
        server.call("SELECT outcome, nonce FROM taruvio_sign_in_challenge($1, $2)",
                    {name.toUtf8(), QByteArray(purpose)});
    if (firstValue(challenge) != QLatin1String("challenge"))
        return firstValue(challenge) == QLatin1String("locked") ? Outcome::Locked
                                                                : Outcome::Refused;
    const QByteArray nonce = QByteArray::fromHex(firstValue(challenge, 1).toLatin1());
    QStringList proofs;
    for (const QByteArray& key : keys)
        proofs << QString::fromLatin1(proof(key, nonce));
    const QList<QStringList> answer =
        server.call("SELECT taruvio_sign_in_answer($1::text[])", {arrayLiteral(proofs).toUtf8()});
    return firstValue(answer) == QLatin1String("answered") ? Outcome::Done : Outcome::Refused;
}

QList<QByteArray> keysOf(const QStringList& candidates) {
    QList<QByteArray> keys;
    for (const QString& candidate : candidates)
        keys << candidate.toUtf8();
    return keys;
}

void wipeAll(QList<QByteArray>& keys) {
    for (QByteArray& key : keys)
        wipe(key);
    keys.clear();
}

void remember(const QString& name, const QByteArray& key) {
    const QMutexLocker locker(&g_signInMutex);
    wipe(g_key);
    g_name = name;
    g_key = QByteArray(key.constData(), key.size());
}

} // namespace

bool hasSignInFunctions(ServerLink& server) {
    const QList<QStringList> found =
        server.call("SELECT to_regprocedure('taruvio_sign_in_challenge(text, text)') IS NOT NULL, "
                    "to_regprocedure('taruvio_sign_in(text, text[])') IS NOT NULL",
                    {});
    if (firstValue(found) == QLatin1String("t"))
        return true;
    // The earlier set-up's sign-in sent the stored hash itself; signing in through it would
    // hand every session of the role what makes a super user.
    if (firstValue(found, 1) == QLatin1String("t"))
        throw DbError(ErrorCode::Permission,
                      QStringLiteral("服务器上的登录函数是旧版本,超级用户不能在这里登录。请管理员"
                                     "以表的所有者运行 taruvio-admin init --server 地址 --clerks "
                                     "职员角色,换上新的登录函数(见 docs/server.md)。"));
    return false;
}

QStringList signInSettings(ServerLink& server, const QString& name) {
    QStringList settings;
    for (const QStringList& row :
         server.call("SELECT taruvio_sign_in_settings($1)", {name.toUtf8()}))
        settings << row.value(0);
    return settings;
}

Outcome signIn(ServerLink& server, const QString& name, const QStringList& candidates) {
    forgetSignIn();
    QList<QByteArray> keys = keysOf(candidates);
    const auto cleanup = qScopeGuard([&keys] { wipeAll(keys); });
    const Outcome answered = answerChallenge(server, "sign in", name, keys);
    if (answered != Outcome::Done)
        return answered;
    const QList<QStringList> settled =
        server.call("SELECT outcome, matched FROM taruvio_sign_in_outcome()", {});
    const Outcome result = outcome(firstValue(settled));
    const int matched = firstValue(settled, 1).toInt();
    if (result == Outcome::Done && matched >= 1 && matched <= keys.size())
        remember(name, keys.at(matched - 1));
    return result == Outcome::Done || result == Outcome::Locked ? result : Outcome::Refused;
}

Outcome addUser(ServerLink& server, const QString& name, const QString& hash) {
    return outcome(
        firstValue(server.call("SELECT taruvio_add_user($1, $2)", {name.toUtf8(), hash.toUtf8()})));
}

Outcome changePassword(ServerLink& server, const QString& name, const QStringList& candidates,
                       const QString& newHash) {
    QList<QByteArray> keys = keysOf(candidates);
    const auto cleanup = qScopeGuard([&keys] { wipeAll(keys); });
    // A value that is not a hash is refused before the old password is tried.
    if (!newHash.startsWith(QLatin1String("$argon2")))
        return Outcome::Invalid;
    const Outcome answered = answerChallenge(server, "password", name, keys);
    if (answered != Outcome::Done)
        return answered;
    const QList<QStringList> changed =
        server.call("SELECT outcome, matched FROM taruvio_change_password($1)", {newHash.toUtf8()});
    const Outcome result = outcome(firstValue(changed));
    const int matched = firstValue(changed, 1).toInt();
    if (result == Outcome::Done && matched >= 1 && matched <= keys.size()) {
        // This run's own sign-in, when it was that account's, goes on with the new hash.
        const QMutexLocker locker(&g_signInMutex);
        if (g_name == name && g_key == keys.at(matched - 1)) {
            wipe(g_key);
            g_key = newHash.toUtf8();
        }
    }
    return result;
}

void proveSignIn(ServerLink& server) {
    QString name;
    QList<QByteArray> keys;
    {
        const QMutexLocker locker(&g_signInMutex);
        if (g_key.isEmpty())
            return;
        name = g_name;
        keys << QByteArray(g_key.constData(), g_key.size());
    }
    const auto cleanup = qScopeGuard([&keys] { wipeAll(keys); });
    try {
        // A server without the functions refuses the challenge like any failure below.
        Outcome result = answerChallenge(server, "renew", name, keys);
        if (result == Outcome::Done)
            result = outcome(
                firstValue(server.call("SELECT outcome FROM taruvio_sign_in_outcome()", {})));
        // The password changed elsewhere, or the account went: trying again on every new
        // connection would only count failures against the name.
        if (result == Outcome::Refused) {
            const QMutexLocker locker(&g_signInMutex);
            if (g_name == name && g_key == keys.first()) {
                wipe(g_key);
                g_name.clear();
            }
        }
    } catch (const DbError&) {
        // The connection goes on unproven: what needs a super user's sign-in says so.
    }
}

void forgetSignIn() {
    const QMutexLocker locker(&g_signInMutex);
    wipe(g_key);
    g_name.clear();
}

QList<QStringList> callWithValuesApart(const QSqlDatabase& db, const char* sql,
                                       const QList<QByteArray>& values, QSqlError& failure) {
#ifdef TARUVIO_HAVE_LIBPQ
    PGconn* conn = libpqConnection(db);
    if (!conn)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库服务器的连接不能直接使用。"));
    // A forward-only result of the driver's may still be reading; the driver finishes it
    // before its next statement.
    if (PQtransactionStatus(conn) == PQTRANS_ACTIVE)
        QSqlQuery(db).exec(QStringLiteral("SELECT 1"));
    if (PQtransactionStatus(conn) == PQTRANS_ACTIVE)
        throw DbError(ErrorCode::Busy,
                      QStringLiteral("与数据库服务器的连接正忙于另一个查询,请稍后再试一次。"));
    std::vector<const char*> params;
    for (const QByteArray& value : values)
        params.push_back(value.isNull() ? nullptr : value.constData());
    const std::unique_ptr<PGresult, void (*)(PGresult*)> result(
        PQexecParams(conn, sql, int(params.size()), nullptr, params.data(), nullptr, nullptr, 0),
        PQclear);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
        const bool gone = PQstatus(conn) != CONNECTION_OK;
        failure = QSqlError(QStringLiteral("QPSQL: Unable to execute statement"),
                            QString::fromUtf8(PQerrorMessage(conn)).trimmed(),
                            gone ? QSqlError::ConnectionError : QSqlError::StatementError,
                            state ? QString::fromLatin1(state) : QString());
        return {};
    }
    QList<QStringList> rows;
    for (int r = 0; r < PQntuples(result.get()); ++r) {
        QStringList row;
        for (int c = 0; c < PQnfields(result.get()); ++c)
            row << (PQgetisnull(result.get(), r, c)
                        ? QString()
                        : QString::fromUtf8(PQgetvalue(result.get(), r, c)));
        rows << row;
    }
    return rows;
#else
    Q_UNUSED(db);
    Q_UNUSED(sql);
    Q_UNUSED(values);
    Q_UNUSED(failure);
    throw DbError(ErrorCode::Misuse,
                  QStringLiteral("本程序编译时没有 libpq(Debian 软件包 libpq-dev),"
                                 "不能在服务器上登录超级用户。"));
#endif
}

} // namespace data::accounts
