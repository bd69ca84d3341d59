#pragma once

#include "admin/CommandLine.h"

#include <QList>
#include <QString>

#include <optional>

namespace admin::cli {

// One command of taruvio-admin: its name, what it takes, and its run. Throws AdminError (and the
// hashing's and the data layer's errors), which main prints.
class Command {
public:
    virtual ~Command() = default;

    virtual QString name() const = 0;
    // Whether --server (or a taruvio.conf naming a server) applies.
    virtual bool worksOnServer() const { return false; }
    // How many arguments follow the command's name, and the usage when they are missing.
    virtual int argumentCount() const { return 0; }
    virtual QString missingArguments() const { return QString(); }
    // A refusal of the options, checked once the arguments are there.
    virtual std::optional<QString> usageRefusal(const Invocation&) const { return std::nullopt; }
    // The exit code when the database cannot even be named (a taruvio.conf it cannot read).
    virtual int unreadableCode() const { return Failed; }

    virtual int run(const Invocation& invocation) const = 0;
};

// Every command, in the order --help lists them.
const QList<const Command*>& commands();
const Command* findCommand(const QString& name);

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

} // namespace admin::cli
