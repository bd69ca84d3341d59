#pragma once

#include "pgsql/ServerConfig.h"

#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

class QCommandLineParser;

namespace data {
class Connection;
}

// What every command of taruvio-admin shares: the form of its declarations, its output and exit
// codes, and the database the command works on.
namespace admin::cli {

constexpr int Failed = 1;
constexpr int Usage = 2;

// The options a server's url and user come from, as messages name them.
inline const QString ServerFlag = QStringLiteral("--server");
inline const QString ToFlag = QStringLiteral("--to");
inline const QString UserFlag = QStringLiteral("--user");

void print(FILE* stream, const QString& text);
// Prints "taruvio-admin: message" on standard error; answers code.
int fail(const QString& message, int code = Failed);

// A url as it may be repeated in a message: never a password someone wrote into it anyway.
QString withoutPassword(const QString& text, const QString& url);

// A new account's password: one line of standard input, or typed twice on the terminal without
// echo. Throws AdminError.
QString readPassword(bool fromStandardInput, const QString& name);

// One option of a command as its declaration gives it: the name without the dashes, the value's
// name in --help (empty for a switch) and its help.
struct OptionSpec {
    QString name;
    QString valueName;
    QString help;
    // Shown in the command's synopsis; the command itself refuses a run without it.
    bool required = false;

    QString flag() const { return QStringLiteral("--") + name; }
    bool takesValue() const { return !valueName.isEmpty(); }
};

// One argument after the command's name, as --help names and describes it.
struct ArgumentSpec {
    QString name;
    QString help;
};

// What a command works on: the database file (--db, or db5.mdb beside the program), a server's
// database (--server, or the server taruvio.conf names), or either.
enum class Works { OnFile, OnServer, OnFileOrServer };

// The options the tool itself gives the commands: --db to every command that works on a file,
// --server, --user, --timeout and --long-timeout to every command that works on a server.
namespace shared {
const OptionSpec& db();
const OptionSpec& server();
const OptionSpec& user();
const OptionSpec& timeout();
const OptionSpec& longTimeout();
const OptionSpec& help();
const OptionSpec& version();
} // namespace shared

// One run of a command: its arguments after the command's name, its options as given, and the
// database it works on (the file of --db or beside the program, or the server of --server or
// taruvio.conf).
struct Invocation {
    const QCommandLineParser& parser;
    QStringList arguments;
    QString path;
    bool onServer = false;
    data::ServerConfig server;

    bool isSet(const OptionSpec& option) const;
    QString value(const OptionSpec& option) const;
    std::unique_ptr<data::Connection> openTarget() const;
};

// The bounds of --timeout and --long-timeout, in seconds, onto a server the command works on;
// the refusal to print when either is not a whole number from 1 to 86400.
std::optional<QString> applyTimeouts(const Invocation& in, data::ServerConfig& server);

} // namespace admin::cli
