// taruvio-admin: creates db5.mdb, adds super-user accounts, fills a demo database, imports an
// office's Access file, makes and restores verified backups and checks a file's health; moves a
// school to a PostgreSQL server and does the same there (--server). This file parses the
// command line and dispatches; each command is a file of its own (admin/*Command.cpp).
#include "admin/Command.h"
#include "auth/PasswordHash.h"
#include "data/Errors.h"
#include "data/History.h"
#include "data/ServerConfig.h"
#include "toolcore/AdminError.h"
#include "toolcore/AdminOps.h"
#include "toolcore/ToolErrors.h"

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
    parser.setApplicationDescription(QStringLiteral(
        "Taruvio 数据库管理工具 / Taruvio database administration.\n\n"
        "命令 / Commands:\n"
        "  init             新建数据库文件(四张空表),不覆盖已有文件\n"
        "                   create a new database file with the four empty tables\n"
        "  add-user 账户名  添加超级用户,密码从终端读入两遍(不回显)\n"
        "                   add a super user; the password is read twice without echo\n"
        "  demo             向刚新建的数据库填入演示数据\n"
        "                   fill a newly created database with demo data\n"
        "  import 旧文件.mdb 把 Access 数据库中的四张表导入为新的数据库文件\n"
        "                   import the four tables of an Access (.mdb) file into a new database\n"
        "  import-sheet 表格文件 --table 学生|课程|学生与课程 [--sheet 工作表] [--dry-run]\n"
        "                   [--skip-bad-rows]  从 .xlsx 或 .csv 表格导入学生、课程或成绩,\n"
        "                   每行先按程序的规则检查,全部通过才写入(见 docs/spreadsheets.md)\n"
        "                   import students, courses or grades from a .xlsx or .csv sheet\n"
        "  migrate --to postgresql://主机:端口/数据库名 [--user 用户] [--db 路径]\n"
        "                   把数据库文件中的全部数据在一个事务中迁移到空的服务器数据库并核对\n"
        "                   copy every row into an empty PostgreSQL database, then verify it\n"
        "  backup [--to 目录] [--keep N]\n"
        "                   备份数据库(程序运行时也可以),检查无误后存为 db5-日期-时间.mdb,\n"
        "                   默认存在数据库旁的 backups 目录中,保留最新的 N 份(默认 30)\n"
        "                   make a verified backup, also while the program runs\n"
        "  restore 备份.mdb 检查备份,再用它替换数据库;原文件保存为 db5-before-restore-….mdb\n"
        "                   check a backup and put it in place of the database, keeping the old "
        "one\n"
        "  check [--json]   检查数据库文件是否完好、数据是否有问题(退出码 0 没有问题,\n"
        "                   1 有问题,2 文件已损坏或不能读取)\n"
        "                   check the file, then its data (exit 0 clean, 1 problems, 2 damaged)\n"
        "  upgrade          先备份,再把旧版本建立的数据库文件升级:修改记录改为链式(每行带散列),\n"
        "                   重新建立被删去的修改记录触发器;修改记录中添一行说明\n"
        "                   bring an older file up to date (chained history, its triggers)\n\n"
        "服务器 / On a server:\n"
        "  init、add-user、demo、check、backup、restore 加上 --server "
        "postgresql://主机:端口/数据库名\n"
        "  [--user 用户] 时作用于服务器上的数据库(密码取自 ~/.pgpass,不在命令行上)。\n"
        "  init 只在空数据库中建表;backup 把服务器上的数据存为同样的 db5-日期-时间.mdb,\n"
        "  check --db 可以检查它,restore --server 备份.mdb 在一个事务中用它替换服务器上的数据。\n"
        "  with --server URL these commands work on the server's database; a server's backup\n"
        "  is a database file that check and restore take, onto a file or onto the server\n"
        "  --timeout 秒数 每条语句最多等服务器几秒,--long-timeout 秒数 整个命令最多几秒\n"
        "  (默认 taruvio.conf 的 long_timeout,否则 3600)\n"
        "  bound one statement, and the whole command, on a server"));
    parser.addHelpOption();
    const Options options;
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("init | add-user | demo | import | import-sheet | "
                                                "migrate | backup | restore | check | upgrade"));
    options.addTo(parser);

    if (!parser.parse(QCoreApplication::arguments()))
        return fail(QStringLiteral("命令行有误(%1)。用 --help 查看用法。")
                        .arg(commandLineFault(parser.errorText())),
                    Usage);
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(options.version))
        parser.showVersion();

    QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty())
        return fail(
            QStringLiteral("缺少命令。可用的命令: %1。用 --help 查看用法。").arg(commandNames()),
            Usage);
    const QString name = arguments.takeFirst();
    const Command* command = findCommand(name);
    const bool worksOnServer = command && command->worksOnServer();
    Invocation in{parser, options, arguments, QString(), parser.isSet(options.server), {}};
    in.path = parser.isSet(options.db) ? QDir::current().absoluteFilePath(parser.value(options.db))
                                       : admin::defaultDatabasePath();
    if (in.onServer && parser.isSet(options.db))
        return fail(QStringLiteral("--server 和 --db 不能同时使用:--server 指服务器上的数据库,--db "
                                   "指数据库文件。请只写其中一个。"),
                    Usage);
    if (in.onServer && !worksOnServer)
        return fail(QStringLiteral("--server 只用于 init、add-user、demo、check、backup、restore 和 upgrade,"
                                   "不能用于“%1”。")
                        .arg(name),
                    Usage);
    if (parser.isSet(options.clerks) &&
        !((name == QLatin1String("init") && in.onServer) || name == QLatin1String("migrate")))
        return fail(QStringLiteral("--clerks 只用于 init --server 和 migrate。"), Usage);
    if (parser.isSet(options.clerks) && parser.value(options.clerks).trimmed().isEmpty())
        return fail(QStringLiteral("--clerks 后应写职员们连接服务器用的角色名。"), Usage);
    if (in.onServer) {
        try {
            in.server = data::parseServerUrl(parser.value(options.server), ServerFlag);
        } catch (const data::DbError& error) {
            return fail(withoutPassword(error.description(), parser.value(options.server)), Usage);
        }
        in.server.user = parser.value(options.user);
        in.server.userSource = UserFlag;
    }
    // Where a taruvio.conf beside the program names a server, the program's every route reaches
    // that server, and so do these commands unless --db names a file: a user added to a db5.mdb
    // no program reads any more could never sign in.
    if (!in.onServer && !parser.isSet(options.db) && worksOnServer) {
        std::optional<data::ServerConfig> named;
        try {
            named = data::readServerConfig(QCoreApplication::applicationDirPath());
        } catch (const data::DbError& error) {
            return fail(error.description(), command->unreadableCode());
        }
        if (named) {
            in.onServer = true;
            in.server = *named;
            if (parser.isSet(options.user)) {
                in.server.user = parser.value(options.user);
                in.server.userSource = UserFlag;
            }
        }
    }
    // The bounds of a command on a server: migrate's are those of its target.
    if ((parser.isSet(options.timeout) || parser.isSet(options.longTimeout)) && !in.onServer &&
        name != QLatin1String("migrate"))
        return fail(QStringLiteral("--timeout 和 --long-timeout 只用于服务器上的命令(--server 或 "
                                   "taruvio.conf 指定服务器时)和 migrate。"),
                    Usage);
    if (in.onServer)
        if (const std::optional<QString> refusal = applyTimeouts(parser, options, in.server))
            return fail(*refusal, Usage);
    const int expected = command ? command->argumentCount() : 0;
    if (command && arguments.size() < expected)
        return fail(command->missingArguments(), Usage);
    if (command)
        if (const std::optional<QString> refusal = command->usageRefusal(in))
            return fail(*refusal, Usage);
    if (arguments.size() > expected)
        return fail(
            QStringLiteral("多余的参数“%1”。用 --help 查看用法。").arg(arguments.at(expected)),
            Usage);
    if (!command)
        return fail(QStringLiteral("未知的命令“%1”。可用的命令: %2。").arg(name, commandNames()),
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
