// The workbook and CSV reader of import-sheet on its own: number formats as a spreadsheet program
// reads them, date serials in each calendar, and cells written the ways Excel and LibreOffice
// write them, in small packages the test puts together part by part.
#include "sheets/SheetRead.h"
#include "support/XlsWriter.h"
#include "toolcore/AdminError.h"

#include <QTemporaryDir>
#include <QtTest>

#include <minizip/zip.h>

using admin::CellFlag;
using admin::NumberFormat;
using admin::SerialCalendar;
using XlsNumbers = QList<std::pair<int, QString>>;
using XlsFlags = QList<std::pair<int, CellFlag>>;

// QTest::addColumn and QFETCH keep their values in a QVariant, so serialCalendars_data needs this
// type known to the meta-type system. The macro specialises a template of Qt's own global
// namespace and therefore stands outside the unnamed namespace below.
Q_DECLARE_METATYPE(admin::SerialCalendar)

namespace {

// Targets are relative to xl/, so worksheets/sheet1.xml here is the part writeRawWorkbook stores
// as xl/worksheets/sheet1.xml. rId1 is the id that the sheet entry in Workbook points to; change
// one and the other has to follow.
const char WorkbookRels[] =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";
// Both .xlsx writers below share this part, so each of them has to put something at
// xl/workbook.xml and at docProps/app.xml. That is why writeWorkbookOfSheets stores an empty
// Properties element.
const char PackageRels[] =
    R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties" Target="docProps/app.xml"/>)"
    R"(</Relationships>)";
// The r:id of the one sheet is resolved through WorkbookRels, not through sheetId or the order of
// the parts.
const char Workbook[] =
    R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="学生" sheetId="1" r:id="rId1"/></sheets></workbook>)";

// A ZIP package of the given parts.
void writeZip(const QString& path, const QList<std::pair<QByteArray, QByteArray>>& parts) {
    // QVERIFY and QCOMPARE return from the function they stand in, so a failure here ends writeZip
    // alone and its callers carry on to the reader. The failure is recorded all the same.
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    QVERIFY(zip);
    // Parts go into the archive in list order, which writeOds relies on to have its mimetype entry
    // first.
    for (const auto& [name, bytes] : parts) {
        // The null arguments leave out the file time, the extra fields and the comment. The
        // closing 0 declines the ZIP64 form for an entry, which is enough for parts of a few
        // kilobytes.
        QCOMPARE(zipOpenNewFileInZip64(zip, name.constData(), nullptr, nullptr, 0, nullptr, 0,
                                       nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0),
                 ZIP_OK);
        QCOMPARE(zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size())), ZIP_OK);
        // An entry has to be closed before the next is opened, as its checksum and sizes are
        // settled here.
        QCOMPARE(zipCloseFileInZip(zip), ZIP_OK);
    }
    // Closing writes the central directory at the end of the file. Without it the package has
    // entries but no index, and a ZIP reader cannot open it.
    QCOMPARE(zipClose(zip, nullptr), ZIP_OK);
}

// A workbook of one sheet: the rows' XML (inside sheetData), what follows sheetData, the cell
// formats (numFmtId and formatCode, escaped for an attribute, of each style, s="0" the first) and
// the program that saved it.
void writeRawWorkbook(const QString& path, const QByteArray& rows, const QByteArray& after = {},
                      const QList<std::pair<int, QByteArray>>& styles = {},
                      const QByteArray& application = "Microsoft Excel") {
    // The two strings grow side by side: numFmts defines format codes by id, xfs is the list that
    // a cell's s attribute indexes from 0.
    QByteArray numFmts;
    QByteArray xfs;
    for (const auto& [id, code] : styles) {
        // A built-in format has an id and no code in the file. {27, ""} therefore gives an xf with
        // numFmtId 27 and no numFmt, while {164, "0000000"} gives both.
        if (!code.isEmpty())
            numFmts +=
                "<numFmt numFmtId=\"" + QByteArray::number(id) + "\" formatCode=\"" + code + "\"/>";
        // Every style adds an xf, with or without a code, so the position in the styles argument
        // is the cell's s value.
        xfs += "<xf numFmtId=\"" + QByteArray::number(id) + "\"/>";
    }
    // Rows, what follows them and the application name are pasted in as they come, so callers pass
    // well-formed XML with its escapes done. With no styles a single xf of id 0 is written, which
    // gives cells without an s attribute a General format to fall back on.
    const QList<std::pair<const char*, QByteArray>> parts = {
        {"_rels/.rels", PackageRels},
        {"xl/_rels/workbook.xml.rels", WorkbookRels},
        {"xl/workbook.xml", Workbook},
        {"docProps/app.xml", "<?xml version=\"1.0\"?><Properties><Application>" + application +
                                 "</Application></Properties>"},
        {"xl/styles.xml",
         "<?xml version=\"1.0\"?><styleSheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts>" +
             numFmts + "</numFmts><cellXfs>" + (xfs.isEmpty() ? "<xf numFmtId=\"0\"/>" : xfs) +
             "</cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml",
         "<?xml version=\"1.0\"?><worksheet "
         "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" +
             rows + "</sheetData>" + after + "</worksheet>"},
    };
    // The list above holds names as plain character pointers, while writeZip takes pairs of
    // QByteArray, hence the copy into a second list.
    QList<std::pair<QByteArray, QByteArray>> named;
    for (const auto& [name, bytes] : parts)
        named.append({QByteArray(name), bytes});
    writeZip(path, named);
}

// A workbook of several sheets (name:state; a chart sheet holds no cells), each worksheet's one
// cell holding its name.
void writeWorkbookOfSheets(const QString& path, const QStringList& sheets) {
    // Relationships and sheet entries are collected while the parts are made and become parts
    // themselves only after the loop, when their closing tags are added.
    QByteArray rels =
        R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
    QByteArray entries;
    QList<std::pair<QByteArray, QByteArray>> parts = {{"_rels/.rels", PackageRels},
                                                      {"docProps/app.xml", "<Properties/>"}};
    for (int i = 0; i < sheets.size(); ++i) {
        // Every entry needs its colon, since at(1) has nothing to return otherwise. The name goes
        // into the XML unescaped, so it must hold no colon, quote, ampersand or angle bracket.
        const QStringList nameAndState = sheets.at(i).split(u':');
        const QByteArray name = nameAndState.at(0).toUtf8();
        const QByteArray state = nameAndState.at(1).toLatin1();
        // The id, sheetId and the number in the part's file name all come from the place in the
        // list, counted from 1. The second sheet is rId2 and sheet2.xml even if the first was a
        // chart.
        const QByteArray id = "rId" + QByteArray::number(i + 1);
        const bool chart = state == "chart";
        // The path is relative to xl/, as the relationship's target needs it; the prefix is added
        // only when the part is stored.
        const QByteArray part =
            (chart ? "chartsheets/sheet" : "worksheets/sheet") + QByteArray::number(i + 1) + ".xml";
        // The relationship's type is what marks a chart sheet, as the sheet entry in the workbook
        // looks the same for both kinds.
        rels += "<Relationship Id=\"" + id +
                "\" Type=\"http://schemas.openxmlformats.org/"
                "officeDocument/2006/relationships/" +
                (chart ? "chartsheet" : "worksheet") + "\" Target=\"" + part + "\"/>";
        // A visible sheet is written without a state attribute, visible being the default of the
        // format. "chart" is a word of this test and no state of the format, so it is left out
        // too; "hidden" and "veryHidden" go in unchanged.
        entries += "<sheet name=\"" + name + "\" sheetId=\"" + QByteArray::number(i + 1) +
                   "\" r:id=\"" + id + "\"" +
                   (chart || state == "visible" ? QByteArray() : " state=\"" + state + "\"") + "/>";
        // With the sheet's name as its only cell, a test can tell from the cells which worksheet
        // was read, apart from what the reader reports as the name.
        parts.append({"xl/" + part,
                      chart ? QByteArray("<chartsheet/>")
                            : "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                              "2006/main\"><sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\">"
                              "<is><t>" +
                                  name + "</t></is></c></row></sheetData></worksheet>"});
    }
    parts.append({"xl/_rels/workbook.xml.rels", rels + "</Relationships>"});
    parts.append(
        {"xl/workbook.xml",
         R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)" +
             entries + "</sheets></workbook>"});
    writeZip(path, parts);
}

// An .ods package: the mimetype entry, then a content.xml of the given automatic styles and
// tables.
void writeOds(const QString& path, const QByteArray& tables, const QByteArray& styles = {}) {
    // All namespace prefixes used in the test rows are declared on this root element. A row that
    // uses another prefix needs it declared here, or the XML is no longer well formed. Styles come
    // before the body, and tables refer to them by name.
    const QByteArray content =
        R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
        R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
        R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)"
        "<office:automatic-styles>" +
        styles + "</office:automatic-styles><office:body><office:spreadsheet>" + tables +
        "</office:spreadsheet></office:body></office:document-content>";
    // OpenDocument wants the mimetype entry first in the package, so the order of these two parts
    // matters.
    writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                    {"content.xml", content}});
}

