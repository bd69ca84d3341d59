/*
 * Drives the report preview windows as an operator would: a test fills a TestDatabase, calls a
 * report's Show(), triggers the window's actions by object name and checks the document, the view,
 * the messages and the files written. FakeDialogs answers the file, page setup and print dialogs
 * and FakeMessageBox records the messages, so no real dialog waits for input; they have to exist
 * before an action is triggered. Rows stream in through the event loop, which is why tests that
 * check a document's totals first wait for isComplete(). cleanup() unloads the windows between
 * tests.
 */
#include "data/Errors.h"
#include "data/OpenFiles.h"
#include "platform/Forms.h"
#include "reports/PageView.h"
#include "reports/ReportDialogs.h"
#include "reports/ReportPreview.h"
#include "support/FakeMessageBox.h"
#include "support/FileSizeLimit.h"
#include "support/TestDatabase.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace reports;

namespace {

// Answers the preview's dialogs: a file name for exports, a change of paper for page setup,
// and printing into a PDF file in place of a printer.
class FakeDialogs final : public ReportDialogService {
public:
    // The service is installed as a plain pointer for this object's lifetime and set to null at
    // its end. Use one FakeDialogs at a time, and let it live until the last action is done.
    FakeDialogs() { installReportDialogService(this); }
    ~FakeDialogs() override { installReportDialogService(nullptr); }

    // A null savePath, the state at the start, is the answer of a cancelled dialog. The suggestion
    // and the number of calls are kept for the test to check.
    QString saveFileName(QWidget*, const QString&, const QString& suggested,
                         const QString&) override {
        suggestedPath = suggested;
        ++saveAsked;
        return savePath;
    }
    bool pageSetup(QWidget*, QPrinter& printer) override {
        printer.setPageOrientation(QPageLayout::Landscape);
        return true;
    }
    bool print(QWidget*, QPrinter& printer) override {
        // The format is set outright because the path need not end in .pdf:
        // neverPrintsIntoTheDatabase passes the path of the database file.
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(printPath);
        // A fromPage of 0 leaves the printer's range alone. Pages count from 1 and both ends are
        // included.
        if (fromPage > 0) {
            printer.setPrintRange(QPrinter::PageRange);
            printer.setFromTo(fromPage, toPage);
        }
        // Without a path this answers like a cancelled print dialog.
        return !printPath.isEmpty();
    }

    QString savePath;
    QString suggestedPath;
    int saveAsked = 0;
    QString printPath;
    int fromPage = 0;
    int toPage = 0;
};

// The form feed after the last page leaves an empty piece, which is dropped. With no output at all
// that piece is the only one, so the list comes back empty.
QStringList pdfPages(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    p.waitForFinished(30000);
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// Makes students times gradesEach rows, all in course C1. Numbers start at S00000, so with one
// grade each, row n of ReportAch is student n - 1. Grades start at 40, so with one grade each
// every student fails and is listed in Reportreject too.
void fillGrades(TestDatabase& db, int students, int gradesEach) {
    // One transaction around all the inserts, up to 4000 grades in these tests, spares a commit
    // for each row.
    db.exec(QStringLiteral("BEGIN"));
    db.addCourse(QStringLiteral("C1"), QStringLiteral("高等数学"), QStringLiteral("陈老师"));
    for (int i = 0; i < students; ++i) {
        const QString number = QStringLiteral("S%1").arg(i, 5, 10, QLatin1Char('0'));
        db.addStudent(number, QStringLiteral("学生%1").arg(i));
        for (int g = 0; g < gradesEach; ++g)
            db.addGrade(number, QStringLiteral("C1"), 40 + g, QString(), QString());
    }
    db.exec(QStringLiteral("COMMIT"));
}

} // namespace

class TestReportPreview : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void cleanup();
    void showsEachReportOnce_data();
    void showsEachReportOnce();
    void failureIsRaisedAndOpensNoWindow();
    void opensBeforeEveryPageIsLaidOut();
    void navigationAndZoom();
    void exportsWhatItShows();
    void printsTheChosenPages();
    void cancelIsNoFailure_data();
    void cancelIsNoFailure();
    void writeFailureIsAFailure_data();
    void writeFailureIsAFailure();
    void fullLastPageEndsTheReport();
    void pageSetupLaysOutAgain();
    void neverPrintsIntoTheDatabase();
};

