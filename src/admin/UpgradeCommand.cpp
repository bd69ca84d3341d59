// upgrade: what a file made by an older version lacks, in one transaction after a backup: its
// change history brought to the chained form, and the history's triggers made again where
// another tool removed them. The only step that makes the triggers again.
#include "admin/Command.h"
#include "backup/Upgrade.h"

namespace admin::cli {

namespace {

class Upgrade : public Command {
public:
    QString name() const override { return QStringLiteral("upgrade"); }
    QString description() const override {
        return QStringLiteral(
            "先备份,再把旧版本建立的数据库文件升级:修改记录改为链式,重新建立被删去"
            "的修改记录触发器 / bring an older file up to date");
    }
    // Accepted with --server (or a taruvio.conf naming one) only to say it is not needed there.
    Works works() const override { return Works::OnFileOrServer; }
    int run(const Invocation& in) const override {
        if (in.onServer) {
            print(stdout, QStringLiteral("服务器数据库 %1 现在不需要升级:upgrade 只用于数据库文件"
                                         "(服务器上的修改记录将由服务器自己保护)。")
                              .arg(in.server.url()));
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
