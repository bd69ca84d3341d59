// school: the school's own details, which head its transcripts: shown without options, set with
// --name (and --office, the office that signs them), on the file or on a server, with the
// change's history row.
#include "admin/Command.h"
#include "data/Connection.h"
#include "data/SchoolDetails.h"
#include "toolcore/AdminError.h"

namespace admin::cli {

namespace {

// Reads the school's details, changes those given and writes them back, through the connection
// that openTarget gives for a file or a server. Without either option it only shows them. The read
// before the write matters, because writeSchoolDetails is handed both details together and the one
// not given must keep its stored text. Errors of the data layer are thrown on as AdminError, with
// words that say whether reading or saving failed.
const OptionSpec& nameOption() {
    static const OptionSpec option{QStringLiteral("name"), QStringLiteral("学校名称"),
                                   QStringLiteral("设定学校名称(成绩单的标题) / set the school's "
                                                  "name (the transcripts' heading)")};
    return option;
}

const OptionSpec& officeOption() {
    static const OptionSpec option{
        QStringLiteral("office"), QStringLiteral("签发部门"),
        QStringLiteral("设定签发成绩单的部门,例如 教务处;空文本清除它 / set the office that "
                       "signs transcripts; an empty text clears it")};
    return option;
}

QString shown(const QString& text) {
    return text.isEmpty() ? QStringLiteral("(未设定)") : text;
}

// The form of arg with two texts fills both places in one pass. With chained calls, a school name
// holding %2 would have the office put into it.
QString describe(const data::SchoolDetails& details) {
    return QStringLiteral("学校名称:%1\n签发部门:%2")
        .arg(shown(details.name), shown(details.office));
}

class School : public Command {
public:
    QString name() const override { return QStringLiteral("school"); }
    QString description() const override {
        return QStringLiteral("显示或设定学校信息(学校名称、签发部门) / show or set the school's "
                              "details");
    }
    Works works() const override { return Works::OnFileOrServer; }
    QList<OptionSpec> ownOptions() const override { return {nameOption(), officeOption()}; }
    int run(const Invocation& in) const override {
        const auto connection = in.openTarget();
        const auto read = [&] {
            try {
                return data::readSchoolDetails(*connection);
            } catch (const data::DbError& error) {
                throw AdminError(QStringLiteral("不能读出学校信息:%1").arg(error.description()));
            }
        };
        if (!in.isSet(nameOption()) && !in.isSet(officeOption())) {
            print(stdout, describe(read()));
            return 0;
        }
        data::SchoolDetails details = read();
        // What is not given stays as it was.
        if (in.isSet(nameOption()))
            details.name = in.value(nameOption()).trimmed();
        // isSet decides and not the text, so --office "" or one of blanks clears the office, while
        // leaving the option out keeps it. describe then shows a cleared office as (未设定).
        if (in.isSet(officeOption()))
            details.office = in.value(officeOption()).trimmed();
        // Checked on the merged details, so a kept name is judged together with a new office, and
        // before the write, which is what makes the words about nothing being changed true.
        if (const std::optional<QString> problem = data::schoolDetailsProblem(details))
            throw AdminError(*problem + QStringLiteral("学校信息没有改动。"));
        try {
            data::writeSchoolDetails(*connection, details);
        } catch (const data::DbError& error) {
            throw AdminError(QStringLiteral("学校信息没有保存:%1").arg(error.description()));
        }
        // Reads again, so that the operator sees what the database now holds and not just the
        // texts typed.
        print(stdout, QStringLiteral("已保存学校信息。\n") + describe(read()));
        return 0;
    }
};

} // namespace

const Command& schoolCommand() {
    static const School command;
    return command;
}

} // namespace admin::cli
