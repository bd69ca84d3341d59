// taruvio-admin import, run as the operator runs it: the real tool and the real reader on the
// public sample Access files, their damaged copies (made here, in temporary directories), and a
// stand-in reader that replays frames this test writes, for what no sample file holds.
#include "accessimport/Import.h"
#include "accessimport/MdbFrames.h"
#include "app/FrmMain.h"
#include "app/Startup.h"
#include "auth/DlgLogin.h"
#include "auth/PasswordHash.h"
#include "data/ConnectionText.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "support/AdminTool.h"
#include "support/FakeMessageBox.h"
#include "toolcore/AdminOps.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/resource.h>

using namespace admin::mdb;

namespace {

// The tool and reader are built programs run as separate processes, so their exit codes, output
// streams and files are what most tests judge. The accessDates, parser and memory-limit tests call
// the library directly instead.
const QString Tool = AdminTool;
const QString ReaderProgram = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-mdb-reader");
const QString Fixtures = QStringLiteral(TARUVIO_SHARED_FIXTURES "/mdb");
const QString Office = QStringLiteral("legacy-office-v2000.mdb");

// QSKIP returns from the function it stands in, so this has to be a macro used directly in a test,
// not a helper function. The do/while makes it one statement, which lets
// refusesDamagedAndForeignFiles put it under an if without braces. The office file alone is looked
// for, as a sign that the sample folder is there.
#define REQUIRE_FIXTURES()                                                                         \
    do {                                                                                           \
        if (!QFileInfo::exists(Fixtures + QLatin1Char('/') + Office))                              \
            QSKIP(                                                                                 \
                "The shared sample Access files (../shared/fixtures/mdb beside the source tree) "  \
                "are not here; the import of real files is not tested.");                          \
    } while (false)

using Run = ToolRun;

// Only looked at: the import's result is never changed here.
class Reader : public DbReader {
public:
    // ReadOnly keeps a check from creating or altering the database it looks at.
    explicit Reader(const QString& path) : DbReader(path, Mode::ReadOnly) {}
};

// Jet data pages start with type 1 and the page number of the table they belong to.
QList<int> dataPages(const QByteArray& file, int pageSize,
                     const std::function<bool(const QByteArray&)>& pick) {
    // Returns page numbers, not offsets. Page 0, the file header, is left out, and a last page
    // shorter than pageSize is not looked at because (p + 1) * pageSize must still fit in the
    // file. pick sees just pages whose first byte is 1.
    QList<int> pages;
    for (int p = 1; (p + 1) * pageSize <= file.size(); ++p) {
        const QByteArray page = file.mid(p * pageSize, pageSize);
        if (page.at(0) == 1 && pick(page))
            pages << p;
    }
    return pages;
}

// Turns over each bit of the named pages, so no byte on them keeps its value, while the file's
// length stays the same. The damage therefore cannot be mistaken for a truncated file. The pages
// must lie wholly inside the file, as those from dataPages do.
void flipPages(QByteArray& file, const QList<int>& pages, int pageSize) {
    for (int p : pages)
        for (int i = p * pageSize; i < (p + 1) * pageSize; ++i)
            file[i] = char(~file.at(i));
}

// The raw 16-bit units in the machine's own byte order, two bytes for each and no terminator. On a
// little-endian machine that is how Jet 4 keeps uncompressed text, so the result can be searched
// for in a page.
QByteArray utf16(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

// A copy of the tool beside a stand-in reader that replays frames.bin and, if asked, then dies
// the way a crashing libmdb would.
class FakeReader {
public:
    // The script takes the real reader's file name in the directory of the copied tool, which is
    // how the tool comes to run it. It finds frames.bin and the crash marker through its own path,
    // whatever the working directory is. cat finishes before the kill, so the tool receives all
    // the frames first and the death of the reader afterwards.
    FakeReader() {
        QVERIFY(QFile::copy(Tool, tool()));
        writeFile(m_dir.filePath(QStringLiteral("taruvio-mdb-reader")),
                  "#!/bin/sh\n"
                  "cat \"$(dirname \"$0\")/frames.bin\"\n"
                  "[ -f \"$(dirname \"$0\")/crash\" ] && kill -SEGV $$\n"
                  "exit 0\n");
        // A file just written is not executable, and the tool could not start the script without
        // this.
        QFile::setPermissions(m_dir.filePath(QStringLiteral("taruvio-mdb-reader")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The tool looks at the file's header before it starts the reader.
        QByteArray header(4096, '\0');
        // The signature holds zero bytes, so its length is given: 4 bytes and the 15 letters of
        // "Standard Jet DB" make 19. Without it the text would end at the first zero. Replacing 19
        // bytes with 19 keeps the header at 4096.
        header.replace(0, 19, QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
        writeFile(source(), header);
    }
    QString tool() const { return m_dir.filePath(QStringLiteral("taruvio-admin")); }
    QString source() const { return m_dir.filePath(QStringLiteral("old.mdb")); }
    // Call this before the tool is run, since the script reads frames.bin at that moment. The
    // crash marker is an empty file whose presence is what counts. It is not taken away again, so
    // a FakeReader that was told to crash goes on crashing; the tests make a new one for each
    // case.
    void replay(const QByteArray& frames, bool crash = false) {
        writeFile(m_dir.filePath(QStringLiteral("frames.bin")), frames);
        if (crash)
            writeFile(m_dir.filePath(QStringLiteral("crash")), "");
    }

private:
    // Removes the directory with the tool copy, script and source when the FakeReader goes, so the
    // object must outlive each run that uses tool() or source().
    QTemporaryDir m_dir;
};

// Makes a text column's description; FrameWriter::text, used beside it below, makes a cell's
// value.
Column text(const char* name) {
    return {QString::fromUtf8(name), TypeText};
}

// A small office file as frames; change() may alter each table before it is written.
struct OfficeFrames {
    // The tests reach these by position: 0 is 学号, 2 is 班级, 4 is 出生年月. Inserting or moving a column
    // means changing those indexes as well as the rows.
    QList<Column> students{text("学号"),
                           text("名字"),
                           text("班级"),
                           text("性别"),
                           {QStringLiteral("出生年月"), TypeDateTime},
                           text("民族"),
                           text("父母姓名"),
                           text("地址"),
                           text("邮政编码"),
                           text("电话号码"),
                           text("院系"),
                           text("专业"),
                           {QStringLiteral("附注"), TypeMemo}};
    // Filled by the constructor with one value for each column of students. A test that adds or
    // removes a column must do the same to these rows, because bytes() writes both as it finds
    // them.
    QList<QList<Value>> studentRows;
    QList<Column> courses{text("课程号"), text("课程名称"), text("授课老师")};
    QList<QList<Value>> courseRows{{FrameWriter::text(QStringLiteral("C1")),
                                    FrameWriter::text(QStringLiteral("高等数学")),
                                    FrameWriter::text(QStringLiteral("李老师"))}};
    QList<Column> grades{text("课程号"),
                         text("学号"),
                         {QStringLiteral("成绩"), TypeDouble},
                         text("课程名称"),
                         text("备注")};
    QList<QList<Value>> gradeRows;
    QList<Column> users{text("UserName"), text("Password")};
    QList<QList<Value>> userRows{
        {FrameWriter::text(QStringLiteral("admin")), FrameWriter::text(QStringLiteral("pw1"))}};

    // Makes three students and one grade for each. A text cell is its column's name and the row
    // index, so student 0 has 学号 "学号0" and the grade written with "学号%1" belongs to the same
    // student. Birth dates are whole days from 36000, which is 1998-07-24, and the scores are 70,
    // 71 and 72.
    OfficeFrames() {
        for (int i = 0; i < 3; ++i) {
            QList<Value> row;
            for (const Column& c : students)
                row << (c.type == TypeDateTime ? FrameWriter::dateTime(36000 + i)
                                               : FrameWriter::text(c.name + QString::number(i)));
            studentRows << row;
            gradeRows << QList<Value>{FrameWriter::text(QStringLiteral("C1")),
                                      FrameWriter::text(QStringLiteral("学号%1").arg(i)),
                                      FrameWriter::real(70 + i),
                                      FrameWriter::text(QStringLiteral("高等数学")),
                                      FrameWriter::text(QStringLiteral("中等"))};
        }
    }

    // Writes the greeting, a catalogue naming all four tables, then the first `tables` of them,
    // which must be 0 to 4. The end frame follows only a full set. So bytes(2) is what a reader
    // leaves that dies halfway: two finished tables, two promised ones absent, and no end.
    QByteArray bytes(qsizetype tables = 4) const {
        FrameWriter w;
        w.hello();
        for (const char* t : {"学生", "课程", "学生与课程", "超级用户"})
            w.catalog(QString::fromUtf8(t));
        // Built at the time of the call, so whatever a test changed in the members beforehand goes
        // into the stream.
        const QList<std::tuple<const char*, QList<Column>, QList<QList<Value>>>> all = {
            {"学生", students, studentRows},
            {"课程", courses, courseRows},
            {"学生与课程", grades, gradeRows},
            {"超级用户", users, userRows}};
        for (qsizetype t = 0; t < tables; ++t) {
            const auto& [name, columns, rows] = all.at(t);
            w.table(QString::fromUtf8(name), columns);
            for (const QList<Value>& row : rows)
                w.row(row);
            // Both counts are the number of rows just written, so the table agrees with itself and
            // a refused import has some other cause.
            w.tableEnd(quint32(rows.size()), quint32(rows.size()));
        }
        if (tables == 4)
            w.end();
        return w.bytes();
    }
};

// A copy of a Jet 3 file whose header names another code page. The header from 0x18 on is
// RC4-masked with a fixed key; the code page is the 16-bit value at 0x3c.
QByteArray withHeaderCodePage(QByteArray file, quint16 codePage) {
    const unsigned char key[4] = {0xC7, 0xDA, 0x39, 0x6B};
    unsigned char state[256];
    for (int i = 0; i < 256; ++i)
        state[i] = static_cast<unsigned char>(i);
    // The usual RC4 key schedule: the 4-byte key is repeated over the 256 entries, and & 0xff
    // keeps j inside the table.
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + state[i] + key[i % 4]) & 0xff;
        std::swap(state[i], state[j]);
    }
    QByteArray stream;
    // Key stream bytes come strictly in order, so the ones before the code page must be made too.
    // 0x3e - 0x18 is 38 bytes, just enough to cover offsets 0x18 to 0x3d.
    for (int n = 0, i = 0, j = 0; n < 0x3e - 0x18; ++n) {
        i = (i + 1) & 0xff;
        j = (j + state[i]) & 0xff;
        std::swap(state[i], state[j]);
        stream.append(char(state[(state[i] + state[j]) & 0xff]));
    }
    // Low byte first. For 1252, which is 0x04E4, 0xE4 goes to 0x3c and 0x04 to 0x3d, masked with
    // stream bytes 36 and 37, since the stream starts at 0x18.
    file[0x3c] = char((codePage & 0xff) ^ quint8(stream.at(0x3c - 0x18)));
    file[0x3d] = char((codePage >> 8) ^ quint8(stream.at(0x3d - 0x18)));
    return file;
}

// processEvents() on its own does not carry out deleteLater() requests here, so these are sent by
// name. The second call then handles whatever the deletions posted. Without this, forms of one
// sign-in could still exist during the next.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a test once for each row of the
// slot with the same name and "_data". The tests that write files make their own temporary
// directories, so none needs another to have run first.
class ImportTest : public QObject {
    Q_OBJECT

private slots:
    void importsTheOfficeFile();
    void importedAccountSignsIn();
    void readerDecodesTheSampleFiles_data();
    void readerDecodesTheSampleFiles();
    void accessDates_data();
    void accessDates();
    void refusesDamagedAndForeignFiles_data();
    void refusesDamagedAndForeignFiles();
    void soundSampleFilesAreNeverCalledDamaged_data();
    void soundSampleFilesAreNeverCalledDamaged();
    void aReaderThatEatsMemoryIsStopped();
    void badRowsStopTheImportUnlessSkipped_data();
    void badRowsStopTheImportUnlessSkipped();
    void aFailureWhileWritingLeavesNothing_data();
    void aFailureWhileWritingLeavesNothing();
    void typesFollowTheFile();
    void replacesOnlyWithForceAndKeepsABackup();
    void parserSurvivesCutAndGarbledStreams();
};

void ImportTest::importsTheOfficeFile() {
    REQUIRE_FIXTURES();
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("db5.mdb"));
    // The target does not exist yet, so --force is not needed.
    const Run r = runAdmin({QStringLiteral("import"), Fixtures + QLatin1Char('/') + Office,
                            QStringLiteral("--db"), target});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The database must be the one file in the directory: a leftover journal, work file or backup
    // would show up here.
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("db5.mdb")});
    for (const char* line :
         {"表“学生”: 读入 60 行,写入 60 行", "表“课程”: 读入 8 行,写入 8 行",
          "表“学生与课程”: 读入 301 行,写入 301 行", "表“超级用户”: 读入 3 行,写入 3 行"})
        QVERIFY2(r.out.contains(QString::fromUtf8(line)), qPrintable(r.out));

