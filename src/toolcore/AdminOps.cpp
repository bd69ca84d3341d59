#include "toolcore/AdminOps.h"

#include "toolcore/FolderFiles.h"
#include "toolcore/ToolErrors.h"

#include "auth/PasswordHash.h"
#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "data/Errors.h"
#include "data/History.h"
#include "data/OpenFiles.h"
#include "data/Schema.h"
#include "data/Session.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace admin {

namespace {

// Qt keeps connections by name for the whole process, and reusing a name replaces the earlier one.
// The counter keeps them apart, starting with taruvio-admin-create-1.
QAtomicInteger<quint64> g_connectionCounter;

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Asked in this order so that the message names the real cause: a missing path, something that is
// no directory, then a lack of write permission.
void requireWritableDirectory(const QString& directory) {
    const QFileInfo dir(directory);
    if (!dir.exists())
        throw AdminError(
            QStringLiteral("目录 %1 不存在。请先创建这个目录,或用 --db 指定另一个路径。")
                .arg(nativePath(directory)));
    if (!dir.isDir())
        throw AdminError(QStringLiteral("%1 不是目录。请用 --db 指定一个目录中的文件。")
                             .arg(nativePath(directory)));
    if (!dir.isWritable())
        throw AdminError(QStringLiteral("没有在目录 %1 中创建文件的权限。请检查这个目录的写权限,"
                                        "或用 --db 指定另一个路径。")
                             .arg(nativePath(directory)));
}

data::Engine engineOf(const QSqlDatabase& db) {
    return data::schema::isServer(db) ? data::Engine::PostgreSQL : data::Engine::SQLite;
}

// A table name cannot be bound as a parameter, so it is quoted into the statement.
qint64 countRows(QSqlDatabase& db, const QString& table) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM ") + data::quoteIdentifier(table)) ||
        !q.next())
        throw AdminError(adminErrorText(q.lastError(), engineOf(db)));
    return q.value(0).toLongLong();
}

} // namespace

// The ending is only a name: createDatabase makes an SQLite file.
QString defaultDatabasePath() {
    return QDir(data::databaseDirectory()).filePath(QStringLiteral("db5.mdb"));
}

