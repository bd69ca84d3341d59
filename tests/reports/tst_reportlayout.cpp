/*
 * Checks the fixed layouts of three reports against tables of expected values, and then how rows
 * are broken into pages. The layout tests look a report up by name and compare its settings,
 * sections and controls, with fonts resolved through the report's default. The page tests feed
 * rows to layOutAll, first with a made-up report whose breaks can be worked out by hand, then with
 * the real reports on A4, and sum up the resulting pages in a short text. The last test drives
 * Paginator directly, without any values, to show that heights alone decide the breaks.
 */
#include "reports/Pagination.h"
#include "reports/ReportLayout.h"

#include <QTest>

#include <algorithm>

using namespace reports;

namespace {

// Looks in the named section only, so a control that sits in another section counts as not found.
// The pointer leads into the layout passed in, which the caller must keep alive; it is null when
// nothing matches.
const ReportControl* findControl(const ReportLayout& layout, const QString& section,
                                 const QString& name) {
    for (const ReportSection& s : layout.sections)
        if (s.name == section)
            for (const ReportControl& c : s.controls)
                if (c.name == name)
                    return &c;
    return nullptr;
}

// The test tables carry names, not kinds, so the kind is found by comparing names. An unknown name
// gives a default-constructed layout and no failure here; the checks in the callers have to notice
// it.
ReportLayout reportNamed(const QString& name) {
    for (ReportKind kind :
         {ReportKind::DataReport1, ReportKind::ReportAch, ReportKind::Reportreject})
        if (layoutOf(kind).name == name)
            return layoutOf(kind);
    return ReportLayout();
}

// A report with round heights, so that where each page breaks can be worked out by hand:
// on paper 10000 high with margins of 1000 and a page footer of 200, sections end by 8800.
// The first page holds the report header (1000), the page header (500) and six detail
// sections of 1000 (2500 to 8500); later pages seven (1500 to 8500). The report footer holds
// a label unless footerPrints is false.
ReportLayout roundReport(int reportFooterHeight, bool footerPrints = true) {
    ReportLayout r;
    r.name = QStringLiteral("Round");
    r.width = 5000;
    r.defaultFont = {QStringLiteral("Arial"), 10, false};
    ReportControl title;
    title.kind = ControlKind::Label;
    title.name = QStringLiteral("Title");
    title.caption = QStringLiteral("标题");
    title.width = 3000;
    title.height = 500;
    // The copy keeps the title's kind, offsets and size, so the heading too is 3000 by 500 at the
    // corner of its section; positionsOnThePage relies on that.
    ReportControl heading = title;
    heading.name = QStringLiteral("Heading");
    heading.caption = QStringLiteral("学号");
    ReportControl box;
    box.kind = ControlKind::TextBox;
    box.name = QStringLiteral("txt学号");
    box.dataField = QStringLiteral("学号");
    // Offsets other than zero, and different from each other, show that a control's own position
    // is added to its section's: in a section at 2500 the box lands at 1100, 2550.
    box.left = 100;
    box.top = 50;
    box.width = 2000;
    box.height = 240;
    ReportControl end = title;
    end.name = QStringLiteral("End");
    end.caption = QStringLiteral("完");
    // Keeps the label inside a footer lower than 240. The footers used below are 300 and more, so
    // there it is 240 high.
    end.height = std::min(reportFooterHeight, 240);
    // Left empty, the list makes a footer that has a height but nothing to print, the case in
    // which no room is needed for it.
    QList<ReportControl> footer;
    if (footerPrints)
        footer << end;
    // Listed in the order of the SectionKind values, the order that sections() demands of the real
    // reports.
    r.sections = {{SectionKind::ReportHeader, QStringLiteral("RH"), 1000, {title}},
                  {SectionKind::PageHeader, QStringLiteral("PH"), 500, {heading}},
                  {SectionKind::Detail, QStringLiteral("D"), 1000, {box}},
                  {SectionKind::PageFooter, QStringLiteral("PF"), 200, {}},
                  {SectionKind::ReportFooter, QStringLiteral("RF"), reportFooterHeight, footer}};
    return r;
}

// Leaves 6000 between the side margins, more than the report's 5000, so the width plays no part in
// the breaks.
PageGeometry roundPaper() {
    PageGeometry g;
    g.width = 8000;
    g.height = 10000;
    g.left = g.top = g.right = g.bottom = 1000;
    return g;
}

// One value per row, for the report's single text box. The texts count from 1, so the row printed
// as "8" is the eighth.
QList<QStringList> numbered(int count) {
    QList<QStringList> rows;
    for (int i = 0; i < count; ++i)
        rows << QStringList{QString::number(i + 1)};
    return rows;
}

// "rows[h][f]" per page: h the report header, f the report footer.
QString describe(const QList<Page>& pages) {
    // "6h 7 1f" is three pages: six rows under the report header, seven rows, then one row
    // followed by the report footer. A lone page carries both letters, as "6hf".
    QStringList parts;
    for (const Page& p : pages)
        parts << QString::number(p.frame.rowCount) + (p.frame.reportHeader ? "h" : "") +
                     (p.frame.reportFooter ? "f" : "");
    return parts.join(QLatin1Char(' '));
}

} // namespace