void addOdsCellRows() {
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QStringList>("read");  // number:cells joined by |, a trailing * if hidden
    // Flags and numbers share one list of strings here: "4:LostDigits" is a flag on the fifth
    // column, "4=0.0000001" the number kept for it. Columns count from 0.
    QTest::addColumn<QStringList>("marks"); // column:flag or column=number
    // The opening of a text cell, left unclosed: the row that uses it supplies the content and the
    // closing tags.
    const QByteArray text = R"(<table:table-cell office:value-type="string"><text:p>)";
    // The element text:s with a count of 2 becomes two spaces, and a line break and the border
    // between two paragraphs each become a newline. The annotation's paragraph must not leak into
    // the cell's text. The empty second cell keeps its place, so the third stays in column 2, and
    // that one is read as text though it has no value type.
    QTest::newRow("texts")
        << QByteArray(R"(<table:table-row><table:table-cell office:value-type="string">)"
                      R"(<text:p>张<text:s text:c="2"/>三<text:line-break/>二行</text:p>)"
                      R"(<office:annotation><text:p>备注</text:p></office:annotation>)"
                      R"(</table:table-cell><table:table-cell/>)"
                      R"(<table:table-cell><text:p>甲</text:p><text:p>乙</text:p>)"
                      R"(</table:table-cell></table:table-row>)")
        << QStringList{"1:张  三\n二行||甲\n乙"} << QStringList{};
    // The expected text follows the stored value for 85.60, 50% and 20,230,101, which become 85.6,
    // 0.5 and 20230101, but the shown text for 0012345, 85分 and 000. Where the shown text is not
    // the number itself, the number is kept beside it: 12345, 85 and 0. The value 1E-07 is both
    // flagged and kept as 0.0000001.
    QTest::newRow("numbers")
        << QByteArray(
               R"(<table:table-row>)"
               R"(<table:table-cell office:value-type="float" office:value="85.599999999999994"><text:p>85.60</text:p></table:table-cell>)"
               R"(<table:table-cell office:value-type="float" office:value="12345"><text:p>0012345</text:p></table:table-cell>)"
               R"(<table:table-cell office:value-type="float" office:value="85"><text:p>85分</text:p></table:table-cell>)"
               R"(<table:table-cell office:value-type="percentage" office:value="0.5"><text:p>50%</text:p></table:table-cell>)"
               R"(<table:table-cell office:value-type="float" office:value="1E-07"><text:p>1E-07</text:p></table:table-cell>)"
               R"(<table:table-cell office:value-type="float" office:value="0"><text:p>000</text:p></table:table-cell>)"
               R"(<table:table-cell office:value-type="float" office:value="20230101"><text:p>20,230,101</text:p></table:table-cell>)"
               R"(</table:table-row>)")
        << QStringList{"1:85.6|0012345|85分|0.5|1E-07|000|20230101"}
        << QStringList{"1=12345", "2=85", "4:LostDigits", "4=0.0000001", "5=0"};
    // The date loses its time of day and ignores the locale's way of writing it. The third cell
    // claims to be a float of value 0 and is an error only by its calcext type; taking the float
    // at its word would turn a failed formula into a score of 0.
    QTest::newRow("dates, booleans, errors")
        << QByteArray(
               R"(<table:table-row>)"
               R"(<table:table-cell office:value-type="date" office:date-value="2008-09-01T10:00:00"><text:p>2008/9/1</text:p></table:table-cell>)"
               R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p></table:table-cell>)"
               R"(<table:table-cell table:formula="of:=1/0" office:value-type="float" office:value="0" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell>)"
               R"(</table:table-row>)")
        << QStringList{"1:2008-09-01|TRUE|#DIV/0!"} << QStringList{"2:ErrorValue"};
    // Rows count 1 + 2 + 1 + 2 = 6, and the last element repeats an empty row 1048570 times to
    // fill the sheet to 1048576. Empty rows leave no entry yet move the numbering on, so the
    // collapsed row is 4. The two cells of 007 in two repeated rows give four kept numbers. The
    // covered cell and the long empty repeats add nothing to a row.
    QTest::newRow("repeated and merged cells, hidden and repeated rows")
        << QByteArray(
               R"(<table:table-column table:number-columns-repeated="3"/>)"
               R"(<table:table-row><table:table-cell table:number-columns-spanned="2" office:value-type="string"><text:p>名单</text:p></table:table-cell><table:covered-table-cell/></table:table-row>)"
               R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="1000"/></table:table-row>)"
               R"(<table:table-row table:visibility="collapse">)" +
               text +
               R"(x</text:p></table:table-cell></table:table-row>)"
               R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="2" office:value-type="float" office:value="7"><text:p>007</text:p></table:table-cell></table:table-row>)"
               R"(<table:table-row table:number-rows-repeated="1048570"><table:table-cell table:number-columns-repeated="16384"/></table:table-row>)")
        << QStringList{"1:名单", "4:x*", "5:007|007", "6:007|007"}
        << QStringList{"0=7", "1=7", "0=7", "1=7"};
}
// Shared body of the odsCells test: it fetches the current data row itself, writes it as a table
// and turns what was read into strings, so a mismatch prints as readable text.
void checkOdsCells(const QString& file) {
    QFETCH(QByteArray, rows);
    QFETCH(QStringList, read);
    QFETCH(QStringList, marks);
    // The data rows share one path. Should writing fail, the reader must not find the package of
    // the row before.
    QFile::remove(file);
    writeOds(file, R"(<table:table table:name="学生">)" + rows + "</table:table>");
    const admin::SheetData sheet = admin::readSheet(file);
    QCOMPARE(sheet.name, QStringLiteral("学生"));
    QStringList got;
    QStringList gotMarks;
    for (const admin::SheetRow& row : sheet.rows) {
        // A row becomes for example "4:x*": its number, its cells and a star if it is hidden.
        // Empty cells show as nothing between two bars.
        got << QString::number(row.number) + u':' + row.cells.join(u'|') +
                   (row.hidden ? QStringLiteral("*") : QString());
        // Whatever is not LostDigits prints as ErrorValue, so a further flag would need its own
        // word here.
        for (const auto& [column, flag] : row.flags)
            gotMarks << QStringLiteral("%1:%2").arg(column).arg(
                flag == CellFlag::LostDigits ? "LostDigits" : "ErrorValue");
        for (const auto& [column, number] : row.numbers)
            gotMarks << QStringLiteral("%1=%2").arg(column).arg(number);
    }
    QCOMPARE(got, read);
    // For each row the flags are collected before the numbers, while the table lists them by
    // column. Sorting both sides takes that order out of the comparison; it also means that a mark
    // is not tied to its row.
    gotMarks.sort();
    marks.sort();
    QCOMPARE(gotMarks, marks);
}

