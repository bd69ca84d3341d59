#include "reports/PrintQueue.h"

#include <QFile>
#include <QPrintEngine>

#include <cups/cups.h>

#include <utility>

namespace reports {

namespace {

// Qt's CUPS support keeps the options its print dialog sets for the queue as one flat
// name, value, name, value list under this engine property (not public API; an engine that
// does not know it answers nothing).
constexpr auto QueueOptionsProperty = QPrintEngine::PrintEnginePropertyKey(0xfe00);

PrintJobSubmitter& installedSubmitter() {
    static PrintJobSubmitter submitter;
    return submitter;
}

// cups_option_t list that frees itself.
class Options {
public:
    Options() = default;
    ~Options() { cupsFreeOptions(m_count, m_options); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    // Replaces an option of that name.
    void set(const QByteArray& name, const QByteArray& value) {
        m_count = cupsAddOption(name.constData(), value.constData(), m_count, &m_options);
    }
    int count() const { return m_count; }
    cups_option_t* data() const { return m_options; }

private:
    int m_count = 0;
    cups_option_t* m_options = nullptr;
};

const char* sidesOf(const PrintJob& job) {
    switch (job.duplex) {
    case QPrinter::DuplexNone:
        return "one-sided";
    case QPrinter::DuplexAuto:
        // Turned as a book of pages so oriented turns: landscape pages over the short edge.
        return job.pageLayout.orientation() == QPageLayout::Landscape ? "two-sided-short-edge"
                                                                      : "two-sided-long-edge";
    case QPrinter::DuplexLongSide:
        return "two-sided-long-edge";
    case QPrinter::DuplexShortSide:
        return "two-sided-short-edge";
    }
    return "one-sided";
}

// Sends the file as the job's one document; false when any part of it did not arrive.
bool sendDocument(const QByteArray& queue, int jobId, const PrintJob& job) {
    QFile file(job.file);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    if (cupsStartDocument(CUPS_HTTP_DEFAULT, queue.constData(), jobId,
                          job.title.toUtf8().constData(), CUPS_FORMAT_PDF,
                          1) != HTTP_STATUS_CONTINUE)
        return false;
    bool written = true;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            written = false;
        if (n <= 0)
            break;
        if (cupsWriteRequestData(CUPS_HTTP_DEFAULT, buffer.constData(), size_t(n)) !=
            HTTP_STATUS_CONTINUE) {
            written = false;
            break;
        }
    }
    // Ends the request either way; a document cut short is then cancelled with its job.
    const bool finished = cupsFinishDocument(CUPS_HTTP_DEFAULT, queue.constData()) == IPP_STATUS_OK;
    return written && finished;
}

} // namespace

QStringList queueOptionsOf(QPrinter& printer) {
    const QStringList pairs = printer.printEngine()->property(QueueOptionsProperty).toStringList();
    QStringList kept;
    for (qsizetype i = 0; i + 1 < pairs.size(); i += 2) {
        if (pairs[i] == QLatin1String("page-ranges"))
            continue;
        kept << pairs[i] << pairs[i + 1];
    }
    return kept;
}

bool submitToCups(const PrintJob& job) {
    if (job.printer.isEmpty())
        return false;
    const qsizetype slash = job.printer.indexOf(QLatin1Char('/'));
    const QByteArray queue = job.printer.left(slash).toUtf8();
    const QByteArray instance = slash < 0 ? QByteArray() : job.printer.mid(slash + 1).toUtf8();
    cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(),
                                         instance.isEmpty() ? nullptr : instance.constData());
    if (!dest)
        return false;
    // The destination's saved settings first, as lp applies them; the dialog's choices over them.
    Options options;
    for (int i = 0; i < dest->num_options; ++i)
        options.set(dest->options[i].name, dest->options[i].value);
    cupsFreeDests(1, dest);
    for (qsizetype i = 0; i + 1 < job.queueOptions.size(); i += 2)
        options.set(job.queueOptions[i].toUtf8(), job.queueOptions[i + 1].toUtf8());
    const QString media = job.pageLayout.pageSize().key();
    if (!media.isEmpty())
        options.set("media", media.toUtf8());
    options.set("copies", QByteArray::number(std::max(1, job.copies)));
    options.set("multiple-document-handling", job.collate ? "separate-documents-collated-copies"
                                                          : "separate-documents-uncollated-copies");
    options.set("sides", sidesOf(job));
    options.set("print-color-mode", job.colorMode == QPrinter::GrayScale ? "monochrome" : "color");
    // No orientation: the file's pages have their shape, which the filters fit to the paper. Qt's
    // own engine sends none either (its empty "landscape" arrives as landscape=false).
    const int jobId =
        cupsCreateJob(CUPS_HTTP_DEFAULT, queue.constData(), job.title.toUtf8().constData(),
                      options.count(), options.data());
    if (jobId <= 0)
        return false;
    if (!sendDocument(queue, jobId, job)) {
        // Nothing of a job that did not arrive whole may print.
        cupsCancelJob2(CUPS_HTTP_DEFAULT, queue.constData(), jobId, 1);
        return false;
    }
    return true;
}

void installPrintJobSubmitter(PrintJobSubmitter submitter) {
    installedSubmitter() = std::move(submitter);
}

bool submitPrintJob(const PrintJob& job) {
    const PrintJobSubmitter& submitter = installedSubmitter();
    return submitter ? submitter(job) : submitToCups(job);
}

} // namespace reports
