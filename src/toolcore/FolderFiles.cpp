#include "toolcore/FolderFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace admin::files {

namespace {

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString accountName(uid_t uid) {
    const struct passwd* account = ::getpwuid(uid);
    return account ? QString::fromLocal8Bit(account->pw_name) : QString::number(uid);
}

// A link is trusted when this account made it, or the owner of the folder it stands in: the
// rule the kernel keeps for links in sticky shared folders (fs.protected_symlinks).
bool trustedLink(const QString& path) {
    struct stat link {};
    struct stat folder {};
    if (::lstat(encoded(path).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return false;
    if (link.st_uid == ::geteuid())
        return true;
    const QString parent = QFileInfo(path).absolutePath();
    return ::stat(encoded(parent).constData(), &folder) == 0 && folder.st_uid == link.st_uid;
}

// The engine's own file system, except that a name which is (or passes through) a link is
// refused instead of followed. Qt's driver takes the engine's flags only through its options,
// and it has none for this; the URI parameter vfs= names this one.
const char* const NoFollowVfsName = "taruvio-nofollow";
sqlite3_vfs g_noFollowVfs;
sqlite3_vfs* g_defaultVfs = nullptr;

int fullPathnameNoFollow(sqlite3_vfs*, const char* name, int size, char* out) {
    const int rc = g_defaultVfs->xFullPathname(g_defaultVfs, name, size, out);
    return rc == SQLITE_OK_SYMLINK ? SQLITE_CANTOPEN_SYMLINK : rc;
}

void registerNoFollowVfs() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_defaultVfs = sqlite3_vfs_find(nullptr);
        if (!g_defaultVfs)
            return;
        g_noFollowVfs = *g_defaultVfs;
        g_noFollowVfs.pNext = nullptr;
        g_noFollowVfs.zName = NoFollowVfsName;
        g_noFollowVfs.xFullPathname = fullPathnameNoFollow;
        sqlite3_vfs_register(&g_noFollowVfs, 0);
    });
}

} // namespace

QString realFile(const QString& path) {
    QString current = QFileInfo(path).absoluteFilePath();
    for (int hops = 0;; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            break;
        const QString next = info.symLinkTarget();
        if (next.isEmpty() || hops >= 40)
            throw AdminError(
                QStringLiteral("%1 是一个指不到文件的链接(链接套链接或无法读取)。请检查"
                               "这个链接,或用 --db 指定另一个路径。")
                    .arg(QDir::toNativeSeparators(path)));
        current = next;
    }
    // The folder by its own name, so that every later step (and the engine, which refuses a
    // name that passes through a link) sees one path.
    const QFileInfo file(current);
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    return folder.isEmpty() ? current : QDir(folder).filePath(file.fileName());
}

bool sharedByGroup(const QString& directory) {
    struct stat info {};
    return ::stat(encoded(directory).constData(), &info) == 0 && (info.st_mode & S_ISGID) != 0;
}

mode_t newFileMode(const QString& directory) {
    return sharedByGroup(directory) ? 0660 : 0600;
}

mode_t newFolderMode(const QString& parent) {
    return sharedByGroup(parent) ? 02770 : 0700;
}

bool takeFolderRule(int fd, const QString& directory, const QString& replaced) {
    mode_t mode = newFileMode(directory);
    struct stat old {};
    if (!replaced.isEmpty() && ::stat(encoded(replaced).constData(), &old) == 0) {
        mode |= old.st_mode & 0666;
        // Where the account may (root, or an owner of that group); a setgid folder's own group
        // is the same anyway.
        if (!sharedByGroup(directory))
            (void)::fchown(fd, uid_t(-1), old.st_gid);
    }
    return ::fchmod(fd, mode) == 0;
}

QString linkDescription(const QString& path) {
    struct stat link {};
    if (::lstat(encoded(path).constData(), &link) != 0 || !S_ISLNK(link.st_mode))
        return {};
    const QString target = QFileInfo(path).symLinkTarget();
    return QStringLiteral("%1 是一个指向 %2 的链接(属于用户 %3),不是本程序建的文件")
        .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(target),
             accountName(link.st_uid));
}