// Runs after each test function, when its local database and fakes are already gone but a preview
// can still be open. Objects given to deleteLater() wait for an event loop, and none is running
// here, so their deletion is forced by hand; no window is then left waiting when the next test
// starts.
void TestReportPreview::cleanup() {
    platform::Forms::instance().unloadAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TestReportPreview::showsEachReportOnce_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("caption");
    QTest::newRow("学生自然状况") << int(ReportKind::DataReport1) << "DataReport1";
    QTest::newRow("学生各科成绩") << int(ReportKind::ReportAch)
                                  << "Taruvio - ReportAch (DataReport)";
    QTest::newRow("补考学生") << int(ReportKind::Reportreject)
                              << "Taruvio - Reportreject (DataReport)";
}

void TestReportPreview::showsEachReportOnce() {
    QFETCH(int, kind);
    TestDatabase db;
    // No grade below 60: Reportreject is empty and still shows its header.
    db.addStudent(QStringLiteral("S01"));
    db.addCourse(QStringLiteral("C1"), QStringLiteral("高等数学"));
    db.addGrade(QStringLiteral("S01"), QStringLiteral("C1"), 60, QString(), QString());
    auto show = [&]() -> ReportPreview* {
        switch (ReportKind(kind)) {
        case ReportKind::DataReport1:
            return DataReport1::Show();
        case ReportKind::ReportAch:
            return ReportAch::Show();
        case ReportKind::Reportreject:
            break;
        }
        return Reportreject::Show();
    };
    ReportPreview* first = show();
    QVERIFY(first);
    QTEST(first->windowTitle(), "caption");
    QCOMPARE(first->objectName(), layoutOf(ReportKind(kind)).name);
    QVERIFY(first->isVisible());
    QVERIFY(!first->isModal());
    QCOMPARE(first->windowModality(), Qt::NonModal);
    QVERIFY(platform::Forms::instance().isLoaded(first));
    // Waits by running the event loop, which the loading needs to go on.
    QTRY_VERIFY(first->document()->isComplete());
    QCOMPARE(first->document()->pageCount(), 1);
    const Page page = first->document()->page(0);
    QVERIFY(page.frame.reportHeader);
    // DataReport1 lists the one student and ReportAch the one grade. 60 is a pass, so Reportreject
    // has no row, but still its one page.
    QCOMPARE(page.frame.rowCount, ReportKind(kind) == ReportKind::Reportreject ? 0 : 1);
    // Showing it again brings the same window forward; it does not run the command again.
    QCOMPARE(show(), first);
    QCOMPARE(platform::Forms::instance().count(), 1);
}

void TestReportPreview::failureIsRaisedAndOpensNoWindow() {
    TestDatabase db(false);
    try {
        ReportAch::Show();
        // The error has to leave Show() as an exception: a normal return fails here, and a window
        // left behind fails at the count below.
        QFAIL("showing a report without its file succeeded");
    } catch (const data::DbError& error) {
        // On a server a database without the tables stands for the missing file.
        QVERIFY2(error.description().contains(TestDatabase::onServer()
                                                  ? QStringLiteral("数据库中没有表")
                                                  : QStringLiteral("db5.mdb")),
                 qPrintable(error.description()));
    }
    QCOMPARE(platform::Forms::instance().count(), 0);
}

void TestReportPreview::opensBeforeEveryPageIsLaidOut() {
    TestDatabase db;
    fillGrades(db, 2000, 2); // 4000 rows, 182 pages
    ReportAch* preview = ReportAch::Show();
    // The window is up with its first page while the rest still streams in.
    QVERIFY(preview->document()->pageCount() >= 1);
    // Has to be checked before the event loop runs again, as it does in the next line; by then the
    // loading may be over.
    QVERIFY(!preview->document()->isComplete());
    QTRY_VERIFY_WITH_TIMEOUT(preview->document()->isComplete(), 20000);
    QCOMPARE(preview->document()->rowCount(), 4000);
    // Rounds up the rows after the first page to whole pages of 23: - 22 takes off the first page,
    // + 22 does the rounding. 4000 / 23 is 173, so 174 pages.
    QCOMPARE(preview->document()->pageCount(), 1 + (4000 - 22 + 22) / 23);
    QVERIFY(preview->findChild<QLabel*>(QStringLiteral("pageCount"))
                ->text()
                .contains(QStringLiteral("共 %1 页").arg(preview->document()->pageCount())));
}

