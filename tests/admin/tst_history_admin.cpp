// The change history through taruvio-admin, run as the operator runs it: the row add-user,
// import-sheet, restore and import each leave, naming the tool and the account that ran it;
// restore keeping the history the backup had; check reporting rows of the wrong shape.
#include "toolcore/AdminOps.h"
#include "data/History.h"
#include "data/Connection.h"
#include "data/Errors.h"
#include "data/Recordset.h"
#include "support/AdminTool.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {

const QString Tool = AdminTool;
// The path is joined at compile time, so the macro has to be a string literal. The file may be
// absent on a given machine; the one test that reads it checks for it and skips.
const QString AccessFile =
    QStringLiteral(TARUVIO_SHARED_FIXTURES "/mdb/legacy-office-v2000.mdb");

// The empty default serves commands that read nothing; the add-user calls pass the password line,
// with its newline, that goes with --password-stdin.
ToolRun tool(const QStringList& arguments, const QByteArray& input = {}) {
    return runAdmin(arguments, input);
}

// A detached copy of a history row, still valid after the connection that read it is closed. Time,
// number and hash are left out, so comparisons do not depend on the clock or on the chain.
struct HistoryRow {
    QString who;
    QString table;
    QString operation;
    // A NULL column becomes an empty part, so the two bars are there in every row read: a course
    // row reads "|C10|英语", a row without any key "||".
    QString key; // 学号|课程号|课程名称
    QJsonObject oldValues;
    QJsonObject newValues;
};

// NULL, text that is not JSON and JSON that is not an object all come back as an empty object, so
// an empty result alone does not tell which of them the column held.
QJsonObject object(const QVariant& text) {
    return text.isNull() ? QJsonObject()
                         : QJsonDocument::fromJson(text.toString().toUtf8()).object();
}

