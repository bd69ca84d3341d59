// import OLD.mdb: the four tables of the office's Access file into a new database file.
#include "accessimport/Import.h"
#include "admin/Command.h"

#include <QCommandLineParser>
#include <QDir>

namespace admin::cli {

namespace {

// Turns the import command's invocation into one importAccessFile call and prints the summary that
// comes back; run judges nothing about the data itself, and an exception from the import passes
// through it to the caller.
class ImportAccess : public Command {
public:
    QString name() const override { return QStringLiteral("import"); }
    int argumentCount() const override { return 1; }
    QString missingArguments() const override {
        return QStringLiteral("缺少要导入的文件。用法: taruvio-admin import "
                              "旧文件.mdb [--db 路径] [--force] [--skip-bad-rows]");
    }
    int run(const Invocation& in) const override {
        ImportOptions options;
        options.force = in.parser.isSet(in.options.force);
        options.skipBadRows = in.parser.isSet(in.options.skipBadRows);
        // A relative source path is resolved against the working directory, so old.mdb typed in
        // /srv becomes /srv/old.mdb; in.path goes on as it came.
        const ImportSummary summary = importAccessFile(
            QDir::current().absoluteFilePath(in.arguments.at(0)), in.path, options);
        print(stdout, describeImport(summary));
        return 0;
    }
};

} // namespace

const Command& importCommand() {
    static const ImportAccess command;
    return command;
}

} // namespace admin::cli