    Reader db(target);
    // The file's own column order, its extra column 籍贯 included.
    QCOMPARE(db.column(QStringLiteral("SELECT name FROM pragma_table_info('学生')")),
             QStringList({"学号", "名字", "性别", "出生年月", "民族", "籍贯", "班级", "院系",
                          "专业", "父母姓名", "地址", "邮政编码", "电话号码", "附注"}));
    QCOMPARE(db.column(QStringLiteral("SELECT type FROM pragma_table_info('学生') WHERE name = "
                                      "'出生年月'")),
             QStringList{QStringLiteral("DATE")});

    // Chinese text, dates as YYYY-MM-DD, memo line breaks, and the empty text apart from Null.
    const QVariantList student =
        db.rows(QStringLiteral(
                    "SELECT 名字, 出生年月, 院系, 附注 FROM 学生 WHERE 学号 = '2021010001'"))
            .value(0);
    // The values stand in the order of the SELECT: 0 is the name, 1 the date, 2 院系 and 3 the memo.
    // If the student were missing, value(0) would give an empty row and this comparison would
    // fail.
    QCOMPARE(student.value(1).toString(), QStringLiteral("2000-03-19"));
    QVERIFY(QRegularExpression(QStringLiteral("^\\p{Han}{2,4}$"))
                .match(student.value(0).toString())
                .hasMatch());
    QCOMPARE(student.value(3).toString(), QStringLiteral("曾任班长。\r\n获校级奖学金二等奖。"));
    QCOMPARE(
        db.scalar(QStringLiteral("SELECT 名字 FROM 学生 WHERE 学号 = '2022020002'")).toString(),
        QStringLiteral("陈超"));
    // Of 60 students 46 have no note and 5 have an empty one, which leaves 9 with text. In SQL the
    // two conditions cannot both hold for a row, so an import that turned one kind into the other
    // would change both counts.
    QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM 学生 WHERE 附注 IS NULL")).toInt(), 46);
    QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM 学生 WHERE 附注 = ''")).toInt(), 5);
    // Counts dates of another shape. For a Null date NOT GLOB gives Null, which WHERE does not
    // count, so missing dates pass.
    QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM 学生 WHERE 出生年月 NOT GLOB "
                                      "'[12][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]'"))
                 .toInt(),
             0);

    // Scores are numbers, exactly as stored; Null stays Null, and so does its remark.
    QCOMPARE(
        db.scalar(QStringLiteral("SELECT count(*) FROM 学生与课程 WHERE 成绩 IS NULL")).toInt(), 4);
    // The same 4 as above, so each grade without a score is also without a remark.
    QCOMPARE(db.scalar(QStringLiteral(
                           "SELECT count(*) FROM 学生与课程 WHERE 成绩 IS NULL AND 备注 IS NULL"))
                 .toInt(),
             4);
    QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM 学生与课程 WHERE typeof(成绩) NOT IN "
                                      "('real', 'null')"))
                 .toInt(),
             0);
    // 17 significant digits carry a double through text unchanged. 75.6 has no exact binary form
    // and is written as 75.599999999999994, which SQLite reads back as the same double, so =
    // compares stored values and not rounded ones.
    for (double score : {60.0, 59.5, 100.0, 75.6})
        QVERIFY2(db.scalar(QStringLiteral("SELECT count(*) FROM 学生与课程 WHERE 成绩 = %1")
                               .arg(score, 0, 'g', 17))
                         .toInt() > 0,
                 qPrintable(QString::number(score)));
    // A grade whose student has no row comes across too.
    QCOMPARE(
        db.scalar(QStringLiteral("SELECT count(*) FROM 学生与课程 g WHERE NOT EXISTS (SELECT 1 "
                                 "FROM 学生 s WHERE s.学号 = g.学号)"))
            .toInt(),
        1);
    // The stored CREATE statement shows that the new table was made with its constraint and did
    // not just receive the columns.
    QVERIFY(db.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = '学生与课程'"))
                .toString()
                .contains(QLatin1String("CHECK")));
    // The look-ups' five and the change history's two.
    QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index'"))
                 .toInt(),
             7);

    // Passwords: hashes only, in the file and on the screen.
    const QList<QVariantList> users =
        db.rows(QStringLiteral("SELECT UserName, Password FROM 超级用户 ORDER BY rowid"));
    QCOMPARE(users.size(), 3);
    // In the order of the rows, because the loop below pairs entry i with user i.
    const QStringList plain{QStringLiteral("school2003"), QStringLiteral("jwc'123"),
                            QStringLiteral("second")};
    // The raw bytes are searched instead of the table, so a password left behind in a free part of
    // a page would be found as well.
    const QByteArray file = contents(target);
    for (const QString& p : plain) {
        QVERIFY(!file.contains(p.toUtf8()));
        QVERIFY(!r.out.contains(p) && !r.err.contains(p));
    }
    for (int i = 0; i < 3; ++i) {
        // Two separate demands: the stored value has the form of a hash, and it is the hash of
        // this user's own old password.
        QVERIFY(auth::isPasswordHash(users.at(i).at(1).toString()));
        QCOMPARE(auth::checkPassword(plain.at(i), users.at(i).at(1)), auth::PasswordCheck::Match);
    }
    // Two accounts share the name admin and both must come across. importedAccountSignsIn relies
    // on the second of them.
    QCOMPARE(users.at(0).at(0).toString(), QStringLiteral("admin"));
    QCOMPARE(users.at(2).at(0).toString(), QStringLiteral("admin"));
}

