// init: a new database file with the four empty tables, or the schema on an empty server
// database (with the clerks' role's rights when --clerks names it).
#include "admin/Command.h"
#include "server/ServerAdmin.h"
#include "server/ServerRights.h"
#include "toolcore/AdminOps.h"
#include "toolcore/FolderFiles.h"

#include <QDir>

namespace admin::cli {

namespace {

// Makes an empty database, as a file or as tables in a server database, and prints what was done.
// in.onServer picks the route, and main sets it from taruvio.conf as well as from --server, so
// init without options can work on a server. The clerks' role belongs to the server route, and
// usageRefusal turns it away for a file before run starts.
const OptionSpec& clerksOption() {
    static const OptionSpec option{
        QStringLiteral("clerks"), QStringLiteral("ROLE"),
        QStringLiteral("与 --server 一起: 职员们连接服务器用的角色,只得到读写学生、课程、成绩和经由"
                       "登录函数的权限 / the clerks' role, given only what the program needs")};
    return option;
}

class Init : public Command {
public:
    QString name() const override { return QStringLiteral("init"); }
    QString description() const override {
        return QStringLiteral("新建数据库文件(四张空表),不覆盖已有文件;或在空的服务器数据库中建表 "
                              "/ create a new database file with the four empty tables");
    }
    Works works() const override { return Works::OnFileOrServer; }
    QList<OptionSpec> ownOptions() const override { return {clerksOption()}; }
    std::optional<QString> usageRefusal(const Invocation& in) const override {
        // main has settled in.onServer before it asks, so --clerks is also accepted when
        // taruvio.conf names the server and --server was not typed.
        if (in.isSet(clerksOption()) && !in.onServer)
            return QStringLiteral("--clerks 只用于 init --server 和 migrate。");
        return std::nullopt;
    }
    int run(const Invocation& in) const override {
        if (in.onServer) {
            const QString clerks = in.value(clerksOption());
            const ServerInit done = createServerDatabase(in.server, clerks);
            if (done == ServerInit::Created)
                print(stdout,
                      QStringLiteral("已在服务器数据库 %1 中建好四张空表。").arg(in.server.url()));
            else
                print(stdout, QStringLiteral(
                                  "服务器数据库 %1 中的数据没有改动,已补上登录函数和查询用的索引。")
                                  .arg(in.server.url()));
            // main refuses a blank --clerks, so an empty role here means that the option was not
            // given and there are no rights to report.
            if (!clerks.isEmpty()) {
                print(stdout, QStringLiteral("职员的角色“%1”能读写学生、课程和成绩,超级用户的登录、"
                                             "添加和改密码只能经由本程序的登录函数。")
                                  .arg(clerks));
                print(stdout, perPcRolesHint(clerks));
            }
            // The server route has to end here: in.path holds the default path even when a server
            // is the target, and going on would create a database file there as well.
            return 0;
        }
        createDatabase(in.path);
        // Where it was made: through the package's link, the file in the group's folder.
        print(stdout, QStringLiteral("已创建数据库 %1。")
                          .arg(QDir::toNativeSeparators(files::realFile(in.path))));
        return 0;
    }
};

} // namespace

const Command& initCommand() {
    static const Init command;
    return command;
}

} // namespace admin::cli
