#include "reports/ReportDocument.h"
#include "support/TestDatabase.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace reports;

namespace {

// A tool that cannot start, takes over 30 seconds, crashes or exits with a code other than 0 gives
// a null string. Callers do not tell this from a tool that printed nothing; a later check of the
// content has to fail.
QString run(const QString& program, const QStringList& arguments) {
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The text of each page, as a reader sees it laid out.
QStringList pdfPages(const QString& path) {
    // Splitting the empty string of a failed run gives one empty piece, which is dropped below, so
    // the result is no pages and not one blank page.
    QStringList pages =
        run(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")})
            .split(QLatin1Char('\f'));
    // pdftotext ends each page with a form feed, so two pages split into three pieces, the last
    // one empty. One piece at most is dropped, so a blank page at the end of a report still
    // counts.
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

// The lines of a page with runs of blanks made one, so columns compare as words.
QStringList lines(const QString& page) {
    QStringList out;
    for (const QString& line : page.split(QLatin1Char('\n'))) {
        const QString simple = line.simplified();
        if (!simple.isEmpty())
            out << simple;
    }
    return out;
}

struct Word {
    QString text;
    double xMin, xMax, yMin;
};

// The words of the first page with their boxes, as a reader finds them.
QList<Word> firstPageWords(const QString& path) {
    const QString html =
        run(QStringLiteral("pdftotext"),
            {QStringLiteral("-bbox"), QStringLiteral("-f"), QStringLiteral("1"),
             QStringLiteral("-l"), QStringLiteral("1"), path, QStringLiteral("-")});
    static const QRegularExpression word(
        QStringLiteral("<word xMin=\"([-\\d.]+)\" yMin=\"([-\\d.]+)\" xMax=\"([-\\d.]+)\" "
                       "yMax=\"[-\\d.]+\">([^<]*)</word>"));
    QList<Word> words;
    for (auto m = word.globalMatch(html); m.hasNext();) {
        const auto w = m.next();
        words << Word{w.captured(4), w.captured(1).toDouble(), w.captured(3).toDouble(),
                      w.captured(2).toDouble()};
    }
    return words;
}

} // namespace

class TestReportPdf : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void achievementReadsBackInOrder();
    void pagesReadInAnyOrderHoldTheirOwnRows();
    void rejectAndStudentsReadBack_data();
    void rejectAndStudentsReadBack();
    void repeatedTextsPrintAlike();
    void emptyReportPrintsItsHeaders();
    void unwritableTargetFails();
};

void TestReportPdf::initTestCase() {
    TARUVIO_REQUIRE_ENGINE();
    // QSKIP in initTestCase skips the tests of the whole class, so without the tool they count as
    // skipped and not as failed.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        QSKIP("pdftotext (poppler-utils) is not installed");
}

void TestReportPdf::achievementReadsBackInOrder() {
    TestDatabase db;
    db.addCourse(QStringLiteral("C1"), QStringLiteral("高等数学"), QStringLiteral("陈老师"));
    db.addCourse(QStringLiteral("C2"), QStringLiteral("马克思主义基本原理概论与当代中国社会发展"),
                 QStringLiteral("刘老师"));
    // 30 students with one grade each: 22 rows on the first A4 page, 8 on the second.
    for (int i = 1; i <= 30; ++i) {
        // Padding keeps the text order of the numbers equal to their numeric order: S002 sorts
        // before S010, where S2 would sort after S10.
        const QString number = QStringLiteral("S%1").arg(i, 3, 10, QLatin1Char('0'));
        db.addStudent(number, QStringLiteral("学生%1").arg(i));
        db.addGrade(number, i == 30 ? QStringLiteral("C2") : QStringLiteral("C1"), 50 + i,
                    QString(), QString());
    }
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("成绩.pdf"));
    auto document = ReportDocument::open(ReportKind::ReportAch);
    QVERIFY(exportPdf(*document, path));

    const QStringList pages = pdfPages(path);
    QCOMPARE(pages.size(), 2);
    const QStringList first = lines(pages[0]);
    QCOMPARE(first.value(0), QStringLiteral("学生成绩清单"));
    QCOMPARE(first.value(1), QStringLiteral("学号 名字 课程名称 成绩 授课老师"));
    QCOMPARE(first.value(2), QStringLiteral("S001 学生1 高等数学 51 陈老师"));
    // Report header, page header and 22 rows. The grade is 50 + i, so row 22 shows 72 and the next
    // page starts with 73.
    QCOMPARE(first.size(), 2 + 22);
    QCOMPARE(first.last(), QStringLiteral("S022 学生22 高等数学 72 陈老师"));
    const QStringList second = lines(pages[1]);
    // The page header again, no report header.
    QCOMPARE(second.value(0), QStringLiteral("学号 名字 课程名称 成绩 授课老师"));
    QCOMPARE(second.value(1), QStringLiteral("S023 学生23 高等数学 73 陈老师"));
    // A course name wider than its box is cut with "…" and leaves the next column whole.
    QVERIFY2(QRegularExpression(QStringLiteral("^S030 学生30 马克思\\S*… 80 刘老师$"))
                 .match(second.last())
                 .hasMatch(),
             qPrintable(second.last()));

    // Every font is embedded, so the file reads the same on a machine without them.
    const QString fonts = run(QStringLiteral("pdffonts"), {path});
    // The first two lines are the table's headings and the rule under them.
    const QStringList fontLines = fonts.split(QLatin1Char('\n'), Qt::SkipEmptyParts).mid(2);
    QVERIFY(!fontLines.isEmpty());
    // The three yes/no columns are embedded, subset and Unicode map, with the object number after
    // them. Only the first has two more such columns before the number, so "yes yes no 5 0" passes
    // and "no yes yes 5 0" does not.
    for (const QString& line : fontLines)
        QVERIFY2(line.contains(
                     QRegularExpression(QStringLiteral("\\byes\\s+(yes|no)\\s+(yes|no)\\s+\\d+"))),
                 qPrintable(line));
    QVERIFY2(fonts.contains(QStringLiteral("CJK")), qPrintable(fonts));
    const QString info = run(QStringLiteral("pdfinfo"), {path});
    QVERIFY2(info.contains(QStringLiteral("(A4)")), qPrintable(info));
}

// Only where every 64th row starts, and the first row of every 64th page, stay in memory: a page
// that starts between two such places, or runs over one, reads its own rows, whichever page was
// read before it.
void TestReportPdf::pagesReadInAnyOrderHoldTheirOwnRows() {
    TestDatabase db;
    db.addCourse(QStringLiteral("C1"), QStringLiteral("高等数学"), QStringLiteral("陈老师"));
    const int rows = 1500; // 69 pages: past 23 marks of rows and one of pages
    for (int i = 1; i <= rows; ++i) {
        const QString number = QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'));
        db.addStudent(number, QStringLiteral("学生%1").arg(i));
        db.addGrade(number, QStringLiteral("C1"), i % 101, QString(), QString());
    }
    auto document = ReportDocument::open(ReportKind::ReportAch);
    document->fetchAll();
    QCOMPARE(document->rowCount(), qint64(rows));
    QVERIFY(document->pageCount() > 64);
    static const QRegularExpression number(QStringLiteral("^S\\d{4}$"));
    auto numbersOn = [&](int index) {
        QStringList numbers;
        for (const PlacedItem& item : document->page(index).items)
            if (number.match(item.text).hasMatch())
                numbers << item.text;
        return numbers;
    };
    QList<QStringList> pages(document->pageCount());
    for (int index = document->pageCount() - 1; index >= 0; --index)
        pages[index] = numbersOn(index);
    QStringList all;
    for (int index = 0; index < document->pageCount(); ++index) {
        const PageFrame frame = document->frame(index);
        QCOMPARE(pages.at(index).size(), frame.rowCount);
        QCOMPARE(pages.at(index).value(0),
                 QStringLiteral("S%1").arg(frame.firstRow + 1, 4, 10, QLatin1Char('0')));
        QCOMPARE(numbersOn(index), pages.at(index)); // the same read again, in page order
        all << pages.at(index);
    }
    QCOMPARE(all.size(), rows);
    QCOMPARE(all.last(), QStringLiteral("S1500"));
    QCOMPARE(all.removeDuplicates(), 0);
}

void TestReportPdf::rejectAndStudentsReadBack_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("Reportreject: the score first, no column headings")
        << int(ReportKind::Reportreject)
        << QStringList{"不及格学生的名单（按学号排列）", "59 张三 S01 大学英语",
                       "10 张三 S01 高等数学"};
    QTest::newRow("DataReport1: seven columns under ASCII colons")
        << int(ReportKind::DataReport1)
        << QStringList{"按学号排序地址", "学号: 名字: 性别: 出生年月: 民族: 地址: 专业:",
                       "S01 张三 男 2005-03-01 汉族 北京市海淀区 计算机科学"};
}

