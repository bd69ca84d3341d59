/*
 * Lists the tool's commands, finds one by name and turns their declarations into option lists and
 * help text. toolHelp and commandHelp both collect pairs of typed text and explanation, which
 * table aligns by display width. Command::options is the source for both takes and commandHelp, so
 * the options accepted by the one are those printed by the other. The command list is built on
 * first use and shared afterwards. olderVersionOf stands apart: it opens a database file read-only
 * and compares its schema version with the program's.
 */
#include "admin/Command.h"

#include "pgsql/ServerConfig.h"
#include "schema/Versions.h"
#include "toolcore/EngineFile.h"

#include <QStringList>

#include <algorithm>

namespace admin::cli {

namespace {

// Columns on a terminal: a Chinese character takes two.
int displayWidth(const QString& text) {
    int width = 0;
    // Works on UTF-16 units and counts two columns for those from 0x1100 up: "db" gives 2 and "添加"
    // gives 4.
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 ? 2 : 1;
    return width;
}

// Two columns: what is typed, then what it does; a name too long for the column gets a line of
// its own above its text.
QString table(const QList<std::pair<QString, QString>>& rows) {
    constexpr int Width = 24;
    QString text;
    for (const auto& [left, right] : rows) {
        QString line = QStringLiteral("  ") + left;
        const int width = displayWidth(line);
        // Keeps at least two spaces between the columns. "  --timeout SECONDS" is 19 wide and gets
        // 5 spaces; "  --long-timeout SECONDS" is 24 wide, so its text starts on the next line
        // behind 24 spaces.
        if (width + 2 > Width)
            line += QLatin1Char('\n') + QString(Width, QLatin1Char(' '));
        else
            line += QString(Width - width, QLatin1Char(' '));
        text += line + right + QLatin1Char('\n');
    }
    return text;
}

QString optionColumn(const OptionSpec& option) {
    // Help and version are recognised by name because their short forms are not part of
    // OptionSpec; other options show their long flag.
    QString left = option.name == shared::help().name      ? QStringLiteral("-h, --help")
                   : option.name == shared::version().name ? QStringLiteral("-v, --version")
                                                           : option.flag();
    if (option.takesValue())
        left += QLatin1Char(' ') + option.valueName;
    return left;
}

// The case for both targets leaves the switch and shares the return below it, which also gives the
// function a result after the switch.
QString worksText(Works works) {
    switch (works) {
    case Works::OnFile:
        return QStringLiteral("数据库文件 / a database file");
    case Works::OnServer:
        return QStringLiteral("服务器上的数据库 / a server's database");
    case Works::OnFileOrServer:
        break;
    }
    return QStringLiteral("数据库文件,或 --server(或 taruvio.conf)指定的服务器上的数据库 / a "
                          "database file, or the server's database");
}

} // namespace

QList<OptionSpec> Command::options() const {
    QList<OptionSpec> all = ownOptions();
    // Skips a name that is already in the list. As the command's own options were put in first, a
    // command that declares its own "server" keeps that wording and the shared one is dropped.
    const auto add = [&all](const OptionSpec& option) {
        for (const OptionSpec& given : all)
            if (given.name == option.name)
                return;
        all << option;
    };
    // A command that works on either target passes both this test and the next, and so gets --db
    // as well as the server options.
    if (worksOnFile())
        add(shared::db());
    if (worksOnServer())
        for (const OptionSpec* option :
             {&shared::server(), &shared::user(), &shared::timeout(), &shared::longTimeout()})
            add(*option);
    add(shared::help());
    return all;
}

// Expects the name without dashes, "db" rather than "--db", and rebuilds the list on each call.
// Shared options count as taken too.
bool Command::takes(const QString& optionName) const {
    const QList<OptionSpec> all = options();
    return std::any_of(all.cbegin(), all.cend(),
                       [&](const OptionSpec& option) { return option.name == optionName; });
}

const QList<const Command*>& commands() {
    // A command missing from this list is neither found by findCommand nor shown by a help made
    // from it. The pointers stay valid because the command functions shown in these files return
    // static objects.
    static const QList<const Command*> all = {
        &initCommand(),        &addUserCommand(), &demoCommand(),   &importCommand(),
        &importSheetCommand(), &migrateCommand(), &backupCommand(), &restoreCommand(),
        &checkCommand(),       &upgradeCommand(), &schoolCommand()};
    return all;
}

// The match is exact and case-sensitive; an unknown name gives a null pointer, which the caller
// must test.
const Command* findCommand(const QString& name) {
    for (const Command* command : commands())
        if (command->name() == name)
            return command;
    return nullptr;
}

QString synopsis(const Command& command) {
    QStringList words{command.name()};
    for (const ArgumentSpec& argument : command.arguments())
        words << argument.name;
    // Looks at the command's own options and shows the required ones, with their value name;
    // optional and shared ones are left to the options table.
    for (const OptionSpec& option : command.ownOptions())
        if (option.required)
            words << option.flag() + QLatin1Char(' ') + option.valueName;
    return words.join(QLatin1Char(' '));
}

QString toolHelp(const QList<const Command*>& all) {
    QList<std::pair<QString, QString>> rows;
    // Gathered in the same pass as the rows and later joined into the server section, so that its
    // list of commands follows from works() instead of being kept by hand.
    QStringList onServer;
    for (const Command* command : all) {
        rows.append({synopsis(*command), command->description()});
        if (command->worksOnServer())
            onServer << command->name();
    }
    return QStringLiteral("用法 / Usage: taruvio-admin 命令 [选项]\n"
                          "Taruvio 数据库管理工具 / Taruvio database administration.\n\n"
                          "命令 / Commands:\n") +
           table(rows) +
           QStringLiteral("\n每个命令的参数和选项: taruvio-admin 命令 --help\n"
                          "a command's arguments and options: taruvio-admin COMMAND --help\n\n"
                          "选项 / Options:\n") +
           table({{optionColumn(shared::help()), shared::help().help},
                  {optionColumn(shared::version()), shared::version().help}}) +
           QStringLiteral(
               "\n服务器 / On a server:\n"
               "  %1 加上 --server postgresql://主机:端口/数据库名 [--user 用户]\n"
               "  时作用于服务器上的数据库(密码取自 ~/.pgpass,不在命令行上)。\n"
               "  init 只在空数据库中建表;backup 把服务器上的数据存为同样的 db5-日期-时间.mdb,\n"
               "  check --db 可以检查它,restore --server 备份.mdb 在一个事务中用它替换服务器上的"
               "数据。\n"
               "  with --server URL these commands work on the server's database; a server's "
               "backup\n"
               "  is a database file that check and restore take, onto a file or onto the server\n"
               "  --timeout 秒数 每条语句最多等服务器几秒,--long-timeout 秒数 整个命令最多几秒\n"
               "  (默认 taruvio.conf 的 long_timeout,否则 %2)\n"
               "  bound one statement, and the whole command, on a server\n")
               .arg(onServer.join(QStringLiteral("、")))
               .arg(data::ServerConfig::DefaultLongTimeout);
}

int olderVersionOf(const QString& file) {
    files::EngineFile engine(file, files::EngineFile::Mode::ReadOnly);
    // A file that cannot be opened counts as not older, so callers print no note about it.
    if (!engine.isOpen())
        return 0;
    QString error;
    // The error text is dropped on purpose: a failed read becomes 0, which is below the current
    // version and is returned as the same 0 that means nothing to report.
    const int version = files::schemaVersion(engine, &error).value_or(0);
    return version < data::schema::CurrentVersion ? version : 0;
}

QString commandHelp(const Command& command) {
    // The three texts are filled in by one arg call, so a percent marker inside a description
    // would not be replaced by a later value.
    QString text =
        QStringLiteral("用法 / Usage: taruvio-admin %1 [选项]\n%2\n作用于 / Works on: %3\n")
            .arg(synopsis(command), command.description(), worksText(command.works()));
    // The arguments section is left out for a command without any. The options section needs no
    // such test, since options() puts in at least --help.
    if (!command.arguments().isEmpty()) {
        QList<std::pair<QString, QString>> rows;
        for (const ArgumentSpec& argument : command.arguments())
            rows.append({argument.name, argument.help});
        text += QStringLiteral("\n参数 / Arguments:\n") + table(rows);
    }
    QList<std::pair<QString, QString>> rows;
    for (const OptionSpec& option : command.options())
        rows.append({optionColumn(option), option.help});
    return text + QStringLiteral("\n选项 / Options:\n") + table(rows);
}

} // namespace admin::cli