void TestReportPreview::navigationAndZoom() {
    TestDatabase db;
    fillGrades(db, 100, 1); // 5 pages
    ReportAch* preview = ReportAch::Show();
    QTRY_VERIFY(preview->document()->isComplete());
    // 22 rows on the first page leave 78, which take four more pages of 23: three full ones and
    // one with 9 rows.
    QCOMPARE(preview->document()->pageCount(), 5);
    auto* box = preview->findChild<QSpinBox*>(QStringLiteral("pageBox"));
    PageView* view = preview->view();
    // currentPage() counts from 0 and the page box from 1, so page 1 of the view shows as 2 in the
    // box.
    QCOMPARE(view->currentPage(), 0);
    preview->findChild<QAction*>(QStringLiteral("actionNext"))->trigger();
    QCOMPARE(view->currentPage(), 1);
    QCOMPARE(box->value(), 2);
    preview->findChild<QAction*>(QStringLiteral("actionLast"))->trigger();
    QCOMPARE(view->currentPage(), 4);
    preview->findChild<QAction*>(QStringLiteral("actionPrevious"))->trigger();
    QCOMPARE(view->currentPage(), 3);
    // The link works both ways: setting the box moves the view.
    box->setValue(2);
    QCOMPARE(view->currentPage(), 1);
    preview->findChild<QAction*>(QStringLiteral("actionFirst"))->trigger();
    QCOMPARE(view->currentPage(), 0);
    auto* zoom = preview->findChild<QComboBox*>(QStringLiteral("zoomBox"));
    zoom->setCurrentIndex(zoom->findText(QStringLiteral("200%")));
    QCOMPARE(view->scale(), 2.0);
    const QRect page = view->pageRect(0);
    // 11906 / 1440 is the page width in inches, about 8.27; it is multiplied by the view's dots
    // per inch and the scale of 2. At 96 dots per inch that gives 1587 pixels.
    QCOMPARE(page.width(), qRound(11906 / 1440.0 * view->logicalDpiX() * 2));
    // Zooming keeps the page in view.
    box->setValue(3);
    zoom->setCurrentIndex(zoom->findText(QStringLiteral("50%")));
    QCOMPARE(view->currentPage(), 2);
    view->grab(); // paints the pages in sight
}

void TestReportPreview::exportsWhatItShows() {
    TestDatabase db;
    fillGrades(db, 30, 1);
    FakeDialogs dialogs;
    FakeMessageBox boxes;
    QTemporaryDir out;
    // All 30 students have a grade of 40, so Reportreject lists every one of them, enough for two
    // pages. The export does not wait for isComplete() and must still write them all.
    Reportreject* preview = Reportreject::Show();
    // Cancelled: nothing written.
    preview->findChild<QAction*>(QStringLiteral("actionExport"))->trigger();
    QCOMPARE(dialogs.saveAsked, 1);
    QVERIFY(dialogs.suggestedPath.endsWith(QStringLiteral("Reportreject.pdf")));
    // A name without its suffix gets ".pdf".
    dialogs.savePath = out.filePath(QStringLiteral("补考名单"));
    preview->findChild<QAction*>(QStringLiteral("actionExport"))->trigger();
    QVERIFY(boxes.shown().isEmpty());
    const QStringList pages = pdfPages(out.filePath(QStringLiteral("补考名单.pdf")));
    QCOMPARE(pages.size(), 2);
    QVERIFY(pages[0].contains(QStringLiteral("不及格学生的名单（按学号排列）")));
    // 学生0 matches the first student alone, as no other number in these names begins with 0.
    QVERIFY(pages[0].contains(QStringLiteral("40")) && pages[0].contains(QStringLiteral("学生0")));
    QVERIFY(pages[1].contains(QStringLiteral("学生29")));
    // A folder that cannot be written to is reported, not passed over.
    dialogs.savePath = out.filePath(QStringLiteral("missing/r.pdf"));
    preview->findChild<QAction*>(QStringLiteral("actionExport"))->trigger();
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY(boxes.texts().first().contains(QStringLiteral("无法写入文件")));
    QCOMPARE(boxes.shown().first().title, platform::ApplicationTitle);
}