void TestReportPdf::rejectAndStudentsReadBack() {
    QFETCH(int, kind);
    QFETCH(QStringList, expected);
    TestDatabase db;
    // Only number and name are given, so the other values expected for DataReport1 are those
    // addStudent fills in by itself.
    db.addStudent(QStringLiteral("S01"), QStringLiteral("张三"));
    db.addCourse(QStringLiteral("C1"), QStringLiteral("高等数学"));
    db.addCourse(QStringLiteral("C2"), QStringLiteral("大学英语"));
    // 59 and 60 stand on either side of the pass mark. The later 60 in C1 must not be listed, nor
    // may it hide the 10 in the same course.
    db.addGrade(QStringLiteral("S01"), QStringLiteral("C2"), 59, QString(), QString());
    db.addGrade(QStringLiteral("S01"), QStringLiteral("C1"), 10, QString(), QString());
    db.addGrade(QStringLiteral("S01"), QStringLiteral("C1"), 60, QString(), QString());
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("r.pdf"));
    auto document = ReportDocument::open(ReportKind(kind));
    QVERIFY(exportPdf(*document, path));
    const QStringList pages = pdfPages(path);
    QCOMPARE(pages.size(), 1);
    QStringList got = lines(pages[0]);
    if (ReportKind(kind) == ReportKind::Reportreject) {
        // One student's rows come in no fixed order.
        QCOMPARE(got.size(), 3);
        QCOMPARE(got.first(), expected.first());
        // Sets ignore the order but also drop duplicates: one row printed twice would leave a set
        // of one, which differs from the expected two.
        QCOMPARE(QSet<QString>(got.begin() + 1, got.end()),
                 QSet<QString>(expected.begin() + 1, expected.end()));
    } else {
        QCOMPARE(got, expected);
    }
}

