/*
 * Holds what the commands share: output, password entry, the common options and access to one
 * run's options and database. Each option function returns one static object; its name is the key
 * for asking the parser, and applyTimeouts also relies on its address. An Invocation keeps a
 * reference to the parser, which must therefore outlive it. Time limits have to be in the server
 * configuration before openTarget passes it on. readPassword reports trouble by throwing,
 * applyTimeouts by returning a message.
 */
#include "admin/CommandLine.h"

#include "backup/Backup.h"
#include "data/Connection.h"
#include "pgsql/ServerConfig.h"
#include "server/ServerAdmin.h"
#include "toolcore/AdminError.h"
#include "toolcore/AdminOps.h"
#include "toolcore/Terminal.h"

#include <QCommandLineParser>

namespace admin::cli {

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    // Flushed at once so that text on standard output and standard error appears in the order it
    // was printed, even when a stream is buffered.
    std::fflush(stream);
}

int fail(const QString& message, int code) {
    print(stderr, QStringLiteral("taruvio-admin: ") + message);
    return code;
}

QString withoutPassword(const QString& text, const QString& url) {
    const QString hidden = data::hidePasswords(url);
    // When hiding changes nothing, the text is returned as it is. Otherwise each occurrence of the
    // url in the text is replaced, which needs the url spelled exactly as in the message.
    return hidden == url ? text : QString(text).replace(url, hidden);
}

QString readPassword(bool fromStandardInput, const QString& name) {
    // End of input gives an empty password rather than an error here; judging it is left to the
    // code that receives it.
    if (fromStandardInput)
        return readStandardInputLine().value_or(QString());
    // Tested before the first prompt, since input that is piped in cannot be read with echo turned
    // off.
    if (!standardInputIsTerminal())
        throw AdminError(QStringLiteral("标准输入不是终端,不能不回显地读入密码。在脚本中请加上 "
                                        "--password-stdin,从标准输入传入密码。"));
    std::optional<QString> first =
        readHiddenLine(QStringLiteral("请输入账户“%1”的密码: ").arg(name));
    if (!first)
        throw AdminError(QStringLiteral("没有读到密码,账户没有添加。"));
    std::optional<QString> second = readHiddenLine(QStringLiteral("请再输入一遍密码: "));
    // A second entry that could not be read counts as a mismatch; testing it first keeps the empty
    // optional from being dereferenced.
    const bool same = second && *second == *first;
    // The second entry is wiped whether or not it matched, as it has served its purpose. The first
    // is wiped below just on a mismatch, before the throw, because a match returns it.
    if (second)
        wipe(*second);
    if (!same) {
        wipe(*first);
        throw AdminError(
            QStringLiteral("两次输入的密码不一致,账户没有添加。请重新运行 add-user。"));
    }
    // From here wiping the password is the caller's duty, as AddUser does on success and on
    // failure.
    return *first;
}

namespace shared {

const OptionSpec& db() {
    static const OptionSpec option{
        QStringLiteral("db"), QStringLiteral("PATH"),
        QStringLiteral("数据库文件,默认为程序旁的 db5.mdb / the database file, by default db5.mdb "
                       "beside the program")};
    return option;
}

const OptionSpec& server() {
    static const OptionSpec option{
        QStringLiteral("server"), QStringLiteral("URL"),
        QStringLiteral("作用于这个服务器数据库,而不是数据库文件;可带 ?sslmode=…&sslrootcert=… / "
                       "work on this server database instead of a file; TLS options as "
                       "?sslmode=…&sslrootcert=…")};
    return option;
}

const OptionSpec& user() {
    static const OptionSpec option{
        QStringLiteral("user"), QStringLiteral("NAME"),
        QStringLiteral("服务器上的用户名,默认同 libpq(PGUSER 或登录名);密码取自 ~/.pgpass / the "
                       "server user; the password comes from ~/.pgpass")};
    return option;
}

// Callers get the same object each time; applyTimeouts compares its address to tell this option
// from --long-timeout, so returning a fresh copy would break that choice.
const OptionSpec& timeout() {
    static const OptionSpec option{
        QStringLiteral("timeout"), QStringLiteral("SECONDS"),
        QStringLiteral("服务器上的命令: 每条语句最多等服务器几秒,默认可用满整个命令的时间 / "
                       "seconds one statement may wait for the server")};
    return option;
}

const OptionSpec& longTimeout() {
    static const OptionSpec option{
        QStringLiteral("long-timeout"), QStringLiteral("SECONDS"),
        QStringLiteral("服务器上的命令: 整个命令最多几秒,默认取 taruvio.conf 的 long_timeout,否则 "
                       "%1 / seconds the whole command may take")
            .arg(data::ServerConfig::DefaultLongTimeout)};
    return option;
}

const OptionSpec& help() {
    static const OptionSpec option{QStringLiteral("help"), QString(),
                                   QStringLiteral("显示帮助 / show the help")};
    return option;
}

const OptionSpec& version() {
    static const OptionSpec option{QStringLiteral("version"), QString(),
                                   QStringLiteral("显示版本 / show the version")};
    return option;
}

} // namespace shared

bool Invocation::isSet(const OptionSpec& option) const {
    return parser.isSet(option.name);
}

QString Invocation::value(const OptionSpec& option) const {
    return parser.value(option.name);
}

std::optional<QString> applyTimeouts(const Invocation& in, data::ServerConfig& server) {
    // An option not given leaves the server's value as it was. A valid --timeout is already stored
    // when --long-timeout is then refused, so the caller must not go on with the server after a
    // refusal.
    for (const OptionSpec* option : {&shared::timeout(), &shared::longTimeout()}) {
        if (!in.isSet(*option))
            continue;
        const QString text = in.value(*option);
        bool ok = false;
        // Spaces around the number are accepted: " 30 " gives 30. "1.5", "30s" and an empty value
        // clear ok.
        const int seconds = text.trimmed().toInt(&ok);
        // The upper bound is one day: 86400 passes and 86401 is refused. The message quotes the
        // value as typed, before trimming.
        if (!ok || seconds < 1 || seconds > 86400)
            return QStringLiteral("%1 后应写 1 到 86400 之间的整数秒数,而不是“%2”。")
                .arg(option->flag(), text);
        (option == &shared::timeout() ? server.commandStatementTimeout : server.longTimeout) =
            seconds;
    }
    return std::nullopt;
}

std::unique_ptr<data::Connection> Invocation::openTarget() const {
    // onServer alone decides which is opened; path is not consulted for a server. The caller owns
    // the connection.
    return onServer ? openServerDatabase(server) : openDatabase(path);
}

} // namespace admin::cli
