// import OLD.mdb: the four tables of the office's Access file into a new database file.
#include "accessimport/Import.h"
#include "admin/Command.h"

#include <QDir>

namespace admin::cli {

namespace {

// Hands an Access file and the target database path to importAccessFile and prints its summary. By
// then main has settled the target path and checked the argument count, so run only turns the two
// flags into ImportOptions. An exception thrown on the way passes through run to main, which
// prints it and ends the command.
const OptionSpec& force() {
    static const OptionSpec option{
        QStringLiteral("force"), QString(),
        QStringLiteral("替换已有的数据库文件(先备份) / replace an existing database, keeping a "
                       "dated backup")};
    return option;
}

// main registers an option name once, from the first command that declares it. import-sheet uses
// this name too, so in both it must stay a flag without a value.
const OptionSpec& skipBadRows() {
    static const OptionSpec option{
        QStringLiteral("skip-bad-rows"), QString(),
        QStringLiteral("跳过无法转换的行,导入其余的数据 / leave out rows that cannot be "
                       "converted")};
    return option;
}

class ImportAccess : public Command {
public:
    QString name() const override { return QStringLiteral("import"); }
    QString description() const override {
        return QStringLiteral("把 Access 数据库中的四张表导入为新的数据库文件 / import the four "
                              "tables of an Access (.mdb) file into a new database file");
    }
    // main takes the length of this list as the exact number of arguments: with one entry, "import
    // a.mdb b.mdb" is refused naming b.mdb. The at(0) in run relies on that count.
    QList<ArgumentSpec> arguments() const override {
        return {{QStringLiteral("旧文件.mdb"),
                 QStringLiteral("办公室原来的 Access 数据库 / the office's Access file")}};
    }
    QList<OptionSpec> ownOptions() const override { return {force(), skipBadRows()}; }
    QString missingArguments() const override {
        return QStringLiteral("缺少要导入的文件。用法: taruvio-admin import "
                              "旧文件.mdb [--db 路径] [--force] [--skip-bad-rows]");
    }
    int run(const Invocation& in) const override {
        ImportOptions options;
        options.force = in.isSet(force());
        options.skipBadRows = in.isSet(skipBadRows());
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
