#include "accessimport/ImportSteps.h"

#include "accessimport/MdbFrames.h"
#include "data/Values.h"
#include "schema/Schema.h"
#include "toolcore/AdminOps.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>
#include <unistd.h>

namespace admin::importing {

namespace {

// A reader that writes nothing for this long has hung on the file.
constexpr int ReaderStallMs = 60000;
// How often the reader's memory is looked at while it runs.
constexpr int ReaderPollMs = 100;

QString readerPath(const ImportOptions& options) {
    if (!options.readerPath.isEmpty())
        return options.readerPath;
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("taruvio-mdb-reader"));
}

// The memory the process really holds (its resident set), or -1 when it cannot be read: the
// process is gone. What it has only reserved does not count; libmdb reserves far more than it uses.
qint64 residentBytes(qint64 pid) {
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const qint64 pages = statm.readAll().split(' ').value(1).toLongLong(&ok);
    return ok ? pages * qint64(sysconf(_SC_PAGESIZE)) : -1;
}

} // namespace

QString damaged(const QString& source, const QString& detail) {
    return QStringLiteral("文件 %1 已损坏,不能完整读出(%2)。没有写入任何数据。请先在 Access "
                          "中用“压缩和修复数据库”修复这个文件,再导入。")
        .arg(nativePath(source), detail);
}

void checkSource(const QString& source) {
    const QFileInfo info(source);
    if (!info.exists())
        throw AdminError(
            QStringLiteral("找不到文件 %1。请检查文件名和路径。").arg(nativePath(source)));
    if (info.isDir())
        throw AdminError(
            QStringLiteral("%1 是目录,不是 Access 数据库文件。").arg(nativePath(source)));
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        throw AdminError(QStringLiteral("不能读取文件 %1(%2)。请检查文件的读取权限。")
                             .arg(nativePath(source), file.errorString()));
    const QByteArray head = file.read(32);
    if (head.isEmpty())
        throw AdminError(
            QStringLiteral("文件 %1 是空的,不是 Access 数据库文件。").arg(nativePath(source)));
    if (head.startsWith(QByteArrayLiteral("SQLite format 3")))
        throw AdminError(QStringLiteral("%1 已经是本程序的数据库(SQLite),不是 Access 文件,"
                                        "不需要导入。")
                             .arg(nativePath(source)));
    const QByteArray magic = head.mid(4, 15);
    if (!head.startsWith(QByteArrayLiteral("\x00\x01\x00\x00")) ||
        (magic != "Standard Jet DB" && magic != "Standard ACE DB"))
        throw AdminError(QStringLiteral("%1 不是 Access 数据库文件(.mdb)。请检查选的是不是"
                                        "正确的文件。")
                             .arg(nativePath(source)));
}

mdb::ReaderOutput runReader(const QString& source, const ImportOptions& options) {
    const QString program = readerPath(options);
    if (!QFileInfo(program).isExecutable())
        throw AdminError(QStringLiteral("找不到读取 Access 文件的程序 %1。它应与 taruvio-admin "
                                        "放在同一目录中;请重新安装 Taruvio。")
                             .arg(nativePath(program)));
    QStringList arguments{source};
    for (const data::schema::Table& t : data::schema::tables())
        arguments << t.name;
    // Read when the file has it.
    arguments << data::history::Table;

    // Some damaged files make libmdb allocate without end or loop: the reader is ended when the
    // memory it really uses passes a bound, or when it writes nothing for a minute, and either
    // reads as a damaged file. Its address space is bounded only loosely: libmdb reserves
    // gigabytes it never touches on sound files.
    QProcess reader;
#if !defined(__SANITIZE_ADDRESS__)
    // A backstop far above what sound files reserve, should the reader outrun the polling.
    reader.setChildProcessModifier([] {
        constexpr rlim_t Limit = rlim_t(64) << 30;
        const rlimit limit{Limit, Limit};
        setrlimit(RLIMIT_AS, &limit);
    });
#endif
    reader.setStandardErrorFile(QProcess::nullDevice());
    reader.setStandardInputFile(QProcess::nullDevice());
    reader.start(program, arguments, QIODevice::ReadOnly);
    if (!reader.waitForStarted())
        throw AdminError(QStringLiteral("不能启动读取 Access 文件的程序 %1(%2)。")
                             .arg(nativePath(program), reader.errorString()));
    const qint64 pid = reader.processId();
    QByteArray output;
    bool hung = false;
    bool tooBig = false;
    QElapsedTimer quiet;
    quiet.start();
    while (reader.state() != QProcess::NotRunning) {
        if (reader.waitForReadyRead(ReaderPollMs)) {
            output += reader.readAllStandardOutput();
            quiet.restart();
        }
        if (reader.state() == QProcess::NotRunning)
            break;
        tooBig = residentBytes(pid) > options.readerMemoryLimit;
        hung = !tooBig && quiet.elapsed() >= ReaderStallMs;
        if (tooBig || hung) {
            reader.kill();
            reader.waitForFinished();
        }
    }
    output += reader.readAllStandardOutput();

    mdb::ReaderOutput parsed = mdb::parseReaderOutput(output);
    if (parsed.error) {
        const QString detail = parsed.errorDetail;
        switch (parsed.error) {
        case mdb::ErrorCannotOpen:
            throw AdminError(QStringLiteral("不能打开文件 %1。请检查文件是否存在、是否有读取权限。")
                                 .arg(nativePath(source)));
        case mdb::ErrorNotAccess:
            throw AdminError(damaged(source, QStringLiteral("文件头无法识别")));
        case mdb::ErrorTruncated:
            throw AdminError(damaged(source, QStringLiteral("文件不完整,可能在复制时被截断")));
        case mdb::ErrorOutOfMemory:
            throw AdminError(QStringLiteral("读取文件 %1 时内存不足。没有写入任何数据。")
                                 .arg(nativePath(source)));
        default:
            throw AdminError(damaged(source, QStringLiteral("数据页无法读取: %1").arg(detail)));
        }
    }
    if (tooBig)
        throw AdminError(damaged(source, QStringLiteral("读取程序占用的内存超过 %1 MB,已被终止")
                                             .arg(options.readerMemoryLimit >> 20)));
    if (hung)
        throw AdminError(damaged(source, QStringLiteral("读取程序长时间没有进展,已被终止")));
    if (reader.exitStatus() != QProcess::NormalExit)
        throw AdminError(damaged(source, QStringLiteral("读取程序意外终止")));
    if (!parsed.malformed.isEmpty() || !parsed.complete || reader.exitCode() != 0)
        throw AdminError(damaged(source, QStringLiteral("读取程序的输出不完整")));
    return parsed;
}

} // namespace admin::importing
