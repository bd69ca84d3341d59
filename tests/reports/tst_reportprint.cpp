#include "platform/Forms.h"
#include "reports/PrintQueue.h"
#include "reports/ReportDialogs.h"
#include "reports/ReportPreview.h"
#include "support/CupsServer.h"
#include "support/FakeMessageBox.h"
#include "support/FileSizeLimit.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QPrintEngine>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace reports;

// Printing on a printer: the pages are painted into a PDF of the program's own, which the
// printer's queue gets only once it is whole, with what the print dialog chose.
namespace {

// The printer of the tests that run without a print server.
const QString kOffice = QStringLiteral("办公室");

// Answers the print dialog as an operator who chose a printer, the pages and the copies.
class PrintDialog final : public ReportDialogService {
public:
    PrintDialog() { installReportDialogService(this); }
    ~PrintDialog() override { installReportDialogService(nullptr); }

    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override {
        return QString();
    }
    bool pageSetup(QWidget*, QPrinter&) override { return false; }
    bool print(QWidget*, QPrinter& printer) override {
        if (cupsPrinter.isEmpty()) {
            // Without a print server Qt knows no printer, but its PDF engine takes a printer's
            // name all the same; a printer chosen in the dialog leaves no output file. (Setting
            // an empty file name would turn back to the server's default printer, if any.)
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.printEngine()->setProperty(QPrintEngine::PPK_PrinterName, kOffice);
        } else {
            printer.setPrinterName(cupsPrinter);
            printer.setOutputFileName(QString());
            // Where Qt's dialog leaves its options for the queue.
            if (!queueOptions.isEmpty())
                printer.printEngine()->setProperty(QPrintEngine::PrintEnginePropertyKey(0xfe00),
                                                   queueOptions);
        }
        printer.setPageOrientation(orientation);
        printer.setCopyCount(copies);
        printer.setCollateCopies(collate);
        printer.setDuplex(duplex);
        printer.setColorMode(colorMode);
        printer.setPrintRange(QPrinter::PageRange);
        printer.setFromTo(2, 3);
        return true;
    }

