// migrate --to URL: every row of the database file copied into an empty server database in
// one transaction, then checked against the file.
#include "admin/Command.h"
#include "data/Connection.h"
#include "data/Errors.h"
#include "server/Migrate.h"
#include "server/ServerRights.h"
#include "toolcore/AdminOps.h"

#include <QCommandLineParser>

namespace admin::cli {

namespace {

class Migrate : public Command {
public:
    QString name() const override { return QStringLiteral("migrate"); }
    int run(const Invocation& in) const override {
        if (!in.parser.isSet(in.options.to))
            return fail(QStringLiteral("缺少 --to。用法: taruvio-admin migrate --to "
                                       "postgresql://主机:端口/数据库名 [--user 用户] [--db 路径]"),
                        Usage);
        data::ServerConfig target;
        const QString url = in.parser.value(in.options.to);
        try {
            target = data::parseServerUrl(url, ToFlag);
        } catch (const data::DbError& error) {
            return fail(withoutPassword(error.description(), url), Usage);
        }
        target.user = in.parser.value(in.options.user);
        target.userSource = UserFlag;
        if (const std::optional<QString> refusal = applyTimeouts(in.parser, in.options, target))
            return fail(*refusal, Usage);
        const auto connection = openDatabase(in.path);
        const QString clerks = in.parser.value(in.options.clerks);
        print(stdout,
              describeMigration(target.url(), migrateToServer(*connection, target, clerks)));
        if (!clerks.isEmpty())
            print(stdout, perPcRolesHint(clerks));
        return 0;
    }
};

} // namespace

const Command& migrateCommand() {
    static const Migrate command;
    return command;
}

} // namespace admin::cli
