#include "admin/Command.h"

namespace admin::cli {

const QList<const Command*>& commands() {
    static const QList<const Command*> all = {
        &initCommand(),   &addUserCommand(),     &demoCommand(),
        &importCommand(), &importSheetCommand(), &migrateCommand(),
        &backupCommand(), &restoreCommand(),     &checkCommand(),
        &upgradeCommand()};
    return all;
}

const Command* findCommand(const QString& name) {
    for (const Command* command : commands())
        if (command->name() == name)
            return command;
    return nullptr;
}

} // namespace admin::cli
