// 成绩统计's window: the figures its grid shows and exports for a small school, on the file and
// again on a server, a class's courses, its charts on the preview's page, and the window and its
// preview on a 1366×768 screen (the offscreen platform's screen is set to that size).
#include "platform/DataGrid.h"
#include "platform/FileDialog.h"
#include "platform/Forms.h"
#include "platform/RecordsetModel.h"
#include "reports/PageView.h"
#include "reports/ReportDocument.h"
#include "reports/StatisticsChart.h"
#include "reports/StatisticsModel.h"
#include "reports/StatisticsReport.h"
#include "reports/frmStatistics.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace reports;

namespace {

// Runs the statistics window against a small database that init builds anew for each test. A test
// opens the form, clicks Command1 to work out the figures, and then reads them from the grid's
// model, from an exported file or as painted pixels. The chart follows the grid's current row, and
// Command2 carries the figures to the preview, so Command1 has to be clicked before either is
// looked at. This fake stands in for the file dialog while an instance lives. In cleanup the forms
// go before the connection, and the database goes last.
class FakeFileDialog final : public platform::FileDialogService {
public:
    FakeFileDialog() { platform::installFileDialogService(this); }
    ~FakeFileDialog() override { platform::installFileDialogService(nullptr); }
    QString saveFileName(QWidget*, const platform::SaveFileRequest&) override { return answer; }
    QString answer;
};

// Pixels painted in the bars' colour.
int barPixels(const QImage& image) {
    // The colour must match exactly, so pixels blended with the background at a bar's edge are not
    // counted. The tests therefore ask only for some or none, not for a certain number.
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == ChartBarColor)
                ++n;
    return n;
}

} // namespace

class TestStatisticsWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init();
    void cleanup();
    void gridShowsEachCourse_data();
    void gridShowsEachCourse();
    void exportsTheStoredFigures();
    void chartOfTheChosenCourseInWindowAndPreview();
    void classChartsNameTheClass();
    void classListsItsCourses_data();
    void classListsItsCourses();
    void chosenCourseStaysWhileListed();
    void fitsA1366x768Screen();

private:
    frmStatistics* open();
    // C03 graded in 一班 only; C02 in 三班 only, without a score.
    void addClassCourses();
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;
};

void TestStatisticsWindow::init() {
    m_db = std::make_unique<TestDatabase>();
    m_boxes = std::make_unique<FakeMessageBox>();
    // Session state outlives a single test, so it is reset before OpenDatabase sets it up for the
    // new database.
    session::ResetSharedState();
    // C01: 59.5, 60 and 95 in two classes and one grade without a score; C02: nobody.
    m_db->addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
    m_db->addCourse(QStringLiteral("C02"), QStringLiteral("线性代数"));
    m_db->addStudent(QStringLiteral("A1"), QStringLiteral("甲"), QStringLiteral("一班"));
    m_db->addStudent(QStringLiteral("A2"), QStringLiteral("乙"), QStringLiteral("一班"));
    m_db->addStudent(QStringLiteral("B1"), QStringLiteral("丙"), QStringLiteral("二班"));
    m_db->addStudent(QStringLiteral("B2"), QStringLiteral("丁"), QStringLiteral("二班"));
    // Half a point below 60 tells the two sides of the pass mark apart: with 60.0 passing and 59.5
    // not, the pass rate is 2 of 3. Rounding the score before judging it would give 3 of 3.
    m_db->addGrade(QStringLiteral("A1"), QStringLiteral("C01"), 59.5, QStringLiteral("高等数学"),
                   QStringLiteral("不及格"));
    m_db->addGrade(QStringLiteral("A2"), QStringLiteral("C01"), 60.0, QStringLiteral("高等数学"),
                   QStringLiteral("及格"));
    m_db->addGrade(QStringLiteral("B1"), QStringLiteral("C01"), 95.0, QStringLiteral("高等数学"),
                   QStringLiteral("优异"));
    m_db->addGrade(QStringLiteral("B2"), QStringLiteral("C01"), QVariant(),
                   QStringLiteral("高等数学"), QString());
    // A failed comparison here keeps the test function from running, so no test works on a session
    // that did not open.
    QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
}