void ImportTest::importedAccountSignsIn() {
    REQUIRE_FIXTURES();
    QTemporaryDir dir;
    const Run r = runAdmin({QStringLiteral("import"), Fixtures + QLatin1Char('/') + Office,
                            QStringLiteral("--db"), dir.filePath(QStringLiteral("db5.mdb"))});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    data::setDatabaseDirectory(dir.path());
    FakeMessageBox boxes;
    // One whole session of the program: start, fill in the login form, press OK, look at the
    // outcome and shut down. Success means that the main form is there and the user counts as a
    // super user. The state is reset first so that an earlier sign-in cannot make a later one look
    // successful.
    const auto signsIn = [&](const QString& name, const QString& password) {
        session::ResetSharedState();
        app::Main();
        auto* login = platform::Forms::instance().find<auth::DlgLogin>();
        if (!login)
            return false;
        login->txtUserName->setText(name);
        login->txtPassword->setText(password);
        login->cmdOK->click();
        // Has to be read before unloadAll(), which takes away the form being looked for.
        const bool superUser = platform::Forms::instance().find<app::FrmMain>() &&
                               session::IsSuperUser == session::VbTrue;
        // Forms go first, then the connection, and last the deletions still queued, so the next
        // call starts with nothing left over.
        platform::Forms::instance().unloadAll();
        session::CloseDbConnection();
        flushDeletes();
        return superUser;
    };
    const bool withApostrophe = signsIn(QStringLiteral("教务处"), QStringLiteral("jwc'123"));
    // This password belongs to the second row named admin. Signing in works only if the check goes
    // past the first row of that name.
    const bool secondRow = signsIn(QStringLiteral("admin"), QStringLiteral("second"));
    // A password that is right for another account must not open this one.
    const bool wrong = signsIn(QStringLiteral("admin"), QStringLiteral("jwc'123"));
    // The directory is put back before the checks, because a failing QVERIFY returns at once and
    // would leave later tests pointing at a temporary directory that is gone. That is why the
    // three results are collected first.
    data::setDatabaseDirectory(QString());
    QVERIFY(withApostrophe);
    QVERIFY(secondRow);
    QVERIFY(!wrong);
}

