/*
 * Turns failures reported by Qt's PostgreSQL driver into the Chinese messages a user reads, and
 * answers whether a failed operation may be retried or lost its connection. Errors of running
 * statements are sorted mainly by SQLSTATE; errors of opening a connection are sorted by the
 * English phrases in the text, with TLS causes tried before sign-in, database and network causes.
 * In both paths the first match wins, so narrow tests stand before the wider ones that would also
 * accept the same error. Nothing is stored here, but the wording of an open error depends on the
 * password the process holds at that moment, PGPASSWORD and the password file.
 */
#include "pgsql/ServerErrors.h"

#include "pgsql/ServerConfig.h"

#include <QHash>
#include <QRegularExpression>
#include <QSqlError>

#include <optional>

namespace data {

namespace {

// Gives the first capture group of the first match, or a null string when nothing matches, so
// pattern must hold at least one group. Callers use an empty result as "the server named nothing"
// or put it into the message as it is.
QString captured(const QString& text, const char* pattern) {
    const QRegularExpressionMatch m = QRegularExpression(QLatin1String(pattern)).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// SQLSTATE classes and codes of the server (PostgreSQL Appendix A).
// A refusal for want of rights (42501), naming the role and what it may not use; the table is
// there, unlike 42P01's.
ErrorItem missingRights(const QString& engine, const QString& role) {
    // From "permission denied for table students" this takes the kind "table" and the name
    // "students". The quotes are optional in the pattern, so a quoted name is captured without
    // them.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("permission denied for (\\w+) \"?([^\"\\s]+)\"?"))
            .match(engine);
    // Keys are the server's English words for the kind of object. "relation" and "table" share one
    // translation because both can stand for a table in the server's text.
    static const QHash<QString, QString> kinds = {
        {QStringLiteral("table"), QStringLiteral("表")},
        {QStringLiteral("relation"), QStringLiteral("表")},
        {QStringLiteral("view"), QStringLiteral("视图")},
        {QStringLiteral("sequence"), QStringLiteral("序列")},
        {QStringLiteral("function"), QStringLiteral("函数")},
        {QStringLiteral("schema"), QStringLiteral("模式")},
        {QStringLiteral("database"), QStringLiteral("数据库")},
    };
    const QString who =
        role.isEmpty() ? QStringLiteral("这个用户") : QStringLiteral("用户 %1 ").arg(role);
    // 42501 also comes with other wordings, such as "must be owner of table students". These name
    // no object in the expected form, so the message speaks of the tables in general.
    if (!m.hasMatch())
        return ErrorItem{ErrorCode::Permission,
                         QStringLiteral("数据库服务器上的%1没有读写这些表的权限。请管理员授予"
                                        "%1权限。")
                             .arg(who)};
    // A kind that is not in the table, such as "type", is shown as the general word for an object,
    // so the name still reaches the administrator.
    const QString kind = kinds.value(m.captured(1), QStringLiteral("对象"));
    // The three values go into one arg() call, which fills the markers together: a "%1" inside an
    // object's name stays as it is and is not replaced by a later value.
    return ErrorItem{ErrorCode::Permission,
                     QStringLiteral("数据库服务器上的%1没有使用%2“%3”的权限(%2是有的)。"
                                    "请管理员授予%1这个权限。")
                         .arg(who, kind, m.captured(2))};
}

} // namespace

// Works as a list of tests on the SQLSTATE in which the first match returns. An exact code has to
// stand above the test for its two-character class, and a state that no test knows ends in the
// general message at the bottom.
ErrorItem describeServerError(const QSqlError& error, const QString& role) {
    const QString state = error.nativeErrorCode();
    // The driver may leave the database text empty; error.text() then supplies the driver's own
    // words, so the searches below still have something to look at.
    const QString engine = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    const auto item = [](int number, const QString& text) { return ErrorItem{number, text}; };
    // Asked before any state is compared, because a lost connection can come without a SQLSTATE.
    // The tests below would then all miss it, and the user would read only that the operation
    // failed.
    if (isConnectionLost(error))
        return item(ErrorCode::IoError,
                    QStringLiteral("与数据库服务器的连接断开了,刚才的操作没有完成(没有保存)。"
                                   "请检查网络和服务器是否在运行,然后再试一次:"
                                   "程序会在下一步操作时重新连接。"));
    // 57014 is a cancelled statement, which is what the server reports when statement_timeout runs
    // out. openServerDatabase sets that limit from its bound in seconds: 30 becomes 30000
    // milliseconds.
    if (state == QLatin1String("57014"))
        return item(ErrorCode::Busy,
                    QStringLiteral("数据库服务器没有在限定的时间内完成刚才的操作,操作已中止,"
                                   "没有保存。请稍后再试;总是如此时,请管理员检查服务器,"
                                   "或在 taruvio.conf 中把 timeout 调大。"));
    // The same two codes as in isRetryableServerError; a code added to one place belongs in the
    // other as well, or the message and the retry would disagree.
    if (state == QLatin1String("40001") || state == QLatin1String("40P01"))
        return item(ErrorCode::Busy,
                    QStringLiteral("另一位用户同时修改了相同的数据,这次保存没有完成。"
                                   "请刷新后再试一次。"));
    // The server's own catalogue refused a second table of one name: another session made the
    // same tables at the same moment (two migrate or init at once).
    if (state == QLatin1String("23505") &&
        engine.contains(QLatin1String("unique constraint \"pg_"), Qt::CaseInsensitive))
        return item(ErrorCode::Busy,
                    QStringLiteral("另一个程序(例如另一个 taruvio-admin migrate 或 init)同时在这个"
                                   "数据库中建表,这次没有完成,没有改动任何数据。请稍后看看它的"
                                   "结果,再决定是否重新运行。"));
    // Takes what is left of class 23, for example 23502 (a missing value) or 23503 (a foreign
    // key). The catalogue's 23505 has to be tested above, since it would match this prefix too.
    if (state.startsWith(QLatin1String("23")))
        return item(ErrorCode::Constraint, QStringLiteral("数据库拒绝了这一行(违反约束)。"));
    // Class 22 is bad data in a value: 22P02 for text that is no number, 22003 for a number out of
    // range, 22008 for a date that is out of range.
    if (state.startsWith(QLatin1String("22")))
        return item(ErrorCode::Mismatch,
                    QStringLiteral("数据库拒绝了这个值:它不符合列的类型(数字或日期)。"));
    // Matches the whole class of refused authorization, for example 28P01 (wrong password) and
    // 28000.
    if (state.startsWith(QLatin1String("28")))
        return item(ErrorCode::Auth,
                    QStringLiteral("数据库服务器拒绝了登录。请检查 taruvio.conf 中的用户名和"
                                   "密码文件 ~/.pgpass 中的密码。"));
    // The server's guard on the school's tables: a change only on a connection that proved a
    // super user's sign-in.
    if (state == QLatin1String("TV401"))
        return item(ErrorCode::Permission,
                    QStringLiteral("数据库服务器拒绝了这次修改,没有保存:只有登录的超级用户才能"
                                   "修改数据,这次连接上没有超级用户登录。请以超级用户重新登录后"
                                   "再试。"));
    if (state == QLatin1String("42501"))
        return missingRights(engine, role);
    if (state == QLatin1String("25006"))
        return item(ErrorCode::ReadOnly,
                    QStringLiteral("数据库服务器现在只允许读取,不能保存。请稍后再试,"
                                   "或请管理员检查服务器。"));
    // A full disk belongs to class 53 as well, so it must be caught before the next test, which
    // would tell the user to wait and retry although waiting frees no space.
    if (state == QLatin1String("53100"))
        return item(ErrorCode::Full,
                    QStringLiteral("数据库服务器的磁盘已满,不能保存。请管理员腾出磁盘空间。"));
    // Covers shortages such as 53300 (too many connections) and states such as 55P03 (a lock not
    // available), which can pass without any change to the data or the settings.
    if (state.startsWith(QLatin1String("53")) || state.startsWith(QLatin1String("55")))
        return item(ErrorCode::Busy,
                    QStringLiteral("数据库服务器现在很忙,或数据正被锁定。请稍后重试。"));
    if (state == QLatin1String("42P01")) {
        const QString table = captured(engine, "relation \"([^\"]+)\"");
        return item(ErrorCode::Error,
                    QStringLiteral("数据库中没有表“%1”。服务器上的数据库可能不是本程序的数据库,"
                                   "或已被改动。")
                        .arg(table));
    }
    if (state == QLatin1String("42703")) {
        // The server quotes a bare column name but not a qualified one. `column "grade" does not
        // exist` gives grade, and `column s.grade does not exist` gives s.grade, which is why the
        // quotes are optional and a blank ends the name.
        const QString column = captured(engine, "column \"?([^\"\\s]+)\"?");
        return item(ErrorCode::Error,
                    QStringLiteral("数据库中没有列“%1”。服务器上的数据库可能不是本程序的数据库,"
                                   "或已被改动。")
                        .arg(column));
    }
    if (state == QLatin1String("42601"))
        return item(ErrorCode::Error, QStringLiteral("查询语句有语法错误。"));
    return item(ErrorCode::Error, QStringLiteral("数据库操作失败。"));
}

// Decides by SQLSTATE when there is one and by the error's text only when there is none.
// describeServerError relies on it for its first test.
bool isConnectionLost(const QSqlError& error) {
    const QString state = error.nativeErrorCode();
    // 08: connection exceptions; 57P01-57P03: the server shutting down, crashed, or starting.
    if (state.startsWith(QLatin1String("08")) || state == QLatin1String("57P01") ||
        state == QLatin1String("57P02") || state == QLatin1String("57P03"))
        return true;
    // A state from outside the list means the server did answer, so the session is not counted as
    // lost. Class 57 is matched by single codes above for the same reason: 57014, a cancelled
    // statement, leaves the connection usable. Returning here also keeps a server message that
    // merely quotes one of the phrases below from being taken for a lost connection.
    if (!state.isEmpty())
        return false;
    // Without a state the server sent no answer at all: libpq's and the driver's own words.
    static const char* const words[] = {
        "server closed the connection",
        "no connection to the server",
        "terminating connection",
        "could not receive data",
        "could not send data",
        "connection to server",
        "database not open",
        "driver not loaded",
        "connection not open",
        "SSL SYSCALL error",
        "SSL connection has been closed",
        "EOF detected",
        "connection reset",
        "broken pipe",
        "connection timed out",
        "lost synchronization",
        "server unexpectedly",
    };
    // The driver's phrases, such as "database not open", may be in the driver text and libpq's in
    // the database text, so both are searched. The line break between them keeps a phrase from
    // arising across the join.
    const QString text = error.databaseText() + QLatin1Char('\n') + error.driverText();
    for (const char* w : words)
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

// Looks at the text alone and not at the SQLSTATE. Its phrases are a subset of those in
// isConnectionLost; "server closed the connection" and "could not receive data" are left out
// because they can appear while waiting for an answer, when the statement may already have run.
// Adding such a phrase here would report a write as not sent although it may be stored.
bool isLostBeforeSending(const QSqlError& error) {
    const QString text = error.databaseText() + QLatin1Char('\n') + error.driverText();
    for (const char* w : {"no connection to the server", "could not send data", "database not open",
                          "driver not loaded", "connection not open"})
        if (text.contains(QLatin1String(w), Qt::CaseInsensitive))
            return true;
    return false;
}

// Only builds the error, as the two functions below do; throwing it is left to the caller, and
// seconds serves the text alone.
DbError serverSilent(int seconds) {
    return DbError(ErrorCode::IoError,
                   QStringLiteral("数据库服务器在 %1 秒内没有回答,刚才的操作已中止,没有完成"
                                  "(没有保存)。请检查这台电脑的网络和服务器是否在运行,"
                                  "稍后再试一次:程序会在下一步操作时重新连接。")
                       .arg(seconds));
}

// The text asks the user to look before saving again, since repeating a write that did go through
// could store it twice. It must not be exchanged with notSavedConnectionLost, which invites an
// immediate second save.
DbError saveOutcomeUnknown() {
    return DbError(ErrorCode::IoError,
                   QStringLiteral("保存时与数据库服务器的连接断开了,不能确定这次保存是否已经完成。"
                                  "请不要马上再保存一次:先重新查询或重新打开窗口,看它是否已经"
                                  "保存,再决定。窗口中的内容仍然保留。"));
}

DbError notSavedConnectionLost() {
    return DbError(ErrorCode::IoError,
                   QStringLiteral("与数据库服务器的连接断开了,这次没有保存,窗口中的内容仍然保留。"
                                  "请检查网络和服务器是否在运行,然后再保存一次:"
                                  "程序会重新连接。"));
}

// With both codes the server has rolled the transaction back, so a retry has to run the whole
// transaction again and not just the statement that failed.
bool isRetryableServerError(const QSqlError& error) {
    return error.nativeErrorCode() == QLatin1String("40001") ||
           error.nativeErrorCode() == QLatin1String("40P01");
}

namespace {

// A connection TLS stopped, in libpq's words (fe-connect.c, fe-secure-openssl.c,
// fe-secure-common.c): it is to be told apart from a network that does not carry, since what
// is to change is the server's certificate, the root certificate named, or the url's host.
std::optional<ErrorItem> describeTlsOpenError(const QString& engine, const QString& url,
                                              const ServerConfig& server) {
    // Searches without regard to case for a piece of the message, so a prefix naming the host or a
    // detail after the phrase does not matter.
    const auto has = [&engine](const char* text) {
        return engine.contains(QLatin1String(text), Qt::CaseInsensitive);
    };
    const auto item = [](const QString& text) { return ErrorItem{ErrorCode::CantOpen, text}; };
    // With no certificate configured, libpq looks for its default file in the user's home
    // directory, so the message names that one.
    const QString rootCert =
        server.sslRootCert.isEmpty()
            ? QStringLiteral("~/.postgresql/root.crt 中的根证书")
            : QStringLiteral("sslrootcert 所指的根证书 %1").arg(server.sslRootCert);
    // Names the place and the setting together, and completes the sentences below that begin with
    // "请在": for example what to write in taruvio.conf, or what to append to the address after
    // --server.
    const QString nameRootCert =
        sslSettingPlace(server, QStringLiteral("sslrootcert=根证书文件的完整路径")) +
        QStringLiteral("(签发服务器证书的 CA 的证书)");
    if (has("server does not support SSL") || has("SSL not in use"))
        return item(QStringLiteral("数据库服务器 %1 没有启用加密连接(TLS),而这里要求加密"
                                   "(sslmode=%2),所以没有连接。请管理员在服务器上启用 ssl"
                                   "(postgresql.conf 中 ssl = on,并配好证书);只有在可信的网络中,"
                                   "才可以在 %3,不加密地连接。")
                        .arg(url, sslModeInEffect(server),
                             sslSettingPlace(server, QStringLiteral("sslmode=disable"))));
    // A certificate that was issued for another name. The test stands apart from the failed
    // verification below because the remedy differs: the url's host or the certificate's name has
    // to change, not the root certificate.
    if (has("does not match host name") ||
        has("could not get server's host name from server certificate") ||
        has("SSL certificate's name entry is missing") ||
        has("SSL certificate's address entry is missing")) {
        // From `server certificate for "db1" does not match host name "db2"` this takes db1. The
        // other wordings matched above say that the certificate carries no name; the result is
        // then empty and selects the first of the two messages.
        const QString named = captured(engine, "server certificate for \"([^\"]+)\"");
        return item(
            (named.isEmpty()
                 ? QStringLiteral("数据库服务器 %1 的证书上没有写主机名,不能确认它就是 url 中的"
                                  "主机 %2,所以没有连接。")
                 : QStringLiteral("数据库服务器 %1 的证书是给“%3”的,不是给 url 中的主机 %2 的,"
                                  "所以没有连接(这可能是另一台服务器)。"))
                .arg(url, server.host, named) +
            QStringLiteral("证书上的名字必须就是 url 中写的主机:请在 %1 的 url 中写证书上的名字,"
                           "或请管理员为 %2 重新签发服务器证书。")
                .arg(server.urlSource, server.host));
    }
    // Also receives the errors openServerDatabase builds itself when the named root certificate is
    // missing or unreadable. Its two texts must keep the phrases tested here, or such a failure
    // would be reported as something else.
    if (has("root certificate file") || has("could not get home directory to locate root")) {
        const QString file = captured(engine, "root certificate file \"([^\"]+)\"");
        // The wider phrase above matches both cases, so the unreadable file is told apart here.
        // The markers are numbered: %1 is the file and %2 the server in both texts, although the
        // second text mentions the server first.
        return item((has("could not read root certificate file")
                         ? QStringLiteral("不能读取根证书文件 %1,所以没有连接数据库服务器 %2。"
                                          "请检查这个文件和它所在目录的权限,或在 %3。")
                         : QStringLiteral("找不到验证数据库服务器 %2 的证书所需的根证书文件 %1,"
                                          "所以没有连接。请在 %3。"))
                        .arg(file.isEmpty() ? QStringLiteral("~/.postgresql/root.crt") : file, url,
                             nameRootCert));
    }
    // Has to come before the general "SSL error" test: "SSL error: certificate verify failed"
    // contains both phrases, and only this message names the root certificate to check. Both
    // spellings of "self-signed" are listed because OpenSSL releases differ in the hyphen.
    if (has("certificate verify failed") || has("certificate has expired") ||
        has("unable to get local issuer certificate") || has("self-signed certificate") ||
        has("self signed certificate"))
        return item(QStringLiteral("数据库服务器 %1 的证书没有通过验证:它不是由 %2 签发的,或者"
                                   "已经过期,所以没有连接(这可能是冒充的服务器)。请在 %3,"
                                   "或请管理员检查服务器证书的有效期。")
                        .arg(url, rootCert, nameRootCert));
    if (has("SSL error") || has("could not establish SSL connection") ||
        has("server sent an error response during SSL exchange") ||
        has("received invalid response to SSL negotiation") ||
        has("received unencrypted data after SSL response"))
        return item(QStringLiteral("与数据库服务器 %1 建立加密连接(TLS)时失败,所以没有连接。"
                                   "请管理员检查服务器的证书和 ssl 设置。")
                        .arg(url));
    // No TLS phrase was found; the caller goes on to the password, role, database and network
    // causes.
    return std::nullopt;
}

} // namespace

// Sorts by the message text, from the most particular cause to the plain "cannot connect" at the
// end. ErrorCode::Auth stands for a problem with the user or password, Permission for a server
// that does not admit the user, and CantOpen for TLS, a missing database or an unreachable server.
ErrorItem describeServerOpenError(const QSqlError& error, const QString& url,
                                  const ServerConfig& server) {
    const QString engine = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    const auto has = [&engine](const char* text) {
        return engine.contains(QLatin1String(text), Qt::CaseInsensitive);
    };
    // Without a user name libpq signs in as PGUSER or the login name: the message names it.
    const QString user = server.user.isEmpty() ? defaultServerUser() : server.user;
    // taruvio.conf has its own words; a url or user given on the admin tool's command line is
    // to be corrected there.
    const bool userInFile = server.userSource == ServerConfigFileName;
    const bool urlInFile = server.urlSource == ServerConfigFileName;
    // Comes first because TLS texts can also satisfy later tests: `root certificate file
    // "/etc/database/root.crt" does not exist` holds both "database" and "does not exist", and
    // would be reported as a missing database.
    if (const std::optional<ErrorItem> tls = describeTlsOpenError(engine, url, server))
        return *tls;
    // Reads the password the process holds now, not the one used for the attempt. The description
    // must therefore be made before that password is changed or cleared, as openServerDatabase
    // does right after the failed open.
    const bool typed = !serverPassword().isEmpty();
    if (has("no password supplied")) {
        // Nothing was sent: the password file is missing, ignored by libpq, or has no line
        // for this server and user.
        const PasswordFile file = passwordFile();
        // An empty result means libpq does read the file but found no matching line, so the
        // message shows the line to add. For host db1, port 5432, database school and user clerk
        // it reads db1:5432:school:clerk: followed by the password. Otherwise the sentence saying
        // why the file is passed over is appended.
        const QString ignored = passwordFileIgnored(file);
        return ErrorItem{
            ErrorCode::Auth,
            ignored.isEmpty()
                ? QStringLiteral("数据库服务器 %1 要求用户 %2 的密码,但密码文件 %3 中没有与这个"
                                 "服务器、数据库和用户相符的一行,所以没有发送密码。请在其中写上 "
                                 "%4:%5:%6:%2:密码 一行。")
                      .arg(url, user, file.path, server.host)
                      .arg(server.port)
                      .arg(server.database)
                : QStringLiteral("数据库服务器 %1 要求用户 %2 的密码。%3").arg(url, user, ignored)};
    }
    // Must stay above the "authentication failed" test, which is part of this phrase. The checks
    // inside follow libpq's precedence: a password given to the connection, then PGPASSWORD, then
    // the password file.
    if (has("password authentication failed")) {
        // Where the refused password came from: typed, libpq's PGPASSWORD (the file is then not
        // read), or the password file.
        if (typed)
            return ErrorItem{
                ErrorCode::Auth,
                QStringLiteral("数据库服务器 %1 拒绝了用户 %2 的密码。请确认输入的密码,"
                               "或向管理员确认用户名和密码。")
                    .arg(url, user)};
        if (qEnvironmentVariableIsSet("PGPASSWORD"))
            return ErrorItem{ErrorCode::Auth,
                             QStringLiteral("数据库服务器 %1 拒绝了用户 %2 的密码,它来自环境变量 "
                                            "PGPASSWORD(这时不读密码文件)。请改正或去掉这个变量,"
                                            "或向管理员确认用户名和密码。")
                                 .arg(url, user)};
        return ErrorItem{ErrorCode::Auth,
                         QStringLiteral("数据库服务器 %1 拒绝了用户 %2 的密码。请检查密码文件 %3 "
                                        "中这个服务器的密码,或向管理员确认用户名和密码。")
                             .arg(url, user, passwordFile().path)};
    }
    // Reached by methods other than a password, such as "Peer authentication failed". Correcting a
    // password would not help there, so the message points to the server's access rules.
    if (has("authentication failed"))
        return ErrorItem{ErrorCode::Auth,
                         QStringLiteral("数据库服务器 %1 不让用户 %2 以这种方式登录(认证失败)。"
                                        "请管理员检查服务器的访问设置(pg_hba.conf)。")
                             .arg(url, user)};
    // When no user was configured, the name is taken from the server's own text, which tells the
    // role the sign-in really used.
    if (has("role") && has("does not exist")) {
        const QString named =
            server.user.isEmpty() ? captured(engine, "role \"([^\"]+)\"") : server.user;
        if (userInFile)
            return ErrorItem{
                ErrorCode::Auth,
                QStringLiteral("数据库服务器 %1 上没有用户 %2。请检查 taruvio.conf 中的 "
                               "user,或请管理员建好这个用户。")
                    .arg(url, named)};
        // With no user given, userSource names the option in which to write one; with a user
        // given, it names the option whose value is to be checked.
        return ErrorItem{ErrorCode::Auth,
                         (server.user.isEmpty()
                              ? QStringLiteral("数据库服务器 %1 上没有用户 %2。请用 %3 写出服务器"
                                               "上的用户名,或请管理员建好这个用户。")
                              : QStringLiteral("数据库服务器 %1 上没有用户 %2。请检查 %3 给出的"
                                               "用户名,或请管理员建好这个用户。"))
                             .arg(url, named, server.userSource)};
    }
    // The server was reached and only the database name is unknown to it, so the message asks for
    // that name to be checked and not the network.
    if (has("database") && has("does not exist")) {
        if (urlInFile)
            return ErrorItem{
                ErrorCode::CantOpen,
                QStringLiteral("数据库服务器上没有数据库 %1。请检查 taruvio.conf 中 url 的"
                               "数据库名,或请管理员用 taruvio-admin migrate 建好它。")
                    .arg(server.database)};
        return ErrorItem{ErrorCode::CantOpen,
                         QStringLiteral("数据库服务器上没有数据库 %1。请检查 %2 给出的地址中的"
                                        "数据库名,或请管理员在服务器上建好这个数据库。")
                             .arg(server.database, server.urlSource)};
    }
    // Two refusals by the server: a missing right to connect, as in "permission denied for
    // database", and no matching entry in its access list.
    if (has("permission denied") || has("no pg_hba.conf entry"))
        return ErrorItem{ErrorCode::Permission,
                         QStringLiteral("数据库服务器 %1 不允许用户 %2 从这台电脑连接。"
                                        "请管理员检查服务器的访问设置(pg_hba.conf)。")
                             .arg(url, user)};
    // Whatever matched nothing above ends here, for example a refused connection, an unknown host
    // name or a connect timeout. The message therefore lists the network, the address and port,
    // and the server itself.
    if (urlInFile)
        return ErrorItem{
            ErrorCode::CantOpen,
            QStringLiteral("连不上数据库服务器 %1。请检查这台电脑的网络连接、taruvio.conf "
                           "中的服务器地址和端口,以及服务器是否在运行。")
                .arg(url)};
    return ErrorItem{ErrorCode::CantOpen,
                     QStringLiteral("连不上数据库服务器 %1。请检查这台电脑的网络连接、%2 给出的"
                                    "服务器地址和端口,以及服务器是否在运行。")
                         .arg(url, server.urlSource)};
}

} // namespace data
