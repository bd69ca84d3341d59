// import-sheet FILE --table TABLE: students, courses or grades from an xlsx or CSV sheet, every
// row checked by the program's rules before any is written.
#include "admin/Command.h"
#include "data/Connection.h"
#include "sheets/SheetImport.h"
#include "toolcore/AdminOps.h"

#include <QCommandLineParser>
#include <QDir>

namespace admin::cli {

namespace {

// Loads one spreadsheet into the database file. usageRefusal judges --table against sheetTables(),
// while run passes the value on without a test of its own, so the refusal has to be asked for
// first. run then opens the database, hands it to importSheet with the options, and takes success
// or failure from the report.
class ImportSheet : public Command {
public:
    QString name() const override { return QStringLiteral("import-sheet"); }
    int argumentCount() const override { return 1; }
    QString missingArguments() const override {
        return QStringLiteral("缺少要导入的表格文件。用法: taruvio-admin import-sheet 文件.xlsx|"
                              "文件.csv --table 学生|课程|学生与课程 [--sheet 工作表] "
                              "[--dry-run] [--skip-bad-rows] [--db 路径]");
    }
    std::optional<QString> usageRefusal(const Invocation& in) const override {
        if (sheetTables().contains(in.parser.value(in.options.table)))
            return std::nullopt;
        // isSet separates a wrong value from a missing option, since value() gives an empty text
        // for an option that was not typed.
        return in.parser.isSet(in.options.table)
                   ? QStringLiteral("--table 只能是 学生、课程 或 学生与课程,不能是“%1”。")
                         .arg(in.parser.value(in.options.table))
                   : QStringLiteral("缺少 --table:请指明导入到哪张表(学生、课程 或 "
                                    "学生与课程)。");
    }
    int run(const Invocation& in) const override {
        SheetImportOptions options;
        options.table = in.parser.value(in.options.table);
        options.sheet = in.parser.value(in.options.sheet);
        options.dryRun = in.parser.isSet(in.options.dryRun);
        options.skipBadRows = in.parser.isSet(in.options.skipBadRows);
        const auto connection = openDatabase(in.path);
        const SheetImportReport report =
            importSheet(*connection, QDir::current().absoluteFilePath(in.arguments.at(0)), options);
        // Printed before the refusal is looked at, so a refused import still shows its findings on
        // stdout, and the count of bad rows follows through fail.
        print(stdout, describeSheetImport(report));
        if (report.refused())
            return fail(
                QStringLiteral("有 %1 行未通过检查,没有导入任何数据。").arg(report.badRows()));
        return 0;
    }
};

} // namespace

const Command& importSheetCommand() {
    static const ImportSheet command;
    return command;
}

} // namespace admin::cli
