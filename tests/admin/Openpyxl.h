#pragma once

// Workbooks written and read by openpyxl (tests/admin/sheets/xlsx_tool.py), a library independent
// of the program's, through a python3 that has it.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QtTest>

inline const QString XlsxTool =
    QStringLiteral(TARUVIO_SOURCE_DIR "/tests/admin/sheets/xlsx_tool.py");

// Debian's python3-openpyxl is for /usr/bin/python3; the python3 first on PATH may be another.
inline QString openpyxlPython() {
    static const QString found = [] {
        const QString candidates[] = {QStringLiteral("/usr/bin/python3"),
                                      QStandardPaths::findExecutable(QStringLiteral("python3"))};
        for (const QString& python : candidates) {
            if (python.isEmpty())
                continue;
            QProcess probe;
            probe.start(python, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
            if (probe.waitForFinished(60000) && probe.exitStatus() == QProcess::NormalExit &&
                probe.exitCode() == 0)
                return python;
        }
        return QString();
    }();
    return found;
}

#define REQUIRE_OPENPYXL()                                                                         \
    do {                                                                                           \
        if (openpyxlPython().isEmpty())                                                            \
            QSKIP("no python3 with openpyxl here: install Debian's python3-openpyxl "              \
                  "(scripts/common.sh lists it) to check workbooks with it");                      \
    } while (false)

// Runs the tool; its standard output, or a test failure with its standard error.
inline QByteArray runXlsxTool(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess tool;
    tool.start(openpyxlPython(), QStringList{XlsxTool} + arguments);
    if (!tool.waitForStarted())
        qFatal("cannot start python3");
    tool.write(input);
    tool.closeWriteChannel();
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0)
        qFatal("xlsx_tool.py %s failed: %s", qPrintable(arguments.join(u' ')),
               tool.readAllStandardError().constData());
    return tool.readAllStandardOutput();
}

// Writes a workbook from its description (see xlsx_tool.py).
inline void writeWorkbook(const QString& path, const QJsonObject& description) {
    runXlsxTool({QStringLiteral("write"), path}, QJsonDocument(description).toJson());
}

// What openpyxl reads from a workbook.
inline QJsonObject readWorkbook(const QString& path) {
    return QJsonDocument::fromJson(runXlsxTool({QStringLiteral("read"), path})).object();
}
