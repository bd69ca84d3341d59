// 系统管理 → 从表格导入 driven as a clerk drives it: the file chosen, every problem in the grid
// in import-sheet's own words, 导入 writing all the rows or none, 取消 and Esc while it runs
// leaving nothing, and a class sheet exported by 按班级录入成绩, filled in and saved by
// LibreOffice, coming back in.
#include "app/frmImportSheet.h"
#include "data/Session.h"
#include "grades/frmClassGrades.h"
#include "platform/FileDialog.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "support/AdminTool.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using app::frmImportSheet;
using platform::Forms;

namespace {

// Where the clerk stops an import.
enum Phase { Reading, Checking, Writing };

class FakeFileDialog final : public platform::FileDialogService {
public:
    FakeFileDialog() { platform::installFileDialogService(this); }
    ~FakeFileDialog() override { platform::installFileDialogService(nullptr); }
    QString saveFileName(QWidget*, const platform::SaveFileRequest&) override { return save; }
    QString openFileName(QWidget*, const platform::OpenFileRequest&) override { return open; }
    QString save;
    QString open;
};

const QString Grades = QStringLiteral("学生与课程");
const QString GradeRows = QStringLiteral(
    "SELECT 课程号, 学号, 成绩, 课程名称, 备注 FROM 学生与课程 ORDER BY 课程号, 学号");
const QString StudentRows = QStringLiteral("SELECT * FROM 学生 ORDER BY 学号");

// Sheets with problems of every kind the checks find: a duplicate in the sheet and in the
// database, an unknown course, a score and remark that disagree, an empty required cell, a score
// that is no number, a date that is none.
const QString BadGrades = QStringLiteral(
    "课程号,学号,成绩,课程名称,备注\n"
    "C201,S001,85,概率论,良好\n"
    "C201,S002,90,概率论,优异\n"
    "C999,S003,60,物理,及格\n"
    "C201,S003,59,概率论,及格\n"
    "C201,S004,,概率论,良好\n"
    "C201,S001,八十,概率论,良好\n");
const QString BadStudents = QStringLiteral(
    "学号,名字,班级,性别,出生年月,民族,父母姓名,地址,邮政编码,电话号码,院系,专业\n"
    "S001,重复,一班,男,2008-01-01,汉,父,北京,100000,1380000,理学院,数学\n"
    "S100,新生,一班,女,2008-02-30,汉,父,北京,100000,1380000,理学院,数学\n"
    "S101,,一班,女,2008-02-03,汉,父,北京,100000,1380000,理学院,数学\n");
const QString GoodGrades = QStringLiteral("课程号,学号,成绩,课程名称,备注\n"
                                          "C201,S001,85,概率论,良好\n"
                                          "C201,S003,59.5,概率论,不及格\n"
                                          "C201,S004,,概率论,\n");

} // namespace

