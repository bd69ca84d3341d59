// demo: a newly created database filled with a demo school.
#include "admin/Command.h"
#include "data/Connection.h"
#include "toolcore/AdminOps.h"

#include <QCommandLineParser>

namespace admin::cli {

namespace {

class Demo : public Command {
public:
    QString name() const override { return QStringLiteral("demo"); }
    bool worksOnServer() const override { return true; }
    int run(const Invocation& in) const override {
        // The default seed stands unless --seed is given, so runs without the option use the same
        // seed.
        quint64 seed = DefaultDemoSeed;
        if (in.parser.isSet(in.options.seed)) {
            bool ok = false;
            seed = in.parser.value(in.options.seed).toULongLong(&ok);
            // Text such as -1 or 12x fails the conversion. This is settled before the database is
            // opened, so a bad seed changes nothing.
            if (!ok)
                return fail(QStringLiteral("--seed 应是一个非负整数。"), Usage);
        }
        const auto connection = in.openTarget();
        const DemoCounts counts = fillDemoDatabase(*connection, DemoSizes(), seed);
        print(stdout, QStringLiteral("已填入演示数据:%1 名学生、%2 门课程、%3 条成绩。")
                          .arg(counts.students)
                          .arg(counts.courses)
                          .arg(counts.grades));
        return 0;
    }
};

} // namespace

const Command& demoCommand() {
    // Created on first use and kept until the program ends, so references and pointers to it stay
    // valid.
    static const Demo command;
    return command;
}

} // namespace admin::cli
