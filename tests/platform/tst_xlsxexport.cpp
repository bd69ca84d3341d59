// The grids' "导出 Excel…": a real workbook, read back with openpyxl (tests/admin/sheets/
// xlsx_tool.py): numbers, dates and texts as what they are, a text that looks like a formula
// stays a text, a bold heading row that stays in view, widths that fit Chinese; Excel's limits
// (characters a cell, rows a sheet); failures that leave an existing file alone.
#include "admin/Openpyxl.h"
#include "data/DataControl.h"
#include "data/Errors.h"
#include "platform/DataGrid.h"
#include "platform/FileDialog.h"
#include "platform/RecordsetModel.h"
#include "platform/XlsxExport.h"
#include "support/FakeMessageBox.h"
#include "support/FileSizeLimit.h"
#include "support/TestDatabase.h"
#include "support/ToolRun.h"

#include <QAction>
#include <QJsonArray>
#include <QMenu>
#include <QtTest>

namespace {

const QString ProviderText = QStringLiteral(
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=db5.mdb;Persist Security Info=False");

class FakeFileDialog final : public platform::FileDialogService {
public:
    FakeFileDialog() { platform::installFileDialogService(this); }
    ~FakeFileDialog() override { platform::installFileDialogService(nullptr); }
    QString saveFileName(QWidget*, const platform::SaveFileRequest& request) override {
        requests << request;
        return answer;
    }
    QString answer;
    QList<platform::SaveFileRequest> requests;
};

// A grid over a query, as the query forms set theirs up.
struct Grid {
    data::DataControl control;
    platform::DataGrid grid;
    Grid(const QString& query, const QString& exportName, const QStringList& fixed = {}) {
        control.setConnectionString(ProviderText);
        control.setFetchOnDemand(true);
        control.setRecordSource(data::Query(query));
        grid.bind(&control, fixed);
        grid.setExportName(exportName);
        control.refresh();
    }
};

QJsonValue cell(const QJsonObject& sheet, int row, int column) {
    return sheet.value("rows").toArray().at(row).toArray().at(column);
}

} // namespace

class XlsxExportTest : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;
    std::unique_ptr<QTemporaryDir> m_out;

private slots:
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        m_out = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        m_boxes.reset();
        m_db.reset();
    }

    // The student information grid: numbers kept as the texts they are stored as, the date of
    // birth as a date, texts that a spreadsheet would run as formulas kept as texts, 𠮷 and
    // emoji, and a 100,000-character note cut to what a cell holds, with the clerk told.
    void studentGridToWorkbook() {
        REQUIRE_OPENPYXL();
        const QString notes[] = {QStringLiteral("=HYPERLINK(\"http://x\")"), QStringLiteral("-5"),
                                 QStringLiteral("+1"), QStringLiteral("@SUM(A1)"),
                                 QString(100000, QChar(u'长'))};
        for (int i = 0; i < 5; ++i)
            m_db->exec(QStringLiteral("INSERT INTO 学生 VALUES (?, ?, '一班', '男', ?, '汉', '父', "
                                      "'北京', '100000', '010', '理学院', '数学', ?)"),
                       {QStringLiteral("00%1").arg(i), QStringLiteral("吉𠮷😀%1").arg(i),
                        QStringLiteral("2008-09-0%1").arg(i + 1), notes[i]});
        Grid shown(QStringLiteral("SELECT * FROM 学生"), QStringLiteral("学生基本信息"));
        FakeFileDialog dialog;
        dialog.answer = m_out->filePath(QStringLiteral("学生.xlsx"));
        QVERIFY(shown.grid.exportXlsx());
        QCOMPARE(dialog.requests.last().defaultSuffix, QStringLiteral("xlsx"));
        QCOMPARE(dialog.requests.last().suggestedName, QStringLiteral("学生基本信息.xlsx"));
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("已导出 5 行到 %1。有 1 个单元格的文字超过 Excel 的上限"
                                            "(32767 个字符),只导出了前 32767 个字符。")
                                 .arg(dialog.answer)});
        QCOMPARE(entries(m_out->path()), QStringList{QStringLiteral("学生.xlsx")});

        const QJsonArray sheets = readWorkbook(dialog.answer).value("sheets").toArray();
        QCOMPARE(sheets.size(), 1);
        const QJsonObject sheet = sheets.at(0).toObject();
        QCOMPARE(sheet.value("name").toString(), QStringLiteral("学生基本信息"));
        QCOMPARE(sheet.value("freeze").toString(), QStringLiteral("A2"));
        QCOMPARE(sheet.value("bold").toArray().size(), 13);
        for (const QJsonValue& b : sheet.value("bold").toArray())
            QVERIFY(b.toBool());
        QCOMPARE(cell(sheet, 0, 4), QJsonValue(QJsonObject{{"s", "出生年月"}, {"type", "s"}}));
        QCOMPARE(cell(sheet, 1, 0), QJsonValue(QJsonObject{{"s", "000"}, {"type", "s"}}));
        QCOMPARE(cell(sheet, 1, 1), QJsonValue(QJsonObject{{"s", "吉𠮷😀0"}, {"type", "s"}}));
        QCOMPARE(cell(sheet, 1, 4),
                 QJsonValue(QJsonObject{{"d", "2008-09-01"}, {"format", "yyyy-mm-dd"}}));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(cell(sheet, 1 + i, 12),
                     QJsonValue(QJsonObject{{"s", notes[i]}, {"type", "s"}}));
        QCOMPARE(cell(sheet, 5, 12).toObject().value("s").toString(), QString(32767, QChar(u'长')));
        // Wide enough for Chinese: two digits' width a character, the long note held in bounds.
        const QJsonObject widths = sheet.value("widths").toObject();
        QVERIFY(widths.value("B").toDouble() >= platform::xlsxTextWidth(QStringLiteral("吉𠮷😀0")));
        QVERIFY(widths.value("G").toDouble() >=
                platform::xlsxTextWidth(QStringLiteral("父母姓名")));
        QVERIFY(widths.value("M").toDouble() <= 90);
    }

    // The grade grid's four columns: scores are numbers.
    void gradeGridScoresAreNumbers() {
        REQUIRE_OPENPYXL();
        m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), 85.5, QStringLiteral("数学"),
                       QStringLiteral("良好"));
        m_db->addGrade(QStringLiteral("S2"), QStringLiteral("C1"), 100, QStringLiteral("数学"),
                       QStringLiteral("优异"));
        Grid shown(QStringLiteral("SELECT * FROM 学生与课程"), QStringLiteral("学生成绩"),
                   {"课程号", "课程名称", "成绩", "备注"});
        FakeFileDialog dialog;
        dialog.answer = m_out->filePath(QStringLiteral("成绩.xlsx"));
        shown.grid.exportXlsxAction()->trigger();
        QCOMPARE(m_boxes->texts().size(), 1);
        const QJsonObject sheet =
            readWorkbook(dialog.answer).value("sheets").toArray().at(0).toObject();
        QCOMPARE(cell(sheet, 1, 2), QJsonValue(QJsonObject{{"n", 85.5}}));
        QCOMPARE(cell(sheet, 2, 2), QJsonValue(QJsonObject{{"n", 100}}));
        QCOMPARE(cell(sheet, 2, 3), QJsonValue(QJsonObject{{"s", "优异"}, {"type", "s"}}));
    }

    // Past the rows a sheet holds, the rows go on in a second sheet with its own heading.
    void rowsGoOnInAnotherSheet() {
        REQUIRE_OPENPYXL();
        const QString path = m_out->filePath(QStringLiteral("多.xlsx"));
        const platform::XlsxSummary summary = platform::writeXlsx(
            path, QStringLiteral("成绩"), {{QStringLiteral("序号")}}, 5,
            [](int r, int) { return QVariant(r); }, 3);
        QCOMPARE(summary.rows, 5);
        QCOMPARE(summary.sheets, 3);
        const QJsonArray sheets = readWorkbook(path).value("sheets").toArray();
        QStringList names;
        QList<QJsonArray> rows;
        for (const QJsonValue& s : sheets) {
            names << s.toObject().value("name").toString();
            rows << s.toObject().value("rows").toArray();
        }
        QCOMPARE(names, QStringList({"成绩", "成绩 (2)", "成绩 (3)"}));
        QCOMPARE(rows.at(1), QJsonArray({QJsonArray{QJsonObject{{"s", "序号"}, {"type", "s"}}},
                                         QJsonArray{QJsonObject{{"n", 2}}},
                                         QJsonArray{QJsonObject{{"n", 3}}}}));
        QCOMPARE(rows.at(2).size(), 2);
    }

    // Cancel writes nothing; a directory that cannot be written, and the database itself, are
    // refused with a message; a failure while rows stream in leaves the existing file as it was
    // and no temporary file behind.
    void failuresLeaveFilesAlone() {
        Grid shown(QStringLiteral("SELECT * FROM 学生"), QStringLiteral("学生基本信息"));
        FakeFileDialog dialog;
        QVERIFY(!shown.grid.exportXlsx());
        QVERIFY(m_boxes->shown().isEmpty());

        dialog.answer = m_out->filePath(QStringLiteral("没有的目录/学生.xlsx"));
        QVERIFY(!shown.grid.exportXlsx());
        QCOMPARE(m_boxes->texts().size(), 1);
        QVERIFY2(m_boxes->texts().first().startsWith(QStringLiteral("不能写入文件")),
                 qPrintable(m_boxes->texts().first()));

        m_boxes->clear();
        dialog.answer = m_db->path();
        const QByteArray database = contents(m_db->path());
        QVERIFY(!shown.grid.exportXlsx());
        QVERIFY(m_boxes->texts().first().contains(QStringLiteral("正在使用的数据库文件")));
        QCOMPARE(contents(m_db->path()), database);

        const QString existing = m_out->filePath(QStringLiteral("旧.xlsx"));
        writeFile(existing, "what was there");
        try {
            platform::writeXlsx(existing, QStringLiteral("x"), {{QStringLiteral("a")}}, 10,
                                [](int r, int) -> QVariant {
                                    if (r == 5)
                                        throw data::DbError(data::ErrorCode::IoError,
                                                            QStringLiteral("读不出第 6 行"));
                                    return r;
                                });
            QFAIL("no failure");
        } catch (const data::DbError& error) {
            QCOMPARE(error.description(), QStringLiteral("读不出第 6 行"));
        }
        QCOMPARE(contents(existing), QByteArray("what was there"));
        QCOMPARE(entries(m_out->path()), QStringList{QStringLiteral("旧.xlsx")});
    }

    void writeFailureLeavesFilesAlone_data() {
        // The room a file has, from the whole workbook's size: a few kilobytes; all of it but
        // its last bytes; or all of it and a little more. The rows wait in a temporary file of
        // libxlsxwriter's, uncompressed: of 2000 rows, it runs out of room first; of 5, only the
        // workbook's end does.
        QTest::addColumn<int>("room");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<QString>("reason");
        enum { Early, AtTheEnd, JustOver };
        const QString rows = QStringLiteral("不能使用临时文件,请检查临时目录 %1 的空间和写权限")
                                 .arg(QDir::toNativeSeparators(QDir::tempPath()));
        const QString workbook = QStringLiteral("写入时出错,请检查磁盘空间和目录的写权限");
        QTest::newRow("early") << int(Early) << 2000 << false << rows;
        QTest::newRow("early, over an earlier file") << int(Early) << 2000 << true << rows;
        QTest::newRow("rows past the room") << int(JustOver) << 2000 << false << rows;
        QTest::newRow("rows past the room, over an earlier file")
            << int(JustOver) << 2000 << true << rows;
        QTest::newRow("the workbook's end") << int(AtTheEnd) << 5 << false << workbook;
        QTest::newRow("the workbook's end, over an earlier file")
            << int(AtTheEnd) << 5 << true << workbook;
    }

    // A disk that fills (here: a file size limit) while the workbook is written is an error
    // that names the file: no file is claimed, none is left half-written, an earlier one stays.
    void writeFailureLeavesFilesAlone() {
        QFETCH(int, room);
        QFETCH(int, rows);
        QFETCH(bool, existing);
        m_db->exec(QStringLiteral("BEGIN"));
        for (int i = 0; i < rows; ++i)
            m_db->addGrade(QStringLiteral("S%1").arg(i, 5, 10, QLatin1Char('0')),
                           QStringLiteral("C1"), i % 100, QStringLiteral("高等数学"),
                           QStringLiteral("备注%1").arg(i));
        m_db->exec(QStringLiteral("COMMIT"));
        Grid shown(QStringLiteral("SELECT * FROM 学生与课程"), QStringLiteral("学生成绩"));
        FakeFileDialog dialog;
        dialog.answer = m_out->filePath(QStringLiteral("whole.xlsx"));
        QVERIFY(shown.grid.exportXlsx());
        const qint64 whole = QFileInfo(dialog.answer).size();
        QVERIFY(whole > 4096);
        QVERIFY(QFile::remove(dialog.answer));
        m_boxes->clear();

        dialog.answer = m_out->filePath(QStringLiteral("成绩.xlsx"));
        if (existing)
            writeFile(dialog.answer, "what was there");
        {
            const qint64 rooms[] = {4096, whole - 64, whole + 4096};
            FileSizeLimit limit{rlim_t(rooms[room])};
            QVERIFY(limit.isSet());
            QVERIFY(!shown.grid.exportXlsx());
        }
        QFETCH(QString, reason);
        QCOMPARE(m_boxes->texts(),
                 QStringList{QStringLiteral("不能写入文件 %1:%2").arg(dialog.answer, reason)});
        if (existing)
            QCOMPARE(contents(dialog.answer), QByteArray("what was there"));
        QCOMPARE(entries(m_out->path()),
                 existing ? QStringList{QStringLiteral("成绩.xlsx")} : QStringList());
    }

    // The menu's third item, after the CSV export.
    void menuOffersExcel() {
        Grid shown(QStringLiteral("SELECT * FROM 学生"), QStringLiteral("学生基本信息"));
        const QList<QAction*> items = shown.grid.contextMenu()->actions();
        QCOMPARE(items.last(), shown.grid.exportXlsxAction());
        QCOMPARE(items.at(items.size() - 2), shown.grid.exportAction());
        QCOMPARE(shown.grid.exportXlsxAction()->text(), QStringLiteral("导出 Excel(&X)..."));
        QVERIFY(shown.grid.actions().contains(shown.grid.exportXlsxAction()));
    }

    void textWidth_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::newRow("digits") << "2008-09-01" << 10;
        QTest::newRow("Chinese") << "学生成绩" << 8;
        QTest::newRow("outside the BMP") << "𠮷" << 2;
        QTest::newRow("emoji") << "😀a" << 3;
        QTest::newRow("full-width comma") << "，" << 2;
        QTest::newRow("widest line") << "ab\n学生" << 4;
    }
    void textWidth() {
        QFETCH(QString, text);
        QFETCH(int, width);
        QCOMPARE(platform::xlsxTextWidth(text), width);
    }
};

QTEST_MAIN(XlsxExportTest)
#include "tst_xlsxexport.moc"
