#include "reports/ReportDocument.h"

#include "data/Cursor.h"
#include "data/Errors.h"
#include "data/Values.h"
#include "reports/DataEnvironment.h"
#include "reports/PagePainter.h"
#include "reports/PdfText.h"
#include "reports/Spool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QtEndian>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace reports {

namespace {

// Rows are written in blocks; a block this large costs one system call per few thousand rows.
constexpr qsizetype SpoolBlock = 1 << 20;

data::DbError spoolError(const QString& what) {
    return data::DbError(
        data::ErrorCode::IoError,
        QStringLiteral("无法写入报表的临时文件(%1)。请检查临时目录的剩余空间。").arg(what));
}

} // namespace

ReportDocument::ReportDocument(const ReportLayout& layout, std::unique_ptr<data::Cursor> rows)
    : m_layout(layout), m_geometry(defaultGeometry(layout)), m_cursor(std::move(rows)) {
    const QStringList names = m_cursor->fieldNames();
    for (const QString& field : m_layout.fields()) {
        qsizetype at = names.indexOf(field);
        for (qsizetype i = 0; at < 0 && i < names.size(); ++i)
            if (names.at(i).compare(field, Qt::CaseInsensitive) == 0)
                at = i;
        if (at < 0)
            throw data::DbError(data::ErrorCode::Error,
                                QStringLiteral("报表 %1 要打印的字段“%2”不在命令 %3 的结果中。")
                                    .arg(m_layout.name, field, m_layout.dataMember));
        m_columns << int(at);
    }
    if (const QString failed = openSpool(m_spool, m_reader, QStringLiteral("report"));
        !failed.isEmpty())
        throw spoolError(failed);
    paginate(0);
}

ReportDocument::~ReportDocument() = default;

std::unique_ptr<ReportDocument> ReportDocument::open(ReportKind kind) {
    const ReportLayout& layout = layoutOf(kind);
    return std::make_unique<ReportDocument>(layout,
                                            DataEnvironment::instance().open(layout.dataMember));
}

void ReportDocument::paginate(qint64 fromRow) {
    m_pages.clear();
    m_pageMarks.clear();
    m_paginator = std::make_unique<Paginator>(m_layout, m_geometry, [this](const PageFrame& f) {
        Q_ASSERT(f.index == int(m_pages.size()) && quint32(f.rowCount) < FooterBit);
        if (m_pages.size() % PagesPerMark == 0)
            m_pageMarks.push_back(f.firstRow);
        m_pages.push_back(quint32(f.rowCount) | (f.reportHeader ? HeaderBit : 0) |
                          (f.reportFooter ? FooterBit : 0));
    });
    for (qint64 i = 0; i < fromRow; ++i)
        m_paginator->addRow();
    if (!m_cursor)
        m_paginator->finish();
}

void ReportDocument::setGeometry(const PageGeometry& geometry) {
    if (geometry == m_geometry)
        return;
    m_geometry = geometry;
    paginate(rowCount());
}

bool ReportDocument::fetch(int pages, int budgetMs) {
    if (!m_cursor)
        return true;
    QElapsedTimer timer;
    timer.start();
    qint64 written = m_spool.size() + m_buffer.size();
    int sinceCheck = 0;
    bool ended = false;
    while (pageCount() < pages) {
        if (!m_cursor->next()) {
            ended = true;
            break;
        }
        if (m_rows % RowsPerMark == 0)
            m_marks.push_back(written);
        ++m_rows;
        for (const int column : std::as_const(m_columns)) {
            const QByteArray text = data::displayText(m_cursor->value(column)).toUtf8();
            const quint32 length = qToLittleEndian(quint32(text.size()));
            m_buffer.append(reinterpret_cast<const char*>(&length), sizeof length);
            m_buffer.append(text);
            written += qint64(sizeof length) + text.size();
        }
        m_paginator->addRow();
        if (m_buffer.size() >= SpoolBlock) {
            if (m_spool.write(m_buffer) != m_buffer.size())
                throw spoolError(m_spool.errorString());
            m_buffer.clear();
        }
        if (budgetMs >= 0 && ++sinceCheck == 256) {
            sinceCheck = 0;
            if (timer.elapsed() >= budgetMs)
                break;
        }
    }
    if (!m_buffer.isEmpty()) {
        if (m_spool.write(m_buffer) != m_buffer.size())
            throw spoolError(m_spool.errorString());
        m_buffer.clear();
    }
    if (!m_spool.flush())
        throw spoolError(m_spool.errorString());
    if (ended) {
        // Gives the command's rows back at once: an open read would hold other routes' writes.
        m_cursor.reset();
        m_paginator->finish();
    }
    return ended;
}

