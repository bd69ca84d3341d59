#pragma once

#include <QString>

#include <optional>
#include <sys/types.h>

// The database files this process has connections open on.
//
// On POSIX, closing any descriptor of a file drops every fcntl lock the process holds on it,
// including the engine's. Another program that then closes the file finds no other user, folds
// the write-ahead log into the file and deletes it while our connections go on writing into the
// deleted log: every later save is lost and the file is damaged. So no step of the program may
// open and close a database file outside the engine while a connection to it is open; the steps
// that would (the header check before a connection opens, writing an export over a file) ask
// here first. Files are known by device and inode, so another name for the same file (a link,
// another letter case on a case-blind disk) counts too, and a file that replaced it does not.
namespace data {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// std::nullopt when the path names nothing stat() can see.
std::optional<FileIdentity> identifyFile(const QString& path);

// True while a connection of this process is open on the file the path names, or the path names
// that file's -wal, -shm or -journal.
bool isOpenDatabaseFile(const QString& path);

// What stands under a name where a plain file of one name (or nothing) belongs, as the start
// of a sentence that says what it is and whose: a link (and where it points), anything but a
// plain file (a FIFO...), a file with a second name (a hard link, through which a change would
// reach another file). Empty for a plain file of one name, or for nothing there.
QString foreignFile(const QString& path);

// Such a thing found where the engine keeps its own files beside a database (its -wal, -shm or
// -journal), as a sentence that says what it is, whose it is, and that the data itself is
// intact: the database is not opened past it (the engine would refuse a link, and would write
// into a file that has another name). Empty when there is none.
QString engineFileLinkProblem(const QString& databasePath);

namespace openfiles {
// Connection's bookkeeping: held while a connection opens, so that no other thread's header
// check runs against a file whose first connection is half open.
void lock();
void unlock();
void add(const FileIdentity& file);
void remove(const FileIdentity& file);
bool contains(const FileIdentity& file);
} // namespace openfiles

} // namespace data
