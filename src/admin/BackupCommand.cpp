// backup [--to DIR] [--keep N]: a checked copy of the database (also while the program runs),
// db5-DATE-TIME.mdb in the backups folder beside it, keeping the newest N.
#include "admin/Command.h"
#include "backup/Backup.h"

#include <QCommandLineParser>
#include <QDir>

namespace admin::cli {

namespace {

class MakeBackup : public Command {
public:
    QString name() const override { return QStringLiteral("backup"); }
    bool worksOnServer() const override { return true; }
    int run(const Invocation& in) const override {
        BackupOptions options;
        options.database = in.path;
        if (in.parser.isSet(in.options.to))
            options.directory = QDir::current().absoluteFilePath(in.parser.value(in.options.to));
        if (in.parser.isSet(in.options.keep)) {
            bool ok = false;
            options.keep = in.parser.value(in.options.keep).toInt(&ok);
            if (!ok || options.keep < 1)
                return fail(QStringLiteral("--keep 应是一个不小于 1 的整数。"), Usage);
        }
        print(stdout, describeBackup(in.onServer ? makeServerBackup(in.server, options)
                                                 : makeBackup(options)));
        return 0;
    }
};

} // namespace

const Command& backupCommand() {
    static const MakeBackup command;
    return command;
}

} // namespace admin::cli
