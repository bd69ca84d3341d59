// check [--json]: the file's (or the server's) health, then its data; exit 0 clean, 1 problems,
// 2 damaged or unreadable.
#include "admin/Command.h"
#include "backup/Check.h"

#include <QCommandLineParser>

namespace admin::cli {

namespace {

class CheckDatabase : public Command {
public:
    QString name() const override { return QStringLiteral("check"); }
    bool worksOnServer() const override { return true; }
    // check's code for a database it cannot read.
    int unreadableCode() const override { return 2; }
    int run(const Invocation& in) const override {
        const CheckReport report = in.onServer ? checkServer(in.server) : checkDatabase(in.path);
        if (in.parser.isSet(in.options.json)) {
            const QByteArray json = checkJson(report);
            std::fwrite(json.constData(), 1, size_t(json.size()), stdout);
            std::fflush(stdout);
        } else {
            print(report.status == CheckReport::Status::Damaged ? stderr : stdout,
                  describeCheck(report));
        }
        return checkExitCode(report);
    }
};

} // namespace

const Command& checkCommand() {
    static const CheckDatabase command;
    return command;
}

} // namespace admin::cli
