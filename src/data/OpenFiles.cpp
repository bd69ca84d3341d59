#include "data/OpenFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QRecursiveMutex>

#include <pwd.h>
#include <sys/stat.h>

namespace data {

namespace {

QRecursiveMutex g_mutex;
// One entry per open connection; a handful at most, so a list does.
QList<FileIdentity> g_open;

} // namespace

std::optional<FileIdentity> identifyFile(const QString& path) {
    struct stat info {};
    // stat() opens nothing, so it is safe while connections hold locks on the file.
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

QString engineFileLinkProblem(const QString& databasePath) {
    // The engine keeps them beside the file a link to the database names.
    const QString real = QFileInfo(databasePath).canonicalFilePath();
    const QString file = real.isEmpty() ? QFileInfo(databasePath).absoluteFilePath() : real;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString beside = file + QLatin1String(suffix);
        struct stat link {};
        if (::lstat(QFile::encodeName(beside).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            continue;
        const struct passwd* account = ::getpwuid(link.st_uid);
        return QStringLiteral("数据库旁的 %1 是一个指向 %2 的链接(属于用户 %3),而这里应是 SQLite "
                              "自己的文件,所以数据库引擎不肯打开数据库。数据库 %4 本身没有受损,"
                              "不需要恢复;请管理员查明是谁放的这个链接,删除它后再试。")
            .arg(QDir::toNativeSeparators(beside),
                 QDir::toNativeSeparators(QFileInfo(beside).symLinkTarget()),
                 account ? QString::fromLocal8Bit(account->pw_name) : QString::number(link.st_uid),
                 QDir::toNativeSeparators(file));
    }
    return {};
}

bool isOpenDatabaseFile(const QString& path) {
    const std::optional<FileIdentity> file = identifyFile(path);
    if (file && openfiles::contains(*file))
        return true;
    // The engine's own files beside an open database belong to it just as much.
    for (const QLatin1String suffix :
         {QLatin1String("-wal"), QLatin1String("-shm"), QLatin1String("-journal")}) {
        if (path.endsWith(suffix)) {
            const std::optional<FileIdentity> base = identifyFile(path.chopped(suffix.size()));
            return base && openfiles::contains(*base);
        }
    }
    return false;
}

namespace openfiles {

void lock() {
    g_mutex.lock();
}

void unlock() {
    g_mutex.unlock();
}

void add(const FileIdentity& file) {
    QMutexLocker locker(&g_mutex);
    g_open.append(file);
}

void remove(const FileIdentity& file) {
    QMutexLocker locker(&g_mutex);
    g_open.removeOne(file);
}

bool contains(const FileIdentity& file) {
    QMutexLocker locker(&g_mutex);
    return g_open.contains(file);
}

} // namespace openfiles

} // namespace data