// rows is the expected size of the table, while row and column choose one cell, counted from 0, to
// compare with expected. A row of -1 compares the counts and no cell.
void ImportTest::readerDecodesTheSampleFiles_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("table");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Jet 3, code page 936") << "jet3-cp936.mdb"
                                          << "Table1" << 2 << 1 << 0 << "中文测x";
    // Offices' Access 97 files are GBK whatever their header says.
    QTest::newRow("Jet 3, GBK text, header says 1252") << "jet3-cp936.mdb@1252"
                                                       << "Table1" << 2 << 1 << 0 << "中文测x";
    QTest::newRow("Jet 3, code page 936, second column") << "jet3-cp936.mdb"
                                                         << "Table1" << 2 << 1 << 1 << "张三李四!";
    QTest::newRow("Jet 4, compressed Unicode, kanji")
        << "testUnicodeCompV2003.mdb"
        << "Table" << 8 << 4 << 1 << "漢字仮名交じり文";
    QTest::newRow("Jet 4, Cyrillic") << "testUnicodeCompV2003.mdb"
                                     << "Table" << 8 << 2 << 1 << "Мир";
    QTest::newRow("Jet 4, memo with CR LF") << "DateTestDatabase.mdb"
                                            << "DateTest" << 6 << 5 << 4 << "New line\r\nin field";
    // Read as code page 936 on purpose, so only its ASCII names are compared here.
    QTest::newRow("Jet 3, Northwind, over 2 MB") << "nwind.mdb"
                                                 << "Orders" << 830 << -1 << 0 << "";
    QTest::newRow("Jet 3, OLE and memo") << "test2V1997.mdb"
                                         << "MSP_PROJECTS" << 1 << -1 << 0 << "";
    QTest::newRow("Jet 3, every code page 1252 character") << "testIndexCodesV1997.mdb"
                                                           << "Table1" << 275 << -1 << 0 << "";
}

void ImportTest::readerDecodesTheSampleFiles() {
    REQUIRE_FIXTURES();
    QFETCH(QString, file);
    QFETCH(QString, table);
    QFETCH(int, rows);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QString path = Fixtures + QLatin1Char('/') + file;
    // chopped(5) takes off the five characters of "@1252". The changed copy goes to the temporary
    // directory, so the shared sample stays as it is.
    if (file.endsWith(QLatin1String("@1252"))) {
        path = dir.filePath(QStringLiteral("cp1252.mdb"));
        writeFile(path, withHeaderCodePage(contents(Fixtures + QLatin1Char('/') + file.chopped(5)),
                                           1252));
    }
    // Runs the reader without the tool, so a failure here lies in the decoding or the frames and
    // not in the import. It gets the file and the one table wanted.
    QProcess reader;
    reader.start(ReaderProgram, {path, table});
    QVERIFY(reader.waitForFinished(60000));
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.exitCode(), 0);
    const ReaderOutput out = parseReaderOutput(reader.readAllStandardOutput());
    // Three different things: the frames can be parsed, the end was reached, and the reader itself
    // reported no error. A stream may pass one and fail another.
    QVERIFY2(out.malformed.isEmpty(), qPrintable(out.malformed));
    QVERIFY(out.complete);
    QCOMPARE(out.error, quint8(0));
    QVERIFY(out.catalog.contains(table));
    const TableData* data = out.table(table);
    QVERIFY(data);
    QCOMPARE(data->rows.size(), rows);
    // The number the reader declared must agree with the rows that arrived; both are held against
    // the known size.
    QCOMPARE(data->rowsDeclared, quint32(rows));
    if (row >= 0) {
        const Value& value = data->rows.at(row).at(column);
        // The kind is compared first, as a cell of another kind could hold bytes that are not
        // UTF-8 text.
        QCOMPARE(value.kind, CellText);
        QCOMPARE(QString::fromUtf8(value.bytes), expected);
    }
}

