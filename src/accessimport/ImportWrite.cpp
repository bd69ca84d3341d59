#include "accessimport/ImportSteps.h"

#include "data/Connection.h"
#include "data/Values.h"
#include "schema/Versions.h"
#include "toolcore/AdminOps.h"
#include "toolcore/FolderFiles.h"

#include <QAtomicInteger>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

namespace admin::importing {

namespace {

// Qt registers connections by name for the whole process, so writeDatabase and settleDatabase both
// draw on this counter to keep their names distinct.
QAtomicInteger<quint64> g_importCounter;

} // namespace

void checkTarget(const QString& target, bool force) {
    const QFileInfo info(target);
    const QFileInfo dir(info.absolutePath());
    if (!dir.exists())
        throw AdminError(
            QStringLiteral("目录 %1 不存在。请先创建这个目录,或用 --db 指定另一个路径。")
                .arg(nativePath(dir.filePath())));
    if (!dir.isDir())
        throw AdminError(QStringLiteral("%1 不是目录。请用 --db 指定一个目录中的文件。")
                             .arg(nativePath(dir.filePath())));
    if (!dir.isWritable())
        throw AdminError(QStringLiteral("没有在目录 %1 中创建文件的权限。请检查这个目录的写权限,"
                                        "或用 --db 指定另一个路径。")
                             .arg(nativePath(dir.filePath())));
    if (info.isDir())
        throw AdminError(QStringLiteral("%1 是目录,不能写成数据库文件。请用 --db 指定一个文件名。")
                             .arg(nativePath(target)));
    // exists() follows links and is false for a dangling one, so isSymLink() is asked too: a
    // broken link under the target name also needs force.
    if ((info.exists() || info.isSymLink()) && !force)
        throw AdminError(QStringLiteral("文件 %1 已经存在,import 不会覆盖它。如要用导入的数据替换"
                                        "它,请加上 --force(原文件会先备份);或用 --db 指定另"
                                        "一个路径。")
                             .arg(nativePath(target)));
}

QString backupName(const QString& target) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = QStringLiteral("%1.%2.bak").arg(target, stamp);
    // The stamp has a resolution of one second, so a second backup within that second ends in
    // -2.bak and a third in -3.bak.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = QStringLiteral("%1.%2-%3.bak").arg(target, stamp).arg(n);
    return candidate;
}