// Goes through one path several times: which table is read, a cell beyond the last column, empty
// cells beyond it, and a repeat count too large to expand. The file is removed before each
// writing.
void checkOdsSheetsAndLimits(const QString& file) {
    QFile::remove(file);
    // A table whose single cell repeats its name, so that the cell read proves which table it came
    // from.
    const auto table = [](const char* name, const char* style) {
        return QByteArray("<table:table table:name=\"") + name + "\" table:style-name=\"" + style +
               "\"><table:table-row><table:table-cell office:value-type=\"string\"><text:p>" +
               name + "</text:p></table:table-cell></table:table-row></table:table>";
    };
    // Visibility is not on the table itself: 去年 is hidden because its style ta2 says
    // display="false". The reader has to look the style up to know that.
    writeOds(
        file, table("去年", "ta2") + table("学生", "ta1") + table("备用", "ta1"),
        R"(<style:style style:name="ta1" style:family="table"><style:table-properties table:display="true"/></style:style>)"
        R"(<style:style style:name="ta2" style:family="table"><style:table-properties table:display="false"/></style:style>)");
    // With no name given, the hidden first table is passed over and listed. The two others are 去年
    // and 备用: the count covers hidden and visible tables alike.
    admin::SheetData sheet = admin::readSheet(file);
    QCOMPARE(sheet.name, QStringLiteral("学生"));
    QCOMPARE(sheet.hiddenPassed, QStringList{"去年"});
    QCOMPARE(sheet.otherSheets, 2);
    QVERIFY(!sheet.hidden);
    // A hidden table may be read when it is asked for by name, and the result then says that it is
    // hidden.
    sheet = admin::readSheet(file, QStringLiteral("去年"));
    QCOMPARE(sheet.rows.value(0).cells, QStringList{"去年"});
    QVERIFY(sheet.hidden);
    // A name that no table has is an error, never a quiet fall back to the first table.
    QVERIFY_THROWS_EXCEPTION(admin::AdminError, admin::readSheet(file, QStringLiteral("无")));

    // A cell with something in it past the last column is refused naming its row; empty cells
    // there (a row's rest, as writers fill it) are none.
    QFile::remove(file);
    // In the second row 16384 empty cells fill columns 0 to 16383, which puts x in the 16385th.
    // The empty first row is there to show that the message counts rows that hold nothing.
    writeOds(
        file,
        R"(<table:table table:name="宽"><table:table-row><table:table-cell/></table:table-row>)"
        R"(<table:table-row><table:table-cell table:number-columns-repeated="16384"/>)"
        R"(<table:table-cell office:value-type="string"><text:p>x</text:p></table:table-cell>)"
        R"(</table:table-row></table:table>)");
    // The call has to throw. If it returns, QFAIL records the failure and leaves the function, so
    // the steps below are not run.
    try {
        admin::readSheet(file);
        QFAIL("a cell past the 16,384th column was read");
    } catch (const admin::AdminError& error) {
        QVERIFY2(error.message().contains(QStringLiteral("工作表“宽”第 2 行的单元格超过 16384 列")),
                 qPrintable(error.message()));
    }
    QFile::remove(file);
    // Together the row has 20001 cells, more than the limit, but only the first holds anything.
    // Counting the repeats without looking at their content would refuse an ordinary file.
    writeOds(file, R"(<table:table table:name="宽"><table:table-row><table:table-cell )"
                   R"(office:value-type="string"><text:p>x</text:p></table:table-cell>)"
                   R"(<table:table-cell table:number-columns-repeated="20000"/></table:table-row>)"
                   R"(</table:table>)");
    // The empty rest is cut off, leaving one cell and not 20001.
    QCOMPARE(admin::readSheet(file).rows.value(0).cells, QStringList{"x"});

    QFile::remove(file);
    // 1048576 rows of 16384 cells are 17179869184 cells from a few hundred bytes of XML. The
    // refusal has to come from the repeat counts, before the cells are built, or the test would
    // run out of memory instead of failing.
    writeOds(
        file,
        R"(<table:table table:name="炸弹"><table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="16384" office:value-type="string"><text:p>x</text:p></table:table-cell></table:table-row></table:table>)");
    try {
        admin::readSheet(file);
        QFAIL("a sheet of 17 billion repeated cells was read");
    } catch (const admin::AdminError& error) {
        QVERIFY2(error.message().contains(QStringLiteral("不是完好的 .ods 工作簿")),
                 qPrintable(error.message()));
    }
}

// The .xls workbooks of the tests: one sheet 学生 of the given records, after globals that
// define the cell formats: XF 0 General, 1 the padding 0000000, 2 the built-in date 14, 3 text
// (@), 4 "S"0000000, 5 a format id the workbook leaves undefined, 6 0.00, 7 0"分".
QByteArray xlsGlobals(const QByteArray& more = {}) {
    using namespace xlstest;
    // Extra records go in ahead of the formats. The order of the entries decides the index that
    // cell records use, so a new one belongs at the end. Index 5 names format 200, for which no
    // format record is written. The shared texts are 张三 at 0 and A1 at 1.
    return more + format(164, "0000000") + format(165, "\"S\"0000000") + format(166, "0\"分\"") +
           xf(0) + xf(164) + xf(14) + xf(49) + xf(165) + xf(200) + xf(2) + xf(166) +
           sst({"张三", "A1"});
}

void writeXls(const QString& path, const QByteArray& records, const QByteArray& globals = {}) {
    // The file closes when the function returns, which flushes it before the caller reads.
    // Truncate lets data rows reuse one path without removing the file first.
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A sheet is given as its name, its visibility (0 visible, 1 hidden, 2 very hidden), its kind
    // (0 a worksheet, 2 a chart) and its records.
    file.write(xlstest::compoundFile(
        xlstest::workbookStream(xlsGlobals(globals), {{"学生", 0, 0, records}})));
}

// A formula's stored result of a type other than a number: type, then the value's byte.
QByteArray typedResult(quint8 type, quint8 value = 0) {
    // The eight bytes take the place of the double in a formula record.
    QByteArray bytes(8, '\0');
    bytes[0] = char(type);
    bytes[2] = char(value);
    // With both top bytes 0xFF the field would be a NaN if it were read as a double, which is how
    // a reader tells a typed result from a number. The check has to come before the bytes are used
    // as a value.
    bytes[6] = bytes[7] = char(0xFF);
    return bytes;
}

} // namespace

