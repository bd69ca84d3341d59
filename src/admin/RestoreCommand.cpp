// restore BACKUP.mdb: the backup checked, then put in place of the database (the old file kept
// as db5-before-restore-….mdb), or of the server's data in one transaction.
#include "admin/Command.h"
#include "backup/Restore.h"
#include "schema/Versions.h"

#include <QDir>

namespace admin::cli {

namespace {

// Puts a backup in place of the database, in a file or on a server, and prints what came of it.
// Without --db or --server, main picks the server when taruvio.conf names one, so the same command
// line can replace either. Each route prints after its restore has returned, and an exception
// passes to main and skips the version note too.
class RestoreBackup : public Command {
public:
    QString name() const override { return QStringLiteral("restore"); }
    QString description() const override {
        return QStringLiteral("检查备份,再用它替换数据库;原文件保存为 db5-before-restore-….mdb / "
                              "check a backup and put it in place of the database");
    }
    Works works() const override { return Works::OnFileOrServer; }
    QList<ArgumentSpec> arguments() const override {
        return {{QStringLiteral("备份文件.mdb"),
                 QStringLiteral("backup 做的备份(文件的或服务器的) / a backup made by backup")}};
    }
    QString missingArguments() const override {
        return QStringLiteral("缺少备份文件。用法: taruvio-admin restore 备份文件.mdb "
                              "[--db 路径 | --server postgresql://主机:端口/数据库名]");
    }
    int run(const Invocation& in) const override {
        // main makes the --db path absolute but leaves the arguments as typed, so this one is
        // resolved here against the current folder.
        const QString backup = QDir::current().absoluteFilePath(in.arguments.at(0));
        // Asked of the backup and not of in.path: the note below is about the backup's version,
        // and on a server in.path is not the target at all.
        const int version = olderVersionOf(backup);
        if (in.onServer)
            print(stdout, describeServerRestore(restoreToServer(backup, in.server)));
        else
            print(stdout, describeRestore(restoreBackup(backup, in.path)));
        if (version)
            print(stdout, QStringLiteral("备份是旧的第 %1 版;恢复时已升级到本程序的第 %2 版,数据原样不变。")
                              .arg(version)
                              .arg(data::schema::CurrentVersion));
        return 0;
    }
};

} // namespace

const Command& restoreCommand() {
    static const RestoreBackup command;
    return command;
}

} // namespace admin::cli