QString writeDatabase(const QString& path, const QList<TablePlan>& plans,
                      const data::history::Entry& imported) {
    const QString name = QStringLiteral("taruvio-admin-import-%1").arg(++g_importCounter);
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // A file this import just made beside the database: never through a link put there.
        db.setDatabaseName(files::noFollowUri(path));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        if (!db.isValid())
            error = QStringLiteral("缺少 SQLite 数据库驱动(Debian 软件包 libqt6sql6-sqlite)");
        else if (!db.open())
            error = db.lastError().text();
        QSqlQuery q(db);
        if (error.isEmpty() && !q.exec(QStringLiteral("PRAGMA synchronous = FULL")))
            error = q.lastError().text();
        if (error.isEmpty() && !db.transaction())
            error = db.lastError().text();
        for (const TablePlan& table : plans) {
            if (!error.isEmpty())
                break;
            QStringList definitions, names, marks;
            for (const TargetColumn& c : table.columns) {
                definitions << data::quoteIdentifier(c.name) + QLatin1Char(' ') + c.declaredType;
                names << data::quoteIdentifier(c.name);
                marks << QStringLiteral("?");
            }
            const QString create =
                QStringLiteral("CREATE TABLE %1 (%2)")
                    .arg(data::quoteIdentifier(table.name), definitions.join(QLatin1String(", ")));
            if (!q.exec(create)) {
                error = QStringLiteral("表“%1”: %2").arg(table.name, q.lastError().text());
                break;
            }
            if (!q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(data::quoteIdentifier(table.name),
                                    names.join(QLatin1String(", ")),
                                    marks.join(QLatin1String(", "))))) {
                error = QStringLiteral("表“%1”: %2").arg(table.name, q.lastError().text());
                break;
            }
            for (const QVariantList& row : table.rows) {
                for (int i = 0; i < row.size(); ++i)
                    q.bindValue(i, row.at(i));
                if (!q.exec()) {
                    error = QStringLiteral("表“%1”: %2").arg(table.name, q.lastError().text());
                    break;
                }
            }
            q.finish();
        }
        if (error.isEmpty())
            for (const QString& statement : data::schema::indexStatements())
                if (!q.exec(statement)) {
                    error = q.lastError().text();
                    break;
                }
        // The file is of this version: what the Access file did not bring (the old program's
        // files have the four tables alone) is made as the versions after the first make it.
        if (error.isEmpty())
            error = data::schema::upgrade(data::history::runOn(db), data::schema::FirstVersion,
                                          false);
        // The history the Access file brought is chained as it came, with its triggers.
        if (error.isEmpty())
            error = data::history::upgradeFile(data::history::runOn(db)).error;
        if (error.isEmpty())
            error = data::history::ensureTable(db);
        if (error.isEmpty())
            error = data::history::write(db, imported);
        q = QSqlQuery();
        if (error.isEmpty() && !db.commit())
            error = db.lastError().text();
        if (!error.isEmpty() && db.isOpen())
            db.rollback();
        // Written with the rollback journal (one copy of every page), then switched, so the file
        // takes its place in the mode every new database has; closing leaves no log beside it.
        if (error.isEmpty())
            error = data::schema::useWriteAheadLog(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

bool writeBackup(const QString& from, const QString& to) {
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // Owner-only whatever the umask, and never through a link put under the new name.
    const files::Descriptor backup = files::createNewFile(to, 0600);
    if (!backup.isOpen())
        return false;
    QByteArray block;
    // Blocks of 1 MiB keep memory use small for a large database. A write that takes fewer bytes
    // than asked, as on a full disk, counts as a failure.
    while (!(block = source.read(1 << 20)).isEmpty())
        if (::write(backup.get(), block.constData(), size_t(block.size())) != block.size())
            return false;
    // read() returns an empty block at the end of the file and on an error alike; only this check
    // tells them apart.
    if (source.error() != QFileDevice::NoError)
        return false;
    return ::fsync(backup.get()) == 0;
}

// A database of this program whose last writer was killed keeps committed changes in its
// write-ahead log (or a half-done change in its rollback journal) beside it. Copying the file
// alone would miss them, and a log left beside the replacement would be applied to the new
// file. The engine folds them into the file first; a log that remains means another program
// has the file open, and replacing the file under it would lose its saves.
void settleDatabase(const QString& target) {
    QFile file(target);
    if (!file.open(QIODevice::ReadOnly) ||
        !file.read(16).startsWith(QByteArrayLiteral("SQLite format 3")))
        return;
    file.close();
    const QString name = QStringLiteral("taruvio-admin-settle-%1").arg(++g_importCounter);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // Encoding keeps a ? or # in the path from being taken for the start of the query or
        // fragment, and mode=rw keeps SQLite from creating a missing file.
        db.setDatabaseName(QUrl::fromLocalFile(target).toString(QUrl::FullyEncoded) +
                           QStringLiteral("?mode=rw"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        if (db.open()) {
            QSqlQuery q(db);
            // SQLite opens a file lazily, so this first read is what triggers recovery of a
            // leftover journal or log. The checkpoint then moves the log into the main file.
            // Neither result is checked: the side files that remain after closing decide.
            q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
            q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    for (const char* suffix : {"-wal", "-journal"})
        if (QFileInfo::exists(target + QLatin1String(suffix)))
            throw AdminError(QStringLiteral("数据库 %1 正被另一个程序使用(例如 Taruvio 正在运行),"
                                            "或上次没有正常关闭。请先关闭使用它的程序,再导入。"
                                            "原文件没有改动。")
                                 .arg(nativePath(target)));
}

// Takes the directory itself, not a file in it. A new or renamed entry is sure to survive a power
// loss only once its directory is synced. This is best effort: a failure is not reported.
void syncDirectory(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace admin::importing