// Qt Test runs the private slots and pairs each test with the slot of the same name ending in
// _data, wherever in the class that stands. The temporary directory lives as long as the object
// and goes with all files in it. Data rows of one test reuse a file name; different tests use
// different ones, so they do not depend on each other.
class SheetReadTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    // A format is a date only with date or time parts outside quoted texts, escapes and
    // brackets; General and exponents hold an e that is no era year; zeros alone pad.
    void numberFormats_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("digits");
        // Table values must have exactly the type of their column. The enumerators are put into
        // ints so that the kind column can be a plain int.
        const int General = NumberFormat::General;
        const int Date = NumberFormat::Date;
        const int Padded = NumberFormat::Padded;
        QTest::newRow("General as LibreOffice writes it") << 164 << "General" << General << 0;
        // The bracketed parts are dropped before the word General is recognised, so a locale
        // prefix does not turn it into something else.
        QTest::newRow("General in a locale's DBNum")
            << 164 << "[DBNum1][$-804]General" << General << 0;
        // Here the E follows digits and is an exponent, while in the era formats further down an e
        // stands for a year.
        QTest::newRow("exponent") << 164 << "0.00E+00" << General << 0;
        // With no code given the id alone has to decide, as for the other built-in formats in this
        // table.
        QTest::newRow("built-in exponent") << 11 << "" << General << 0;
        // Ids 27 and 57 are dates only in East Asian versions, and the file gives no code for
        // them. Unless the reader knows them by number, a birthday comes out as a five-digit
        // number.
        QTest::newRow("built-in East Asian date 27") << 27 << "" << Date << 0;
        QTest::newRow("built-in East Asian date 57") << 57 << "" << Date << 0;
        QTest::newRow("built-in time 20") << 20 << "" << Date << 0;
        // Not dates: the number with the texts written after it.
        QTest::newRow("quoted days") << 164 << "0\" days\"" << Padded << 1;
        // A backslash makes the next character literal, so this d is text and no day. What is left
        // is a single 0 with text after it.
        QTest::newRow("escaped d") << 164 << "0\\d" << Padded << 1;
        // Red contains a d, and the condition contains digits; both are in brackets and must count
        // for nothing. The remaining 0.00 has decimals and is no padding, so the result is
        // General.
        QTest::newRow("colours and conditions")
            << 164 << "[Red][<=100]0.00;[Blue]-0.00" << General << 0;
        QTest::newRow("percentage") << 164 << "0.00%" << General << 0;
        // The backslashes escape the dashes only. Skipping more than the one character after each
        // would lose the date parts.
        QTest::newRow("LibreOffice's ISO date") << 164 << "yyyy\\-mm\\-dd" << Date << 0;
        QTest::newRow("Chinese date") << 164 << "yyyy\"年\"m\"月\"d\"日\"" << Date << 0;
        QTest::newRow("Japanese era") << 164 << "[$-411]ge.m.d" << Date << 0;
        QTest::newRow("East Asian era year and month")
            << 164 << "[$-804]e\"年\"m\"月\"" << Date << 0;
        QTest::newRow("elapsed hours") << 164 << "[h]:mm" << Date << 0;
        QTest::newRow("minutes and seconds") << 164 << "mm:ss" << Date << 0;
        QTest::newRow("a time of day") << 164 << "h:mm AM/PM" << Date << 0;
        QTest::newRow("zero padding") << 164 << "0000000" << Padded << 7;
        // The first section, which is the one for positive numbers, decides. Its six zeros count,
        // not the zeros of the sections after it.
        QTest::newRow("zero padding, text section") << 164 << "000000;-000000;0;@" << Padded << 6;
        // One zero alone shows a number as General would, so it needs no padding. Compare the row
        // with 分 below, where one zero counts as Padded with 1 digit because there is text to
        // write.
        QTest::newRow("one zero pads nothing") << 1 << "0" << General << 0;
        QTest::newRow("padding after a text") << 164 << "\"S\"0000000" << Padded << 7;
        QTest::newRow("one zero before a text") << 164 << "0\"分\"" << Padded << 1;
        QTest::newRow("an escaped letter") << 164 << "\\C000" << Padded << 3;
        // The semicolon inside the quotes does not end the section. Splitting on it first would
        // leave an unfinished quote and lose the three zeros.
        QTest::newRow("a semicolon in quotes") << 164 << "\"a;b\"000;0" << Padded << 3;
        // Text in the middle would split the number's digits into two groups. This is no simple
        // text, number, text pattern, so the format falls back to General.
        QTest::newRow("zeros around a text") << 164 << "0\"-\"0" << General << 0;
        // Without a digit place there is nowhere to put the number, so it is read as General and
        // not replaced by the bare text.
        QTest::newRow("a text alone") << 164 << "\"ID\"" << General << 0;
        // Grouping is not padding: the currency sign before it is ignored and the plain number is
        // kept.
        QTest::newRow("thousands between texts") << 164 << "\"¥\"#,##0" << General << 0;
    }
    void numberFormats() {
        QFETCH(int, id);
        QFETCH(QString, code);
        QFETCH(int, kind);
        QFETCH(int, digits);
        // Kind and digits are both checked, since a format can be recognised as padding and still
        // have its zeros miscounted.
        const NumberFormat format = admin::classifyNumberFormat(id, code);
        QCOMPARE(int(format.kind), kind);
        QCOMPARE(format.digits, digits);
    }

    // A stored number as the cell shows it: General's 15 significant digits (Excel's raw
    // 17-digit doubles are the number the cell shows), zero padding, and the exponent form that
    // says digits were lost.
    void numberTexts_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("padded"); // 0: General
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("lostDigits");
        // Rounded to 15 significant digits, 85.599999999999994 is 85.6000000000000, and dropping
        // the trailing zeros leaves 85.6.
        QTest::newRow("Excel's raw double") << "85.599999999999994" << 0 << "85.6" << false;
        QTest::newRow("Excel's raw sum") << "0.30000000000000004" << 0 << "0.3" << false;
        QTest::newRow("student number") << "2023001" << 0 << "2023001" << false;
        // Fifteen digits are the most that General keeps whole, so this row marks the edge: no
        // exponent and no flag.
        QTest::newRow("15 digits") << "123456789012345" << 0 << "123456789012345" << false;
        // The stored exponent E+017 is shown as E+17. The value has 18 digits and 15 are shown, so
        // the number's last three cannot be trusted and the flag is set.
        QTest::newRow("18 digits, as LibreOffice stores them")
            << "2.02300100012346E+017" << 0 << "2.02300100012346E+17" << true;
        // All 18 digits are in the file, yet the cell shows 15: 202300100012345678 rounds to
        // 2.02300100012346E+17. Both ways of storing the number have to give the same text and
        // flag.
        QTest::newRow("18 digits, as a script stores them")
            << "202300100012345678" << 0 << "2.02300100012346E+17" << true;
        // The flag follows from the exponent form and not from a count of digits, as this number
        // has only one.
        QTest::newRow("tiny") << "1E-20" << 0 << "1E-20" << true;
        QTest::newRow("padded") << "12345" << 7 << "0012345" << false;
        // Padding adds zeros and never cuts: nine digits pass through a format of seven unchanged.
        QTest::newRow("padded, longer than the zeros") << "123456789" << 7 << "123456789" << false;
        // Applying the format strictly would round 59.5 to 060 and change a score, so a fraction
        // is shown as it is stored.
        QTest::newRow("padded, a fraction keeps its value") << "59.5" << 3 << "59.5" << false;
    }
    void numberTexts() {
        QFETCH(QString, stored);
        QFETCH(int, padded);
        QFETCH(QString, text);
        QFETCH(bool, lostDigits);
        // A padded count of 0 in the table stands for the default NumberFormat, which is General.
        // For padding the last two members stay empty, so no text is put around the number.
        const NumberFormat format =
            padded ? NumberFormat{NumberFormat::Padded, padded, {}, {}} : NumberFormat{};
        // The flag starts as the opposite of what is expected. A call that forgets to write it
        // therefore fails, whichever value the row wants.
        bool lost = !lostDigits;
        QCOMPARE(admin::numberCellText(stored, format, &lost), text);
        QCOMPARE(lost, lostDigits);
    }

    // Serials before 1 March 1900 in each calendar: Excel's phantom 29 February, and
    // LibreOffice's days counted straight on from 1899-12-30, before it too.
    void serialCalendars_data() {
        QTest::addColumn<double>("serial");
        QTest::addColumn<SerialCalendar>("calendar");
        QTest::addColumn<QString>("date");
        // Excel counts a 29 February 1900 that never was, as serial 60. Below it Excel's dates are
        // one day ahead of LibreOffice's for the same serial: 59 is 28 February here and 27
        // February in the next row.
        QTest::newRow("Excel, 59") << 59.0 << SerialCalendar::Excel1900 << "1900-02-28";
        QTest::newRow("LibreOffice, 59") << 59.0 << SerialCalendar::LibreOffice << "1900-02-27";
        QTest::newRow("LibreOffice, 60") << 60.0 << SerialCalendar::LibreOffice << "1900-02-28";
        // From 61 on the two calendars agree, so only serials below that depend on which program
        // saved the file.
        QTest::newRow("LibreOffice, 61") << 61.0 << SerialCalendar::LibreOffice << "1900-03-01";
        QTest::newRow("LibreOffice, 1") << 1.0 << SerialCalendar::LibreOffice << "1899-12-31";
        // 1 June is day 152 of 1899 and 30 December day 364, which gives 152 - 364 = -212.
        QTest::newRow("LibreOffice, before 1900")
            << -212.0 << SerialCalendar::LibreOffice << "1899-06-01";
        QTest::newRow("Excel, before 1900") << -212.0 << SerialCalendar::Excel1900 << "";
        // The last day that can be given; the next row, one day earlier, has no date.
        QTest::newRow("LibreOffice, 0001-01-01")
            << -693593.0 << SerialCalendar::LibreOffice << "0001-01-01";
        QTest::newRow("LibreOffice, before year 1")
            << -693594.0 << SerialCalendar::LibreOffice << "";
        // A double this large fits no integer type, and converting it is undefined in C++, so the
        // range has to be checked on the double itself. The 1904 calendar adds its own offset and
        // is tried separately.
        QTest::newRow("far below any day") << -1.1e40 << SerialCalendar::LibreOffice << "";
        QTest::newRow("far below any day, 1904") << -1.1e40 << SerialCalendar::Excel1904 << "";
    }
    void serialCalendars() {
        QFETCH(double, serial);
        QFETCH(SerialCalendar, calendar);
        QFETCH(QString, date);
        // No date and an empty expected text compare equal here, so an empty third column means
        // that the serial has no day.
        QCOMPARE(admin::excelSerialDate(serial, calendar).value_or(QString()), date);
    }

    // One cell, written as a program writes it, read as the sheet shows it.
    void workbookCells_data() {
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<int>("formatId");
        QTest::addColumn<QByteArray>("formatCode");
        QTest::addColumn<QByteArray>("application");
        QTest::addColumn<QString>("text");
        // An int and not a CellFlag, so that -1 can say that the cell has no flag at all.
        QTest::addColumn<int>("flag"); // -1: none
        // The application name goes into docProps/app.xml. The two rows for 1900-02-28 show why it
        // matters: serial 60 from LibreOffice and 59 from Excel are the same day.
        const QByteArray excel = "Microsoft Excel";
        const QByteArray libre = "LibreOffice/7.4.7.2$Linux_X86_64";
        // The type attribute says where the text is. Taking the v element first would read 0 in
        // place of S1.
        QTest::newRow("an inline string with a <v> too")
            << QByteArray(R"(<c r="A1" t="inlineStr"><is><t>S1</t></is><v>0</v></c>)") << 0
            << QByteArray() << excel << "S1" << -1;
        // An escape is _x, four hexadecimal digits and an underscore. T and S are no such digits,
        // so the text stays as it is.
        QTest::newRow("_xTEST_ is no escape")
            << QByteArray(R"(<c r="A1" t="inlineStr"><is><t>_xTEST_</t></is></c>)") << 0
            << QByteArray() << excel << "_xTEST_" << -1;
        QTest::newRow("an escape")
            << QByteArray(R"(<c r="A1" t="inlineStr"><is><t>_x0041_</t></is></c>)") << 0
            << QByteArray() << excel << "A" << -1;
        QTest::newRow("an escape in small letters")
            << QByteArray(R"(<c r="A1" t="inlineStr"><is><t>_x004a__x004A_</t></is></c>)") << 0
            << QByteArray() << excel << "JJ" << -1;
        // 005F is the underscore. Decoding gives "_" followed by the literal "x0041_", and that
        // result must not be scanned again, or it would end up as A.
        QTest::newRow("an escaped escape")
            << QByteArray(R"(<c r="A1" t="inlineStr"><is><t>_x005F_x0041_</t></is></c>)") << 0
            << QByteArray() << excel << "_x0041_" << -1;
        // The value 0 is padded like any other number and is not taken for an empty cell.
        QTest::newRow("zero padded to three") << QByteArray(R"(<c r="A1" s="0"><v>0</v></c>)")
                                              << 164 << QByteArray("000") << excel << "000" << -1;
        QTest::newRow("Excel's raw double")
            << QByteArray(R"(<c r="A1"><v>85.599999999999994</v></c>)") << 0 << QByteArray()
            << excel << "85.6" << -1;
        // LibreOffice writes General as a format of its own with id 164, so ids from 164 up cannot
        // be taken to mean a special format.
        QTest::newRow("LibreOffice's General")
            << QByteArray(R"(<c r="A1" s="0" t="n"><v>2023001</v></c>)") << 164
            << QByteArray("General") << libre << "2023001" << -1;
        // 39448 is 1 January 2008, and 244 days later, at 39692, it is 1 September. No code is in
        // the file; the id alone makes this a date.
        QTest::newRow("built-in East Asian date 27")
            << QByteArray(R"(<c r="A1" s="0"><v>39692</v></c>)") << 27 << QByteArray() << excel
            << "2008-09-01" << -1;
        QTest::newRow("zero padded") << QByteArray(R"(<c r="A1" s="0"><v>12345</v></c>)") << 164
                                     << QByteArray("0000000") << excel << "0012345" << -1;
        // The code is written into an XML attribute, which is why its quotes are given as &quot;
        // here.
        QTest::newRow("quoted days") << QByteArray(R"(<c r="A1" s="0"><v>5</v></c>)") << 164
                                     << QByteArray("0&quot; days&quot;") << excel << "5 days" << -1;
        QTest::newRow("18 digits")
            << QByteArray(R"(<c r="A1" s="0" t="n"><v>2.02300100012346E+017</v></c>)") << 164
            << QByteArray("General") << libre << "2.02300100012346E+17"
            << int(CellFlag::LostDigits);
        // The text comes from the stored result and not from the formula beside it. It is kept for
        // messages, and the flag tells a caller not to take it for data.
        QTest::newRow("an error value")
            << QByteArray(R"(<c r="A1" t="e"><f>1/0</f><v>#DIV/0!</v></c>)") << 0 << QByteArray()
            << excel << "#DIV/0!" << int(CellFlag::ErrorValue);
        QTest::newRow("1900-02-28 as LibreOffice writes it")
            << QByteArray(R"(<c r="A1" s="0" t="n"><v>60</v></c>)") << 164
            << QByteArray("yyyy\\-mm\\-dd") << libre << "1900-02-28" << -1;
        QTest::newRow("1900-02-28 as Excel writes it")
            << QByteArray(R"(<c r="A1" s="0"><v>59</v></c>)") << 14 << QByteArray() << excel
            << "1900-02-28" << -1;
    }
    void workbookCells() {
        QFETCH(QByteArray, cell);
        QFETCH(int, formatId);
        QFETCH(QByteArray, formatCode);
        QFETCH(QByteArray, application);
        QFETCH(QString, text);
        QFETCH(int, flag);
        const QString file = m_dir.filePath(QStringLiteral("cell.xlsx"));
        // Removed first, so that a failure to write cannot leave the last row's workbook to be
        // read as this one's.
        QFile::remove(file);
        // The one style given becomes s="0", which is the style the cells with a format refer to.
        writeRawWorkbook(file, "<row r=\"1\">" + cell + "</row>", {}, {{formatId, formatCode}},
                         application);
        const admin::SheetData sheet = admin::readSheet(file);
        QCOMPARE(sheet.rows.size(), 1);
        QCOMPARE(sheet.rows.at(0).cells, QStringList{text});
        // Both directions are checked: a row with -1 fails if any flag turns up.
        if (flag < 0)
            QVERIFY(sheet.rows.at(0).flags.isEmpty());
        else
            QCOMPARE(sheet.rows.at(0).flags,
                     (QList<std::pair<int, CellFlag>>{{0, CellFlag(flag)}}));
    }

    // A format that pads a number or writes text around it: a text column reads what the cell
    // shows, a number column the number (the row's numbers).
    void paddedCells_data() {
        QTest::addColumn<QByteArray>("formatCode");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("shown");
        // The number is recorded only where the shown text differs from it, so a caller reads the
        // cell's text when there is no entry.
        QTest::addColumn<QString>("number"); // empty: the shown text is the number
        QTest::newRow("zeros") << QByteArray("0000000") << QByteArray("12345") << "0012345"
                               << "12345";
        QTest::newRow("a text before")
            << QByteArray("&quot;S&quot;0000000") << QByteArray("12345") << "S0012345"
            << "12345";
        // A column of scores must get 85 and a column of texts 85分 from one and the same cell.
        QTest::newRow("a score with 分")
            << QByteArray("0&quot;分&quot;") << QByteArray("85") << "85分"
            << "85";
        // Writing 60分 would change the score. The value stays 59.5 without the text after it, and
        // as that is already the number, nothing is recorded beside it.
        QTest::newRow("a fraction keeps its value")
            << QByteArray("0&quot;分&quot;") << QByteArray("59.5") << "59.5"
            << "";
        // Six digits in a format of three get no zeros, so text and number are the same again.
        QTest::newRow("longer than the zeros")
            << QByteArray("000") << QByteArray("123456") << "123456"
            << "";
    }
    void paddedCells() {
        QFETCH(QByteArray, formatCode);
        QFETCH(QByteArray, stored);
        QFETCH(QString, shown);
        QFETCH(QString, number);
        const QString file = m_dir.filePath(QStringLiteral("padded.xlsx"));
        QFile::remove(file);
        writeRawWorkbook(file, R"(<row r="1"><c r="A1" s="0"><v>)" + stored + "</v></c></row>", {},
                         {{164, formatCode}}, "Microsoft Excel");
        const admin::SheetData sheet = admin::readSheet(file);
        QCOMPARE(sheet.rows.size(), 1);
        QCOMPARE(sheet.rows.at(0).cells, QStringList{shown});
        // An empty number in the table asks for no entry at all, not for an entry holding an empty
        // text.
        if (number.isEmpty())
            QVERIFY(sheet.rows.at(0).numbers.isEmpty());
        else
            QCOMPARE(sheet.rows.at(0).numbers, (QList<std::pair<int, QString>>{{0, number}}));
    }

    // What a row and the sheet say beside the cells: a hidden row, merged cells.
    void hiddenRowsAndMergedCells() {
        const QString file = m_dir.filePath(QStringLiteral("rows.xlsx"));
        // XML booleans may be spelt false and true or 0 and 1. The first row has the attribute and
        // is still visible, so testing for its presence alone would be wrong.
        writeRawWorkbook(
            file,
            R"(<row r="1" hidden="false"><c r="A1" t="inlineStr"><is><t>名单</t></is></c></row>)"
            R"(<row r="2" hidden="1"><c r="A2"><v>1</v></c></row>)",
            // A damaged range (no row in its end) is no merge.
            R"(<mergeCells count="2"><mergeCell ref="A1:M1"/><mergeCell ref="A2:M"/></mergeCells>)");
        const admin::SheetData sheet = admin::readSheet(file);
        QCOMPARE(sheet.rows.size(), 2);
        QVERIFY(!sheet.rows.at(0).hidden);
        QVERIFY(sheet.rows.at(1).hidden);
        // The file's own count says 2. The range without a row number is dropped and the whole one
        // kept, so the attribute cannot be relied on.
        QCOMPARE(sheet.merged.size(), 1);
        // Rows in a merged range count from 1, as the program shows them, and columns from 0, as
        // indexes into a row's cells. A1:M1 is therefore row 1 and columns 0 to 12.
        QCOMPARE(sheet.merged.at(0).firstRow, 1);
        QCOMPARE(sheet.merged.at(0).lastRow, 1);
        QCOMPARE(sheet.merged.at(0).firstColumn, 0);
        QCOMPARE(sheet.merged.at(0).lastColumn, 12);
    }

    // Rows and cells without their r attribute (writers may leave it out) follow each other:
    // rows 1 and 2, cells A and B.
    void rowsWithoutNumbers() {
        const QString file = m_dir.filePath(QStringLiteral("unnumbered.xlsx"));
        // Without the attribute a cell comes one after the cell before it, and a row one after the
        // row before.
        writeRawWorkbook(
            file, R"(<row><c t="inlineStr"><is><t>学号</t></is></c>)"
                  R"(<c t="inlineStr"><is><t>名字</t></is></c></row>)"
                  R"(<row><c><v>2023001</v></c><c t="inlineStr"><is><t>张三</t></is></c></row>)");
        const admin::SheetData sheet = admin::readSheet(file);
        QCOMPARE(sheet.rows.size(), 2);
        QCOMPARE(sheet.rows.at(1).number, 2);
        QCOMPARE(sheet.rows.at(1).cells, (QStringList{"2023001", "张三"}));
    }

    // A CSV field as a spreadsheet writes a number that lost digits, or an error value; a
    // course number that merely holds an E is neither.
    void csvFlags_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("flag");
        QTest::newRow("exponent") << "2.02300100012346E+17" << int(CellFlag::LostDigits);
        // One digit is enough: a spreadsheet writes this form for a long number in a narrow
        // column, so the missing digits cannot be known.
        QTest::newRow("short exponent") << "1E+15" << int(CellFlag::LostDigits);
        QTest::newRow("error") << "#DIV/0!" << int(CellFlag::ErrorValue);
        QTest::newRow("LibreOffice's error") << "Err:502" << int(CellFlag::ErrorValue);
        // The flagged exponents above carry a sign after the E. This one has none, so it stays a
        // plain text with no flag.
        QTest::newRow("a course number with an E") << "3E01" << -1;
        QTest::newRow("a number") << "2023001" << -1;
        // A leading # is not enough to make an error value.
        QTest::newRow("a hash tag") << "#3" << -1;
    }
    // A number in exponent form as a number column takes it, and the digits it keeps.
    void exponentForms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("plain"); // null: not a number in exponent form
        QTest::addColumn<int>("digits");
        // The point moves seven places to the left and zeros fill the gap: 1 becomes 0.0000001,
        // still one significant digit.
        QTest::newRow("tiny score") << "1E-07"
                                    << "0.0000001" << 1;
        // The sign is carried over and does not count as a digit: 1, 2 and 5 make three.
        QTest::newRow("fraction") << "-1.25E-02"
                                  << "-0.0125" << 3;
        QTest::newRow("whole") << "2.5E+3"
                               << "2500" << 2;
        // A phone number has eleven digits and the text keeps three. The plain form looks whole,
        // so the digit count is what shows that eight of them are filler.
        QTest::newRow("a phone shown narrow") << "1.86E+10"
                                              << "18600000000" << 3;
        // Fourteen of the fifteen digits follow the point and the exponent is 17, so three zeros
        // are added.
        QTest::newRow("18 digits") << "2.02300100012346E+17"
                                   << "202300100012346000" << 15;
        // The exponent equals the number of decimals, so the point lands at the very end and is
        // dropped with nothing after it.
        QTest::newRow("exponent ending in the digits") << "1.5E+1"
                                                       << "15" << 2;
        // Without an exponent there is no plain form and the digit count is 0, even though the
        // text is a valid number.
        QTest::newRow("no exponent") << "85.6" << QString() << 0;
        QTest::newRow("a course number with an E") << "3E01" << QString() << 0;
    }
    void exponentForms() {
        QFETCH(QString, text);
        QFETCH(QString, plain);
        QFETCH(int, digits);
        // plain is a null QString for texts that are not in exponent form, and value_or gives the
        // same for no result.
        QCOMPARE(admin::plainDecimal(text).value_or(QString()), plain);
        QCOMPARE(admin::significantDigits(text), digits);
    }

    // Fields between commas, or tabs where the first line holds tabs and no comma; a record's
    // number counts CR LF once.
    void csvSeparatorsAndLines_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("tabs");
        QTest::addColumn<QStringList>("rows"); // number:cells joined by |
        // The empty third line gives no row but is counted, so e,f is row 4. Counting CR and LF
        // apart would make the second row 3.
        QTest::newRow("CR LF") << QByteArray("a,b\r\nc,d\r\n\r\ne,f\r\n") << false
                               << QStringList{"1:a|b", "2:c|d", "4:e|f"};
        // The first line has a tab and no comma, which settles the separator for the whole file:
        // the comma in 1,5 is then data, and a quoted tab does not split its field.
        QTest::newRow("tabs") << QByteArray("a\tb\r\n\"c\td\"\t1,5\n") << true
                              << QStringList{"1:a|b", "2:c\td|1,5"};
        // A comma in the first line wins over a tab, and the tabs remain inside their fields.
        QTest::newRow("a comma on the first line keeps commas")
            << QByteArray("a,b\tc\nd\te,f\n") << false << QStringList{"1:a|b\tc", "2:d\te|f"};
        // The length is given because the text is full of zero bytes and would end at the first: 2
        // bytes of byte order mark and 5 characters of 2 bytes make 12. The literal is split after
        // \xFE since the a that follows is a hexadecimal digit and would be drawn into the escape.
        QTest::newRow("UTF-16 with tabs, as Excel's Unicode text")
            << QByteArray("\xFF\xFE"
                          "a\0\t\0b\0\r\0\n\0",
                          12)
            << true << QStringList{"1:a|b"};
        // The empty field after the last comma is kept, so rows have three cells and match the
        // heading in width.
        QTest::newRow("a heading row ending in a comma")
            << QByteArray("a,b,\nc,d,\n") << false << QStringList{"1:a|b|", "2:c|d|"};
    }
    void csvSeparatorsAndLines() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, tabs);
        QFETCH(QStringList, rows);
        const admin::SheetData sheet = admin::readCsv(bytes, "t");
        QCOMPARE(sheet.tabSeparated, tabs);
        QStringList read;
        for (const admin::SheetRow& row : sheet.rows)
            read << QString::number(row.number) + u':' + row.cells.join(u'|');
        QCOMPARE(read, rows);
    }

    // The sheet read is the first a spreadsheet program shows a tab for, unless one is named;
    // what was passed over, and whether the one read is hidden, is said.
    void sheetChosen_data() {
        QTest::addColumn<QStringList>("sheets"); // name:state, state visible, hidden, veryHidden
                                                 // or chart
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("read");
        QTest::addColumn<bool>("hidden");
        QTest::addColumn<int>("others");
        QTest::addColumn<QStringList>("passed");
        // A hidden sheet after the one read counts among the others but is not listed as passed
        // over.
        QTest::newRow("first visible") << QStringList{"学生:visible", "旧:hidden"} << ""
                                       << "学生" << false << 1 << QStringList{};
        // Three others, of which two came before and were skipped because they are hidden. The
        // visible 备用 is in the count alone.
        QTest::newRow("a hidden first sheet is passed over")
            << QStringList{"去年:hidden", "前年:veryHidden", "学生:visible", "备用:visible"} << ""
            << "学生" << false << 3 << QStringList{"去年", "前年"};
        // A chart sheet is neither counted nor listed, since it has no cells that could have been
        // meant.
        QTest::newRow("a chart sheet first") << QStringList{"图表:chart", "学生:visible"} << ""
                                             << "学生" << false << 0 << QStringList{};
        // When a sheet is named nothing is passed over, even if it is hidden and a visible one
        // stands before it.
        QTest::newRow("a hidden sheet named")
            << QStringList{"学生:visible", "去年:hidden"} << "去年"
            << "去年" << true << 1 << QStringList{};
        // With no visible sheet the first is read after all and reported as hidden, instead of the
        // file being refused.
        QTest::newRow("every sheet hidden") << QStringList{"甲:hidden", "乙:hidden"} << ""
                                            << "甲" << true << 1 << QStringList{};
    }
    void sheetChosen() {
        QFETCH(QStringList, sheets);
        QFETCH(QString, named);
        QFETCH(QString, read);
        QFETCH(bool, hidden);
        QFETCH(int, others);
        QFETCH(QStringList, passed);
        const QString file = m_dir.filePath(QStringLiteral("sheets.xlsx"));
        QFile::remove(file);
        writeWorkbookOfSheets(file, sheets);
        const admin::SheetData sheet = admin::readSheet(file, named);
        QCOMPARE(sheet.name, read);
        // Each sheet's one cell holds its name.
        QCOMPARE(sheet.rows.value(0).cells, QStringList{read});
        QCOMPARE(sheet.hidden, hidden);
        QCOMPARE(sheet.otherSheets, others);
        QCOMPARE(sheet.hiddenPassed, passed);
    }

    // LibreOffice's own cells as Calc shows them: texts with their runs of spaces and line
    // breaks (notes left out), numbers by the General rule unless the format pads them, dates,
    // booleans, errors, repeated and merged cells; hidden rows and repeated rows numbered as Calc
    // numbers them.
    void odsCells_data() { addOdsCellRows(); }
    // The data row is current for the whole call, so the fetches work from the function outside
    // the class.
    void odsCells() { checkOdsCells(m_dir.filePath(QStringLiteral("cells.ods"))); }

    // An .ods names its sheets and hides them by a table style; a file whose repeat counts stand
    // for more cells than any school's list is refused, not expanded.
    void odsSheetsAndLimits() {
        checkOdsSheetsAndLimits(m_dir.filePath(QStringLiteral("sheets.ods")));
    }

    // Excel 97-2003's cells as Excel shows them: numbers (whole, RK-packed, hundredths) by the
    // General rule unless the format pads them, when a number column still gets the number;
    // dates by the built-in format; texts shared, inline and wide; booleans, errors and formula
    // results; many-digit numbers flagged.
    void xlsCells_data() {
        using namespace xlstest;
        QTest::addColumn<QByteArray>("records");
        QTest::addColumn<QStringList>("cells");
        // The aliases are needed for QFETCH below: it is a macro, and the comma in the pair's
        // template arguments would split the type into two arguments.
        QTest::addColumn<XlsNumbers>("numbers");
        QTest::addColumn<XlsFlags>("flags");
        using Numbers = XlsNumbers;
        using Flags = XlsFlags;
        // Arguments are the row, the column and the index of the cell format, all counted from 0,
        // and then the value.
        QTest::newRow("a score as stored")
            << number(0, 0, 0, 85.599999999999994) << QStringList{"85.6"} << Numbers{} << Flags{};
        // The two lowest bits of the packed value are flags: 2 means a whole number and 1 that it
        // is to be divided by 100. The number sits in the 30 bits above. The cell is in column 1,
        // so an empty one is put before it.
        QTest::newRow("RK whole number") << rk(0, 1, 0, (20230101u << 2) | 2)
                                         << QStringList{"", "20230101"} << Numbers{} << Flags{};
        // Both flags are set: 8560 divided by 100 is 85.6.
        QTest::newRow("RK hundredths")
            << rk(0, 0, 0, (8560u << 2) | 3) << QStringList{"85.6"} << Numbers{} << Flags{};
        // Multiplying by 4 does the shift, as shifting a negative int left is not defined in every
        // C++ standard. Unpacking has to keep the sign, or -7 becomes a number above a thousand
        // million.
        QTest::newRow("RK negative")
            << rk(0, 0, 0, quint32(-7 * 4) | 2) << QStringList{"-7"} << Numbers{} << Flags{};
        // With neither flag set the value is the upper half of a double whose lower half is zero:
        // 0x4004000000000000 is 2.5.
        QTest::newRow("RK double")
            << rk(0, 0, 0, 0x40040000) << QStringList{"2.5"} << Numbers{} << Flags{};
        // One record for several cells of a row: the row, the first column 2, then a format and a
        // packed value for each cell, and last the final column 3. 6050 in hundredths is 60.5, and
        // its format 0.00 does not turn it into 60.50.
        QTest::newRow("MULRK") << record(0x00BD, le16(0) + le16(2) + le16(0) +
                                                     le32((59u << 2) | 2) + le16(6) +
                                                     le32((6050u << 2) | 3) + le16(3))
                               << QStringList{"", "", "59", "60.5"} << Numbers{} << Flags{};
        QTest::newRow("zero-padded student number")
            << number(0, 0, 1, 12345) << QStringList{"0012345"} << Numbers{{0, "12345"}} << Flags{};
        // The packed value 2 is the whole-number flag over the number 0. The cell shows seven
        // zeros and the number kept for it is a single 0.
        QTest::newRow("zero padding, course number 0")
            << rk(0, 0, 1, 2) << QStringList{"0000000"} << Numbers{{0, "0"}} << Flags{};
        QTest::newRow("a prefix and padding") << number(0, 0, 4, 12345) << QStringList{"S0012345"}
                                              << Numbers{{0, "12345"}} << Flags{};
        QTest::newRow("a score with 分")
            << number(0, 0, 7, 85) << QStringList{"85分"} << Numbers{{0, "85"}} << Flags{};
        // The text format neither pads nor adds anything, so the shown text is the number and none
        // is kept beside it.
        QTest::newRow("a number in a text cell")
            << number(0, 0, 3, 12345) << QStringList{"12345"} << Numbers{} << Flags{};
        QTest::newRow("built-in date")
            << number(0, 0, 2, 39448) << QStringList{"2008-01-01"} << Numbers{} << Flags{};
        // The number kept is the plain form of what is shown, with zeros in place of the lost
        // digits. It is therefore recorded together with the flag.
        QTest::newRow("an 18-digit number")
            << number(0, 0, 0, 202300100012345678.0) << QStringList{"2.02300100012346E+17"}
            << Numbers{{0, "202300100012346000"}} << Flags{{0, CellFlag::LostDigits}};
        QTest::newRow("shared text")
            << labelSst(0, 2, 0, 0) << QStringList{"", "", "张三"} << Numbers{} << Flags{};
        QTest::newRow("inline text, wide") << label(0, 0, 0, "A1") + label(0, 1, 0, "一班")
                                           << QStringList{"A1", "一班"} << Numbers{} << Flags{};
        // The last argument tells whether the byte is a truth value or an error code; 0x07 is the
        // code of #DIV/0!.
        QTest::newRow("boolean and error")
            << boolErr(0, 0, 0, 1, false) + boolErr(0, 1, 0, 0x07, true)
            << QStringList{"TRUE", "#DIV/0!"} << Numbers{} << Flags{{1, CellFlag::ErrorValue}};
        // A result of type 0 says that the text follows in a record of its own, 0x0207, which
        // belongs to the formula just before it. Type 1 is a boolean, 2 an error code and 3 an
        // empty text. The last leaves no cell, so four are expected from five formulas.
        QTest::newRow("formula results")
            << formula(0, 0, 1, f64(42)) + formula(0, 1, 0, typedResult(0)) +
                   record(0x0207, text("良好")) + formula(0, 2, 0, typedResult(1, 1)) +
                   formula(0, 3, 0, typedResult(2, 0x2A)) + formula(0, 4, 0, typedResult(3))
            << QStringList{"0000042", "良好", "TRUE", "#N/A"} << Numbers{{0, "42"}}
            << Flags{{3, CellFlag::ErrorValue}};
        // The later record has to clear what the earlier one left beside the cell as well: the
        // padded number's 12345 and the error's flag are both gone. The second cell ends up as an
        // empty text but keeps its place.
        QTest::newRow("a second record for a cell takes its place")
            << number(0, 0, 1, 12345) + label(0, 0, 0, "X1") + boolErr(0, 1, 0, 0x07, true) +
                   label(0, 1, 0, "")
            << QStringList{"X1", ""} << Numbers{} << Flags{};
    }
    void xlsCells() {
        QFETCH(QByteArray, records);
        QFETCH(QStringList, cells);
        QFETCH(XlsNumbers, numbers);
        QFETCH(XlsFlags, flags);
        const QString file = m_dir.filePath(QStringLiteral("cells.xls"));
        writeXls(file, records);
        const admin::SheetData sheet = admin::readSheet(file);
        QCOMPARE(sheet.name, QStringLiteral("学生"));
        // The records of a test row all belong to the sheet's first row, so exactly one is
        // expected whatever the number of cells.
        QCOMPARE(sheet.rows.size(), 1);
        QCOMPARE(sheet.rows.at(0).number, 1);
        QCOMPARE(sheet.rows.at(0).cells, cells);
        QCOMPARE(sheet.rows.at(0).numbers, numbers);
        QCOMPARE(sheet.rows.at(0).flags, flags);
    }

    // What the reader cannot read faithfully it refuses, saying why: a password, an older
    // Excel's workbook, a number whose format the workbook does not define (it might pad the
    // number or write text around it), and damage of every kind.
    void xlsRefused_data() {
        using namespace xlstest;
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fragment");
        // A workbook that is sound but for what the caller puts in, so each refusal below has one
        // cause.
        const auto book = [](const QByteArray& records, const QByteArray& globals = {}) {
            return compoundFile(workbookStream(xlsGlobals(globals), {{"学生", 0, 0, records}}));
        };
        const QByteArray fine = label(0, 0, 0, "学号");
        QTest::newRow("password") << book(fine, record(0x002F, le16(1) + QByteArray(52, '\0')))
                                  << "有密码保护,请先在表格程序中去掉密码";
        // The stream's name is what differs here: the older versions call it Book. The next row
        // uses the newer name with the old version number 0x0500 inside, so the reader has to
        // check both.
        QTest::newRow("Excel 5.0/95 stream")
            << compoundFile(workbookStream({}, {{"学生", 0, 0, fine}}), "Book") << "Excel 5.0/95";
        QTest::newRow("BIFF5 in a Workbook stream")
            << compoundFile(workbookStream({}, {{"学生", 0, 0, fine}}, 0x0500)) << "更早的 Excel";
        // Index 5 refers to format 200, which has no format record. Row 4 and column 0 are A5 in
        // the message, which has to name the cell so that a user can find it.
        QTest::newRow("a format the workbook leaves undefined")
            << book(number(4, 0, 5, 12345)) << "单元格 A5 的数字格式(编号 200)在工作簿中没有定义";
        // Only indexes 0 to 7 are defined. A cell pointing past them must be refused and not
        // looked up.
        QTest::newRow("a format record missing") << book(number(0, 0, 99, 1)) << "格式 99 不存在";
        // The table holds two shared texts, 0 and 1.
        QTest::newRow("shared text missing") << book(labelSst(0, 0, 0, 7)) << "不存在的共享文本 7";
        // Column 256 counted from 0 is the 257th, one past the last column of this format, IV.
        QTest::newRow("column past IV") << book(label(0, 256, 0, "x")) << "超过 256 列";
        // The record ends after row, column and format. The eight bytes of its number are missing,
        // and reading them would run into the next record.
        QTest::newRow("truncated record")
            << book(record(0x0203, cellHead(0, 0, 0))) << "比它的内容短";
        QTest::newRow("no Workbook stream") << compoundFile("x", "Other") << "没有 Workbook 流";
        // Signature and four more bytes: enough to be taken for a compound file, far too few for
        // its header of 512 bytes.
        QTest::newRow("header only")
            << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1xxxx") << "不是完好的 .xls 工作簿";
        // The added bytes take the stream over 4096 bytes, below which a compound file keeps
        // streams in the mini stream. Only a larger one is read through the sector chain that is
        // altered next.
        QByteArray loop = book(fine + QByteArray(5000, '\0'));
        // The stream's first sector chained to itself.
        loop.replace(512 + 4 * 2, 4, le32(2));
        // Following the chain without a limit or a record of visited sectors would never end.
        QTest::newRow("a chain of sectors in a loop") << loop << "扇区链有误";
        // The file's first bytes decide how it is read and not its extension, so the message
        // speaks of an .xlsx.
        QTest::newRow("an .xlsx named .xls is read as one")
            << QByteArray("PK\x03\x04 not a zip") << "不是完好的 .xlsx 工作簿";
        // Web systems often export an HTML table under this extension, so the message says what
        // the file probably is.
        QTest::newRow("not an .xls at all")
            << QByteArray("<html><table><tr><td>学号</td></tr></table></html>")
            << "可能是网页或文本";
    }
    void xlsRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fragment);
        const QString path = m_dir.filePath(QStringLiteral("refused.xls"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        // The bytes may still be in QFile's buffer, and the reader opens the path on its own.
        // Without closing, it could find the file short and refuse it for the wrong reason.
        file.close();
        try {
            admin::readSheet(path);
            QFAIL("the workbook was read");
        } catch (const admin::AdminError& error) {
            // The text is checked as well as the type, because a workbook refused for another
            // reason would otherwise pass.
            QVERIFY2(error.message().contains(fragment), qPrintable(error.message()));
        }
    }

    // The sheet Excel opens on (hidden, very hidden and chart sheets passed over), hidden rows,
    // merged cells, rows in any order (a row of empty texts left out), the 1904 calendar, shared
    // texts continued in a CONTINUE record that switches to two bytes a character, and a stream too
    // big for the mini stream.
    void xlsSheetsAndRows() {
        using namespace xlstest;
        const QString file = m_dir.filePath(QStringLiteral("sheets.xls"));
        // "abc张三" split after "ab": the rest, wide, in a CONTINUE that says so.
        const QByteArray sstSplit = record(0x00FC, le32(2) + le32(2) + le16(5) + char(0) + "ab") +
                                    record(0x003C, QByteArray(1, char(1)) + le16('c') +
                                                       le16(u'张') + le16(u'三') + text("学号"));
        // Record 0x0022 with 1 selects the 1904 calendar. These globals define their own formats:
        // index 0 General, 1 seven zeros and 2 the built-in date. In the split text the length 5
        // covers both records: two characters of one byte, then three of two bytes.
        const QByteArray globals =
            record(0x0022, le16(1)) + format(164, "0000000") + xf(0) + xf(164) + xf(14) + sstSplit;
        // Rows 3 to 402 counted from 0, which are numbers 4 to 403. At 18 bytes a record they come
        // to 7200 bytes, past the 4096 at which a stream leaves the mini stream.
        QByteArray big;
        for (int r = 0; r < 400; ++r)
            big += number(r + 3, 0, 1, r);
        // The third row's text is written before the second row's cells, and in the second row B
        // comes before A, so the reader has to sort both. Row index 1 is the hidden one. The
        // merged range gives its first and last row and then its first and last column.
        const QByteArray visible = row(1, true) + labelSst(2, 0, 0, 1) + labelSst(1, 1, 0, 0) +
                                   number(1, 0, 2, 0) + merged(0, 0, 0, 12) + big +
                                   label(500, 3, 0, ""); // a row with nothing in it
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(compoundFile(workbookStream(globals, {{"去年", 1, 0, label(0, 0, 0, "旧")},
                                                        {"秘密", 2, 0, label(0, 0, 0, "密")},
                                                        {"图表", 0, 2, {}},
                                                        {"学生", 0, 0, visible},
                                                        {"备用", 0, 0, label(0, 0, 0, "备")}})));
        out.close();
        admin::SheetData sheet = admin::readSheet(file);
        QCOMPARE(sheet.name, QStringLiteral("学生"));
        // The sheet read is the fourth in the file, and the first that is both visible and a
        // worksheet.
        QCOMPARE(sheet.hidden, false);
        // 去年, 秘密 and 备用; the chart does not count.
        QCOMPARE(sheet.otherSheets, 3);
        QCOMPARE(sheet.hiddenPassed, (QStringList{"去年", "秘密"}));
        // The 400 numbered rows and rows 2 and 3. Row 1 has a merged range but no cell, and row
        // 501 holds only an empty text, so neither is among them.
        QCOMPARE(sheet.rows.size(), 402);
        QCOMPARE(sheet.rows.at(0).number, 2);
        // Serial 0 is the first day of the 1904 calendar, and in the 1900 one it would be another
        // date. The text beside it is whole again across the two records.
        QCOMPARE(sheet.rows.at(0).cells, (QStringList{"1904-01-01", "abc张三"}));
        QVERIFY(sheet.rows.at(0).hidden);
        QCOMPARE(sheet.rows.at(1).number, 3);
        QCOMPARE(sheet.rows.at(1).cells, QStringList{"学号"});
        QVERIFY(!sheet.rows.at(1).hidden);
        // The last number is 399, in the row of index 402, so the number is 403.
        QCOMPARE(sheet.rows.last().number, 403);
        QCOMPARE(sheet.rows.last().cells, QStringList{"0000399"});
        QCOMPARE(sheet.merged.size(), 1);
        QCOMPARE(sheet.merged.at(0).firstRow, 1);
        QCOMPARE(sheet.merged.at(0).lastColumn, 12);

        // Very hidden sheets, which Excel does not offer in its own list, can still be read by
        // name.
        sheet = admin::readSheet(file, QStringLiteral("秘密"));
        QCOMPARE(sheet.hidden, true);
        QCOMPARE(sheet.rows.value(0).cells, QStringList{"密"});
        try {
            // A chart sheet is refused with the same message as a name that does not exist, as it
            // has no cells to read.
            admin::readSheet(file, QStringLiteral("图表"));
            QFAIL("a chart sheet was read");
        } catch (const admin::AdminError& error) {
            QVERIFY2(error.message().contains(QStringLiteral("没有名为“图表”的工作表")),
                     qPrintable(error.message()));
        }
    }

    // Calc's .xls files read as its .xlsx files of the same sheets do: cell by cell, with the
    // numbers, flags, hidden rows and the sheet chosen.
    void xlsAsCalcShowsIt_data() {
        QTest::addColumn<QString>("name");
        // Each name is a pair of files, one .xls and one .xlsx, in the directory used below.
        for (const char* name : {"学生", "成绩", "格式", "隐藏"})
            QTest::newRow(name) << name;
    }
    void xlsAsCalcShowsIt() {
        QFETCH(QString, name);
        // These files are part of the source tree and are read in place. TARUVIO_SOURCE_DIR has to
        // be defined by the build as a string literal, since it is joined with the path at compile
        // time.
        const QString dir = QStringLiteral(TARUVIO_SOURCE_DIR "/tests/admin/sheets/libreoffice/");
        const admin::SheetData xls = admin::readSheet(dir + name + ".xls");
        const admin::SheetData xlsx = admin::readSheet(dir + name + ".xlsx");
        QCOMPARE(xls.name, xlsx.name);
        QCOMPARE(xls.otherSheets, xlsx.otherSheets);
        QCOMPARE(xls.hiddenPassed, xlsx.hiddenPassed);
        // QCOMPARE returns when the counts differ, so the loop below never asks the .xlsx for a
        // row that it does not have.
        QCOMPARE(xls.rows.size(), xlsx.rows.size());
        // Comparing field by field names the row's property that differs, and the numbers and
        // flags are held to the same standard as the visible text.
        for (qsizetype r = 0; r < xls.rows.size(); ++r) {
            QCOMPARE(xls.rows.at(r).number, xlsx.rows.at(r).number);
            QCOMPARE(xls.rows.at(r).cells, xlsx.rows.at(r).cells);
            QCOMPARE(xls.rows.at(r).hidden, xlsx.rows.at(r).hidden);
            QCOMPARE(xls.rows.at(r).numbers, xlsx.rows.at(r).numbers);
            QCOMPARE(xls.rows.at(r).flags, xlsx.rows.at(r).flags);
        }
    }

    void csvFlags() {
        QFETCH(QString, field);
        QFETCH(int, flag);
        // The field is put in the second column, so that the flag's column index, 1, is tested too
        // and not just a default of 0.
        const admin::SheetData sheet = admin::readCsv(("x," + field + "\n").toUtf8(), "t");
        // Flagging leaves the text alone: a caller can still quote exactly what the file holds.
        QCOMPARE(sheet.rows.value(0).cells.value(1), field);
        if (flag < 0)
            QVERIFY(sheet.rows.at(0).flags.isEmpty());
        else
            QCOMPARE(sheet.rows.at(0).flags,
                     (QList<std::pair<int, CellFlag>>{{1, CellFlag(flag)}}));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included after the class, since Q_OBJECT in a .cpp file has its generated code compiled here.
QTEST_GUILESS_MAIN(SheetReadTest)
#include "tst_sheetread.moc"