void TestReportPreview::printsTheChosenPages() {
    TestDatabase db;
    fillGrades(db, 100, 1); // 5 pages
    FakeDialogs dialogs;
    FakeMessageBox boxes;
    QTemporaryDir out;
    dialogs.printPath = out.filePath(QStringLiteral("printed.pdf"));
    dialogs.fromPage = 2;
    dialogs.toPage = 3;
    ReportAch* preview = ReportAch::Show();
    preview->findChild<QAction*>(QStringLiteral("actionPrint"))->trigger();
    QVERIFY(boxes.shown().isEmpty());
    const QStringList pages = pdfPages(dialogs.printPath);
    QCOMPARE(pages.size(), 2);
    // Page 2 starts with row 23, S00022; no report header after the first page.
    QVERIFY(pages[0].contains(QStringLiteral("S00022")));
    QVERIFY(!pages[0].contains(QStringLiteral("学生成绩清单")));
    // The first two pages hold 22 + 23 = 45 rows, so page 3 starts with row 46, S00045. Finding it
    // shows that the range ends with page 3 and that page 2 was not printed twice.
    QVERIFY(pages[1].contains(QStringLiteral("S00045")));
}

void TestReportPreview::cancelIsNoFailure_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("existing");
    QTest::newRow("导出 PDF") << "actionExport" << false;
    QTest::newRow("导出 PDF over an earlier file") << "actionExport" << true;
    QTest::newRow("打印 to a file") << "actionPrint" << false;
    QTest::newRow("打印 over an earlier file") << "actionPrint" << true;
}

// 取消 in the progress dialog stops the work as the operator asked: no error, no output, and
// a file already there stays as it was.
void TestReportPreview::cancelIsNoFailure() {
    QFETCH(QString, action);
    QFETCH(bool, existing);
    TestDatabase db;
    fillGrades(db, 100, 1); // 5 pages
    FakeDialogs dialogs;
    FakeMessageBox boxes;
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("成绩.pdf"));
    // One path for both dialogs lets the same test body serve export and print.
    dialogs.savePath = dialogs.printPath = path;
    const QByteArray earlier = "an earlier file";
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    ReportAch* preview = ReportAch::Show();
    QTRY_VERIFY(preview->document()->isComplete());

    // Presses 取消 as soon as the work lets the event loop run with its progress dialog up.
    int cancelled = 0;
    QTimer canceller;
    // With an interval of 0 the timer fires whenever events are processed. The work runs inside
    // trigger(), so the timer gets its turn only when the work itself lets events through.
    canceller.setInterval(0);
    connect(&canceller, &QTimer::timeout, preview, [&] {
        if (auto* progress = preview->findChild<QProgressDialog*>()) {
            progress->cancel();
            ++cancelled;
            canceller.stop();
        }
    });
    canceller.start();
    preview->findChild<QAction*>(action)->trigger();
    // Stopped here too in case it never met a dialog, since it would then cancel the second run
    // below.
    canceller.stop();
    // Shows that the work was in fact cancelled. With 0 it would have run through, and the checks
    // below would say nothing about cancelling.
    QCOMPARE(cancelled, 1);
    QVERIFY2(boxes.shown().isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('\n'))));
    QVERIFY(preview->statusBar()->currentMessage().isEmpty());
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
    // Nothing half-written is left beside it either.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), existing ? 1 : 0);
    // Cancelling does not close the window, and the next run goes through.
    QCoreApplication::processEvents();
    QVERIFY(preview->isVisible());
    preview->findChild<QAction*>(action)->trigger();
    QVERIFY(boxes.shown().isEmpty());
    QCOMPARE(pdfPages(path).size(), 5);
    // Hidden files are counted too, so a temporary file with a leading dot would be noticed.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

