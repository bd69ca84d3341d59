// 成绩单: one student a page for a student, a class or the whole school, through the reports'
// preview; nobody to print gives a message and no preview; on the file and again on a server.
#include "data/SchoolDetails.h"
#include "platform/Forms.h"
#include "reports/ReportDialogs.h"
#include "reports/ReportDocument.h"
#include "reports/Transcript.h"
#include "reports/TranscriptExport.h"
#include "reports/frmTranscript.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

using namespace reports;

namespace {

// A page's texts, each by the name of the box that prints it.
QMap<QString, QString> textsOf(const Page& page) {
    // insert() replaces an earlier entry, so where a box is printed once per grade line only the
    // last text stays. Look up boxes that occur once on a page here, and use gradeLines() for the
    // table.
    QMap<QString, QString> texts;
    for (const PlacedItem& item : page.items)
        texts.insert(item.control, item.text);
    return texts;
}

// The grade lines of a page: course, teacher, score, remark.
QList<QStringList> gradeLines(const Page& page) {
    // Depends on the order of the items: a txt课程名称 opens a line and the three other boxes are
    // appended to the line opened last, so a course name has to come before its teacher, score and
    // remark. A blank score still adds an entry, which keeps the columns of the line in place.
    QList<QStringList> lines;
    for (const PlacedItem& item : page.items) {
        if (item.control == QStringLiteral("txt课程名称"))
            lines << QStringList{item.text};
        else if (item.control == QStringLiteral("txt授课老师") ||
                 item.control == QStringLiteral("txt成绩") ||
                 item.control == QStringLiteral("txt备注"))
            lines.last() << item.text;
    }
    return lines;
}

// Answers the preview's file dialog.
class FakeDialogs final : public ReportDialogService {
public:
    // Installs itself for as long as it lives and leaves no service behind. Use one at a time: the
    // end of one clears the service, whichever was installed last.
    FakeDialogs() { installReportDialogService(this); }
    ~FakeDialogs() override { installReportDialogService(nullptr); }
    QString saveFileName(QWidget*, const QString&, const QString& suggestedPath,
                         const QString&) override {
        suggested = suggestedPath;
        return savePath;
    }
    // Changes the printer and returns true only when landscape is set; otherwise the printer is
    // left as it came and the answer is false.
    bool pageSetup(QWidget*, QPrinter& printer) override {
        if (landscape)
            printer.setPageOrientation(QPageLayout::Landscape);
        return landscape;
    }
    bool print(QWidget*, QPrinter&) override { return false; }
    QString folderName(QWidget*, const QString&, const QString&) override { return folder; }
    QString savePath;
    QString folder;
    QString suggested;
    bool landscape = false;
};

// The pages of a PDF as pdftotext reads them; empty when it cannot.
QStringList pdfPages(const QString& path) {
    // A program that cannot be started makes waitForFinished() return false, so a missing
    // pdftotext, one slower than 30 seconds and one that reports an error all give the same empty
    // list. The last argument "-" sends the text to standard output.
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    // pdftotext ends each page with a form feed, so two pages split into three pieces, the last
    // one empty. Dropping that piece makes the size of the list the number of pages.
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// A file that cannot be opened and an empty file both give an empty array, so compare with text
// that is not empty to show that the file is there. A link is followed to its target.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test calls init() and cleanup() around each data row as well as each test, so each row starts
// from the same small school and may change it freely.
class TestTranscript : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init();
    void cleanup();
    void oneStudentAPage_data();
    void oneStudentAPage();
    void nobodyToPrint_data();
    void nobodyToPrint();
    void manyGradesGoOnOverPages();
    void pagesFollowFromTheGradeCounts();
    void exportsWithChineseText();
    void headedBySchoolDetails_data();
    void headedBySchoolDetails();
    void pagesNumberedPerStudentInThePdf();
    void oneFilePerStudent();
    void fileNames_data();
    void fileNames();

private:
    TranscriptReport* request(const QString& option, const QString& text);
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;
};

// A failed check in here keeps the test itself from running. Tests rely on the exact numbers of
// students and grades below, so an addition here changes their expected pages.
void TestTranscript::init() {
    m_db = std::make_unique<TestDatabase>();
    m_boxes = std::make_unique<FakeMessageBox>();
    session::ResetSharedState();
    m_db->addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"), QStringLiteral("陈老师"));
    m_db->addCourse(QStringLiteral("C02"), QStringLiteral("线性代数"), QStringLiteral("王老师"));
    m_db->addCourse(QStringLiteral("C03"), QStringLiteral("大学英语"), QStringLiteral("李老师"));
    m_db->addStudent(QStringLiteral("A1"), QStringLiteral("甲"), QStringLiteral("一班"));
    m_db->addStudent(QStringLiteral("A2"), QStringLiteral("乙"), QStringLiteral("一班"));
    m_db->addStudent(QStringLiteral("B1"), QStringLiteral("丙"), QStringLiteral("二班"));
    // A1: a resit, a pass, a grade without a score, and one whose course has been deleted
    // since (it keeps the name it was entered with). A2 has no grades.
    m_db->addGrade(QStringLiteral("A1"), QStringLiteral("C02"), 88.5, QStringLiteral("线性代数"),
                   QStringLiteral("良好"));
    // Entered after C02 on purpose of the order test: a page that lists C01 first has sorted by
    // 课程号 and not kept the order of entry.
    m_db->addGrade(QStringLiteral("A1"), QStringLiteral("C01"), 59.5, QStringLiteral("高等数学"),
                   QStringLiteral("不及格"));
    m_db->addGrade(QStringLiteral("A1"), QStringLiteral("C03"), QVariant(),
                   QStringLiteral("大学英语"), QString());
    // No course C09 is added above, so there is no teacher to find, and oneStudentAPage() expects
    // that cell to be blank.
    m_db->addGrade(QStringLiteral("A1"), QStringLiteral("C09"), 70.0, QStringLiteral("旧课程"),
                   QStringLiteral("中等"));
    // B1's one grade is counted by the tests that add more: 70 more make 71, and a full page more
    // makes one line too many for a page.
    m_db->addGrade(QStringLiteral("B1"), QStringLiteral("C01"), 91.0, QStringLiteral("高等数学"),
                   QStringLiteral("优异"));
    QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
}

// Undoes init() from the outside in: the forms go before the session's connection, and the
// connection before the database it is open on. Qt Test calls this after a failed test too, so a
// test may return early without tidying up.
void TestTranscript::cleanup() {
    platform::Forms::instance().unloadAll();
    formtesting::flushDeletes();
    session::CloseDbConnection();
    m_boxes.reset();
    m_db.reset();
}

// Works the form as a user would: picks the option, fills in the box that belongs to it and
// presses the button. Option3 has no box, so text is ignored for it. A null result means that the
// form did not show or that no preview was opened; the texts in m_boxes tell a refusal apart.
TranscriptReport* TestTranscript::request(const QString& option, const QString& text) {
    frmTranscript* form = platform::Forms::instance().show<frmTranscript>();
    if (!form)
        return nullptr;
    form->findChild<QRadioButton*>(option)->setChecked(true);
    if (option == QStringLiteral("Option1"))
        form->Text1->setText(text);
    else if (option == QStringLiteral("Option2"))
        form->Combo1->setEditText(text);
    // The click is handled before mouseClick() returns, so the preview, if there is to be one, can
    // be looked for on the next line.
    QTest::mouseClick(form->Command1, Qt::LeftButton);
    TranscriptReport* preview = platform::Forms::instance().find<TranscriptReport>();
    // Reads the students to the end, so that the page counts the tests compare are final and not
    // those of a document still loading.
    if (preview)
        preview->document()->fetchAll();
    return preview;
}

// Qt Test stores a bare literal as a QString, which is why the text columns need no
// QStringLiteral.
void TestTranscript::oneStudentAPage_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("students"); // one a page, in 学号 order
    QTest::newRow("a class") << "Option2"
                             << "一班" << QStringList{"A1", "A2"};
    QTest::newRow("a student with grades") << "Option1"
                                           << "A1" << QStringList{"A1"};
    // The blanks around the number are deliberate: the student must be found as A2 all the same.
    QTest::newRow("a student without grades") << "Option1"
                                              << " A2 " << QStringList{"A2"};
    QTest::newRow("the whole school") << "Option3"
                                      << "" << QStringList{"A1", "A2", "B1"};
}

