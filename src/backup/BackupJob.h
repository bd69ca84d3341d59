#pragma once

#include "pgsql/ServerConfig.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <optional>

// Backups made for the running program on a thread of their own, so that its window never
// waits for one: each runs on a connection the thread opens itself (Qt's connections belong to
// the thread that made them), and its outcome comes back to the thread that asked for it.
namespace admin {

class BackupJob : public QObject {
    Q_OBJECT
public:
    enum class Kind {
        Automatic, // the day's backup: made only when the backups folder has none of today yet
        Now,       // asked for by the operator: always made
    };
    enum class Outcome { Made, NotDue, Failed };

    explicit BackupJob(QObject* parent = nullptr);
    // Stops a backup under way (it leaves nothing behind) and waits for the thread.
    ~BackupJob() override;

    // Queues a backup of the database into backups/ beside it; requests run one after another.
    void start(Kind kind, const QString& database);
    // The same for the server taruvio.conf names, into backups/ beside the program, on a
    // connection of the job's own (the password typed at start-up, if any, is in memory).
    void start(Kind kind, const data::ServerConfig& server);
    bool busy() const { return m_pending > 0; }

signals:
    // path is the new backup when made; message says why it failed, in Chinese.
    void finished(admin::BackupJob::Kind kind, admin::BackupJob::Outcome outcome,
                  const QString& path, const QString& message);

private:
    // Runs backup on the job's thread; it gives the new backup's path, or nothing when none
    // was due.
    void post(Kind kind, std::function<std::optional<QString>()> backup);

    QThread m_thread;
    QObject* m_worker = nullptr;
    std::atomic_bool m_cancel{false};
    int m_pending = 0;
};

} // namespace admin
