// taruvio-admin: creates db5.mdb, adds super-user accounts, fills a demo database, imports an
// office's Access file, makes and restores verified backups and checks a file's health; moves a
// school to a PostgreSQL server and does the same there (--server).
#include "admin/AdminOps.h"
#include "admin/Backup.h"
#include "admin/Check.h"
#include "admin/FolderFiles.h"
#include "admin/Import.h"
#include "admin/Migrate.h"
#include "admin/Restore.h"
#include "admin/ServerAdmin.h"
#include "admin/SheetImport.h"
#include "admin/Terminal.h"
#include "auth/PasswordHash.h"
#include "data/Connection.h"
#include "data/Errors.h"
#include "data/ServerConfig.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>

#include <cstdio>

namespace {

// Runs one database command per process. main declares the options, parses them and turns away a
// bad command line before a database is opened. It settles whether the target is a file or a
// server, by the flags first and then by the configuration beside the program, and keeps the
// answer in onServer, server and path, which the command branches share. Refusals go through fail,
// whose return value becomes the exit code, and exceptions from the admin functions end in the
// handlers at the bottom of main.
constexpr int Failed = 1;
// check returns codes of its own, in which 2 means a damaged or unreadable file, so a script that
// runs check can get 2 for either reason.
constexpr int Usage = 2;

// Used in messages alone. main picks the command by its own comparisons, so a name added here
// without a branch there is still answered as unknown.
const QString Commands =
    QStringLiteral("init、add-user、demo、import、import-sheet、migrate、backup、restore、check");
// The commands that work on a server's database as well as on a file.
const QStringList ServerCommands = {QStringLiteral("init"),   QStringLiteral("add-user"),
                                    QStringLiteral("demo"),   QStringLiteral("check"),
                                    QStringLiteral("backup"), QStringLiteral("restore")};

// Writes UTF-8 whatever the locale is, and flushes at once so that lines sent to stdout and stderr
// come out in the order of the calls.
void print(FILE* stream, const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Returns the code it was given, so a caller can report and leave in one statement: return
// fail(message, Usage). Without a code the exit status is 1.
int fail(const QString& message, int code = Failed) {
    print(stderr, QStringLiteral("taruvio-admin: ") + message);
    return code;
}

// The options a server's url and user come from, as messages name them.
const QString ServerFlag = QStringLiteral("--server");
const QString ToFlag = QStringLiteral("--to");
const QString UserFlag = QStringLiteral("--user");

// A url as it may be repeated in a message: a password someone wrote into it anyway (before the
// host or as a parameter) is not.
QString withoutPassword(const QString& text, const QString& url) {
    // Matches from the start of the url to the last @ before the next slash, so a password that
    // holds an @ is covered whole. The captured part ends before the colon that follows the user
    // name.
    static const QRegularExpression userInfo(QStringLiteral("^([^/]*//[^/@]*?):[^/]*@"));
    // The value ends at &, # or white space, which leaves the parameters after it readable.
    static const QRegularExpression parameter(QStringLiteral("(password=)[^&#\\s]*"),
                                              QRegularExpression::CaseInsensitiveOption);
    QString hidden = url;
    const QRegularExpressionMatch m = userInfo.match(hidden);
    if (m.hasMatch())
        hidden.replace(0, m.capturedLength(0), m.captured(1) + QStringLiteral(":***@"));
    // Here ?password=pw&x=1 becomes ?password=***&x=1; \1 puts the name back in the letter case it
    // was typed in.
    hidden.replace(parameter, QStringLiteral("\\1***"));
    // The message is changed where it repeats the url character for character. A url with nothing
    // to hide, the empty one included, returns the text as it is.
    return hidden == url ? text : QString(text).replace(url, hidden);
}

// Gets the new account's password, either as one line from standard input or typed twice at the
// terminal. The caller owns the returned text and has to wipe it after use.
QString readPassword(bool fromStandardInput, const QString& name) {
    // When there is no line to read, the result is an empty text and not an exception, unlike the
    // terminal route below.
    if (fromStandardInput)
        return admin::readStandardInputLine().value_or(QString());
    // Checked before the prompt, so a script that forgot --password-stdin gets an explanation and
    // is not left at a question it can't answer.
    if (!admin::standardInputIsTerminal())
        throw admin::AdminError(
            QStringLiteral("标准输入不是终端,不能不回显地读入密码。在脚本中请加上 "
                           "--password-stdin,从标准输入传入密码。"));
    std::optional<QString> first =
        admin::readHiddenLine(QStringLiteral("请输入账户“%1”的密码: ").arg(name));
    if (!first)
        throw admin::AdminError(QStringLiteral("没有读到密码,账户没有添加。"));
    std::optional<QString> second = admin::readHiddenLine(QStringLiteral("请再输入一遍密码: "));
    // A second entry that could not be read counts as a mismatch, so the account is not added on a
    // single reading.
    const bool same = second && *second == *first;
    // Wiped as soon as the comparison is done, whether or not the two agree; from here on only
    // first is needed.
    if (second)
        admin::wipe(*second);
    if (!same) {
        // The throw leaves the function without handing the text to the caller, who could then no
        // longer wipe it.
        admin::wipe(*first);
        throw admin::AdminError(
            QStringLiteral("两次输入的密码不一致,账户没有添加。请重新运行 add-user。"));
    }
    return *first;
}

} // namespace

// The order of the checks matters: each block relies on what the ones above it have ruled out, and
// the command chain relies on them all, for instance when it reads arguments.at(1) without a test.
int main(int argc, char** argv) {
    // Has to exist before arguments() and applicationDirPath() are used further down.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("taruvio-admin"));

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
        "                   check the file, then its data (exit 0 clean, 1 problems, 2 damaged)\n\n"
        "服务器 / On a server:\n"
        "  init、add-user、demo、check、backup、restore 加上 --server "
        "postgresql://主机:端口/数据库名\n"
        "  [--user 用户] 时作用于服务器上的数据库(密码取自 ~/.pgpass,不在命令行上)。\n"
        "  init 只在空数据库中建表;backup 把服务器上的数据存为同样的 db5-日期-时间.mdb,\n"
        "  check --db 可以检查它,restore --server 备份.mdb 在一个事务中用它替换服务器上的数据。\n"
        "  with --server URL these commands work on the server's database; a server's backup\n"
        "  is a database file that check and restore take, onto a file or onto the server"));
    // parse(), unlike process(), does not act on --help by itself, so main asks for it after
    // parsing.
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("init | add-user | demo | import | import-sheet | "
                                                "migrate | backup | restore | check"));
    const QCommandLineOption dbOption(QStringLiteral("db"),
                                      QStringLiteral("数据库文件,默认为程序旁的 db5.mdb / database "
                                                     "file, by default db5.mdb beside the program"),
                                      QStringLiteral("PATH"));
    const QCommandLineOption stdinOption(
        QStringLiteral("password-stdin"),
        QStringLiteral("add-user: 从标准输入读入一行作为密码(供脚本使用) / read the password from "
                       "standard input"));
    const QCommandLineOption seedOption(QStringLiteral("seed"),
                                        QStringLiteral("demo: 随机数种子 / random seed"),
                                        QStringLiteral("N"));
    const QCommandLineOption forceOption(
        QStringLiteral("force"),
        QStringLiteral("import: 替换已有的数据库文件(先备份) / replace an existing database, "
                       "keeping a dated backup"));
    const QCommandLineOption tableOption(
        QStringLiteral("table"),
        QStringLiteral("import-sheet: 导入到哪张表:学生、课程或学生与课程 / the table to fill"),
        QStringLiteral("TABLE"));
    const QCommandLineOption sheetOption(
        QStringLiteral("sheet"),
        QStringLiteral("import-sheet: 工作簿中要导入的工作表,默认为第一张 / the worksheet, by "
                       "default the first"),
        QStringLiteral("NAME"));
    const QCommandLineOption dryRunOption(
        QStringLiteral("dry-run"),
        QStringLiteral("import-sheet: 只检查并报告,不写入任何数据 / check and report, write "
                       "nothing"));
    const QCommandLineOption skipOption(
        QStringLiteral("skip-bad-rows"),
        QStringLiteral("import、import-sheet: 跳过无法转换或未通过检查的行,导入其余的数据 / "
                       "leave out rows that cannot be "
                       "converted"));
    parser.addOption(dbOption);
    parser.addOption(forceOption);
    parser.addOption(skipOption);
    parser.addOption(tableOption);
    parser.addOption(sheetOption);
    parser.addOption(dryRunOption);
    parser.addOption(stdinOption);
    parser.addOption(seedOption);
    // One option with two meanings: migrate reads its value as a server url, backup as a folder.
    // Each branch interprets the raw text itself.
    const QCommandLineOption toOption(
        QStringLiteral("to"),
        QStringLiteral("migrate: 目标服务器数据库 / the target server database; backup: 存放备份"
                       "的目录,默认为数据库旁的 backups / the folder for backups"),
        QStringLiteral("URL|DIR"));
    const QCommandLineOption userOption(
        QStringLiteral("user"),
        QStringLiteral("migrate、--server: 服务器上的用户名,默认同 libpq(PGUSER 或登录名);密码取自 "
                       "~/.pgpass / the server user; the password comes from ~/.pgpass"),
        QStringLiteral("NAME"));
    const QCommandLineOption serverOption(
        QStringLiteral("server"),
        QStringLiteral("init、add-user、demo、check、backup、restore: 作用于这个服务器数据库,"
                       "而不是数据库文件 / work on this server database instead of a file"),
        QStringLiteral("URL"));
    const QCommandLineOption clerksOption(
        QStringLiteral("clerks"),
        QStringLiteral(
            "init --server、migrate: 职员们连接服务器用的角色,只得到读写学生、课程、成绩"
            "和经由登录函数的权限 / the clerks' role, given only what the program needs"),
        QStringLiteral("ROLE"));
    parser.addOption(toOption);
    parser.addOption(userOption);
    parser.addOption(clerksOption);
    parser.addOption(serverOption);
    // The default stands in the help text alone. Without --keep the parser gives no number, and
    // BackupOptions keeps the value it was built with.
    const QCommandLineOption keepOption(
        QStringLiteral("keep"),
        QStringLiteral(
            "backup: 保留最新的几份备份,默认 %1 / how many of the newest backups to keep")
            .arg(admin::DefaultBackupsKept),
        QStringLiteral("N"));
    const QCommandLineOption jsonOption(
        QStringLiteral("json"),
        QStringLiteral("check: 以 JSON 输出结果(供脚本使用) / print the result as JSON"));
    parser.addOption(keepOption);
    parser.addOption(jsonOption);

    // Comes before the help test, so an unknown option is reported even when --help stands beside
    // it.
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(QStringLiteral("命令行有误(%1)。用 --help 查看用法。").arg(parser.errorText()),
                    Usage);
    // showHelp ends the process with code 0 and does not return, so --help works without a
    // command.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    // Options are already taken out, so the command is the first plain word wherever the options
    // stand: --db a.mdb check and check --db a.mdb are the same.
    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty())
        return fail(QStringLiteral("缺少命令。可用的命令: %1。用 --help 查看用法。").arg(Commands),
                    Usage);
    const QString command = arguments.first();
    // Worked out for server commands too, although most of them use it only when onServer stays
    // false; backup puts it into its options in both cases.
    const QString path = parser.isSet(dbOption)
                             ? QDir::current().absoluteFilePath(parser.value(dbOption))
                             : admin::defaultDatabasePath();
    // Not const: it starts as whether --server was typed and may become true below, when the
    // configuration names a server.
    bool onServer = parser.isSet(serverOption);
    // Both flags name a target, so neither is given priority over the other. Past this point an
    // explicit --server means that path is just the default one.
    if (onServer && parser.isSet(dbOption))
        return fail(QStringLiteral("--server 和 --db 不能同时使用:--server 指服务器上的数据库,--db "
                                   "指数据库文件。请只写其中一个。"),
                    Usage);
    if (onServer && !ServerCommands.contains(command))
        return fail(QStringLiteral("--server 只用于 init、add-user、demo、check、backup 和 restore,"
                                   "不能用于“%1”。")
                        .arg(command),
                    Usage);
    // Runs before the configuration is read, so onServer still means that --server was typed: init
    // with --clerks needs the flag even where taruvio.conf names a server.
    if (parser.isSet(clerksOption) &&
        !((command == QLatin1String("init") && onServer) || command == QLatin1String("migrate")))
        return fail(QStringLiteral("--clerks 只用于 init --server 和 migrate。"), Usage);
    // An empty role means no role at all to the init branch, so --clerks "" or a blank name is
    // refused here and not silently taken as if the option were absent.
    if (parser.isSet(clerksOption) && parser.value(clerksOption).trimmed().isEmpty())
        return fail(QStringLiteral("--clerks 后应写职员们连接服务器用的角色名。"), Usage);
    data::ServerConfig server;
    if (onServer) {
        try {
            server = data::parseServerUrl(parser.value(serverOption), ServerFlag);
        } catch (const data::DbError& error) {
            return fail(withoutPassword(error.description(), parser.value(serverOption)), Usage);
        }
        // Set after the parse, which replaces the whole struct. Without --user this is an empty
        // text; userSource then still names the flag.
        server.user = parser.value(userOption);
        server.userSource = UserFlag;
    }
    // Where a taruvio.conf beside the program names a server, the program's every route reaches
    // that server, and so do these commands unless --db names a file: a user added to a db5.mdb
    // no program reads any more could never sign in.
    if (!onServer && !parser.isSet(dbOption) && ServerCommands.contains(command)) {
        // Declared outside the try so that the result outlives it. An empty optional leaves the
        // command on the database file.
        std::optional<data::ServerConfig> named;
        try {
            named = data::readServerConfig(QCoreApplication::applicationDirPath());
        } catch (const data::DbError& error) {
            // check's code for a database it cannot read.
            return fail(error.description(), command == QLatin1String("check") ? 2 : Failed);
        }
        if (named) {
            onServer = true;
            server = *named;
            // Unlike the --server route, the user is replaced only when --user was typed;
            // otherwise the one read from the configuration stays.
            if (parser.isSet(userOption)) {
                server.user = parser.value(userOption);
                server.userSource = UserFlag;
            }
        }
    }
    // Captures by reference and is called after the target is settled, so it sees the onServer and
    // server that the configuration may have changed. add-user and demo open their database
    // through it.
    const auto openTarget = [&] {
        return onServer ? admin::openServerDatabase(server) : admin::openDatabase(path);
    };
    const bool importing = command == QLatin1String("import");
    const bool importingSheet = command == QLatin1String("import-sheet");
    const bool restoring = command == QLatin1String("restore");
    // The count includes the command word itself: restore a.mdb has 2 arguments, check has 1. An
    // unknown command is counted as 1 and refused at the end of the chain.
    const int expectedArguments =
        command == QLatin1String("add-user") || importing || importingSheet || restoring ? 2 : 1;
    if (arguments.size() < expectedArguments && restoring)
        return fail(QStringLiteral("缺少备份文件。用法: taruvio-admin restore 备份文件.mdb "
                                   "[--db 路径 | --server postgresql://主机:端口/数据库名]"),
                    Usage);
    if (arguments.size() < expectedArguments && importingSheet)
        return fail(
            QStringLiteral("缺少要导入的表格文件。用法: taruvio-admin import-sheet 文件.xlsx|"
                           "文件.csv --table 学生|课程|学生与课程 [--sheet 工作表] "
                           "[--dry-run] [--skip-bad-rows] [--db 路径]"),
            Usage);
    // Stands after the test for a missing file and before the one for surplus arguments, so
    // import-sheet without either a file or --table is told about the file first.
    if (importingSheet && !admin::sheetTables().contains(parser.value(tableOption)))
        return fail(parser.isSet(tableOption)
                        ? QStringLiteral("--table 只能是 学生、课程 或 学生与课程,不能是“%1”。")
                              .arg(parser.value(tableOption))
                        : QStringLiteral("缺少 --table:请指明导入到哪张表(学生、课程 或 "
                                         "学生与课程)。"),
                    Usage);
    // restore and import-sheet have returned above when their file is missing, so what is left
    // here is import or add-user.
    if (arguments.size() < expectedArguments)
        return fail(importing ? QStringLiteral("缺少要导入的文件。用法: taruvio-admin import "
                                               "旧文件.mdb [--db 路径] [--force] [--skip-bad-rows]")
                              : QStringLiteral("缺少账户名。用法: taruvio-admin add-user 账户名"),
                    Usage);
    // expectedArguments is also the index of the first surplus word: for check a b it is 1, and
    // the message names a.
    if (arguments.size() > expectedArguments)
        return fail(QStringLiteral("多余的参数“%1”。用 --help 查看用法。")
                        .arg(arguments.at(expectedArguments)),
                    Usage);

    // Usage errors found inside the chain return directly with code 2; what is thrown is caught
    // below and ends with code 1.
    try {
        if (command == QLatin1String("init") && onServer) {
            const QString clerks = parser.value(clerksOption);
            // Two outcomes count as success: the tables were created, or the data was left alone
            // and only the login functions and indexes were added. The message has to tell them
            // apart.
            const admin::ServerInit done = admin::createServerDatabase(server, clerks);
            if (done == admin::ServerInit::Created)
                print(stdout,
                      QStringLiteral("已在服务器数据库 %1 中建好四张空表。").arg(server.url()));
            else
                print(stdout, QStringLiteral(
                                  "服务器数据库 %1 中的数据没有改动,已补上登录函数和查询用的索引。")
                                  .arg(server.url()));
            // Skipped when no role was named; a blank one can't get here, as it was refused with
            // the other option checks.
            if (!clerks.isEmpty())
                print(stdout, QStringLiteral("职员的角色“%1”能读写学生、课程和成绩,超级用户的登录、"
                                             "添加和改密码只能经由本程序的登录函数。")
                                  .arg(clerks));
        } else if (command == QLatin1String("init")) {
            admin::createDatabase(path);
            // Where it was made: through the package's link, the file in the group's folder.
            print(stdout, QStringLiteral("已创建数据库 %1。")
                              .arg(QDir::toNativeSeparators(admin::files::realFile(path))));
        } else if (command == QLatin1String("add-user")) {
            const QString name = arguments.at(1);
            // Name and database are tried before the password is asked for, so nobody types it
            // twice only to learn that the name is refused or the database can't be opened.
            admin::checkAccountName(name);
            const auto connection = openTarget();
            QString password = readPassword(parser.isSet(stdinOption), name);
            // Catches everything just to wipe the password, then rethrows the same exception so
            // that the handlers below can report it.
            try {
                admin::addSuperUser(*connection, name, password);
            } catch (...) {
                admin::wipe(password);
                throw;
            }
            // The wipe for the successful route; the one above runs only when addSuperUser throws.
            admin::wipe(password);
            print(stdout, QStringLiteral("已添加超级用户“%1”。").arg(name));
        } else if (command == QLatin1String("demo")) {
            quint64 seed = admin::DefaultDemoSeed;
            if (parser.isSet(seedOption)) {
                bool ok = false;
                // A negative number, a fraction, letters or a value beyond 64 bits leave ok false,
                // and the command returns before the database is opened.
                seed = parser.value(seedOption).toULongLong(&ok);
                if (!ok)
                    return fail(QStringLiteral("--seed 应是一个非负整数。"), Usage);
            }
            const auto connection = openTarget();
            const admin::DemoCounts counts =
                admin::fillDemoDatabase(*connection, admin::DemoSizes(), seed);
            print(stdout, QStringLiteral("已填入演示数据:%1 名学生、%2 门课程、%3 条成绩。")
                              .arg(counts.students)
                              .arg(counts.courses)
                              .arg(counts.grades));
        } else if (importing) {
            // A replacement or a skipped row has to be asked for: both settings come straight from
            // the flags, and the Access file's path is resolved against the working directory.
            admin::ImportOptions options;
            options.force = parser.isSet(forceOption);
            options.skipBadRows = parser.isSet(skipOption);
            const admin::ImportSummary summary = admin::importAccessFile(
                QDir::current().absoluteFilePath(arguments.at(1)), path, options);
            print(stdout, admin::describeImport(summary));
        } else if (command == QLatin1String("migrate")) {
            if (!parser.isSet(toOption))
                return fail(
                    QStringLiteral("缺少 --to。用法: taruvio-admin migrate --to "
                                   "postgresql://主机:端口/数据库名 [--user 用户] [--db 路径]"),
                    Usage);
            data::ServerConfig target;
            // Separate from the outer try so that a bad url ends with code 2 and with its password
            // hidden.
            try {
                target = data::parseServerUrl(parser.value(toOption), ToFlag);
            } catch (const data::DbError& error) {
                return fail(withoutPassword(error.description(), parser.value(toOption)), Usage);
            }
            target.user = parser.value(userOption);
            target.userSource = UserFlag;
            // migrate is not in ServerCommands, so onServer can't be true here: the source is the
            // file at path, and the server appears only as target.
            const auto connection = admin::openDatabase(path);
            print(stdout, admin::describeMigration(
                              target.url(), admin::migrateToServer(*connection, target,
                                                                   parser.value(clerksOption))));
        } else if (importingSheet) {
            admin::SheetImportOptions options;
            options.table = parser.value(tableOption);
            options.sheet = parser.value(sheetOption);
            options.dryRun = parser.isSet(dryRunOption);
            options.skipBadRows = parser.isSet(skipOption);
            const auto connection = admin::openDatabase(path);
            const admin::SheetImportReport report = admin::importSheet(
                *connection, QDir::current().absoluteFilePath(arguments.at(1)), options);
            // Comes first so that the findings are shown for a refused sheet as well; the refusal
            // then adds one line on stderr and exit code 1.
            print(stdout, admin::describeSheetImport(report));
            if (report.refused())
                return fail(
                    QStringLiteral("有 %1 行未通过检查,没有导入任何数据。").arg(report.badRows()));
        } else if (command == QLatin1String("backup")) {
            admin::BackupOptions options;
            options.database = path;
            // Without --to the directory stays as BackupOptions made it. A relative folder is
            // taken from the working directory, not from the database's.
            if (parser.isSet(toOption))
                options.directory = QDir::current().absoluteFilePath(parser.value(toOption));
            if (parser.isSet(keepOption)) {
                bool ok = false;
                // A text that is no number sets keep to 0, and a typed 0 or a negative count fails
                // the second test, so a backup is never started with fewer than one file to keep.
                options.keep = parser.value(keepOption).toInt(&ok);
                if (!ok || options.keep < 1)
                    return fail(QStringLiteral("--keep 应是一个不小于 1 的整数。"), Usage);
            }
            print(stdout, admin::describeBackup(onServer ? admin::makeServerBackup(server, options)
                                                         : admin::makeBackup(options)));
        } else if (restoring && onServer) {
            // This branch has to stay ahead of the plain restore below, which tests only the
            // command and would put the backup in place of the file.
            print(stdout, admin::describeServerRestore(admin::restoreToServer(
                              QDir::current().absoluteFilePath(arguments.at(1)), server)));
        } else if (restoring) {
            print(stdout, admin::describeRestore(admin::restoreBackup(
                              QDir::current().absoluteFilePath(arguments.at(1)), path)));
        } else if (command == QLatin1String("check")) {
            const admin::CheckReport report =
                onServer ? admin::checkServer(server) : admin::checkDatabase(path);
            // The JSON goes to stdout whatever the status, and without an added newline, so a
            // script has one stream to read.
            if (parser.isSet(jsonOption)) {
                const QByteArray json = admin::checkJson(report);
                std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
                std::fflush(stdout);
            } else {
                // In the readable form a damaged database is reported on stderr, while mere
                // problems in the data stay on stdout as a result.
                print(report.status == admin::CheckReport::Status::Damaged ? stderr : stdout,
                      admin::describeCheck(report));
            }
            // Returned directly, as the code comes from the report and the final return 0 would
            // hide problems. It is the same with and without --json.
            return admin::checkExitCode(report);
        } else {
            // The two-argument form of arg fills both places in one pass, so a typed command such
            // as %2 is shown as it is and not replaced by the list.
            return fail(QStringLiteral("未知的命令“%1”。可用的命令: %2。").arg(command, Commands),
                        Usage);
        }
    } catch (const admin::AdminError& error) {
        // Handlers are tried in order, so the specific types stay above std::exception; otherwise
        // one derived from it would be reported as an internal error.
        return fail(error.message());
    } catch (const auth::HashError& error) {
        return fail(error.description());
    } catch (const std::exception& error) {
        // what() returns plain bytes, read here in the system's local encoding before print turns
        // the message into UTF-8.
        return fail(QStringLiteral("内部错误:%1").arg(QString::fromLocal8Bit(error.what())));
    }
    // Reached when a branch other than check has run to its end without a refusal or an exception.
    return 0;
}