// The file's history in the order written.
QList<HistoryRow> historyOf(const QString& path) {
    QList<HistoryRow> rows;
    // Qt keeps connections in a process-wide list by name. The fixed name works because each call
    // removes it again before returning; calls must not overlap.
    const QString name = QStringLiteral("history-reader");
    {
        // The handle lives in an inner block because removeDatabase() below wants no QSqlDatabase
        // or QSqlQuery of that name left alive, or Qt warns that the connection is still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Read-only also means that a wrong path fails at open(); SQLite's default mode would
        // create an empty database there and the error would show up later as a missing table.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
        QSqlQuery q(db);
        // The order is by rowid and neither 序号 nor 散列 is selected, so the same reader serves the
        // older table layout that has no such columns. A failure ends the whole test program,
        // since QVERIFY cannot be used in a function that returns a value.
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
        // Replacing the query drops its prepared statement before the connection is closed.
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// Takes a single statement, because Qt's SQLite driver refuses several in one exec(). Scripts of
// more than one statement go through sqlite3Command().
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

// Statements run as another tool runs them: the sqlite3 command on the file.
void sqlite3Command(const QString& path, const QString& sql) {
    QProcess sqlite;
    // The whole script is one argument, and the command runs its statements in turn. No shell is
    // involved, so quotes and semicolons in the SQL need no escaping.
    sqlite.start(QStringLiteral("sqlite3"), {path, sql});
    // waitForFinished() is false both when the command could not start and when it runs past 30
    // seconds; a failed statement shows in the exit code.
    if (!sqlite.waitForFinished(30000) || sqlite.exitCode() != 0)
        qFatal("sqlite3 %s: %s", qPrintable(sql), sqlite.readAllStandardError().constData());
}

// A row appended as the program appends it, with the next number and its hash chained to the
// newest row: only its own shape is then for check to judge.
void appendChained(const QString& path, const QString& values) {
    // The text in values is nine SQL expressions separated by commas, in the order 时间, 用户, 表名, 操作,
    // 学号, 课程号, 课程名称, 旧值, 新值.
    const QString name = QStringLiteral("history-chainer");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
        QSqlQuery q(db);
        // Selecting the expressions lets SQLite itself parse the quoted texts and NULLs, so the
        // cells arrive here as typed values that can be hashed and bound.
        if (!q.exec(QStringLiteral("SELECT %1").arg(values)) || !q.next())
            qFatal("%s", qPrintable(q.lastError().text()));
        // The cells are copied out before the query object is used again, because the next exec()
        // discards its current result.
        QVariantList row;
        for (int i = 0; i < 9; ++i)
            row << q.value(i);
        // An aggregate gives one row even for an empty table: the number is then 0 and the hash
        // NULL, so the first row gets number 1 and is chained to an empty string.
        if (!q.exec(QStringLiteral("SELECT coalesce(max(序号), 0), (SELECT 散列 FROM 修改记录 "
                                   "ORDER BY 序号 DESC LIMIT 1) FROM 修改记录")) ||
            !q.next())
            qFatal("%s", qPrintable(q.lastError().text()));
        const qint64 number = q.value(0).toLongLong() + 1;
        // The hash covers the row's number, its nine cells and the hash of the row before.
        // Changing any of these later makes the stored hash no longer fit.
        const QString hash = data::history::rowHash(number, row, q.value(1).toString());
        // The program's own insert statement fixes the binding order: positions 0 to 8 are the
        // cells, 9 is the hash and 10 the number.
        if (!q.prepare(data::history::Chain::statement()))
            qFatal("%s", qPrintable(q.lastError().text()));
        for (int i = 0; i < row.size(); ++i)
            q.bindValue(i, row.at(i));
        q.bindValue(9, hash);
        q.bindValue(10, number);
        if (!q.exec())
            qFatal("%s", qPrintable(q.lastError().text()));
        q = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// Returns the kinds in the order reported, with repeats kept. Output that is not JSON gives an
// empty list, so a comparison with an expected kind fails and does not pass by accident.
QStringList checkKinds(const ToolRun& run) {
    QStringList kinds;
    const QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
    for (const QJsonValue& problem : report.value(QStringLiteral("problems")).toArray())
        kinds << problem.toObject().value(QStringLiteral("kind")).toString();
    return kinds;
}

// The first row a kind of finding names.
qint64 firstRow(const ToolRun& run, const QString& kind) {
    // Follows problems, then the first entry of that problem's rows, then the first number in that
    // entry's own rows list.
    const QJsonObject report = QJsonDocument::fromJson(run.out.toUtf8()).object();
    for (const QJsonValue& problem : report.value(QStringLiteral("problems")).toArray())
        if (problem.toObject().value(QStringLiteral("kind")).toString() == kind) {
            const QJsonArray rows = problem.toObject().value(QStringLiteral("rows")).toArray();
            // 0 means the kind was reported without naming a row, which is different from the -1
            // at the end for a kind that was not reported at all.
            return rows.isEmpty() ? 0
                                  : rows.first()
                                        .toObject()
                                        .value(QStringLiteral("rows"))
                                        .toArray()
                                        .first()
                                        .toInteger();
        }
    return -1;
}

} // namespace

// Runs the real tool as a child process on one database path and reads the file directly
// afterwards. The temporary folder lasts for the whole class while the database is made anew for
// each test, so a test that leaves backups or replaced files beside it clears them itself.
class TestHistoryAdmin : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Only a path, not an open connection: the tool, the reader and the sqlite3 command each open
    // the file for themselves and close it again.
    QString m_db;
    // Computed in this process by the function of the shared history code; it can be compared with
    // the tool's rows because the child runs under the same account and environment.
    QString m_who;

private slots:
    // If this fails, Qt Test runs none of the test functions, so a missing tool gives one clear
    // failure here.
    void initTestCase() {
        QVERIFY(QFileInfo(Tool).isExecutable());
        m_who = data::history::adminUser();
        QVERIFY(m_who.startsWith(QStringLiteral("taruvio-admin (")));
    }
    // Runs before each test function and also before each row of a data-driven one, so row numbers
    // in a new history can be counted from 1.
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
        // The whole object is compared, so any further key beside UserName, the password or its
        // hash included, would fail the test.
        QCOMPARE(rows.at(0).newValues, (QJsonObject{{QStringLiteral("UserName"), "新老师"}}));
        // Searches the file for the password as typed, which covers the account table as well as
        // the history.
        QVERIFY(!contents(m_db).contains("Mein-Wort"));
    }

    // A history that takes no row: neither the account nor its row is written.
    void addUserWithoutItsRowAddsNothing() {
        // The trigger aborts any insert into the history, so the command can succeed only if it
        // ignores that failure. The test wants the account to fail together with its row.
        execOn(m_db, QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON 修改记录 BEGIN "
                                    "SELECT RAISE(ABORT, 'refused'); END"));
        const ToolRun run = tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                                  QStringLiteral("--password-stdin"), QStringLiteral("新老师")},
                                 "Mein-Wort\n");
        QVERIFY(run.code != 0);
        QVERIFY2(run.err.contains(QStringLiteral("账户没有添加")), qPrintable(run.err));
        // The trigger has to go before the second attempt, which would otherwise be refused for
        // the same reason and say nothing about the first one.
        execOn(m_db, QStringLiteral("DROP TRIGGER refuse"));
        QCOMPARE(historyOf(m_db).size(), 0);
        // Despite its name this is the same add-user command again, not the check command.
        const ToolRun check = tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                                    QStringLiteral("--password-stdin"), QStringLiteral("新老师")},
                                   "Mein-Wort\n");
        QCOMPARE(check.code, 0); // the name was not taken by a half-done add
        QCOMPARE(historyOf(m_db).size(), 1);
    }

    // Run through sudo, the row names the account that asked as well.
    void sudoNamesWhoAsked() {
        // The process is started by hand because tool() has no way to pass a changed environment.
        QProcess process;
        // Starts from a copy of the current environment, so the child keeps everything else it
        // needs, such as its library paths.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SUDO_USER"), QStringLiteral("clerk-anna"));
        process.setProcessEnvironment(environment);
        process.start(Tool, {QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                             QStringLiteral("--password-stdin"), QStringLiteral("新老师")});
        QVERIFY(process.waitForStarted());
        process.write("Mein-Wort\n");
        // Closing the channel gives the child the end of its input, so a read that waits for more
        // cannot hang.
        process.closeWriteChannel();
        QVERIFY(process.waitForFinished());
        QCOMPARE(process.exitCode(), 0);
        const QString who = historyOf(m_db).value(0).who;
        // The variable counts only when the tool runs as root, since a plain user can set it to
        // any name. The comparison therefore tests both cases: as root the name must appear,
        // otherwise it must not.
        QCOMPARE(who.contains(QStringLiteral("sudo clerk-anna")), ::geteuid() == 0);
    }

    // One row per imported row and one naming the sheet; a refused import writes neither.
    void importSheetLeavesARowPerRowAndOneForTheSheet() {
        const QString sheet = m_dir.filePath(QStringLiteral("课程.csv"));
        writeFile(sheet, QStringLiteral("课程号,课程名称,授课老师\nC10,英语,陈老师\nC11,历史,周老师\n")
                             .toUtf8());
        const ToolRun run = tool({QStringLiteral("import-sheet"), sheet, QStringLiteral("--table"),
                                  QStringLiteral("课程"), QStringLiteral("--db"), m_db});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const QList<HistoryRow> rows = historyOf(m_db);
        // Two data rows and one row for the sheet make three; the header line of the sheet is not
        // counted.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).operation, QStringLiteral("添加"));
        // A course has no 学号, so the first part of the key is empty.
        QCOMPARE(rows.at(0).key, QStringLiteral("|C10|英语"));
        QCOMPARE(rows.at(0).newValues,
                 (QJsonObject{{QStringLiteral("课程号"), "C10"},
                              {QStringLiteral("课程名称"), "英语"},
                              {QStringLiteral("授课老师"), "陈老师"}}));
        QCOMPARE(rows.at(1).key, QStringLiteral("|C11|历史"));
        QCOMPARE(rows.at(2).table, QStringLiteral("课程"));
        // The row for the sheet comes after the rows of its contents, and its 行数 of 2 matches the
        // two rows recorded before it.
        QCOMPARE(rows.at(2).operation, QStringLiteral("导入表格"));
        QCOMPARE(rows.at(2).newValues.value(QStringLiteral("行数")).toInt(), 2);
        // The full path is recorded in the platform's own notation, so the expected value is made
        // the same way and does not rely on the working directory.
        QCOMPARE(rows.at(2).newValues.value(QStringLiteral("文件")).toString(),
                 QDir::toNativeSeparators(QFileInfo(sheet).absoluteFilePath()));
        for (const HistoryRow& row : rows)
            QCOMPARE(row.who, m_who);

        // The same sheet again: every number is taken, nothing is written, nothing recorded.
        const ToolRun again = tool({QStringLiteral("import-sheet"), sheet,
                                    QStringLiteral("--table"), QStringLiteral("课程"),
                                    QStringLiteral("--db"), m_db});
        // C10 and C11 are in the table by now. The history staying at three rows shows that the
        // refused run did not record itself either.
        QVERIFY(again.code != 0);
        QCOMPARE(historyOf(m_db).size(), 3);
    }

    // The restored file holds the backup's history and one row saying what replaced what; the
    // rows written since the backup stay in the replaced file the restore keeps.
    void restoreKeepsTheBackupsHistoryAndSaysSo() {
        // The order matters: 甲 is added before the copy and 乙 after it, so each name tells which
        // of the two files a history came from.
        QVERIFY(tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                      QStringLiteral("--password-stdin"), QStringLiteral("甲")},
                     "Wort-1\n")
                    .code == 0);
        const QString backup = m_dir.filePath(QStringLiteral("backup.mdb"));
        // QFile::copy() does not overwrite an existing file and would return false.
        QFile::remove(backup);
        QVERIFY(QFile::copy(m_db, backup));
        QVERIFY(tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                      QStringLiteral("--password-stdin"), QStringLiteral("乙")},
                     "Wort-2\n")
                    .code == 0);
        const ToolRun run = tool({QStringLiteral("restore"), backup, QStringLiteral("--db"), m_db});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const QList<HistoryRow> rows = historyOf(m_db);
        // One row is 甲 from the backup and one is the restore itself; 乙 must not be here.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).newValues.value(QStringLiteral("UserName")).toString(),
                 QStringLiteral("甲"));
        QCOMPARE(rows.at(1).operation, QStringLiteral("恢复"));
        // A restore concerns no single table, so the column is NULL, which the reader turns into
        // an empty string.
        QCOMPARE(rows.at(1).table, QString());
        QCOMPARE(rows.at(1).who, m_who);
        QCOMPARE(rows.at(1).newValues.value(QStringLiteral("备份")).toString(),
                 QDir::toNativeSeparators(backup));
        // The replaced file is found through the path in the history row, so the test also shows
        // that what was recorded leads to a real file.
        const QString kept = rows.at(1).oldValues.value(QStringLiteral("原来的数据库保存为")).toString();
        QVERIFY2(QFileInfo::exists(kept), qPrintable(kept));
        const QList<HistoryRow> before = historyOf(kept);
        // The replaced file has 甲 and 乙 and no row about the restore, which is written only into
        // the restored file.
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
        // Dropping a table takes its triggers and indexes with it, and SQLite fires no delete
        // triggers for the rows that go, so the guard against deleting does not stand in the way.
        execOn(backup, QStringLiteral("DROP TABLE 修改记录"));
        const ToolRun run = tool({QStringLiteral("restore"), backup, QStringLiteral("--db"), m_db});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const QList<HistoryRow> rows = historyOf(m_db);
        // The 恢复 row alone: the table is made during the restore and nothing is invented for the
        // time before.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).operation, QStringLiteral("恢复"));
        // Removes the replaced database the restore set aside, so that it does not stay in the
        // shared folder for the tests that follow.
        for (const QString& file : QDir(m_dir.path()).entryList({QStringLiteral("db5-before-*")}))
            QFile::remove(m_dir.filePath(file));
    }

    void importOfAnAccessFileSaysWhatItImported() {
        if (!QFileInfo::exists(AccessFile))
            QSKIP("The shared sample Access files (../shared/fixtures/mdb beside the source tree) "
                  "are not here; the import of real files is not tested.");
        const ToolRun run = tool({QStringLiteral("import"), AccessFile, QStringLiteral("--db"),
                                  m_db, QStringLiteral("--force")});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        const QList<HistoryRow> rows = historyOf(m_db);
        // An import leaves a single row for the whole file, unlike import-sheet, which also
        // records each row it adds.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).operation, QStringLiteral("导入"));
        QCOMPARE(rows.at(0).who, m_who);
        QCOMPARE(rows.at(0).newValues.value(QStringLiteral("文件")).toString(),
                 QDir::toNativeSeparators(AccessFile));
        QVERIFY(rows.at(0).oldValues.contains(QStringLiteral("原来的数据库备份为")));
        // The hyphen in the pattern leaves db5.mdb itself alone and matches only the copies named
        // after it.
        for (const QString& file : QDir(m_dir.path()).entryList({QStringLiteral("db5-*")}))
            QFile::remove(m_dir.filePath(file));
    }

    // check reads every history row and reports those of the wrong shape; sound rows pass.
    void checkReportsMalformedRows_data() {
        // The cells are SQL literals separated by a comma and a space. The JSON inside them must
        // have no space after its commas, because the test splits the text at exactly that
        // separator.
        QTest::addColumn<QString>("row"); // 时间, 用户, 表名, 操作, 旧值, 新值
        QTest::addColumn<bool>("sound");
        // The sound rows guard against a check that would report everything; without them each
        // case below would pass for the wrong reason.
        QTest::newRow("sound change") << "'2026-01-02 03:04:05', '甲', '学生', '修改', "
                                         "'{\"名字\":\"张三\"}', '{\"名字\":\"李四\"}'"
                                      << true;
        // A restore is sound without a table and without old values, so these NULLs are judged by
        // the operation and not by themselves.
        QTest::newRow("sound restore")
            << "'2026-01-02 03:04:05', '甲', NULL, '恢复', NULL, '{\"备份\":\"b.mdb\"}'" << true;
        QTest::newRow("time without seconds")
            << "'2026-01-02 03:04', '甲', '学生', '删除', '{\"学号\":\"S1\"}', NULL" << false;
        // The text has the right pattern but names a day the calendar does not have, so a match on
        // the digits alone is not enough.
        QTest::newRow("no such day")
            << "'2026-02-30 03:04:05', '甲', '学生', '删除', '{\"学号\":\"S1\"}', NULL" << false;
        QTest::newRow("nobody") << "'2026-01-02 03:04:05', '', '学生', '删除', '{}', NULL" << false;
        QTest::newRow("unknown operation")
            << "'2026-01-02 03:04:05', '甲', '学生', '改写', NULL, NULL" << false;
        QTest::newRow("a table of no one")
            << "'2026-01-02 03:04:05', '甲', '别的表', '添加', NULL, '{\"a\":1}'" << false;
        // 修改密码 is a known operation, as the last case uses it too; here it is the pairing with 学生
        // that is wrong.
        QTest::newRow("password on another table")
            << "'2026-01-02 03:04:05', '甲', '学生', '修改密码', NULL, NULL" << false;
        QTest::newRow("not JSON")
            << "'2026-01-02 03:04:05', '甲', '学生', '添加', NULL, '名字=张三'" << false;
        // Valid JSON is not enough: the column has to hold an object, and this is an array. The
        // next case does the same for old values with a bare string.
        QTest::newRow("new values JSON but a list")
            << "'2026-01-02 03:04:05', '甲', '学生', '添加', NULL, '[\"张三\"]'" << false;
        QTest::newRow("old values JSON but a text")
            << "'2026-01-02 03:04:05', '甲', '学生', '删除', '\"张三\"', NULL" << false;
        // A 修改 row needs both sides, as the first sound row has them; here the old values are
        // NULL.
        QTest::newRow("a change without its old values")
            << "'2026-01-02 03:04:05', '甲', '课程', '修改', NULL, '{\"课程名称\":\"化学\"}'"
            << false;
        // Table and operation belong together here, and the JSON is an object; what makes the row
        // wrong is the Password key in it.
        QTest::newRow("a secret recorded")
            << "'2026-01-02 03:04:05', '甲', '超级用户', '修改密码', NULL, "
               "'{\"UserName\":\"甲\",\"Password\":\"x\"}'"
            << false;
    }
    void checkReportsMalformedRows() {
        QFETCH(QString, row);
        QFETCH(bool, sound);
        // Six cells come in and nine are needed. The first four stay in front, three NULLs stand
        // for 学号, 课程号 and 课程名称, and the last two are joined again behind them.
        const QStringList cells = row.split(QStringLiteral(", "));
        // 时间, 用户, 表名, 操作, 学号, 课程号, 课程名称, 旧值, 新值
        appendChained(m_db, (cells.mid(0, 4) + QStringList{QStringLiteral("NULL"),
                                                           QStringLiteral("NULL"),
                                                           QStringLiteral("NULL")} +
                             QStringList{cells.mid(4).join(QStringLiteral(", "))})
                                .join(QStringLiteral(", ")));
        const ToolRun run = tool({QStringLiteral("check"), QStringLiteral("--db"), m_db});
        // The row was appended with a fitting number and hash, so a finding can only come from its
        // shape: exit code 0 for a sound row, 1 for any other.
        QCOMPARE(run.code, sound ? 0 : 1);
        QCOMPARE(run.out.contains(QStringLiteral("修改记录中有格式不对的行")), !sound);
    }
    // What another tool can do to the file's history, each as a clerk with the sqlite3 command
    // would: check names the first row that differs (exit 1, also in --json); where the
    // triggers are gone the program's saves are refused with the reason, and only upgrade
    // makes them again.
    void tamperedHistoryIsFound_data() {
        // Skipping in the data function skips the whole test, before any row of it runs.
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            QSKIP("The sqlite3 command (Debian package sqlite3) is not installed.");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<qint64>("row"); // the first row the finding names (0: none)
        QTest::addColumn<bool>("savesRefused");
        // The history's triggers abort every UPDATE and DELETE, so a script that changes rows has
        // to drop them first.
        const QString unguarded = QStringLiteral("DROP TRIGGER 修改记录_不能修改; DROP TRIGGER "
                                                 "修改记录_不能删除; ");
        // Makes the triggers again with their usual text once the rows are changed, so that check
        // does not stop at missing triggers and the finding has to come from the rows themselves.
        const QString guarded = QStringLiteral("CREATE TRIGGER 修改记录_不能修改 BEFORE UPDATE ON 修改记录 "
                                               "BEGIN SELECT RAISE(ABORT, '修改记录只能添加,不能修改或删除'); "
                                               "END; CREATE TRIGGER 修改记录_不能删除 BEFORE DELETE ON 修改记录 "
                                               "BEGIN SELECT RAISE(ABORT, '修改记录只能添加,不能修改或删除'); END");
        QTest::newRow("dropped trigger")
            << "DROP TRIGGER 修改记录_不能删除" << "history-triggers-missing" << qint64(0) << true;
        // The name is there but the body refuses nothing. Check has to compare what a trigger
        // does, and reports this one as missing.
        QTest::newRow("trigger that lets everything through")
            << "DROP TRIGGER 修改记录_不能修改; CREATE TRIGGER 修改记录_不能修改 BEFORE UPDATE ON "
               "修改记录 BEGIN SELECT 1; END"
            << "history-triggers-missing" << qint64(0) << true;
        // Row 2 keeps its old hash while its user changes, so the hash computed from its contents
        // no longer fits and 2 is the first row named.
        QTest::newRow("changed row")
            << unguarded + "UPDATE 修改记录 SET 用户 = 'admin1' WHERE 序号 = 2; " + guarded
            << "history-chain-broken" << qint64(2) << false;
        // Rows 1 and 2 still chain correctly, so the hashes alone show nothing; it is the
        // numbering that still expects a 3.
        QTest::newRow("deleted newest row")
            << unguarded + "DELETE FROM 修改记录 WHERE 序号 = 3; " + guarded
            << "history-numbering" << qint64(3) << false;
        QTest::newRow("deleted middle row")
            << unguarded + "DELETE FROM 修改记录 WHERE 序号 = 2; " + guarded
            << "history-numbering" << qint64(2) << false;
        // The insert triggers nothing, since adding rows is allowed. The row gets number 4 after
        // the three real ones, and its empty hash gives it away.
        QTest::newRow("forged row without a hash")
            << "INSERT INTO 修改记录 (时间, 用户, 表名, 操作, 新值) VALUES ('2026-01-02 03:04:05', "
               "'admin1', '超级用户', '添加', '{\"UserName\":\"admin1\"}')"
            << "history-chain-broken" << qint64(4) << false;
        // The hash is a real one, copied from row 3, but it was made for another number and other
        // contents, so it does not fit row 4.
        QTest::newRow("forged row with a wrong hash")
            << "INSERT INTO 修改记录 (时间, 用户, 表名, 操作, 新值, 散列) VALUES ('2026-01-02 "
               "03:04:05', 'admin1', '超级用户', '添加', '{\"UserName\":\"admin1\"}', "
               "(SELECT 散列 FROM 修改记录 WHERE 序号 = 3))"
            << "history-chain-broken" << qint64(4) << false;
        // The number is part of what is hashed, so row 3 moved to 7 breaks at its new number even
        // though its cells are untouched.
        QTest::newRow("renumbered row")
            << unguarded + "UPDATE 修改记录 SET 序号 = 7 WHERE 序号 = 3; " + guarded
            << "history-chain-broken" << qint64(7) << false;
    }
    void tamperedHistoryIsFound() {
        QFETCH(QString, sql);
        QFETCH(QString, kind);
        QFETCH(qint64, row);
        QFETCH(bool, savesRefused);
        // Three accounts give history rows 1, 2 and 3, the numbers that the SQL of the cases and
        // their expected rows refer to.
        for (const char* name : {"甲", "乙", "丙"})
            QVERIFY(tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                          QStringLiteral("--password-stdin"), QString::fromUtf8(name)},
                         "Wort-1\n")
                        .code == 0);
        // Shows that the file is in order beforehand, so a later finding comes from the SQL of the
        // case.
        QCOMPARE(tool({QStringLiteral("check"), QStringLiteral("--db"), m_db}).code, 0);
        sqlite3Command(m_db, sql);

        const ToolRun json =
            tool({QStringLiteral("check"), QStringLiteral("--db"), m_db, QStringLiteral("--json")});
        QCOMPARE(json.code, 1);
        // Looks for the kind among all those reported, because one change can lead to more than
        // one finding: a row moved to another number also leaves a gap.
        QVERIFY2(checkKinds(json).contains(kind), qPrintable(json.out));
        if (row > 0)
            QCOMPARE(firstRow(json, kind), row);
        // Taken before any save or upgrade; its advice is looked at further down, when the file
        // may already have changed.
        const ToolRun text = tool({QStringLiteral("check"), QStringLiteral("--db"), m_db});
        QCOMPARE(text.code, 1);

        // The program's own save (a course added through the record set, as the course dialog
        // adds it), and the tool's.
        const auto saveCourse = [this]() -> QString {
            // The connection is declared before the record set, so the record set is destroyed
            // first and never outlives the connection it came from.
            const std::unique_ptr<data::Connection> connection = admin::openDatabase(m_db);
            std::unique_ptr<data::Recordset> courses =
                connection->openTable(QStringLiteral("课程"));
            try {
                courses->addNew();
                courses->setValue(QStringLiteral("课程号"), QStringLiteral("C77"));
                courses->update();
            } catch (const data::DbError& error) {
                // The reason is returned as text, while an empty string means the course was
                // saved.
                return error.description();
            }
            return QString();
        };
        const QString refused = saveCourse();
        const ToolRun added = tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                                    QStringLiteral("--password-stdin"), QStringLiteral("丁")},
                                   "Wort-1\n");
        // A broken chain or numbering is reported but does not stop the work: both the course and
        // the account are still saved, and check goes on failing afterwards.
        if (!savesRefused) {
            QCOMPARE(refused, QString());
            QCOMPARE(added.code, 0);
            // Nothing a save does hides the finding, and no number is used twice.
            QCOMPARE(tool({QStringLiteral("check"), QStringLiteral("--db"), m_db}).code, 1);
            return;
        }
        QVERIFY2(refused.contains(QStringLiteral("触发器")) &&
                     refused.contains(QStringLiteral("没有保存")) &&
                     refused.contains(QStringLiteral("taruvio-admin upgrade")),
                 qPrintable(refused));
        QCOMPARE(added.code, 1);
        QVERIFY2(added.err.contains(QStringLiteral("触发器")), qPrintable(added.err));
        QVERIFY2(text.out.contains(QStringLiteral("taruvio-admin upgrade")), qPrintable(text.out));
        // Nothing was written, nor the triggers made again behind the administrator's back.
        QCOMPARE(historyOf(m_db).size(), 3);
        QCOMPARE(tool({QStringLiteral("check"), QStringLiteral("--db"), m_db}).code, 1);

        // upgrade is the explicit step that makes the triggers again, and it records that it did
        // so.
        const ToolRun upgraded = tool({QStringLiteral("upgrade"), QStringLiteral("--db"), m_db});
        QVERIFY2(upgraded.code == 0, qPrintable(upgraded.out + upgraded.err));
        QVERIFY2(upgraded.out.contains(QStringLiteral("已重新建立触发器")), qPrintable(upgraded.out));
        const QList<HistoryRow> rows = historyOf(m_db);
        // The three accounts and the 升级 row; neither refused save has left anything.
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows.last().operation, QStringLiteral("升级"));
        QVERIFY(rows.last().newValues.contains(QStringLiteral("重新建立的触发器")));
        const ToolRun after = tool({QStringLiteral("check"), QStringLiteral("--db"), m_db});
        QVERIFY2(after.code == 0, qPrintable(after.out));
        // The same course that was refused before is now accepted.
        QCOMPARE(saveCourse(), QString());
    }

    // A row the newest backup holds, changed afterwards, and its hash made to fit: the chain
    // alone cannot tell, the backup can.
    void rowChangedAfterTheNewestBackupIsFound() {
        for (const char* name : {"甲", "乙", "丙"})
            QVERIFY(tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                          QStringLiteral("--password-stdin"), QString::fromUtf8(name)},
                         "Wort-1\n")
                        .code == 0);
        const QString backups = m_dir.filePath(QStringLiteral("backups"));
        // Backups of an earlier run in this folder would be candidates for the newest one, which
        // check compares with.
        QDir(backups).removeRecursively();
        QCOMPARE(tool({QStringLiteral("backup"), QStringLiteral("--db"), m_db}).code, 0);
        // Adds a fourth row that the backup does not have. The check after it must still pass,
        // since a history that has only grown agrees with its backup.
        QVERIFY(tool({QStringLiteral("add-user"), QStringLiteral("--db"), m_db,
                      QStringLiteral("--password-stdin"), QStringLiteral("丁")},
                     "Wort-1\n")
                    .code == 0);
        QCOMPARE(tool({QStringLiteral("check"), QStringLiteral("--db"), m_db}).code, 0);
        // Every row from the second on rewritten, and chained again as the program would.
        QList<QVariantList> kept;
        {
            const QString name = QStringLiteral("history-rewriter");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(m_db);
                QVERIFY(db.open());
                QSqlQuery q(db);
                // The nine columns are read in the order that rowHash() and the insert statement
                // expect.
                QVERIFY(q.exec(QStringLiteral("SELECT 时间, 用户, 表名, 操作, 学号, 课程号, 课程名称, "
                                              "旧值, 新值 FROM 修改记录 ORDER BY 序号")));
                while (q.next()) {
                    QVariantList row;
                    for (int i = 0; i < 9; ++i)
                        row << q.value(i);
                    kept << row;
                }
                // Both indexes count from 0: kept[1] is the row with 序号 2, and cell 1 in it is 用户.
                kept[1][1] = QStringLiteral("admin1");
                // Only the trigger against deleting is in the way, because the rows are deleted
                // and inserted again, never updated.
                QVERIFY(q.exec(QStringLiteral("DROP TRIGGER 修改记录_不能删除")));
                QVERIFY(q.exec(QStringLiteral("DELETE FROM 修改记录 WHERE 序号 > 1")));
                // Row 1 is the only one left, so no order is needed. Its unchanged hash is where
                // the new chain starts.
                QVERIFY(q.exec(QStringLiteral("SELECT 散列 FROM 修改记录")) && q.next());
                QString previous = q.value(0).toString();
                // Runs over the numbers 2 to 4, with row n at index n - 1. Each hash becomes the
                // previous one of the next round, so a row's hash must be made before the row
                // after it.
                for (qint64 n = 2; n <= kept.size(); ++n) {
                    previous = data::history::rowHash(n, kept.at(n - 1), previous);
                    QVERIFY(q.prepare(data::history::Chain::statement()));
                    for (int i = 0; i < 9; ++i)
                        q.bindValue(i, kept.at(n - 1).at(i));
                    q.bindValue(9, previous);
                    q.bindValue(10, n);
                    QVERIFY(q.exec());
                }
                // Puts back the trigger dropped above. This relies on the one against deleting
                // being the last in the list.
                QVERIFY(q.exec(data::history::fileTriggers().last().statement));
                q = QSqlQuery();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        }
        const ToolRun json =
            tool({QStringLiteral("check"), QStringLiteral("--db"), m_db, QStringLiteral("--json")});
        QCOMPARE(json.code, 1);
        // The complete list is compared: triggers, numbering and chain must raise nothing, so that
        // the backup is what finds the change.
        QCOMPARE(checkKinds(json), QStringList{QStringLiteral("history-differs-from-backup")});
        // Row 1 was left alone and row 2 has the other user, so 2 is the first that differs from
        // the backup.
        QCOMPARE(firstRow(json, QStringLiteral("history-differs-from-backup")), qint64(2));
        // The next test makes a new database under the same path, and its history would be
        // compared with these backups.
        QDir(backups).removeRecursively();
    }

    // A file of an older version: its history table without 序号 and 散列 (the statements that
    // version ran). check says so; upgrade keeps every row, number and content, and chains
    // them; the program's first change would do the same in its own transaction.
    void olderHistoryIsChainedWithEveryRowKept_data() {
        QTest::addColumn<bool>("byTheProgram");
        QTest::newRow("upgrade") << false;
        QTest::newRow("the program's first change") << true;
    }
    void olderHistoryIsChainedWithEveryRowKept() {
        QFETCH(bool, byTheProgram);
        // Dropping the table also drops its triggers, so both are made again here with the usual
        // text. The three rows are an add, a change and a delete of one student, so NULL occurs in
        // the old values as well as in the new ones.
        const QString olderSchema = QStringLiteral(
            "DROP TABLE 修改记录; DELETE FROM sqlite_sequence; "
            "CREATE TABLE \"修改记录\" (\"时间\" TEXT, \"用户\" TEXT, \"表名\" TEXT, \"操作\" TEXT, "
            "\"学号\" TEXT, \"课程号\" TEXT, \"课程名称\" TEXT, \"旧值\" TEXT, \"新值\" TEXT); "
            "CREATE INDEX 修改记录_学号 ON 修改记录 (学号); "
            "CREATE INDEX 修改记录_时间 ON 修改记录 (时间); "
            "CREATE TRIGGER 修改记录_不能修改 BEFORE UPDATE ON 修改记录 BEGIN SELECT "
            "RAISE(ABORT, '修改记录只能添加,不能修改或删除'); END; "
            "CREATE TRIGGER 修改记录_不能删除 BEFORE DELETE ON 修改记录 BEGIN SELECT "
            "RAISE(ABORT, '修改记录只能添加,不能修改或删除'); END; "
            "INSERT INTO 修改记录 VALUES ('2025-03-01 08:00:00', 'admin', '学生', '添加', 'S1', "
            "NULL, NULL, NULL, '{\"学号\":\"S1\"}'); "
            "INSERT INTO 修改记录 VALUES ('2025-03-01 08:01:00', 'admin', '学生', '修改', 'S1', "
            "NULL, NULL, '{\"名字\":\"\"}', '{\"名字\":\"张三\"}'); "
            "INSERT INTO 修改记录 VALUES ('2025-03-02 09:00:00', 'admin', '学生', '删除', 'S1', "
            "NULL, NULL, '{\"学号\":\"S1\",\"名字\":\"张三\"}', NULL)");
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            QSKIP("The sqlite3 command (Debian package sqlite3) is not installed.");
        // The script has many statements, which execOn() could not run in one call.
        sqlite3Command(m_db, olderSchema);
        const QList<HistoryRow> before = historyOf(m_db);
        QCOMPARE(before.size(), 3);
        const ToolRun json =
            tool({QStringLiteral("check"), QStringLiteral("--db"), m_db, QStringLiteral("--json")});
        QCOMPARE(json.code, 1);
        // Nothing else is reported: the triggers are in place and the rows have the right shape,
        // only the chain is lacking.
        QCOMPARE(checkKinds(json), QStringList{QStringLiteral("history-not-chained")});

        // The first way opens the file as the program does and saves a course; converting the
        // history is then a side effect of that update().
        if (byTheProgram) {
            const std::unique_ptr<data::Connection> connection = admin::openDatabase(m_db);
            std::unique_ptr<data::Recordset> courses =
                connection->openTable(QStringLiteral("课程"));
            courses->addNew();
            courses->setValue(QStringLiteral("课程号"), QStringLiteral("C01"));
            courses->update();
        } else {
            const ToolRun run = tool({QStringLiteral("upgrade"), QStringLiteral("--db"), m_db});
            QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
            QVERIFY2(run.out.contains(QStringLiteral("3 行")), qPrintable(run.out));
        }
        const QList<HistoryRow> rows = historyOf(m_db);
        // Three old rows and the 升级 row make four; the program's own change adds a fifth.
        QCOMPARE(rows.size(), byTheProgram ? 5 : 4);
        // The old rows must come first and in the same order, so they are compared position by
        // position with what was read before the conversion.
        for (int i = 0; i < before.size(); ++i) {
            QCOMPARE(rows.at(i).who, before.at(i).who);
            QCOMPARE(rows.at(i).operation, before.at(i).operation);
            QCOMPARE(rows.at(i).key, before.at(i).key);
            QCOMPARE(rows.at(i).oldValues, before.at(i).oldValues);
            QCOMPARE(rows.at(i).newValues, before.at(i).newValues);
        }
        QCOMPARE(rows.at(3).operation, QStringLiteral("升级"));
        QCOMPARE(rows.at(3).newValues.value(QStringLiteral("行数")).toInt(), 3);
        // The conversion is recorded before the change that set it off, so the course comes last.
        if (byTheProgram)
            QCOMPARE(rows.at(4).operation, QStringLiteral("添加"));
        const ToolRun after = tool({QStringLiteral("check"), QStringLiteral("--db"), m_db});
        QVERIFY2(after.code == 0, qPrintable(after.out));
        // The triggers hold on the chained table.
        const ToolRun again = tool({QStringLiteral("upgrade"), QStringLiteral("--db"), m_db});
        // Run on a converted file, upgrade finds nothing left to do, also when it was the program
        // that converted it.
        QCOMPARE(again.code, 0);
        QVERIFY2(again.out.contains(QStringLiteral("不需要升级")), qPrintable(again.out));
        // Empties the backups folder for the tests that follow, whose check would look at what
        // lies there. If the folder does not exist, the list is empty and nothing happens.
        for (const QString& file : QDir(m_dir.path() + QStringLiteral("/backups")).entryList(QDir::Files))
            QFile::remove(m_dir.filePath(QStringLiteral("backups/") + file));
    }
};

// Uses a QCoreApplication, so the tests run without a display. The moc file is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHistoryAdmin)
#include "tst_history_admin.moc"
