#pragma once

// A group and an ordinary account of it, as the installed package's clerks are: made for the
// tests that need them (only root may), removed when the test binary ends. Each test binary
// names its own after its process number, so two at once never remove each other's; what a
// killed run left is removed by the next.
#include "support/ToolRun.h"

#include <QString>
#include <QStringList>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

class TestAccount {
public:
    // prefix-PID for the account and its group.
    explicit TestAccount(const QString& prefix)
        : m_user(QStringLiteral("%1-%2").arg(prefix).arg(::getpid())), m_group(m_user) {
        if (::geteuid() != 0)
            return;
        removeLeftovers(prefix);
        if (!::getgrnam(m_group.toLocal8Bit().constData()))
            runProgram(QStringLiteral("groupadd"), {m_group});
        if (!::getpwnam(m_user.toLocal8Bit().constData()))
            runProgram(QStringLiteral("useradd"),
                       {QStringLiteral("--no-create-home"), QStringLiteral("--no-user-group"),
                        QStringLiteral("--gid"), m_group, QStringLiteral("--shell"),
                        QStringLiteral("/usr/sbin/nologin"), m_user});
        const struct passwd* account = ::getpwnam(m_user.toLocal8Bit().constData());
        const struct group* entry = ::getgrnam(m_group.toLocal8Bit().constData());
        if (account && entry) {
            m_uid = account->pw_uid;
            m_gid = entry->gr_gid;
            m_ready = true;
        }
    }
    ~TestAccount() {
        if (::geteuid() != 0)
            return;
        runProgram(QStringLiteral("userdel"), {m_user});
        runProgram(QStringLiteral("groupdel"), {m_group});
    }
    TestAccount(const TestAccount&) = delete;
    TestAccount& operator=(const TestAccount&) = delete;

    bool ready() const { return m_ready; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    const QString& user() const { return m_user; }

    // The command that runs the program after it as this account, with its groups.
    QStringList launcher() const {
        return {QStringLiteral("setpriv"), QStringLiteral("--reuid=") + m_user,
                QStringLiteral("--regid=") + m_group, QStringLiteral("--init-groups"),
                QStringLiteral("--")};
    }
    ToolRun run(const QString& program, const QStringList& arguments,
                const QByteArray& input = {}) const {
        return runProgram(launcher().first(), launcher().mid(1) << program << arguments, input);
    }

private:
    static void removeLeftovers(const QString& prefix) {
        QStringList left;
        ::setpwent();
        while (const struct passwd* account = ::getpwent()) {
            const QString name = QString::fromLocal8Bit(account->pw_name);
            bool number = false;
            const qint64 pid = name.section(QLatin1Char('-'), -1).toLongLong(&number);
            if (name.startsWith(prefix + QLatin1Char('-')) && number &&
                ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
                left << name;
        }
        ::endpwent();
        for (const QString& name : std::as_const(left)) {
            runProgram(QStringLiteral("userdel"), {name});
            runProgram(QStringLiteral("groupdel"), {name});
        }
    }

    QString m_user;
    QString m_group;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    bool m_ready = false;
};
