/*
 * Times spreadsheets going into and out of the school's database. For the imports it makes its own
 * workbooks: the same students in three formats, and a grades sheet that is imported once by the
 * admin function and once through the program's window. Each import run gets a new database, and a
 * run that does not write the expected number of rows throws, so a partial import never yields a
 * figure. The export reads the grade query through the grid's model and runs apart from the rest.
 * The workbooks and databases all lie under one temporary directory, which must outlive every
 * figure.
 */
#include "SheetFigures.h"

#include "app/frmImportSheet.h"
#include "data/Connection.h"
#include "data/DataControl.h"
#include "data/Session.h"
#include "platform/FileDialog.h"
#include "platform/Forms.h"
#include "platform/MessageBox.h"
#include "platform/RecordsetModel.h"
#include "platform/XlsxExport.h"
#include "session/ModuleMain.h"
#include "sheets/SheetImport.h"
#include "toolcore/AdminOps.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QPushButton>
#include <QSqlQuery>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <minizip/zip.h>

#include <cstdio>
#include <functional>

namespace bench {

namespace {

// Both student writers loop to this number and the import check demands exactly as many rows
// written, so it can be changed here alone while student numbers fit six digits.
constexpr int SheetStudents = 50000;

// The workbook a school office would bring: the student table's thirteen columns, written by
// libxlsxwriter as the grids' export writes (inline strings, which make a larger sheet to read
// than Excel's shared strings).
void writeStudentWorkbook(const QString& path) {
    // The position in this list is the column index c in the switch below: 0 is 学号, 12 is 附注. A
    // column moved here needs its case moved too.
    const QStringList columns = {"学号", "名字",     "班级", "性别",     "出生年月",
                                 "民族", "父母姓名", "地址", "邮政编码", "电话号码",
                                 "院系", "专业",     "附注"};
    QList<platform::XlsxColumn> headings;
    // The second member is set for 出生年月 alone, the one column that holds dates.
    for (const QString& c : columns)
        headings.append({c, c == QLatin1String("出生年月")});
    // Each cell is worked out from r and c when it is asked for, so the rows are not kept in a
    // list and the sheet has the same cells every time.
    platform::writeXlsx(path, QStringLiteral("学生"), headings, SheetStudents, [&](int r, int c) {
        switch (c) {
        case 0:
            // Padded to six digits, so row 42 is X000042. The row number makes each student number
            // unique.
            return QVariant(QStringLiteral("X%1").arg(r, 6, 10, QLatin1Char('0')));
        case 1:
            return QVariant(QStringLiteral("学生%1").arg(r));
        case 2:
            // Forty classes, 0班 to 39班, of 1,250 students each.
            return QVariant(QStringLiteral("%1班").arg(r % 40));
        case 3:
            return QVariant(r % 2 ? QStringLiteral("男") : QStringLiteral("女"));
        case 4:
            // Row 0 is born on 2008-01-01 and row 364 on 2008-12-30; row 365 starts again at the
            // first day.
            return QVariant(QDate(2008, 1, 1).addDays(r % 365).toString(Qt::ISODate));
        case 8:
            // Six digits in every row, from 100000 to 100899.
            return QVariant(QString::number(100000 + r % 900));
        case 9:
            // The last four digits come from the row: row 12345 gives 2345, hence 13800002345.
            // Numbers repeat after 10,000 rows.
            return QVariant(QStringLiteral("1380000%1").arg(r % 10000, 4, 10, QLatin1Char('0')));
        case 12:
            // 附注 has no value in any row; the .ods writes an empty cell for it.
            return QVariant();
        default:
            // The remaining columns take their own heading and a number below 97, so row 100 has
            // 民族3 in column 5.
            return QVariant(QStringLiteral("%1%2").arg(columns.at(c)).arg(r % 97));
        }
    });
}

// The same students as LibreOffice saves them in its own format: one content.xml of text cells,
// the date of birth a date cell showing the date, deflated in the ZIP package.
void writeStudentOds(const QString& path) {
    // Has to keep the order of the list in writeStudentWorkbook: the loop over columns 5 to 11
    // below picks its cells by the same indexes.
    const QStringList columns = {"学号", "名字",     "班级", "性别",     "出生年月",
                                 "民族", "父母姓名", "地址", "邮政编码", "电话号码",
                                 "院系", "专业",     "附注"};
    // Builds one text cell. Escaping keeps a &, < or > in a value from breaking the XML.
    const auto text = [](const QString& t) {
        return QByteArray(R"(<table:table-cell office:value-type="string" calcext:value-type=)"
                          R"("string"><text:p>)") +
               t.toHtmlEscaped().toUtf8() + "</text:p></table:table-cell>";
    };
    // The whole document is built in memory before it is compressed. The repeat count of 13 in the
    // column element matches the thirteen headings.
    QByteArray content =
        R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content )"
        R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
        R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
        R"(xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0" )"
        R"(office:version="1.3"><office:body><office:spreadsheet><table:table table:name="学生">)"
        R"(<table:table-column table:number-columns-repeated="13"/><table:table-row>)";
    for (const QString& c : columns)
        content += text(c);
    content += "</table:table-row>";
    for (int r = 0; r < SheetStudents; ++r) {
        content += "<table:table-row>";
        content += text(QStringLiteral("X%1").arg(r, 6, 10, QLatin1Char('0')));
        content += text(QStringLiteral("学生%1").arg(r));
        content += text(QStringLiteral("%1班").arg(r % 40));
        content += text(r % 2 ? QStringLiteral("男") : QStringLiteral("女"));
        // ISO form is digits and hyphens only, so Latin-1 loses nothing. The same text serves as
        // the cell's date value and as what it shows.
        const QString born = QDate(2008, 1, 1).addDays(r % 365).toString(Qt::ISODate);
        content += R"(<table:table-cell office:value-type="date" office:date-value=")" +
                   born.toLatin1() + R"("><text:p>)" + born.toLatin1() +
                   "</text:p></table:table-cell>";
        // Columns 0 to 4 are written above and column 12 is the empty cell after the loop, so each
        // row comes to thirteen cells.
        for (int c = 5; c < 12; ++c)
            content +=
                text(c == 8   ? QString::number(100000 + r % 900)
                     : c == 9 ? QStringLiteral("1380000%1").arg(r % 10000, 4, 10, QLatin1Char('0'))
                              : QStringLiteral("%1%2").arg(columns.at(c)).arg(r % 97));
        content += "<table:table-cell/></table:table-row>";
    }
    content += "</table:table></office:spreadsheet></office:body></office:document-content>";
    // encodeName turns the path into the file system's own encoding, which the C library expects.
    // The create mode starts a new archive instead of adding to one.
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        throw admin::AdminError(QStringLiteral("cannot write %1").arg(path));
    // An OpenDocument package has its mimetype as the first entry, stored without compression, so
    // the order of these two matters.
    for (const auto& [name, bytes, level] :
         {std::tuple("mimetype", QByteArray("application/vnd.oasis.opendocument.spreadsheet"), 0),
          std::tuple("content.xml", content, Z_DEFAULT_COMPRESSION)}) {
        // Level 0 selects plain storing. Z_DEFAULT_COMPRESSION is -1, which is not zero, so
        // content.xml is deflated.
        zipOpenNewFileInZip64(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr,
                              level ? Z_DEFLATED : 0, level, 1);
        // The length goes in as an unsigned int, so one entry's bytes must stay below 4 GB.
        zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

// The same students as Excel 97-2003's workbook (.xls), as LibreOffice saves the .xlsx above
// in that format (shared strings, RK numbers, the date a number under a date format). False when
// soffice is not installed.
bool writeStudentXls(const QString& path) {
    // Looked up on the PATH; an empty result is the one case that returns false. Other failures
    // throw.
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        return false;
    const QFileInfo target(path);
    // For students.xls this is students.xlsx in the same folder. soffice names its output after
    // the source, so the base names must agree for the result to land at path.
    const QString source = target.dir().filePath(target.completeBaseName() + ".xlsx");
    if (!QFileInfo::exists(source))
        writeStudentWorkbook(source);
    // A profile directory of its own keeps the conversion apart from the user's settings and from
    // a LibreOffice already running under the usual profile.
    QProcess calc;
    calc.start(soffice,
               {"--headless", "-env:UserInstallation=file://" + target.dir().filePath("profile"),
                "--convert-to", "xls", "--outdir", target.path(), source});
    // Waits up to ten minutes. The file itself is looked for as well, because an exit code of 0
    // alone does not show that it was written.
    if (!calc.waitForFinished(600000) || calc.exitCode() != 0 || !target.exists())
        throw admin::AdminError(
            QStringLiteral("soffice could not convert %1 to .xls: %2")
                .arg(source, QString::fromLocal8Bit(calc.readAllStandardError())));
    return true;
}

// Should stay a multiple of SheetCourses, so that each course gets the same number of rows.
constexpr int SheetGrades = 10000;
// Shared by the workbook and gradeDatabase, so that the courses named in the sheet are the ones in
// the database.
constexpr int SheetCourses = 20;

// A grades sheet of 10,000 rows as a school brings one: 20 courses of 500 students each, every
// score with its band word.
void writeGradeWorkbook(const QString& path) {
    const QStringList columns = {"课程号", "学号", "成绩", "课程名称", "备注"};
    QList<platform::XlsxColumn> headings;
    for (const QString& c : columns)
        headings.append({c});
    platform::writeXlsx(path, QStringLiteral("学生与课程"), headings, SheetGrades,
                        [&](int r, int c) {
                            // The remainder picks the course and the quotient the student, so no
                            // pair of the two occurs twice. Row 45 is course K05, student G00002,
                            // score 85, band 良好.
                            const int course = r % SheetCourses;
                            // Scores run from 40 to 100: row 60 has 100 and row 61 is back at 40.
                            // All five bands therefore occur.
                            const int score = 40 + r % 61;
                            switch (c) {
                            case 0:
                                return QVariant(QStringLiteral("K%1").arg(course, 2, 10,
                                                                          QLatin1Char('0')));
                            case 1:
                                return QVariant(QStringLiteral("G%1").arg(r / SheetCourses, 5, 10,
                                                                          QLatin1Char('0')));
                            case 2:
                                return QVariant(score);
                            case 3:
                                return QVariant(QStringLiteral("课程%1").arg(course));
                            default:
                                // Each limit belongs to the band above it: 59 is 不及格, 60 is 及格, 90
                                // is 优异.
                                return QVariant(score < 60   ? QStringLiteral("不及格")
                                                : score < 70 ? QStringLiteral("及格")
                                                : score < 80 ? QStringLiteral("中等")
                                                : score < 90 ? QStringLiteral("良好")
                                                             : QStringLiteral("优异"));
                            }
                        });
}

// A new database with the sheet's courses.
QString gradeDatabase(const QString& folder, int run) {
    const QString db = QDir(folder).filePath(QStringLiteral("grades-%1.mdb").arg(run));
    // Creating and filling the database happens before the callers start their clock, so it is in
    // neither figure.
    admin::createDatabase(db);
    const auto connection = admin::openDatabase(db);
    QSqlQuery q(connection->session()->database());
    // Prepared once and run for each course; after an exec the next addBindValue starts again at
    // the first placeholder.
    q.prepare(QStringLiteral("INSERT INTO 课程 (课程号, 课程名称) VALUES (?, ?)"));
    for (int c = 0; c < SheetCourses; ++c) {
        // Same form as the workbook's first column, K00 to K19. A different padding would leave
        // the sheet's rows without their course.
        q.addBindValue(QStringLiteral("K%1").arg(c, 2, 10, QLatin1Char('0')));
        q.addBindValue(QStringLiteral("课程%1").arg(c));
        if (!q.exec())
            throw admin::AdminError(QStringLiteral("cannot add the sheet's courses"));
    }
    return db;
}

// The window's file dialog and message boxes, answered without a person.
class Answers final : public platform::FileDialogService, public platform::MessageBoxService {
public:
    // Puts this one object in both roles for as long as it lives, so it has to exist before the
    // window asks for a file or shows a message.
    Answers() {
        platform::installFileDialogService(this);
        platform::installMessageBoxService(this);
    }
    ~Answers() override {
        // Cleared so that neither service is left pointing at a destroyed object.
        platform::installFileDialogService(nullptr);
        platform::installMessageBoxService(nullptr);
    }
    QString saveFileName(QWidget*, const platform::SaveFileRequest&) override { return {}; }
    // No dialog appears: the caller sets open beforehand and each request gets that path.
    QString openFileName(QWidget*, const platform::OpenFileRequest&) override { return open; }
    // The text is kept because it is how the caller learns the outcome; OK lets the window carry
    // on.
    platform::Answer show(QWidget*, const platform::MessageBoxRequest& request) override {
        last = request.text;
        return platform::Answer::Ok;
    }
    // Path of the workbook to hand to the window.
    QString open;
    // Text of the latest message box; an earlier one is overwritten.
    QString last;
};

// import-sheet's work on a 10,000-row grades workbook, and the same file through 系统管理 →
// 从表格导入: the click of 导入 (after the window's check, which is not timed), each run into a
// new database.
void runGradeSheetFigures(Harness& harness, const QString& folder) {
    const QString commandName = QStringLiteral("import_sheet_grades_10k");
    const QString windowName = QStringLiteral("gui_import_sheet_grades_10k");
    // The workbook is written once for both figures, and not at all when neither is wanted.
    if (!harness.wanted(commandName) && !harness.wanted(windowName))
        return;
    const QString workbook = QDir(folder).filePath(QStringLiteral("grades.xlsx"));
    writeGradeWorkbook(workbook);
    // Counted on across both figures, so no two runs share a database name.
    int run = 0;
    admin::SheetImportOptions options;
    options.table = QStringLiteral("学生与课程");
    harness.time(commandName, [&] {
        const QString db = gradeDatabase(folder, ++run);
        double ms = 0;
        {
            // The inner block ends the connection before the file is removed.
            const auto connection = admin::openDatabase(db);
            ms = elapsedMs([&] {
                const admin::SheetImportReport report =
                    admin::importSheet(*connection, workbook, options);
                if (report.rowsWritten != SheetGrades)
                    throw admin::AdminError(admin::describeSheetImport(report));
            });
        }
        QFile::remove(db);
        return ms;
    });
    harness.time(windowName, [&] {
        const QString db = gradeDatabase(folder, ++run);
        // Declared outside the inner block, so it is still installed while the window is being
        // unloaded.
        Answers answers;
        answers.open = workbook;
        double ms = 0;
        {
            std::unique_ptr<data::Connection> program = admin::openDatabase(db);
            // The window works on the program's global connection. The swap puts the new database
            // there and keeps the former one in program until the second swap returns it.
            std::swap(session::DbConnection, program);
            auto* window = platform::Forms::instance().show<app::frmImportSheet>();
            window->Combo1->setCurrentIndex(window->Combo1->findText(options.table));
            // This click makes the window check the sheet; Command2, the import, is usable only if
            // the check accepts it.
            window->Command1->click();
            if (!window->Command2->isEnabled())
                throw admin::AdminError(QStringLiteral("the window's check refused the sheet"));
            ms = elapsedMs([&] { window->Command2->click(); });
            // A click returns no result, so success is read from the message: it must begin with
            // 已导入 10000 行.
            if (!answers.last.startsWith(QStringLiteral("已导入 %1 行").arg(SheetGrades)))
                throw admin::AdminError(answers.last);
            platform::Forms::unload(window);
            // No event loop runs here, so deferred deletions are delivered by hand. The window
            // must be gone before the connection is swapped back and the database file removed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            std::swap(session::DbConnection, program);
        }
        QFile::remove(db);
        return ms;
    });
    const std::optional<double> command = harness.result(commandName);
    const std::optional<double> window = harness.result(windowName);
    // The ratio needs both times, so there is no goal when only one was run. A window at 1,150 ms
    // against a command at 1,000 ms gives 1.15, within the 1.2 allowed.
    if (command && window)
        harness.goal(windowName + QStringLiteral("_vs_command"), *window / *command,
                     QStringLiteral("<="), 1.2);
}

} // namespace

