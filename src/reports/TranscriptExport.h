#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace reports {

class TranscriptDocument;

// One PDF per student of a laid-out transcript, into folder, each named transcriptFileName():
// what a school office sends each family. A name in use (an earlier export, another student
// whose name reads the same, or anything planted there, a link included) is never written
// over or followed: the file takes the next free " (n)" name. Each file is made new under its
// name, never through a link, and removed again when its student's pages do not reach it whole.
struct EachStudentExport {
    QStringList files; // the names written, in the students' order
    bool stopped = false;
    bool folderFailed = false; // the folder itself could not be opened: nothing was written
    QString failedFile; // the file (or folder) that could not be written; empty when none failed
    QString failure;    // why, as the system says it
};
EachStudentExport exportEachStudent(TranscriptDocument& document, const QString& folder,
                                    const std::function<bool(int, int)>& progress = {});

} // namespace reports