void ImportTest::accessDates_data() {
    QTest::addColumn<double>("days");
    QTest::addColumn<bool>("dateOnly");
    QTest::addColumn<QString>("expected"); // empty: refused
    // The edge values of DateTestDatabase.mdb, whose own date text libmdb gets wrong.
    QTest::newRow("2021") << 44532.0 << true << "2021-12-02";
    QTest::newRow("year 9999") << 2958101.0 << true << "9999-01-01";
    QTest::newRow("before 1900") << -728.0 << true << "1898-01-01";
    QTest::newRow("before 1000") << -463126.0 << true << "0632-01-01";
    QTest::newRow("the epoch") << 0.0 << true << "1899-12-30";
    QTest::newRow("noon") << 2.5 << false << "1900-01-01 12:00:00";
    // The whole part counts days back and the fraction counts hours forward. -1.25 is day -1,
    // 1899-12-29, and a quarter of a day after its midnight, 06:00. Plain addition would give
    // 18:00 on 1899-12-28.
    QTest::newRow("before 1899, the time runs forwards") << -1.25 << false << "1899-12-29 06:00:00";
    // The same 2.5 as in the noon row; the half day is what a date-only column refuses, since
    // storing the date alone would lose it.
    QTest::newRow("a time in a date-only column") << 2.5 << true << "";
    // Day 2958465 is 9999-12-31, so this is the first day whose year no longer has four digits.
    QTest::newRow("after 9999") << 2958466.0 << true << "";
    // dateOnly is false here, so the refusal cannot come from the rule about times.
    QTest::newRow("not a number") << std::nan("") << false << "";
}

void ImportTest::accessDates() {
    QFETCH(double, days);
    QFETCH(bool, dateOnly);
    QFETCH(QString, expected);
    QString reason;
    const std::optional<QString> text = admin::accessDateText(days, dateOnly, &reason);
    // A refusal gives no value, which value_or turns into the empty text that stands for it in the
    // rows.
    QCOMPARE(text.value_or(QString()), expected);
    // A reason must be given exactly when the date is refused, and must stay empty when it is
    // accepted.
    QCOMPARE(reason.isEmpty(), !expected.isEmpty());
}

// kind chooses how the test below spoils the source. message is a piece of the error text expected
// for it, so each case must fail for its own reason and not merely fail.
void ImportTest::refusesDamagedAndForeignFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing"
                             << "找不到文件";
    QTest::newRow("empty") << "empty"
                           << "空的";
    QTest::newRow("random bytes") << "random"
                                  << "不是 Access 数据库文件";
    QTest::newRow("already our database") << "sqlite"
                                          << "已经是本程序的数据库";
    QTest::newRow("an Access file of something else")
        << "foreign"
        << "没有表 “学生”、“课程”、“学生与课程”、“超级用户”";
    QTest::newRow("truncated to half") << "half"
                                       << "截断";
    QTest::newRow("truncated inside the header") << "header-cut"
                                                 << "已损坏";
    QTest::newRow("header bytes flipped") << "header-flipped"
                                          << "已损坏";
    QTest::newRow("catalogue page flipped") << "catalogue-flipped"
                                            << "已损坏";
    QTest::newRow("a page of students flipped") << "students-flipped"
                                                << "表“学生”应有 60 行";
    QTest::newRow("the reader dies halfway") << "reader-dies"
                                             << "意外终止";
}

void ImportTest::refusesDamagedAndForeignFiles() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    // These kinds need no sample file, so they are tested where the shared files are missing; for
    // the others that row alone is skipped.
    static const QStringList madeHere{QStringLiteral("missing"), QStringLiteral("empty"),
                                      QStringLiteral("random"), QStringLiteral("sqlite"),
                                      QStringLiteral("reader-dies")};
    if (!madeHere.contains(kind))
        REQUIRE_FIXTURES();

    QTemporaryDir dir;
    std::optional<FakeReader> fake;
    QString tool = Tool;
    QString source = dir.filePath(QStringLiteral("old.mdb"));
    const QByteArray office = contents(Fixtures + QLatin1Char('/') + Office);
    QByteArray bytes = office;
    if (kind == QLatin1String("empty")) {
        bytes.clear();
    } else if (kind == QLatin1String("random")) {
        bytes = QByteArray(8192, '\0');
        // The fixed seed gives the same bytes in each run, so a failure can be repeated.
        QRandomGenerator generator(7);
        for (char& c : bytes)
            c = char(generator.bounded(256));
    } else if (kind == QLatin1String("sqlite")) {
        // 15 letters and 4081 zeros make 4096 bytes. The first zero completes SQLite's 16-byte
        // signature.
        bytes = QByteArrayLiteral("SQLite format 3") + QByteArray(4081, '\0');
    } else if (kind == QLatin1String("foreign")) {
        bytes = contents(Fixtures + QStringLiteral("/testV1997.mdb"));
    } else if (kind == QLatin1String("half")) {
        // The extra 100 bytes put the cut inside a page when the file is made of whole 4096-byte
        // pages, as half of such a file ends on a multiple of 2048.
        bytes.truncate(bytes.size() / 2 + 100);
    } else if (kind == QLatin1String("header-cut")) {
        // The signature at the start survives, so the file still looks like an Access file and
        // must be refused as damaged, not as foreign.
        bytes.truncate(100);
    } else if (kind == QLatin1String("header-flipped")) {
        // Starts after the signature, for the same reason as in the case above: bytes 0 to 0x13
        // stay and the 124 bytes up to 0x8f are turned over.
        for (int i = 0x14; i < 0x90; ++i)
            bytes[i] = char(~bytes.at(i));
    } else if (kind == QLatin1String("catalogue-flipped")) {
        // The catalogue's rows live on data pages of the table defined on page 2.
        const QList<int> pages = dataPages(bytes, 4096, [](const QByteArray& page) {
            // Bytes 4 to 7 of a data page hold the number of the page that defines its table, low
            // byte first.
            return qFromLittleEndian<quint32>(page.constData() + 4) == 2;
        });
        QVERIFY(!pages.isEmpty());
        flipPages(bytes, pages, 4096);
    } else if (kind == QLatin1String("students-flipped")) {
        const QList<int> pages = dataPages(bytes, 4096, [](const QByteArray& page) {
            return page.contains(utf16(QStringLiteral("陈超")));
        });
        // Exactly one page must match. The rest of the file then stays readable, and the loss
        // shows only as too few rows in 学生, which the expected message names.
        QCOMPARE(pages.size(), 1);
        flipPages(bytes, pages, 4096);
    } else if (kind == QLatin1String("reader-dies")) {
        fake.emplace();
        // Two finished tables and then a crash: what had arrived by then must not be imported.
        fake->replay(OfficeFrames().bytes(2), true);
        tool = fake->tool();
        source = fake->source();
    }
    // For "missing" the path is left without a file, and the FakeReader has already written its
    // own source.
    if (kind != QLatin1String("missing") && !fake)
        writeFile(source, bytes);

    // An existing database, which even --force must leave as it is.
    const QString target = dir.filePath(QStringLiteral("db5.mdb"));
    // --force is passed so that the existing target is not itself the ground for refusing; the
    // error must come from the source.
    writeFile(target, "the office's current database");
    const QStringList before = entries(dir.path());
    const Run r = runProgram(tool, {QStringLiteral("import"), source, QStringLiteral("--db"),
                                    target, QStringLiteral("--force")});
    // The tool has to end in an orderly way even when its reader was killed by a signal.
    QVERIFY(!r.crashed);
    QCOMPARE_NE(r.code, 0);
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    QCOMPARE(contents(target), QByteArray("the office's current database"));
    // The same names as before the run, so neither a backup nor a half-written database is left
    // beside the target.
    QCOMPARE(entries(dir.path()), before);
}

