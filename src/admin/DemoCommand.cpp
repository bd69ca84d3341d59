// demo [--seed N] [--dry-run]: a newly created database filled with a demo school.
#include "admin/Command.h"
#include "data/Connection.h"
#include "data/Session.h"
#include "schema/Schema.h"
#include "toolcore/AdminOps.h"

#include <QSqlQuery>

namespace admin::cli {

namespace {

const OptionSpec& seedOption() {
    // The help shows DefaultDemoSeed, the same constant run starts from when --seed is absent.
    static const OptionSpec option{
        QStringLiteral("seed"), QStringLiteral("N"),
        QStringLiteral("随机数种子,默认 %1 / random seed").arg(DefaultDemoSeed)};
    return option;
}

const OptionSpec& dryRun() {
    static const OptionSpec option{
        QStringLiteral("dry-run"), QString(),
        QStringLiteral("只检查数据库是空的,报告会填入多少数据,不写入任何数据 / check the database "
                       "is empty and say what would be written, write nothing")};
    return option;
}

// What fillDemoDatabase would write with these sizes; the database is only read, and refused as
// the fill refuses it when it holds data already.
DemoCounts planDemo(data::Connection& connection, const DemoSizes& sizes) {
    QSqlDatabase db = connection.session()->database();
    // The tables are checked in this order and the first one holding rows is named in the refusal;
    // the later ones are then not counted.
    for (const QString& table :
         {data::schema::Students, data::schema::Courses, data::schema::Grades}) {
        QSqlQuery q(db);
        // exec must succeed before next moves to the single row that count(*) returns; if either
        // fails, the run stops rather than taking the table for empty.
        if (!q.exec(QStringLiteral("SELECT count(*) FROM ") + data::quoteIdentifier(table)) ||
            !q.next())
            throw AdminError(QStringLiteral("不能读取表“%1”。").arg(table));
        if (const qint64 rows = q.value(0).toLongLong(); rows > 0)
            throw AdminError(
                QStringLiteral("数据库中的表“%1”已经有 %2 行数据。demo 只填充刚用 init "
                               "创建的空数据库,不会改动已有的数据。")
                    .arg(table)
                    .arg(rows));
    }
    // A student gets at most 8 grades, and no more than there are courses. The 64-bit type also
    // keeps the multiplication below in 64 bits.
    const qint64 perStudent = std::min<qint64>(8, sizes.courses);
    // A negative grades size means the number is derived: 100 students and 20 courses give 8 * 100
    // = 800, with 5 courses 5 * 100 = 500. A size of 0 or more, 0 included, is taken as given.
    return {sizes.students, sizes.courses,
            sizes.grades < 0 ? perStudent * sizes.students : sizes.grades};
}

class Demo : public Command {
public:
    QString name() const override { return QStringLiteral("demo"); }
    QString description() const override {
        return QStringLiteral("向刚新建的数据库填入演示数据 / fill a newly created database with "
                              "demo data");
    }
    Works works() const override { return Works::OnFileOrServer; }
    QList<OptionSpec> ownOptions() const override { return {seedOption(), dryRun()}; }
    int run(const Invocation& in) const override {
        // Used unless --seed is given, so runs without the option start from the same seed.
        quint64 seed = DefaultDemoSeed;
        if (in.isSet(seedOption())) {
            bool ok = false;
            // Text that is no number, or one beyond 64 bits, clears ok. The check comes before the
            // database is opened, so a mistyped seed ends with code 2 without touching it.
            seed = in.value(seedOption()).toULongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("--seed 应是一个非负整数。"), Usage);
        }
        const auto connection = in.openTarget();
        // Returns before fillDemoDatabase can be reached. A given seed has been checked by now but
        // has no part in the counts, which depend on the sizes alone.
        if (in.isSet(dryRun())) {
            const DemoCounts counts = planDemo(*connection, DemoSizes());
            print(stdout, QStringLiteral("试运行(--dry-run):将填入演示数据 %1 名学生、%2 门课程、"
                                         "%3 条成绩;没有写入任何数据。")
                              .arg(counts.students)
                              .arg(counts.courses)
                              .arg(counts.grades));
            return 0;
        }
        // Takes the same default sizes as the dry run, so both start from equal numbers. The
        // message prints the counts returned by the fill, not the planned ones.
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
    static const Demo command;
    return command;
}

} // namespace admin::cli
