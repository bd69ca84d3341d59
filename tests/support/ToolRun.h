/*
 * Runs a program to its end and returns its exit code and both outputs, and reads, writes and
 * lists files for the tests. A program that exits with an error is a result for the caller to
 * check, whereas one that cannot start or finish ends the test process.
 */
#pragma once

// Running the command-line tools as an operator would, and looking at the files they leave.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGlobal>

struct ToolRun {
    int code = -1; // -1 when the program crashed
    bool crashed = false;
    QString out;
    QString err;
};

inline ToolRun runProgram(const QString& program, const QStringList& arguments,
                          const QByteArray& input = {}, const QString& workingDirectory = {}) {
    QProcess process;
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    if (!process.waitForStarted())
        qFatal("cannot start %s", qPrintable(program));
    process.write(input);
    // Closing the input gives the program its end of file; one that reads to the end would
    // otherwise wait until the limit of two minutes below.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        qFatal("%s did not finish", qPrintable(program));
    ToolRun run;
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.code = run.crashed ? -1 : process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline QByteArray contents(const QString& path) {
    QFile file(path);
    // A missing or unreadable file gives the same empty bytes as an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // Replaces what the file held. The directory must already exist.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Every entry of a directory, hidden ones included, by name.
inline QStringList entries(const QString& directory) {
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                     QDir::Name);
}
