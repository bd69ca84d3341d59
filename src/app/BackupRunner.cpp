#include "app/BackupRunner.h"

#include "backup/Backup.h"
#include "backup/BackupJob.h"
#include "data/Connection.h"
#include "data/Errors.h"
#include "data/History.h"
#include "pgsql/ServerConfig.h"
#include "platform/MessageBox.h"
#include "session/ModuleMain.h"

#include <QDate>
#include <QDir>
#include <QWidget>

#include <optional>

namespace app {

namespace {

// The day the program last started its automatic backup: one try a day, so a failure is shown
// once, not at every sign-in.
QDate g_automaticBackupDay;

} // namespace

BackupRunner::BackupRunner(QWidget* window) : QObject(window), m_window(window) {
    // The first save into a file of an older version upgrades it; a backup beside the others
    // comes first, made while the save waits, so the file as it was can always be restored.
    data::history::setBeforeUpgrade([]() -> QString {
        if (!session::DbConnection || !session::DbConnection->isOpen() ||
            session::DbConnection->isServer())
            return QString();
        try {
            admin::BackupOptions options;
            options.database = session::DbConnection->filePath();
            admin::makeBackup(options);
        } catch (const admin::AdminError& error) {
            return error.message();
        }
        return QString();
    });
}

BackupRunner::~BackupRunner() {
    // Closing the window stops a backup under way, which leaves nothing behind; the next
    // sign-in of the day tries again.
    if (m_automaticRunning)
        g_automaticBackupDay = QDate();
}

void BackupRunner::startAutomatic() {
    const QDate today = admin::backupClock().date();
    if (!session::DbConnection || !session::DbConnection->isOpen() || g_automaticBackupDay == today)
        return;
    g_automaticBackupDay = today;
    m_automaticRunning = true;
    start(true);
}

void BackupRunner::startNow() {
    start(false);
}

void BackupRunner::start(bool automatic) {
    using Job = admin::BackupJob;
    // What to copy: db5.mdb of the shared connection, or the server taruvio.conf names, which
    // is the one the connection reached at the sign-in.
    QString database;
    std::optional<data::ServerConfig> server;
    QString unavailable;
    if (!session::DbConnection || !session::DbConnection->isOpen()) {
        unavailable = QStringLiteral("数据库没有打开。请重新登录后再试。");
    } else if (!session::DbConnection->isServer()) {
        database = session::DbConnection->filePath();
    } else {
        try {
            server = data::currentServerConfig();
        } catch (const data::DbError& error) {
            unavailable = error.description();
        }
        if (!server && unavailable.isEmpty())
            unavailable = QStringLiteral("程序目录中的 taruvio.conf 不见了,不知道要备份哪个服务器。"
                                         "请把它放回原处后再试。");
    }
    if (!unavailable.isEmpty()) {
        finished(automatic, true, QString(), unavailable);
        return;
    }
    if (!m_job) {
        m_job = new Job(this);
        connect(m_job, &Job::finished, this,
                [this](Job::Kind kind, Job::Outcome outcome, const QString& path,
                       const QString& message) {
                    if (outcome != Job::Outcome::NotDue || kind == Job::Kind::Now)
                        finished(kind == Job::Kind::Automatic, outcome == Job::Outcome::Failed,
                                 path, message);
                    else
                        m_automaticRunning = false;
                });
    }
    const Job::Kind kind = automatic ? Job::Kind::Automatic : Job::Kind::Now;
    if (server)
        m_job->start(kind, *server);
    else
        m_job->start(kind, database);
}

void BackupRunner::finished(bool automatic, bool failed, const QString& path,
                            const QString& message) {
    if (automatic) {
        m_automaticRunning = false;
        if (failed)
            platform::MsgBox(
                QStringLiteral("今天的自动备份没有完成:%1\n可以照常工作;请把这条消息"
                               "告诉管理员,或从“系统管理”菜单中选“备份数据库”再试一次。")
                    .arg(message),
                platform::Buttons::Ok, platform::Icon::Exclamation, QString(), m_window);
        return;
    }
    emit nowFinished();
    if (!failed)
        platform::MsgBox(QStringLiteral("已备份到 %1").arg(QDir::toNativeSeparators(path)),
                         platform::Buttons::Ok, platform::Icon::None, QString(), m_window);
    else
        platform::MsgBox(QStringLiteral("备份没有完成:%1").arg(message), platform::Buttons::Ok,
                         platform::Icon::Exclamation, QString(), m_window);
}

} // namespace app
