/*
 * Gives a document's rows a temporary file without a name, and clears away named ones whose
 * process has died. The two jobs meet in the file name: openSpool writes the process id into it,
 * and removeStaleSpools reads it back to see whether the owner is gone.
 */
#include "reports/Spool.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace reports {

namespace {

// A name passed to openSpool has to be listed here, or removeStaleSpools will not recognise its
// file.
const QStringList SpoolKinds = {QStringLiteral("report"), QStringLiteral("transcript")};

// Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists under
// another account.
bool processAlive(qint64 pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

} // namespace

QString openSpool(QTemporaryFile& spool, QFile& reader, const QString& name) {
    spool.setFileTemplate(
        QDir::tempPath() +
        QStringLiteral("/taruvio-%1-%2-XXXXXX").arg(name).arg(QCoreApplication::applicationPid()));
    if (!spool.open())
        return spool.errorString();
    // The reader opens the file by its name, so this has to come before the unlink.
    reader.setFileName(spool.fileName());
    if (!reader.open(QIODevice::ReadOnly))
        return reader.errorString();
    // Both handles keep the file; the name is only what a killed program would leave.
    spool.setAutoRemove(false);
    ::unlink(QFile::encodeName(spool.fileName()).constData());
    return QString();
}

int removeStaleSpools() {
    static const QRegularExpression current(
        QStringLiteral("^taruvio-(?:%1)-(\\d+)-[A-Za-z0-9]{6}$").arg(SpoolKinds.join(u'|')));
    static const QRegularExpression older(
        QStringLiteral("^taruvio-(?:%1)-[A-Za-z0-9]{6}$").arg(SpoolKinds.join(u'|')));
    const QDir temp(QDir::tempPath());
    const QDateTime dayAgo = QDateTime::currentDateTime().addDays(-1);
    int removed = 0;
    for (const QFileInfo& file :
         temp.entryInfoList({QStringLiteral("taruvio-*")}, QDir::Files | QDir::NoSymLinks)) {
        // Only this account's own files: the temporary folder is everybody's.
        struct stat info {};
        if (::lstat(QFile::encodeName(file.absoluteFilePath()).constData(), &info) != 0 ||
            !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        // taruvio-report-4711-a1B2c3 yields 4711 and goes once that process is gone, however new
        // it is; without an id the age decides.
        const QRegularExpressionMatch ours = current.match(file.fileName());
        const bool stale = ours.hasMatch() ? !processAlive(ours.captured(1).toLongLong())
                                           : older.match(file.fileName()).hasMatch() &&
                                                 file.lastModified() < dayAgo;
        if (stale && ::unlink(QFile::encodeName(file.absoluteFilePath()).constData()) == 0)
            ++removed;
    }
    return removed;
}

} // namespace reports