void TestStatisticsWindow::cleanup() {
    // The forms are unloaded and their pending deletions carried out while the connection is still
    // open. Only then is it closed, and the database is dropped once nothing uses it.
    platform::Forms::instance().unloadAll();
    formtesting::flushDeletes();
    session::CloseDbConnection();
    m_boxes.reset();
    m_db.reset();
}

frmStatistics* TestStatisticsWindow::open() {
    frmStatistics* form = platform::Forms::instance().show<frmStatistics>();
    return form;
}

void TestStatisticsWindow::gridShowsEachCourse_data() {
    QTest::addColumn<QString>("course"); // the item of Combo1 chosen
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("allCourses"); // Check1
    QTest::addColumn<QList<QStringList>>("rows");
    // Mean 71.5; deviations −12, −11.5, 23.5; population deviation √(828.5 / 3) = 16.618…
    const QStringList c01 = {"C01",   "高等数学", "3", "71.5", "60.0", "95.0", "59.5", "16.6",
                             "66.7%", "1",        "1", "0",    "0",    "1",    "1",    "0"};
    // Nobody sat it: counts of 0, and no figure where one would divide by the count.
    const QStringList c02 = {"C02", "线性代数", "0", "—", "—", "—", "—", "—",
                             "—",   "0",        "0", "0", "0", "0", "0", "0"};
    QTest::newRow("every course, whole school") << "全部课程"
                                                << "全部班级" << false
                                                << QList<QStringList>{c01, c02};
    QTest::newRow("one course") << "C02 线性代数"
                                << "全部班级" << false << QList<QStringList>{c02};
    // 二班: 95 and the grade without a score.
    const QStringList c01Of2 = {"C01",    "高等数学", "1", "95.0", "95.0", "95.0", "95.0", "0.0",
                                "100.0%", "0",        "1", "0",    "0",    "0",    "0",    "0"};
    QTest::newRow("one class") << "C01 高等数学"
                               << "二班" << false << QList<QStringList>{c01Of2};
    // A class lists only the courses it has grades in; C02 comes back when every course is
    // asked for.
    QTest::newRow("every course, one class") << "全部课程"
                                             << "二班" << false << QList<QStringList>{c01Of2};
    QTest::newRow("every course, one class, all shown")
        << "全部课程"
        << "二班" << true << QList<QStringList>{c01Of2, c02};
    QTest::newRow("one course the class has no grades in")
        << "C02 线性代数"
        << "一班" << false << QList<QStringList>{};
    QTest::newRow("one course the class has no grades in, all shown")
        << "C02 线性代数"
        << "一班" << true << QList<QStringList>{c02};
}

void TestStatisticsWindow::gridShowsEachCourse() {
    QFETCH(QString, course);
    QFETCH(QString, className);
    QFETCH(bool, allCourses);
    QFETCH(QList<QStringList>, rows);
    frmStatistics* form = open();
    QVERIFY(form);
    QVERIFY(form->Label3->text().contains(QStringLiteral("总体标准差")));
    // The class and the switch first: they decide which courses Combo1 offers.
    form->Combo2->setCurrentIndex(form->Combo2->findText(className));
    form->Check1->setChecked(allCourses);
    if (rows.isEmpty()) {
        // A course the class has no grades in is not offered to be chosen.
        QCOMPARE(form->Combo1->findText(course), -1);
        return;
    }
    QVERIFY(form->Combo1->findText(course) >= 0);
    form->Combo1->setCurrentIndex(form->Combo1->findText(course));
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    QVERIFY2(m_boxes->shown().isEmpty(), qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));
    QAbstractItemModel* grid = form->DataGrid1->model();
    QCOMPARE(grid, static_cast<QAbstractItemModel*>(form->model()));
    QList<QStringList> shown;
    for (int r = 0; r < grid->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < grid->columnCount(); ++c)
            row << grid->index(r, c).data().toString();
        shown << row;
    }
    QCOMPARE(shown, rows);
    QCOMPARE(grid->headerData(7, Qt::Horizontal).toString(), QStringLiteral("标准差"));
}

