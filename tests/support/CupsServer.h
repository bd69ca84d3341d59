#pragma once

#include <QList>
#include <QMap>
#include <QString>

// A CUPS scheduler of the test process's own: cupsd with its configuration, spool and logs in a
// temporary directory, listening only on a socket there, with one printer whose device is a
// file in that directory. The printer accepts jobs but is stopped, so every job it takes stays
// in its queue with its document in the spool, for the test to read. Every CUPS client of the
// process (libcups, and through it Qt's printers) is pointed at it. Started once per test
// binary (shared()), before anything asks for a printer, and stopped with its directory removed
// when the process ends; a watchdog process does both should the process die without cleaning
// up.
class CupsServer {
public:
    // The process's server, started on first use; nullptr when it cannot run (reason()).
    static CupsServer* shared();
    // Why shared() is nullptr: CUPS is not installed, or the scheduler would not start.
    static QString reason();

    ~CupsServer();
    CupsServer(const CupsServer&) = delete;
    CupsServer& operator=(const CupsServer&) = delete;

    QString printer() const { return QStringLiteral("Taruvio-Test"); }
    QString directory() const { return m_dir; }

    // A job the scheduler holds: its attributes as text (job-name, copies, sides, ...) and the
    // document it was sent, as the spool keeps it.
    struct Job {
        int id = 0;
        QMap<QString, QString> attributes;
        QString document;
    };
    // Every job of the printer, any state; empty with error set when the scheduler cannot say.
    QList<Job> jobs(QString* error = nullptr) const;
    // Removes every job, so that each test starts from an empty queue.
    bool purgeJobs();
    // Whether the printer takes new jobs (a refusing printer answers Create-Job with an error).
    bool setAccepting(bool accepting);

private:
    CupsServer() = default;
    bool start(QString* error);
    void stop();

    QString m_dir;
    qint64 m_pid = 0;
};
