#pragma once

// Writing beside the database, where the installed package keeps it: /var/lib/taruvio, a setgid
// folder every clerk's account may write. A member of that group may put anything under any
// name there, a link to another file included, and root's tools run in it too. So every file
// this program creates or replaces there is opened without following a link, checked through
// its descriptor, and given its mode through that descriptor; a link found where a file of ours
// belongs is refused with its name, and nothing is changed.
#include "toolcore/AdminError.h"

#include <QString>

#include <sys/types.h>

namespace admin::files {

// The file a database path stands for: links followed, one by one, to the name they end at
// (which may not exist yet: the package's link beside the program names a file init makes), in
// the canonical path of its folder. A link is followed only where nobody but root or this
// account could have made it or could change it: its owner root or this account, in a folder
// of root's or this account's that no one else may write (or a sticky one such as /tmp); and
// every folder on the way to where it leads must be such a folder too, except the one holding
// the file itself, which may be a group's (the package's /var/lib/taruvio: the place of the
// file, in which no link is followed). Throws AdminError naming the link, its owner and what to
// do for any other link, and for a link that leads nowhere (a loop).
QString realFile(const QString& path);

// A folder a group shares: setgid (its new files take its group).
bool sharedByGroup(const QString& directory);
// The mode a new file takes in the folder: the group's too in a shared folder, else the owner's
// alone (every file of ours holds the accounts' password hashes).
mode_t newFileMode(const QString& directory);
mode_t newFolderMode(const QString& parent);

// Gives a new file that is to replace another (a restore, an import) the folder's rule, and
// besides it the rights and the group the replaced file had, so that whoever could use the
// database still can. Through the file's descriptor; false when the mode cannot be set.
bool takeFolderRule(int fd, const QString& directory, const QString& replaced);

// A link planted where this program writes, as a sentence: what it is, where it points and
// whose it is. Empty when the path is no link.
QString linkDescription(const QString& path);
// Anything planted where this program writes a plain file of one name: a link, a FIFO or other
// file that is not a plain one, a file with a second name (a hard link). Empty for a plain file
// of one name, or nothing.
QString plantedDescription(const QString& path);
// The refusal for such a thing. what names the place ("备份目录中的锁文件"); after is the
// sentence that ends the message (what was not changed).
[[noreturn]] void refuseLink(const QString& path, const QString& what, const QString& after);
// The refusal for a temporary file this program made that no longer is the one it made: named,
// with what stands there now, never blamed on rights or the disk.
[[noreturn]] void refuseReplaced(const QString& path, const QString& what, const QString& after);
// refuseReplaced unless the name still stands for the file the descriptor has open: asked
// first wherever a step on the temporary file fails.
void refuseIfReplaced(int fd, const QString& path, const QString& what, const QString& after);

// A descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : m_fd(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : m_fd(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return m_fd; }
    bool isOpen() const { return m_fd >= 0; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset();

private:
    int m_fd = -1;
};

// A new file under a name nothing has yet (never through a link), with the mode set through its
// descriptor, since the mode asked for at creation passes through the umask. An invalid
// Descriptor with errno set on failure (EEXIST also for a link planted under the name).
Descriptor createNewFile(const QString& path, mode_t mode);

// Whether the name still stands for the file the descriptor has open: the check before a step
// that works on a name (the engine's open, a rename) after the file was made.
bool sameFile(int fd, const QString& path);

// The lock file of a folder: made when missing, never through a link, and only a plain file of
// one name. Its mode is set only where this account owns it (another clerk's is left as it is).
// An invalid Descriptor with errno set on failure: ELOOP for a link, EMLINK for a file with a
// second name, EINVAL for anything but a plain file.
Descriptor openLockFile(const QString& path, mode_t mode);

// A folder for this program's files: made with the given mode (set again through its
// descriptor, past the umask) when missing. A link on the way is followed only as realFile
// follows one: never a link in a group's shared folder, whoever made it (an administrator who
// wants the backups on a share mounts it there, or names it with --to).
// Throws AdminError naming the folder (noun says what it is for: "备份目录"): an untrusted link,
// anything but a folder, or a folder that cannot be made. after ends each message. Returns the
// folder's canonical path, which every later step uses.
QString prepareFolder(const QString& path, mode_t mode, const QString& noun, const QString& after);

// The URI for Qt's SQLite driver (with the QSQLITE_OPEN_URI option) by which the engine opens
// only the file itself, never a link in its place: for files this program just created in a
// folder others can write.
QString noFollowUri(const QString& path);

// Removes a file being made, and the engine's files beside it (-journal, -wal, -shm), unless
// told the work succeeded: every way out of a failed step leaves nothing half-made.
class RemoveUnlessKept {
public:
    explicit RemoveUnlessKept(QString path) : m_path(std::move(path)) {}
    ~RemoveUnlessKept();
    RemoveUnlessKept(const RemoveUnlessKept&) = delete;
    RemoveUnlessKept& operator=(const RemoveUnlessKept&) = delete;
    void keep() { m_keep = true; }

private:
    QString m_path;
    bool m_keep = false;
};

} // namespace admin::files