class TestReportLayout : public QObject {
    Q_OBJECT
private slots:
    void reports_data();
    void reports();
    void sections_data();
    void sections();
    void controls_data();
    void controls();
    void pageBreaks_data();
    void pageBreaks();
    void positionsOnThePage();
    void lastPageHoldsRows_data();
    void lastPageHoldsRows();
    void wholeSchoolPagesStayIndependentOfValues();
};

void TestReportLayout::reports_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("dataMember");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("fontFamily");
    QTest::addColumn<double>("fontSize");
    QTest::addColumn<bool>("fontBold");
    QTest::addColumn<QStringList>("fields");
    QTest::newRow("DataReport1") << "DataReport1"
                                 << "Student"
                                 << "DataReport1" << 8810 << "Arial" << 8.25 << false
                                 << QStringList{"学号", "名字", "性别", "出生年月",
                                                "民族", "地址", "专业"};
    QTest::newRow("ReportAch") << "ReportAch"
                               << "achievement"
                               << "Taruvio - ReportAch (DataReport)" << 8940 << "Arial" << 8.25
                               << false
                               << QStringList{"学号", "名字", "课程名称", "成绩", "授课老师"};
    // No width of its own: the page between its margins.
    QTest::newRow("Reportreject") << "Reportreject"
                                  << "reject"
                                  << "Taruvio - Reportreject (DataReport)" << 0 << "宋体" << 9.0
                                  << true << QStringList{"成绩", "名字", "学号", "课程名称"};
}

void TestReportLayout::reports() {
    QFETCH(QString, name);
    // The layout is held by value here and in the other tests that look one up by name, so
    // pointers into it stay good until the test ends.
    const ReportLayout r = reportNamed(name);
    QCOMPARE(r.name, name);
    QTEST(r.dataMember, "dataMember");
    QTEST(r.caption, "caption");
    // An absent width becomes the 0 that the table gives for Reportreject.
    QTEST(r.width.value_or(0), "width");
    QTEST(r.defaultFont.family, "fontFamily");
    QTEST(r.defaultFont.pointSize, "fontSize");
    QTEST(r.defaultFont.bold, "fontBold");
    QTEST(r.fields(), "fields");
    // The margins have no column because the three reports share them: 1440 twips, one inch, on
    // each side.
    QCOMPARE(r.leftMargin, 1440);
    QCOMPARE(r.rightMargin, 1440);
    QCOMPARE(r.topMargin, 1440);
    QCOMPARE(r.bottomMargin, 1440);
}

