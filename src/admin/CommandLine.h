#pragma once

#include "data/ServerConfig.h"

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

class QCommandLineParser;

namespace data {
class Connection;
}

// What every command of taruvio-admin shares: its options, its output and exit codes, and the
// database the command works on.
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

struct Options {
    Options();
    void addTo(QCommandLineParser& parser) const;

    QCommandLineOption version, db, passwordStdin, seed, force, table, sheet, dryRun, skipBadRows,
        to, user, server, clerks, keep, json, timeout, longTimeout;
};

// The bounds of --timeout and --long-timeout, in seconds, onto a server the command works on;
// the refusal to print when either is not a whole number from 1 to 86400.
std::optional<QString> applyTimeouts(const QCommandLineParser& parser, const Options& options,
                                     data::ServerConfig& server);

// One run of a command: its arguments after the command's name and the database it works on
// (the file of --db or beside the program, or the server of --server or taruvio.conf).
struct Invocation {
    const QCommandLineParser& parser;
    const Options& options;
    QStringList arguments;
    QString path;
    bool onServer = false;
    data::ServerConfig server;

    std::unique_ptr<data::Connection> openTarget() const;
};

} // namespace admin::cli
