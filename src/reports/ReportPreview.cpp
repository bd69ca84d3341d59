/*
 * Shows a paged document in a window with page, zoom, setup, print and export commands.
 * setDocument hands the document to the page view, and a zero-interval timer then lays out the
 * remaining rows in short slices, so the first pages can be read meanwhile. Long work goes through
 * runWithProgress, which keeps events flowing and sets m_busy so that the timer and the commands
 * that test it leave the document alone. Pages are counted from 0 in the view and the document and
 * from 1 in the page box and the print dialog.
 */
#include "reports/ReportPreview.h"

#include "data/Errors.h"
#include "platform/FileDialog.h"
#include "platform/MessageBox.h"
#include "reports/PageView.h"
#include "reports/PrintQueue.h"
#include "reports/ReportDialogs.h"
#include "reports/ReportDocument.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPageLayout>
#include <QPrinter>
#include <QProgressDialog>
#include <QSaveFile>
#include <QScreen>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTemporaryFile>
#include <QToolBar>

namespace reports {

namespace {

// How long the streaming layout may hold the user-interface thread per turn of the event loop.
constexpr int FetchSliceMs = 25;

// The combo box is filled from this table in order and applyZoom indexes it by the box's row, so a
// new entry needs no other change. zoom is read only where fit is None.
struct ZoomChoice {
    const char* text;
    PageView::Fit fit;
    double zoom;
};
const ZoomChoice ZoomChoices[] = {
    {"适合宽度", PageView::Fit::Width, 1.0}, {"整页", PageView::Fit::Page, 1.0},
    {"50%", PageView::Fit::None, 0.5},       {"75%", PageView::Fit::None, 0.75},
    {"100%", PageView::Fit::None, 1.0},      {"150%", PageView::Fit::None, 1.5},
    {"200%", PageView::Fit::None, 2.0},      {"400%", PageView::Fit::None, 4.0},
};

// A point is 1/72 inch and a twip 1/1440, hence 20 twips a point: 595 points become 11900 twips.
// Rounding goes to the nearest twip, so converting to points and back does not drift.
int toTwips(double points) {
    return qRound(points * 20);
}

// fullRect already has the orientation applied, so landscape paper arrives simply as a width
// larger than its height; the geometry has no orientation of its own.
PageGeometry geometryOf(const QPageLayout& layout) {
    const QRectF paper = layout.fullRect(QPageLayout::Point);
    const QMarginsF margins = layout.margins(QPageLayout::Point);
    PageGeometry g;
    g.width = toTwips(paper.width());
    g.height = toTwips(paper.height());
    g.left = toTwips(margins.left());
    g.top = toTwips(margins.top());
    g.right = toTwips(margins.right());
    g.bottom = toTwips(margins.bottom());
    return g;
}

// Portrait keeps width and height as they stand, where Landscape would swap them. FuzzyMatch lets
// nearly standard paper be recognised as such: 11906 twips are 595.3 points, which still matches
// A4's 595.
QPageLayout pageLayoutOf(const PageGeometry& g) {
    return QPageLayout(QPageSize(QSizeF(g.width / 20.0, g.height / 20.0), QPageSize::Point,
                                 QString(), QPageSize::FuzzyMatch),
                       QPageLayout::Portrait,
                       QMarginsF(g.left / 20.0, g.top / 20.0, g.right / 20.0, g.bottom / 20.0),
                       QPageLayout::Point);
}

QAction* addToolAction(QToolBar* bar, const char* name, const QString& text,
                       const QKeySequence& key) {
    QAction* action = bar->addAction(text);
    action->setObjectName(QLatin1String(name));
    if (!key.isEmpty())
        action->setShortcut(key);
    return action;
}

} // namespace

// The first page is laid out before the document is returned, so an error in the command or its
// first rows is thrown to the caller here, before there is a preview to show it in. The rest is
// left to the preview's timer.
std::unique_ptr<ReportDocument> openReportDocument(ReportKind kind) {
    std::unique_ptr<ReportDocument> document = ReportDocument::open(kind);
    document->fetch(1);
    return document;
}

// Only the name and caption are taken from the kind; the window holds no document until
// setDocument is called.
ReportPreview::ReportPreview(ReportKind kind)
    : ReportPreview(layoutOf(kind).name, layoutOf(kind).caption) {}

ReportPreview::ReportPreview(const QString& name, const QString& caption) {
    setObjectName(name);
    setWindowTitle(caption);

    QToolBar* bar = addToolBar(QStringLiteral("预览"));
    bar->setObjectName(QStringLiteral("toolBar"));
    m_toolBar = bar;
    bar->setMovable(false);
    connect(addToolAction(bar, "actionFirst", QStringLiteral("首页"),
                          QKeySequence(Qt::CTRL | Qt::Key_Home)),
            &QAction::triggered, this, &ReportPreview::firstPage);
    connect(addToolAction(bar, "actionPrevious", QStringLiteral("上一页"),
                          QKeySequence(Qt::CTRL | Qt::Key_PageUp)),
            &QAction::triggered, this, &ReportPreview::previousPage);
    m_pageBox = new QSpinBox(bar);
    m_pageBox->setObjectName(QStringLiteral("pageBox"));
    m_pageBox->setAccessibleName(QStringLiteral("页码"));
    m_pageBox->setRange(1, 1);
    // Without this, typing 120 would jump to pages 1, 12 and 120 in turn; now the value is
    // reported once it is entered.
    m_pageBox->setKeyboardTracking(false);
    bar->addWidget(m_pageBox);
    m_pageCount = new QLabel(bar);
    m_pageCount->setObjectName(QStringLiteral("pageCount"));
    // Room for six digits is kept from the start, so the buttons to the right do not shift as the
    // count grows during layout.
    m_pageCount->setMinimumWidth(
        m_pageCount->fontMetrics().horizontalAdvance(QStringLiteral(" / 已排 000000 页… ")));
    bar->addWidget(m_pageCount);
    connect(addToolAction(bar, "actionNext", QStringLiteral("下一页"),
                          QKeySequence(Qt::CTRL | Qt::Key_PageDown)),
            &QAction::triggered, this, &ReportPreview::nextPage);
    connect(addToolAction(bar, "actionLast", QStringLiteral("末页"),
                          QKeySequence(Qt::CTRL | Qt::Key_End)),
            &QAction::triggered, this, &ReportPreview::lastPage);
    bar->addSeparator();
    m_zoomBox = new QComboBox(bar);
    m_zoomBox->setObjectName(QStringLiteral("zoomBox"));
    m_zoomBox->setAccessibleName(QStringLiteral("缩放"));
    for (const ZoomChoice& z : ZoomChoices)
        m_zoomBox->addItem(QString::fromUtf8(z.text));
    bar->addWidget(m_zoomBox);
    // Connected only after the box is filled: the first item added becomes the current one and
    // would call applyZoom while m_view does not exist yet.
    connect(m_zoomBox, &QComboBox::currentIndexChanged, this, &ReportPreview::applyZoom);
    bar->addSeparator();
    connect(addToolAction(bar, "actionPageSetup", QStringLiteral("页面设置..."), QKeySequence()),
            &QAction::triggered, this, &ReportPreview::pageSetup);
    connect(addToolAction(bar, "actionPrint", QStringLiteral("打印..."), QKeySequence::Print),
            &QAction::triggered, this, &ReportPreview::print);
    connect(addToolAction(bar, "actionExport", QStringLiteral("导出 PDF..."), QKeySequence()),
            &QAction::triggered, this, &ReportPreview::exportPdf);
    bar->addSeparator();
    connect(addToolAction(bar, "actionClose", QStringLiteral("关闭"), QKeySequence::Close),
            &QAction::triggered, this, &QWidget::close);

    m_view = new PageView(this);
    m_view->setObjectName(QStringLiteral("pageView"));
    setCentralWidget(m_view);
    connect(m_view, &PageView::currentPageChanged, this, &ReportPreview::updatePageControls);
    // The comparison keeps the view from being sent to the page it is already on.
    // updatePageControls writes to this box with its signals blocked, so a scroll in the view does
    // not come back through here.
    connect(m_pageBox, &QSpinBox::valueChanged, this, [this](int page) {
        if (m_view->currentPage() != page - 1)
            m_view->goToPage(page - 1);
    });
    statusBar();

    // An interval of 0 fires once per turn of the event loop, after waiting input has had its
    // chance; FetchSliceMs bounds what each turn costs.
    m_fetchTimer.setInterval(0);
    connect(&m_fetchTimer, &QTimer::timeout, this, &ReportPreview::fetchMore);
}

ReportPreview::~ReportPreview() = default;

// Takes nine tenths of the screen up to 960 by 900. With no screen reported, 1024 by 768 is
// assumed, which gives 921 by 691.
void ReportPreview::Form_Load() {
    const QRect screen = QGuiApplication::primaryScreen()
                             ? QGuiApplication::primaryScreen()->availableGeometry()
                             : QRect(0, 0, 1024, 768);
    resize(std::min(960, screen.width() * 9 / 10), std::min(900, screen.height() * 9 / 10));
}

void ReportPreview::setDocument(std::unique_ptr<PagedDocument> document) {
    m_fetchTimer.stop();
    m_readFailed = false;
    // The view is given a plain pointer, so it must let go of the old document before the
    // assignment below destroys it.
    m_view->setDocument(nullptr);
    m_document = std::move(document);
    m_view->setDocument(m_document.get());
    if (m_printer) {
        // The paper chosen for the pages shown before stays the paper.
        m_printer->setDocName(m_document->caption());
        m_document->setGeometry(geometryOf(m_printer->pageLayout()));
    }
    if (!m_document->isComplete())
        m_fetchTimer.start();
    updatePageControls();
}

// The timer can fire from the processEvents call inside runWithProgress; the m_busy test then
// keeps a second read from starting in the middle of the first.
void ReportPreview::fetchMore() {
    if (!m_document || m_busy)
        return;
    try {
        // The page limit is out of reach, so the slice ends by its time budget or with the rows.
        m_document->fetch(std::numeric_limits<int>::max(), FetchSliceMs);
    } catch (const data::DbError& error) {
        m_document->stop();
        m_readFailed = true;
        platform::MsgBox(error.description(), platform::Buttons::Ok, platform::Icon::None,
                         QString(), this);
    }
    if (m_document->isComplete())
        m_fetchTimer.stop();
    m_view->pagesChanged();
    updatePageControls();
}

void ReportPreview::updatePageControls() {
    if (!m_document)
        return;
    const int count = m_document->pageCount();
    // setRange may clamp the value and setValue changes it; either would emit valueChanged and
    // move the view. The range below stays at 1 to 1 while there are no pages.
    const QSignalBlocker block(m_pageBox);
    m_pageBox->setRange(1, std::max(1, count));
    m_pageBox->setValue(m_view->currentPage() + 1);
    // The count is provisional while rows are still coming. After a failed read it is final but
    // marked as cut short, so a partial report is not taken for a whole one.
    if (!m_document->isComplete())
        m_pageCount->setText(QStringLiteral(" / 已排 %1 页… ").arg(count));
    else if (m_readFailed)
        m_pageCount->setText(QStringLiteral(" / 共 %1 页(数据读取中断) ").arg(count));
    else
        m_pageCount->setText(QStringLiteral(" / 共 %1 页 ").arg(count));
}

// A combo box reports -1 when nothing is selected, so the index is checked before it reaches the
// table.
void ReportPreview::applyZoom(int index) {
    if (index < 0 || index >= int(std::size(ZoomChoices)))
        return;
    const ZoomChoice& z = ZoomChoices[index];
    if (z.fit == PageView::Fit::None)
        m_view->setZoom(z.zoom);
    else
        m_view->setFit(z.fit);
}

void ReportPreview::firstPage() {
    m_view->goToPage(0);
}

void ReportPreview::previousPage() {
    m_view->goToPage(m_view->currentPage() - 1);
}

void ReportPreview::nextPage() {
    m_view->goToPage(m_view->currentPage() + 1);
}

// The last page is known only when every row has been laid out. If the user cancels that, the view
// goes to the last page laid out so far.
void ReportPreview::lastPage() {
    finishLayout();
    if (m_document)
        m_view->goToPage(m_document->pageCount() - 1);
}

// Runs work on this thread, handing it a progress callback that returns false once it should stop.
// A false result counts as Cancelled if the callback had asked for the stop and as Failed
// otherwise. A DbError is shown to the user here and becomes ReadFailed, so callers need a message
// only for Failed. A document must be set.
ReportPreview::Outcome ReportPreview::runWithProgress(
    const QString& label, const std::function<bool(const std::function<bool(int, int)>&)>& work) {
    m_busy = true;
    m_cancel = false;
    Outcome outcome = Outcome::Failed;
    QProgressDialog dialog(label, QStringLiteral("取消"), 0, 0, this);
    dialog.setWindowTitle(platform::ApplicationTitle);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setMinimumDuration(500);
    // With these on, a value reaching the maximum would reset and hide the dialog while the work
    // may still be running.
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);
    // 取消 and closing the window both stop the work; neither is a failure.
    bool cancelled = false;
    try {
        const bool done = work([&](int step, int total) {
            // A total of 0 leaves the range at 0 to 0, which Qt draws as a busy bar without a
            // percentage. The maximum is set first so that the value falls within it; step 12 of
            // 10 is shown as 10.
            dialog.setMaximum(std::max(0, total));
            dialog.setValue(total > 0 ? std::min(step, total) : 0);
            // The work blocks the event loop, so this is where a click on the cancel button or a
            // request to close the window gets through. The flags are read right after it.
            QCoreApplication::processEvents();
            cancelled = dialog.wasCanceled() || m_cancel;
            return !cancelled;
        });
        outcome = done ? Outcome::Done : cancelled ? Outcome::Cancelled : Outcome::Failed;
    } catch (const data::DbError& error) {
        m_document->stop();
        m_readFailed = true;
        outcome = Outcome::ReadFailed;
        dialog.close();
        platform::MsgBox(error.description(), platform::Buttons::Ok, platform::Icon::None,
                         QString(), this);
    }
    // Must be cleared before the deferred close below runs, since Form_QueryUnload refuses to
    // close while it is set.
    m_busy = false;
    m_view->pagesChanged();
    updatePageControls();
    if (m_cancel) {
        // The window was closed while it worked; it closes now that the work has stopped.
        QTimer::singleShot(0, this, &QWidget::close);
    }
    return outcome;
}

