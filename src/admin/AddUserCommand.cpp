// add-user NAME: a super user, its password typed twice without echo (or one line of standard
// input with --password-stdin), stored only as its hash.
#include "admin/Command.h"
#include "data/Connection.h"
#include "toolcore/AdminOps.h"
#include "toolcore/Terminal.h"

namespace admin::cli {

namespace {

const OptionSpec& passwordStdin() {
    // Built on the first call and shared by later ones, so ownOptions, which declares the option,
    // and run, which asks for it, use the same name.
    static const OptionSpec option{
        QStringLiteral("password-stdin"), QString(),
        QStringLiteral("从标准输入读入一行作为密码(供脚本使用) / read the password from standard "
                       "input")};
    return option;
}

class AddUser : public Command {
public:
    QString name() const override { return QStringLiteral("add-user"); }
    QString description() const override {
        return QStringLiteral("添加超级用户,密码从终端读入两遍(不回显) / add a super user; the "
                              "password is read twice without echo");
    }
    Works works() const override { return Works::OnFileOrServer; }
    QList<ArgumentSpec> arguments() const override {
        return {
            {QStringLiteral("账户名"), QStringLiteral("新账户的名字 / the new account's name")}};
    }
    QList<OptionSpec> ownOptions() const override { return {passwordStdin()}; }
    QString missingArguments() const override {
        return QStringLiteral("缺少账户名。用法: taruvio-admin add-user 账户名");
    }
    int run(const Invocation& in) const override {
        // The name is the one required argument, so the list must already hold it here: at(0) on
        // an empty list is a programming error, not a refusal.
        const QString name = in.arguments.at(0);
        checkAccountName(name);
        const auto connection = in.openTarget();
        // Comes before the password is read, so a name refused here costs the operator no typing.
        checkNameIsFree(*connection, name);
        QString password = readPassword(in.isSet(passwordStdin()), name);
        // Once the password is in memory, both ways out of this function wipe it: the catch block
        // when adding fails, the line after it when adding succeeds.
        try {
            addSuperUser(*connection, name, password);
        } catch (...) {
            wipe(password);
            // Rethrows the same exception, so the caller still sees the original reason and the
            // success message below is not printed.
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