void refuseLink(const QString& path, const QString& what, const QString& after) {
    QString described = linkDescription(path);
    if (described.isEmpty())
        described = QStringLiteral("%1 不是本程序建的文件").arg(QDir::toNativeSeparators(path));
    throw AdminError(QStringLiteral("%1:%2。为了安全,不会通过它写入任何文件;请管理员查明是谁放的,"
                                    "删除它后再试。%3")
                         .arg(what, described, after));
}

void Descriptor::reset() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Descriptor createNewFile(const QString& path, mode_t mode) {
    Descriptor fd(::open(encoded(path).constData(),
                         O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.isOpen() && ::fchmod(fd.get(), mode) != 0) {
        const int error = errno;
        ::unlink(encoded(path).constData());
        fd.reset();
        errno = error;
    }
    return fd;
}

bool sameFile(int fd, const QString& path) {
    struct stat opened {};
    struct stat named {};
    return fd >= 0 && ::fstat(fd, &opened) == 0 &&
           ::lstat(encoded(path).constData(), &named) == 0 && S_ISREG(named.st_mode) &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

Descriptor openLockFile(const QString& path, mode_t mode) {
    Descriptor fd(
        ::open(encoded(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.isOpen())
        return fd;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        const int error = errno;
        fd.reset();
        errno = error;
        return fd;
    }
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1) {
        fd.reset();
        errno = S_ISREG(info.st_mode) ? EMLINK : EINVAL;
        return fd;
    }
    if (info.st_uid == ::geteuid() && (info.st_mode & 07777) != mode)
        ::fchmod(fd.get(), mode);
    return fd;
}

QString prepareFolder(const QString& path, mode_t mode, const QString& noun, const QString& after) {
    const QString shown = QDir::toNativeSeparators(path);
    const auto canonical = [&] {
        const QString real = QFileInfo(path).canonicalFilePath();
        return real.isEmpty() ? QFileInfo(path).absoluteFilePath() : real;
    };
    const auto notFolder = [&] {
        return AdminError(QStringLiteral("%1 不是目录,不能用作%2。请把它移开,或用 --to 指定另一个"
                                         "目录。%3")
                              .arg(shown, noun, after));
    };
    struct stat info {};
    if (::lstat(encoded(path).constData(), &info) == 0) {
        if (S_ISLNK(info.st_mode)) {
            if (!trustedLink(path))
                refuseLink(path, QStringLiteral("不能使用%1 %2").arg(noun, shown), after);
            if (::stat(encoded(path).constData(), &info) != 0)
                throw AdminError(
                    QStringLiteral("%1 %2 是一个链接,但它指向的目录 %3 不存在。请检查这个链接。%4")
                        .arg(noun, shown, QDir::toNativeSeparators(QFileInfo(path).symLinkTarget()),
                             after));
        }
        if (!S_ISDIR(info.st_mode))
            throw notFolder();
        return canonical();
    }
    if (::mkdir(encoded(path).constData(), mode) != 0 && errno != EEXIST) {
        const int error = errno;
        throw AdminError(QStringLiteral("不能创建%1 %2(%3)。请检查上一级目录是否存在、是否可写,"
                                        "或用 --to 指定另一个目录。%4")
                             .arg(noun, shown, systemText(error), after));
    }
    // Whatever now stands under the name is what was made, or what another step made at the same
    // moment: a folder, opened as one, never through a link.
    const Descriptor folder(
        ::open(encoded(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen()) {
        if (!linkDescription(path).isEmpty())
            refuseLink(path, QStringLiteral("不能使用%1 %2").arg(noun, shown), after);
        throw notFolder();
    }
    struct stat made {};
    // The mode asked for at creation passes through the umask.
    if (::fstat(folder.get(), &made) == 0 && made.st_uid == ::geteuid())
        ::fchmod(folder.get(), mode);
    return canonical();
}

QString noFollowUri(const QString& path) {
    registerNoFollowVfs();
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded) + QStringLiteral("?vfs=") +
           QLatin1String(NoFollowVfsName);
}

RemoveUnlessKept::~RemoveUnlessKept() {
    if (m_keep)
        return;
    QFile::remove(m_path);
    for (const char* suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(m_path + QLatin1String(suffix));
}

} // namespace admin::files
