// taruvio-admin: creates db5.mdb, adds super-user accounts, fills a demo database, imports an
// office's Access file, makes and restores verified backups and checks a file's health; moves a
// school to a PostgreSQL server and does the same there (--server). This file parses the
// command line and dispatches; each command is a file of its own (admin/*Command.cpp).
#include "admin/Command.h"
#include "auth/PasswordHash.h"
#include "data/Errors.h"
#include "data/History.h"
#include "pgsql/ServerConfig.h"
#include "toolcore/AdminError.h"
#include "toolcore/AdminOps.h"
#include "toolcore/ToolErrors.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

using namespace admin::cli;

namespace {

QString commandNames() {
    QStringList names;
    for (const Command* command : commands())
        names << command->name();
    return names.join(QStringLiteral("、"));
}

// The parser's English complaint in the tool's words; the names it quotes stay as written.
QString commandLineFault(const QString& english) {
    static const std::pair<const char*, const char*> faults[] = {
        {"^Unknown options?:? '?(.*?)'?\\.?$", "不认识的选项 %1"},
        {"^Missing value after '(.*)'\\.?$", "%1 后面缺少值"},
        {"^Unexpected value after '(.*)'\\.?$", "%1 后面不应有值"},
    };
    for (const auto& [pattern, chinese] : faults) {
        const QRegularExpressionMatch m =
            QRegularExpression(QString::fromLatin1(pattern)).match(english);
        if (m.hasMatch())
            return QString::fromUtf8(chinese).arg(data::hidePasswords(m.captured(1)));
    }
    return QStringLiteral("无法解析的参数");
}

// Qt's and its driver's warnings (a query on a connection the server cut, a connection still in
// use at exit) are English for a developer: the operator reads the tool's own Chinese message
// for the same fault. TARUVIO_ADMIN_DEBUG=1 lets them through.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& text) {
    static const bool shown = qEnvironmentVariableIntValue("TARUVIO_ADMIN_DEBUG") != 0;
    if (!shown && type != QtFatalMsg)
        return;
    const QByteArray bytes = (text + QLatin1Char('\n')).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// The parser knows every option some command declares, so that an option of another command
// is named in the refusal rather than called unknown.
void addDeclaredOptions(QCommandLineParser& parser) {
    parser.addOption(
        QCommandLineOption({QStringLiteral("h"), shared::help().name}, shared::help().help));
    parser.addOption(
        QCommandLineOption({QStringLiteral("v"), shared::version().name}, shared::version().help));
    QStringList added{shared::help().name, shared::version().name};
    for (const Command* command : commands())
        for (const OptionSpec& option : command->options()) {
            if (added.contains(option.name))
                continue;
            added << option.name;
            parser.addOption(QCommandLineOption(option.name, option.help, option.valueName));
        }
}

// The option names as the parser reports them, short ones spelt out.
QString longName(const QString& name) {
    if (name == QLatin1String("h"))
        return shared::help().name;
    if (name == QLatin1String("v"))
        return shared::version().name;
    return name;
}

QString serverCommandNames() {
    QStringList names;
    for (const Command* command : commands())
        if (command->worksOnServer())
            names << command->name();
    const QString last = names.takeLast();
    return names.join(QStringLiteral("、")) + QStringLiteral(" 和 ") + last;
}

void printText(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(quietMessages);
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("taruvio-admin"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARUVIO_VERSION));
    // Whatever the tool changes, the history names it and the account that ran it.
    data::history::setUser(data::history::adminUser());
    // A restore counts the program's connections as clerks at work, never the tool's own.
    data::setServerApplicationName(QStringLiteral("taruvio-admin"));

    QCommandLineParser parser;
    addDeclaredOptions(parser);
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(QStringLiteral("命令行有误(%1)。用 --help 查看用法。")
                        .arg(commandLineFault(parser.errorText())),
                    Usage);
    if (parser.isSet(shared::version().name))
        parser.showVersion();

