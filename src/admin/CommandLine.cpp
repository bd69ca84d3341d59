#include "admin/CommandLine.h"

#include "backup/Backup.h"
#include "data/Connection.h"
#include "data/ServerConfig.h"
#include "server/ServerAdmin.h"
#include "toolcore/AdminError.h"
#include "toolcore/AdminOps.h"
#include "toolcore/Terminal.h"

#include <QCommandLineParser>

namespace admin::cli {

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

int fail(const QString& message, int code) {
    print(stderr, QStringLiteral("taruvio-admin: ") + message);
    return code;
}

QString withoutPassword(const QString& text, const QString& url) {
    const QString hidden = data::hidePasswords(url);
    return hidden == url ? text : QString(text).replace(url, hidden);
}

QString readPassword(bool fromStandardInput, const QString& name) {
    if (fromStandardInput)
        return readStandardInputLine().value_or(QString());
    if (!standardInputIsTerminal())
        throw AdminError(QStringLiteral("标准输入不是终端,不能不回显地读入密码。在脚本中请加上 "
                                        "--password-stdin,从标准输入传入密码。"));
    std::optional<QString> first =
        readHiddenLine(QStringLiteral("请输入账户“%1”的密码: ").arg(name));
    if (!first)
        throw AdminError(QStringLiteral("没有读到密码,账户没有添加。"));
    std::optional<QString> second = readHiddenLine(QStringLiteral("请再输入一遍密码: "));
    const bool same = second && *second == *first;
    if (second)
        wipe(*second);
    if (!same) {
        wipe(*first);
        throw AdminError(
            QStringLiteral("两次输入的密码不一致,账户没有添加。请重新运行 add-user。"));
    }
    return *first;
}

Options::Options()
    : version({QStringLiteral("v"), QStringLiteral("version")},
              QStringLiteral("显示版本 / show the version")),
      db(QStringLiteral("db"),
         QStringLiteral("数据库文件,默认为程序旁的 db5.mdb / database "
                        "file, by default db5.mdb beside the program"),
         QStringLiteral("PATH")),
      passwordStdin(QStringLiteral("password-stdin"),
                    QStringLiteral(
                        "add-user: 从标准输入读入一行作为密码(供脚本使用) / read the password from "
                        "standard input")),
      seed(QStringLiteral("seed"), QStringLiteral("demo: 随机数种子 / random seed"),
           QStringLiteral("N")),
      force(QStringLiteral("force"),
            QStringLiteral("import: 替换已有的数据库文件(先备份) / replace an existing database, "
                           "keeping a dated backup")),
      table(QStringLiteral("table"),
            QStringLiteral("import-sheet: 导入到哪张表:学生、课程或学生与课程 / the table to fill"),
            QStringLiteral("TABLE")),
      sheet(QStringLiteral("sheet"),
            QStringLiteral("import-sheet: 工作簿中要导入的工作表,默认为第一张 / the worksheet, by "
                           "default the first"),
            QStringLiteral("NAME")),
      dryRun(QStringLiteral("dry-run"),
             QStringLiteral("import-sheet: 只检查并报告,不写入任何数据 / check and report, write "
                            "nothing")),
      skipBadRows(
          QStringLiteral("skip-bad-rows"),
          QStringLiteral("import、import-sheet: 跳过无法转换或未通过检查的行,导入其余的数据 / "
                         "leave out rows that cannot be "
                         "converted")),
      to(QStringLiteral("to"),
         QStringLiteral("migrate: 目标服务器数据库 / the target server database; backup: 存放备份"
                        "的目录,默认为数据库旁的 backups / the folder for backups"),
         QStringLiteral("URL|DIR")),
      user(QStringLiteral("user"),
           QStringLiteral(
               "migrate、--server: 服务器上的用户名,默认同 libpq(PGUSER 或登录名);密码取自 "
               "~/.pgpass / the server user; the password comes from ~/.pgpass"),
           QStringLiteral("NAME")),
      server(QStringLiteral("server"),
             QStringLiteral("init、add-user、demo、check、backup、restore: 作用于这个服务器数据库,"
                            "而不是数据库文件;可带 ?sslmode=…&sslrootcert=… / work on this server "
                            "database instead of a file; TLS options as ?sslmode=…&sslrootcert=…"),
             QStringLiteral("URL")),
      clerks(QStringLiteral("clerks"),
             QStringLiteral(
                 "init --server、migrate: 职员们连接服务器用的角色,只得到读写学生、课程、成绩"
                 "和经由登录函数的权限 / the clerks' role, given only what the program needs"),
             QStringLiteral("ROLE")),
      keep(QStringLiteral("keep"),
           QStringLiteral(
               "backup: 保留最新的几份备份,默认 %1 / how many of the newest backups to keep")
               .arg(DefaultBackupsKept),
           QStringLiteral("N")),
      json(QStringLiteral("json"),
           QStringLiteral("check: 以 JSON 输出结果(供脚本使用) / print the result as JSON")),
      timeout(QStringLiteral("timeout"),
              QStringLiteral("服务器上的命令: 每条语句最多等服务器几秒,默认可用满整个命令的时间 / "
                             "seconds one statement may wait for the server"),
              QStringLiteral("SECONDS")),
      longTimeout(QStringLiteral("long-timeout"),
                  QStringLiteral("服务器上的命令: 整个命令最多几秒,默认取 taruvio.conf 的 "
                                 "long_timeout,否则 %1 / seconds the whole command may take")
                      .arg(data::ServerConfig::DefaultLongTimeout),
                  QStringLiteral("SECONDS")) {}

void Options::addTo(QCommandLineParser& parser) const {
    // In the order --help has always listed them.
    for (const QCommandLineOption* option :
         {&version, &db, &force, &skipBadRows, &table, &sheet, &dryRun, &passwordStdin, &seed, &to,
          &user, &clerks, &server, &keep, &json, &timeout, &longTimeout})
        parser.addOption(*option);
}

std::optional<QString> applyTimeouts(const QCommandLineParser& parser, const Options& options,
                                     data::ServerConfig& server) {
    for (const QCommandLineOption* option : {&options.timeout, &options.longTimeout}) {
        if (!parser.isSet(*option))
            continue;
        const QString text = parser.value(*option);
        bool ok = false;
        const int seconds = text.trimmed().toInt(&ok);
        if (!ok || seconds < 1 || seconds > 86400)
            return QStringLiteral("--%1 后应写 1 到 86400 之间的整数秒数,而不是“%2”。")
                .arg(option->names().constFirst(), text);
        (option == &options.timeout ? server.commandStatementTimeout : server.longTimeout) =
            seconds;
    }
    return std::nullopt;
}

std::unique_ptr<data::Connection> Invocation::openTarget() const {
    return onServer ? openServerDatabase(server) : openDatabase(path);
}

} // namespace admin::cli
