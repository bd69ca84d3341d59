#include "ReportFigures.h"

#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "reports/CourseStatistics.h"
#include "reports/ReportDocument.h"
#include "session/ModuleMain.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace bench {

namespace {

struct Report {
    const char* name;
    reports::ReportKind kind;
};

const Report all[] = {{"DataReport1", reports::ReportKind::DataReport1},
                      {"ReportAch", reports::ReportKind::ReportAch},
                      {"Reportreject", reports::ReportKind::Reportreject}};

// What showing the report costs before its window appears: the command run on Connection1, its
// first page laid out and painted as the preview paints it.
void firstPage(Harness& harness, const Report& r) {
    harness.time(QStringLiteral("report_%1_first_page").arg(QLatin1String(r.name)), [&] {
        QImage image(794, 1123, QImage::Format_RGB32);
        return elapsedMs([&] {
            auto document = reports::ReportDocument::open(r.kind);
            document->fetch(1);
            QPainter painter(&image);
            reports::renderPage(painter, *document, 0, QRectF(image.rect()));
        });
    });
}

} // namespace

void runReportPageFigures(Harness& harness, const QString& directory) {
    data::setDatabaseDirectory(directory);
    for (const Report& r : all)
        firstPage(harness, r);
}

void runReportFigures(Harness& harness, const QString& directory) {
    data::setDatabaseDirectory(directory);
    // 成绩统计 for every course: every grade of the school read once, in course order.
    harness.time(QStringLiteral("statistics_all_courses"), [] {
        return elapsedMs([] {
            data::Connection connection;
            connection.setConnectionString(session::RuntimeConnectionText());
            connection.open();
            if (reports::courseStatistics(connection).isEmpty())
                qFatal("no course figures");
        });
    });
    QTemporaryDir out;
    for (const Report& r : all) {
        const QString base = QStringLiteral("report_%1").arg(QLatin1String(r.name));
        firstPage(harness, r);
        const QString exportName = base + QStringLiteral("_export_pdf");
        if (!harness.wanted(exportName))
            continue;
        // One run: a whole export takes seconds, and its memory is the figure that counts.
        int pages = 0;
        qint64 bytes = 0;
        double ms = 0;
        harness.peakMemory(exportName, [&] {
            const QString path = out.filePath(QLatin1String(r.name) + QStringLiteral(".pdf"));
            ms = elapsedMs([&] {
                auto document = reports::ReportDocument::open(r.kind);
                if (!reports::exportPdf(*document, path))
                    qFatal("cannot export %s", r.name);
                pages = document->pageCount();
            });
            bytes = QFile(path).size();
            QFile::remove(path);
        });
        harness.report(exportName, ms);
        std::printf("%s pages=%d pages_per_s=%.0f pdf_mb=%.1f\n", qPrintable(exportName), pages,
                    ms > 0 ? pages / (ms / 1000.0) : 0.0, double(bytes) / (1024.0 * 1024.0));
        std::fflush(stdout);
    }
}

} // namespace bench