// The three lists run in parallel, one entry per section from report header to report footer.
// DataReport1's section names don't follow that order, Section4 being its report header, so the
// position counts and not the number in the name.
void TestReportLayout::sections_data() {
    QTest::addColumn<QString>("report");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("heights");
    QTest::addColumn<QList<int>>("controlCounts");
    QTest::newRow("DataReport1") << "DataReport1"
                                 << QStringList{"Section4", "Section2", "Section1", "Section3",
                                                "Section5"}
                                 << QList<int>{1140, 360, 810, DefaultSectionHeight,
                                               DefaultSectionHeight}
                                 << QList<int>{1, 7, 7, 0, 0};
    QTest::newRow("ReportAch") << "ReportAch"
                               << QStringList{"ReportHeader", "PageHeader", "achievement_Detail",
                                              "PageFooter", "ReportFooter"}
                               << QList<int>{585, 570, 570, 30, 15} << QList<int>{1, 5, 5, 0, 0};
    QTest::newRow("Reportreject") << "Reportreject"
                                  << QStringList{"ReportHeader", "PageHeader", "reject_Detail",
                                                 "PageFooter", "ReportFooter"}
                                  << QList<int>{570, 360, 570, DefaultSectionHeight,
                                                DefaultSectionHeight}
                                  << QList<int>{1, 0, 4, 0, 0};
}

void TestReportLayout::sections() {
    QFETCH(QString, report);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, heights);
    QFETCH(QList<int>, controlCounts);
    const ReportLayout r = reportNamed(report);
    // Must come first: the loop reads five entries by index.
    QCOMPARE(r.sections.size(), 5);
    for (int i = 0; i < 5; ++i) {
        // Ties the place in the list to the value of SectionKind, so reordering either the enum or
        // a report's sections fails here.
        QCOMPARE(int(r.sections.at(i).kind), i);
        QCOMPARE(r.sections.at(i).name, names.at(i));
        QCOMPARE(r.sections.at(i).height, heights.at(i));
        QCOMPARE(int(r.sections.at(i).controls.size()), controlCounts.at(i));
    }
}

// One row per control, 30 in all: 15 of DataReport1, 11 of ReportAch and 4 of Reportreject, which
// are the sums of the counts in sections_data.
void TestReportLayout::controls_data() {
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text"); // a label's caption or a text box's data field
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("fontFamily");
    QTest::addColumn<double>("fontSize");
    QTest::addColumn<bool>("fontBold");
    QTest::addColumn<bool>("ownFont");

    const QString song = QStringLiteral("宋体");
    const QString arial = QStringLiteral("Arial");
    // The row is named after report and control, as "ReportAch txt成绩", so a failure says which
    // control is off. The last argument tells whether the control sets a font itself or takes the
    // report's default.
    auto add = [](const char* report, const char* section, const QString& name, const QString& text,
                  QRect geometry, const QString& family, double size, bool bold, bool own) {
        QTest::addRow("%s %s", report, qPrintable(name))
            << QString::fromUtf8(report) << QString::fromUtf8(section) << name << text << geometry
            << family << size << bold << own;
    };

    add("DataReport1", "Section4", "Label2", "按学号排序地址", QRect(2268, 567, 3405, 570), song,
        18, true, true);
    // The left edges serve both the heading labels and the text boxes under them. The columns are
    // expected to overlap: the first label reaches from 0 to 1305 while the second starts at 1134.
    const int lefts1[] = {0, 1134, 2268, 3402, 4535, 5669, 7370};
    const char* labels1[] = {"Label1", "Label3", "Label4", "Label5", "Label6", "Label8", "Label12"};
    const char* captions1[] = {"学号:", "名字:", "性别:", "出生年月:", "民族:", "地址:", "专业:"};
    const char* fields1[] = {"学号", "名字", "性别", "出生年月", "民族", "地址", "专业"};
    for (int i = 0; i < 7; ++i) {
        add("DataReport1", "Section2", QString::fromUtf8(labels1[i]),
            QString::fromUtf8(captions1[i]), QRect(lefts1[i], 0, 1305, 240), song, 9, true, true);
        const QString field = QString::fromUtf8(fields1[i]);
        // No font of its own: Arial 8.25 is the report default listed in reports_data, while the
        // labels above set 宋体 9 bold themselves.
        add("DataReport1", "Section1", QStringLiteral("txt") + field, field,
            QRect(lefts1[i], 0, 1440, 240), arial, 8.25, false, false);
    }

    add("ReportAch", "ReportHeader", "Label1", "学生成绩清单", QRect(0, 0, 2835, 570), song, 18,
        true, true);
    const int lefts2[] = {0, 1701, 3402, 5102, 6803};
    const int widths2[] = {1695, 1710, 1695, 1710, 1701};
    const char* labels2[] = {"Label2", "Label3", "Label4", "Label5", "Label6"};
    const char* fields2[] = {"学号", "名字", "课程名称", "成绩", "授课老师"};
    for (int i = 0; i < 5; ++i) {
        const QString field = QString::fromUtf8(fields2[i]);
        // These labels show the bare field name, without the colon DataReport1 adds, and are all
        // 1701 wide; the text boxes below them vary from 1695 to 1710.
        add("ReportAch", "PageHeader", QString::fromUtf8(labels2[i]), field,
            QRect(lefts2[i], 0, 1701, 567), song, 9, true, true);
        // The font is the control's own here, since the default of this report is Arial 8.25.
        add("ReportAch", "achievement_Detail", QStringLiteral("txt") + field, field,
            QRect(lefts2[i], 0, widths2[i], 240), song, 9, false, true);
    }

    // This report has no column headings: its page header has a height of 360 but no controls, so
    // only the title and the four text boxes are listed.
    add("Reportreject", "ReportHeader", "Label1", "不及格学生的名单（按学号排列）",
        QRect(0, 0, 5669, 570), song, 18, true, true);
    const int lefts3[] = {0, 1701, 3402, 5102};
    const int widths3[] = {1701, 1701, 1700, 1701};
    const char* fields3[] = {"成绩", "名字", "学号", "课程名称"};
    for (int i = 0; i < 4; ++i) {
        const QString field = QString::fromUtf8(fields3[i]);
        // 宋体 9 bold is this report's default, which the text boxes take over.
        add("Reportreject", "reject_Detail", QStringLiteral("txt") + field, field,
            QRect(lefts3[i], 0, widths3[i], 240), song, 9, true, false);
    }
}