// Page i belongs to student i only because nobody in the small school has more grades than one
// page holds; A1 has the most, with four.
void TestTranscript::oneStudentAPage() {
    QFETCH(QString, option);
    QFETCH(QString, text);
    QFETCH(QStringList, students);
    TranscriptReport* preview = request(option, text);
    // When the request is refused the reason is in a message box, so its text is printed as the
    // explanation of the failure.
    QVERIFY2(preview, qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));
    QVERIFY(m_boxes->shown().isEmpty());
    QVERIFY(preview->isVisible());
    PagedDocument* document = preview->document();
    QVERIFY(document->isComplete());
    QCOMPARE(document->pageCount(), students.size());
    for (int i = 0; i < students.size(); ++i) {
        const Page page = document->page(i);
        const QMap<QString, QString> texts = textsOf(page);
        QCOMPARE(texts.value(QStringLiteral("Title")), QStringLiteral("学生成绩单"));
        QCOMPARE(texts.value(QStringLiteral("txt学号")), QStringLiteral("学号:") + students.at(i));
        QVERIFY(texts.value(QStringLiteral("txt专业")).endsWith(QStringLiteral("计算机科学")));
        QVERIFY(texts.value(QStringLiteral("Printed")).startsWith(QStringLiteral("打印日期:")));
        // Who signs: the class teacher, and the office (教务处 until the school names its own).
        QCOMPARE(texts.value(QStringLiteral("Signature")), QStringLiteral("班主任(签名):"));
        QCOMPARE(texts.value(QStringLiteral("OfficeSignature")), QStringLiteral("教务处(签名):"));
        QCOMPARE(texts.value(QStringLiteral("Seal")), QStringLiteral("(盖章)"));
        QCOMPARE(texts.value(QStringLiteral("PageNumber")), QStringLiteral("第 1 页 共 1 页"));
        // init() sets no school name, so the box must be missing from the page and not just
        // printed empty; value() could not tell the two apart.
        QVERIFY(!texts.contains(QStringLiteral("School")));
        QVERIFY(!page.lines.isEmpty()); // the lines to sign on
        if (students.at(i) == QStringLiteral("A1")) {
            QCOMPARE(texts.value(QStringLiteral("txt名字")), QStringLiteral("姓名:甲"));
            QCOMPARE(texts.value(QStringLiteral("txt班级")), QStringLiteral("班级:一班"));
            // By 课程号; a grade without a score is listed and counts in neither figure.
            const QList<QStringList> expected = {
                {"高等数学", "陈老师", "59.5", "不及格"},
                {"线性代数", "王老师", "88.5", "良好"},
                {"大学英语", "李老师", "", ""},
                {"旧课程", "", "70", "中等"},
            };
            QCOMPARE(gradeLines(page), expected);
            // Numbered lines in a table ruled across the width between the margins: a rule
            // under every line and the heading, and one between every two columns.
            QStringList numbers;
            // Collected apart from gradeLines(), which passes over the 序号 boxes.
            for (const PlacedItem& item : page.items)
                if (item.control == QStringLiteral("txt序号"))
                    numbers << item.text;
            QCOMPARE(numbers, (QStringList{"1", "2", "3", "4"}));
            QCOMPARE(texts.value(QStringLiteral("Label序号")), QStringLiteral("序号"));
            const PageGeometry g = document->geometry();
            // page.lines holds the lines to sign on as well. Asking for a line that runs exactly
            // from margin to margin picks out the rules of the table.
            QList<int> rules; // the heights of the rules across the table
            for (const QLine& line : page.lines)
                if (line.y1() == line.y2() && line.x1() == g.left && line.x2() == g.width - g.right)
                    rules << line.y1();
            QCOMPARE(rules.size(), 1 + 1 + 4); // above the heading, under it, under each line
            // The check above returns from the test unless there are six rules, so the list is not
            // empty here and both iterators may be dereferenced.
            const auto [top, bottom] = std::minmax_element(rules.begin(), rules.end());
            int columns = 0;
            for (const QLine& line : page.lines)
                if (line.x1() == line.x2() && line.y1() == *top && line.y2() == *bottom)
                    ++columns;
            // Number, course, teacher, score and remark are five columns: four rules between them
            // and one at each outer edge. Each has to reach from the top rule to the bottom one to
            // be counted, so a rule that stops short fails the test.
            QCOMPARE(columns, 5 + 1);
            // (59.5 + 88.5 + 70) / 3 = 72.67
            QCOMPARE(texts.value(QStringLiteral("Summary")),
                     QStringLiteral("课程数:4    平均分:72.7    不及格(低于 60 分):1 门"));
        } else if (students.at(i) == QStringLiteral("B1")) {
            // Each student's figures are his own, whoever came before.
            QCOMPARE(texts.value(QStringLiteral("Summary")),
                     QStringLiteral("课程数:1    平均分:91.0    不及格(低于 60 分):0 门"));
        } else if (students.at(i) == QStringLiteral("A2")) {
            QCOMPARE(texts.value(QStringLiteral("NoGrades")),
                     QStringLiteral("该学生没有成绩记录。"));
            QVERIFY(gradeLines(page).isEmpty());
            // With no score there is nothing to divide by, so the mean is a dash and not 0, while
            // the two counts are still printed as 0.
            QCOMPARE(texts.value(QStringLiteral("Summary")),
                     QStringLiteral("课程数:0    平均分:—    不及格(低于 60 分):0 门"));
        }
    }
}

