/*
 * Splits a connection text into a file name and a directory, then finds that file on disk.
 * parseConnectionText() does the text part and touches no file; resolveDatabaseFile() takes its
 * result, places a relative directory under databaseDirectory() and matches the name without
 * regard to case. Both throw CantOpen instead of returning an empty result.
 */
#include "data/ConnectionText.h"

#include "data/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace data {

namespace {

// Empty means the executable's directory, so setting an empty text restores the default.
QString g_databaseDirectory;

// Paths in connection texts are written the Windows way; here a backslash is a separator.
QString toLocalPath(QString path) {
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The size test keeps a lone "/" as the root; "data\\" with two trailing backslashes becomes
    // "data".
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

} // namespace

ConnectionTarget parseConnectionText(const QString& text) {
    ConnectionTarget target;
    QString file;
    int i = 0;
    while (i < text.size()) {
        int eq = text.indexOf(QLatin1Char('='), i);
        if (eq < 0)
            break;
        const QString key = text.mid(i, eq - i).trimmed();
        int j = eq + 1;
        QString value;
        // A value in braces may hold semicolons: "DRIVER={a;b};DBQ=x" gives "a;b", and the scan
        // goes on at the semicolon after the brace. Without a closing brace the value runs to the
        // end.
        if (j < text.size() && text.at(j) == QLatin1Char('{')) {
            const int close = text.indexOf(QLatin1Char('}'), j);
            const int end = close < 0 ? text.size() : close;
            value = text.mid(j + 1, end - j - 1);
            j = text.indexOf(QLatin1Char(';'), end);
            if (j < 0)
                j = text.size();
        } else {
            const int semi = text.indexOf(QLatin1Char(';'), j);
            const int end = semi < 0 ? text.size() : semi;
            value = text.mid(j, end - j).trimmed();
            j = end;
        }
        // Other keys are skipped, and of several file keys the last one counts.
        if (key.compare(QLatin1String("DBQ"), Qt::CaseInsensitive) == 0 ||
            key.compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0)
            file = value;
        else if (key.compare(QLatin1String("DefaultDir"), Qt::CaseInsensitive) == 0)
            target.directory = toLocalPath(value);
        i = j + 1;
    }
    file = toLocalPath(file);
    const int slash = file.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        const QString dir = file.left(slash);
        // With DefaultDir "/app" and the file "sub\db5.mdb" the directory becomes "/app/sub"; an
        // absolute path in the file name replaces DefaultDir.
        target.directory = QDir::isAbsolutePath(dir) || target.directory.isEmpty()
                               ? (dir.isEmpty() ? QStringLiteral("/") : dir)
                               : target.directory + QLatin1Char('/') + dir;
        file = file.mid(slash + 1);
    }
    // A text that names only a directory ("DBQ=\\") names no file either.
    if (file.isEmpty())
        throw DbError(ErrorCode::CantOpen, QStringLiteral("连接字符串中没有指定数据库文件。"));
    target.fileName = file;
    return target;
}

QString databaseDirectory() {
    if (!g_databaseDirectory.isEmpty())
        return g_databaseDirectory;
    return QCoreApplication::applicationDirPath();
}

void setDatabaseDirectory(const QString& directory) {
    g_databaseDirectory = directory;
}

QString resolveDatabaseFile(const ConnectionTarget& target) {
    QString dirPath = target.directory;
    if (dirPath.isEmpty() || QDir::isRelativePath(dirPath))
        dirPath =
            databaseDirectory() + (dirPath.isEmpty() ? QString() : QLatin1Char('/') + dirPath);
    const QDir dir(dirPath);
    // The exact spelling is tried first, so it wins over a name that differs only in case.
    if (QFileInfo::exists(dir.filePath(target.fileName)))
        return QFileInfo(dir.filePath(target.fileName)).absoluteFilePath();
    // Sorted by name, so the choice among several names differing in case does not depend on the
    // disk's order.
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Name);
    // The listing is checked again by path: a directory name holding a NUL lists the directory
    // the name is cut at, yet no path through it exists.
    for (const QString& entry : entries)
        if (entry.compare(target.fileName, Qt::CaseInsensitive) == 0 &&
            QFileInfo::exists(dir.filePath(entry)))
            return QFileInfo(dir.filePath(entry)).absoluteFilePath();
    throw DbError(
        ErrorCode::CantOpen,
        QStringLiteral("找不到数据库文件 %1(应在目录 %2 中)。请把数据库文件放到程序所在的目录,"
                       "或用 taruvio-admin init 新建一个。")
            .arg(target.fileName, QDir::toNativeSeparators(dir.absolutePath())));
}

} // namespace data