// Lays out the remaining rows in the foreground. It can return with the document still incomplete,
// so a caller that needs every page must check isComplete afterwards.
void ReportPreview::finishLayout() {
    if (!m_document || m_document->isComplete())
        return;
    m_fetchTimer.stop();
    runWithProgress(QStringLiteral("正在排版报表…"), [this](const auto& progress) {
        // Each 100 ms slice is followed by a progress call, which bounds how long a cancel waits.
        // The total is unknown until the end, hence 0, 0.
        while (!m_document->fetch(std::numeric_limits<int>::max(), 100))
            if (!progress(0, 0))
                return false;
        return true;
    });
    // After a cancel the layout goes on in the background.
    if (!m_document->isComplete())
        m_fetchTimer.start();
}

// Created at first use from the document's paper, then kept, so the choices made in one dialog are
// there in the next. The first call needs a document.
QPrinter& ReportPreview::printer() {
    if (!m_printer) {
        m_printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        m_printer->setFullPage(true);
        m_printer->setDocName(m_document->caption());
        m_printer->setPageLayout(pageLayoutOf(m_document->geometry()));
    }
    return *m_printer;
}

// New paper moves the page breaks, so the geometry goes to the document first, and then the view
// and the page controls catch up with the new page count.
void ReportPreview::pageSetup() {
    if (!m_document || m_busy)
        return;
    QPrinter& p = printer();
    if (!reportDialogs().pageSetup(this, p))
        return;
    m_document->setGeometry(geometryOf(p.pageLayout()));
    m_view->pagesChanged();
    m_view->viewport()->update();
    updatePageControls();
}

