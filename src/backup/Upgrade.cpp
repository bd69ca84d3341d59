#include "backup/Upgrade.h"

#include "backup/Backup.h"
#include "data/Connection.h"
#include "data/Session.h"
#include "toolcore/AdminOps.h"
#include "toolcore/EngineFile.h"
#include "toolcore/FolderFiles.h"

#include <QSqlDatabase>
#include <QSqlError>

namespace admin {

using files::nativePath;

UpgradeReport upgradeDatabase(const QString& path) {
    UpgradeReport report;
    report.database = files::realFile(path);
    bool chaining = false;
    {
        // Looked at first: a file that lacks nothing gets no backup and no row.
        const std::unique_ptr<data::Connection> connection = openDatabase(path);
        QString error;
        const std::optional<data::history::FileState> state = data::history::fileState(
            data::history::runOn(connection->session()->database()), &error);
        if (!state)
            throw AdminError(QStringLiteral("读取修改记录时出错,数据库没有改动:%1").arg(error));
        if (state->form == data::history::FileState::Form::Missing) {
            report.history.noTable = true;
            return report;
        }
        if (state->form == data::history::FileState::Form::Chained &&
            state->missingTriggers.isEmpty())
            return report;
        chaining = state->form == data::history::FileState::Form::Older;
    }
    // A table rebuilt is kept in a backup first. Triggers made again are not: that file is one
    // another tool changed, and the newest backup, which check compares the history with, stays
    // the one from before.
    if (chaining) {
        BackupOptions options;
        options.database = path;
        report.backup = makeBackup(options).path;
    }

    const std::unique_ptr<data::Connection> connection = openDatabase(path);
    QSqlDatabase db = connection->session()->database();
    const QString notBegun = data::history::begin(db);
    if (!notBegun.isEmpty())
        throw AdminError(QStringLiteral("数据库没有改动:%1").arg(notBegun));
    report.history = data::history::upgradeFile(data::history::runOn(db));
    if (!report.history.error.isEmpty()) {
        db.rollback();
        throw AdminError(QStringLiteral("升级修改记录时出错,数据库没有改动:%1")
                             .arg(report.history.error));
    }
    if (!db.commit()) {
        const QString why = db.lastError().text();
        db.rollback();
        throw AdminError(QStringLiteral("保存时出错,数据库没有改动:%1").arg(why));
    }
    return report;
}

QString describeUpgrade(const UpgradeReport& report) {
    const QString file = nativePath(report.database);
    if (report.history.noTable)
        return QStringLiteral("数据库 %1 还没有修改记录(它在第一次修改时建立,已是链式),不需要升级。")
            .arg(file);
    if (!report.history.chained && report.history.triggersMade.isEmpty())
        return QStringLiteral("数据库 %1 已是最新的格式:修改记录是链式的,两个触发器都在,"
                              "不需要升级。")
            .arg(file);
    QStringList done;
    if (report.history.chained)
        done << QStringLiteral("修改记录的 %1 行已原样改为链式(每行带散列)")
                    .arg(report.history.chainedRows);
    if (!report.history.triggersMade.isEmpty())
        done << QStringLiteral("已重新建立触发器 %1")
                    .arg(report.history.triggersMade.join(QStringLiteral("、")));
    QString text = QStringLiteral("已升级数据库 %1:%2;修改记录中添了一行说明这次升级。")
                       .arg(file, done.join(QStringLiteral(";")));
    if (!report.backup.isEmpty())
        text += QStringLiteral("升级前的备份是 %1。").arg(nativePath(report.backup));
    if (!report.history.triggersMade.isEmpty())
        text += QStringLiteral("触发器被删去期间改动过的行,check 仍会列出。");
    return text;
}

} // namespace admin