void TestTranscript::nobodyToPrint_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    // No student is in 三班 here. The class box takes typed text, so a class that is not in its list
    // can be asked for.
    QTest::newRow("a class of zero students") << "Option2"
                                              << "三班"
                                              << "班级“三班”没有学生,没有可打印的成绩单。";
    QTest::newRow("no such student") << "Option1"
                                     << "Z9"
                                     << "没有学号为“Z9”的学生,没有可打印的成绩单。";
    QTest::newRow("no class given") << "Option2"
                                    << ""
                                    << "请选择班级!";
    // Blanks alone count as no number: the answer is the request to enter one and not that a
    // student with a blank number was not found.
    QTest::newRow("no number given") << "Option1"
                                     << "  "
                                     << "请输入学号!";
}

void TestTranscript::nobodyToPrint() {
    QFETCH(QString, option);
    QFETCH(QString, text);
    QFETCH(QString, message);
    // A null result alone could also mean that the form did not open; the exact message compared
    // next rules that out, and also a second message.
    QVERIFY(!request(option, text));
    QCOMPARE(m_boxes->texts(), QStringList{message});
    // No preview, so nothing to print from.
    QVERIFY(!platform::Forms::instance().find<TranscriptReport>());
}

void TestTranscript::manyGradesGoOnOverPages() {
    // One transaction for the 140 rows spares a commit after each statement.
    m_db->exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < 70; ++i) {
        // Padded to three digits so that the courses sort as text in the same order as they are
        // counted: K002 before K010.
        const QString course = QStringLiteral("K%1").arg(i, 3, 10, QLatin1Char('0'));
        m_db->addCourse(course, QStringLiteral("课程%1").arg(i));
        m_db->addGrade(QStringLiteral("B1"), course, 50 + i % 50, QString(), QString());
    }
    // The rows must be committed before the preview is asked for, as another connection does not
    // see what is still pending.
    m_db->exec(QStringLiteral("COMMIT"));
    TranscriptReport* preview = request(QStringLiteral("Option1"), QStringLiteral("B1"));
    QVERIFY(preview);
    // static_cast checks nothing at run time. It relies on the transcript preview holding a
    // TranscriptDocument, the type that has gradesPerPage().
    auto* document = static_cast<TranscriptDocument*>(preview->document());
    const int per = document->gradesPerPage();
    // Rounds up, so that a last page partly filled is counted: with 30 lines a page, 71 grades
    // would give (71 + 29) / 30 = 3 pages.
    const int pages = (71 + per - 1) / per;
    QVERIFY(pages > 1);
    QCOMPARE(document->pageCount(), pages);
    int lines = 0;
    for (int i = 0; i < pages; ++i) {
        const Page page = document->page(i);
        const QMap<QString, QString> texts = textsOf(page);
        // Added up over the pages so that a grade lost or printed twice at a page break shows in
        // the total.
        lines += int(gradeLines(page).size());
        QCOMPARE(texts.value(QStringLiteral("txt学号")), QStringLiteral("学号:B1"));
        // The figures and the signature once, at the end of the student's pages.
        QCOMPARE(texts.contains(QStringLiteral("Summary")), i == pages - 1);
        QCOMPARE(texts.contains(QStringLiteral("Signature")), i == pages - 1);
        if (i > 0)
            QCOMPARE(texts.value(QStringLiteral("Title")), QStringLiteral("学生成绩单(续)"));
    }
    QCOMPARE(lines, 71);
    // Landscape paper from 页面设置 holds fewer lines a page: the student takes more pages.
    FakeDialogs dialogs;
    dialogs.landscape = true;
    // The action asks the fake dialog, which turns the paper, and the preview lays the same
    // document out again. The pointer taken before stays in use, and no new request is made.
    preview->findChild<QAction*>(QStringLiteral("actionPageSetup"))->trigger();
    QVERIFY(document->geometry().width > document->geometry().height);
    const int wide = document->gradesPerPage();
    QVERIFY(wide < per);
    // The same rounding with fewer lines a page: the pages are counted anew from the grades
    // already read.
    QCOMPARE(document->pageCount(), (71 + wide - 1) / wide);
    QVERIFY(textsOf(document->page(document->pageCount() - 1)).contains(QStringLiteral("Summary")));
    // 50…99 twice over minus the last 30: 20 scores below 60 of the 70, and 91.
    const QString summary =
        textsOf(document->page(document->pageCount() - 1)).value(QStringLiteral("Summary"));
    QVERIFY(summary.contains(QStringLiteral("课程数:71")));
    QVERIFY(summary.endsWith(QStringLiteral("20 门")));
}