void ReportPreview::print() {
    if (!m_document || m_busy)
        return;
    finishLayout();
    if (!m_document->isComplete())
        return;
    QPrinter& p = printer();
    // The printer object outlives each print, so a page range left from the last one is cleared;
    // 0, 0 means all pages.
    p.setFromTo(0, 0);
    if (!reportDialogs().print(this, p) || platform::RefusedAsOutput(p.outputFileName(), this))
        return;
    // The print dialog may have changed the paper.
    m_document->setGeometry(geometryOf(p.pageLayout()));
    m_view->pagesChanged();
    int from = 0;
    int to = m_document->pageCount() - 1;
    // The dialog counts from 1. In a report of 40 pages, 5 to 90 becomes 4 to 39, and a reversed 5
    // to 3 becomes page 4 alone.
    if (p.printRange() == QPrinter::PageRange && p.fromPage() > 0) {
        from = p.fromPage() - 1;
        to = std::min(to, std::max(from, p.toPage() - 1));
    } else if (p.printRange() == QPrinter::CurrentPage) {
        from = to = m_view->currentPage();
    }
    // A printer's job is painted into a PDF of our own and queued only once every page is done:
    // Qt's CUPS engine cannot abort and queues what it has when its painter ends, so a
    // cancelled print would still send the pages finished so far.
    const bool toQueue = p.outputFileName().isEmpty();
    const QString printedTo = toQueue ? p.printerName() : p.outputFileName();
    Outcome outcome = toQueue ? printToQueue(p, from, to) : printToFile(p, from, to);
    // Cancelled needs no message, and ReadFailed has already been shown by runWithProgress.
    if (outcome == Outcome::Failed)
        platform::MsgBox(
            QStringLiteral("无法在打印机“%1”上打印。请检查打印机是否可用。").arg(printedTo),
            platform::Buttons::Ok, platform::Icon::None, QString(), this);
    else if (outcome == Outcome::Done && toQueue)
        statusBar()->showMessage(QStringLiteral("已发送到打印机“%1”").arg(printedTo), 10000);
}

