// import-sheet FILE --table TABLE: students, courses or grades from an xlsx or CSV sheet, every
// row checked by the program's rules before any is written.
#include "admin/Command.h"
#include "data/Connection.h"
#include "sheets/SheetImport.h"
#include "toolcore/AdminOps.h"
#include "schema/Versions.h"

#include <QDir>

namespace admin::cli {

namespace {

// Fills the database from a spreadsheet through importSheet and prints its report. usageRefusal
// settles the table's name before main calls run, so a wrong one ends the command before the
// database is opened. run then notes the file's schema version, opens it, imports, prints the
// report and looks at the version again to tell of an upgrade. A refused import still has its
// report printed before the command ends through fail.
const OptionSpec& table() {
    static const OptionSpec option{
        QStringLiteral("table"), QStringLiteral("学生|课程|学生与课程"),
        QStringLiteral("导入到哪张表:学生、课程或学生与课程 / the table to fill"), true};
    return option;
}

const OptionSpec& sheet() {
    static const OptionSpec option{
        QStringLiteral("sheet"), QStringLiteral("NAME"),
        QStringLiteral("工作簿中要导入的工作表,默认为第一张 / the worksheet, by default the "
                       "first")};
    return option;
}

const OptionSpec& dryRun() {
    static const OptionSpec option{
        QStringLiteral("dry-run"), QString(),
        QStringLiteral("只检查并报告,不写入任何数据 / check and report, write nothing")};
    return option;
}

const OptionSpec& skipBadRows() {
    static const OptionSpec option{
        QStringLiteral("skip-bad-rows"), QString(),
        QStringLiteral("跳过未通过检查的行,导入其余的数据 / leave out rows that fail the checks")};
    return option;
}

class ImportSheet : public Command {
public:
    QString name() const override { return QStringLiteral("import-sheet"); }
    QString description() const override {
        return QStringLiteral("从 .xlsx 或 .csv 表格导入学生、课程或成绩,每行先按程序的规则检查,"
                              "全部通过才写入 / import students, courses or grades from a sheet");
    }
    QList<ArgumentSpec> arguments() const override {
        return {{QStringLiteral("表格文件"),
                 QStringLiteral(".xlsx 或 .csv 文件(见 docs/spreadsheets.md) / a .xlsx or .csv "
                                "file")}};
    }
    QList<OptionSpec> ownOptions() const override {
        return {table(), sheet(), dryRun(), skipBadRows()};
    }
    QString missingArguments() const override {
        return QStringLiteral("缺少要导入的表格文件。用法: taruvio-admin import-sheet 文件.xlsx|"
                              "文件.csv --table 学生|课程|学生与课程 [--sheet 工作表] "
                              "[--dry-run] [--skip-bad-rows] [--db 路径]");
    }
    // main calls this once there are enough arguments and ends with Usage when it returns a text,
    // so run can rely on the table's name being one of sheetTables().
    std::optional<QString> usageRefusal(const Invocation& in) const override {
        if (sheetTables().contains(in.value(table())))
            return std::nullopt;
        // A missing option and a wrong one both fail the lookup above, and isSet tells them apart:
        // "--table 老师" gets the text that quotes 老师, no --table at all gets the one that says it
        // is missing.
        return in.isSet(table())
                   ? QStringLiteral("--table 只能是 学生、课程 或 学生与课程,不能是“%1”。")
                         .arg(in.value(table()))
                   : QStringLiteral("缺少 --table:请指明导入到哪张表(学生、课程 或 "
                                    "学生与课程)。");
    }
    int run(const Invocation& in) const override {
        SheetImportOptions options;
        options.table = in.value(table());
        // Without --sheet the name is empty, which readSheet takes as the first worksheet.
        options.sheet = in.value(sheet());
        options.dryRun = in.isSet(dryRun());
        options.skipBadRows = in.isSet(skipBadRows());
        // Taken before the file is opened and imported into, because the old number can no longer
        // be read once the file is upgraded. 0 means that the file is not an older version.
        const int version = olderVersionOf(in.path);
        const auto connection = openDatabase(in.path);
        const SheetImportReport report =
            importSheet(*connection, QDir::current().absoluteFilePath(in.arguments.at(0)), options);
        print(stdout, describeSheetImport(report));
        // Both halves are needed: the file was older before and is not any more. If it was version
        // 2 and still is, the second call does not give 0 and no upgrade is claimed.
        if (version && olderVersionOf(in.path) == 0)
            print(stdout, QStringLiteral("数据库原是旧的第 %1 版,这次导入已把它升级到本程序的第 %2 版"
                                         "(修改记录中有一行“升级”)。")
                              .arg(version)
                              .arg(data::schema::CurrentVersion));
        // Comes after the report, so the operator has the details on stdout before the closing
        // count, and the command returns what fail gives instead of 0.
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