void TestStatisticsWindow::exportsTheStoredFigures() {
    frmStatistics* form = open();
    // Neither list is touched, so the export covers what the form chooses on opening: both
    // courses.
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    QTemporaryDir dir;
    FakeFileDialog dialog;
    dialog.answer = dir.filePath(QStringLiteral("成绩统计.csv"));
    QVERIFY(form->DataGrid1->exportCsv());
    QFile file(dialog.answer);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Splitting at CR LF also checks the line ends, since a file with bare line feeds would stay
    // in one piece. A line break at the end leaves an empty last piece, hence "at least" three
    // below.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    QVERIFY(lines.size() >= 3);
    QVERIFY(lines.at(0).contains(QStringLiteral("课程号,课程名称,人数,平均分")));
    // The figures as stored, unrounded: the rounding is the grid's display only.
    const QStringList c01 = lines.at(1).split(QLatin1Char(','));
    // value() gives an empty text for a missing column, which converts to 0 and fails the
    // comparison rather than stopping the program.
    QCOMPARE(c01.value(3).toDouble(), 71.5);
    // QCOMPARE allows doubles only a tiny relative difference, so the 16.6 of the grid would not
    // pass for 16.618….
    QCOMPARE(c01.value(7).toDouble(), std::sqrt(828.5 / 3));
    // The pass rate is exported as a fraction, 0.666…, where the grid shows 66.7%.
    QCOMPARE(c01.value(8).toDouble(), 2.0 / 3);
    QCOMPARE(lines.at(2).split(QLatin1Char(',')).value(3), QStringLiteral("—"));

    dialog.answer = dir.filePath(QStringLiteral("成绩统计.xlsx"));
    QVERIFY(form->DataGrid1->exportXlsx());
    QVERIFY(QFile::exists(dialog.answer));
    // The message counts courses, not lines of the file: the heading is left out of the 2. Taking
    // the last text skips whatever the CSV export may have reported before.
    QVERIFY(m_boxes->texts().last().startsWith(QStringLiteral("已导出 2 行")));
}

void TestStatisticsWindow::chartOfTheChosenCourseInWindowAndPreview() {
    frmStatistics* form = open();
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    // The first course is chosen at first: its bars are painted in the window.
    QVERIFY(form->Chart1->figures());
    QCOMPARE(form->Chart1->figures()->courseNumber, QStringLiteral("C01"));
    // A fixed size gives the bars room whatever the window's layout has allotted, and grab() then
    // paints the chart at that size.
    form->Chart1->resize(600, 240);
    QVERIFY(barPixels(form->Chart1->grab().toImage()) > 0);
    // The second has no grades: no bar at all.
    form->DataGrid1->setCurrentIndex(form->model()->index(1, 0));
    // Moving the current row is enough; the chart changes without another click on Command1.
    QCOMPARE(form->Chart1->figures()->courseNumber, QStringLiteral("C02"));
    QCOMPARE(barPixels(form->Chart1->grab().toImage()), 0);

    form->DataGrid1->setCurrentIndex(form->model()->index(0, 0));
    QTest::mouseClick(form->Command2, Qt::LeftButton);
    auto* preview = platform::Forms::instance().find<StatisticsReport>();
    QVERIFY(preview);
    QVERIFY(preview->isVisible());
    PagedDocument* document = preview->document();
    // The page count is final only for a complete document, so this is checked before counting.
    QVERIFY(document && document->isComplete());
    QCOMPARE(document->pageCount(), 1);
    const Page page = document->page(0);
    QCOMPARE(page.charts.size(), 2);
    QCOMPARE(page.charts.at(0).figures.courseNumber, QStringLiteral("C01"));
    // Painted as the preview paints its pages: the bars are on the page, under the table.
    QImage image(1123, 794, QImage::Format_RGB32);
    {
        // The inner block ends the painter before the image's pixels are read.
        QPainter painter(&image);
        renderPage(painter, *document, 0, QRectF(image.rect()));
    }
    QVERIFY(barPixels(image) > 0);
    // Cuts off the part of the image above the first chart. The page is landscape, so its height
    // is A4's width and 794 pixels stand for A4WidthTwips: a chart starting halfway down is cut at
    // row 397. Truncating to int keeps the strip from reaching into the chart.
    QImage tableOnly =
        image.copy(0, 0, image.width(), int(page.charts.at(0).rect.top() * 794.0 / A4WidthTwips));
    // With no bar colour above the chart, the pixels counted on the whole page must come from the
    // charts and not from the table.
    QCOMPARE(barPixels(tableOnly), 0);
    // And in the preview's own view of the page.
    preview->resize(900, 700);
    // Fitting the whole page into the view brings the charts into the visible part, which is all
    // that grabbing the viewport can show.
    preview->view()->setFit(PageView::Fit::Page);
    QVERIFY(barPixels(preview->view()->viewport()->grab().toImage()) > 0);

    // Asked again for another course, the same preview shows its figures.
    form->Combo1->setCurrentIndex(form->Combo1->findText(QStringLiteral("C02 线性代数")));
    // The new choice reaches the figures only through Command1, so it is clicked again before the
    // preview is asked for.
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    QTest::mouseClick(form->Command2, Qt::LeftButton);
    QCOMPARE(platform::Forms::instance().find<StatisticsReport>(), preview);
    // The document is fetched from the preview again, because the pointer taken earlier need not
    // be the one shown after the second request.
    QCOMPARE(preview->document()->page(0).charts.at(0).figures.courseNumber, QStringLiteral("C02"));
}