ReportPreview::Outcome ReportPreview::printToFile(QPrinter& p, int from, int to) {
    // Written beside the chosen file and put in its place only once every page is in it: a
    // cancelled or failed print leaves any earlier file of that name as it was. Qt's own
    // printing to a file could not do that (its PDF engine cannot abort, and it hides a write
    // that fails), so the pages go into a PDF of the program's own.
    QSaveFile file(p.outputFileName());
    if (!file.open(QIODevice::WriteOnly))
        return Outcome::Failed;
    Outcome outcome = runWithProgress(QStringLiteral("正在打印…"), [&](const auto& progress) {
        return printPdf(*m_document, file, p.pageLayout(), p.resolution(), p.docName(), from, to,
                        progress);
    });
    // commit puts the finished file in place and can itself fail, so Done stands only after it
    // succeeds. Without a commit, QSaveFile discards what was written.
    if (outcome == Outcome::Done && !file.commit())
        outcome = Outcome::Failed;
    return outcome;
}

ReportPreview::Outcome ReportPreview::printToQueue(QPrinter& p, int from, int to) {
    if (p.printerName().isEmpty())
        return Outcome::Failed;
    // Removed however the print ends; a cancelled one leaves nothing behind and queues nothing.
    QTemporaryFile file(
        QDir(QDir::tempPath()).filePath(QStringLiteral("taruvio-print-XXXXXX.pdf")));
    if (!file.open())
        return Outcome::Failed;
    Outcome outcome = runWithProgress(QStringLiteral("正在打印…"), [&](const auto& progress) {
        return printPdf(*m_document, file, p.pageLayout(), p.resolution(), p.docName(), from, to,
                        progress);
    });
    // A PDF that did not reach the disk whole goes to no printer.
    if (outcome != Outcome::Done)
        return outcome;
    // Closing does not delete a QTemporaryFile; it goes when the object leaves scope.
    // submitPrintJob must therefore be finished with the file by the time it returns.
    file.close();
    PrintJob job;
    job.printer = p.printerName();
    job.file = file.fileName();
    job.title = m_document->name();
    // The PDF holds each page once; copies, collation and duplex are left to the queue.
    job.copies = p.copyCount();
    job.collate = p.collateCopies();
    job.duplex = p.duplex();
    job.colorMode = p.colorMode();
    job.pageLayout = p.pageLayout();
    // The pages are cut to the chosen range already; the queue must not cut them again.
    job.queueOptions = queueOptionsOf(p);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool queued = submitPrintJob(job);
    QApplication::restoreOverrideCursor();
    return queued ? Outcome::Done : Outcome::Failed;
}