// Only the first page of every 64th student is kept: pages read in any order, on either paper,
// are those of the right student and part, for 150 students with none, a few or many grades.
void TestTranscript::pagesFollowFromTheGradeCounts() {
    m_db->exec(QStringLiteral("BEGIN"));
    // More courses than the 75 grades of the fullest student below, so each of a student's grades
    // has a course of its own.
    for (int c = 0; c < 80; ++c)
        m_db->addCourse(QStringLiteral("K%1").arg(c, 3, 10, QLatin1Char('0')),
                        QStringLiteral("课程%1").arg(c));
    QList<int> counts;
    for (int i = 1; i <= 150; ++i) {
        const QString number = QStringLiteral("M%1").arg(i, 3, 10, QLatin1Char('0'));
        m_db->addStudent(number, QStringLiteral("学生%1").arg(i), QStringLiteral("三班"));
        // The order of the cases matters: a multiple of 7 has no grades even when it is a multiple
        // of 10 too. So 70 and 140 have none, 13 students have 75 grades each, and the others have
        // one to three.
        const int grades = i % 7 == 0 ? 0 : i % 10 == 0 ? 75 : i % 3 + 1;
        for (int g = 0; g < grades; ++g)
            m_db->addGrade(number, QStringLiteral("K%1").arg(g, 3, 10, QLatin1Char('0')), 60 + g,
                           QString(), QString());
        counts << grades;
    }
    m_db->exec(QStringLiteral("COMMIT"));
    // The document is built here without form or preview. It reads through this connection, which
    // is declared first and so outlives it.
    data::Connection connection;
    connection.setConnectionString(session::RuntimeConnectionText());
    connection.open();
    TranscriptDocument document(connection, {QString(), QStringLiteral("三班")});
    document.fetchAll();
    QCOMPARE(document.studentCount(), qint64(150));
    // Both papers are tried on the same document, so the second round also shows that its page
    // positions are worked out again after the paper changes.
    for (const bool landscape : {false, true}) {
        if (landscape) {
            PageGeometry g = document.geometry();
            std::swap(g.width, g.height);
            document.setGeometry(g);
        }
        const int per = document.gradesPerPage();
        // Guards the test itself: if 75 grades fitted on one page, no student would have a second
        // part and the harder half of the arithmetic would go untested.
        QVERIFY(75 > per);
        struct Expected {
            QString number;
            int lines;
        };
        QList<Expected> expected;
        for (int i = 0; i < counts.size(); ++i) {
            // At least one part, since a student without grades still gets a page. With 30 lines a
            // page, 75 grades would give three parts of 30, 30 and 15 lines, and no grades one
            // part of 0 lines.
            const int parts = std::max(1, (counts.at(i) + per - 1) / per);
            for (int part = 0; part < parts; ++part)
                expected << Expected{QStringLiteral("学号:M%1").arg(i + 1, 3, 10, QLatin1Char('0')),
                                     std::min(per, counts.at(i) - part * per)};
        }
        QCOMPARE(document.pageCount(), expected.size());
        QVERIFY(expected.size() > 2 * 64);
        // From the last page back to the first, so that no page can be found by going on from the
        // one before it.
        for (int index = document.pageCount() - 1; index >= 0; --index) {
            const Page page = document.page(index);
            QCOMPARE(textsOf(page).value(QStringLiteral("txt学号")), expected.at(index).number);
            QCOMPARE(int(gradeLines(page).size()), expected.at(index).lines);
        }
    }
}

