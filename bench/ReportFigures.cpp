#include "ReportFigures.h"

#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "data/Session.h"
#include "reports/DataEnvironment.h"
#include "reports/ReportDocument.h"
#include "reports/Transcript.h"
#include "session/ModuleMain.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>

namespace bench {

namespace {

struct Report {
    const char* name;
    reports::ReportKind kind;
};

// One export of transcripts to PDF: its time, pages and size.
struct Exported {
    double ms = 0;
    int pages = 0;
    qint64 bytes = 0;
};

Exported exportTranscripts(data::Connection& connection, const reports::TranscriptRequest& request,
                           const QString& path) {
    Exported e;
    e.ms = elapsedMs([&] {
        reports::TranscriptDocument document(connection, request);
        if (!reports::exportPdf(document, path))
            qFatal("cannot export the transcripts");
        e.pages = document.pageCount();
    });
    e.bytes = QFile(path).size();
    QFile::remove(path);
    return e;
}

void printExport(const QString& name, const Exported& e) {
    std::printf("%s pages=%d pages_per_s=%.0f pdf_mb=%.1f\n", qPrintable(name), e.pages,
                e.ms > 0 ? e.pages / (e.ms / 1000.0) : 0.0, double(e.bytes) / (1024.0 * 1024.0));
    std::fflush(stdout);
}

// 成绩单 of one class of 50 (the generated classes have 35: fifteen students of the next class
// join the first for the figure, in a transaction rolled back after it) and of the whole school.
void runTranscriptFigures(Harness& harness, const QString& out) {
    const QString classFigure = QStringLiteral("transcripts_class_of_50_export_pdf");
    if (harness.wanted(classFigure)) {
        data::Connection connection;
        connection.setConnectionString(session::RuntimeConnectionText());
        connection.open();
        QSqlDatabase db = connection.session()->database();
        QStringList classes;
        {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT DISTINCT 班级 FROM 学生 ORDER BY 班级 LIMIT 2"));
            while (q.next())
                classes << q.value(0).toString();
        }
        if (classes.size() < 2)
            qFatal("the school has fewer than two classes");
        db.transaction();
        QSqlQuery move(db);
        move.prepare(QStringLiteral("UPDATE 学生 SET 班级 = ? WHERE 学号 IN (SELECT 学号 FROM 学生 "
                                    "WHERE 班级 = ? ORDER BY 学号 LIMIT 15)"));
        move.addBindValue(classes.at(0));
        move.addBindValue(classes.at(1));
        if (!move.exec())
            qFatal("cannot make a class of 50");
        const QString path = out + QStringLiteral("/transcripts_class.pdf");
        Exported last;
        harness.time(classFigure, [&] {
            last = exportTranscripts(connection, {QString(), classes.at(0)}, path);
            return last.ms;
        });
        printExport(classFigure, last);
        db.rollback();
    }
    const QString schoolFigure = QStringLiteral("transcripts_school_export_pdf");
    // One run, as for the reports' exports, in a process of its own: its memory is the figure
    // that counts.
    harness.alone(schoolFigure, [&] {
        Exported e;
        harness.peakMemory(schoolFigure, [&] {
            data::Connection connection;
            connection.setConnectionString(session::RuntimeConnectionText());
            connection.open();
            e = exportTranscripts(connection, {}, out + QStringLiteral("/transcripts_school.pdf"));
        });
        harness.report(schoolFigure, e.ms);
        printExport(schoolFigure, e);
    });
}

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
    QTemporaryDir out;
    runTranscriptFigures(harness, out.path());
    for (const Report& r : all) {
        const QString base = QStringLiteral("report_%1").arg(QLatin1String(r.name));
        firstPage(harness, r);
        const QString exportName = base + QStringLiteral("_export_pdf");
        // One run: a whole export takes seconds, and its memory is the figure that counts, in a
        // process of its own that holds nothing of the figures before it.
        harness.alone(exportName, [&] {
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
        });
    }
    // Connection1 is closed here, while the program's connections can still be closed: the
    // reports' environment outlives main.
    reports::DataEnvironment::instance().Connection1().close();
}

} // namespace bench
