#include "accessimport/ImportSteps.h"

#include "accessimport/MdbFrames.h"
#include "auth/PasswordHash.h"
#include "data/OpenFiles.h"
#include "data/Schema.h"
#include "data/Values.h"
#include "toolcore/AdminOps.h"
#include "toolcore/FolderFiles.h"
#include "toolcore/Terminal.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdlib.h>
#include <sys/stat.h>

namespace admin {

using namespace importing;

namespace {

// The error message lists this many rows that cannot be converted, then counts the rest.
constexpr int ListedBadRows = 50;

} // namespace

ImportSummary importAccessFile(const QString& sourcePath, const QString& targetPath,
                               const ImportOptions& options) {
    const QString source = QFileInfo(sourcePath).absoluteFilePath();
    // The file the path names, where a link (the package's db5.mdb beside the program) leads.
    const QString target = files::realFile(targetPath);
    checkSource(source);
    checkTarget(target, options.force);
    // Settling the old file would fold what stands where its log belongs into it.
    if (const QString planted = data::engineFileLinkProblem(target); !planted.isEmpty())
        throw AdminError(planted + QStringLiteral("原文件没有改动。"));
    // Settling, backing up and replacing read the file outside the engine, which would drop the
    // locks of a connection this process had open on it (data/OpenFiles.h).
    if (data::isOpenDatabaseFile(target))
        throw AdminError(QStringLiteral("数据库 %1 正由本程序打开,不能在这时导入。请先关闭它。")
                             .arg(nativePath(target)));

    const mdb::ReaderOutput file = runReader(source, options);

    QStringList missing;
    for (const data::schema::Table& t : data::schema::tables())
        if (t.since == 1 && !file.table(t.name))
            missing << QStringLiteral("“%1”").arg(t.name);
    if (!missing.isEmpty())
        throw AdminError(
            QStringLiteral("文件 %1 中没有表 %2,不是本程序所用的数据库。没有写入任何数据。"
                           "文件中的表: %3。")
                .arg(nativePath(source), missing.join(QStringLiteral("、")),
                     file.catalog.isEmpty() ? QStringLiteral("(没有)")
                                            : file.catalog.join(QStringLiteral("、"))));

    ImportSummary summary;
    summary.source = source;
    summary.target = target;
    for (const QString& other : file.catalog)
        if (!file.table(other))
            summary.notes << QStringLiteral("文件中的表“%1”不属于本程序,没有导入。").arg(other);

    QList<TablePlan> plans;
    QList<BadRow> badRows;
    // The four tables, and a change history the file carries (one exported from this program).
    QList<const mdb::TableData*> tables;
    for (const data::schema::Table& t : data::schema::tables())
        if (const mdb::TableData* read = file.table(t.name))
            tables << read;
    if (const mdb::TableData* history = file.table(data::history::Table))
        tables << history;
    for (const mdb::TableData* read : std::as_const(tables)) {
        const mdb::TableData& data = *read;
        const data::schema::Table t{data.name, {}};
        if (quint32(data.rows.size()) < data.rowsDeclared)
            throw AdminError(damaged(source, QStringLiteral("表“%1”应有 %2 行,只读出 %3 行")
                                                 .arg(t.name)
                                                 .arg(data.rowsDeclared)
                                                 .arg(data.rows.size())));
        TablePlan table = plan(data, summary.notes);
        table.rowsRead = data.rows.size();
        for (qsizetype r = 0; r < data.rows.size(); ++r) {
            const QList<mdb::Value>& cells = data.rows.at(r);
            QVariantList row;
            QString reason;
            for (const TargetColumn& column : std::as_const(table.columns)) {
                if (column.source < 0) {
                    row << QVariant();
                    continue;
                }
                const auto value = convert(cells.at(column.source), column, reason);
                if (!value) {
                    reason = QStringLiteral("列“%1”%2").arg(column.name, reason);
                    break;
                }
                row << *value;
            }
            if (!reason.isEmpty())
                badRows << BadRow{t.name, r + 1, reason};
            else
                table.rows << row;
        }
        plans << table;
    }

    if (!badRows.isEmpty() && !options.skipBadRows) {
        QStringList lines;
        for (int i = 0; i < badRows.size() && i < ListedBadRows; ++i)
            lines << QStringLiteral("  表“%1”第 %2 行: %3")
                         .arg(badRows.at(i).table)
                         .arg(badRows.at(i).row)
                         .arg(badRows.at(i).reason);
        if (badRows.size() > ListedBadRows)
            lines << QStringLiteral("  …… 另有 %1 行").arg(badRows.size() - ListedBadRows);
        throw AdminError(
            QStringLiteral("文件 %1 中有 %2 行无法转换,没有写入任何数据:\n%3\n请在 Access 中改正"
                           "这些行后重新导入;或加上 --skip-bad-rows,跳过这些行、导入其余的数据。")
                .arg(nativePath(source))
                .arg(badRows.size())
                .arg(lines.join(QLatin1Char('\n'))));
    }
    summary.skippedRows = badRows;

    // Passwords arrive in the clear; only their hashes are written. A row already holding a
    // hash (a file exported from this program) keeps it.
    for (TablePlan& table : plans) {
        for (int c = 0; c < table.columns.size(); ++c) {
            if (table.columns.at(c).kind != Kind::Password)
                continue;
            for (QVariantList& row : table.rows) {
                if (row.at(c).isNull())
                    continue;
                QString plain = row.at(c).toString();
                if (!auth::isPasswordHash(plain))
                    row[c] = auth::hashPassword(plain);
                wipe(plain);
            }
        }
    }

    const QFileInfo targetInfo(target);
    // Made with the folder's rule from the start (the group's in the package's shared folder,
    // else the owner's alone) and the rights a file it replaces gave: it becomes the database.
    QByteArray pattern = QFile::encodeName(
        QDir(targetInfo.absolutePath())
            .filePath(QStringLiteral(".%1-import-XXXXXX").arg(targetInfo.fileName())));
    const files::Descriptor temporaryFd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!temporaryFd.isOpen() ||
        !files::takeFolderRule(temporaryFd.get(), targetInfo.absolutePath(),
                               QFileInfo::exists(target) ? target : QString()))
        throw AdminError(
            QStringLiteral("不能在目录 %1 中创建文件(%2)。请检查这个目录的写权限和磁盘空间。")
                .arg(nativePath(targetInfo.absolutePath()),
                     QString::fromLocal8Bit(std::strerror(errno))));
    const QString temporaryPath = QFile::decodeName(pattern);
    files::RemoveUnlessKept cleanup(temporaryPath);