class TestImportSheet : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;
    std::unique_ptr<QTemporaryDir> m_files;
    FakeFileDialog* m_dialog = nullptr;

    // Four students of 一班; 概率论 and 线性代数; 李四 (S002) has 70 in 概率论.
    void school() {
        m_db->addCourse(QStringLiteral("C201"), QStringLiteral("概率论"));
        m_db->addCourse(QStringLiteral("C105"), QStringLiteral("线性代数"));
        m_db->addStudent(QStringLiteral("S001"), QStringLiteral("张三"), QStringLiteral("一班"));
        m_db->addStudent(QStringLiteral("S002"), QStringLiteral("李四"), QStringLiteral("一班"));
        m_db->addStudent(QStringLiteral("S003"), QStringLiteral("王五"), QStringLiteral("一班"));
        m_db->addStudent(QStringLiteral("S004"), QStringLiteral("赵六"), QStringLiteral("一班"));
        m_db->addGrade(QStringLiteral("S002"), QStringLiteral("C201"), 70, QStringLiteral("概率论"),
                       QStringLiteral("中等"));
    }

    QString file(const QString& name, const QString& text) {
        const QString path = m_files->filePath(name);
        writeFile(path, text.toUtf8());
        return path;
    }

    // On a server the window works with the clerks' role's rights alone.
    static void asClerk() {
        if (!TestDatabase::onServer())
            return;
        QSqlQuery role(session::Db().session()->database());
        QVERIFY2(role.exec(QStringLiteral("SET ROLE taruvio_fixture_clerks")),
                 qPrintable(role.lastError().text()));
    }

    // The window, with the table chosen and then the file, as the clerk chooses them; the check
    // has run when it returns.
    frmImportSheet* choose(const QString& path, const QString& table) {
        frmImportSheet* f = Forms::instance().show<frmImportSheet>();
        if (!f || !QTest::qWaitForWindowActive(f))
            return nullptr;
        f->Combo1->setCurrentIndex(f->Combo1->findText(table));
        m_dialog->open = path;
        QTest::mouseClick(f->Command1, Qt::LeftButton);
        return f;
    }

    // The grid's problems as the command prints them.
    static QStringList gridLines(frmImportSheet* f) {
        QStringList lines;
        for (int r = 0; r < f->Grid1->rowCount(); ++r) {
            const QString column = f->Grid1->item(r, 1)->text();
            const qsizetype open = column.indexOf(u'(');
            lines << QStringLiteral("第 %1 行,“%2”列%3:%4")
                         .arg(f->Grid1->item(r, 0)->text(), column.left(open), column.mid(open),
                              f->Grid1->item(r, 3)->text());
        }
        return lines;
    }

    // The problems of the same file as taruvio-admin import-sheet --dry-run prints them.
    QStringList commandLines(const QString& path, const QString& table, const QString& db) {
        const ToolRun run =
            runAdmin({QStringLiteral("import-sheet"), path, QStringLiteral("--table"), table,
                      QStringLiteral("--dry-run"), QStringLiteral("--db"), db});
        QStringList lines;
        for (const QString& line : run.out.split(u'\n'))
            if (line.startsWith(QStringLiteral("第 ")) && line.contains(QStringLiteral("列):")))
                lines << line;
        return lines;
    }

    QStringList historyWithoutWhoAndWhen(const QString& db) {
        const DbReader reader(db);
        QStringList rows;
        for (const QVariantList& row : reader.rows(QStringLiteral(
                 "SELECT 操作, 表名, 学号, 课程号, 课程名称, 旧值, 新值 FROM 修改记录 ORDER BY "
                 "rowid"))) {
            QStringList cells;
            for (const QVariant& v : row)
                cells << v.toString();
            rows << cells.join(u'|');
        }
        return rows;
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        m_files = std::make_unique<QTemporaryDir>();
        m_dialog = new FakeFileDialog;
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        session::IsSuperUser = session::VbTrue;
        school();
    }
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        QCOMPARE(Forms::instance().count(), 0);
        delete m_dialog;
        m_dialog = nullptr;
        m_boxes.reset();
        m_files.reset();
        m_db.reset();
    }

    // The window and the command, on the same file and the same database: the same problems
    // in the same words and order, and, for a good sheet, the same rows and history rows.
    void sameAsTheCommand_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("contents");
        QTest::addColumn<int>("problems");
        QTest::newRow("grades with problems") << Grades << BadGrades << 6;
        QTest::newRow("students with problems") << QStringLiteral("学生") << BadStudents << 3;
        QTest::newRow("good grades") << Grades << GoodGrades << 0;
    }
    void sameAsTheCommand() {
        if (TestDatabase::onServer())
            QSKIP("import-sheet works on a file.");
        QFETCH(QString, table);
        QFETCH(QString, contents);
        QFETCH(int, problems);
        const QString sheet = file(QStringLiteral("sheet.csv"), contents);
        // The command's own copy of the database, taken through the engine.
        const QString copy = m_files->filePath(QStringLiteral("copy.mdb"));
        m_db->exec(QStringLiteral("VACUUM INTO ?"), {copy});
        const QStringList expected = commandLines(sheet, table, copy);
        QCOMPARE(expected.size(), problems);

        frmImportSheet* f = choose(sheet, table);
        QVERIFY(f);
        QCOMPARE(gridLines(f), expected);
        QCOMPARE(f->Command2->isEnabled(), problems == 0);
        if (problems > 0) {
            // The cell's text beside each problem: 八十 for the score that is no number.
            QCOMPARE(f->Grid1->item(f->Grid1->rowCount() - 1, 2)->text(),
                     table == Grades ? QStringLiteral("八十") : QString());
            return;
        }
        const ToolRun run = runAdmin({QStringLiteral("import-sheet"), sheet,
                                      QStringLiteral("--table"), table, QStringLiteral("--db"),
                                      copy});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        QTest::keyClick(f->Grid1, Qt::Key_Return);
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("已导入 3 行到表“学生与课程”。"));
        QStringList commandRows;
        for (const QVariantList& row : DbReader(copy).rows(GradeRows)) {
            QStringList cells;
            for (const QVariant& v : row)
                cells << (v.isNull() ? QStringLiteral("<null>") : v.toString());
            commandRows << cells.join(u'|');
        }
        QCOMPARE(m_db->rows(GradeRows), commandRows);
        QCOMPARE(historyWithoutWhoAndWhen(m_db->path()), historyWithoutWhoAndWhen(copy));
    }

    // A sheet with a bad row imports nothing, not even with Enter; once the file is right,
    // Enter imports every row with its history (on a server with the clerks' rights alone).
    void importsAllOrNothing() {
        asClerk();
        frmImportSheet* f = choose(file(QStringLiteral("bad.csv"), BadGrades), Grades);
        QVERIFY(f);
        QCOMPARE(f->Grid1->rowCount(), 6);
        QVERIFY(f->Label3->text().contains(QStringLiteral("5 行未通过")));
        QTest::keyClick(f->Grid1, Qt::Key_Return);
        f->Command2->click();
        QCOMPARE(m_db->rows(GradeRows), QStringList{"C201|S002|70|概率论|中等"});
        const int historyBefore = int(m_db->history().size());

        m_dialog->open = file(QStringLiteral("good.csv"), GoodGrades);
        QTest::mouseClick(f->Command1, Qt::LeftButton);
        QCOMPARE(f->Grid1->rowCount(), 0);
        QVERIFY(f->Command2->isEnabled());
        QTest::keyClick(f->Grid1, Qt::Key_Enter);
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("已导入 3 行到表“学生与课程”。"));
        QCOMPARE(m_db->rows(GradeRows),
                 QStringList({"C201|S001|85|概率论|良好", "C201|S002|70|概率论|中等",
                              "C201|S003|59.5|概率论|不及格", "C201|S004|<null>|概率论|"}));
        // One row for each grade, and one naming the sheet.
        QCOMPARE(m_db->history().size(), historyBefore + 4);
        QVERIFY(m_db->history().at(historyBefore).startsWith(QStringLiteral("添加|学生与课程|S001")));
        // Imported once: 导入 is not offered again for the same check.
        QVERIFY(!f->Command2->isEnabled());
        QTest::keyClick(f->Grid1, Qt::Key_Escape);
        formtesting::flushDeletes();
        QVERIFY(!Forms::instance().find<frmImportSheet>());
    }

    // 取消, or Esc, while the rows are checked or written: nothing is written, not a row nor its
    // history; Esc closes the window once the import has stopped.
    void cancelledImportLeavesNothing_data() {
        QTest::addColumn<int>("phase");
        QTest::addColumn<bool>("escape");
        QTest::newRow("取消 while reading") << int(Reading) << false;
        QTest::newRow("取消 while checking") << int(Checking) << false;
        QTest::newRow("取消 while writing") << int(Writing) << false;
        QTest::newRow("Esc while writing") << int(Writing) << true;
    }
    void cancelledImportLeavesNothing() {
        QFETCH(int, phase);
        QFETCH(bool, escape);
        const bool whileWriting = phase == Writing;
        asClerk();
        constexpr int Rows = 1000;
        QString csv = QStringLiteral(
            "学号,名字,班级,性别,出生年月,民族,父母姓名,地址,邮政编码,电话号码,院系,专业\n");
        for (int r = 0; r < Rows; ++r)
            csv += QStringLiteral("N%1,学生%1,二班,男,2008-01-01,汉,父,北京,100000,1380000,"
                                  "理学院,数学\n")
                       .arg(r, 4, 10, QLatin1Char('0'));
        const QString sheet = file(QStringLiteral("students.csv"), csv);
        frmImportSheet* f = choose(sheet, QStringLiteral("学生"));
        QVERIFY(f);
        QVERIFY(f->Command2->isEnabled());
        const QStringList before = m_db->rows(StudentRows);
        const qsizetype historyBefore = m_db->history().size();

        // The clerk stops it while the file is read (the click waiting in the window's events
        // when the reading begins), or once the progress shows the phase half done.
        bool stopped = false;
        int maximumWhileChecking = -1;
        const auto stop = [&] {
            stopped = true;
            QVERIFY(f->Command3->isVisible());
            if (escape)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            else
                QTest::mouseClick(f->Command3, Qt::LeftButton);
        };
        if (phase == Reading)
            QMetaObject::invokeMethod(f, stop, Qt::QueuedConnection);
        else
            connect(f->Progress1, &QProgressBar::valueChanged, f, [&](int value) {
                // Each row checked, then (on an import) each row written: while the rows are
                // checked the bar's end is already that of the whole job.
                if (value > 0 && value < Rows && maximumWhileChecking < 0)
                    maximumWhileChecking = f->Progress1->maximum();
                if (!stopped && value >= (whileWriting ? Rows + Rows / 2 : Rows / 2))
                    stop();
            });
        if (whileWriting)
            f->Command2->click();
        else
            QTest::mouseClick(f->Command1, Qt::LeftButton);
        QVERIFY(stopped);
        if (phase != Reading)
            QCOMPARE(maximumWhileChecking, whileWriting ? 2 * Rows : Rows);
        QCOMPARE(m_db->rows(StudentRows), before);
        QCOMPARE(m_db->history().size(), historyBefore);
        formtesting::flushDeletes();
        if (escape) {
            QVERIFY(!Forms::instance().find<frmImportSheet>());
            return;
        }
        QVERIFY(!f->running());
        QVERIFY(!f->Command3->isVisible());
        // A cancelled import may be tried again; a cancelled check has passed nothing.
        QCOMPARE(f->Command2->isEnabled(), whileWriting);
        QVERIFY(f->Label3->text().contains(QStringLiteral("取消")));
        QVERIFY(m_boxes->shown().isEmpty());
    }

    // Another clerk adds one of the sheet's grades after the check: 导入 writes nothing, shows
    // the row that now fails and is not offered again for that check.
    void changedSinceTheCheck() {
        asClerk();
        frmImportSheet* f = choose(file(QStringLiteral("good.csv"), GoodGrades), Grades);
        QVERIFY(f);
        QVERIFY(f->Command2->isEnabled());
        m_db->addGrade(QStringLiteral("S003"), QStringLiteral("C201"), 75, QStringLiteral("概率论"),
                       QStringLiteral("中等"));
        const QStringList before = m_db->rows(GradeRows);
        const qsizetype historyBefore = m_db->history().size();
        QTest::keyClick(f->Grid1, Qt::Key_Return);
        QCOMPARE(m_boxes->texts().last(),
                 QStringLiteral("检查之后数据库有了变化,表格中有 1 行现在不能导入(问题见下表),"
                                "没有导入任何数据。"));
        QCOMPARE(m_db->rows(GradeRows), before);
        QCOMPARE(m_db->history().size(), historyBefore);
        QCOMPARE(f->Grid1->rowCount(), 1);
        QCOMPARE(f->Grid1->item(0, 0)->text(), QStringLiteral("3"));
        QCOMPARE(f->Grid1->item(0, 2)->text(), QStringLiteral("S003"));
        QVERIFY(f->Grid1->item(0, 3)->text().contains(QStringLiteral("已经有成绩")));
        QVERIFY(!f->Command2->isEnabled());
    }

    // A workbook of two sheets, the first hidden (last year's list): the window reads the one
    // shown, as the command does, and offers the other, which then imports.
    void anotherSheetOfTheWorkbook() {
        asClerk();
        const QString workbook =
            QStringLiteral(TARUVIO_SOURCE_DIR "/tests/admin/sheets/libreoffice/隐藏.xlsx");
        frmImportSheet* f = choose(workbook, QStringLiteral("学生"));
        QVERIFY(f);
        QVERIFY(f->Combo2->isVisible());
        QCOMPARE(formtesting::labelledBy(f->Combo2), QStringLiteral("工作表:"));
        QStringList sheets;
        for (int i = 0; i < f->Combo2->count(); ++i)
            sheets << f->Combo2->itemText(i);
        QCOMPARE(sheets, QStringList({"去年", "学生"}));
        QCOMPARE(f->Combo2->currentText(), QStringLiteral("学生"));
        QVERIFY(f->Label3->text().contains(QStringLiteral("共 1 行")));
        f->Combo2->setCurrentIndex(0);
        QVERIFY(f->Label3->text().contains(QStringLiteral("工作表“去年”")));
        QVERIFY(f->Label3->text().contains(QStringLiteral("共 3 行")));
        QTest::keyClick(f->Grid1, Qt::Key_Return);
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("已导入 3 行到表“学生”。"));
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号 FROM 学生 WHERE 学号 LIKE '2022%' ORDER "
                                           "BY 学号")),
                 QStringList({"2022000", "2022001", "2022002"}));
        // A CSV file has one sheet: nothing to choose.
        m_dialog->open = file(QStringLiteral("good.csv"), GoodGrades);
        QTest::mouseClick(f->Command1, Qt::LeftButton);
        QVERIFY(!f->Combo2->isVisible());
    }

    // While it runs the other windows take no input: nothing of theirs can join the import's
    // transaction, nor the main window close the connection under it.
    void otherWindowsWaitWhileItRuns() {
        grades::frmClassGrades* other = Forms::instance().show<grades::frmClassGrades>();
        QVERIFY(other);
        frmImportSheet* f = choose(file(QStringLiteral("good.csv"), GoodGrades), Grades);
        QVERIFY(f);
        bool tried = false;
        connect(f->Progress1, &QProgressBar::valueChanged, f, [&](int) {
            if (tried)
                return;
            tried = true;
            QTest::mouseClick(other->Command4, Qt::LeftButton);
            other->close();
        });
        f->Command2->click();
        QVERIFY(tried);
        QVERIFY(Forms::instance().find<grades::frmClassGrades>());
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("已导入 3 行到表“学生与课程”。"));
    }

    // A class sheet from 按班级录入成绩's 导出, filled in by the teacher in LibreOffice and saved
    // there as xlsx, imports with its columns as they are.
    void exportedSheetComesBackFromLibreOffice() {
        const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
        if (soffice.isEmpty())
            QSKIP("soffice is not installed: install Debian's libreoffice-calc-nogui to check "
                  "workbooks LibreOffice has saved");
        asClerk();
        grades::frmClassGrades* grid = Forms::instance().show<grades::frmClassGrades>();
        QVERIFY(grid);
        grid->Combo1->setCurrentIndex(grid->Combo1->findText(QStringLiteral("C105 线性代数")));
        grid->Combo2->setCurrentIndex(grid->Combo2->findText(QStringLiteral("一班")));
        m_dialog->save = m_files->filePath(QStringLiteral("exported.xlsx"));
        grid->Command3->click();
        QVERIFY(QFileInfo::exists(m_dialog->save));

        // The teacher's LibreOffice: the sheet opened, scores typed (a remark beside some of
        // them, the band's word taken for the others), saved as xlsx.
        const QString profile =
            QStringLiteral("-env:UserInstallation=file://") + m_files->filePath("profile");
        const QString csvFilter = QStringLiteral("44,34,76,1");
        auto calc = [&](const QStringList& arguments) {
            QProcess process;
            process.start(soffice, QStringList{QStringLiteral("--headless"), profile} + arguments);
            QVERIFY(process.waitForFinished(180000));
            QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        };
        const QString typed = m_files->filePath(QStringLiteral("typed"));
        calc({QStringLiteral("--convert-to"),
              QStringLiteral("csv:Text - txt - csv (StarCalc):") + csvFilter,
              QStringLiteral("--outdir"), typed, m_dialog->save});
        // Its text cells in quotes, which none of these needs.
        QStringList lines = QString::fromUtf8(contents(typed + QStringLiteral("/exported.csv")))
                                .remove(u'"')
                                .split(u'\n');
        QCOMPARE(lines.first(), QStringLiteral("学号,名字,课程号,课程名称,成绩,备注"));
        const QStringList scores = {"91,", "78,中等", "60,", "45,不及格"};
        for (int r = 0; r < scores.size(); ++r) {
            QVERIFY2(lines.at(r + 1).endsWith(QStringLiteral(",,")), qPrintable(lines.at(r + 1)));
            lines[r + 1].chop(2);
            lines[r + 1] += u',' + scores.at(r);
        }
        const QString filled = m_files->filePath(QStringLiteral("filled/线性代数.csv"));
        QDir().mkpath(QFileInfo(filled).path());
        writeFile(filled, lines.join(u'\n').toUtf8());
        const QString saved = m_files->filePath(QStringLiteral("saved"));
        calc({QStringLiteral("--infilter=CSV:") + csvFilter, QStringLiteral("--convert-to"),
              QStringLiteral("xlsx"), QStringLiteral("--outdir"), saved, filled});
        const QString workbook = saved + QStringLiteral("/线性代数.xlsx");
        QVERIFY(QFileInfo::exists(workbook));

        frmImportSheet* f = choose(workbook, Grades);
        QVERIFY(f);
        QVERIFY2(f->Grid1->rowCount() == 0, qPrintable(gridLines(f).join(u'\n')));
        f->Command2->click();
        QCOMPARE(m_boxes->texts().last(), QStringLiteral("已导入 4 行到表“学生与课程”。"));
        QCOMPARE(m_db->rows(QStringLiteral("SELECT 学号, 成绩, 备注 FROM 学生与课程 WHERE 课程号 = "
                                           "'C105' ORDER BY 学号")),
                 QStringList({"S001|91|优异", "S002|78|中等", "S003|60|及格", "S004|45|不及格"}));
    }
};

QTEST_MAIN(TestImportSheet)
#include "tst_importsheet.moc"