void TestReportPdf::repeatedTextsPrintAlike() {
    // The painter keeps the texts it has drawn and draws them again from what it kept: a text
    // met again (a student's number and name, a course, a teacher, a cut course name) must
    // print as it did the first time, the same glyphs at the same places.
    TestDatabase db;
    // Mixes Latin and Chinese and is too long for its column. The three courses share name,
    // teacher and grade, so the three rows are equal in all they print.
    const QString course = QStringLiteral("Marx 马克思主义基本原理概论与当代中国社会发展");
    for (const char* number : {"C1", "C2", "C3"})
        db.addCourse(QLatin1String(number), course, QStringLiteral("Lee 陈老师"));
    db.addStudent(QStringLiteral("S001"), QStringLiteral("Anna 王小明 "));
    for (const char* number : {"C1", "C2", "C3"})
        db.addGrade(QStringLiteral("S001"), QLatin1String(number), 80, QString(), QString());
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("again.pdf"));
    auto document = ReportDocument::open(ReportKind::ReportAch);
    QVERIFY(exportPdf(*document, path));

    const QList<Word> words = firstPageWords(path);
    QList<double> rowTops;
    for (const Word& w : words)
        if (w.text == QStringLiteral("S001"))
            rowTops << w.yMin;
    // Also guards the indexing of rowTops below: a failed tool gives no words, and the test ends
    // here.
    QCOMPARE(rowTops.size(), 3);
    // Each row's words, placed from the row's student number.
    auto row = [&](double top) {
        // x stays absolute and y is taken relative to the row's top, so equal rows give equal
        // strings. The window has to take in the row's own words and none of the neighbouring
        // lines.
        QStringList placed;
        for (const Word& w : words)
            if (w.yMin > top - 10 && w.yMin < top + 20)
                placed << QStringLiteral("%1 %2 %3 %4")
                              .arg(w.text)
                              .arg(w.xMin, 0, 'f', 3)
                              .arg(w.xMax, 0, 'f', 3)
                              .arg(w.yMin - top, 0, 'f', 3);
        return placed;
    };
    const QStringList first = row(rowTops[0]);
    QVERIFY2(first.join(QLatin1Char('|')).contains(QStringLiteral("…")),
             qPrintable(first.join(QLatin1Char('|'))));
    QVERIFY2(first.join(QLatin1Char('|')).contains(QStringLiteral("王小明")),
             qPrintable(first.join(QLatin1Char('|'))));
    QCOMPARE(row(rowTops[1]), first);
    QCOMPARE(row(rowTops[2]), first);
    // The rows keep their spacing.
    QCOMPARE(qRound((rowTops[2] - rowTops[1]) * 100), qRound((rowTops[1] - rowTops[0]) * 100));
}

void TestReportPdf::emptyReportPrintsItsHeaders() {
    TestDatabase db;
    db.addStudent(QStringLiteral("S01"));
    db.addCourse(QStringLiteral("C1"), QStringLiteral("高等数学"));
    db.addGrade(QStringLiteral("S01"), QStringLiteral("C1"), 60, QString(), QString());
    auto document = ReportDocument::open(ReportKind::ReportAch);
    document->fetchAll();
    QCOMPARE(document->pageCount(), 1);
    auto rejects = ReportDocument::open(ReportKind::Reportreject);
    rejects->fetchAll();
    QCOMPARE(rejects->rowCount(), 0);
    QCOMPARE(rejects->pageCount(), 1);
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("empty.pdf"));
    QVERIFY(exportPdf(*rejects, path));
    // value(0) gives an empty string when there is no page, so a failed read ends in a failed
    // comparison and not in an index out of range.
    QCOMPARE(lines(pdfPages(path).value(0)), QStringList{"不及格学生的名单（按学号排列）"});
}

void TestReportPdf::unwritableTargetFails() {
    TestDatabase db;
    db.addStudent(QStringLiteral("S01"));
    auto document = ReportDocument::open(ReportKind::DataReport1);
    QTemporaryDir out;
    QVERIFY(!exportPdf(*document, out.filePath(QStringLiteral("no/such/folder/r.pdf"))));
    // A stopped export leaves an earlier file of that name as it was.
    const QString path = out.filePath(QStringLiteral("kept.pdf"));
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    // The callback is asked during the export, and its false stops the work; exportPdf then
    // returns false, as it does for the missing folder above.
    QVERIFY(!exportPdf(*document, path, [](int, int) { return false; }));
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("earlier"));
}

// The .moc include below is needed because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(TestReportPdf)
#include "tst_reportpdf.moc"
