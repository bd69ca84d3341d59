/*
 * Lays out a class's score sheet: title, scope line, ruled table of students and signature line.
 * The constructor does it all in one pass, moving y down the current page. Three local steps share
 * that page, y and tableTop: one draws the table's heading, one its vertical rules, one stores the
 * page and starts the next. At a page break the rules must come before the page is stored, and the
 * heading after.
 */
#include "reports/GradeSheetReport.h"

#include "reports/PageItems.h"

#include <algorithm>

namespace reports {

namespace {

// Rows tall enough to write a score in by hand.
constexpr int RowHeight = 420;
constexpr int TitleHeight = 570;
// 序号, 学号, 名字, 成绩, 签名 or a note: on portrait A4 (9,026 twips between the margins);
// narrower paper narrows them all alike.
constexpr int ColumnWidths[] = {800, 2000, 2200, 1600, 2400};

QStringList headings() {
    return {QStringLiteral("序号"), QStringLiteral("学号"), QStringLiteral("名字"),
            QStringLiteral("成绩"), QStringLiteral("备注")};
}

} // namespace

GradeSheetDocument::GradeSheetDocument(GradeSheetInput input)
    : LaidOutDocument(PageGeometry{}), m_input(std::move(input)) {
    // Needs m_input already filled, as the layout reads the students from it.
    layOut();
}

void GradeSheetDocument::layOut() {
    const PageGeometry& g = m_geometry;
    const int left = g.left;
    const int right = g.width - g.right;
    const int bottom = g.height - g.bottom;
    const int width = std::max(1, right - left);
    const TableColumns columns = tableColumns(left, width, ColumnWidths);
    const QList<int>& lefts = columns.lefts;
    const QList<int>& widths = columns.widths;
    const int tableRight = columns.right;
    const QStringList titles = headings();

    Page page;
    int y = g.top;
    int tableTop = y;
    // The table's rules: a line under every row and one between every two columns.
    auto closeTable = [&] {
        // Goes one past the last column to draw the right edge too; y must still be at the last
        // row's bottom.
        for (int c = 0; c <= int(lefts.size()); ++c) {
            const int at = c < lefts.size() ? lefts.at(c) : tableRight;
            page.lines << QLine(at, tableTop, at, y);
        }
    };
    auto tableHeading = [&] {
        tableTop = y;
        placeRule(page, left, y, tableRight);
        for (int c = 0; c < titles.size(); ++c)
            placeText(page, QStringLiteral("heading%1").arg(c), titles.at(c),
                      QRect(lefts.at(c) + 60, y + 80, widths.at(c) - 120, RowHeight - 80),
                      HeadingFont);
        y += RowHeight;
        placeRule(page, left, y, tableRight);
    };
    auto newPage = [&] {
        // Read before the append, so the index is the page's own place in m_pages.
        page.frame.index = int(m_pages.size());
        m_pages << page;
        page = Page{};
        y = g.top;
    };

    page.frame.reportHeader = true;
    placeText(page, QStringLiteral("title"), QStringLiteral("登分表"),
              QRect(left, y, width, TitleHeight), TitleFont);
    y += TitleHeight + 60;
    placeText(page, QStringLiteral("scope"),
              QStringLiteral("课程:%1    班级:%2    人数:%3    打印日期:%4")
                  .arg(m_input.course, m_input.className)
                  .arg(m_input.students.size())
                  .arg(m_input.printed.toString(QStringLiteral("yyyy年M月d日"))),
              QRect(left, y, width, 300), CellFont);
    y += 300 + 120;
    tableHeading();
    for (int r = 0; r < m_input.students.size(); ++r) {
        // Keeps 600 twips free under every row. The signature needs 660 (a gap of 360 and 300 for
        // its line), so a table ending 630 above the bottom margin still sends it to a page of its
        // own.
        if (y + RowHeight > bottom - 600) {
            closeTable();
            newPage();
            tableHeading();
        }
        const QStringList cells = {QString::number(r + 1), m_input.students.at(r).first,
                                   m_input.students.at(r).second};
        // Only the first three columns get text; 成绩 and 备注 stay blank for handwriting.
        for (int c = 0; c < cells.size(); ++c)
            placeText(page, QStringLiteral("cell%1_%2").arg(r).arg(c), cells.at(c),
                      QRect(lefts.at(c) + 60, y + 100, widths.at(c) - 120, RowHeight - 100),
                      CellFont);
        y += RowHeight;
        placeRule(page, left, y, tableRight);
    }
    closeTable();
    y += 360;
    if (y + 300 > bottom)
        newPage();
    placeText(page, QStringLiteral("signature"),
              QStringLiteral("任课教师(签名):                    日期:"),
              QRect(left, y, width, 300), LineFont);
    page.frame.reportFooter = true;
    // Stores the last page, so its footer flag must be set by now; the empty page this starts is
    // discarded.
    newPage();
}

} // namespace reports
