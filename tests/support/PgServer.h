#pragma once

#include <QString>
#include <QStringList>

#include <memory>

// A PostgreSQL server of the test process's own: initdb into a temporary directory, listening
// on 127.0.0.1 at a free port and on a socket in that directory, one superuser "taruvio" with
// trust authentication. As root the server runs as nobody, since it refuses to run as root.
// Started once per test binary (shared()) and stopped with its directory removed when the
// process ends; a watchdog process does both should the process die without cleaning up.
class PgServer {
public:
    // The process's server, started on first use; nullptr when it cannot run (reason()).
    static PgServer* shared();
    // Why shared() is nullptr: PostgreSQL 15 is not installed, or it failed to start.
    static QString reason();
    // A server of the caller's own, started with settings added to the tests' ("-c name=value"
    // each, later ones winning), and stopped when it goes; nullptr with the reason in error.
    static std::unique_ptr<PgServer> start(const QStringList& settings, QString* error);

    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString user() const { return QStringLiteral("taruvio"); }
    QString directory() const { return m_dir; }
    QString url(const QString& database) const;
    // Creates the database unless it exists; false with the server's text in error otherwise.
    bool ensureDatabase(const QString& name, QString* error);
    // A login role that must give its password (scram-sha-256) on 127.0.0.1, as an office's
    // server asks its clerks; every other user keeps trust. The role gets no table rights.
    bool addPasswordRole(const QString& role, const QString& password, QString* error);
    // Stops the server, ending every session, and starts it again on the same port.
    bool restart(QString* error);
    // Serves TLS with the PEM certificate and key given (copied into the server's directory),
    // or no TLS when certificate is empty; returns once new connections get what was asked.
    bool setTls(const QString& certificate, const QString& key, QString* error);

private:
    PgServer() = default;
    bool start(QString* error);
    void stop();

    QString m_dir;
    int m_port = 0;
    bool m_running = false;
    QStringList m_settings;
};
