#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/types.h>

// What the tests' private servers (PostgreSQL, CUPS) share: starting their programs with no
// descriptor of the test left open in them, and a watchdog that cleans up after a test that dies.
namespace serverprocess {

// Starts argv (argv[0] a full path) with stdin from /dev/null and its output appended to log;
// no descriptor of the test (CTest's pipes) lives on in it. Its process id, or -1.
pid_t spawn(const QStringList& argv, const QString& log);
// Runs argv to its end as spawn() starts it; its exit status, or -1.
int run(const QStringList& argv, const QString& log);
// Runs the shell script cleanup, detached, once this process is gone, however it ends.
void cleanUpAfterThisProcess(const QString& cleanup);
// The end of a log, for a failure's message.
QString tail(const QString& path, int bytes = 2000);

} // namespace serverprocess
