#include "data/OpenFiles.h"

#include <QFile>
#include <QList>
#include <QRecursiveMutex>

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

bool isOpenDatabaseFile(const QString& path) {
    const std::optional<FileIdentity> file = identifyFile(path);
    if (file && openfiles::contains(*file))
        return true;
    // The engine's own files beside an open database belong to it just as much.
    for (const QLatin1String suffix : {QLatin1String("-wal"), QLatin1String("-shm"),
                                       QLatin1String("-journal")}) {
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
