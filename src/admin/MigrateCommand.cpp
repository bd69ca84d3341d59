// migrate --to URL: every row of the database file copied into an empty server database in
// one transaction, then checked against the file.
#include "admin/Command.h"
#include "data/Connection.h"
#include "data/Errors.h"
#include "schema/Versions.h"
#include "server/Migrate.h"
#include "server/ServerRights.h"
#include "toolcore/AdminOps.h"

namespace admin::cli {

namespace {

// Copies a database file into the server database named by --to and prints the result. run checks
// the URL and the time bounds before it opens the file or calls migrateToServer, so a mistake in
// them returns with neither database touched. The target is put together here because main's own
// server handling covers only --server and taruvio.conf.
const OptionSpec& to() {
    static const OptionSpec option{
        QStringLiteral("to"), QStringLiteral("URL"),
        QStringLiteral("目标服务器数据库 postgresql://主机:端口/数据库名 / the target server "
                       "database"),
        true};
    return option;
}

const OptionSpec& clerksOption() {
    static const OptionSpec option{
        QStringLiteral("clerks"), QStringLiteral("ROLE"),
        QStringLiteral("职员们连接服务器用的角色,只得到读写学生、课程、成绩和经由登录函数的权限 / "
                       "the clerks' role, given only what the program needs")};
    return option;
}

class Migrate : public Command {
public:
    QString name() const override { return QStringLiteral("migrate"); }
    QString description() const override {
        return QStringLiteral("把数据库文件中的全部数据在一个事务中迁移到空的服务器数据库并核对 / "
                              "copy every row into an empty PostgreSQL database, then verify it");
    }
    // The bounds and the user are those of the target.
    QList<OptionSpec> ownOptions() const override {
        // main refuses the two timeouts for a command that works on servers while in.onServer is
        // false. Migrate must therefore not declare itself one: its server comes from --to, which
        // in.onServer does not reflect.
        return {to(), shared::user(), clerksOption(), shared::timeout(), shared::longTimeout()};
    }
    int run(const Invocation& in) const override {
        if (!in.isSet(to()))
            return fail(QStringLiteral("缺少 --to。用法: taruvio-admin migrate --to "
                                       "postgresql://主机:端口/数据库名 [--user 用户] [--db 路径]"),
                        Usage);
        data::ServerConfig target;
        const QString url = in.value(to());
        // Caught here and not left to main, which would print the description as it stands and
        // without the Usage code. The text may quote the URL, so withoutPassword goes over it
        // first.
        try {
            target = data::parseServerUrl(url, ToFlag);
        } catch (const data::DbError& error) {
            return fail(withoutPassword(error.description(), url), Usage);
        }
        target.user = in.value(shared::user());
        target.userSource = UserFlag;
        if (const std::optional<QString> refusal = applyTimeouts(in, target))
            return fail(*refusal, Usage);
        const int version = olderVersionOf(in.path);
        const auto connection = openDatabase(in.path);
        const QString clerks = in.value(clerksOption());
        // Printed once migrateToServer has returned. An exception goes to main instead, and then
        // neither this summary nor the notes below appear.
        print(stdout,
              describeMigration(target.url(), migrateToServer(*connection, target, clerks)));
        if (version)
            print(stdout, QStringLiteral("数据库文件是旧的第 %1 版,文件本身没有改动;服务器上的数据库建为本程序的"
                                         "第 %2 版。")
                              .arg(version)
                              .arg(data::schema::CurrentVersion));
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