void ImportTest::soundSampleFilesAreNeverCalledDamaged_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("aTableOfIt"); // empty: the office's file, imported
    QTest::newRow("the office's file") << Office << "";
    // Its catalogue holds hundreds of properties: libmdb once reserved gigabytes for them.
    QTest::newRow("Northwind, Jet 3") << "nwind.mdb"
                                      << "Order Details";
    QTest::newRow("Jet 3, code page 936") << "jet3-cp936.mdb"
                                          << "Table1";
    QTest::newRow("Jet 3, 89 text columns") << "testV1997.mdb"
                                            << "Table2";
    QTest::newRow("Jet 3, OLE and memo") << "test2V1997.mdb"
                                         << "MSP_PROJECTS";
    QTest::newRow("Jet 3, many tables") << "testIndexCodesV1997.mdb"
                                        << "Table12_desc_desc";
    QTest::newRow("Jet 4, compressed Unicode") << "testUnicodeCompV2003.mdb"
                                               << "Table";
    QTest::newRow("Jet 4") << "test2V2003.mdb"
                           << "MSP_PROJECTS";
    QTest::newRow("Jet 4, dates") << "DateTestDatabase.mdb"
                                  << "DateTest";
}

// Every public sample file is sound: it is imported, or refused for lacking the tables, never
// called damaged.
void ImportTest::soundSampleFilesAreNeverCalledDamaged() {
    QFETCH(QString, file);
    QFETCH(QString, aTableOfIt);
    const QString source = Fixtures + QLatin1Char('/') + file;
    // Asks for this one file instead of using REQUIRE_FIXTURES, so a missing sample skips its own
    // row and the others still run.
    if (!QFileInfo::exists(source))
        QSKIP(qPrintable(QStringLiteral("The shared sample Access file %1 is not here; it is not "
                                        "tested.")
                             .arg(source)));

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("db5.mdb"));
    const Run r = runAdmin({QStringLiteral("import"), source, QStringLiteral("--db"), target});
    QVERIFY(!r.crashed);
    QVERIFY2(!r.err.contains(QStringLiteral("已损坏")), qPrintable(r.err));
    if (aTableOfIt.isEmpty()) {
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("db5.mdb")});
    } else {
        QCOMPARE_NE(r.code, 0);
        QVERIFY2(r.err.contains(QStringLiteral("没有表 “学生”、“课程”、“学生与课程”、“超级用户”")),
                 qPrintable(r.err));
        // The message must also list the tables the file does have. Naming one of them proves that
        // the catalogue was really read, which a bare refusal would not.
        QVERIFY2(r.err.contains(QStringLiteral("文件中的表: ")) && r.err.contains(aTableOfIt),
                 qPrintable(r.err));
        QVERIFY(entries(dir.path()).isEmpty());
    }

#if !defined(__SANITIZE_ADDRESS__)
    // The reader needs little address space on a sound file, so it reads one wherever the
    // system refuses large reservations (strict overcommit, a limit on the session).
    QProcess reader;
    // Runs in the child after the fork and before the reader is loaded. The limit carries over
    // into the reader and leaves the test program itself unlimited.
    reader.setChildProcessModifier([] {
        // 1 << 30 is 1 GiB, set as both the soft and the hard limit so that the reader cannot
        // raise it again.
        const rlimit limit{rlim_t(1) << 30, rlim_t(1) << 30};
        setrlimit(RLIMIT_AS, &limit);
    });
    reader.setStandardErrorFile(QProcess::nullDevice());
    reader.start(ReaderProgram, {source, QStringLiteral("学生"), QStringLiteral("课程"),
                                 QStringLiteral("学生与课程"), QStringLiteral("超级用户")});
    QVERIFY(reader.waitForFinished(60000));
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.exitCode(), 0);
    const ReaderOutput out = parseReaderOutput(reader.readAllStandardOutput());
    QVERIFY(out.complete && out.malformed.isEmpty());
    // A table that the file lacks is left out of the stream and is not an error: for the other
    // samples the reader still ends normally, with no tables.
    QCOMPARE(out.tables.size(), aTableOfIt.isEmpty() ? 4 : 0);
#endif
}

