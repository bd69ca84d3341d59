#include "BackupFigures.h"

#include "backup/Backup.h"
#include "backup/BackupJob.h"
#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "data/Recordset.h"
#include "data/Session.h"
#include "session/ModuleMain.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace bench {

void runBackupFigures(Harness& harness, const QString& directory) {
    data::setDatabaseDirectory(directory);
    const QString path = QDir(directory).filePath(QStringLiteral("db5.mdb"));

    // The tool's work: the online copy, its integrity check, sync and rename.
    harness.time(QStringLiteral("backup"), [&] {
        QTemporaryDir folder;
        admin::BackupOptions options;
        options.database = path;
        options.directory = folder.path();
        return elapsedMs([&] { admin::makeBackup(options); });
    });

    // What the sign-in's backup thread reads to tell whether the day has its backup, in a
    // folder of the 30 kept: each one's header, and today's whole (the engine's check). The
    // older ones are further names of the same file: only their headers are read.
    harness.time(QStringLiteral("backup_day_decided"), [&] {
        QTemporaryDir folder;
        admin::BackupOptions options;
        options.database = path;
        options.directory = folder.path();
        const QString today = admin::makeBackup(options).path;
        for (int day = 1; day < admin::DefaultBackupsKept; ++day)
            ::link(QFile::encodeName(today).constData(),
                   QFile::encodeName(QDir(folder.path())
                                         .filePath(QStringLiteral("db5-202401%1-080000.mdb")
                                                       .arg(day, 2, 10, QLatin1Char('0'))))
                       .constData());
        bool due = true;
        const double ms = elapsedMs([&] { due = admin::automaticBackupDue(folder.path()); });
        if (due)
            std::fprintf(stderr, "# backup_day_decided: today's backup not seen\n");
        return ms;
    });

    // The program's automatic backup: this thread is the window's. A timer ticks every
    // millisecond and the longest gap between ticks is how long the window could not answer.
    // Once with the window idle, once while the shared connection saves a course every 50 ms,
    // as a clerk's clicks would (a save syncs the disk, so it also waits for the disk).
    const QString blocked = QStringLiteral("backup_window_blocked");
    if (!harness.wanted(blocked))
        return;
    const bool folderExisted = QFileInfo::exists(admin::defaultBackupDirectory(path));
    auto shared = std::make_unique<data::Connection>();
    shared->setCursorLocation(data::CursorLocation::Client);
    shared->setConnectionString(session::RuntimeConnectionText());
    shared->open();

    struct Run {
        double longestGap = 0;
        double total = 0;
        int saves = 0;
        double longestSave = 0;
        bool failed = false;
    };
    const auto run = [&](bool saving) {
        Run r;
        QString made;
        admin::BackupJob job;
        QEventLoop loop;
        QObject::connect(&job, &admin::BackupJob::finished, &loop,
                         [&](admin::BackupJob::Kind, admin::BackupJob::Outcome outcome,
                             const QString& where, const QString& message) {
                             r.failed = outcome != admin::BackupJob::Outcome::Made;
                             made = where;
                             if (r.failed)
                                 std::fprintf(stderr, "# backup failed: %s\n", qPrintable(message));
                             loop.quit();
                         });
        QElapsedTimer clock;
        QElapsedTimer sinceTick;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            r.longestGap = std::max(r.longestGap, sinceTick.nsecsElapsed() / 1e6);
            sinceTick.restart();
        });
        QTimer save;
        save.setInterval(50);
        QObject::connect(&save, &QTimer::timeout, [&] {
            QElapsedTimer one;
            one.start();
            const QString number = QStringLiteral("BK%1").arg(++r.saves);
            auto rs = shared->execute(
                data::Query(QStringLiteral("SELECT * FROM 课程 WHERE 课程号 = ?"), {number}));
            rs->addNew();
            rs->setValue(QStringLiteral("课程号"), number);
            rs->setValue(QStringLiteral("课程名称"), QStringLiteral("备份时保存"));
            rs->update();
            r.longestSave = std::max(r.longestSave, one.nsecsElapsed() / 1e6);
        });
        clock.start();
        sinceTick.start();
        tick.start();
        if (saving)
            save.start();
        // The request itself is part of what the window waits for.
        QTimer::singleShot(5, [&] { job.start(admin::BackupJob::Kind::Now, path); });
        loop.exec();
        r.total = clock.nsecsElapsed() / 1e6;
        QFile::remove(made);
        return r;
    };
    const Run idle = run(false);
    const Run saving = run(true);
    // What the figure added goes again: its courses, the folder if it made it.
    {
        QSqlDatabase db = shared->session()->database();
        QSqlQuery(db).exec(QStringLiteral("DELETE FROM 课程 WHERE 课程号 LIKE 'BK%'"));
    }
    if (!folderExisted)
        QDir(admin::defaultBackupDirectory(path)).removeRecursively();
    if (idle.failed || saving.failed)
        return;
    harness.note(blocked, QStringLiteral("idle_longest_ms=%1 saving_longest_ms=%2 "
                                         "backup_total_ms=%3 saves=%4 longest_save_ms=%5")
                              .arg(idle.longestGap, 0, 'f', 1)
                              .arg(saving.longestGap, 0, 'f', 1)
                              .arg(saving.total, 0, 'f', 1)
                              .arg(saving.saves)
                              .arg(saving.longestSave, 0, 'f', 1));
}

} // namespace bench