void runSheetFigures(Harness& harness, const QString& directory) {
    const QString importName = QStringLiteral("import_sheet_students_xlsx");
    const QString exportName = QStringLiteral("export_grades_xlsx");
    // Deleted with all its contents when this function returns.
    QTemporaryDir work;
    if (!work.isValid())
        throw admin::AdminError(QStringLiteral("cannot create a temporary directory"));

    // The same 50,000 students from each kind of workbook an office has.
    const auto writeXlsx = [](const QString& path) {
        writeStudentWorkbook(path);
        // The loop below takes false as a reason to skip; only the .xls writer can give it.
        return true;
    };
    const auto writeOds = [](const QString& path) {
        writeStudentOds(path);
        return true;
    };
    // The two lambdas and the function have different types; wrapping each in the same
    // std::function gives the tuples the one type a braced list needs.
    for (const auto& [name, fileName, write] :
         {std::tuple(importName, QStringLiteral("students.xlsx"),
                     std::function<bool(const QString&)>(writeXlsx)),
          std::tuple(QStringLiteral("import_sheet_students_ods"), QStringLiteral("students.ods"),
                     std::function<bool(const QString&)>(writeOds)),
          std::tuple(QStringLiteral("import_sheet_students_xls"), QStringLiteral("students.xls"),
                     std::function<bool(const QString&)>(&writeStudentXls))}) {
        if (!harness.wanted(name))
            continue;
        // Each workbook in a folder of its own, so that the .xls's source is not the .xlsx timed.
        const QString folder = QDir(work.path()).filePath(name);
        QDir().mkpath(folder);
        const QString workbook = QDir(folder).filePath(fileName);
        if (!write(workbook)) {
            harness.note(name, QStringLiteral("skipped: soffice is not installed (Debian: "
                                              "libreoffice-calc-nogui), which makes the .xls"));
            continue;
        }
        // Outside the lambda, so the count carries on from the timed runs to the memory
        // measurement and each database gets a new name.
        int run = 0;
        // Each run into a new database, so every run checks and writes all 50,000 rows.
        auto importOnce = [&] {
            const QString db =
                QDir(work.path()).filePath(QStringLiteral("import-%1.mdb").arg(++run));
            admin::createDatabase(db);
            double ms = 0;
            {
                // Opened before the clock starts and closed by the end of the block, ahead of the
                // file's removal.
                const auto connection = admin::openDatabase(db);
                admin::SheetImportOptions options;
                options.table = QStringLiteral("学生");
                ms = elapsedMs([&] {
                    const admin::SheetImportReport report =
                        admin::importSheet(*connection, workbook, options);
                    if (report.rowsWritten != SheetStudents)
                        throw admin::AdminError(admin::describeSheetImport(report));
                });
            }
            QFile::remove(db);
            return ms;
        };
        // Time and memory are measured on separate runs; the milliseconds of the memory run are
        // dropped.
        harness.time(name, importOnce);
        harness.peakMemoryAbove(name, [&] { importOnce(); });
        std::fprintf(stderr, "# %s: %d students, workbook of %lld bytes\n", qPrintable(name),
                     SheetStudents, static_cast<long long>(QFileInfo(workbook).size()));
    }

    runGradeSheetFigures(harness, work.path());

    // The grade query's grid as frmSearch sets it up, its whole result exported once (it is
    // long): the time, and the peak memory of a process of its own while it ran.
    harness.alone(exportName, [&] {
        // Same path as the workbook runGradeSheetFigures wrote, which is not read again once that
        // function has returned.
        const QString out = QDir(work.path()).filePath(QStringLiteral("grades.xlsx"));
        double ms = 0;
        int rows = 0;
        harness.peakMemory(exportName, [&] {
            data::DataControl control;
            control.setConnectionString(session::DataControlConnectionText);
            // Rows are fetched as they are needed, so the model does not know its full count until
            // completeRowCount has run.
            control.setFetchOnDemand(true);
            platform::RecordsetModel model;
            model.setFixedColumns({QStringLiteral("课程号"), QStringLiteral("课程名称"),
                                   QStringLiteral("成绩"), QStringLiteral("备注")});
            // The model keeps a pointer to control. It is declared after it and so destroyed
            // first, while the pointer still holds.
            model.setDataControl(&control);
            control.setRecordSource(data::Query(QStringLiteral("SELECT * FROM 学生与课程 ")));
            // The clock covers the query, the counting of its rows and the writing of the
            // workbook; setting up the control and model stays outside.
            ms = elapsedMs([&] {
                control.refresh();
                // As the grid's export does: every row counted first.
                model.completeRowCount();
                // Cells are pulled from the model one at a time. rowCount is read only after the
                // counting above, or the sheet could end early.
                rows = platform::writeXlsx(out, QStringLiteral("学生成绩"),
                                           platform::xlsxColumns(model), model.rowCount(),
                                           [&](int r, int c) { return model.value(r, c); })
                           .rows;
            });
        });
        harness.report(exportName, ms);
        std::fprintf(stderr, "# %s: %d rows, workbook of %lld bytes\n", qPrintable(exportName),
                     rows, static_cast<long long>(QFileInfo(out).size()));
    });
    Q_UNUSED(directory);
}

} // namespace bench
