// The change history through taruvio-admin, run as the operator runs it: the row add-user,
// import-sheet, restore and import each leave, naming the tool and the account that ran it;
// restore keeping the history the backup had; check reporting rows of the wrong shape.
#include "toolcore/AdminOps.h"
#include "data/History.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

// The tests start the built program as a process of its own, so arguments, exit code and output
// are tested along with the database work. The build directory comes in as a macro and is joined
// to the name at compile time.
const QString Tool = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-admin");
const QString AccessFile =
    QStringLiteral(TARUVIO_SHARED_FIXTURES "/mdb/legacy-office-v2000.mdb");

// The third argument carries what add-user reads with --password-stdin, one line such as
// "Mein-Wort\n". Commands that ask for nothing leave it empty.
ToolRun tool(const QStringList& arguments, const QByteArray& input = {}) {
    return runProgram(Tool, arguments, input);
}

// One row of 修改记录 as historyOf reads it, flattened so that a test can compare a whole row field by
// field.
struct HistoryRow {
    QString who;
    QString table;
    QString operation;
    // A NULL column reads as an empty string but keeps its place between the bars. A row of 课程
    // with no student number therefore gives "|C10|英语", and a row with none of the three gives
    // "||".
    QString key; // 学号|课程号|课程名称
    QJsonObject oldValues;
    QJsonObject newValues;
};

// NULL, text that is not JSON and JSON that is not an object all come back as an empty object. A
// test that must tell these apart has to look at the column itself.
QJsonObject object(const QVariant& text) {
    return text.isNull() ? QJsonObject()
                         : QJsonDocument::fromJson(text.toString().toUtf8()).object();
}

