// backup [--to DIR] [--keep N]: a checked copy of the database (also while the program runs),
// db5-DATE-TIME.mdb in the backups folder beside it, keeping the newest N.
#include "admin/Command.h"
#include "backup/Backup.h"
#include "schema/Versions.h"

#include <QDir>

namespace admin::cli {

namespace {

const OptionSpec& to() {
    static const OptionSpec option{
        QStringLiteral("to"), QStringLiteral("DIR"),
        QStringLiteral("存放备份的目录,默认为数据库旁的 backups / the folder for backups, by "
                       "default backups beside the database")};
    return option;
}

const OptionSpec& keep() {
    // The default shown in the help is filled in from DefaultBackupsKept, so changing that
    // constant changes the text too.
    static const OptionSpec option{
        QStringLiteral("keep"), QStringLiteral("N"),
        QStringLiteral("保留最新的几份备份,默认 %1 / how many of the newest backups to keep")
            .arg(DefaultBackupsKept)};
    return option;
}

class MakeBackup : public Command {
public:
    QString name() const override { return QStringLiteral("backup"); }
    QString description() const override {
        return QStringLiteral("备份数据库(程序运行时也可以),检查无误后存为 db5-日期-时间.mdb / "
                              "make a verified backup, also while the program runs");
    }
    Works works() const override { return Works::OnFileOrServer; }
    QList<OptionSpec> ownOptions() const override { return {to(), keep()}; }
    int run(const Invocation& in) const override {
        BackupOptions options;
        // Set for a server run as well, since both kinds of backup receive the same options;
        // makeServerBackup gets the server beside them.
        options.database = in.path;
        // A relative folder is resolved against the directory the command was started in, not the
        // database's folder. Without --to the field keeps its default.
        if (in.isSet(to()))
            options.directory = QDir::current().absoluteFilePath(in.value(to()));
        if (in.isSet(keep())) {
            bool ok = false;
            // Text that is no integer, or one too large for int, clears ok; 0 and negative numbers
            // parse but fail the second test. Either way the run ends with code 2 before a backup
            // is begun, so a bad N cannot affect existing backups.
            options.keep = in.value(keep()).toInt(&ok);
            if (!ok || options.keep < 1)
                return fail(QStringLiteral("--keep 应是一个不小于 1 的整数。"), Usage);
        }
        print(stdout, describeBackup(in.onServer ? makeServerBackup(in.server, options)
                                                 : makeBackup(options)));
        // A server run uses 0 and skips the note. For a file, olderVersionOf also gives 0 when the
        // version is current, newer or unreadable, so the note appears just for an older schema
        // and leaves the exit code at 0.
        if (const int version = in.onServer ? 0 : olderVersionOf(in.path))
            print(stdout, QStringLiteral("数据库是旧的第 %1 版,备份与它一样;本程序的是第 %2 版。")
                              .arg(version)
                              .arg(data::schema::CurrentVersion));
        return 0;
    }
};

} // namespace

const Command& backupCommand() {
    static const MakeBackup command;
    return command;
}

} // namespace admin::cli
