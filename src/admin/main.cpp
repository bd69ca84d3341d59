// taruvio-admin: creates db5.mdb, adds super-user accounts, fills a demo database, imports an
// office's Access file.
#include "admin/AdminOps.h"
#include "admin/Import.h"
#include "admin/Terminal.h"
#include "auth/PasswordHash.h"
#include "data/Connection.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>

namespace {

constexpr int Failed = 1;
constexpr int Usage = 2;

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int fail(const QString& message, int code = Failed) {
    print(stderr, QStringLiteral("taruvio-admin: ") + message);
    return code;
}

QString readPassword(bool fromStandardInput, const QString& name) {
    if (fromStandardInput)
        return admin::readStandardInputLine().value_or(QString());
    if (!admin::standardInputIsTerminal())
        throw admin::AdminError(
            QStringLiteral("标准输入不是终端,不能不回显地读入密码。在脚本中请加上 "
                           "--password-stdin,从标准输入传入密码。"));
    std::optional<QString> first =
        admin::readHiddenLine(QStringLiteral("请输入账户“%1”的密码: ").arg(name));
    if (!first)
        throw admin::AdminError(QStringLiteral("没有读到密码,账户没有添加。"));
    std::optional<QString> second = admin::readHiddenLine(QStringLiteral("请再输入一遍密码: "));
    const bool same = second && *second == *first;
    if (second)
        admin::wipe(*second);
    if (!same) {
        admin::wipe(*first);
        throw admin::AdminError(
            QStringLiteral("两次输入的密码不一致,账户没有添加。请重新运行 add-user。"));
    }
    return *first;
}

} // namespace

int main(int argc, char** argv) {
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
        "                   import the four tables of an Access (.mdb) file into a new database"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("init | add-user | demo | import"));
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
    const QCommandLineOption skipOption(
        QStringLiteral("skip-bad-rows"),
        QStringLiteral("import: 跳过无法转换的行,导入其余的数据 / leave out rows that cannot be "
                       "converted"));
    parser.addOption(dbOption);
    parser.addOption(forceOption);
    parser.addOption(skipOption);
    parser.addOption(stdinOption);
    parser.addOption(seedOption);

    if (!parser.parse(QCoreApplication::arguments()))
        return fail(QStringLiteral("命令行有误(%1)。用 --help 查看用法。").arg(parser.errorText()),
                    Usage);
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.isEmpty())
        return fail(QStringLiteral(
                        "缺少命令。可用的命令: init、add-user、demo、import。用 --help 查看用法。"),
                    Usage);
    const QString command = arguments.first();
    const QString path = parser.isSet(dbOption)
                             ? QDir::current().absoluteFilePath(parser.value(dbOption))
                             : admin::defaultDatabasePath();
    const bool importing = command == QLatin1String("import");
    const int expectedArguments = command == QLatin1String("add-user") || importing ? 2 : 1;
    if (arguments.size() < expectedArguments)
        return fail(importing ? QStringLiteral("缺少要导入的文件。用法: taruvio-admin import "
                                               "旧文件.mdb [--db 路径] [--force] [--skip-bad-rows]")
                              : QStringLiteral("缺少账户名。用法: taruvio-admin add-user 账户名"),
                    Usage);
    if (arguments.size() > expectedArguments)
        return fail(QStringLiteral("多余的参数“%1”。用 --help 查看用法。")
                        .arg(arguments.at(expectedArguments)),
                    Usage);

    try {
        if (command == QLatin1String("init")) {
            admin::createDatabase(path);
            print(stdout, QStringLiteral("已创建数据库 %1。").arg(QDir::toNativeSeparators(path)));
        } else if (command == QLatin1String("add-user")) {
            const QString name = arguments.at(1);
            admin::checkAccountName(name);
            const auto connection = admin::openDatabase(path);
            QString password = readPassword(parser.isSet(stdinOption), name);
            try {
                admin::addSuperUser(*connection, name, password);
            } catch (...) {
                admin::wipe(password);
                throw;
            }
            admin::wipe(password);
            print(stdout, QStringLiteral("已添加超级用户“%1”。").arg(name));
        } else if (command == QLatin1String("demo")) {
            quint64 seed = admin::DefaultDemoSeed;
            if (parser.isSet(seedOption)) {
                bool ok = false;
                seed = parser.value(seedOption).toULongLong(&ok);
                if (!ok)
                    return fail(QStringLiteral("--seed 应是一个非负整数。"), Usage);
            }
            const auto connection = admin::openDatabase(path);
            const admin::DemoCounts counts =
                admin::fillDemoDatabase(*connection, admin::DemoSizes(), seed);
            print(stdout, QStringLiteral("已填入演示数据:%1 名学生、%2 门课程、%3 条成绩。")
                              .arg(counts.students)
                              .arg(counts.courses)
                              .arg(counts.grades));
        } else if (importing) {
            admin::ImportOptions options;
            options.force = parser.isSet(forceOption);
            options.skipBadRows = parser.isSet(skipOption);
            const admin::ImportSummary summary = admin::importAccessFile(
                QDir::current().absoluteFilePath(arguments.at(1)), path, options);
            print(stdout, admin::describeImport(summary));
        } else {
            return fail(QStringLiteral("未知的命令“%1”。可用的命令: init、add-user、demo、import。")
                            .arg(command),
                        Usage);
        }
    } catch (const admin::AdminError& error) {
        return fail(error.message());
    } catch (const auth::HashError& error) {
        return fail(error.description());
    } catch (const std::exception& error) {
        return fail(QStringLiteral("内部错误:%1").arg(QString::fromLocal8Bit(error.what())));
    }
    return 0;
}
