#include "toolcore/FolderFiles.h"

#include "data/OpenFiles.h"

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

// Root's or this account's: what no one else may change.
bool ownOwner(uid_t uid) {
    return uid == 0 || uid == ::geteuid();
}

// A folder in which no other account can put or swap a name: root's or this account's, and
// writable by no one else, or sticky (no one else may rename or remove a name not theirs, as
// /tmp is).
bool closedFolder(const struct stat& folder) {
    return S_ISDIR(folder.st_mode) && ownOwner(folder.st_uid) &&
           ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (folder.st_mode & S_ISVTX) != 0);
}

bool closedFolder(const QString& path) {
    struct stat folder {};
    return ::stat(encoded(path).constData(), &folder) == 0 && closedFolder(folder);
}

QString folderOwnerText(const QString& path) {
    struct stat folder {};
    if (::stat(encoded(path).constData(), &folder) != 0)
        return QStringLiteral("不能查看");
    return QStringLiteral("属于用户 %1,权限 %2")
        .arg(accountName(folder.st_uid),
             QString::number(folder.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
}

QString joined(const QString& folder, const QString& name) {
    return folder == QLatin1String("/") ? folder + name : folder + QLatin1Char('/') + name;
}

QString parentOf(const QString& folder) {
    const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : folder.left(slash);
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

QString linkText(const QString& path) {
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t length =
        ::readlink(encoded(path).constData(), target.data(), size_t(target.size()));
    return length <= 0 || length >= target.size() ? QString()
                                                  : QFile::decodeName(target.left(length));
}

struct Followed {
    QString path; // what the path names, every folder on the way by its own name
    bool throughLink = false;
};

// The path taken one name at a time, the way the kernel would take it, except that a link is
// followed only where nobody but root or this account could have put it, and only to where
// nobody else can swap a folder on the way. The folder that holds what the path names may be a
// group's (the package's /var/lib/taruvio is): that is the place of the file, and every file of
// ours there is opened without following links; but no link inside it is followed.
// noun: what the path names ("数据库文件"); advice: what to do once the link is gone.
Followed followTrusted(const QString& path, const QString& noun, const QString& advice) {
    const QString given = QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    QStringList pending =
        QFileInfo(path).absoluteFilePath().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString current = QStringLiteral("/");
    // The folders a name on the way (not the last one) was looked up in.
    QStringList passed;
    QString firstLink;
    Followed result;
    for (int hops = 0;;) {
        if (pending.isEmpty()) {
            result.path = current;
            break;
        }
        const QString name = pending.takeFirst();
        if (name == QLatin1String("."))
            continue;
        if (name == QLatin1String("..")) {
            current = parentOf(current);
            continue;
        }
        const QString next = joined(current, name);
        struct stat st {};
        if (::lstat(encoded(next).constData(), &st) != 0) {
            // Not there (yet: init makes it), or a folder this account may not search: the step
            // that uses the path says so.
            result.path =
                QDir::cleanPath(pending.isEmpty() ? next : joined(next, pending.join('/')));
            break;
        }
        if (S_ISLNK(st.st_mode)) {
            const QString shown = QDir::toNativeSeparators(next);
            const bool last = pending.isEmpty();
            if (!ownOwner(st.st_uid)) {
                const QString what = last ? QStringLiteral("%1 是用户 %2 建立的链接,不是%3;")
                                                .arg(shown, accountName(st.st_uid), noun)
                                          : QStringLiteral("%1 是用户 %2 建立的链接,%3 要经过它;")
                                                .arg(shown, accountName(st.st_uid), given);
                throw AdminError(
                    what + QStringLiteral("请删除这个链接,%1为了安全,没有通过它读写任何文件。")
                               .arg(advice));
            }
            if (!closedFolder(current))
                throw AdminError(
                    QStringLiteral("%1 是一个链接(属于用户 %2),但它所在的目录 %3 别的账户也能"
                                   "写入,谁都能换掉这个链接,所以不会跟随它。请删除这个链接,把%4"
                                   "本身放在这里,%5为了安全,没有通过它读写任何文件。")
                        .arg(shown, accountName(st.st_uid), QDir::toNativeSeparators(current), noun,
                             advice));
            const QString target = linkText(next);
            if (target.isEmpty() || ++hops > 40)
                throw AdminError(QStringLiteral("%1 是一个指不到%2的链接(链接套链接或无法读取)。"
                                                "请检查这个链接。")
                                     .arg(given, noun));
            if (firstLink.isEmpty())
                firstLink = next;
            result.throughLink = true;
            pending = target.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            if (target.startsWith(QLatin1Char('/')))
                current = QStringLiteral("/");
            continue;
        }
        if (pending.isEmpty()) {
            result.path = next;
            break;
        }
        passed << current;
        if (!S_ISDIR(st.st_mode)) {
            // Not a folder: the step that uses the path says so.
            result.path = QDir::cleanPath(joined(next, pending.join('/')));
            break;
        }
        current = next;
    }
    // Where a link leads, every folder on the way to the place of the file must be closed to
    // others: one another account could write would let it swap what the link leads through.
    const QString place = QFileInfo(result.path).absolutePath();
    if (result.throughLink)
        for (const QString& folder : std::as_const(passed))
            if (folder != place && !closedFolder(folder))
                throw AdminError(
                    QStringLiteral("%1 是一个链接,它指向的 %2 要经过目录 %3(%4),别的账户能换掉"
                                   "其中的东西,所以不会跟随它。请让这个链接指向只有 root 或本账户"
                                   "能写入的目录,或直接指定%5本身。为了安全,没有通过它读写任何"
                                   "文件。")
                        .arg(QDir::toNativeSeparators(firstLink),
                             QDir::toNativeSeparators(result.path),
                             QDir::toNativeSeparators(folder), folderOwnerText(folder), noun));
    return result;
}

} // namespace

QString realFile(const QString& path) {
    const QString real =
        followTrusted(path, QStringLiteral("数据库文件"), QStringLiteral("再从备份恢复。")).path;
    // A FIFO or a device under the name: reading it would wait for ever, or read what is no file.
    struct stat st {};
    if (::lstat(encoded(real).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode))
        throw AdminError(data::foreignFile(real) +
                         QStringLiteral(";请删除它,再从备份恢复。为了安全,没有读写它。"));
    return real;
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

QString plantedDescription(const QString& path) {
    const QString described = data::foreignFile(path);
    return described.isEmpty() ? described : described + QStringLiteral(",不是本程序建的文件");
}

void refuseLink(const QString& path, const QString& what, const QString& after) {
    QString described = plantedDescription(path);
    if (described.isEmpty())
        described = QStringLiteral("%1 不是本程序建的文件").arg(QDir::toNativeSeparators(path));
    throw AdminError(QStringLiteral("%1:%2。为了安全,不会通过它写入任何文件;请管理员查明是谁放的,"
                                    "删除它后再试。%3")
                         .arg(what, described, after));
}

void refuseReplaced(const QString& path, const QString& what, const QString& after) {
    QString now = data::foreignFile(path);
    if (now.isEmpty())
        now = QFileInfo::exists(path) || QFileInfo(path).isSymLink()
                  ? QStringLiteral("%1 是另一个文件").arg(QDir::toNativeSeparators(path))
                  : QStringLiteral("%1 已不存在").arg(QDir::toNativeSeparators(path));
    throw AdminError(QStringLiteral("%1:本程序刚建的临时文件 %2 被别的程序或账户换掉了(现在 %3)。"
                                    "为了安全,不会通过它写入任何文件;请管理员查明是谁换的,再试。%4")
                         .arg(what, QDir::toNativeSeparators(path), now, after));
}

void refuseIfReplaced(int fd, const QString& path, const QString& what, const QString& after) {
    if (!sameFile(fd, path))
        refuseReplaced(path, what, after);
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
    Descriptor fd(::open(encoded(path).constData(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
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
    const auto notFolder = [&] {
        return AdminError(QStringLiteral("%1 不是目录,不能用作%2。请把它移开,或用 --to 指定另一个"
                                         "目录。%3")
                              .arg(shown, noun, after));
    };
    const Followed followed =
        followTrusted(path, noun, QStringLiteral("或用 --to 指定另一个目录。"));
    const QString real = followed.path;
    struct stat info {};
    if (::lstat(encoded(real).constData(), &info) == 0) {
        // A link here now was put there since the path was taken.
        if (S_ISLNK(info.st_mode))
            refuseLink(real, QStringLiteral("不能使用%1 %2").arg(noun, shown), after);
        if (!S_ISDIR(info.st_mode))
            throw notFolder();
        return real;
    }
    if (followed.throughLink)
        throw AdminError(
            QStringLiteral("%1 %2 是一个链接,但它指向的目录 %3 不存在。请检查这个链接。%4")
                .arg(noun, shown, QDir::toNativeSeparators(real), after));
    if (::mkdir(encoded(real).constData(), mode) != 0 && errno != EEXIST) {
        const int error = errno;
        throw AdminError(QStringLiteral("不能创建%1 %2(%3)。请检查上一级目录是否存在、是否可写,"
                                        "或用 --to 指定另一个目录。%4")
                             .arg(noun, shown, systemText(error), after));
    }
    // Whatever now stands under the name is what was made, or what another step made at the same
    // moment: a folder, opened as one, never through a link.
    const Descriptor folder(
        ::open(encoded(real).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen()) {
        if (!linkDescription(real).isEmpty())
            refuseLink(real, QStringLiteral("不能使用%1 %2").arg(noun, shown), after);
        throw notFolder();
    }
    struct stat made {};
    // The mode asked for at creation passes through the umask.
    if (::fstat(folder.get(), &made) == 0 && made.st_uid == ::geteuid())
        ::fchmod(folder.get(), mode);
    return real;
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