void TestStatisticsWindow::classChartsNameTheClass() {
    frmStatistics* form = open();
    form->Combo2->setCurrentIndex(form->Combo2->findText(QStringLiteral("二班")));
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    QCOMPARE(form->model()->rowCount(), 1);
    QCOMPARE(form->Chart1->className(), QStringLiteral("二班"));
    // The switch shows the other courses at once, without asking again.
    form->Check1->setChecked(true);
    QCOMPARE(form->model()->rowCount(), 2);
    form->Check1->setChecked(false);
    QCOMPARE(form->model()->rowCount(), 1);

    // One course listed: its figures and charts on one page, under the class's heading.
    QTest::mouseClick(form->Command2, Qt::LeftButton);
    auto* preview = platform::Forms::instance().find<StatisticsReport>();
    QVERIFY(preview && preview->document());
    QCOMPARE(preview->document()->pageCount(), 1);
    const Page page = preview->document()->page(0);
    QCOMPARE(page.charts.size(), 2);
    for (const PlacedChart& chart : page.charts) {
        QCOMPARE(chart.className, QStringLiteral("二班"));
        QCOMPARE(chart.figures.courseNumber, QStringLiteral("C01"));
    }
    QString scope;
    for (const PlacedItem& item : page.items)
        if (item.control == QStringLiteral("scope"))
            scope = item.text;
    QVERIFY2(scope.startsWith(QStringLiteral("课程:C01 高等数学    班级:二班    打印日期:")),
             qPrintable(scope));
}

void TestStatisticsWindow::addClassCourses() {
    m_db->addCourse(QStringLiteral("C03"), QStringLiteral("概率论"));
    m_db->addStudent(QStringLiteral("C1"), QStringLiteral("戊"), QStringLiteral("三班"));
    m_db->addGrade(QStringLiteral("A1"), QStringLiteral("C03"), 88.0, QStringLiteral("概率论"),
                   QStringLiteral("良好"));
    m_db->addGrade(QStringLiteral("C1"), QStringLiteral("C02"), QVariant(),
                   QStringLiteral("线性代数"), QString());
}

namespace {

QStringList items(const QComboBox* box) {
    QStringList all;
    for (int i = 0; i < box->count(); ++i)
        all << box->itemText(i);
    return all;
}

} // namespace

// With a class chosen Combo1 lists the courses that class has grades in (a grade without a score
// too), the same ones the grid keeps for it; the switch lists every course again.
void TestStatisticsWindow::classListsItsCourses_data() {
    QTest::addColumn<QString>("className");
    QTest::addColumn<bool>("everyCourse");
    QTest::addColumn<QStringList>("courses");
    const QStringList all = {"C01 高等数学", "C02 线性代数", "C03 概率论"};
    QTest::newRow("the whole school") << "全部班级" << false << all;
    QTest::newRow("a class with two courses") << "一班" << false
                                              << QStringList{"C01 高等数学", "C03 概率论"};
    QTest::newRow("a class with one") << "二班" << false << QStringList{"C01 高等数学"};
    QTest::newRow("a grade without a score") << "三班" << false << QStringList{"C02 线性代数"};
    QTest::newRow("every course asked for") << "二班" << true << all;
}

