#pragma once

#include <QObject>
#include <QString>

class QWidget;

namespace admin {
class BackupJob;
}

namespace app {

// The GUI's side of a backup: the day's automatic one after a sign-in and 备份数据库, of db5.mdb
// or of the server the program works on. The copy runs on a thread of its own
// (admin/BackupJob.h); its result is shown over the window given, and a backup under way stops
// with this object.
class BackupRunner : public QObject {
    Q_OBJECT
public:
    explicit BackupRunner(QWidget* window);
    ~BackupRunner() override;

    // The day's backup; nothing when today's was made or tried.
    void startAutomatic();
    // 备份数据库: nowFinished, then its result is always shown.
    void startNow();

signals:
    void nowFinished();

private:
    void start(bool automatic);
    void finished(bool automatic, bool failed, const QString& path, const QString& message);

    QWidget* m_window;
    admin::BackupJob* m_job = nullptr;
    bool m_automaticRunning = false;
};

} // namespace app