void TestTranscript::exportsWithChineseText() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    TranscriptReport* preview = request(QStringLiteral("Option2"), QStringLiteral("一班"));
    QVERIFY(preview);
    QTemporaryDir dir;
    FakeDialogs dialogs;
    dialogs.savePath = dir.filePath(QStringLiteral("成绩单.pdf"));
    QAction* exportAction = preview->findChild<QAction*>(QStringLiteral("actionExport"));
    QVERIFY(exportAction);

    // 取消 as soon as the export's progress dialog is up: no file, no message.
    int cancelled = 0;
    QTimer canceller;
    // An interval of 0 fires on each turn of the event loop. trigger() returns only when the
    // export has ended, so the cancelling has to happen while the export itself lets events
    // through.
    canceller.setInterval(0);
    connect(&canceller, &QTimer::timeout, preview, [&] {
        // The progress dialog is looked for among the preview's children; until it exists the
        // timer finds nothing and tries again on its next turn.
        if (auto* progress = preview->findChild<QProgressDialog*>()) {
            progress->cancel();
            ++cancelled;
            canceller.stop();
        }
    });
    canceller.start();
    exportAction->trigger();
    // Stops a timer that never met the dialog, which would otherwise go on to cancel the second
    // export. The count checked next tells whether it did meet it.
    canceller.stop();
    QCOMPARE(cancelled, 1);
    // The file must be missing altogether: an export broken off leaves no part of a PDF at the
    // chosen path.
    QVERIFY(!QFileInfo::exists(dialogs.savePath));
    QVERIFY(m_boxes->shown().isEmpty());

    // The same action and path once more, now left to finish, which also shows that a cancelled
    // export does not spoil the next one.
    exportAction->trigger();
    QCOMPARE(QFileInfo(dialogs.suggested).fileName(), QStringLiteral("成绩单.pdf"));
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-layout"), dialogs.savePath, QStringLiteral("-")});
    QVERIFY(p.waitForFinished(30000));
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    // 一班 has two students of one page each, A1 and then A2, who has no grades.
    QCOMPARE(pages.size(), 2);
    QVERIFY2(pages.at(0).contains(QStringLiteral("学生成绩单")), qPrintable(pages.at(0)));
    QVERIFY(pages.at(0).contains(QStringLiteral("高等数学")));
    QVERIFY(pages.at(1).contains(QStringLiteral("该学生没有成绩记录。")));
}

