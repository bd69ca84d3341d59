// init: a new database file with the four empty tables, or the schema on an empty server
// database (with the clerks' role's rights when --clerks names it).
#include "admin/Command.h"
#include "server/ServerAdmin.h"
#include "server/ServerRights.h"
#include "toolcore/AdminOps.h"
#include "toolcore/FolderFiles.h"

#include <QCommandLineParser>
#include <QDir>

namespace admin::cli {

namespace {

class Init : public Command {
public:
    QString name() const override { return QStringLiteral("init"); }
    bool worksOnServer() const override { return true; }
    int run(const Invocation& in) const override {
        if (in.onServer) {
            const QString clerks = in.parser.value(in.options.clerks);
            const ServerInit done = createServerDatabase(in.server, clerks);
            if (done == ServerInit::Created)
                print(stdout,
                      QStringLiteral("已在服务器数据库 %1 中建好四张空表。").arg(in.server.url()));
            else
                print(stdout, QStringLiteral(
                                  "服务器数据库 %1 中的数据没有改动,已补上登录函数和查询用的索引。")
                                  .arg(in.server.url()));
            if (!clerks.isEmpty()) {
                print(stdout, QStringLiteral("职员的角色“%1”能读写学生、课程和成绩,超级用户的登录、"
                                             "添加和改密码只能经由本程序的登录函数。")
                                  .arg(clerks));
                print(stdout, perPcRolesHint(clerks));
            }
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
