/*
 * Signs super users in, adds them and changes their passwords by calling functions in the server's
 * database, so the checks happen there. Each call goes through run(), which binds the values and
 * turns a failure into a thrown DbError, and outcome() maps the server's one-word answer to an
 * Outcome. A successful signIn() leaves a token in a mutex-guarded global that addUser() sends
 * back, so signing in comes before adding.
 */
#include "data/ServerAccounts.h"

#include "data/Connection.h"
#include "data/History.h"
#include "data/Session.h"

#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace data::accounts {

namespace {

QMutex g_tokenMutex;
QString g_token;

// A text[] as the server reads it from one bound text.
QString arrayLiteral(const QStringList& values) {
    // Every value is quoted, so a comma, a brace or an empty text stays one element; an empty list
    // gives {}. Backslashes are doubled before quotes are escaped, or the backslashes added for
    // the quotes would be doubled too: a"b becomes {"a\"b"}.
    QStringList quoted;
    for (QString v : values)
        quoted << QLatin1Char('"') +
                      v.replace(QLatin1Char('\\'), QLatin1String("\\\\"))
                          .replace(QLatin1Char('"'), QLatin1String("\\\"")) +
                      QLatin1Char('"');
    return QLatin1Char('{') + quoted.join(QLatin1Char(',')) + QLatin1Char('}');
}

QSqlQuery run(Connection& connection, const QString& sql, const QVariantList& values) {
    const std::shared_ptr<Session> session = connection.session();
    if (!session || !session->open)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接没有打开。"));
    QSqlQuery q(session->database());
    q.setForwardOnly(true);
    bool ok = q.prepare(sql);
    for (int i = 0; ok && i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!ok || !q.exec())
        throw session->error(q.lastError());
    return q;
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
    // Any word not listed above, an empty one included, counts as Invalid, so an unknown answer is
    // never taken as success.
    return Outcome::Invalid;
}

} // namespace

bool checkedOnServer(Connection& connection) {
    if (!connection.isServer())
        return false;
    // to_regprocedure gives Null instead of an error when no function has exactly these argument
    // types, so a server without it answers false here.
    QSqlQuery q = run(connection,
                      QStringLiteral("SELECT to_regprocedure('taruvio_sign_in(text, text[])') IS "
                                     "NOT NULL"),
                      {});
    return q.next() && q.value(0).toBool();
}

QStringList signInSettings(Connection& connection, const QString& name) {
    QSqlQuery q = run(connection, QStringLiteral("SELECT taruvio_sign_in_settings(?)"), {name});
    QStringList settings;
    while (q.next())
        settings << q.value(0).toString();
    return settings;
}

Outcome signIn(Connection& connection, const QString& name, const QStringList& candidates) {
    // The old token goes before the server is asked, so a refused or throwing sign-in leaves none
    // behind.
    forgetSignIn();
    QSqlQuery q =
        run(connection, QStringLiteral("SELECT outcome, token FROM taruvio_sign_in(?, ?::text[])"),
            {name, arrayLiteral(candidates)});
    if (!q.next())
        return Outcome::Refused;
    const Outcome result = outcome(q.value(0).toString());
    if (result == Outcome::Done) {
        const QMutexLocker locker(&g_tokenMutex);
        g_token = q.value(1).toString();
    }
    return result;
}

Outcome addUser(Connection& connection, const QString& name, const QString& hash) {
    QString token;
    {
        // The lock covers only the copy, so it isn't held while the server answers.
        const QMutexLocker locker(&g_tokenMutex);
        token = g_token;
    }
    QSqlQuery q =
        run(connection, QStringLiteral("SELECT taruvio_add_user(?, ?, ?)"),
            {token.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : token, name, hash});
    return q.next() ? outcome(q.value(0).toString()) : Outcome::Invalid;
}

Outcome changePassword(Connection& connection, const QString& name, const QStringList& candidates,
                       const QString& newHash) {
    // The history row the server writes names the super user signed in here.
    run(connection, QStringLiteral("SELECT set_config('taruvio.user', ?, false)"),
        {history::user()});
    QSqlQuery q = run(connection, QStringLiteral("SELECT taruvio_change_password(?, ?::text[], ?)"),
                      {name, arrayLiteral(candidates), newHash});
    return q.next() ? outcome(q.value(0).toString()) : Outcome::Invalid;
}

void forgetSignIn() {
    const QMutexLocker locker(&g_tokenMutex);
    // Filling a shared string would first copy it and blank only the copy, so only an unshared one
    // is overwritten.
    if (g_token.isDetached())
        g_token.fill(QChar(u'\0'));
    g_token = QString();
}

} // namespace data::accounts
