#pragma once

#include <QPageLayout>
#include <QPrinter>
#include <QString>
#include <QStringList>

#include <functional>

namespace reports {

// A finished print on its way to a printer's queue: a PDF of the chosen pages, once each, and
// what the print dialog chose for the printer to do with it.
struct PrintJob {
    QString printer; // the queue's name, with "/instance" where the operator chose an instance
    QString file;
    QString title;
    int copies = 1;
    bool collate = true;
    QPrinter::DuplexMode duplex = QPrinter::DuplexNone;
    QPrinter::ColorMode colorMode = QPrinter::Color;
    QPageLayout pageLayout;
    // Further name/value pairs the dialog set for the queue (pages per sheet, odd or even pages,
    // the driver's settings); never a page range, which the file already holds.
    QStringList queueOptions;
};

// The job as it is queued: reads the destination's saved settings, then the job's own, and
// sends the file as one PDF document. False when the printer refuses it or cannot be reached;
// nothing then prints.
bool submitToCups(const PrintJob& job);

// Every print to a printer goes through this; tests put their own in place of CUPS. An empty
// function restores submitToCups.
using PrintJobSubmitter = std::function<bool(const PrintJob&)>;
void installPrintJobSubmitter(PrintJobSubmitter submitter);
bool submitPrintJob(const PrintJob& job);

// The name/value pairs the dialog left on a printer for its queue (Qt keeps them on the print
// engine), less the page range.
QStringList queueOptionsOf(QPrinter& printer);

} // namespace reports