    QString cupsPrinter;
    QStringList queueOptions;
    QPageLayout::Orientation orientation = QPageLayout::Portrait;
    int copies = 1;
    bool collate = true;
    QPrinter::DuplexMode duplex = QPrinter::DuplexNone;
    QPrinter::ColorMode colorMode = QPrinter::Color;
};

QStringList pdfPages(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(30000);
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// The first page's size in points, as pdfinfo reads it ("Page size: 595 x 842 pts (A4)").
QSizeF pdfPageSize(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdfinfo"), {path});
    p.waitForFinished(30000);
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n'))
        if (line.startsWith(QLatin1String("Page size:"))) {
            const QStringList words = line.mid(10).simplified().split(' ');
            if (words.size() >= 3)
                return QSizeF(words[0].toDouble(), words[2].toDouble());
        }
    return QSizeF();
}

// A4 (210 mm x 297 mm), as Qt or a printer's driver round it, in either orientation.
bool isA4(const QSizeF& size, QPageLayout::Orientation orientation) {
    const QSizeF a4 =
        orientation == QPageLayout::Portrait ? QSizeF(595.3, 841.9) : QSizeF(841.9, 595.3);
    return qAbs(size.width() - a4.width()) < 1 && qAbs(size.height() - a4.height()) < 1;
}

// Takes the jobs the preview queues, in place of CUPS, with the file as it was handed over.
class FakeQueue {
public:
    FakeQueue() {
        installPrintJobSubmitter([this](const PrintJob& job) {
            jobs << job;
            pages << pdfPages(job.file);
            pageSize = pdfPageSize(job.file);
            return accept;
        });
    }
    ~FakeQueue() { installPrintJobSubmitter({}); }

    QList<PrintJob> jobs;
    QList<QStringList> pages;
    QSizeF pageSize;
    bool accept = true;
};

// A report of five pages in its preview, and a temporary folder of the test's own from then on,
// where the print's PDF goes.
class PrintFixture {
public:
    PrintFixture() {
        m_db.exec(QStringLiteral("BEGIN"));
        m_db.addCourse(QStringLiteral("C1"), QStringLiteral("高等数学"), QStringLiteral("陈老师"));
        for (int i = 0; i < 100; ++i) {
            const QString number = QStringLiteral("S%1").arg(i, 5, 10, QLatin1Char('0'));
            m_db.addStudent(number, QStringLiteral("学生%1").arg(i));
            m_db.addGrade(number, QStringLiteral("C1"), 70, QString(), QString());
        }
        m_db.exec(QStringLiteral("COMMIT"));
        preview = ReportAch::Show();
        while (!preview->document()->isComplete())
            QCoreApplication::processEvents();
        // The preview's rows are in a file of the temporary folder already.
        m_oldTemp = qgetenv("TMPDIR");
        qputenv("TMPDIR", temp.path().toLocal8Bit());
    }
    ~PrintFixture() {
        if (m_oldTemp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_oldTemp);
    }
    void print() { preview->findChild<QAction*>(QStringLiteral("actionPrint"))->trigger(); }
    // Prints, pressing 取消 as soon as the progress dialog is up; false if it never was.
    bool printAndCancel() {
        int cancelled = 0;
        QTimer canceller;
        canceller.setInterval(0);
        QObject::connect(&canceller, &QTimer::timeout, preview, [&] {
            if (auto* progress = preview->findChild<QProgressDialog*>()) {
                progress->cancel();
                ++cancelled;
                canceller.stop();
            }
        });
        canceller.start();
        print();
        return cancelled == 1;
    }
    QStringList leftInTemp() const {
        return QDir(temp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QString status() const { return preview->statusBar()->currentMessage(); }

private:
    TestDatabase m_db;
    QByteArray m_oldTemp;

public:
    PrintDialog dialog;
    FakeMessageBox boxes;
    QTemporaryDir temp;
    ReportAch* preview = nullptr;
};

#define REQUIRE_CUPS()                                                                             \
    do {                                                                                           \
        if (!CupsServer::shared())                                                                 \
            QSKIP(qPrintable(QStringLiteral("no CUPS scheduler of the test's own: ") +             \
                             CupsServer::reason()));                                               \
    } while (false)

} // namespace

class TestReportPrint : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void queuesTheChosenPagesWhole();
    void cancelQueuesNothing_data();
    void cancelQueuesNothing();
    void refusedJobIsAnError_data();
    void refusedJobIsAnError();
    void unwrittenPdfQueuesNothing_data();
    void unwrittenPdfQueuesNothing();
    void queueHoldsTheJobAsChosen_data();
    void queueHoldsTheJobAsChosen();
};

void TestReportPrint::initTestCase() {
    // Before anything asks for a printer: Qt's printers and libcups then see only this server.
    if (!CupsServer::shared())
        qWarning("%s", qPrintable(QStringLiteral("the tests on a real queue are skipped: ") +
                                  CupsServer::reason()));
}

void TestReportPrint::cleanup() {
    platform::Forms::instance().unloadAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (CupsServer* server = CupsServer::shared()) {
        server->setAccepting(true);
        server->purgeJobs();
    }
}

// The queue gets one job: a PDF of the chosen pages only, once each, on the chosen paper, named
// after the report, with the copies left to the printer.
void TestReportPrint::queuesTheChosenPagesWhole() {
    PrintFixture f;
    FakeQueue queue;
    f.dialog.orientation = QPageLayout::Landscape;
    f.dialog.copies = 3;
    f.dialog.collate = false;
    f.dialog.colorMode = QPrinter::GrayScale;
    f.print();
    QVERIFY2(f.boxes.shown().isEmpty(), qPrintable(f.boxes.texts().join('\n')));
    QCOMPARE(queue.jobs.size(), 1);
    const PrintJob& job = queue.jobs.first();
    QCOMPARE(job.printer, kOffice);
    QCOMPARE(job.title, QStringLiteral("ReportAch"));
    QCOMPARE(job.copies, 3);
    QCOMPARE(job.collate, false);
    QCOMPARE(job.colorMode, QPrinter::GrayScale);
    QCOMPARE(job.pageLayout.orientation(), QPageLayout::Landscape);
    QVERIFY(job.queueOptions.isEmpty());
    // Landscape A4 holds 13 rows on the first page and 14 on each after: pages 2 and 3 begin
    // with rows 14 and 28.
    const QStringList pages = queue.pages.first();
    QCOMPARE(pages.size(), 2);
    QVERIFY(pages[0].contains(QStringLiteral("S00013")));
    QVERIFY(!pages[0].contains(QStringLiteral("S00012")));
    QVERIFY(!pages[0].contains(QStringLiteral("学生成绩清单")));
    QVERIFY(pages[1].contains(QStringLiteral("S00027")));
    QVERIFY(pages[1].contains(QStringLiteral("S00040")));
    QVERIFY(!pages[1].contains(QStringLiteral("S00041")));
    QVERIFY(isA4(queue.pageSize, QPageLayout::Landscape));
    QCOMPARE(f.status(), QStringLiteral("已发送到打印机“办公室”"));
    // The PDF is gone once the queue has it.
    QCOMPARE(f.leftInTemp(), QStringList());
}

void TestReportPrint::cancelQueuesNothing_data() {
    QTest::addColumn<bool>("real");
    QTest::newRow("queue replaced") << false;
    QTest::newRow("CUPS") << true;
}

// 取消 sends nothing at all, not even the pages finished so far, and leaves no file behind; the
// next print goes through.
void TestReportPrint::cancelQueuesNothing() {
    QFETCH(bool, real);
    if (real)
        REQUIRE_CUPS();
    PrintFixture f;
    std::unique_ptr<FakeQueue> fake(real ? nullptr : new FakeQueue);
    if (real)
        f.dialog.cupsPrinter = CupsServer::shared()->printer();
    auto queued = [&] {
        return real ? int(CupsServer::shared()->jobs().size()) : int(fake->jobs.size());
    };
    QVERIFY(f.printAndCancel());
    QVERIFY2(f.boxes.shown().isEmpty(), qPrintable(f.boxes.texts().join('\n')));
    QCOMPARE(queued(), 0);
    QCOMPARE(f.status(), QString());
    QCOMPARE(f.leftInTemp(), QStringList());
    QCoreApplication::processEvents();
    QVERIFY(f.preview->isVisible());
    f.print();
    QVERIFY2(f.boxes.shown().isEmpty(), qPrintable(f.boxes.texts().join('\n')));
    QCOMPARE(queued(), 1);
    QCOMPARE(f.leftInTemp(), QStringList());
}

void TestReportPrint::refusedJobIsAnError_data() {
    QTest::addColumn<bool>("real");
    QTest::newRow("queue replaced, refusing") << false;
    QTest::newRow("CUPS printer rejecting jobs") << true;
}

// A job the queue does not take is the printer's error, never reported as sent.
void TestReportPrint::refusedJobIsAnError() {
    QFETCH(bool, real);
    if (real)
        REQUIRE_CUPS();
    PrintFixture f;
    std::unique_ptr<FakeQueue> fake(real ? nullptr : new FakeQueue);
    QString printer = kOffice;
    if (real) {
        printer = f.dialog.cupsPrinter = CupsServer::shared()->printer();
        QVERIFY(CupsServer::shared()->setAccepting(false));
    } else {
        fake->accept = false;
    }
    f.print();
    QCOMPARE(
        f.boxes.texts(),
        QStringList{QStringLiteral("无法在打印机“%1”上打印。请检查打印机是否可用。").arg(printer)});
    QCOMPARE(f.boxes.shown().first().title, platform::ApplicationTitle);
    QCOMPARE(f.status(), QString());
    if (real)
        QCOMPARE(CupsServer::shared()->jobs().size(), 0);
    else
        QCOMPARE(fake->jobs.size(), 1);
    QCOMPARE(f.leftInTemp(), QStringList());
}

void TestReportPrint::unwrittenPdfQueuesNothing_data() {
    // Room for a few kilobytes of the PDF, or for all of it but its last bytes (lost in the
    // file's last buffer, which only the end writes out).
    QTest::addColumn<bool>("nearlyAll");
    QTest::newRow("early") << false;
    QTest::newRow("at the end") << true;
}

// A PDF that cannot be written whole (the disk full; here a file size limit) is the printer's
// error: nothing is queued, no cut-short pages print, and no file is left behind.
void TestReportPrint::unwrittenPdfQueuesNothing() {
    QFETCH(bool, nearlyAll);
    PrintFixture f;
    qint64 whole = 0;
    installPrintJobSubmitter([&](const PrintJob& job) {
        whole = QFileInfo(job.file).size();
        return true;
    });
    f.print();
    QVERIFY(whole > 16384);
    f.preview->statusBar()->clearMessage();
    FakeQueue failing;
    {
        FileSizeLimit limit(nearlyAll ? whole - 64 : 4096);
        QVERIFY(limit.isSet());
        f.print();
    }
    QCOMPARE(f.boxes.texts(),
             QStringList{QStringLiteral("无法在打印机“办公室”上打印。请检查打印机是否可用。")});
    QCOMPARE(failing.jobs.size(), 0);
    QCOMPARE(f.status(), QString());
    QCOMPARE(f.leftInTemp(), QStringList());
}

void TestReportPrint::queueHoldsTheJobAsChosen_data() {
    QTest::addColumn<int>("orientation");
    QTest::addColumn<int>("copies");
    QTest::addColumn<bool>("collate");
    QTest::addColumn<int>("duplex");
    QTest::addColumn<int>("colorMode");
    QTest::addColumn<QString>("sides");
    QTest::addColumn<QString>("handling");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QStringList>("firstRows");
    // Portrait A4 holds 22 rows on the first page and 23 after: pages 2 and 3 begin with rows 23
    // and 46. Landscape: 13, then 14; rows 14 and 28.
    QTest::newRow("portrait, long edge, uncollated, grey")
        << int(QPageLayout::Portrait) << 2 << false << int(QPrinter::DuplexLongSide)
        << int(QPrinter::GrayScale) << "two-sided-long-edge"
        << "separate-documents-uncollated-copies"
        << "monochrome" << QStringList{"S00022", "S00045"};
    QTest::newRow("portrait, one-sided, one copy")
        << int(QPageLayout::Portrait) << 1 << true << int(QPrinter::DuplexNone)
        << int(QPrinter::Color) << "one-sided"
        << "separate-documents-collated-copies"
        << "color" << QStringList{"S00022", "S00045"};
    QTest::newRow("portrait, short edge")
        << int(QPageLayout::Portrait) << 1 << true << int(QPrinter::DuplexShortSide)
        << int(QPrinter::Color) << "two-sided-short-edge"
        << "separate-documents-collated-copies"
        << "color" << QStringList{"S00022", "S00045"};
    // Two-sided as the pages turn: landscape pages over the paper's short edge.
    QTest::newRow("landscape, two-sided, collated, colour")
        << int(QPageLayout::Landscape) << 3 << true << int(QPrinter::DuplexAuto)
        << int(QPrinter::Color) << "two-sided-short-edge"
        << "separate-documents-collated-copies"
        << "color" << QStringList{"S00013", "S00027"};
}

// Through libcups to a scheduler: one job, its document the chosen pages on the chosen paper,
// and the dialog's choices on it as the printer's filters read them.
void TestReportPrint::queueHoldsTheJobAsChosen() {
    QFETCH(int, orientation);
    QFETCH(QStringList, firstRows);
    REQUIRE_CUPS();
    CupsServer* server = CupsServer::shared();
    PrintFixture f;
    f.dialog.cupsPrinter = server->printer();
    f.dialog.orientation = QPageLayout::Orientation(orientation);
    QFETCH(int, copies);
    f.dialog.copies = copies;
    QFETCH(bool, collate);
    f.dialog.collate = collate;
    QFETCH(int, duplex);
    f.dialog.duplex = QPrinter::DuplexMode(duplex);
    QFETCH(int, colorMode);
    f.dialog.colorMode = QPrinter::ColorMode(colorMode);
    // Pages per sheet stays the printer's to do; the range is in the file already and must not
    // cut it again.
    f.dialog.queueOptions = {QStringLiteral("number-up"), QStringLiteral("2"),
                             QStringLiteral("page-ranges"), QStringLiteral("2-3")};
    f.print();
    QVERIFY2(f.boxes.shown().isEmpty(), qPrintable(f.boxes.texts().join('\n')));
    QString error;
    const QList<CupsServer::Job> jobs = server->jobs(&error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(jobs.size(), 1);
    const auto& a = jobs.first().attributes;
    QCOMPARE(a.value("job-name"), QStringLiteral("ReportAch"));
    QCOMPARE(a.value("copies"), QString::number(copies));
    QTEST(a.value("multiple-document-handling"), "handling");
    QTEST(a.value("sides"), "sides");
    QTEST(a.value("print-color-mode"), "colour");
    QCOMPARE(a.value("media"), QStringLiteral("A4"));
    QCOMPARE(a.value("number-up"), QStringLiteral("2"));
    QVERIFY(!a.contains("page-ranges"));
    QVERIFY(a.value("landscape", "false") == QLatin1String("false"));
    QVERIFY(!a.contains("orientation-requested"));
    QCOMPARE(a.value("document-format-supplied"), QStringLiteral("application/pdf"));
    const QStringList pages = pdfPages(jobs.first().document);
    QCOMPARE(pages.size(), 2);
    QVERIFY(pages[0].contains(firstRows[0]));
    QVERIFY(!pages[0].contains(QStringLiteral("学生成绩清单")));
    QVERIFY(pages[1].contains(firstRows[1]));
    QVERIFY(isA4(pdfPageSize(jobs.first().document), f.dialog.orientation));
    QCOMPARE(f.status(), QStringLiteral("已发送到打印机“%1”").arg(server->printer()));
    QCOMPARE(f.leftInTemp(), QStringList());
}

QTEST_MAIN(TestReportPrint)
#include "tst_reportprint.moc"