void ReportDocument::stop() {
    if (!m_cursor)
        return;
    m_cursor.reset();
    m_paginator->finish();
}

QList<QStringList> ReportDocument::readRows(qint64 first, int count) const {
    QList<QStringList> rows;
    if (count <= 0 || first < 0 || first >= rowCount())
        return rows;
    const qint64 last = std::min<qint64>(first + count, rowCount());
    // From the mark at or before the first row to the mark after the last one (or the end).
    const size_t fromMark = size_t(first / RowsPerMark);
    const size_t toMark = size_t((last + RowsPerMark - 1) / RowsPerMark);
    const qint64 from = m_marks[fromMark];
    const qint64 to = toMark < m_marks.size() ? m_marks[toMark] : m_spool.size();
    if (!m_reader.seek(from))
        return rows;
    const QByteArray block = m_reader.read(to - from);
    const int width = int(m_columns.size());
    const auto* bytes = reinterpret_cast<const uchar*>(block.constData());
    auto lengthAt = [&](qsizetype at) {
        const uchar* b = bytes + at;
        return qsizetype(quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 |
                         quint32(b[3]) << 24);
    };
    qsizetype at = 0;
    for (qint64 r = qint64(fromMark) * RowsPerMark; r < first; ++r)
        for (int i = 0; i < width && at + 4 <= block.size(); ++i)
            at += 4 + lengthAt(at);
    for (qint64 r = first; r < last; ++r) {
        QStringList row;
        row.reserve(width);
        for (int i = 0; i < width && at + 4 <= block.size(); ++i) {
            const qsizetype length = lengthAt(at);
            at += 4;
            row << QString::fromUtf8(block.constData() + at, std::min(length, block.size() - at));
            at += length;
        }
        rows << row;
    }
    return rows;
}

PageFrame ReportDocument::frame(int index) const {
    const quint32 bits = m_pages.at(size_t(index));
    PageFrame f;
    f.index = index;
    f.rowCount = int(bits & ~(HeaderBit | FooterBit));
    f.reportHeader = bits & HeaderBit;
    f.reportFooter = bits & FooterBit;
    const size_t mark = size_t(index) / PagesPerMark;
    f.firstRow = m_pageMarks[mark];
    for (size_t i = mark * PagesPerMark; i < size_t(index); ++i)
        f.firstRow += qint64(m_pages[i] & ~(HeaderBit | FooterBit));
    return f;
}

Page ReportDocument::page(int index) const {
    const PageFrame f = frame(index);
    return composePage(m_layout, m_geometry, f, readRows(f.firstRow, f.rowCount));
}

void renderPage(QPainter& painter, const PagedDocument& document, int index, const QRectF& target) {
    const PageGeometry& g = document.geometry();
    painter.save();
    painter.fillRect(target, Qt::white);
    painter.setClipRect(target);
    painter.translate(target.topLeft());
    painter.scale(target.width() / g.width, target.height() / g.height);
    paintPage(painter, document.page(index));
    painter.restore();
}

namespace {

// The painter's state around each page: coordinates in twips from the paper's corner.
void paintScaled(QPainter& painter, double scale, const Page& page) {
    painter.save();
    painter.scale(scale, scale);
    paintPage(painter, page);
    painter.restore();
}

// Composed pages on their way from the thread that reads the rows to the one that paints them.
// Bounded, so a fast reader never holds more than a few pages.
class PageQueue {
public:
    // False once the painter has stopped: no more pages are wanted.
    bool push(Page page) {
        std::unique_lock lock(m_mutex);
        if (m_pages.size() >= Capacity)
            m_changed.wait(lock, [&] { return m_pages.size() <= Capacity / 2 || m_closed; });
        if (m_closed)
            return false;
        m_pages.push_back(std::move(page));
        // Only a painter waiting on an empty queue needs waking.
        if (m_pages.size() == 1)
            m_changed.notify_all();
        return true;
    }
    // Nothing once the pages have ended or the export stopped.
    std::optional<Page> pop() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_pages.empty() || m_ended || m_closed; });
        if (m_closed || m_pages.empty())
            return std::nullopt;
        Page page = std::move(m_pages.front());
        m_pages.pop_front();
        // The reader, waiting on a full queue, is woken once half of it is painted: it then
        // composes pages in a burst rather than waking for every page.
        if (m_pages.size() == Capacity / 2)
            m_changed.notify_all();
        return page;
    }
    // Every page is in: the painter finishes those queued.
    void end() {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        m_changed.notify_all();
    }
    // Stops both sides; pages still queued are dropped.
    void close() {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_pages.clear();
        m_changed.notify_all();
    }