// A reader that really takes memory is ended and the file called damaged; nothing is written.
void ImportTest::aReaderThatEatsMemoryIsStopped() {
    FakeReader fake; // for its Access-looking source file
    QTemporaryDir dir;
    // Lies in the target's directory, so it is the one name expected there at the end.
    const QString eater = dir.filePath(QStringLiteral("taruvio-mdb-reader"));
    // The shell keeps what the pipe gives it, then never writes a frame.
    writeFile(eater, "#!/bin/sh\n"
                     "x=$(head -c 67108864 /dev/zero | tr '\\0' x)\n"
                     "while :; do :; done\n");
    QFile::setPermissions(eater, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // The import is called directly here, as this is where a test can set the reader's path and a
    // small memory limit.
    admin::ImportOptions options;
    options.readerPath = eater;
    // 16 << 20 is 16777216 bytes, the "16 MB" that the message must name.
    options.readerMemoryLimit = qint64(16) << 20;
    const QString target = dir.filePath(QStringLiteral("db5.mdb"));
    QString message;
    // If the import throws nothing, message stays empty and the check below fails.
    try {
        admin::importAccessFile(fake.source(), target, options);
    } catch (const admin::AdminError& error) {
        message = error.message();
    }
    QVERIFY2(message.contains(QStringLiteral("已损坏")) &&
                 message.contains(QStringLiteral("读取程序占用的内存超过 16 MB,已被终止")),
             qPrintable(message));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("taruvio-mdb-reader")});
}

void ImportTest::badRowsStopTheImportUnlessSkipped_data() {
    QTest::addColumn<bool>("skip");
    QTest::newRow("stops") << false;
    QTest::newRow("--skip-bad-rows") << true;
}

void ImportTest::badRowsStopTheImportUnlessSkipped() {
    QFETCH(bool, skip);
    FakeReader fake;
    OfficeFrames frames;
    // Index 1 is the second student, reported as 第 2 行 because the report counts rows from 1.
    // 36000.75 is 18:00 on 1998-07-24, which 出生年月 cannot take.
    frames.studentRows[1][4] = FrameWriter::dateTime(36000.75);         // a time of day
    frames.gradeRows[0][2] = FrameWriter::text(QStringLiteral("八十")); // no number
    // The column becomes text so that the file may hold such a score. The import still wants a
    // number in 成绩: this row is refused, while the other two, 71 and 72, pass.
    frames.grades[2].type = TypeText;
    // A password that is binary data. The admin row before it stays good.
    frames.userRows << QList<Value>{FrameWriter::text(QStringLiteral("教务处")),
                                    FrameWriter::blob("\x01\x02")};
    fake.replay(frames.bytes());

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("db5.mdb"));
    QStringList arguments{QStringLiteral("import"), fake.source(), QStringLiteral("--db"), target};
    if (skip)
        arguments << QStringLiteral("--skip-bad-rows");
    const Run r = runProgram(fake.tool(), arguments);
    // With --skip-bad-rows the list of bad rows is part of a successful run's output; otherwise it
    // is the error.
    const QString report = skip ? r.out : r.err;
    for (const char* named : {"表“学生”第 2 行: 列“出生年月”", "表“学生与课程”第 1 行: 列“成绩”",
                              "表“超级用户”第 2 行"})
        QVERIFY2(report.contains(QString::fromUtf8(named)), qPrintable(report));
    if (!skip) {
        QCOMPARE_NE(r.code, 0);
        // The error must tell the operator about the option that lets the import go on.
        QVERIFY(r.err.contains(QStringLiteral("--skip-bad-rows")));
        QVERIFY(entries(dir.path()).isEmpty());
        return;
    }
    QCOMPARE(r.code, 0);
    // The count read includes the bad row and the count written does not, so the operator can see
    // the loss.
    QVERIFY2(r.out.contains(QStringLiteral("表“学生”: 读入 3 行,写入 2 行")), qPrintable(r.out));
    QVERIFY(r.out.contains(QStringLiteral("表“学生与课程”: 读入 3 行,写入 2 行")));
    Reader db(target);
    // Whole rows are left out, not single cells: 学号1 is gone. Its grade 71 remains below, as
    // grades do not need their student.
    QCOMPARE(db.column(QStringLiteral("SELECT 学号 FROM 学生 ORDER BY rowid")),
             QStringList({"学号0", "学号2"}));
    QCOMPARE(db.column(QStringLiteral("SELECT 成绩 FROM 学生与课程 ORDER BY rowid")),
             QStringList({"71", "72"}));
    QCOMPARE(db.scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt(), 1);
}

void ImportTest::aFailureWhileWritingLeavesNothing_data() {
    QTest::addColumn<bool>("existing");
    QTest::newRow("new file") << false;
    QTest::newRow("replacing with --force") << true;
}

void ImportTest::aFailureWhileWritingLeavesNothing() {
    QFETCH(bool, existing);
    // Two columns whose names differ only in case: the last table cannot be created, after the
    // first three were written.
    FakeReader fake;
    OfficeFrames frames;
    // SQLite compares column names without regard to case, so "Password" and "password" collide in
    // CREATE TABLE. The reader's frames are in order, and the failure comes from the database.
    frames.users << text("password");
    // The row gets a value for the new column, so the stream itself gives no cause for refusal.
    frames.userRows[0] << FrameWriter::text(QStringLiteral("x"));
    fake.replay(frames.bytes());

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("db5.mdb"));
    if (existing)
        writeFile(target, "current");
    const QStringList before = entries(dir.path());
    QStringList arguments{QStringLiteral("import"), fake.source(), QStringLiteral("--db"), target};
    if (existing)
        arguments << QStringLiteral("--force");
    const Run r = runProgram(fake.tool(), arguments);
    QCOMPARE_NE(r.code, 0);
    QVERIFY2(r.err.contains(QStringLiteral("写入新数据库时出错")), qPrintable(r.err));
    // Compares the names from before and after: neither the unfinished database nor a backup may
    // remain. With an existing target the check below adds that its content is untouched.
    QCOMPARE(entries(dir.path()), before);
    if (existing)
        QCOMPARE(contents(target), QByteArray("current"));
}

