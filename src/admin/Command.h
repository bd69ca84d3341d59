#pragma once

#include "admin/CommandLine.h"

#include <QList>
#include <QString>

#include <optional>

namespace admin::cli {

// One command of taruvio-admin, declared in its own file: its name, what it does in one line,
// what it works on, its arguments and options, and its run. --help and the refusal of an option
// it does not take are made from these declarations. run() throws AdminError (and the hashing's
// and the data layer's errors), which main prints.
class Command {
public:
    virtual ~Command() = default;

    virtual QString name() const = 0;
    // One line, Chinese then English.
    virtual QString description() const = 0;
    virtual Works works() const { return Works::OnFile; }
    // The arguments that follow the command's name, all of them required.
    virtual QList<ArgumentSpec> arguments() const { return {}; }
    // The command's own options; --db, the server's options and --help come with works().
    virtual QList<OptionSpec> ownOptions() const { return {}; }
    // The usage printed when arguments are missing.
    virtual QString missingArguments() const { return QString(); }
    // A refusal of the options, checked once the arguments are there.
    virtual std::optional<QString> usageRefusal(const Invocation&) const { return std::nullopt; }
    // The exit code when the database cannot even be named (a taruvio.conf it cannot read).
    virtual int unreadableCode() const { return Failed; }

    virtual int run(const Invocation& invocation) const = 0;

    bool worksOnFile() const { return works() != Works::OnServer; }
    bool worksOnServer() const { return works() != Works::OnFile; }
    // Every option the command takes, in the order its --help lists them: its own, then --db,
    // the server's options it does not declare itself, and --help.
    QList<OptionSpec> options() const;
    bool takes(const QString& optionName) const;
};

// Every command, in the order --help lists them.
const QList<const Command*>& commands();
const Command* findCommand(const QString& name);

// taruvio-admin --help for these commands, and taruvio-admin COMMAND --help.
QString toolHelp(const QList<const Command*>& all);
// The schema version of a file or backup where it is older than this program's (0 when it is
// this version, newer or cannot be read: the command itself then says why), for the line a
// command taking it prints.
int olderVersionOf(const QString& file);
QString commandHelp(const Command& command);
// A command's name with its arguments, as the help lists it: "restore 备份文件.mdb".
QString synopsis(const Command& command);

const Command& initCommand();
const Command& addUserCommand();
const Command& demoCommand();
const Command& importCommand();
const Command& importSheetCommand();
const Command& migrateCommand();
const Command& backupCommand();
const Command& restoreCommand();
const Command& checkCommand();
const Command& upgradeCommand();
const Command& schoolCommand();

} // namespace admin::cli
