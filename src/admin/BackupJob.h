#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>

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
    bool busy() const { return m_pending > 0; }

signals:
    // path is the new backup when made; message says why it failed, in Chinese.
    void finished(admin::BackupJob::Kind kind, admin::BackupJob::Outcome outcome,
                  const QString& path, const QString& message);

private:
    QThread m_thread;
    QObject* m_worker = nullptr;
    std::atomic_bool m_cancel{false};
    int m_pending = 0;
};

} // namespace admin