// The school's details head and sign every page: "学生成绩单" alone until a name is set, 教务处
// until an office is; a database of an older version, without the table, reads as unset.
void TestTranscript::headedBySchoolDetails_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("office");
    QTest::addColumn<bool>("olderDatabase");
    QTest::addColumn<QString>("school"); // the heading above 学生成绩单; empty: none
    QTest::addColumn<QString>("signs");
    QTest::newRow("not set") << ""
                             << "" << false << ""
                             << "教务处(签名):";
    QTest::newRow("an older database") << ""
                                       << "" << true << ""
                                       << "教务处(签名):";
    QTest::newRow("a name") << "第一中学"
                            << "" << false << "第一中学"
                            << "教务处(签名):";
    QTest::newRow("a name and its office") << "第一中学"
                                           << "学生处" << false << "第一中学"
                                           << "学生处(签名):";
}

void TestTranscript::headedBySchoolDetails() {
    QFETCH(QString, name);
    QFETCH(QString, office);
    QFETCH(bool, olderDatabase);
    QFETCH(QString, school);
    QFETCH(QString, signs);
    if (olderDatabase) {
        // Closed before the tables are changed and opened again after, so that the program meets
        // the older database as it would at its start.
        session::CloseDbConnection();
        m_db->exec(QStringLiteral("DROP TABLE 学校信息"));
        // The version is kept in a table on a server and in SQLite's user_version in a file, so
        // each engine needs its own statement to be set back to 2.
        m_db->exec(TestDatabase::onServer() ? QStringLiteral("UPDATE taruvio_schema SET version = 2")
                                            : QStringLiteral("PRAGMA user_version = 2"));
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
    } else if (!name.isEmpty()) {
        // Written only for rows with a name. The "not set" row leaves the table as a new database
        // has it, which is the case it is there to test.
        data::writeSchoolDetails(session::Db(), {name, office});
    }
    TranscriptReport* preview = request(QStringLiteral("Option3"), QString());
    QVERIFY2(preview, qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));
    PagedDocument* document = preview->document();
    QCOMPARE(document->pageCount(), 3);
    for (int i = 0; i < document->pageCount(); ++i) {
        const QMap<QString, QString> texts = textsOf(document->page(i));
        QCOMPARE(texts.value(QStringLiteral("School")), school);
        // value() gives an empty string for a missing box as well, so the line above would let an
        // empty heading pass; this one asks that there be no box at all.
        QCOMPARE(texts.contains(QStringLiteral("School")), !school.isEmpty());
        QCOMPARE(texts.value(QStringLiteral("Title")), QStringLiteral("学生成绩单"));
        QCOMPARE(texts.value(QStringLiteral("OfficeSignature")), signs);
    }
    // The student's 性别 and 院系 beside the rest.
    const QMap<QString, QString> first = textsOf(document->page(0));
    // Page 0 is A1's, the first in 学号 order.
    QCOMPARE(first.value(QStringLiteral("txt性别")), QStringLiteral("性别:男"));
    QCOMPARE(first.value(QStringLiteral("txt院系")), QStringLiteral("院系:信息学院"));
}