void createDatabase(const QString& path) {
    const QString given = QFileInfo(path).absoluteFilePath();
    // Renaming onto a link would replace the link itself: the new file goes where it points,
    // where a link nobody else could have made leads.
    const QFileInfo target(files::realFile(given));
    if (QFileInfo::exists(given))
        throw AdminError(
            QStringLiteral("文件 %1 已经存在,init 不会覆盖它。如要新建数据库,请先把这个"
                           "文件移走,或用 --db 指定另一个路径。")
                .arg(nativePath(given)));
    const QString absolute = target.absoluteFilePath();
    if (target.exists() || target.isSymLink())
        throw AdminError(
            QStringLiteral("文件 %1 已经存在,init 不会覆盖它。如要新建数据库,请先把这个"
                           "文件移走,或用 --db 指定另一个路径。")
                .arg(nativePath(absolute)));
    requireWritableDirectory(target.absolutePath());
    // The engine would take what stands beside the new file for its own log.
    if (const QString planted = data::engineFileLinkProblem(absolute); !planted.isEmpty())
        throw AdminError(planted + QStringLiteral("没有新建数据库。"));

    // Made with the folder's rule from the start: in a folder a group shares (setgid, as the
    // installed package's /var/lib/taruvio is) the group reads and writes the database too;
    // elsewhere it stays the owner's alone.
    QByteArray pattern =
        QFile::encodeName(QDir(target.absolutePath()).filePath(QStringLiteral(".db5.mdb-XXXXXX")));
    const files::Descriptor temporaryFd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!temporaryFd.isOpen())
        throw AdminError(
            QStringLiteral("不能在目录 %1 中创建文件(%2)。请检查这个目录的写权限和磁盘空间。")
                .arg(nativePath(target.absolutePath()),
                     QString::fromLocal8Bit(std::strerror(errno))));
    const QString temporaryPath = QFile::decodeName(pattern);
    files::RemoveUnlessKept cleanup(temporaryPath);
    if (::fchmod(temporaryFd.get(), files::newFileMode(target.absolutePath())) != 0)
        throw AdminError(QStringLiteral("不能设置文件 %1 的权限。请检查目录 %2 的权限。")
                             .arg(nativePath(temporaryPath), nativePath(target.absolutePath())));

    QString error;
    const QString name = QStringLiteral("taruvio-admin-create-%1").arg(++g_connectionCounter);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        if (!db.isValid())
            error = QStringLiteral("缺少 SQLite 数据库驱动(Debian 软件包 libqt6sql6-sqlite)");
        else {
            // A file just made in a folder others may write: never through a link put there.
            db.setDatabaseName(files::noFollowUri(temporaryPath));
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
            if (!db.open())
                error = db.lastError().text();
            else
                error = data::schema::create(db);
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    // A temporary file swapped for another is named as such, not blamed on the engine.
    files::refuseIfReplaced(temporaryFd.get(), temporaryPath, QStringLiteral("不能新建数据库"),
                            QStringLiteral("没有新建数据库。"));
    if (!error.isEmpty())
        throw AdminError(QStringLiteral("不能创建数据库 %1:%2").arg(nativePath(absolute), error));
    // rename() never replaces an existing file, so a file that appeared meanwhile survives.
    if (!QFile::rename(temporaryPath, absolute)) {
        if (QFileInfo::exists(absolute))
            throw AdminError(
                QStringLiteral("文件 %1 已经存在,init 不会覆盖它。").arg(nativePath(absolute)));
        throw AdminError(
            QStringLiteral("不能创建文件 %1。请检查目录的写权限。").arg(nativePath(absolute)));
    }
    cleanup.keep();
}

std::unique_ptr<data::Connection> openDatabase(const QString& path) {
    // Only where a link nobody else could have made leads: opened by the file's own name.
    const QFileInfo info(files::realFile(path));
    const QString absolute = info.absoluteFilePath();
    if (!info.exists() && !info.isSymLink()) {
        const QFileInfo dir(info.absolutePath());
        if (!dir.isDir())
            throw AdminError(QStringLiteral("目录 %1 不存在。请检查 --db 给出的路径。")
                                 .arg(nativePath(info.absolutePath())));
        throw AdminError(QStringLiteral("找不到数据库文件 %1。请先用 taruvio-admin init 创建它,"
                                        "或用 --db 指定已有的数据库。")
                             .arg(nativePath(absolute)));
    }
    // The data layer refuses, before the engine sees it, a file that is no SQLite database (an
    // Access file included) and never creates one. --db names this file even where a
    // taruvio.conf names a server.
    auto connection = std::make_unique<data::Connection>();
    try {
        connection->openFile(absolute);
    } catch (const data::DbError& error) {
        throw AdminError(error.description());
    }
    const QStringList present = connection->session()->database().tables();
    for (const data::schema::Table& table : data::schema::tables())
        if (table.since == 1 && !present.contains(table.name))
            throw AdminError(
                QStringLiteral("%1 不是本程序的数据库:其中没有表“%2”。请用 taruvio-admin "
                               "init 新建一个数据库。")
                    .arg(nativePath(absolute), table.name));
    return connection;
}

