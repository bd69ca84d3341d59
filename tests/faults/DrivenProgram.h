#pragma once

// One running driven_taruvio (the real program with a remote control on its standard input),
// as the tests that run it beside other programs drive it.
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

struct Reply {
    QStringList boxes; // the texts of the message boxes, in order
    QStringList texts; // what "get" read, one entry per control read
    QString error;     // empty when the command ran
};

class Program {
public:
    // The program called taruvio in directory, started there; through launcher (a command that
    // runs its last argument, such as setpriv as another account) where one is given.
    explicit Program(
        const QString& directory,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
        const QStringList& launcher = {}) {
        m_process.setWorkingDirectory(directory);
        m_process.setProcessEnvironment(environment);
        const QString program = QDir(directory).filePath(QStringLiteral("taruvio"));
        if (launcher.isEmpty())
            m_process.start(program, {});
        else
            m_process.start(launcher.first(), launcher.mid(1) << program);
    }
    ~Program() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
        // What the program said on its way, less the offscreen platform's chatter.
        for (const QByteArray& line : standardError().split('\n'))
            if (!line.isEmpty() && !line.contains("This plugin does not support"))
                qInfo("program: %s", line.constData());
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    qint64 pid() const { return m_process.processId(); }

    Reply send(const QStringList& fields, int timeoutMs = 30000) {
        m_process.write(fields.join(QLatin1Char('\t')).toUtf8() + '\n');
        Reply reply;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < timeoutMs) {
            while (m_process.canReadLine()) {
                const QByteArray raw = m_process.readLine();
                m_output += raw;
                const QString line = QString::fromUtf8(raw).chopped(1);
                if (line.startsWith(QLatin1String("box\t")))
                    reply.boxes << line.section(QLatin1Char('\t'), 2);
                else if (line.startsWith(QLatin1String("text\t")))
                    reply.texts << line.mid(5);
                else if (line.startsWith(QLatin1String("forms\t")))
                    reply.texts << line.mid(6);
                else if (line == QLatin1String("ok"))
                    return reply;
                else if (line.startsWith(QLatin1String("error\t"))) {
                    reply.error = line.mid(6);
                    return reply;
                }
            }
            if (m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(100);
        }
        reply.error = QStringLiteral("no answer to ") + fields.join(QLatin1Char(' '));
        return reply;
    }

    // Runs a command and expects exactly these boxes.
    bool expect(const QStringList& fields, const QStringList& boxes) {
        const Reply reply = send(fields);
        if (reply.error.isEmpty() && reply.boxes == boxes)
            return true;
        qWarning("%s: error '%s', boxes [%s], expected [%s]",
                 qPrintable(fields.join(QLatin1Char(' '))), qPrintable(reply.error),
                 qPrintable(reply.boxes.join(QLatin1String(" | "))),
                 qPrintable(boxes.join(QLatin1String(" | "))));
        return false;
    }

    // What a control shows (see driven_taruvio's "get"), or the error.
    QString text(const QString& form, const QString& control) {
        const Reply reply = send({QStringLiteral("get"), form, control});
        return reply.error.isEmpty() ? reply.texts.value(0)
                                     : QStringLiteral("error: ") + reply.error;
    }

    // The visible windows, by name.
    QStringList forms() {
        return send({QStringLiteral("forms")})
            .texts.value(0)
            .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    }

    bool signIn(const QString& user, const QString& password) {
        return expect({"set", "DlgLogin", "txtUserName", user}, {}) &&
               expect({"set", "DlgLogin", "txtPassword", password}, {}) &&
               expect({"click", "DlgLogin", "cmdOK"}, {});
    }

    bool waitForExit(int timeoutMs = 20000) {
        if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return false;
        m_output += m_process.readAllStandardOutput();
        return true;
    }
    void kill() {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }
    // Everything the program wrote to its standard output so far.
    QByteArray output() {
        m_output += m_process.readAllStandardOutput();
        return m_output;
    }
    QByteArray standardError() {
        m_error += m_process.readAllStandardError();
        return m_error;
    }

private:
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_error;
};