// Does not call finishLayout first: the export reads the remaining rows itself while pages are
// being painted.
void ReportPreview::exportPdf() {
    if (!m_document || m_busy)
        return;
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    const QString suggested = QDir(folder).filePath(m_document->name() + QStringLiteral(".pdf"));
    QString path = reportDialogs().saveFileName(this, QStringLiteral("导出 PDF"), suggested,
                                                QStringLiteral("PDF 文件 (*.pdf)"));
    if (path.isEmpty())
        return;
    // The comparison ignores case, so report.PDF is kept, while report.v2 becomes report.v2.pdf.
    if (QFileInfo(path).suffix().compare(QLatin1String("pdf"), Qt::CaseInsensitive) != 0)
        path += QStringLiteral(".pdf");
    if (platform::RefusedAsOutput(path, this))
        return;
    // The export fetches from the same document, so the timer rests meanwhile. It is started again
    // below if a cancel left rows unread.
    m_fetchTimer.stop();
    const Outcome outcome =
        runWithProgress(QStringLiteral("正在导出 PDF…"), [&](const auto& progress) {
            // Qualified because the member function of the same name would otherwise be found
            // first.
            return reports::exportPdf(*m_document, path, progress);
        });
    if (!m_document->isComplete())
        m_fetchTimer.start();
    if (outcome == Outcome::Done)
        statusBar()->showMessage(QStringLiteral("已导出到 %1").arg(QDir::toNativeSeparators(path)),
                                 10000);
    else if (outcome == Outcome::Failed)
        platform::MsgBox(QStringLiteral("无法写入文件 %1。请检查该位置是否可写。")
                             .arg(QDir::toNativeSeparators(path)),
                         platform::Buttons::Ok, platform::Icon::None, QString(), this);
}

// Closing during work takes two passes: this one refuses and sets m_cancel, the next progress call
// sees it and stops the work, and runWithProgress then closes the window again with m_busy
// cleared.
void ReportPreview::Form_QueryUnload(QCloseEvent* event) {
    if (m_busy) {
        // Printing or exporting is painting from this window's rows: stop it, then close.
        m_cancel = true;
        event->ignore();
        return;
    }
    m_fetchTimer.stop();
}

} // namespace reports
