// taruvio-admin import-sheet, run as the operator runs it, on sheets the tests make: workbooks
// written by openpyxl (and, for the large one, by libxlsxwriter), CSV files in UTF-8 and GB18030;
// every rule a row must pass, the heading check, the modes, and files that cannot be read.
#include "admin/Openpyxl.h"
#include "platform/XlsxExport.h"
#include "sheets/SheetRead.h"
#include "support/AdminTool.h"

#include <QDir>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Tool = AdminTool;

// The order is that of the table's own columns: tests compare SELECT * rows against it, and the
// column letters in the expected messages follow from it (名字 is B, 出生年月 E, 专业 L, 附注 M).
// fiftyThousandStudents also switches on its indexes 0, 4, 8 and 12. Moving a name here breaks
// those expectations. 附注 is the one column a sheet may leave out.
const QStringList StudentColumns = {"学号", "名字",     "班级", "性别",     "出生年月",
                                    "民族", "父母姓名", "地址", "邮政编码", "电话号码",
                                    "院系", "专业",     "附注"};
const QString CourseHeading = QStringLiteral("课程号,课程名称,授课老师");
// As with the students, the expected messages count on this order: in a sheet with this heading
// 课程号 is column A, 学号 B, 成绩 C and 备注 E.
const QString GradeHeading = QStringLiteral("课程号,学号,成绩,课程名称,备注");

// A student the entry form would accept, with some of its texts changed.
QString studentRow(const QString& number, const QHash<QString, QString>& changes = {}) {
    // Each required field has a value that passes and the optional 附注 is empty, so a row with one
    // change has just that change for the importer to complain of.
    QHash<QString, QString> v = {{"学号", number},
                                 {"名字", "王小明"},
                                 {"班级", "一班"},
                                 {"性别", "男"},
                                 {"出生年月", "2008-09-01"},
                                 {"民族", "汉"},
                                 {"父母姓名", "王大明"},
                                 {"地址", "北京"},
                                 {"邮政编码", "100000"},
                                 {"电话号码", "010-1234"},
                                 {"院系", "理学院"},
                                 {"专业", "数学"},
                                 {"附注", ""}};
    // The changes overwrite the defaults by column name. A key has to be spelled as in
    // StudentColumns, since the loop below writes those names and no others.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        v[it.key()] = it.value();
    QStringList cells;
    for (const QString& c : StudentColumns)
        cells << v.value(c);
    // The cells are joined without CSV quoting, so a changed value must not hold a comma, a quote
    // or a line break; it would shift the columns after it. Tests that need such values build
    // their text themselves.
    return cells.join(u',');
}

// The heading becomes row 1, so rows[0] is row 2 in the tool's messages and rows[2] is row 4. The
// last row ends in a line break too.
QString sheet(const QString& heading, const QStringList& rows) {
    return heading + u'\n' + rows.join(u'\n') + u'\n';
}

QString studentSheet(const QStringList& rows) {
    return sheet(StudentColumns.join(u','), rows);
}

// A connection of the test's own to the file the tool writes.
using Reader = DbReader;

// Students, courses and grades in one string, so that one comparison shows whether a run wrote to
// any of the three tables. Right after init() it is "1/2/1".
QString counts(const Reader& reader) {
    return QStringLiteral("%1/%2/%3")
        .arg(reader.scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt())
        .arg(reader.scalar(QStringLiteral("SELECT count(*) FROM 课程")).toInt())
        .arg(reader.scalar(QStringLiteral("SELECT count(*) FROM 学生与课程")).toInt());
}

// A cell is a plain JSON value, or an object describing what a plain value can't: {"date"},
// {"number", "format"}, {"formula", "result", "text"} or {"repeat", "times"}. The tests hand these
// rows to writeWorkbook, which makes the file with openpyxl.
QJsonArray jsonRow(const QList<QJsonValue>& cells) {
    QJsonArray row;
    for (const QJsonValue& c : cells)
        row.append(c);
    return row;
}

} // namespace

// Qt Test calls init() before each test function and again before each of its data rows, so every
// case starts from a fresh folder and database and can't see what another one imported. The _data
// functions run before the init() of their rows: they may build texts and SQL, but must not use
// path() or m_db. A test makes a file, runs the tool on it as a program, then looks at the exit
// code, the two output streams and the database through a Reader.
class SheetImportTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> m_dir;
    // The database in m_dir that import() passes as --db and the Readers open. The unreadableFiles
    // case on the database itself relies on its file name, db5.mdb.
    QString m_db;

    // Usable once init() has made the folder, so not in a _data function.
    QString path(const QString& name) const { return m_dir->filePath(name); }
    // Writes UTF-8 without a byte order mark and returns the full path, so that a call can stand
    // as the file argument of import(). Other encodings are written by csvEncodings itself.
    QString writeText(const QString& name, const QString& text) {
        writeFile(path(name), text.toUtf8());
        return path(name);
    }
    // Runs import-sheet against m_db with any further options last. In these tests the exit code
    // is 0 when the import or the trial of it goes through, 1 when the sheet or its rows are
    // refused, and 2 for a wrong command line, which commandLine() tests without this helper.
    ToolRun import(const QString& file, const QString& table, const QStringList& extra = {}) {
        return runProgram(Tool, QStringList{QStringLiteral("import-sheet"), file,
                                            QStringLiteral("--table"), table,
                                            QStringLiteral("--db"), m_db} +
                                    extra);
    }