void TestReportLayout::controls() {
    QFETCH(QString, report);
    QFETCH(QString, section);
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QRect, geometry);
    QFETCH(bool, ownFont);
    const ReportLayout r = reportNamed(report);
    const ReportControl* c = findControl(r, section, name);
    // Stops the test before the null pointer would be read below.
    QVERIFY2(c, qPrintable(name));
    QCOMPARE(c->kind == ControlKind::Label ? c->caption : c->dataField, text);
    // Takes the kind from the name: labels are called Label and a number, text boxes txt and their
    // field.
    QCOMPARE(c->kind == ControlKind::Label, name.startsWith(QLatin1String("Label")));
    QCOMPARE(QRect(c->left, c->top, c->width, c->height), geometry);
    // Checked apart from the resolved font, which can't tell the two cases apart: a Reportreject
    // text box with its own 宋体 9 bold would resolve to the same values as the default.
    QCOMPARE(c->font.has_value(), ownFont);
    QTEST(r.fontOf(*c).family, "fontFamily");
    QTEST(r.fontOf(*c).pointSize, "fontSize");
    QTEST(r.fontOf(*c).bold, "fontBold");
}

// The expected pages follow from the heights in roundReport. A section may end exactly at 8800 but
// not beyond it, and an empty footer is left out of that sum.
void TestReportLayout::pageBreaks_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("reportFooter");
    QTest::addColumn<bool>("footerPrints");
    QTest::addColumn<QString>("pages");
    // Without rows there is still one page, and the footer follows the page header directly, from
    // 2500 to 2800.
    QTest::newRow("empty: the headers alone") << 0 << 300 << true << "0hf";
    // Six rows end at 8500, and 300 more reach exactly 8800.
    QTest::newRow("the sixth row just fits, the footer too") << 6 << 300 << true << "6hf";
    // One unit more would end at 8801, so the footer moves to a second page without rows.
    QTest::newRow("the footer does not fit after six rows") << 6 << 301 << true << "6h 0f";
    // A seventh row would end at 9500, past the limit, and opens the second page.
    QTest::newRow("the seventh row does not fit") << 7 << 300 << true << "6h 1f";
    // Without the report header seven rows run from 1500 to 8500, and the footer again ends at
    // 8800.
    QTest::newRow("the second page just fits seven") << 13 << 300 << true << "6h 7f";
    QTest::newRow("and not eight") << 14 << 300 << true << "6h 7 1f";
    // A footer with nothing to print needs no room: it never starts a page of its own.
    QTest::newRow("an empty footer after a full first page") << 6 << 301 << false << "6hf";
    // Counted in full, the footer would end at 8860 and need a third page; with nothing to print
    // it stays on the second.
    QTest::newRow("an empty footer after a full page") << 13 << 360 << false << "6h 7f";
    QTest::newRow("an empty footer taller than a page") << 13 << 20000 << false << "6h 7f";
    QTest::newRow("an empty footer does not hold rows back") << 14 << 360 << false << "6h 7 1f";
}

