// add-user NAME: a super user, its password typed twice without echo (or one line of standard
// input with --password-stdin), stored only as its hash.
#include "admin/Command.h"
#include "data/Connection.h"
#include "toolcore/AdminOps.h"
#include "toolcore/Terminal.h"

#include <QCommandLineParser>

namespace admin::cli {

namespace {

class AddUser : public Command {
public:
    QString name() const override { return QStringLiteral("add-user"); }
    bool worksOnServer() const override { return true; }
    int argumentCount() const override { return 1; }
    QString missingArguments() const override {
        return QStringLiteral("缺少账户名。用法: taruvio-admin add-user 账户名");
    }
    int run(const Invocation& in) const override {
        const QString name = in.arguments.at(0);
        checkAccountName(name);
        const auto connection = in.openTarget();
        checkNameIsFree(*connection, name);
        QString password = readPassword(in.parser.isSet(in.options.passwordStdin), name);
        try {
            addSuperUser(*connection, name, password);
        } catch (...) {
            wipe(password);
            throw;
        }
        wipe(password);
        print(stdout, QStringLiteral("已添加超级用户“%1”。").arg(name));
        return 0;
    }
};

} // namespace

const Command& addUserCommand() {
    static const AddUser command;
    return command;
}

} // namespace admin::cli