namespace {

// A second row of a name would be a second password for it, the old one still good. Names are
// compared exactly, as the sign-in compares them.
void refuseExistingName(QSqlDatabase& db, const QString& name) {
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT count(*) FROM 超级用户 WHERE UserName = ?")))
        throw AdminError(adminErrorText(q.lastError(), engineOf(db)));
    q.addBindValue(name);
    if (!q.exec() || !q.next())
        throw AdminError(
            QStringLiteral("账户没有添加:%1").arg(adminErrorText(q.lastError(), engineOf(db))));
    if (q.value(0).toLongLong() > 0)
        throw AdminError(QStringLiteral("用户名已存在:已有超级用户“%1”,账户没有添加。要换它的"
                                        "密码,请以它登录程序,在“系统管理”的“修改密码”中修改;"
                                        "或换一个账户名再添加。")
                             .arg(name));
}

} // namespace

void checkAccountName(const QString& name) {
    if (name.isEmpty())
        throw AdminError(QStringLiteral("账户名不能为空。请在 add-user 后面写上账户名。"));
}

void checkNameIsFree(data::Connection& connection, const QString& name) {
    QSqlDatabase db = connection.session()->database();
    refuseExistingName(db, name);
}

void addSuperUser(data::Connection& connection, const QString& name, const QString& password) {
    checkAccountName(name);
    if (password.isEmpty())
        throw AdminError(QStringLiteral("密码不能为空,账户没有添加。"));
    const QString hash = auth::hashPassword(password);
    QSqlDatabase db = connection.session()->database();
    const auto refused = [&db](const QSqlError& error) {
        return AdminError(
            QStringLiteral("账户没有添加:%1").arg(adminErrorText(error, engineOf(db))));
    };
    // The account and its history row together, or neither.
    const QString notBegun = data::history::begin(db);
    if (!notBegun.isEmpty())
        throw AdminError(QStringLiteral("账户没有添加:%1").arg(notBegun));
    struct Rollback {
        QSqlDatabase& db;
        bool done = false;
        ~Rollback() {
            if (!done)
                db.rollback();
        }
    } rollback{db};
    const QString missing = data::history::ensureTable(db);
    if (!missing.isEmpty())
        throw AdminError(QStringLiteral("账户没有添加:%1").arg(missing));
    // On a server the lock keeps another add of the name from slipping in between; on the file
    // the transaction holds the write lock already.
    if (data::schema::isServer(db)) {
        QSqlQuery lock(db);
        if (!lock.exec(QStringLiteral("LOCK TABLE 超级用户 IN SHARE ROW EXCLUSIVE MODE")))
            throw refused(lock.lastError());
    }
    refuseExistingName(db, name);
    {
        QSqlQuery q(db);
        if (!q.prepare(QStringLiteral("INSERT INTO 超级用户 (UserName, Password) VALUES (?, ?)")))
            throw AdminError(adminErrorText(q.lastError(), engineOf(db)));
        q.addBindValue(name);
        q.addBindValue(hash);
        if (!q.exec())
            throw refused(q.lastError());
    }
    data::history::Entry entry;
    entry.table = data::schema::SuperUsers;
    entry.operation = data::history::Added;
    entry.newValues.insert(QStringLiteral("UserName"), name);
    const QString error = data::history::write(db, entry);
    if (!error.isEmpty())
        throw AdminError(QStringLiteral("账户没有添加:%1").arg(error));
    if (!db.commit())
        throw refused(db.lastError());
    rollback.done = true;
}

// All three tables are checked before the first demo row is written, and a single existing row in
// any of them stops the step. The super users are not among them, so accounts may be added
// beforehand.
DemoCounts fillDemoDatabase(data::Connection& connection, const DemoSizes& sizes, quint64 seed) {
    QSqlDatabase db = connection.session()->database();
    const QString tables[] = {data::schema::Students, data::schema::Courses, data::schema::Grades};
    for (const QString& table : tables) {
        const qint64 rows = countRows(db, table);
        if (rows > 0)
            throw AdminError(
                QStringLiteral("数据库中的表“%1”已经有 %2 行数据。demo 只填充刚用 init "
                               "创建的空数据库,不会改动已有的数据。")
                    .arg(table)
                    .arg(rows));
    }
    return writeDemoData(db, sizes, seed);
}

} // namespace admin