void TestReportLayout::pageBreaks() {
    QFETCH(int, rows);
    QFETCH(int, reportFooter);
    QFETCH(bool, footerPrints);
    const ReportLayout layout = roundReport(reportFooter, footerPrints);
    const QList<Page> pages = layOutAll(layout, roundPaper(), numbered(rows));
    QTEST(describe(pages), "pages");
    // Every row once, in order, whatever the breaks.
    QStringList printed;
    // The detail section has one text box and the other sections only labels, so the text boxes
    // read page by page give the rows as printed.
    for (const Page& p : pages)
        for (const PlacedItem& item : p.items)
            if (item.kind == ControlKind::TextBox)
                printed << item.text;
    QStringList expected;
    for (const QStringList& row : numbered(rows))
        expected << row;
    QCOMPARE(printed, expected);
}

void TestReportLayout::positionsOnThePage() {
    const ReportLayout layout = roundReport(300);
    const QList<Page> pages = layOutAll(layout, roundPaper(), numbered(8));
    // Eight rows make six and two. The check also guards pages[1] below.
    QCOMPARE(pages.size(), 2);
    // Lists the top edges of one kind of section in the order the page holds them, so a missing,
    // repeated or misplaced section shows up as a different list.
    auto tops = [](const Page& page, SectionKind kind) {
        QList<int> found;
        for (const PlacedSection& s : page.sections)
            if (s.kind == kind)
                found << s.rect.top();
        return found;
    };
    // The report header once, on top of the first page; the page header below it.
    QCOMPARE(tops(pages[0], SectionKind::ReportHeader), QList<int>{1000});
    // The top margin of 1000 plus the report header's 1000.
    QCOMPARE(tops(pages[0], SectionKind::PageHeader), QList<int>{2000});
    QCOMPARE(tops(pages[0], SectionKind::Detail), (QList<int>{2500, 3500, 4500, 5500, 6500, 7500}));
    // 10000 less the bottom margin of 1000 and the footer's 200.
    QCOMPARE(tops(pages[0], SectionKind::PageFooter), QList<int>{8800});
    QVERIFY(tops(pages[0], SectionKind::ReportFooter).isEmpty());
    // Later pages: the page header at the top margin, the report footer after the last row.
    QVERIFY(tops(pages[1], SectionKind::ReportHeader).isEmpty());
    QCOMPARE(tops(pages[1], SectionKind::PageHeader), QList<int>{1000});
    QCOMPARE(tops(pages[1], SectionKind::Detail), (QList<int>{1500, 2500}));
    // The last row starts at 2500 and is 1000 high, so the report footer follows at once.
    QCOMPARE(tops(pages[1], SectionKind::ReportFooter), QList<int>{3500});
    // The page footer stays at the bottom even though the rows end far above it.
    QCOMPARE(tops(pages[1], SectionKind::PageFooter), QList<int>{8800});
    // Controls sit at their offsets within the section, from the left margin.
    for (const PlacedItem& item : pages[1].items) {
        if (item.control == QStringLiteral("txt学号") && item.text == QLatin1String("8"))
            QCOMPARE(item.rect, QRect(1100, 2550, 2000, 240));
        if (item.control == QLatin1String("Heading"))
            QCOMPARE(item.rect, QRect(1000, 1000, 3000, 500));
    }
}