// A student whose grades fill two pages: both say "第 x 页 共 2 页" in the PDF itself, while the
// one-page students before him each say "第 1 页 共 1 页"; the numbers are the student's own.
void TestTranscript::pagesNumberedPerStudentInThePdf() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    int per = 0;
    {
        data::Connection connection;
        connection.setConnectionString(session::RuntimeConnectionText());
        connection.open();
        // How many lines fit depends on the paper and the layout, so a document made just for this
        // is asked instead of a number written here. The block ends its connection before the rows
        // are added.
        per = TranscriptDocument(connection, {}).gradesPerPage();
    }
    // B1 has one grade already: per more make per + 1, one line onto a second page.
    m_db->exec(QStringLiteral("BEGIN"));
    for (int i = 0; i < per; ++i) {
        const QString course = QStringLiteral("K%1").arg(i, 3, 10, QLatin1Char('0'));
        m_db->addCourse(course, QStringLiteral("课程%1").arg(i));
        m_db->addGrade(QStringLiteral("B1"), course, 70, QString(), QString());
    }
    m_db->exec(QStringLiteral("COMMIT"));
    TranscriptReport* preview = request(QStringLiteral("Option3"), QString());
    QVERIFY(preview);
    // One page each for A1 and A2 and two for B1, whose per + 1 grades are one more than a page
    // holds.
    QCOMPARE(preview->document()->pageCount(), 4);
    QTemporaryDir dir;
    FakeDialogs dialogs;
    dialogs.savePath = dir.filePath(QStringLiteral("全校.pdf"));
    preview->findChild<QAction*>(QStringLiteral("actionExport"))->trigger();
    const QStringList pages = pdfPages(dialogs.savePath);
    QCOMPARE(pages.size(), 4);
    // pdftotext drops the blanks between Chinese characters: compared without any.
    const QStringList numbers = {"第1页共1页", "第1页共1页", "第1页共2页", "第2页共2页"};
    const QStringList students = {"A1", "A2", "B1", "B1"};
    for (int i = 0; i < pages.size(); ++i) {
        const QString text = QString(pages.at(i)).remove(QRegularExpression(QStringLiteral("\\s")));
        QVERIFY2(text.contains(numbers.at(i)), qPrintable(pages.at(i)));
        QVERIFY2(text.contains(QStringLiteral("学号:") + students.at(i)), qPrintable(pages.at(i)));
        // Compared by text and not by position, since the first two pages rightly carry the same
        // numbers. No page may show the numbers of another kind of page.
        for (int j = 0; j < numbers.size(); ++j)
            if (numbers.at(j) != numbers.at(i))
                QVERIFY(!text.contains(numbers.at(j)));
    }
    // The signatures and the seal's square close the student's last page only.
    QVERIFY(!pages.at(2).contains(QStringLiteral("班主任")));
    QVERIFY(pages.at(3).contains(QStringLiteral("班主任(签名)")));
    QVERIFY(pages.at(3).contains(QStringLiteral("(盖章)")));
}

// 每人一个 PDF: a file per student into the chosen folder, each holding only that student's
// pages. Nothing already in the folder is written over or followed: not an earlier export, not
// a link planted at a student's name, and not the other student whose number and name give the
// same file name.
void TestTranscript::oneFilePerStudent() {
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
    // A slash cannot stand in a file name and becomes an underscore, so C/1 and C_1, both called
    // 丁, would both be C_1-丁.pdf. C/1 sorts first and gets the plain name; C_1 gets the one with
    // (2).
    m_db->addStudent(QStringLiteral("C/1"), QStringLiteral("丁"), QStringLiteral("三班"));
    m_db->addStudent(QStringLiteral("C_1"), QStringLiteral("丁"), QStringLiteral("三班"));
    TranscriptReport* preview = request(QStringLiteral("Option3"), QString());
    QVERIFY(preview);
    QTemporaryDir dir;
    // A second folder, so that the target of the link lies outside the one exported to.
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim.txt"));
    {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not yours");
    }
    const QString planted = dir.filePath(QStringLiteral("A1-甲.pdf"));
    // Takes the name A1's file would have. An export that simply opened that name for writing
    // would go through the link and overwrite the target.
    QVERIFY(QFile::link(victim, planted));
    const QString earlier = dir.filePath(QStringLiteral("A2-乙.pdf"));
    {
        QFile file(earlier);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("an earlier export");
    }
    FakeDialogs dialogs;
    dialogs.folder = dir.path();
    preview->findChild<QAction*>(QStringLiteral("actionExportEach"))->trigger();
    QVERIFY2(m_boxes->shown().isEmpty(), qPrintable(m_boxes->texts().join(QLatin1Char('\n'))));

    // Three separate outcomes: the link's target keeps its text, the link is still a link, and the
    // earlier file is as it was. Either of the two files could be intact while the link had been
    // replaced.
    QCOMPARE(contents(victim), QByteArray("not yours"));
    QCOMPARE(QFileInfo(planted).symLinkTarget(), victim);
    QCOMPARE(contents(earlier), QByteArray("an earlier export"));
    // QDir::System adds entries such as links that lead nowhere, so a stray one left by the export
    // would show up in the comparison.
    QStringList names = QDir(dir.path()).entryList(QDir::Files | QDir::System, QDir::Name);
    QStringList expected = {"A1-甲 (2).pdf", "A1-甲.pdf",      "A2-乙 (2).pdf", "A2-乙.pdf",
                            "B1-丙.pdf",     "C_1-丁 (2).pdf", "C_1-丁.pdf"};
    // Both lists are sorted the same way, so neither the folder's own order nor the order written
    // above matters.
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(names, expected);
    // The names alone do not show whose pages are inside, so each new file is read and must hold
    // one page with its student's number. For the two called 丁 this tells which of them got the
    // plain name.
    const struct {
        const char* file;
        const char* number;
    } made[] = {{"A1-甲 (2).pdf", "A1"},
                {"A2-乙 (2).pdf", "A2"},
                {"B1-丙.pdf", "B1"},
                {"C_1-丁.pdf", "C/1"},
                {"C_1-丁 (2).pdf", "C_1"}};
    for (const auto& m : made) {
        const QStringList pages = pdfPages(dir.filePath(QString::fromUtf8(m.file)));
        QCOMPARE(pages.size(), 1);
        QVERIFY2(pages.at(0).contains(QStringLiteral("学号:") + QString::fromUtf8(m.number)),
                 m.file);
    }

    // A folder that is gone by the time the export starts: said in Chinese, nothing made.
    dialogs.folder = dir.filePath(QStringLiteral("已删除的文件夹"));
    preview->findChild<QAction*>(QStringLiteral("actionExportEach"))->trigger();
    // The first export showed no message, so a count of one means that this failure is told once
    // and not once per student.
    QCOMPARE(m_boxes->shown().size(), 1);
    QVERIFY2(
        m_boxes->texts().first().startsWith(QStringLiteral("无法打开文件夹 ") + dialogs.folder),
        qPrintable(m_boxes->texts().first()));
    QVERIFY(m_boxes->texts().first().contains(QStringLiteral("没有导出成绩单")));
    // The export must not make the missing folder by itself.
    QVERIFY(!QFileInfo::exists(dialogs.folder));
}