private slots:
    // A database with one student (S1), two courses (C1 数学, C2 语文) and S1's scored grade
    // in C1.
    void init() {
        // Assigning the new folder destroys the one of the previous case, and QTemporaryDir
        // removes its files with it. The unique_ptr is there because a QTemporaryDir can't be
        // pointed at a new folder.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_db = path(QStringLiteral("db5.mdb"));
        // The tool makes the database itself, so the tests run on the tables it really creates and
        // not on a copy of the schema kept here. If this fails, Qt Test does not go on to the test
        // function.
        const ToolRun run =
            runProgram(Tool, {QStringLiteral("init"), QStringLiteral("--db"), m_db});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // The rows go in by plain SQL, past the importer's checks, so a fault in those checks
        // can't spoil the starting state. keysWithBlanksAround uses the same way to store keys
        // with blanks that an import would have tidied.
        const Reader reader(m_db);
        reader.run(QStringLiteral("INSERT INTO 学生 VALUES ('S1','已有','一班','男','2008-01-01',"
                                  "'汉','父','地址','100000','010','理学院','数学','')"));
        // Grades are matched on course number and name together: C1 goes with 数学 and C2 with 语文.
        // S1 already has 80 in C1 but nothing in C2, which lets a test add a grade for S1 in C2
        // and have one refused in C1.
        reader.run(QStringLiteral("INSERT INTO 课程 VALUES ('C1','数学','张老师'),"
                                  "('C2','语文','李老师')"));
        reader.run(QStringLiteral("INSERT INTO 学生与课程 VALUES ('C1','S1',80,'数学','良好')"));
    }

    // A workbook as a Chinese office writes one: columns in their own order, student numbers and
    // postcodes typed as numbers, dates as dates and as serials in a Chinese format, 𠮷 and
    // emoji, a note as long as a cell holds (32,767 characters), an empty optional cell; the
    // sheet picked by name. The rows read back from the file are the cells as the sheet shows
    // them.
    void workbookRoundTrip() {
        REQUIRE_OPENPYXL();
        // 名字 comes before 学号 and 出生年月 is third, unlike in the table. The rows below follow this
        // order while the expected values follow the table's, so the test passes only if cells are
        // placed by their heading.
        const QStringList order = {"名字", "学号",     "出生年月", "班级",     "性别",
                                   "民族", "父母姓名", "地址",     "邮政编码", "电话号码",
                                   "院系", "专业",     "附注"};
        QJsonArray heading;
        for (const QString& c : order)
            heading.append(c);
        // Described as a character and a count, so the JSON given to the workbook writer stays
        // short; the cell itself holds 32,767 times 长.
        const QJsonObject longNote{{"repeat", "长"}, {"times", 32767}};
        // The phone number is written as a double because 13800138000 is more than a 32-bit int
        // holds, while 20230101 fits. Serial 39692 in the Chinese format is 2008-09-01, and
        // "2008/2/3" is a date typed as text. The note "=1+1" is meant as text: a formula would be
        // given as an object with "formula".
        const QJsonArray rows = {
            heading,
            jsonRow({"张𠮷😀", 20230101, QJsonObject{{"date", "2008-09-01"}}, "一班", "男", "汉",
                     "张父", "北京市,海淀区", 100000, 13800138000.0, "理学院", "数学", longNote}),
            jsonRow({"李四", "S2",
                     QJsonObject{{"number", 39692}, {"format", "yyyy\"年\"m\"月\"d\"日\""}}, "二班",
                     "女", "回", "李父", "上海", "200000", "021-5", "文学院", "中文", "=1+1"}),
            jsonRow({"王五", "S3", "2008/2/3", "三班", "男", "汉", "王父", "广州", "510000", "020",
                     "文学院", "中文", QJsonValue()}),
        };
        const QString file = path(QStringLiteral("学生.xlsx"));
        // The sheet of names comes second, behind one whose single cell 说明 is no column of the
        // table. Without --sheet the import therefore has to fail on that heading, which shows
        // which sheet was read.
        writeWorkbook(file,
                      {{"sheets", QJsonArray{QJsonObject{{"name", "说明"},
                                                         {"rows", QJsonArray{QJsonArray{"说明"}}}},
                                             QJsonObject{{"name", "名单"}, {"rows", rows}}}}});

        // The first sheet, unless another is named.
        ToolRun run = import(file, QStringLiteral("学生"));
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(QStringLiteral("不认识的列名:“说明”(A 列)")),
                 qPrintable(run.err));
        run = import(file, QStringLiteral("学生"),
                     {QStringLiteral("--sheet"), QStringLiteral("没有")});
        QCOMPARE(run.code, 1);
        // The refusal lists the sheets there are, in the workbook's order, so the operator can
        // copy the right name.
        QVERIFY2(run.err.contains(
                     QStringLiteral("没有名为“没有”的工作表。其中的工作表有:“说明”、“名单”")),
                 qPrintable(run.err));

        run = import(file, QStringLiteral("学生"),
                     {QStringLiteral("--sheet"), QStringLiteral("名单")});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        // endsWith() and not contains(): the summary has to be the last thing printed, with
        // nothing after its line break.
        QVERIFY2(run.out.endsWith(QStringLiteral("学生:共 3 行,全部通过检查,已导入 3 行。\n")),
                 qPrintable(run.out));
        const Reader reader(m_db);
        // For rows inserted one after another the rowid grows, so this gives them in the order of
        // the sheet. The S1 of init() is left out.
        const QList<QVariantList> stored =
            reader.rows(QStringLiteral("SELECT * FROM 学生 WHERE 学号 <> 'S1' ORDER BY rowid"));
        QCOMPARE(stored.size(), 3);
        const QVariantList first = stored.at(0);
        // The first twelve columns, now in the table's order. The number 20230101 has become the
        // text "20230101", and the phone number has all its 11 digits and no exponent. The
        // thirteenth column, the long note, is compared on its own below.
        QCOMPARE(first.mid(0, 12),
                 QVariantList({"20230101", "张𠮷😀", "一班", "男", "2008-09-01", "汉", "张父",
                               "北京市,海淀区", "100000", "13800138000", "理学院", "数学"}));
        QCOMPARE(first.at(12).toString(), QString(32767, QChar(u'长')));
        QCOMPARE(stored.at(1).at(4).toString(), QStringLiteral("2008-09-01"));
        QCOMPARE(stored.at(1).at(12).toString(), QStringLiteral("=1+1"));
        QCOMPARE(stored.at(2).at(4).toString(), QStringLiteral("2008-02-03"));
        // toString() gives the same empty text for NULL and for '', so this shows that nothing was
        // made up for the empty cell but not which of the two is stored. exportedRowsComeBack
        // checks that with typeof().
        QCOMPARE(stored.at(2).at(12).toString(), QString());
    }

    // A CSV file in each encoding a clerk's spreadsheet writes, detected, with quoted fields that
    // hold commas, quotes and line breaks, CR LF or LF line ends, and a 100,000-character field
    // (no limit of a cell's here); the last row read whether a line break ends it or not.
    void csvEncodings_data() {
        // lineEnd stands after the heading and inside the quoted note, lastLineEnd after the last
        // row; they are separate so that one case can end without a line break. "reported" is the
        // wording in brackets the tool prints for what it detected, which also names the tab when
        // that is the separator.
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<bool>("byteOrderMark");
        QTest::addColumn<QString>("lineEnd");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("lastLineEnd");
        QTest::addColumn<QString>("separator");
        QTest::newRow("UTF-8 with BOM") << "UTF-8" << true << "\r\n"
                                        << "UTF-8 编码"
                                        << "\r\n"
                                        << ",";
        QTest::newRow("UTF-8") << "UTF-8" << false << "\n"
                               << "UTF-8 编码"
                               << "\n"
                               << ",";
        // No byte order mark and no option tells the tool the encoding, so it has to find out from
        // the bytes. The characters 𠮷 and 😀 take four bytes each in GB18030, which tests more than
        // the two-byte range.
        QTest::newRow("GB18030 (Chinese Excel)") << "GB18030" << false << "\r\n"
                                                 << "GB18030 编码"
                                                 << "\r\n"
                                                 << ",";
        QTest::newRow("no line break after the last row") << "UTF-8" << false << "\n"
                                                          << "UTF-8 编码"
                                                          << ""
                                                          << ",";
        // The form Excel saves as "Unicode Text": UTF-16LE with a byte order mark and tabs between
        // the cells. The next case has the same with the bytes the other way round.
        QTest::newRow("Unicode text (UTF-16LE, tabs)") << "UTF-16LE" << true << "\r\n"
                                                       << "UTF-16 编码,以制表符分隔"
                                                       << "\r\n"
                                                       << "\t";
        QTest::newRow("UTF-16BE, tabs") << "UTF-16BE" << true << "\n"
                                        << "UTF-16 编码,以制表符分隔"
                                        << "\n"
                                        << "\t";
        // Neither a byte order mark nor a file name ending gives the tab away here: the file is
        // still called 学生.csv, so the separator has to be found in the text.
        QTest::newRow("UTF-8, tabs") << "UTF-8" << false << "\n"
                                     << "UTF-8 编码,以制表符分隔"
                                     << "\n"
                                     << "\t";
    }
    void csvEncodings() {
        QFETCH(QString, encoding);
        QFETCH(bool, byteOrderMark);
        QFETCH(QString, lineEnd);
        QFETCH(QString, reported);
        QFETCH(QString, lastLineEnd);
        QFETCH(QString, separator);
        // The row is written with commas, then those outside quotes are changed to the case's
        // separator. The expression matches a comma with an even number of quotes after it up to
        // the end. The one in "北京市,海淀区" has three after it (its own closing quote and the two of
        // the note), so it stays a comma in the tab cases as well. The heading is joined with the
        // separator from the start.
        const QString text =
            StudentColumns.join(separator) + lineEnd +
            QStringLiteral("S7,吉𠮷😀,一班,女,2008-9-1,汉,\"他说\"\"你好\"\"\",\"北京市,海淀区\","
                           "100000,010,理学院,数学,\"第一行%1第二行%2\"")
                .arg(lineEnd, QString(100000, QChar(u'长')))
                .replace(QRegularExpression(QStringLiteral(",(?=(?:[^\"]*\"[^\"]*\")*[^\"]*$)")),
                         separator) +
            lastLineEnd;
        // GB18030 is not among the encodings built into QStringConverter itself, so a Qt without
        // further codecs gives an invalid encoder. The check then fails here and not later with a
        // puzzling message from the tool.
        QStringEncoder encoder(encoding.toLatin1().constData());
        QVERIFY(encoder.isValid());
        // The encoder's call returns a proxy, and the conversion runs when it is turned into a
        // QByteArray. hasError() therefore has a meaning only after this line.
        QByteArray bytes = encoder(text);
        QVERIFY(!encoder.hasError());
        // QStringEncoder writes no byte order mark unless asked to by a flag, so the mark is put
        // in front by hand, in the byte order of the encoding. The last branch serves UTF-8, the
        // one other encoding with the mark set in the table.
        if (byteOrderMark)
            bytes.prepend(encoding == QLatin1String("UTF-16LE")   ? QByteArray("\xFF\xFE")
                          : encoding == QLatin1String("UTF-16BE") ? QByteArray("\xFE\xFF")
                                                                  : QByteArray("\xEF\xBB\xBF"));
        if (encoding == QLatin1String("GB18030"))
            QVERIFY(bytes != text.toUtf8()); // the file really is not UTF-8
        writeFile(path(QStringLiteral("学生.csv")), bytes);

        const ToolRun run = import(path(QStringLiteral("学生.csv")), QStringLiteral("学生"));
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(QStringLiteral("(%1):1 行数据").arg(reported)),
                 qPrintable(run.out));
        const Reader reader(m_db);
        // value(0) gives an empty list when S7 is not there, so a missing row is a failed
        // comparison and not a crash. The date typed as 2008-9-1 comes back padded, the doubled
        // quotes single, and the line end inside the note as the file had it: CR LF stays CR LF.
        QCOMPARE(
            reader.rows(QStringLiteral("SELECT * FROM 学生 WHERE 学号 = 'S7'")).value(0),
            QVariantList(
                {"S7", "吉𠮷😀", "一班", "女", "2008-09-01", "汉", "他说\"你好\"", "北京市,海淀区",
                 "100000", "010", "理学院", "数学",
                 QStringLiteral("第一行%1第二行%2").arg(lineEnd, QString(100000, QChar(u'长')))}));
    }

    // Each rule a row must pass, on a small sheet: the problem is listed by row and column, in
    // Chinese, and nothing at all is written.
    void badRows_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("contents");
        // Compared with whole lines of the report, so the row number, the column letter and the
        // full wording count. "problems" is the number of problem lines in the whole report, which
        // catches a second complaint about the same cell.
        QTest::addColumn<QString>("expected"); // one line of the report
        QTest::addColumn<int>("problems");

        // A row that passes, placed beside bad ones to show that the row number in the message is
        // that of the bad row and that the good one is held back too.
        const QString good = studentRow(QStringLiteral("S8"));
        QTest::newRow("student without a name")
            << "学生" << studentSheet({good, studentRow("S9", {{"名字", ""}})})
            << "第 3 行,“名字”列(B 列):名字不能为空。" << 1;
        // The twelve commas make thirteen cells, of which 学号 and 附注 are filled. The eleven between
        // them are each reported, and the expected line is the last of these, column L.
        QTest::newRow("student with only a number: the eleven other fields the form requires")
            << "学生" << studentSheet({"S9,,,,,,,,,,,,备注"})
            << "第 2 行,“专业”列(L 列):专业不能为空。" << 11;
        QTest::newRow("date of birth that is no day")
            << "学生" << studentSheet({studentRow("S9", {{"出生年月", "2008-02-30"}})})
            << "第 2 行,“出生年月”列(E 列):“2008-02-30”不是有效的日期,不能保存到“出生年月”中。"
               "日期应写成 YYYY-MM-DD,例如 2008-09-01。"
            << 1;
        // Refused as text, although a number shown in the same form by a cell's format is
        // accepted: see the Chinese long date in workbookDateCells.
        QTest::newRow("date of birth in words")
            << "学生" << studentSheet({studentRow("S9", {{"出生年月", "2008年9月1日"}})})
            << "第 2 行,“出生年月”列(E 列):“2008年9月1日”不是有效的日期,不能保存到“出生年月”"
               "中。日期应写成 YYYY-MM-DD,例如 2008-09-01。"
            << 1;
        // The later row is the one reported, with the number of the row it repeats. One problem
        // means that row 2 itself is not listed as well.
        QTest::newRow("student number twice in the sheet")
            << "学生" << studentSheet({studentRow("S9"), good, studentRow("S9")})
            << "第 4 行,“学号”列(A 列):学号“S9”与第 2 行重复。" << 1;
        // A value is quoted to 40 characters, never cut between the halves of a character
        // outside the BMP (𠮷 is two UTF-16 units, its first the 40th).
        const QString longNumber = QString(39, u'9') + QStringLiteral("𠮷𠮷");
        QTest::newRow("long number quoted, cut before a character outside the BMP")
            << "学生" << studentSheet({studentRow(longNumber), studentRow(longNumber)})
            << QStringLiteral("第 3 行,“学号”列(A 列):学号“%1…”与第 2 行重复。")
                   .arg(QString(39, u'9'))
            << 1;
        // 1.86E+10 keeps the digits 1, 8 and 6 of an eleven-digit phone number. The rest can't be
        // worked out from the file, so the cell is refused instead of being stored as 18600000000.
        QTest::newRow("phone shown in exponent form: the digits the file kept")
            << "学生" << studentSheet({studentRow("S9", {{"电话号码", "1.86E+10"}})})
            << "第 2 行,“电话号码”列(J 列):单元格 J2 是数字 1.86E+10:文件中只有它的指数形式,只剩 "
               "3 位有效数字,其余的数字已经丢失。请把“电话号码”列设为文本格式,重新输入这些单元格"
               "后再导入。"
            << 1;
        QTest::newRow("CR LF line ends: the rows' own numbers")
            << "学生"
            << studentSheet({good, studentRow("S9", {{"名字", ""}})}).replace(u'\n', "\r\n")
            << "第 3 行,“名字”列(B 列):名字不能为空。" << 1;
        // The blanks are taken off before the lookup, so " S1 " meets the S1 of init(), and the
        // message quotes the number without them.
        QTest::newRow("student number on file, blanks around")
            << "学生" << studentSheet({good, studentRow(" S1 ")})
            << "第 3 行,“学号”列(A 列):学号“S1”已在数据库中,不能重复添加。" << 1;

        QTest::newRow("course without a teacher")
            << "课程" << sheet(CourseHeading, {"C3,物理,"})
            << "第 2 行,“授课老师”列(C 列):授课老师不能为空。" << 1;
        // The number alone decides: 物理 and 化学 are different courses by name, yet the second C3 is
        // a repeat.
        QTest::newRow("course number twice in the sheet")
            << "课程" << sheet(CourseHeading, {"C3,物理,王老师", "C3,化学,赵老师"})
            << "第 3 行,“课程号”列(A 列):课程号“C3”与第 2 行重复。" << 1;
        QTest::newRow("course number on file")
            << "课程" << sheet(CourseHeading, {"C3,物理,王老师", "C1,高等数学,赵老师"})
            << "第 3 行,“课程号”列(A 列):课程号“C1”已在数据库中,不能重复添加。" << 1;

        // S2 is not in 学生, and still this row passes: the importer asks for a known course but not
        // for a known student. 75 lies in the band of 中等.
        const QString goodGrade = QStringLiteral("C2,S2,75,语文,中等");
        // C1 and 语文 both exist, but C1 is 数学. The two have to belong to the same course row.
        QTest::newRow("grade of a course whose number and name do not match")
            << "学生与课程" << sheet(GradeHeading, {goodGrade, "C1,S2,75,语文,中等"})
            << "第 3 行,“课程号”列(A 列):没有课程号为“C1”、课程名称为“语文”的课程。请先添加这门"
               "课程,或核对课程号和课程名称。"
            << 1;
        QTest::newRow("score that is no number")
            << "学生与课程" << sheet(GradeHeading, {"C2,S2,八十,语文,良好"})
            << "第 2 行,“成绩”列(C 列):“八十”不是有效的数字,不能保存到“成绩”中。" << 1;
        QTest::newRow("remark of another band")
            << "学生与课程" << sheet(GradeHeading, {"C2,S2,85,语文,优异"})
            << "第 2 行,“备注”列(E 列):成绩 85 与备注“优异”不匹配:这个成绩的备注应是“良好”。" << 1;
        // 60 is the lowest score of 及格, not the highest of 不及格. gradesWithNames has 59 on the
        // other side of the bound.
        QTest::newRow("a bound belongs to the band above")
            << "学生与课程" << sheet(GradeHeading, {"C2,S2,60,语文,不及格"})
            << "第 2 行,“备注”列(E 列):成绩 60 与备注“不及格”不匹配:这个成绩的备注应是“及格”。"
            << 1;
        QTest::newRow("score above 100")
            << "学生与课程" << sheet(GradeHeading, {"C2,S2,101,语文,优异"})
            << "第 2 行,“备注”列(E 列):成绩 101 超过 100 分,没有与之匹配的备注。" << 1;
        // With no score there is no band to hold the remark against, so the remark adds no second
        // problem. A row with both cells empty is an ungraded one and passes, as the LibreOffice
        // grades show.
        QTest::newRow("empty score with a remark: only the empty score")
            << "学生与课程" << sheet(GradeHeading, {"C2,S2,,语文,良好"})
            << "第 2 行,“成绩”列(C 列):成绩不能为空。" << 1;
        // An empty remark is normally filled in from the score's band. 101 has no band, so there
        // is no word to fill in and the remark counts as missing.
        QTest::newRow("score above the bands without a remark")
            << "学生与课程" << sheet(GradeHeading, {"C2,S2,101,语文,"})
            << "第 2 行,“备注”列(E 列):备注不能为空。" << 1;
        // Rows 2 and 4 are the same in every cell, and the repeat is still a problem. A grade that
        // equals one in the database is treated otherwise: it is passed over without an error, as
        // gradesWithNames shows.
        QTest::newRow("second scored grade in the sheet")
            << "学生与课程" << sheet(GradeHeading, {goodGrade, "C1,S3,95,数学,优异", goodGrade})
            << "第 4 行,“学号”列(B 列):学号“S2”在课程“语文”(课程号 C2)的成绩与第 2 行重复。" << 1;
        // The grade on file for S1 in C1 is 80 and the sheet says 95. The stored score is not
        // replaced; the row is refused.
        QTest::newRow("second scored grade on file")
            << "学生与课程" << sheet(GradeHeading, {goodGrade, "C1,S1,95,数学,优异"})
            << "第 3 行,“学号”列(B 列):学号“S1”在课程“数学”(课程号 C1)已经有成绩,不能再添加。" << 1;
    }
    void badRows() {
        QFETCH(QString, table);
        QFETCH(QString, contents);
        QFETCH(QString, expected);
        QFETCH(int, problems);
        // The Reader is a temporary that ends with this statement, so no connection of the test is
        // open while the tool runs. The counts after the run must equal these.
        const QString before = counts(Reader(m_db));
        const ToolRun run = import(writeText(QStringLiteral("sheet.csv"), contents), table);
        QCOMPARE(run.code, 1);
        const QStringList lines = run.out.split(u'\n');
        QVERIFY2(lines.contains(expected), qPrintable(run.out));
        // A problem line starts with "第 n 行," and the summary with the table's name, so this
        // counts problems and nothing else.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^第 \\d+ 行,"))).size(), problems);
        QVERIFY2(run.out.contains(QStringLiteral("没有写入任何数据")), qPrintable(run.out));
        // The list of problems and the summary go to standard output, the final refusal to
        // standard error; both have to say that nothing was written.
        QVERIFY2(run.err.contains(QStringLiteral("没有导入任何数据")), qPrintable(run.err));
        QCOMPARE(counts(Reader(m_db)), before);
    }

    // Blanks around a key (学号, 课程号, 课程名称) cannot be seen in a spreadsheet: they are
    // removed before the checks and the write, the report counts the cells tidied, and a key
    // stored with blanks around (by another tool) is the same key. The second sheet is imported
    // after the first, or after the setup statement.
    void keysWithBlanksAround_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("setup");  // SQL run before, or empty
        QTest::addColumn<QString>("first");  // a sheet imported first, which passes, or empty
        QTest::addColumn<QString>("second"); // the sheet the case is about
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line");   // a line of the second import's report
        QTest::addColumn<QString>("tidied"); // its line on the cells tidied; empty: none
        QTest::addColumn<QString>("keys");   // a query of the stored keys
        QTest::addColumn<QStringList>("stored");

        const QString students = QStringLiteral("SELECT 学号 FROM 学生 ORDER BY rowid");
        const QString courses =
            QStringLiteral("SELECT 课程号 || '/' || 课程名称 FROM 课程 ORDER BY rowid");
        const QString grades = QStringLiteral(
            "SELECT 课程号 || '/' || 学号 || '/' || 课程名称 FROM 学生与课程 ORDER BY rowid");
        // The first import stores S9 without its blank. The second file is the same, blank
        // included, and is refused against it. The stored list proves both: one S9, with no blank.
        QTest::newRow("student number with a blank after, imported twice")
            << "学生"
            << "" << studentSheet({studentRow("S9 ")}) << studentSheet({studentRow("S9 ")}) << 1
            << "第 2 行,“学号”列(A 列):学号“S9”已在数据库中,不能重复添加。"
            << "1 个单元格两端有空格(“学号”列 1 个),已去掉后再检查和导入。" << students
            << QStringList{"S1", "S9"};
        // S9 is on file, and each of the three rows becomes S9 once its blanks are gone. The line
        // checked is for row 4, which repeats row 2 within the sheet. The blanks are a space,
        // U+3000, U+00A0 and a tab.
        QTest::newRow("the number with a blank, an ideographic and a no-break space around")
            << "学生"
            << "" << studentSheet({studentRow("S9")})
            << studentSheet({studentRow(" S9"), studentRow("S9\u3000"), studentRow("\u00A0S9\t")})
            << 1 << "第 4 行,“学号”列(A 列):学号“S9”与第 2 行重复。"
            << "3 个单元格两端有空格(“学号”列 3 个),已去掉后再检查和导入。" << students
            << QStringList{"S1", "S9"};
        // Here the blank is in the database and the sheet's cell has none, so no tidied line may
        // appear. The stored key is compared without its blank but not rewritten: it is still "S9
        // " afterwards.
        QTest::newRow("student stored with a blank by another tool")
            << "学生"
            << "INSERT INTO 学生 (学号, 名字) VALUES ('S9 ', '旧')"
            << "" << studentSheet({studentRow("S9")}) << 1
            << "第 2 行,“学号”列(A 列):学号“S9”已在数据库中,不能重复添加。"
            << "" << students << QStringList{"S1", "S9 "};
        // The cell is tidied first and checked second, so it is counted as tidied and then
        // reported as empty.
        QTest::newRow("a number of blanks alone is empty")
            << "学生"
            << ""
            << "" << studentSheet({studentRow("\u3000 ")}) << 1
            << "第 2 行,“学号”列(A 列):学号不能为空。"
            << "1 个单元格两端有空格(“学号”列 1 个),已去掉后再检查和导入。" << students
            << QStringList{"S1"};
        // 课程名称 is a key like 课程号, because grades refer to a course by both. Both cells are
        // therefore tidied and counted, each under its own column.
        QTest::newRow("course number with a blank, imported twice")
            << "课程"
            << "" << sheet(CourseHeading, {"C3 ,物理 ,王老师"})
            << sheet(CourseHeading, {"C3 ,物理 ,王老师"}) << 1
            << "第 2 行,“课程号”列(A 列):课程号“C3”已在数据库中,不能重复添加。"
            << "2 个单元格两端有空格(“课程号”列 1 个、“课程名称”列 1 个),已去掉后再检查和导入。"
            << courses << QStringList{"C1/数学", "C2/语文", "C3/物理"};
        // The course is found although both its keys are stored with blanks. The new grade gets
        // the sheet's tidy C5 and 化学, not the spelling of the course row.
        QTest::newRow("grade of a course stored with blanks by another tool")
            << "学生与课程"
            << "INSERT INTO 课程 VALUES ('C5 ', ' 化学', '赵老师')"
            << "" << sheet(GradeHeading, {"C5,S2,75,化学,中等"}) << 0
            << "学生与课程:共 1 行,全部通过检查,已导入 1 行。"
            << "" << grades << QStringList{"C1/S1/数学", "C5/S2/化学"};
        // A tab, a space and U+3000 go from the first sheet before it is written. The second sheet
        // has clean keys but another score, 80 for 75, so it meets the stored grade and is
        // refused, with nothing to tidy.
        QTest::newRow("grade with blanks, imported twice")
            << "学生与课程"
            << "" << sheet(GradeHeading, {"C2 ,\tS2 ,75,语文\u3000,中等"})
            << sheet(GradeHeading, {"C2,S2,80,语文,良好"}) << 1
            << "第 2 行,“学号”列(B 列):学号“S2”在课程“语文”(课程号 C2)已经有成绩,不能再添加。"
            << "" << grades << QStringList{"C1/S1/数学", "C2/S2/语文"};
        // Blanks on both sides at once: the stored grade and the sheet spell each key differently,
        // and they still count as the same grade. The stored keys keep their blanks, as the last
        // line shows.
        QTest::newRow("grade stored with blanks by another tool")
            << "学生与课程"
            << "INSERT INTO 学生与课程 VALUES ('C1 ', ' S2', 70, '数学\u00A0', '中等')"
            << "" << sheet(GradeHeading, {" C1, S2,75,数学 ,中等"}) << 1
            << "第 2 行,“学号”列(B 列):学号“S2”在课程“数学”(课程号 C1)已经有成绩,不能再添加。"
            << "3 个单元格两端有空格(“课程号”列 1 个、“学号”列 1 个、“课程名称”列 1 个),已去掉后"
               "再检查和导入。"
            << grades << QStringList{"C1/S1/数学", "C1 / S2/数学\u00A0"};
    }
    void keysWithBlanksAround() {
        QFETCH(QString, table);
        QFETCH(QString, setup);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(int, code);
        QFETCH(QString, line);
        QFETCH(QString, tidied);
        QFETCH(QString, keys);
        QFETCH(QStringList, stored);
        if (!setup.isEmpty())
            Reader(m_db).run(setup);
        // The first sheet has to pass. Were it refused, the second would be judged against a
        // database the case does not mean.
        if (!first.isEmpty()) {
            const ToolRun run = import(writeText(QStringLiteral("first.csv"), first), table);
            QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        }
        const ToolRun run = import(writeText(QStringLiteral("second.csv"), second), table);
        QCOMPARE(run.code, code);
        const QStringList lines = run.out.split(u'\n');
        QVERIFY2(lines.contains(line), qPrintable(run.out));
        // An empty "tidied" is a claim of its own: the report must not speak of blanks at all.
        if (tidied.isEmpty())
            QVERIFY2(!run.out.contains(QStringLiteral("两端有空格")), qPrintable(run.out));
        else
            QVERIFY2(lines.contains(tidied), qPrintable(run.out));
        // The keys are compared as stored, with any blanks, so one left on a new key or taken from
        // an old one shows up here.
        QStringList found;
        for (const QVariantList& row : Reader(m_db).rows(keys))
            found << row.value(0).toString();
        QCOMPARE(found, stored);
    }

    // The heading row names the table's columns: every missing required column and unknown or
    // repeated heading in one message, and nothing is read further.
    void headingProblems_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QStringList>("fragments");
        // 姓名 and 生日 are likely slips for 名字 and 出生年月, so each slip gives a missing column and an
        // unknown one. 附注 is left out of the heading as well and is not reported, because it is
        // optional.
        QTest::newRow("students, columns misnamed")
            << "学生"
            << "学号,姓名,班级,性别,生日,民族,父母姓名,地址,邮政编码,电话号码,院系,专业"
            << QStringList{"缺少必需的列:“名字”、“出生年月”。",
                           "不认识的列名:“姓名”(B 列)、“生日”(E 列)。"};
        QTest::newRow("course heading twice") << "课程"
                                              << "课程号,课程名称,课程号,授课老师"
                                              << QStringList{"重复的列名:“课程号”(A 列和 C 列)。"};
        // The test puts the row x,y,z under the heading. Column B then has the value y and no
        // heading, which is an error, while D has neither and is passed over.
        QTest::newRow("data under no heading; an empty column without one is left alone")
            << "课程"
            << "课程号,,课程名称,,授课老师" << QStringList{"没有列名但有数据的列:B 列。"};
        QTest::newRow("grades without a score")
            << "学生与课程"
            << "课程号,学号,课程名称,备注"
            << QStringList{"缺少必需的列:“成绩”。",
                           "表“学生与课程”的列名是:课程号、学号、成绩、课程名称、备注"};
        // 名字 is allowed in a grades sheet although the table has no such column, but a second one
        // is a repeated heading like any other.
        QTest::newRow("grades, the students' names twice")
            << "学生与课程"
            << "学号,名字,课程号,课程名称,成绩,备注,名字"
            << QStringList{"重复的列名:“名字”(B 列和 G 列)。"};
    }
    // A grades sheet may carry the students' names beside their numbers (the class sheet the
    // grades window exports): read by the teacher, not imported, not checked. A score the
    // teacher typed without its remark takes its band's word; a grade the sheet was exported
    // with comes back as it is, neither refused nor written twice.
    void gradesWithNames() {
        // The first row gives S1 a name other than the stored 已有, which nobody compares, and adds
        // a grade in C2. The second is S1's grade in C1 with its remark missing: 80 gives 良好,
        // which makes it equal to the stored grade, so it is not written again. The third gives S2
        // 60 without a remark, stored as 及格. That is two rows written out of three.
        const QString file = writeText(QStringLiteral("登分表.csv"),
                                       QStringLiteral("学号,名字,课程号,课程名称,成绩,备注\n"
                                                      "S1,别的名字,C2,语文,59,不及格\n"
                                                      "S1,,C1,数学,80,\n"
                                                      "S2,,C2,语文,60,\n"));
        const ToolRun run = import(file, QStringLiteral("学生与课程"));
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        QVERIFY2(run.out.contains(QStringLiteral("有 1 行的成绩与数据库中已有的完全相同,没有重复写入。")),
                 qPrintable(run.out));
        QVERIFY2(run.out.contains(QStringLiteral("全部通过检查,已导入 2 行。")), qPrintable(run.out));
        const Reader reader(m_db);
        QCOMPARE(
            reader.rows(QStringLiteral("SELECT 课程号, 学号, 成绩, 课程名称, 备注 FROM 学生与课程 "
                                       "ORDER BY rowid")),
            QList<QVariantList>(
                {{"C1", "S1", 80, "数学", "良好"},
                 {"C2", "S1", 59, "语文", "不及格"},
                 {"C2", "S2", 60, "语文", "及格"}}));
    }
    void headingProblems() {
        QFETCH(QString, table);
        QFETCH(QString, heading);
        QFETCH(QStringList, fragments);
        // The second line gives the sheet data, so that a column without a heading can be told
        // from an empty one. Its values would fail the row checks, but the heading is refused
        // first.
        const ToolRun run = import(
            writeText(QStringLiteral("sheet.csv"), heading + QStringLiteral("\nx,y,z\n")), table);
        QCOMPARE(run.code, 1);
        // A CSV file has no sheet name of its own, so the message uses the file's name without its
        // ending: sheet.csv becomes “sheet”.
        QVERIFY2(
            run.err.contains(QStringLiteral("工作表“sheet”的第 1 行应是表“%1”的列名").arg(table)),
            qPrintable(run.err));
        for (const QString& f : fragments)
            QVERIFY2(run.err.contains(f), qPrintable(run.err));
        QCOMPARE(counts(Reader(m_db)), QStringLiteral("1/2/1"));
    }

    // A heading is matched as the clerk sees it: blanks of any kind and line breaks (Alt+Enter)
    // in it are taken out, and the report names the headings so tidied; an empty column at the
    // end (a heading row ending in a comma) is no column.
    void headingsAsTyped() {
        QStringList heading = StudentColumns;
        heading[0] = QStringLiteral("学号\u3000");
        heading[1] = QStringLiteral("名\u00A0字");
        // The line break stands inside quotes, so the CSV reader keeps it in the cell instead of
        // starting a new row. The report prints it as ↵ to keep its message on one line.
        heading[2] = QStringLiteral("\"班\n级\"");
        // Ordinary spaces at the ends are taken off as well, but the report does not mention them:
        // the list expected below goes from A to C and leaves out D.
        heading[3] = QStringLiteral(" 性别 ");
        // Both lines end in a comma, which makes a fourteenth column with neither heading nor
        // data. It must not be reported as a column without a name.
        const ToolRun run =
            import(writeText(QStringLiteral("学生.csv"),
                             heading.join(u',') + QStringLiteral(",\n") + studentRow("S9") + ",\n"),
                   QStringLiteral("学生"));
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        QVERIFY2(
            run.out.contains(QStringLiteral("列名“学号\u3000”(A 列)、“名\u00A0字”(B 列)、"
                                            "“班↵级”(C 列)中有空格或换行,已去掉后再对照列名。")),
            qPrintable(run.out));
        QCOMPARE(Reader(m_db).scalar(QStringLiteral("SELECT 班级 FROM 学生 WHERE 学号 = 'S9'")),
                 QVariant("一班"));
    }

    // Two good rows and a bad one: refused whole; with --skip-bad-rows the good ones written and
    // the bad one listed; --dry-run prints the same report and writes nothing.
    void modes_data() {
        // "written" is the number of rows added to the student of init(), and "summary" the last
        // line of the report in full.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("written");
        QTest::addColumn<QString>("summary");
        QTest::newRow("refused")
            << QStringList() << 1 << 0
            << "学生:共 3 行,2 行通过检查,1 行未通过。没有写入任何数据。请修正"
               "以上问题后重新导入,或加上 --skip-bad-rows 只导入通过检查的行。";
        // A dry run ends with the exit code the real import would give, here 1, so a script can
        // use it as a check. With --skip-bad-rows it gives 0, again like the real run.
        QTest::newRow("dry run") << QStringList{"--dry-run"} << 1 << 0
                                 << "学生:共 3 行,2 行通过检查,1 行未通过。这样导入将不会写入任何"
                                    "数据。请修正以上问题后重新导入,或加上 --skip-bad-rows 只导入通"
                                    "过检查的行。";
        QTest::newRow("skip bad rows")
            << QStringList{"--skip-bad-rows"} << 0 << 2
            << "学生:共 3 行,已导入通过检查的 2 行,跳过了未通过的 1 行。";
        QTest::newRow("dry run, skip bad rows")
            << QStringList{"--dry-run", "--skip-bad-rows"} << 0 << 0
            << "学生:共 3 行,将导入通过检查的 2 行,跳过未通过的 1 行。";
    }
    void modes() {
        QFETCH(QStringList, options);
        QFETCH(int, code);
        QFETCH(int, written);
        QFETCH(QString, summary);
        const QString file = writeText(
            QStringLiteral("学生.csv"),
            studentSheet({studentRow("S8"), studentRow("S9", {{"民族", ""}}), studentRow("S10")}));
        const ToolRun run = import(file, QStringLiteral("学生"), options);
        QCOMPARE(run.code, code);
        // The output ends in a line break, which would make the last part of the split an empty
        // one. Skipping empty parts leaves the summary as lines.last().
        const QStringList lines = run.out.split(u'\n', Qt::SkipEmptyParts);
        QVERIFY2(lines.contains(QStringLiteral("第 3 行,“民族”列(F 列):民族不能为空。")),
                 qPrintable(run.out));
        QCOMPARE(lines.last(), summary);
        // Comparing two booleans checks both directions: the note on the trial run is there with
        // --dry-run and absent without it.
        QCOMPARE(lines.contains(QStringLiteral("试运行(--dry-run):没有写入任何数据。")),
                 options.contains(QStringLiteral("--dry-run")));
        const Reader reader(m_db);
        QCOMPARE(reader.scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 1 + written);
        // S9, the row without 民族, is missing between S8 and S10: the good rows on both sides of a
        // bad one are written.
        if (written)
            QCOMPARE(reader.rows(QStringLiteral("SELECT 学号 FROM 学生 ORDER BY rowid")),
                     QList<QVariantList>({{"S1"}, {"S8"}, {"S10"}}));
    }

    // Excel's date serials in both of its calendars, with its phantom 29 February 1900.
    void serialDates_data() {
        // These cases call admin::excelSerialDate directly, without the tool or a workbook, which
        // makes the edges of both calendars cheap to test.
        QTest::addColumn<double>("serial");
        QTest::addColumn<bool>("system1904");
        QTest::addColumn<QString>("date"); // empty: no date
        QTest::newRow("first day") << 1.0 << false << "1900-01-01";
        QTest::newRow("before the phantom day") << 59.0 << false << "1900-02-28";
        // Excel counts a 29 February 1900 that never was. Serial 59 is 28 February and 61 is 1
        // March, so 60 has no date to give, and serials from 61 on are one higher than a true
        // count of days.
        QTest::newRow("the phantom 1900-02-29") << 60.0 << false << "";
        QTest::newRow("after it") << 61.0 << false << "1900-03-01";
        QTest::newRow("a school day, its time dropped") << 39692.75 << false << "2008-09-01";
        QTest::newRow("last day") << 2958465.0 << false << "9999-12-31";
        QTest::newRow("past the last") << 2958466.0 << false << "";
        QTest::newRow("zero") << 0.0 << false << "";
        // Day zero is a date in the 1904 system and none in the 1900 one. The same day has a
        // serial 1462 lower here: 39692 - 38230 = 1462, both 2008-09-01.
        QTest::newRow("1904 system, day zero") << 0.0 << true << "1904-01-01";
        QTest::newRow("1904 system, a school day") << 38230.0 << true << "2008-09-01";
    }
    void serialDates() {
        QFETCH(double, serial);
        QFETCH(bool, system1904);
        QFETCH(QString, date);
        // A serial with no date gives an empty optional, turned into the empty text that stands
        // for "no date" in the table.
        QCOMPARE(admin::excelSerialDate(serial, system1904 ? admin::SerialCalendar::Excel1904
                                                           : admin::SerialCalendar::Excel1900)
                     .value_or(QString()),
                 date);
    }

    // Formats that write more than the number: a student number padded behind a letter comes in
    // as the cell shows it, a score shown as 85分 as the number 85.
    void workbookFormatsWritingTexts() {
        REQUIRE_OPENPYXL();
        const QJsonArray heading{"课程号", "学号", "成绩", "课程名称", "备注"};
        // The two formats are treated by what their column holds. 学号 is a text, so 12345 in
        // "S"0000000 comes in as shown, S0012345. 成绩 is a number, so 85 shown as 85分 must come in
        // as 85; the remark 良好 agrees with that score.
        const QJsonArray row =
            jsonRow({"C2", QJsonObject{{"number", 12345}, {"format", "\"S\"0000000"}},
                     QJsonObject{{"number", 85}, {"format", "0\"分\""}}, "语文", "良好"});
        const QString file = path(QStringLiteral("格式.xlsx"));
        writeWorkbook(file,
                      {{"sheets", QJsonArray{QJsonObject{{"name", "成绩"},
                                                         {"rows", QJsonArray{heading, row}}}}}});
        const ToolRun run = import(file, QStringLiteral("学生与课程"));
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const Reader reader(m_db);
        QCOMPARE(
            reader.rows(QStringLiteral("SELECT 学号, 成绩 FROM 学生与课程 WHERE 学号 <> 'S1'")),
            (QList<QVariantList>{{"S0012345", 85.0}}));
    }

    // Date cells as a workbook holds them: numbers shown in a date format (built-in, Chinese,
    // with a time of day), in both calendars; a plain number is no date.
    void workbookDateCells_data() {
        QTest::addColumn<QJsonValue>("cell");
        QTest::addColumn<bool>("system1904");
        QTest::addColumn<QString>("stored"); // empty: the row is refused
        QTest::newRow("a date") << QJsonValue(QJsonObject{{"date", "2008-09-01"}}) << false
                                << "2008-09-01";
        // The cell is a bare number in the file, and only its format makes it a date. The importer
        // has to judge the format, as the last two cases show with the same 39692 and no date.
        QTest::newRow("built-in short date")
            << QJsonValue(QJsonObject{{"number", 39692}, {"format", "mm-dd-yy"}}) << false
            << "2008-09-01";
        QTest::newRow("Chinese long date")
            << QJsonValue(
                   QJsonObject{{"number", 39692}, {"format", "[$-804]yyyy\"年\"m\"月\"d\"日\""}})
            << false << "2008-09-01";
        QTest::newRow("date and time")
            << QJsonValue(QJsonObject{{"number", 39692.5}, {"format", "yyyy/m/d h:mm"}}) << false
            << "2008-09-01";
        // The date is given as a date, and the workbook is marked as using the 1904 calendar. The
        // serial in the cell has to be read by that calendar; by the other one it would come out
        // four years early.
        QTest::newRow("1904 calendar")
            << QJsonValue(QJsonObject{{"date", "2008-09-01"}}) << true << "2008-09-01";
        // Built-in formats by number: 17 and 22 are dates too.
        QTest::newRow("built-in month and year")
            << QJsonValue(QJsonObject{{"number", 39692}, {"format", "mmm-yy"}}) << false
            << "2008-09-01";
        QTest::newRow("built-in date and time")
            << QJsonValue(QJsonObject{{"number", 39692}, {"format", "m/d/yy h:mm"}}) << false
            << "2008-09-01";
        // 39692 would be a fair serial, but a number without a date format is not taken for a
        // date, even in the 出生年月 column.
        QTest::newRow("plain number") << QJsonValue(39692) << false << "";
        // Letters inside quotes are printed as they are and say nothing about a date. This cell is
        // shown as "39692 yd".
        QTest::newRow("a quoted y and d are no date")
            << QJsonValue(QJsonObject{{"number", 39692}, {"format", "0\" yd\""}}) << false << "";
    }
    void workbookDateCells() {
        REQUIRE_OPENPYXL();
        QFETCH(QJsonValue, cell);
        QFETCH(bool, system1904);
        QFETCH(QString, stored);
        QJsonArray heading;
        for (const QString& c : StudentColumns)
            heading.append(c);
        // Twelve cells under thirteen headings: the optional note is simply absent from the row.
        const QJsonArray row = jsonRow(
            {"S9", "赵六", "一班", "男", cell, "汉", "赵父", "北京", "1", "2", "理学院", "数学"});
        const QString file = path(QStringLiteral("日期.xlsx"));
        writeWorkbook(file,
                      {{"date1904", system1904},
                       {"sheets", QJsonArray{QJsonObject{{"name", "学生"},
                                                         {"rows", QJsonArray{heading, row}}}}}});
        const ToolRun run = import(file, QStringLiteral("学生"));
        const Reader reader(m_db);
        if (stored.isEmpty()) {
            QCOMPARE(run.code, 1);
            // The text stops before the closing quote, so it fits both refused cells: “39692” and
            // “39692 yd”.
            QVERIFY2(run.out.contains(QStringLiteral("第 2 行,“出生年月”列(E 列):“39692")) &&
                         run.out.contains(QStringLiteral("不是有效的日期")),
                     qPrintable(run.out));
        } else {
            QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
            QCOMPARE(reader.scalar(QStringLiteral("SELECT 出生年月 FROM 学生 WHERE 学号 = 'S9'"))
                         .toString(),
                     stored);
        }
    }

    // Cells as the sheet shows them: a boolean as TRUE or FALSE; a formula as the result a
    // spreadsheet program saved with it, and one a script wrote and nothing ever calculated
    // (openpyxl leaves the result empty) refused, naming the cell, not read as an empty cell.
    void workbookNoteCells_data() {
        QTest::addColumn<QJsonValue>("cell");
        // The cell goes into 附注, which takes any text and may be empty, so no row check can
        // interfere with what is read. Since the empty text here means a refusal, a note stored as
        // empty is written "(empty)".
        QTest::addColumn<QString>("stored"); // empty: the file is refused
        QTest::newRow("true") << QJsonValue(true) << "TRUE";
        QTest::newRow("false") << QJsonValue(false) << "FALSE";
        QTest::newRow("never calculated") << QJsonValue(QJsonObject{{"formula", "=1+1"}}) << "";
        QTest::newRow("with its number")
            << QJsonValue(QJsonObject{{"formula", "=1+1"}, {"result", "2"}}) << "2";
        QTest::newRow("with a text")
            << QJsonValue(QJsonObject{{"formula", "=\"插班\""}, {"result", "插班"}, {"text", true}})
            << "插班";
        // A saved result that is empty is still a result. It must be imported as an empty note,
        // unlike the cell never calculated, for which the file is refused.
        QTest::newRow("with an empty text")
            << QJsonValue(QJsonObject{{"formula", "=\"\""}, {"result", ""}, {"text", true}})
            << "(empty)";
    }
    void workbookNoteCells() {
        REQUIRE_OPENPYXL();
        QFETCH(QJsonValue, cell);
        QFETCH(QString, stored);
        QJsonArray heading;
        for (const QString& c : StudentColumns)
            heading.append(c);
        const QJsonArray row = jsonRow({"S9", "赵六", "一班", "男", "2008-09-01", "汉", "赵父",
                                        "北京", "1", "2", "理学院", "数学", cell});
        const QString file = path(QStringLiteral("公式.xlsx"));
        writeWorkbook(file,
                      {{"sheets", QJsonArray{QJsonObject{{"name", "学生"},
                                                         {"rows", QJsonArray{heading, row}}}}}});
        const ToolRun run = import(file, QStringLiteral("学生"));
        const Reader reader(m_db);
        if (stored.isEmpty()) {
            QCOMPARE(run.code, 1);
            // The message is on standard error and names the cell as the spreadsheet does: the
            // thirteenth column in the row after the heading is M2. It refuses the file as a whole
            // and is not a problem listed for one row.
            QVERIFY2(run.err.contains(QStringLiteral("工作表“学生”的单元格 M2(=1+1)是公式,但工作簿"
                                                     "中没有保存它的计算结果")),
                     qPrintable(run.err));
            QCOMPARE(counts(reader), QStringLiteral("1/2/1"));
            return;
        }
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        QCOMPARE(
            reader.scalar(QStringLiteral("SELECT 附注 FROM 学生 WHERE 学号 = 'S9'")).toString(),
            stored == QLatin1String("(empty)") ? QString() : stored);
    }

    // A whole school's students in one workbook (written by libxlsxwriter, as the program's own
    // export writes one: inline strings, dates as serials) come in in one run.
    void fiftyThousandStudents() {
        constexpr int Students = 50000;
        QList<platform::XlsxColumn> columns;
        for (const QString& c : StudentColumns)
            columns.append({c, c == QLatin1String("出生年月")});
        const QString file = path(QStringLiteral("全校.xlsx"));
        // r and c count from 0 and leave out the heading, so r = 49999 is the last student. The
        // numbers are padded to six digits and differ in each row; a repeated one would be
        // refused.
        platform::writeXlsx(file, QStringLiteral("学生"), columns, Students, [](int r, int c) {
            switch (c) {
            case 0:
                return QVariant(QStringLiteral("N%1").arg(r, 6, 10, QLatin1Char('0')));
            case 4:
                // The date is given as ISO text, and the flag set for this column makes the writer
                // store it as a date. r % 365 keeps the dates within 2008.
                return QVariant(QDate(2008, 1, 1).addDays(r % 365).toString(Qt::ISODate));
            case 8:
                return QVariant(100000 + r % 900);
            case 12:
                return QVariant();
            default:
                return QVariant(QStringLiteral("%1%2").arg(StudentColumns.at(c)).arg(r));
            }
        });
        const ToolRun run = import(file, QStringLiteral("学生"));
        // A report may have a line for each bad row, so with 50,000 rows only its first 2000
        // characters go into the failure message.
        QVERIFY2(run.code == 0, qPrintable(run.out.left(2000) + run.err));
        QVERIFY(
            run.out.contains(QStringLiteral("学生:共 50000 行,全部通过检查,已导入 50000 行。")));
        const Reader reader(m_db);
        QCOMPARE(reader.scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), Students + 1);
        // The last row, worked out from r = 49999: 49999 % 365 = 359 days after 2008-01-01 is
        // 2008-12-25, and 49999 % 900 = 499 gives the postcode 100499. Its being right shows that
        // no row was lost or shifted on the way.
        QCOMPARE(reader
                     .rows(QStringLiteral("SELECT 学号, 名字, 出生年月, 邮政编码, 附注 FROM 学生 "
                                          "ORDER BY rowid DESC LIMIT 1"))
                     .value(0),
                 QVariantList({"N049999", "名字49999", "2008-12-25", "100499", ""}));
    }

    // A workbook the grids export reads back as the texts the grid showed: inline strings,
    // numbers, dates, control characters and a text that looks like Excel's escapes.
    void exportedWorkbookReadsBack() {
        // In a workbook's texts _x0041_ stands for the letter A, so a note that really reads
        // _x0041_ has to be escaped when written, or it would come back as A. The second value
        // already contains the escape of an underscore, _x005F_. The control character U+0001
        // can't stand in XML as it is.
        const QVariantList values = {QStringLiteral("_x0041_"),
                                     QStringLiteral("_x005F_x0041__x0042_"),
                                     QStringLiteral("x\x01y"),
                                     QStringLiteral("  两端有空格  "),
                                     85.5,
                                     20230101,
                                     QStringLiteral("2008-09-01"),
                                     QStringLiteral("=1+1"),
                                     QStringLiteral("𠮷😀")};
        QList<platform::XlsxColumn> columns;
        // Column 6 is marked as a date: its ISO text is stored as a date and has to come back as
        // the same text.
        for (int c = 0; c < values.size(); ++c)
            columns.append({QStringLiteral("列%1").arg(c), c == 6});
        const QString file = path(QStringLiteral("导出.xlsx"));
        platform::writeXlsx(file, QStringLiteral("学生"), columns, 1,
                            [&](int, int c) { return values.at(c); });
        // Read with the reader itself and not through the tool, since these columns belong to none
        // of the tables.
        const admin::SheetData read = admin::readSheet(file);
        QCOMPARE(read.name, QStringLiteral("学生"));
        QCOMPARE(read.rows.size(), 2);
        // rows holds the heading too, at index 0. "number" is the row's number in the spreadsheet,
        // counted from 1, so the first row of data is 2.
        QCOMPARE(read.rows.at(1).number, 2);
        // Cells come back as text, numbers included. The blanks around 两端有空格 are still there: the
        // reader keeps them, and taking them off is left to the import, for keys.
        QCOMPARE(read.rows.at(1).cells,
                 QStringList({"_x0041_", "_x005F_x0041__x0042_", "x\x01y", "  两端有空格  ", "85.5",
                              "20230101", "2008-09-01", "=1+1", "𠮷😀"}));
    }

    // Every hidden row of the data is named, the first one too; a hidden heading is no row of
    // data. Each is imported like the others.
    void hiddenRowsAreNamed_data() {
        // Row numbers as the spreadsheet shows them, with the heading as row 1, so 2 is H1 and 4
        // is H3. An empty "line" means that hidden rows must not be mentioned.
        QTest::addColumn<QList<int>>("hidden");
        QTest::addColumn<QString>("line");
        QTest::newRow("the first row of data")
            << QList<int>{2} << "第 2 行是隐藏行,已和其他行一样检查和导入。";
        QTest::newRow("the first and the last")
            << QList<int>{2, 4} << "第 2、4 行是隐藏行(共 2 行),已和其他行一样检查和导入。";
        QTest::newRow("the heading only") << QList<int>{1} << "";
    }
    void hiddenRowsAreNamed() {
        REQUIRE_OPENPYXL();
        QFETCH(QList<int>, hidden);
        QFETCH(QString, line);
        QJsonArray rows{QJsonArray{"课程号", "课程名称", "授课老师"}};
        for (const char* number : {"H1", "H2", "H3"})
            rows << QJsonArray{number, "隐", "王老师"};
        QJsonArray hiddenRows;
        for (int r : hidden)
            hiddenRows << r;
        const QString file = path(QStringLiteral("隐藏.xlsx"));
        writeWorkbook(file,
                      {{"sheets", QJsonArray{QJsonObject{
                                      {"name", "课程"}, {"rows", rows}, {"hidden", hiddenRows}}}}});
        const ToolRun run = import(file, QStringLiteral("课程"));
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const QStringList lines = (run.out + run.err).split(u'\n');
        if (line.isEmpty())
            QVERIFY2(lines.filter(QStringLiteral("隐藏行")).isEmpty(), qPrintable(run.out));
        else
            QVERIFY2(lines.contains(line), qPrintable(run.out));
        // Three courses are called 隐 whichever rows are hidden, so a hidden row that was left out
        // would make the count too low.
        QCOMPARE(Reader(m_db)
                     .scalar(QStringLiteral("SELECT count(*) FROM 课程 WHERE 课程名称 = '隐'"))
                     .toInt(),
                 3);
    }

    // Sheets typed into LibreOffice Calc 7.4 and saved by it (tests/admin/sheets/libreoffice,
    // made by make.py there): every value as Calc shows it (its General style is no date, its
    // 1900-02-28 is its own), or a refusal naming the row and the cell.
    void libreOfficeFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("line"); // a line of the tool's output
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("stored");
        // With typeof() in front, "text:" proves that an empty note is stored as the empty text. A
        // NULL would make the whole joined value NULL, and the comparison would fail.
        const QString students = QStringLiteral(
            "SELECT 学号 || '|' || 出生年月 || '|' || 邮政编码 || '|' || 电话号码 || '|' || "
            "typeof(附注) || ':' || 附注 FROM 学生 WHERE 学号 <> 'S1' ORDER BY rowid");
        // An ungraded row has a NULL score, which would turn the whole line into NULL; coalesce()
        // writes it as the word Null.
        const QString grades = QStringLiteral(
            "SELECT 学号 || '|' || coalesce(成绩, 'Null') || '|' || typeof(备注) || ':' || 备注 "
            "FROM 学生与课程 WHERE 学号 <> 'S1' ORDER BY rowid");
        const QString none = QStringLiteral("SELECT 学号 FROM 学生 WHERE 学号 <> 'S1'");
        QTest::newRow("students typed")
            << "学生.xlsx"
            << "学生" << 0 << "学生:共 2 行,全部通过检查,已导入 2 行。" << students
            << QStringList{"2023001|2008-09-01|100083|13800138000|text:",
                           "2023002|2008-03-05|200000|021-5555|text:插班"};
        // The course numbers were typed as numbers and are stored as 10001 and 10002. LIKE '1%'
        // picks them out and leaves the C1 and C2 of init().
        QTest::newRow("courses typed")
            << "课程.xlsx"
            << "课程" << 0 << "课程:共 2 行,全部通过检查,已导入 2 行。"
            << "SELECT 课程号 || '|' || 课程名称 FROM 课程 WHERE 课程号 LIKE '1%' ORDER BY rowid"
            << QStringList{"10001|物理", "10002|化学"};
        QTest::newRow("grades typed, one ungraded")
            << "成绩.xlsx"
            << "学生与课程" << 0 << "学生与课程:共 4 行,全部通过检查,已导入 4 行。" << grades
            << QStringList{"2023001|59.5|text:不及格", "2023002|60.5|text:及格",
                           "2023003|85.6|text:良好", "2023004|Null|text:"};
        // A spreadsheet keeps a number as a double with 15 digits shown, so the last digits of an
        // 18-digit number typed as a number are gone before the file is saved. The row is refused,
        // as storing a wrong student number would not be noticed.
        const QString lost = QStringLiteral(
            "第 2 行,“学号”列(A 列):单元格 A2 是数字 2.02300100012346E+17:超过 15 位的数字电子"
            "表格只保留前 15 位,后面的数字已经丢失。请把“学号”列设为文本格式,重新输入这些单元格后"
            "再导入。");
        QTest::newRow("an 18-digit student number") << "长学号.xlsx"
                                                    << "学生" << 1 << lost << none << QStringList();
        // The CSV file has the exponent with three digits, E+017, and the message quotes the cell
        // as the file has it. Otherwise the refusal is the same.
        QTest::newRow("an 18-digit student number, saved as CSV")
            << "长学号.csv"
            << "学生" << 1 << QString(lost).replace("E+17", "E+017") << none << QStringList();
        QTest::newRow("a hidden first sheet: the sheet Calc opens on")
            << "隐藏.xlsx"
            << "学生" << 0 << "前面的隐藏工作表“去年”没有读取;要读取它,请用 --sheet 指明。"
            << students << QStringList{"2023011|2008-05-06|300000|022|text:"};
        QTest::newRow("headings with blanks and a line break")
            << "列名.xlsx"
            << "学生" << 0
            << "列名“学号\u3000”(A 列)、“名\u00A0字”(B 列)、“班↵级”(C 列)中有空格或换行,已去掉后再"
               "对照列名。"
            << students << QStringList{"2023012|2008-07-08|400000|023|text:"};
        for (const char* text : {"制表符.txt", "Unicode文本.txt"})
            QTest::newRow(text) << text << "学生" << 0 << "学生:共 2 行,全部通过检查,已导入 2 行。"
                                << students
                                << QStringList{"2023001|2008-09-01|100083|13800138000|text:",
                                               "2023002|2008-03-05|200000|021-5555|text:插班"};
        // The student numbers are numbers shown with leading zeros by their format. They are
        // stored as shown, 0012345, and the hidden row 3 comes in with the rest.
        QTest::newRow("zero-padded numbers and a hidden row")
            << "格式.xlsx"
            << "学生" << 0 << "第 3 行是隐藏行,已和其他行一样检查和导入。" << students
            << QStringList{"0012345|2008-01-02|210000|025|text:",
                           "0012346|2008-01-03|210000|025|text:转学"};
        // The same sheets in LibreOffice's own format, read as Calc shows them.
        QTest::newRow("students typed, .ods")
            << "学生.ods"
            << "学生" << 0 << "学生:共 2 行,全部通过检查,已导入 2 行。" << students
            << QStringList{"2023001|2008-09-01|100083|13800138000|text:",
                           "2023002|2008-03-05|200000|021-5555|text:插班"};
        QTest::newRow("grades typed, one ungraded, .ods")
            << "成绩.ods"
            << "学生与课程" << 0 << "学生与课程:共 4 行,全部通过检查,已导入 4 行。" << grades
            << QStringList{"2023001|59.5|text:不及格", "2023002|60.5|text:及格",
                           "2023003|85.6|text:良好", "2023004|Null|text:"};
        QTest::newRow("zero-padded numbers and a hidden row, .ods")
            << "格式.ods"
            << "学生" << 0 << "第 3 行是隐藏行,已和其他行一样检查和导入。" << students
            << QStringList{"0012345|2008-01-02|210000|025|text:",
                           "0012346|2008-01-03|210000|025|text:转学"};
        QTest::newRow("a hidden first sheet, .ods")
            << "隐藏.ods"
            << "学生" << 0 << "前面的隐藏工作表“去年”没有读取;要读取它,请用 --sheet 指明。"
            << students << QStringList{"2023011|2008-05-06|300000|022|text:"};
        // And in Excel 97-2003's format, as Calc saves it (.xls).
        QTest::newRow("students typed, .xls")
            << "学生.xls"
            << "学生" << 0 << "学生:共 2 行,全部通过检查,已导入 2 行。" << students
            << QStringList{"2023001|2008-09-01|100083|13800138000|text:",
                           "2023002|2008-03-05|200000|021-5555|text:插班"};
        QTest::newRow("grades typed, one ungraded, .xls")
            << "成绩.xls"
            << "学生与课程" << 0 << "学生与课程:共 4 行,全部通过检查,已导入 4 行。" << grades
            << QStringList{"2023001|59.5|text:不及格", "2023002|60.5|text:及格",
                           "2023003|85.6|text:良好", "2023004|Null|text:"};
        QTest::newRow("zero-padded numbers and a hidden row, .xls")
            << "格式.xls"
            << "学生" << 0 << "第 3 行是隐藏行,已和其他行一样检查和导入。" << students
            << QStringList{"0012345|2008-01-02|210000|025|text:",
                           "0012346|2008-01-03|210000|025|text:转学"};
        QTest::newRow("a hidden first sheet, .xls")
            << "隐藏.xls"
            << "学生" << 0 << "前面的隐藏工作表“去年”没有读取;要读取它,请用 --sheet 指明。"
            << students << QStringList{"2023011|2008-05-06|300000|022|text:"};
        // The title is taken for what it is, and the message says to delete that row instead of
        // listing each column as missing. The line starts with the program's name because it is an
        // error on the whole file, which the count in the test relies on.
        QTest::newRow("a merged title above the headings")
            << "标题.xlsx"
            << "学生" << 1
            << "taruvio-admin: 工作表“学生”的第 1 行“2023级学生名单”是跨几列合并的标题,不是列名。"
               "请删除这一行,让列名("
               "学号、名字、班级、性别、出生年月、民族、父母姓名、地址、邮政编码"
               "、电话号码、院系、专业、附注)在第一行,再导入。没有导入任何数据。"
            << none << QStringList();
        QTest::newRow("an error value")
            << "错误值.xlsx"
            << "学生与课程" << 1
            << "第 2 行,“成绩”列(C 列):单元格 C2 是错误值 #DIV/0!,不是数据。请在电子表格中改正"
               "这个单元格的公式或内容后再导入。"
            << grades << QStringList();
    }
    void libreOfficeFiles() {
        QFETCH(QString, file);
        QFETCH(QString, table);
        QFETCH(int, code);
        QFETCH(QString, line);
        QFETCH(QString, query);
        QFETCH(QStringList, stored);
        // The files are read where they lie in the source tree, since they were saved by Calc and
        // are not made by the test.
        const ToolRun run = import(
            QStringLiteral(TARUVIO_SOURCE_DIR "/tests/admin/sheets/libreoffice/") + file, table);
        QCOMPARE(run.code, code);
        const QStringList lines = (run.out + run.err).split(u'\n');
        // Both streams are searched, because the expected line may be a note, a problem or a final
        // error. The count that follows expects one problem line when a row is refused, and none
        // after a success or an error on the whole file. "第 3 行是隐藏行" is not counted, as the
        // pattern wants a comma right after 行.
        QVERIFY2(lines.contains(line), qPrintable(run.out + run.err));
        // One problem for the cell: nothing else is said of it.
        QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^第 \\d+ 行,"))).size(),
                 code == 0 || line.startsWith(QLatin1String("taruvio-admin")) ? 0 : 1);
        QStringList found;
        for (const QVariantList& row : Reader(m_db).rows(query))
            found << row.value(0).toString();
        QCOMPARE(found, stored);
    }

    // The grids' workbooks imported back give the rows they were made of, directly and after
    // LibreOffice has opened and saved them (converted here, when soffice is installed): empty
    // notes stay the empty text, an ungraded grade comes back ungraded, scores keep their value.
    void exportedRowsComeBack_data() {
        QTest::addColumn<bool>("libreOffice");
        QTest::newRow("directly") << false;
        QTest::newRow("re-saved by LibreOffice") << true;
    }
    void exportedRowsComeBack() {
        QFETCH(bool, libreOffice);
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        // Without soffice only the second case is skipped; the direct one needs nothing but the
        // program's own writer.
        if (libreOffice && soffice.isEmpty())
            QSKIP("soffice is not installed: install Debian's libreoffice-calc-nogui to check "
                  "workbooks LibreOffice has saved");
        const QList<QVariantList> students = {
            {"2023001", "张三", "一班", "男", "2008-09-01", "汉", "张父", "北京", "100083",
             "13800138000", "理学院", "数学", ""},
            {"0012345", "李四", "二班", "女", "2008-03-05", "回", "李父", "上海", "200000", "021-5",
             "文学院", "中文", "插班"}};
        // 85.599999999999994 is the double nearest to 85.6 written with 17 digits, and 1e-07 is a
        // score that is naturally written with an exponent: it must not be refused like a number
        // that has lost digits. The row without a score has an empty remark, as an ungraded one
        // must.
        const QList<QVariantList> grades = {{"C2", "2023001", 59.5, "语文", "不及格"},
                                            {"C2", "2023002", 85.599999999999994, "语文", "良好"},
                                            {"C2", "2023003", 60.5, "语文", "及格"},
                                            {"C2", "2023004", QVariant(), "语文", ""},
                                            {"C2", "2023005", 1e-07, "语文", "不及格"}};
        // Writes the rows as a workbook with the table's headings and returns the path of the file
        // to import: the one just written, or the copy that LibreOffice saved from it. A
        // dateColumn of -1 matches no column, for grades, which have no date.
        auto exported = [&](const QString& name, const QString& table,
                            const QList<QVariantList>& rows, int dateColumn) {
            QList<platform::XlsxColumn> columns;
            const QStringList names =
                (table == QStringLiteral("学生") ? StudentColumns : GradeHeading.split(u','));
            for (int c = 0; c < names.size(); ++c)
                columns.append({names.at(c), c == dateColumn});
            QString file = path(name);
            platform::writeXlsx(file, table, columns, int(rows.size()),
                                [&](int r, int c) { return rows.at(r).at(c); });
            if (!libreOffice)
                return file;
            // The converted file keeps its name, so it goes into a folder of its own and does not
            // overwrite its source.
            const QString out = path(QStringLiteral("libreoffice"));
            QProcess calc;
            // A profile inside the temporary folder keeps the run apart from the user's settings
            // and from a LibreOffice already open, which would otherwise take the job over.
            calc.start(soffice, {"--headless", "-env:UserInstallation=file://" + path("profile"),
                                 "--convert-to", "xlsx", "--outdir", out, file});
            // QVERIFY can't be used here, as it returns without a value and the lambda returns a
            // path. qFatal ends the whole test program, also when soffice does not start or takes
            // longer than two minutes.
            if (!calc.waitForFinished(120000) || calc.exitCode() != 0)
                qFatal("soffice failed: %s", calc.readAllStandardError().constData());
            return out + u'/' + name;
        };
        ToolRun run =
            import(exported(QStringLiteral("学生.xlsx"), QStringLiteral("学生"), students, 4),
                   QStringLiteral("学生"));
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        run =
            import(exported(QStringLiteral("成绩.xlsx"), QStringLiteral("学生与课程"), grades, -1),
                   QStringLiteral("学生与课程"));
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const Reader reader(m_db);
        QCOMPARE(
            reader.rows(QStringLiteral("SELECT * FROM 学生 WHERE 学号 <> 'S1' ORDER BY rowid")),
            students);
        // An empty note read back could be NULL or ''. typeof() settles it: it has to be the empty
        // text, also after LibreOffice has saved the file.
        QCOMPARE(
            reader.scalar(QStringLiteral("SELECT typeof(附注) FROM 学生 WHERE 学号 = '2023001'")),
            QVariant("text"));
        // The expected rows are those exported, with two values rewritten: the score as plain
        // 85.6, and the missing one as the word 'null' that the query's CASE puts in place of
        // NULL. That makes a NULL score visible in the comparison.
        QList<QVariantList> expected = grades;
        expected[1][2] = 85.6;
        expected[3][2] = QStringLiteral("null");
        QCOMPARE(
            reader.rows(QStringLiteral(
                "SELECT 课程号, 学号, CASE WHEN 成绩 IS NULL THEN 'null' ELSE 成绩 END, 课程名称, "
                "备注 FROM 学生与课程 WHERE 学号 <> 'S1' ORDER BY rowid")),
            expected);
        QCOMPARE(reader.scalar(QStringLiteral("SELECT typeof(备注) FROM 学生与课程 WHERE 学号 = "
                                              "'2023004'")),
                 QVariant("text"));
    }

    // Files that are no sheet to read, each with a message that says what to do; nothing written.
    void unreadableFiles_data() {
        QTest::addColumn<QString>("name");
        // A null QByteArray, made with no argument, means that no file is written. QByteArray("")
        // is empty but not null, so it writes a file of no bytes. That is the difference between
        // the cases "missing" and "empty".
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("missing") << "没有.csv" << QByteArray() << "找不到文件";
        QTest::newRow("empty") << "空.csv" << QByteArray("") << "是空的";
        QTest::newRow("damaged old Excel")
            << "旧.xls" << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1xxxx")
            << "不是完好的 .xls 工作簿";
        QTest::newRow("damaged workbook")
            << "坏.xlsx" << QByteArray("PK\x03\x04 not a zip at all") << "不是完好的 .xlsx 工作簿";
        QTest::newRow("unclosed quote")
            << "引号.csv" << (StudentColumns.join(u',') + "\nS9,\"王\n").toUtf8()
            << "CSV 文件第 2 行有一个引号没有闭合";
        // This starts with the same eight bytes as the damaged .xls above, so the two must be told
        // apart by what follows. The length is given because the text holds zero bytes, at the
        // first of which QByteArray would otherwise stop: 8 + 4 + 32 + 2 = 46.
        QTest::newRow("workbook with a password")
            << "密码.xlsx"
            << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1...."
                          "E\0n\0c\0r\0y\0p\0t\0e\0d\0P\0a\0c\0k\0a\0g\0e\0..",
                          46)
            << "有密码保护,请先在表格程序中去掉密码";
        // After the byte order mark and an x comes 0xDC00, the second half of a surrogate pair
        // without its first. The length of 6 is needed because of the zero bytes.
        QTest::newRow("UTF-16 with half a character")
            << "文本.csv" << QByteArray("\xFF\xFEx\0\x00\xDC", 6) << "不是完好的 UTF-16";
        // The name is the one init() gives the database, so the path is that of m_db. The null
        // bytes leave the file as it is; writing to it would destroy the database the test counts
        // afterwards.
        QTest::newRow("the database itself") << "db5.mdb" << QByteArray() << "正在使用的数据库文件";
    }
    void unreadableFiles() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, fragment);
        if (!bytes.isNull())
            writeFile(path(name), bytes);
        const ToolRun run = import(path(name), QStringLiteral("学生"));
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(fragment), qPrintable(run.err));
        // The message alone is not enough: the three rows of init() and the course beside them
        // must still be there, and nothing new.
        QCOMPARE(counts(Reader(m_db)), QStringLiteral("1/2/1"));
    }

    // The command line: the table is required and one of three; --help lists the command.
    void commandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("fragment");
        // There is no x.csv, and the exit code is still 2: the command line is checked before the
        // file is looked for, which would give 1.
        QTest::newRow("no table") << QStringList{"import-sheet", "x.csv"} << 2 << "缺少 --table";
        // A table outside the three is refused by name, so an import can't reach the accounts.
        QTest::newRow("the accounts table")
            << QStringList{"import-sheet", "x.csv", "--table", "超级用户"} << 2
            << "--table 只能是 学生、课程 或 学生与课程,不能是“超级用户”。";
        QTest::newRow("no file") << QStringList{"import-sheet", "--table", "学生"} << 2
                                 << "缺少要导入的表格文件";
        QTest::newRow("help") << QStringList{"--help"} << 0 << "import-sheet 表格文件 --table";
    }
    void commandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, fragment);
        // Calls the program directly, because import() would add the file and --table that these
        // cases leave out. --db is added even to --help, which must answer all the same.
        const ToolRun run = runProgram(Tool, arguments + QStringList{"--db", m_db});
        QCOMPARE(run.code, code);
        QVERIFY2((run.out + run.err).contains(fragment), qPrintable(run.out + run.err));
    }
};

// Needs no display, since it starts a QCoreApplication and not a GUI one. The .moc file is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(SheetImportTest)
#include "tst_sheetimport.moc"
