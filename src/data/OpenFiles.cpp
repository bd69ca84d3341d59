/*
 * Keeps a process-wide list of the device and inode of files with open connections, and answers
 * questions about paths from that list or from file metadata. A path is turned into an identity
 * and looked up under one mutex, which also guards every change to the list. The link checks don't
 * use the list: they look at what stands under a name and return a sentence, or an empty string
 * when nothing is odd.
 */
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

// Recursive, so a thread holding it through lock() can still call add(), remove() or contains(),
// which take it again.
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

QString foreignFile(const QString& path) {
    struct stat st {};
    // lstat() reports a link itself where stat() would report its target. Any failure reads as
    // nothing there.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    const struct passwd* account = ::getpwuid(st.st_uid);
    const QString owner =
        account ? QString::fromLocal8Bit(account->pw_name) : QString::number(st.st_uid);
    const QString shown = QDir::toNativeSeparators(path);
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("%1 是一个指向 %2 的链接(属于用户 %3)")
            .arg(shown, QDir::toNativeSeparators(QFileInfo(path).symLinkTarget()), owner);
    if (!S_ISREG(st.st_mode)) {
        const QString kind = S_ISFIFO(st.st_mode)   ? QStringLiteral("命名管道")
                             : S_ISDIR(st.st_mode)  ? QStringLiteral("目录")
                             : S_ISSOCK(st.st_mode) ? QStringLiteral("套接字")
                                                    : QStringLiteral("设备文件");
        return QStringLiteral("%1 是一个%2(属于用户 %3),不是普通文件").arg(shown, kind, owner);
    }
    // Tested only after the regular-file check, since directories ordinarily have a link count
    // above one.
    if (st.st_nlink > 1)
        return QStringLiteral("%1 是一个有 %2 个名字的文件(硬链接,属于用户 %3),另一个名字下的文件"
                              "也会被改动")
            .arg(shown)
            .arg(qulonglong(st.st_nlink))
            .arg(owner);
    return {};
}

QString engineFileLinkProblem(const QString& databasePath) {
    // The engine keeps them beside the file a link to the database names.
    const QString real = QFileInfo(databasePath).canonicalFilePath();
    // canonicalFilePath() is empty for a missing file; the absolute path still lets leftovers
    // beside it be checked.
    const QString file = real.isEmpty() ? QFileInfo(databasePath).absoluteFilePath() : real;
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        const QString described = foreignFile(file + QLatin1String(suffix));
        if (described.isEmpty())
            continue;
        return QStringLiteral("数据库旁的 %1,而这里应是 SQLite 自己的文件,所以不会打开数据库。"
                              "数据库 %2 本身没有受损,不需要恢复;请管理员查明是谁放的,删除它后"
                              "再试。")
            .arg(described, QDir::toNativeSeparators(file));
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
            // For db5.mdb-wal this looks up db5.mdb.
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
    // Duplicates are kept on purpose: two connections to one file make two entries.
    g_open.append(file);
}

void remove(const FileIdentity& file) {
    QMutexLocker locker(&g_mutex);
    // Takes out one entry only, so with two connections the file still counts as open after the
    // first closes.
    g_open.removeOne(file);
}

bool contains(const FileIdentity& file) {
    QMutexLocker locker(&g_mutex);
    return g_open.contains(file);
}

} // namespace openfiles

} // namespace data