// The file's history in the order written.
QList<HistoryRow> historyOf(const QString& path) {
    QList<HistoryRow> rows;
    const QString name = QStringLiteral("history-reader");
    {
        // The connection and the query live in this inner block because
        // QSqlDatabase::removeDatabase below warns and leaves queries broken if a handle to the
        // connection still exists when the name is removed.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Read-only has to be set before open. A wrong path then fails at once, where SQLite would
        // otherwise create an empty file and the test would complain about a missing table
        // instead.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
        QSqlQuery q(db);
        // A file without the table ends the whole test program here, so a caller that gets a list
        // back knows that the table exists. An empty list means a history with no rows.
        if (!q.exec(QStringLiteral("SELECT 用户, 表名, 操作, 学号, 课程号, 课程名称, 旧值, 新值 "
                                   "FROM 修改记录 ORDER BY rowid")))
            qFatal("no history: %s", qPrintable(q.lastError().text()));
        while (q.next())
            rows << HistoryRow{q.value(0).toString(),
                               q.value(1).toString(),
                               q.value(2).toString(),
                               QStringList{q.value(3).toString(), q.value(4).toString(),
                                           q.value(5).toString()}
                                   .join(QLatin1Char('|')),
                               object(q.value(6)),
                               object(q.value(7))};
        // Assigning an empty query drops the prepared statement before the connection closes;
        // SQLite cannot fully close a connection that still has a statement open.
        q = QSqlQuery();
        db.close();
    }
    // Frees the fixed name, so the next call can register it again. Two calls must not overlap.
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// Runs one statement on the file past the tool and its checks. The tests use it to set up states
// the tool would not produce: a refusing trigger, a dropped table, malformed rows. A failing
// statement ends the test program, since the test after it would prove nothing.
void execOn(const QString& path, const QString& sql) {
    const QString name = QStringLiteral("history-writer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
        QSqlQuery q(db);
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

} // namespace

// The temporary directory is shared by all tests of the class, while the database in it is made
// anew before each one. A test that leaves other files there, such as a replaced database kept by
// restore, removes them itself.
class TestHistoryAdmin : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_db;
    // The account text worked out in this process. It can be compared with what the tool wrote
    // because the tool runs as a child under the same account and, apart from the sudo test, in
    // the same environment.
    QString m_who;

private slots:
    // The prefix is checked once up front: if adminUser gave an empty text here and in the tool,
    // the later comparisons of the two would pass without proving anything.
    void initTestCase() {
        QVERIFY(QFileInfo(Tool).isExecutable());
        m_who = data::history::adminUser();
        QVERIFY(m_who.startsWith(QStringLiteral("taruvio-admin (")));
    }
    // Every test starts from a new database with an empty history, and the exact row counts below
    // depend on that: after one add-user the count is 1, so creating the database must not leave a
    // row itself.
    void init() {
        QFile::remove(m_dir.filePath(QStringLiteral("db5.mdb")));
        m_db = m_dir.filePath(QStringLiteral("db5.mdb"));
        admin::createDatabase(m_db);
    }

    void addUserLeavesItsRow() {
        const ToolRun run = tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                                  QStringLiteral("--password-stdin"), QStringLiteral("新老师")},
                                 "Mein-Wort\n");
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const QList<HistoryRow> rows = historyOf(m_db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).who, m_who);
        QCOMPARE(rows.at(0).table, QStringLiteral("超级用户"));
        QCOMPARE(rows.at(0).operation, QStringLiteral("添加"));
        // The whole object is compared and not just the name, so a further key, such as one
        // holding the password or its hash, would fail the test.
        QCOMPARE(rows.at(0).newValues, (QJsonObject{{QStringLiteral("UserName"), "新老师"}}));
        // Searches the raw bytes of the file, which also covers columns and tables the test does
        // not query.
        QVERIFY(!contents(m_db).contains("Mein-Wort"));
    }

    // A history that takes no row: neither the account nor its row is written.
    void addUserWithoutItsRowAddsNothing() {
        // The trigger aborts the insert into the history while the tables themselves stay as they
        // are. The account can then be absent afterwards only if the tool ties both writes
        // together and undoes the first when the second fails.
        execOn(m_db, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON 修改记录 BEGIN "
                                    "SELECT RAISE(ABORT, 'refused'); END"));
        const ToolRun run = tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                                  QStringLiteral("--password-stdin"), QStringLiteral("新老师")},
                                 "Mein-Wort\n");
        QVERIFY(run.code != 0);
        QVERIFY2(run.err.contains(QStringLiteral("账户没有添加")), qPrintable(run.err));
        // The trigger must go before the second add, which is expected to succeed and to leave the
        // one row counted at the end.
        execOn(m_db, QStringLiteral("DROP TRIGGER refuse"));
        QCOMPARE(historyOf(m_db).size(), 0);
        const ToolRun check = tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                                    QStringLiteral("--password-stdin"), QStringLiteral("新老师")},
                                   "Mein-Wort\n");
        QCOMPARE(check.code, 0); // the name was not taken by a half-done add
        QCOMPARE(historyOf(m_db).size(), 1);
    }

    // Run through sudo, the row names the account that asked as well.
    void sudoNamesWhoAsked() {
        // Uses QProcess directly because this run needs an environment of its own, which has to be
        // set before start.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SUDO_USER"), QStringLiteral("clerk-anna"));
        process.setProcessEnvironment(environment);
        process.start(Tool, {QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                             QStringLiteral("--password-stdin"), QStringLiteral("新老师")});
        QVERIFY(process.waitForStarted());
        process.write("Mein-Wort\n");
        // Closing the channel sends end of input after the password line, so a tool that reads to
        // the end does not wait for ever.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 0);
        const QString who = historyOf(m_db).value(0).who;
        // SUDO_USER is an ordinary variable that anyone can set, so the name counts only when the
        // process really runs as root. The comparison covers both cases: run as root the name must
        // appear, run as another user it must not.
        QCOMPARE(who.contains(QStringLiteral("sudo clerk-anna")), ::geteuid() == 0);
    }

    // One row per imported row and one naming the sheet; a refused import writes neither.
    void importSheetLeavesARowPerRowAndOneForTheSheet() {
        // A header line and two courses, C10 and C11, in UTF-8. Both numbers are free in the new
        // database.
        const QString sheet = m_dir.filePath(QStringLiteral("课程.csv"));
        writeFile(sheet, QStringLiteral("课程号,课程名称,授课老师\nC10,英语,陈老师\nC11,历史,周老师\n")
                             .toUtf8());
        const ToolRun run = tool({QStringLiteral("import-sheet"), sheet, QStringLiteral("--table"),
                                  QStringLiteral("课程"), QStringLiteral("--db"), m_db});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const QList<HistoryRow> rows = historyOf(m_db);
        // Two imported rows and then the one for the sheet, in that order, so the summary is at
        // index 2 and its 行数 is 2.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).operation, QStringLiteral("添加"));
        QCOMPARE(rows.at(0).key, QStringLiteral("|C10|英语"));
        QCOMPARE(rows.at(0).newValues,
                 (QJsonObject{{QStringLiteral("课程号"), "C10"},
                              {QStringLiteral("课程名称"), "英语"},
                              {QStringLiteral("授课老师"), "陈老师"}}));
        QCOMPARE(rows.at(1).key, QStringLiteral("|C11|历史"));
        QCOMPARE(rows.at(2).table, QStringLiteral("课程"));
        QCOMPARE(rows.at(2).operation, QStringLiteral("导入表格"));
        QCOMPARE(rows.at(2).newValues.value(QStringLiteral("行数")).toInt(), 2);
        // The history holds the absolute path, which still says which sheet it was when the tool
        // was started from another directory.
        QCOMPARE(rows.at(2).newValues.value(QStringLiteral("文件")).toString(),
                 QDir::toNativeSeparators(QFileInfo(sheet).absoluteFilePath()));
        for (const HistoryRow& row : rows)
            QCOMPARE(row.who, m_who);

        // The same sheet again: every number is taken, nothing is written, nothing recorded.
        const ToolRun again = tool({QStringLiteral("import-sheet"), sheet,
                                    QStringLiteral("--table"), QStringLiteral("课程"),
                                    QStringLiteral("--db"), m_db});
        QVERIFY(again.code != 0);
        QCOMPARE(historyOf(m_db).size(), 3);
    }

    // The restored file holds the backup's history and one row saying what replaced what; the
    // rows written since the backup stay in the replaced file the restore keeps.
    void restoreKeepsTheBackupsHistoryAndSaysSo() {
        // The order of the steps makes the case: 甲 is added before the copy and 乙 after it, so the
        // backup holds one history row and the current database two.
        QVERIFY(tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                      QStringLiteral("--password-stdin"), QStringLiteral("甲")},
                     "Wort-1\n")
                    .code == 0);
        const QString backup = m_dir.filePath(QStringLiteral("backup.mdb"));
        // QFile::copy does not overwrite, and the directory outlives a single test, so an earlier
        // file of that name has to go first.
        QFile::remove(backup);
        QVERIFY(QFile::copy(m_db, backup));
        QVERIFY(tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                      QStringLiteral("--password-stdin"), QStringLiteral("乙")},
                     "Wort-2\n")
                    .code == 0);
        const ToolRun run = tool({QStringLiteral("restore"), backup, QStringLiteral("--db"), m_db});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const QList<HistoryRow> rows = historyOf(m_db);
        // The backup's row for 甲 plus the row for the restore itself. The row for 乙 must be
        // missing here; it is looked for in the kept file below.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).newValues.value(QStringLiteral("UserName")).toString(),
                 QStringLiteral("甲"));
        QCOMPARE(rows.at(1).operation, QStringLiteral("恢复"));
        // A restore concerns the file as a whole, so its row names no table and the column reads
        // as empty.
        QCOMPARE(rows.at(1).table, QString());
        QCOMPARE(rows.at(1).who, m_who);
        QCOMPARE(rows.at(1).newValues.value(QStringLiteral("备份")).toString(),
                 QDir::toNativeSeparators(backup));
        // The path of the replaced database is taken from the history row itself, which proves
        // that an operator can find the file from the record alone.
        const QString kept = rows.at(1).oldValues.value(QStringLiteral("原来的数据库保存为")).toString();
        QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
        const QList<HistoryRow> before = historyOf(kept);
        QCOMPARE(before.size(), 2);
        QCOMPARE(before.at(1).newValues.value(QStringLiteral("UserName")).toString(),
                 QStringLiteral("乙"));
        QFile::remove(kept);
    }

    // A backup made before the history: the restored file gains the table with its one row.
    void restoreOfAnOlderBackupGainsTheTable() {
        const QString backup = m_dir.filePath(QStringLiteral("old.mdb"));
        QFile::remove(backup);
        QVERIFY(QFile::copy(m_db, backup));
        // Dropping the table gives the copy the shape of a database from before the history.
        execOn(backup, QStringLiteral("DROP TABLE 修改记录"));
        const ToolRun run = tool({QStringLiteral("restore"), backup, QStringLiteral("--db"), m_db});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const QList<HistoryRow> rows = historyOf(m_db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).operation, QStringLiteral("恢复"));
        for (const QString& file : QDir(m_dir.path()).entryList({QStringLiteral("db5-before-*")}))
            QFile::remove(m_dir.filePath(file));
    }

    void importOfAnAccessFileSaysWhatItImported() {
        if (!QFileInfo::exists(AccessFile))
            QSKIP("The shared sample Access files (../shared/fixtures/mdb beside the source tree) "
                  "are not here; the import of real files is not tested.");
        // init has already put a database at the target, so the import needs --force to replace
        // it.
        const ToolRun run = tool({QStringLiteral("import"), AccessFile, QStringLiteral("--db"),
                                  m_db, QStringLiteral("--force")});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const QList<HistoryRow> rows = historyOf(m_db);
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).operation, QStringLiteral("导入"));
        QCOMPARE(rows.at(0).who, m_who);
        QCOMPARE(rows.at(0).newValues.value(QStringLiteral("文件")).toString(),
                 QDir::toNativeSeparators(AccessFile));
        QVERIFY(rows.at(0).oldValues.contains(QStringLiteral("原来的数据库备份为")));
        for (const QString& file : QDir(m_dir.path()).entryList({QStringLiteral("db5-*")}))
            QFile::remove(m_dir.filePath(file));
    }

    // check reads every history row and reports those of the wrong shape; sound rows pass.
    void checkReportsMalformedRows_data() {
        // Each value is a piece of SQL spliced into VALUES, not bound, so a row can state NULL and
        // '' separately. Columns missing from the list, such as 学号, stay NULL.
        QTest::addColumn<QString>("row"); // 时间, 用户, 表名, 操作, 旧值, 新值
        QTest::addColumn<bool>("sound");
        QTest::newRow("sound change") << "'2026-01-02 03:04:05', '甲', '学生', '修改', "
                                         "'{\"名字\":\"张三\"}', '{\"名字\":\"李四\"}'"
                                      << true;
        QTest::newRow("sound restore")
            << "'2026-01-02 03:04:05', '甲', NULL, '恢复', NULL, '{\"备份\":\"b.mdb\"}'" << true;
        QTest::newRow("time without seconds")
            << "'2026-01-02 03:04', '甲', '学生', '删除', '{\"学号\":\"S1\"}', NULL" << false;
        // The digits have the right form, but February has no 30th day; a check of the pattern
        // alone would let this row pass.
        QTest::newRow("no such day")
            << "'2026-02-30 03:04:05', '甲', '学生', '删除', '{\"学号\":\"S1\"}', NULL" << false;
        QTest::newRow("nobody") << "'2026-01-02 03:04:05', '', '学生', '删除', '{}', NULL" << false;
        QTest::newRow("unknown operation")
            << "'2026-01-02 03:04:05', '甲', '学生', '改写', NULL, NULL" << false;
        QTest::newRow("a table of no one")
            << "'2026-01-02 03:04:05', '甲', '别的表', '添加', NULL, '{\"a\":1}'" << false;
        // 修改密码 is a known operation and 学生 a known table; the two together are what is wrong.
        QTest::newRow("password on another table")
            << "'2026-01-02 03:04:05', '甲', '学生', '修改密码', NULL, NULL" << false;
        QTest::newRow("not JSON")
            << "'2026-01-02 03:04:05', '甲', '学生', '添加', NULL, '名字=张三'" << false;
        QTest::newRow("a change without its old values")
            << "'2026-01-02 03:04:05', '甲', '课程', '修改', NULL, '{\"课程名称\":\"化学\"}'"
            << false;
        // The JSON is well formed and the operation fits its table. The row is refused for the
        // Password key, since the history must not hold one.
        QTest::newRow("a secret recorded")
            << "'2026-01-02 03:04:05', '甲', '超级用户', '修改密码', NULL, "
               "'{\"UserName\":\"甲\",\"Password\":\"x\"}'"
            << false;
    }
    void checkReportsMalformedRows() {
        QFETCH(QString, row);
        QFETCH(bool, sound);
        // The insert has to succeed for malformed rows too, so the table itself accepts them and
        // finding them is left to check.
        execOn(m_db, QStringLiteral("INSERT INTO 修改记录 (时间, 用户, 表名, 操作, 旧值, 新值) "
                                    "VALUES (%1)")
                         .arg(row));
        const ToolRun run = tool({QStringLiteral("check"), QStringLiteral("--db"), m_db});
        // Exit code and message are tested together: a bad row gives 1 and the message, a sound
        // row gives 0 and no message.
        QCOMPARE(run.code, sound ? 0 : 1);
        QCOMPARE(run.out.contains(QStringLiteral("修改记录中有格式不对的行")), !sound);
    }
};

// Nothing here needs a window, so the test runs on a QCoreApplication and without a display.
QTEST_GUILESS_MAIN(TestHistoryAdmin)
#include "tst_history_admin.moc"