void TestStatisticsWindow::classListsItsCourses() {
    QFETCH(QString, className);
    QFETCH(bool, everyCourse);
    QFETCH(QStringList, courses);
    addClassCourses();
    frmStatistics* form = open();
    QVERIFY(form);
    form->Combo2->setCurrentIndex(form->Combo2->findText(className));
    form->Check1->setChecked(everyCourse);
    QCOMPARE(items(form->Combo1), QStringList{QStringLiteral("全部课程")} + courses);
    QCOMPARE(form->Combo1->currentIndex(), 0);
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    QStringList rows;
    for (int r = 0; r < form->model()->rowCount(); ++r)
        rows << form->model()->index(r, 0).data().toString() + QLatin1Char(' ') +
                    form->model()->index(r, 1).data().toString();
    QCOMPARE(rows, courses);
    // Each course listed for the class has grades of it.
    for (int i = 1; !everyCourse && i < form->Combo1->count(); ++i) {
        form->Combo1->setCurrentIndex(i);
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        QCOMPARE(form->model()->rowCount(), 1);
        const CourseFigures& figures = form->model()->figures().first();
        QVERIFY(figures.count + figures.ungraded > 0);
    }
}

// The course chosen stays chosen through a change of class that still lists it, and falls back
// to 全部课程 where the class has no grades in it; the switch brings it back.
void TestStatisticsWindow::chosenCourseStaysWhileListed() {
    addClassCourses();
    frmStatistics* form = open();
    QVERIFY(form);
    form->Combo1->setCurrentIndex(form->Combo1->findText(QStringLiteral("C03 概率论")));
    form->Combo2->setCurrentIndex(form->Combo2->findText(QStringLiteral("一班")));
    QCOMPARE(form->Combo1->currentText(), QStringLiteral("C03 概率论"));
    form->Combo2->setCurrentIndex(form->Combo2->findText(QStringLiteral("二班")));
    QCOMPARE(form->Combo1->currentText(), QStringLiteral("全部课程"));
    form->Check1->setChecked(true);
    QCOMPARE(form->Combo1->count(), 4);
    form->Combo1->setCurrentIndex(form->Combo1->findText(QStringLiteral("C02 线性代数")));
    form->Check1->setChecked(false);
    QCOMPARE(form->Combo1->currentText(), QStringLiteral("全部课程"));
    QCOMPARE(items(form->Combo1), (QStringList{QStringLiteral("全部课程"),
                                               QStringLiteral("C01 高等数学")}));
}

// On a 1366×768 screen the window and its preview lie wholly on the screen, with room for a
// window manager's title bar and borders, and neither is squeezed below what its layout needs.
void TestStatisticsWindow::fitsA1366x768Screen() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    if (screen->geometry().size() != QSize(1366, 768))
        QSKIP("needs the offscreen platform's screen set to 1366×768");
    const QRect available = screen->availableGeometry();
    frmStatistics* form = open();
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    QTest::mouseClick(form->Command2, Qt::LeftButton);
    auto* preview = platform::Forms::instance().find<StatisticsReport>();
    QVERIFY(preview && preview->isVisible());
    QCoreApplication::processEvents();
    for (QWidget* window : {static_cast<QWidget*>(form), static_cast<QWidget*>(preview)}) {
        const QRect framed = window->geometry().marginsAdded(FrameAllowance);
        QVERIFY2(available.contains(framed),
                 qPrintable(QStringLiteral("%1 at %2,%3 %4×%5")
                                .arg(window->objectName())
                                .arg(framed.x())
                                .arg(framed.y())
                                .arg(framed.width())
                                .arg(framed.height())));
        QVERIFY(available.contains(window->frameGeometry()));
        const QSize needed = window->minimumSizeHint();
        QVERIFY2(needed.width() <= window->width() && needed.height() <= window->height(),
                 qPrintable(window->objectName()));
    }
    // The charts keep a readable height beside the grid.
    QVERIFY(form->Chart1->height() >= form->Chart1->minimumHeight());
    QVERIFY(form->Chart1->height() >= 220);
}

// The offscreen platform's screen is 800×800 unless told otherwise: these tests run on the
// small laptop screen a school office has.
int main(int argc, char** argv) {
    QTemporaryDir configDir;
    const QString config = configDir.filePath(QStringLiteral("screen.json"));
    {
        QFile file(config);
        if (file.open(QIODevice::WriteOnly))
            file.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366,
                "height": 768, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    }
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(config));
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestStatisticsWindow test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_statisticswindow.moc"