void ImportTest::typesFollowTheFile() {
    FakeReader fake;
    OfficeFrames frames;
    // 学号 a number in this file, 班级 missing, and columns the program does not know.
    frames.students[0].type = TypeLongInt;
    // The index counts from the original list, where 2 is 班级. This leaves 12 columns, so the six
    // added next stand at 12 to 17.
    frames.students.removeAt(2);
    frames.students << Column{QStringLiteral("照片"), TypeOle}
                    << Column{QStringLiteral("在校"), TypeBool}
                    << Column{QStringLiteral("学费"), TypeMoney}
                    << Column{QStringLiteral("入学时间"), TypeDateTime}
                    << Column{QStringLiteral("身高"), TypeFloat}
                    << Column{QStringLiteral("备\"注\"2"), TypeText};
    // Repeats the changes to the columns in the rows, in the same order: a new first value, the
    // third removed, six added. Otherwise the values would stand under the wrong columns.
    for (int i = 0; i < frames.studentRows.size(); ++i) {
        QList<Value>& row = frames.studentRows[i];
        row[0] = FrameWriter::integer(2024001 + i);
        row.removeAt(2);
        // The 6 gives the length, because the data has a zero byte in its middle that would
        // otherwise end it. The amount travels as text with four decimals.
        row << FrameWriter::blob(QByteArray("\x89PNG\0\x01", 6)) << FrameWriter::integer(1)
            << FrameWriter::text(QStringLiteral("1234.5600")) << FrameWriter::dateTime(45000.5)
            << FrameWriter::real(1.75) << FrameWriter::null();
    }
    fake.replay(frames.bytes());

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("db5.mdb"));
    const Run r = runProgram(
        fake.tool(), {QStringLiteral("import"), fake.source(), QStringLiteral("--db"), target});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    // The missing column does not stop the import, but the operator must be told.
    QVERIFY2(r.out.contains(QStringLiteral("没有列“班级”")), qPrintable(r.out));

    Reader db(target);
    const QList<QVariantList> columns =
        db.rows(QStringLiteral("SELECT name, type FROM pragma_table_info('学生')"));
    QStringList described;
    for (const QVariantList& c : columns)
        described << c.at(0).toString() + QLatin1Char(' ') + c.at(1).toString();
    QCOMPARE(described.first(), QStringLiteral("学号 INTEGER"));
    // The six added columns keep the file's order and 班级 comes last, since the import adds what
    // the file lacks after what it has.
    QCOMPARE(described.mid(12),
             QStringList({"照片 BLOB", "在校 BOOLEAN", "学费 CURRENCY", "入学时间 DATE",
                          "身高 REAL", "备\"注\"2 TEXT", "班级 TEXT"}));
    // A quotation mark inside a quoted SQL name is doubled, so the column 备"注"2 is written as
    // "备""注""2".
    const QVariantList row =
        db
            .rows(QStringLiteral(
                "SELECT 学号, 照片, 在校, 学费, 入学时间, 身高, \"备\"\"注\"\"2\", 班级 FROM 学生 "
                "ORDER BY rowid"))
            .value(0);
    QCOMPARE(row.at(0).toLongLong(), 2024001);
    QCOMPARE(row.at(1).toByteArray(), QByteArray("\x89PNG\0\x01", 6));
    QCOMPARE(row.at(2).toInt(), 1);
    QCOMPARE(row.at(3).toDouble(), 1234.56);
    // 45000.5 is noon on 2023-03-15. The program does not know this column, so the time is kept,
    // whereas the same kind of value in 出生年月 is refused as a bad row.
    QCOMPARE(row.at(4).toString(), QStringLiteral("2023-03-15 12:00:00"));
    QCOMPARE(row.at(5).toDouble(), 1.75);
    QVERIFY(row.at(6).isNull());
    // The column exists although the file had none, and holds Null and not an empty text.
    QVERIFY(row.at(7).isNull());
}

void ImportTest::replacesOnlyWithForceAndKeepsABackup() {
    FakeReader fake;
    fake.replay(OfficeFrames().bytes());
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("db5.mdb"));
    writeFile(target, "current");
    const QStringList arguments{QStringLiteral("import"), fake.source(), QStringLiteral("--db"),
                                target};

    // Without --force an existing target is refused with a hint at the option, and not even a
    // backup is made.
    Run r = runProgram(fake.tool(), arguments);
    QCOMPARE_NE(r.code, 0);
    QVERIFY2(r.err.contains(QStringLiteral("--force")), qPrintable(r.err));
    QCOMPARE(entries(dir.path()), QStringList{QStringLiteral("db5.mdb")});

    r = runProgram(fake.tool(), arguments + QStringList{QStringLiteral("--force")});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QStringList files = entries(dir.path());
    // The database and its backup. The backup's name is the longer one with the same beginning, so
    // it comes second.
    QCOMPARE(files.size(), 2);
    QVERIFY2(QRegularExpression(QStringLiteral("^db5\\.mdb\\.[0-9]{8}-[0-9]{6}\\.bak$"))
                 .match(files.at(1))
                 .hasMatch(),
             qPrintable(files.join(QLatin1Char(' '))));
    // The old content survives unchanged in the backup. This also proves that the refused first
    // run did not touch the target.
    QCOMPARE(contents(dir.filePath(files.at(1))), QByteArray("current"));
    // The output names the backup, so the operator knows where the old database went.
    QVERIFY(r.out.contains(files.at(1)));
    QCOMPARE(Reader(target).scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 3);
}

void ImportTest::parserSurvivesCutAndGarbledStreams() {
    const QByteArray good = OfficeFrames().bytes();
    const ReaderOutput whole = parseReaderOutput(good);
    QVERIFY(whole.malformed.isEmpty() && whole.complete);
    QCOMPARE(whole.tables.size(), 4);

    // Every shorter stream is incomplete; none is taken for a whole file.
    for (qsizetype n = 0; n < good.size(); ++n)
        QVERIFY(!parseReaderOutput(QByteArrayView(good).first(n)).complete);
    QRandomGenerator generator(11);
    for (int i = 0; i < 2000; ++i) {
        // Each round starts again from the good stream, so the damage does not add up over the
        // 2000 rounds.
        QByteArray garbled = good;
        for (int k = 0; k < 4; ++k)
            garbled[generator.bounded(int(garbled.size()))] = char(generator.bounded(256));
        const ReaderOutput out = parseReaderOutput(garbled);
        for (const TableData& t : out.tables)
            for (const QList<Value>& row : t.rows)
                QCOMPARE(row.size(), t.columns.size());
    }
}

// Supplies main() with the application object that the widgets of the sign-in test need. The
// include after it brings in the moc code, which a Q_OBJECT class defined in a .cpp file requires.
QTEST_MAIN(ImportTest)
#include "tst_import.moc"
