/*
 * Starts child processes by fork and exec, with input from /dev/null and output appended to a log.
 * spawn() leaves waiting to its caller and run() waits for the exit status, while the cleanup
 * watcher detaches itself so that it outlives the process it watches.
 */
#include "support/ServerProcess.h"

#include <QFile>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace serverprocess {

namespace {

// Leaves the child with only 0, 1 and 2: the test's pipes must not outlive the test in a server.
void closeTheRest() {
    for (int fd = 3; fd < 1024; ++fd)
        close(fd);
}

} // namespace

pid_t spawn(const QStringList& argv, const QString& log) {
    std::vector<QByteArray> bytes;
    for (const QString& a : argv)
        bytes.push_back(a.toLocal8Bit());
    // These pointers lead into bytes, which must stay unchanged until execv. Both are built before
    // fork, so the child need not allocate while another thread's lock may be held.
    std::vector<char*> args;
    for (QByteArray& b : bytes)
        args.push_back(b.data());
    args.push_back(nullptr);
    const QByteArray logPath = log.toLocal8Bit();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(in, 0);
        dup2(out >= 0 ? out : open("/dev/null", O_WRONLY), 1);
        dup2(1, 2);
        closeTheRest();
        execv(args[0], args.data());
        // exit() would run the parent's static destructors in the child; _exit does not.
        _exit(127);
    }
    return pid;
}

int run(const QStringList& argv, const QString& log) {
    const pid_t pid = spawn(argv, log);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0)
        return -1;
    // A failed execv shows as 127, a child ended by a signal as -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void cleanUpAfterThisProcess(const QString& cleanup) {
    // The /proc entry disappears once the process is gone and reaped; the loop looks once a
    // second.
    const QByteArray script = QStringLiteral("while [ -d /proc/%1 ]; do sleep 1; done; %2")
                                  .arg(getpid())
                                  .arg(cleanup)
                                  .toLocal8Bit();
    const pid_t pid = fork();
    if (pid < 0)
        return;
    if (pid == 0) {
        // A session of its own, and orphaned at once, so that nothing waits for it.
        setsid();
        if (fork() != 0)
            _exit(0);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        closeTheRest();
        execl("/bin/sh", "sh", "-c", script.constData(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The first child exits right after its own fork, so this wait is short and leaves no zombie.
    waitpid(pid, nullptr, 0);
}

QString tail(const QString& path, int bytes) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(f.readAll().right(bytes));
}

} // namespace serverprocess