void TestReportPreview::writeFailureIsAFailure_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("existing");
    // Room for: a few kilobytes, or all of the PDF but its last bytes (lost in the file's last
    // buffer, which only the end writes out).
    QTest::addColumn<bool>("nearlyAll");
    QTest::addColumn<QString>("message");
    // The %1 in both messages stays open here; the test fills in the path in its native form.
    const QString exportFailed = QStringLiteral("无法写入文件 %1。请检查该位置是否可写。");
    const QString printFailed = QStringLiteral("无法在打印机“%1”上打印。请检查打印机是否可用。");
    QTest::newRow("导出 PDF, early") << "actionExport" << false << false << exportFailed;
    QTest::newRow("导出 PDF, at the end") << "actionExport" << false << true << exportFailed;
    QTest::newRow("导出 PDF over an earlier file, at the end")
        << "actionExport" << true << true << exportFailed;
    QTest::newRow("打印 to a file, early") << "actionPrint" << false << false << printFailed;
    QTest::newRow("打印 over an earlier file, early")
        << "actionPrint" << true << false << printFailed;
    QTest::newRow("打印 over an earlier file, at the end")
        << "actionPrint" << true << true << printFailed;
}

// A disk that fills (here: a file size limit) while the PDF is written fails the export or the
// print with its error, and leaves neither a partial file nor an earlier file harmed.
void TestReportPreview::writeFailureIsAFailure() {
    QFETCH(QString, action);
    QFETCH(bool, existing);
    QFETCH(bool, nearlyAll);
    QFETCH(QString, message);
    TestDatabase db;
    fillGrades(db, 100, 1); // 5 pages
    FakeDialogs dialogs;
    FakeMessageBox boxes;
    QTemporaryDir out;
    ReportAch* preview = ReportAch::Show();
    QTRY_VERIFY(preview->document()->isComplete());
    // The whole PDF's size, from a run that has room.
    dialogs.savePath = dialogs.printPath = out.filePath(QStringLiteral("whole.pdf"));
    // The size is measured with the same action, because export and print need not give files of
    // equal size.
    preview->findChild<QAction*>(action)->trigger();
    QVERIFY(boxes.shown().isEmpty());
    const qint64 whole = QFileInfo(dialogs.savePath).size();
    // Both limits below build on this: 4096 has to stop the write early, and whole - 64 near its
    // end.
    QVERIFY(whole > 16384);
    // The measured file and its status message are cleared away, so that the file count and the
    // status bar check below see the failing run alone.
    QVERIFY(QFile::remove(dialogs.savePath));
    preview->statusBar()->clearMessage();

    const QString path = out.filePath(QStringLiteral("成绩.pdf"));
    dialogs.savePath = dialogs.printPath = path;
    const QByteArray earlier = "an earlier file";
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(earlier);
    }
    {
        // The limit is meant for this block only: the last run below needs room to write again.
        FileSizeLimit limit(nearlyAll ? whole - 64 : 4096);
        QVERIFY(limit.isSet());
        preview->findChild<QAction*>(action)->trigger();
    }
    // Comparing the whole list allows one message and no more, with its full text.
    QCOMPARE(boxes.texts(), QStringList{message.arg(QDir::toNativeSeparators(path))});
    QCOMPARE(boxes.shown().first().title, platform::ApplicationTitle);
    QVERIFY(preview->statusBar()->currentMessage().isEmpty());
    if (existing) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), earlier);
    } else {
        QVERIFY(!QFileInfo::exists(path));
    }
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden).size(), existing ? 1 : 0);
    // With room again the same action goes through.
    boxes.clear();
    preview->findChild<QAction*>(action)->trigger();
    QVERIFY2(boxes.shown().isEmpty(), qPrintable(boxes.texts().join(QLatin1Char('\n'))));
    QCOMPARE(pdfPages(path).size(), 5);
}

