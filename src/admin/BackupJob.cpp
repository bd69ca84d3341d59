/*
 * Hands each backup request to a worker object on a second thread and posts the outcome back to
 * the thread that owns the job. The worker has no code of its own: it only gives the queued
 * lambdas a thread to run on. start() belongs on the owner's thread, where m_pending is also
 * lowered again, so a plain int is enough; m_cancel is read across threads and is atomic.
 */
#include "admin/BackupJob.h"

#include "admin/Backup.h"

#include <QMetaObject>
#include <QPointer>

namespace admin {

BackupJob::BackupJob(QObject* parent) : QObject(parent) {
    m_thread.setObjectName(QStringLiteral("taruvio-backup"));
    m_worker = new QObject;
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start(QThread::LowPriority);
}

BackupJob::~BackupJob() {
    m_cancel = true;
    m_thread.quit();
    m_thread.wait();
}

void BackupJob::start(Kind kind, const QString& database) {
    ++m_pending;
    const QPointer<BackupJob> self(this);
    QMetaObject::invokeMethod(
        m_worker,
        [this, self, kind, database] {
            // Runs on the backup thread; this object itself is only touched back on its own.
            Outcome outcome = Outcome::Made;
            QString path;
            QString message;
            try {
                BackupOptions options;
                options.database = database;
                // The backup sees m_cancel through this pointer, which stays valid because the
                // destructor waits for the thread.
                options.cancel = &m_cancel;
                if (kind == Kind::Automatic &&
                    !automaticBackupDue(defaultBackupDirectory(database)))
                    outcome = Outcome::NotDue;
                else
                    path = makeBackup(options).path;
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
                    // Lowered before the signal, so a slot that asks busy() no longer counts this
                    // backup.
                    --m_pending;
                    emit finished(kind, outcome, path, message);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace admin
