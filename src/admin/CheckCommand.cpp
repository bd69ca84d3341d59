// check [--json]: the file's (or the server's) health, then its data; exit 0 clean, 1 problems,
// 2 damaged or unreadable.
#include "admin/Command.h"
#include "backup/Check.h"

namespace admin::cli {

namespace {

const OptionSpec& json() {
    static const OptionSpec option{
        QStringLiteral("json"), QString(),
        QStringLiteral("以 JSON 输出结果(供脚本使用) / print the result as JSON")};
    return option;
}

class CheckDatabase : public Command {
public:
    QString name() const override { return QStringLiteral("check"); }
    QString description() const override {
        return QStringLiteral("检查数据库是否完好、数据是否有问题(退出码 0 没有问题,1 有问题,2 已"
                              "损坏或不能读取) / check the database, then its data");
    }
    Works works() const override { return Works::OnFileOrServer; }
    QList<OptionSpec> ownOptions() const override { return {json()}; }
    // check's code for a database it cannot read.
    int unreadableCode() const override { return 2; }
    int run(const Invocation& in) const override {
        // Both kinds of target yield the same report type, so the output and exit code below need
        // no further distinction between file and server.
        const CheckReport report = in.onServer ? checkServer(in.server) : checkDatabase(in.path);
        // JSON goes to standard output whatever the status, so a script has one stream to read. It
        // is written by its byte count, as checkJson returned it, without the newline that print
        // would add.
        if (in.isSet(json())) {
            const QByteArray json = checkJson(report);
            std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
            std::fflush(stdout);
        } else {
            // In the readable form a damaged database is reported on standard error, while other
            // results, including problems in the data, stay on standard output.
            print(report.status == CheckReport::Status::Damaged ? stderr : stdout,
                  describeCheck(report));
        }
        // The code comes from the report alone, so --json does not change it.
        return checkExitCode(report);
    }
};

} // namespace

const Command& checkCommand() {
    static const CheckDatabase command;
    return command;
}

} // namespace admin::cli