private:
    static constexpr size_t Capacity = 16;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Page> m_pages;
    bool m_ended = false;
    bool m_closed = false;
};

} // namespace

bool printPages(QPagedPaintDevice& device, int resolution, PagedDocument& document, int from,
                int to, const std::function<bool(int, int)>& progress) {
    QPainter painter;
    if (!painter.begin(&device))
        return false;
    const double scale = double(resolution) / 1440.0;
    bool stopped = false;
    for (int i = std::max(0, from); i <= to; ++i) {
        if (i >= document.pageCount() && !document.isComplete())
            document.fetch(i + 1);
        if (i >= document.pageCount())
            break;
        if (i > from)
            device.newPage();
        paintScaled(painter, scale, document.page(i));
        if (progress && !progress(i - from + 1, document.pageCount() - from)) {
            stopped = true;
            break;
        }
    }
    painter.end();
    return !stopped;
}

bool printPdf(PagedDocument& document, QFileDevice& file, const QPageLayout& layout, int resolution,
              const QString& title, int from, int to,
              const std::function<bool(int, int)>& progress) {
    PdfTextFixDevice out(&file);
    out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    QPdfWriter writer(&out);
    writer.setCreator(QStringLiteral("Taruvio"));
    writer.setTitle(title);
    writer.setResolution(resolution);
    QPageLayout fullPage = layout;
    fullPage.setMode(QPageLayout::FullPageMode);
    writer.setPageLayout(fullPage);
    if (!printPages(writer, resolution, document, from, to, progress))
        return false;
    // The engine's painter ends well whatever was lost; what the file took, and its last
    // buffer (which a disk that fills at the very end refuses), tell.
    return !out.writeFailed() && file.flush();
}

bool exportPdf(PagedDocument& document, const QString& path,
               const std::function<bool(int, int)>& progress) {
    const PageGeometry g = document.geometry();
    const QString title = document.caption();
    // Written beside the target and renamed at the end: a stopped or failed export leaves any
    // earlier file of that name as it was, and never a truncated PDF.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
        // The rows are read and the pages composed here, on the thread of the connection, while a
        // thread of its own paints them into the PDF: painting (the PDF engine and its compression
        // of every page) is most of an export, and the two overlap.
#ifdef __GLIBC__
    // glibc gives a new thread an allocation arena of its own; the painting thread's would add
    // about 15-20 MB to an export's peak. This program allocates on other threads rarely, so
    // one arena for the whole process costs nothing measurable. Set once, before the thread.
    static const bool oneArena = mallopt(M_ARENA_MAX, 1) == 1;
    Q_UNUSED(oneArena);
#endif
    PageQueue queue;
    bool painted = true; // read after the join
    std::thread painterThread([&] {
        PdfTextFixDevice fixer(&file);
        fixer.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        QPdfWriter writer(&fixer);
        writer.setCreator(QStringLiteral("Taruvio"));
        writer.setTitle(title);
        writer.setResolution(1440);
        writer.setPageLayout(
            QPageLayout(QPageSize(QSizeF(g.width / 1440.0, g.height / 1440.0), QPageSize::Inch,
                                  QString(), QPageSize::FuzzyMatch),
                        QPageLayout::Portrait, QMarginsF()));
        QPainter painter;
        if (!painter.begin(&writer)) {
            painted = false;
            queue.close();
            return;
        }
        bool first = true;
        while (std::optional<Page> page = queue.pop()) {
            if (!first)
                writer.newPage();
            first = false;
            paintScaled(painter, 1.0, *page);
        }
        painted = painter.end() && !fixer.writeFailed();
    });
    bool stopped = false;
    {
        // However the reading ends (the last page, a stop, an error thrown), the painter has
        // finished before the file is committed or dropped.
        struct Finish {
            PageQueue& queue;
            std::thread& thread;
            bool read = false;
            ~Finish() {
                if (read)
                    queue.end();
                else
                    queue.close();
                thread.join();
            }
        } finish{queue, painterThread};
        for (int i = 0;; ++i) {
            if (i >= document.pageCount() && !document.isComplete())
                document.fetch(i + 1);
            if (i >= document.pageCount())
                break;
            if (!queue.push(document.page(i)))
                break;
            if (progress && !progress(i + 1, document.pageCount())) {
                stopped = true;
                break;
            }
        }
        finish.read = !stopped;
    }
    // QSaveFile's commit() ignores a failure to write out its last buffer: flushed here first.
    if (stopped || !painted || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace reports