    QStringList arguments = parser.positionalArguments();
    const bool helpAsked = parser.isSet(shared::help().name);
    if (arguments.isEmpty()) {
        if (helpAsked) {
            printText(toolHelp(commands()));
            return 0;
        }
        return fail(
            QStringLiteral("缺少命令。可用的命令: %1。用 --help 查看用法。").arg(commandNames()),
            Usage);
    }
    const QString name = arguments.takeFirst();
    const Command* command = findCommand(name);
    if (!command)
        return fail(QStringLiteral("未知的命令“%1”。可用的命令: %2。").arg(name, commandNames()),
                    Usage);
    if (helpAsked) {
        printText(commandHelp(*command));
        return 0;
    }
    // Nothing a command does not take goes by unnoticed: refused before anything is done. A
    // --server where the command has no server form is named first, whatever else is given.
    QStringList givenNames = parser.optionNames();
    if (givenNames.contains(shared::server().name))
        givenNames.prepend(shared::server().name);
    for (const QString& given : std::as_const(givenNames)) {
        const QString option = longName(given);
        if (command->takes(option))
            continue;
        if (option == shared::server().name)
            return fail(
                QStringLiteral("--server 只用于 %1,不能用于“%2”。").arg(serverCommandNames(), name),
                Usage);
        return fail(QStringLiteral("%1 没有 --%2 选项。用 taruvio-admin %1 --help 查看它的选项。")
                        .arg(name, option),
                    Usage);
    }

    Invocation in{parser, arguments, QString(), parser.isSet(shared::server().name), {}};
    const bool dbGiven = in.isSet(shared::db());
    in.path = dbGiven ? QDir::current().absoluteFilePath(in.value(shared::db()))
                      : admin::defaultDatabasePath();
    if (in.onServer && dbGiven)
        return fail(QStringLiteral("--server 和 --db 不能同时使用:--server 指服务器上的数据库,--db "
                                   "指数据库文件。请只写其中一个。"),
                    Usage);
    if (parser.isSet(QStringLiteral("clerks")) &&
        parser.value(QStringLiteral("clerks")).trimmed().isEmpty())
        return fail(QStringLiteral("--clerks 后应写职员们连接服务器用的角色名。"), Usage);
    if (in.onServer) {
        try {
            in.server = data::parseServerUrl(in.value(shared::server()), ServerFlag);
        } catch (const data::DbError& error) {
            return fail(withoutPassword(error.description(), in.value(shared::server())), Usage);
        }
        in.server.user = in.value(shared::user());
        in.server.userSource = UserFlag;
    }
    // Where a taruvio.conf beside the program names a server, the program's every route reaches
    // that server, and so do these commands unless --db names a file: a user added to a db5.mdb
    // no program reads any more could never sign in.
    if (!in.onServer && !dbGiven && command->worksOnServer()) {
        std::optional<data::ServerConfig> named;
        try {
            named = data::readServerConfig(QCoreApplication::applicationDirPath());
        } catch (const data::DbError& error) {
            return fail(error.description(), command->unreadableCode());
        }
        if (named) {
            in.onServer = true;
            in.server = *named;
            if (in.isSet(shared::user())) {
                in.server.user = in.value(shared::user());
                in.server.userSource = UserFlag;
            }
        }
    }
    if (!in.onServer && !command->worksOnFile())
        return fail(QStringLiteral("%1 只用于服务器上的数据库:请加上 --server "
                                   "postgresql://主机:端口/数据库名。")
                        .arg(name),
                    Usage);
    // The bounds of a command on a server; migrate's are those of its target, its own to check.
    if (command->worksOnServer() && !in.onServer &&
        (in.isSet(shared::timeout()) || in.isSet(shared::longTimeout())))
        return fail(QStringLiteral("--timeout 和 --long-timeout 只用于服务器上的命令(--server 或 "
                                   "taruvio.conf 指定服务器时)和 migrate。"),
                    Usage);
    if (in.onServer)
        if (const std::optional<QString> refusal = applyTimeouts(in, in.server))
            return fail(*refusal, Usage);
    const int expected = int(command->arguments().size());
    if (arguments.size() < expected)
        return fail(command->missingArguments(), Usage);
    if (const std::optional<QString> refusal = command->usageRefusal(in))
        return fail(*refusal, Usage);
    if (arguments.size() > expected)
        return fail(
            QStringLiteral("多余的参数“%1”。用 --help 查看用法。").arg(arguments.at(expected)),
            Usage);

    try {
        return command->run(in);
    } catch (const admin::AdminError& error) {
        return fail(error.message());
    } catch (const data::DbError& error) {
        // The data layer's words for a cut connection speak of the program's windows.
        return fail(in.onServer && error.number() == data::ErrorCode::IoError
                        ? admin::lostConnectionText()
                        : error.description());
    } catch (const auth::HashError& error) {
        return fail(error.description());
    } catch (const std::exception& error) {
        return fail(QStringLiteral("内部错误:%1").arg(QString::fromLocal8Bit(error.what())));
    }
}