// DataReport1 holds 14 students on its first page and 16 on the next: 30 fill two pages, and
// its empty report footer adds no third page of headings alone.
void TestReportPreview::fullLastPageEndsTheReport() {
    TestDatabase db;
    db.exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < 30; ++i)
        db.addStudent(QStringLiteral("S%1").arg(i, 5, 10, QLatin1Char('0')),
                      QStringLiteral("学生%1").arg(i));
    db.exec(QStringLiteral("COMMIT"));
    FakeDialogs dialogs;
    FakeMessageBox boxes;
    QTemporaryDir out;
    dialogs.savePath = out.filePath(QStringLiteral("学生.pdf"));
    DataReport1* preview = DataReport1::Show();
    QTRY_VERIFY(preview->document()->isComplete());
    // 14 + 16 = 30, so the second page is exactly full and the report footer has to share it with
    // the rows.
    QCOMPARE(preview->document()->pageCount(), 2);
    const Page last = preview->document()->page(1);
    QCOMPARE(last.frame.rowCount, 16);
    QVERIFY(last.frame.reportFooter);
    QVERIFY(preview->findChild<QLabel*>(QStringLiteral("pageCount"))
                ->text()
                .contains(QStringLiteral("共 2 页")));
    preview->findChild<QAction*>(QStringLiteral("actionExport"))->trigger();
    QVERIFY(boxes.shown().isEmpty());
    const QStringList pages = pdfPages(dialogs.savePath);
    QCOMPARE(pages.size(), 2);
    QVERIFY(pages[1].contains(QStringLiteral("学号:")));
    // Numbers start at S00000, so the first page ends with S00013 and the second runs from S00014
    // to S00029.
    QVERIFY(pages[1].contains(QStringLiteral("S00014")) &&
            pages[1].contains(QStringLiteral("S00029")));
}

void TestReportPreview::pageSetupLaysOutAgain() {
    TestDatabase db;
    fillGrades(db, 100, 1);
    FakeDialogs dialogs;
    ReportAch* preview = ReportAch::Show();
    QTRY_VERIFY(preview->document()->isComplete());
    QCOMPARE(preview->document()->pageCount(), 5);
    // FakeDialogs answers with landscape. No wait follows, so the new layout has to be in place
    // when trigger() returns. The count below comes to 1 + 100 / 14 = 8: the 87 rows after the
    // first page fill six pages of 14 and leave 3 for one more.
    preview->findChild<QAction*>(QStringLiteral("actionPageSetup"))->trigger();
    const PageGeometry& g = preview->document()->geometry();
    QVERIFY(g.width > g.height);
    // Landscape A4 holds 13 rows below the headers on the first page, 14 after.
    QCOMPARE(preview->document()->pageCount(), 1 + (100 - 13 + 13) / 14);
    QCOMPARE(preview->document()->rowCount(), 100);
}

// Printing to a file that is the database would truncate the file the program saves into.
void TestReportPreview::neverPrintsIntoTheDatabase() {
    if (TestDatabase::onServer())
        QSKIP("a property of the db5.mdb file: a server's data is no file here");
    TestDatabase db;
    fillGrades(db, 3, 1);
    FakeDialogs dialogs;
    FakeMessageBox boxes;
    // Identity and size complement each other: another file put in its place changes the identity,
    // and truncating it in place changes the size.
    const std::optional<data::FileIdentity> before = data::identifyFile(db.path());
    const qint64 size = QFileInfo(db.path()).size();
    dialogs.printPath = db.path();
    ReportAch* preview = ReportAch::Show();
    QTRY_VERIFY(preview->document()->isComplete());
    // The fake dialog accepts this path, so the refusal has to come from the preview, before the
    // printer opens the file for writing.
    preview->findChild<QAction*>(QStringLiteral("actionPrint"))->trigger();
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY2(boxes.shown().first().text.contains(QStringLiteral("正在使用的数据库文件")),
             qPrintable(boxes.shown().first().text));
    QVERIFY(data::identifyFile(db.path()) == before);
    QCOMPARE(QFileInfo(db.path()).size(), size);
    QCOMPARE(db.rows(QStringLiteral("SELECT count(*) FROM 学生")), QStringList({"3"}));
}

QTEST_MAIN(TestReportPreview)
#include "tst_reportpreview.moc"
