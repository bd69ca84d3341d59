// upgrade: what a database made by an older version lacks, in one transaction after a backup:
// the schema's newer versions (schema/Versions.h), on a file also its change history brought to
// the chained form and the history's triggers made again where another tool removed them. The
// only step that makes the triggers again, and on a server the only way to a newer version.
#include "admin/Command.h"
#include "backup/Upgrade.h"

namespace admin::cli {

namespace {

class Upgrade : public Command {
public:
    QString name() const override { return QStringLiteral("upgrade"); }
    QString description() const override {
        return QStringLiteral(
            "先备份,再把旧版本建立的数据库升级到本程序的版本:修改记录改为链式,重新建立被删去"
            "的修改记录触发器 / bring an older database up to date");
    }
    Works works() const override { return Works::OnFileOrServer; }
    int run(const Invocation& in) const override {
        if (in.onServer) {
            print(stdout, describeUpgrade(upgradeServer(in.server)));
            return 0;
        }
        print(stdout, describeUpgrade(upgradeDatabase(in.path)));
        return 0;
    }
};

} // namespace

const Command& upgradeCommand() {
    static const Upgrade command;
    return command;
}

} // namespace admin::cli
