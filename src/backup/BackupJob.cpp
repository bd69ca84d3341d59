/*
 * Runs backups one at a time on a low-priority thread. Both start() overloads wrap their backup in
 * a function for post(), which queues it on a worker object living in that thread, turns its
 * result or exception into an Outcome, and queues that back to the job's own thread, where
 * finished is emitted.
 */
#include "backup/BackupJob.h"

#include "backup/Backup.h"

#include <QMetaObject>
#include <QPointer>

namespace admin {

BackupJob::BackupJob(QObject* parent) : QObject(parent) {
    m_thread.setObjectName(QStringLiteral("taruvio-backup"));
    // Has no parent, because moveToThread refuses an object with one; the thread's finished signal
    // deletes it instead.
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start(QThread::LowPriority);
}

BackupJob::~BackupJob() {
    // Set before the wait, so a long copy ends early. It is never cleared, and the thread must
    // have stopped before the members its lambdas use go away.
    m_cancel = true;
    m_thread.quit();
    m_thread.wait();
}

void BackupJob::start(Kind kind, const QString& database) {
    post(kind, [this, kind, database]() -> std::optional<QString> {
        BackupOptions options;
        options.database = database;
        options.cancel = &m_cancel;
        // makeBackup ignores onlyWhenDue, so the day's check is made here, when the request's turn
        // comes.
        if (kind == Kind::Automatic && !automaticBackupDue(defaultBackupDirectory(database)))
            return std::nullopt;
        return makeBackup(options).path;
    });
}

void BackupJob::start(Kind kind, const data::ServerConfig& server) {
    post(kind, [this, kind, server]() -> std::optional<QString> {
        BackupOptions options;
        options.cancel = &m_cancel;
        // Decided by the folder, under its lock: with the folder shared, by every computer's.
        options.onlyWhenDue = kind == Kind::Automatic;
        const QString path = makeServerBackup(server, options).path;
        if (path.isEmpty())
            return std::nullopt;
        return path;
    });
}

void BackupJob::post(Kind kind, std::function<std::optional<QString>()> backup) {
    // Changed only on the job's own thread, so a plain int is enough.
    ++m_pending;
    const QPointer<BackupJob> self(this);
    QMetaObject::invokeMethod(
        m_worker,
        [this, self, kind, backup = std::move(backup)] {
            // Runs on the backup thread; this object itself is only touched back on its own.
            Outcome outcome = Outcome::Made;
            QString path;
            QString message;
            // An exception must not escape into Qt's event loop.
            try {
                if (const std::optional<QString> made = backup())
                    path = *made;
                else
                    outcome = Outcome::NotDue;
            } catch (const AdminError& error) {
                outcome = Outcome::Failed;
                message = error.message();
            } catch (const std::exception& error) {
                outcome = Outcome::Failed;
                message = QString::fromLocal8Bit(error.what());
            }
            QMetaObject::invokeMethod(
                self,
                [this, kind, outcome, path, message] {
                    // Lowered before the signal, so a slot handling the last result already sees
                    // busy() as false.
                    --m_pending;
                    emit finished(kind, outcome, path, message);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace admin