void TestTranscript::fileNames_data() {
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("file");
    QTest::newRow("plain") << "2024001"
                           << "张小明"
                           << "2024001-张小明.pdf";
    // Blanks are taken off the number and the name separately, before the dash joins them.
    QTest::newRow("blanks around") << " 2024001 "
                                   << " 张小明 "
                                   << "2024001-张小明.pdf";
    QTest::newRow("a slash") << "2024/001"
                             << "张/小明"
                             << "2024_001-张_小明.pdf";
    QTest::newRow("what other systems refuse") << "a\\b:c*d"
                                               << "e?f\"g<h>i|j"
                                               << "a_b_c_d-e_f_g_h_i_j.pdf";
    // Each control character or line separator becomes one underscore: the tab, the line feed,
    // U+2028 and U+0001 give four in all.
    QTest::newRow("control characters") << "2024\t001"
                                        << "张\n小\u2028明\u0001"
                                        << "2024_001-张_小_明_.pdf";
    // Only the first dot is replaced, which is enough to keep the file from being hidden on Unix.
    QTest::newRow("a leading dot") << "..1"
                                   << "甲"
                                   << "_.1-甲.pdf";
    // Dots and blanks at the end of the name go together, however they are mixed.
    QTest::newRow("trailing dots") << "1"
                                   << "甲. ."
                                   << "1-甲.pdf";
    // The dash stays even with nothing after it.
    QTest::newRow("no name") << "1"
                             << ""
                             << "1-.pdf";
    // 255 bytes a name at most, with room for " (n)"; a character is never cut in half.
    QTest::newRow("a long name") << "1" << QString(200, QChar(0x5F20))
                                 << QStringLiteral("1-") + QString(80, QChar(0x5F20)) + ".pdf";
    // The limit is in bytes of UTF-8. The name above takes 3 bytes a character: 2 + 80 × 3 + 4 =
    // 246, and one more would make 249. An emoji takes 4: 2 + 60 × 4 + 4 = 246. It is also two
    // QChars, so a cut made by QChar could split it.
    QTest::newRow("a long name of pairs")
        << "1" << QString::fromUtf8("😀").repeated(100)
        << QStringLiteral("1-") + QString::fromUtf8("😀").repeated(60) + ".pdf";
}

void TestTranscript::fileNames() {
    QFETCH(QString, number);
    QFETCH(QString, name);
    QFETCH(QString, file);
    const QString made = transcriptFileName(number, name);
    QCOMPARE(made, file);
    // The 8 bytes held back are the room for a suffix as long as " (99999)", so numbering a name
    // of the greatest length needs no further cutting.
    QVERIFY(made.toUtf8().size() <= 255 - 8);
    QVERIFY(numberedFileName(made, 12).toUtf8().size() <= 255);
    // Number 1 stands for the plain name, so the first file with a name carries no suffix.
    QCOMPARE(numberedFileName(made, 1), made);
    // The number goes in before the extension, so the file is still a PDF by its name.
    QVERIFY(numberedFileName(made, 2).endsWith(QStringLiteral(" (2).pdf")));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// file has to be included after it.
QTEST_MAIN(TestTranscript)
#include "tst_transcript.moc"
