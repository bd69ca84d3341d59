/*
 * Writes each student's pages to a PDF of their own in one folder, never over a file already
 * there. The document is read first; then, for each student, a new file is created, the student's
 * range of pages is printed into it and the data is synced to disk. The first failure ends the
 * run, and files finished before it stay and are listed in the result.
 */
#include "reports/TranscriptExport.h"

#include "reports/ReportDocument.h"
#include "reports/Transcript.h"

#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPageSize>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace reports {

namespace {

// Tried one after another until a name nothing has yet is found.
constexpr int MaxNumbered = 1000;

struct NewFile {
    int fd = -1;
    QString name;
};

// O_EXCL with O_CREAT never follows a link: a name taken by anything at all fails with EEXIST.
NewFile createUnder(int directory, const QString& wanted, int* error) {
    // Goes on to the next number only when the name is taken; any other error, such as a full
    // disk, would meet the next name too. The highest suffix, " (1000)", fits the 8 bytes
    // transcriptFileName() leaves free.
    for (int n = 1; n <= MaxNumbered; ++n) {
        const QString name = numberedFileName(wanted, n);
        // Opened relative to the folder's descriptor, so the files stay together even if the
        // folder is renamed meanwhile.
        const int fd = ::openat(directory, QFile::encodeName(name).constData(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return {fd, name};
        if (errno != EEXIST) {
            *error = errno;
            return {-1, name};
        }
    }
    *error = EEXIST;
    return {-1, wanted};
}

} // namespace

EachStudentExport exportEachStudent(TranscriptDocument& document, const QString& folder,
                                    const std::function<bool(int, int)>& progress) {
    EachStudentExport result;
    document.fetchAll();
    const int directory =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0) {
        result.folderFailed = true;
        result.failedFile = folder;
        result.failure = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    const PageGeometry g = document.geometry();
    // Twips to inches, 1440 to one. The margins are zero because page() already places its items
    // inside the document's own.
    const QPageLayout layout(QPageSize(QSizeF(g.width / 1440.0, g.height / 1440.0), QPageSize::Inch,
                                       QString(), QPageSize::FuzzyMatch),
                             QPageLayout::Portrait, QMarginsF());
    const qint64 students = document.studentCount();
    for (qint64 i = 0; i < students; ++i) {
        const TranscriptStudent student = document.student(i);
        int error = 0;
        const NewFile made =
            createUnder(directory, transcriptFileName(student.number, student.name), &error);
        if (made.fd < 0) {
            result.failedFile = QDir(folder).filePath(made.name);
            result.failure = QString::fromLocal8Bit(std::strerror(error));
            break;
        }
        QFile file;
        bool written = file.open(made.fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
        const int first = document.firstPageOf(i);
        if (written)
            written = printPdf(document, file, layout, 1440,
                               QStringLiteral("成绩单 %1 %2").arg(student.number, student.name),
                               first, first + document.pagesOf(i) - 1);
        if (written)
            written = ::fsync(made.fd) == 0;
        // Saved now, as close() and unlinkat() may change errno.
        const int writeError = errno;
        file.close();
        if (!written) {
            // Ours, made a moment ago: nothing half-written stays behind.
            ::unlinkat(directory, QFile::encodeName(made.name).constData(), 0);
            result.failedFile = QDir(folder).filePath(made.name);
            result.failure = QString::fromLocal8Bit(std::strerror(writeError ? writeError : EIO));
            break;
        }
        // The name actually created, with its number if it got one.
        result.files << made.name;
        if (progress && !progress(int(i + 1), int(students))) {
            // Declining to go on after the last student does not count as stopped.
            result.stopped = i + 1 < students;
            break;
        }
    }
    ::close(directory);
    return result;
}

} // namespace reports