void TestReportLayout::lastPageHoldsRows_data() {
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("pages");
    // On A4 DataReport1 holds 14 rows on its first page and 16 on the next; Reportreject 22 and
    // 23. Their report footers are empty, so a report that fills its last page ends there.
    QTest::newRow("DataReport1, one page full") << "DataReport1" << 14 << "14hf";
    // 14 + 16 = 30 fills the second page, and the empty footer still ends on it.
    QTest::newRow("DataReport1, 30 students") << "DataReport1" << 30 << "14h 16f";
    // The 31st row is what opens the third page, not the footer.
    QTest::newRow("DataReport1, one more") << "DataReport1" << 31 << "14h 16 1f";
    QTest::newRow("Reportreject, two pages full") << "Reportreject" << 45 << "22h 23f";
    // The first page ends its 22 rows at 1440 + 585 + 570 + 22 × 570 = 15135. The limit is 15368,
    // and the 233 left can't take another row of 570.
    QTest::newRow("ReportAch, two pages full") << "ReportAch" << 45 << "22h 23f";
}

void TestReportLayout::lastPageHoldsRows() {
    QFETCH(QString, report);
    QFETCH(int, rows);
    const ReportLayout r = reportNamed(report);
    QList<QStringList> values;
    // Each row repeats its number in every field, so it has as many values as the report has
    // fields.
    for (int i = 0; i < rows; ++i)
        values << QStringList(r.fields().size(), QString::number(i + 1));
    const QList<Page> pages = layOutAll(r, defaultGeometry(r), values);
    QTEST(describe(pages), "pages");
    // Every page after the first carries rows, not the page header alone, and every row ends
    // above the page footer.
    const int pageFooterTop =
        A4HeightTwips - r.bottomMargin - r.section(SectionKind::PageFooter).height;
    for (const Page& p : pages) {
        // Only the page with the report header may be without rows; the footers here are empty and
        // must not bring a page of their own.
        QVERIFY(p.frame.reportHeader || p.frame.rowCount > 0);
        for (const PlacedSection& s : p.sections)
            if (s.kind == SectionKind::Detail)
                QVERIFY(s.rect.top() + s.rect.height() <= pageFooterTop);
    }
}

void TestReportLayout::wholeSchoolPagesStayIndependentOfValues() {
    // ReportAch on A4: the breaks follow from the heights alone, so a page laid out again from
    // its frame holds the same rows as when the rows streamed in.
    const ReportLayout& layout = layoutOf(ReportKind::ReportAch);
    const PageGeometry paper = defaultGeometry(layout);
    QList<PageFrame> frames;
    // Paginator hands over each page's frame through this callback, which appends to frames by
    // reference; frames therefore has to outlive it.
    Paginator paginator(layout, paper, [&](const PageFrame& f) { frames << f; });
    // addRow takes no values, so nothing but the count and the heights can affect the breaks.
    for (int i = 0; i < 1000; ++i)
        paginator.addRow();
    // Needed for the last page: 22 rows and 42 pages of 23 make 988, and the 12 rows left don't
    // fill a page that a further row would close.
    paginator.finish();
    const int first = paginator.rowsPerPage(true);
    const int later = paginator.rowsPerPage(false);
    // (16838 - 1440 - 30 - 1440 - 570 - 585) / 570, and without the report header's 585.
    QCOMPARE(first, 22);
    // 12773 / 570 is 22.4 for the first page and 13358 / 570 is 23.4 for the later ones; only
    // whole rows count.
    QCOMPARE(later, 23);
    QCOMPARE(frames.first().rowCount, first);
    // Each frame must start where the one before ended, so no row is skipped or laid out twice,
    // and the total must come to all 1000.
    qint64 next = 0;
    for (const PageFrame& f : frames) {
        QCOMPARE(f.firstRow, next);
        next += f.rowCount;
    }
    QCOMPARE(next, 1000);
    QVERIFY(frames.last().reportFooter);
}

QTEST_MAIN(TestReportLayout)
#include "tst_reportlayout.moc"