    const bool replacingTarget = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    // The name the replaced file is backed up under, which the new file's history names.
    const QString backupPath = replacingTarget ? backupName(target) : QString();
    data::history::Entry imported;
    imported.operation = data::history::AccessImported;
    imported.newValues.insert(QStringLiteral("文件"), nativePath(source));
    imported.newValues.insert(QStringLiteral("数据库"), nativePath(target));
    if (!backupPath.isEmpty())
        imported.oldValues.insert(QStringLiteral("原来的数据库备份为"), nativePath(backupPath));
    const QString error = writeDatabase(temporaryPath, plans, imported);
    // What is renamed into place is the file this import wrote, not one put under its name; a
    // write that failed because of such a swap is named as such.
    files::refuseIfReplaced(temporaryFd.get(), temporaryPath,
                            QStringLiteral("导入用的临时文件不对"),
                            QStringLiteral("原文件没有改动。"));
    if (!error.isEmpty())
        throw AdminError(QStringLiteral("写入新数据库时出错,没有写入任何数据(%1)。").arg(error));

    const bool replacing = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    if (replacing) {
        settleDatabase(target);
        summary.backupPath = backupPath;
        if (!writeBackup(target, summary.backupPath)) {
            // Something put under the name meanwhile is not ours to remove.
            if (!files::plantedDescription(summary.backupPath).isEmpty())
                files::refuseLink(summary.backupPath, QStringLiteral("不能备份原数据库"),
                                  QStringLiteral("原文件没有改动。"));
            QFile::remove(summary.backupPath);
            throw AdminError(QStringLiteral("不能备份原数据库 %1,没有覆盖它。请检查目录的写权限"
                                            "和磁盘空间。")
                                 .arg(nativePath(target)));
        }
        // rename() replaces the old file in one step: there is never a moment without one.
        if (std::rename(QFile::encodeName(temporaryPath).constData(),
                        QFile::encodeName(target).constData()) != 0)
            throw AdminError(QStringLiteral("不能用新数据库替换 %1。原文件没有改动,备份在 %2。")
                                 .arg(nativePath(target), nativePath(summary.backupPath)));
    } else if (!QFile::rename(temporaryPath, target)) {
        // QFile::rename never replaces a file, so one that appeared meanwhile survives.
        throw AdminError(
            QStringLiteral("不能创建文件 %1。请检查目录的写权限。").arg(nativePath(target)));
    }
    cleanup.keep();
    // The rename itself reaches the disk only with its directory.
    syncDirectory(targetInfo.absolutePath());

    for (const TablePlan& table : std::as_const(plans))
        summary.tables << ImportedTable{table.name, table.rowsRead, qint64(table.rows.size())};
    return summary;
}

std::optional<QString> accessDateText(double days, bool dateOnly, QString* reason) {
    QString why;
    const std::optional<QString> text = accessDate(days, dateOnly, why);
    if (reason)
        *reason = why;
    return text;
}

QString describeImport(const ImportSummary& summary) {
    QStringList lines;
    lines << QStringLiteral("已把 %1 导入到 %2。")
                 .arg(nativePath(summary.source), nativePath(summary.target));
    for (const ImportedTable& t : summary.tables)
        lines << QStringLiteral("  表“%1”: 读入 %2 行,写入 %3 行")
                     .arg(t.name)
                     .arg(t.rowsRead)
                     .arg(t.rowsWritten);
    if (!summary.skippedRows.isEmpty()) {
        lines << QStringLiteral("跳过了 %1 行无法转换的数据:").arg(summary.skippedRows.size());
        for (const BadRow& row : summary.skippedRows)
            lines << QStringLiteral("  表“%1”第 %2 行: %3")
                         .arg(row.table)
                         .arg(row.row)
                         .arg(row.reason);
    }
    for (const QString& note : summary.notes)
        lines << note;
    if (!summary.backupPath.isEmpty())
        lines << QStringLiteral("原来的数据库已备份为 %1。").arg(nativePath(summary.backupPath));
    lines << QStringLiteral("超级用户的密码已加密保存。");
    return lines.join(QLatin1Char('\n'));
}

} // namespace admin
