// The schema's versions as the operator meets them: a file of each older version judged by what
// it holds, its first write bringing it to the newest in that write's own transaction (rolled
// back, the old version stays whole), taruvio-admin upgrade doing the same after a backup with
// every row kept, and a file of a newer version refused by the tool and by the program's save.
#include "data/History.h"
#include "schema/Versions.h"
#include "support/AdminTool.h"
#include "toolcore/AdminOps.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString Tool = AdminTool;

// Stops the whole run through qFatal when no version can be read, so callers can compare a plain
// number and never take a failed read for one.
int versionOf(const QSqlDatabase& db) {
    QString error;
    const std::optional<int> version =
        data::schema::readVersion(data::history::runOn(db), false, &error);
    if (!version)
        qFatal("no version: %s", qPrintable(error));
    return *version;
}

} // namespace

// Qt runs init() before each test function and each of its data rows, so every run starts on a
// path of its own. The files all lie in the one temporary directory, so the backups folder beside
// them is shared by the runs.
class TstVersions : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Only a path: the file comes into being when makeOlder() or admin::createDatabase() writes
    // it.
    QString m_db;
    // Numbers both the connections and the files and only grows, so no name comes twice. In a full
    // run the first init() takes 1 (db5-1.mdb), makeOlder() opens versions-2, the test itself
    // versions-3, and the next init() names db5-4.mdb.
    int m_connections = 0;

    // A connection of the test's own, opened on a file that may not exist yet.
    QSqlDatabase open(const QString& path) {
        // Adding a connection under a name already in use would replace the earlier one, hence the
        // fresh number.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"),
                                                    QStringLiteral("versions-%1").arg(++m_connections));
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
        return db;
    }
    // The handle is passed by value, but copies share one connection, so a statement run here
    // falls into whatever transaction the caller has open.
    static void exec(QSqlDatabase db, const QString& sql) {
        QSqlQuery q(db);
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    }
    // What an older version's program left: its steps, a row in each table, no version recorded.
    void makeOlder(const QString& path, int version) {
        QSqlDatabase db = open(path);
        // The steps build on each other and run in ascending order: a file of version 2 gets step
        // 2 only after step 1.
        for (int v = data::schema::FirstVersion; v <= version; ++v)
            for (const QString& statement : data::schema::stepStatements(v, false))
                exec(db, statement);
        exec(db, QStringLiteral("INSERT INTO 学生 (学号, 名字, 班级, 出生年月) VALUES "
                                "('2001', '李明', '一班', '2008-03-01')"));
        // This insert and the two after it name no columns, so their values must match each
        // table's columns in number and order.
        exec(db, QStringLiteral("INSERT INTO 课程 VALUES ('C1', '语文', '王老师')"));
        exec(db, QStringLiteral("INSERT INTO 学生与课程 VALUES ('C1', '2001', 86.5, '语文', '良好')"));
        exec(db, QStringLiteral("INSERT INTO 超级用户 VALUES ('admin', 'x')"));
        db.close();
    }
    // Reads only the tables the first version had, so what an upgrade adds elsewhere (the school's
    // details, its own history row) does not disturb a comparison of before and after. Ordering by
    // rowid keeps the lists comparable.
    QStringList rowsOf(const QString& path) {
        DbReader reader(path, DbReader::Mode::ReadOnly);
        QStringList rows;
        for (const data::schema::Table& t : data::schema::tables(data::schema::FirstVersion))
            rows << reader.rowTexts(QStringLiteral("SELECT * FROM %1 ORDER BY rowid")
                                        .arg(data::quoteIdentifier(t.name)));
        return rows;
    }
    QStringList upgradeRows(const QString& path) {
        DbReader reader(path, DbReader::Mode::ReadOnly);
        return reader.rowTexts(QStringLiteral("SELECT 新值 FROM 修改记录 WHERE 操作 = '升级'"));
    }

private slots:
    void init() {
        m_db = m_dir.filePath(QStringLiteral("db5-%1.mdb").arg(++m_connections));
    }

    // "made" is the last step run on the file, "recorded" the user_version then set, with 0 for
    // none. The last two rows hold the tables of version 2 but record 3 and 9: the recorded number
    // wins over the tables, and a newer one is reported rather than refused at this point.
    void judgedByWhatItHolds_data() {
        QTest::addColumn<int>("made");
        QTest::addColumn<int>("recorded");
        QTest::addColumn<int>("judged");
        QTest::newRow("the four tables") << 1 << 0 << 1;
        QTest::newRow("with the history") << 2 << 0 << 2;
        QTest::newRow("recorded") << 2 << 3 << 3;
        QTest::newRow("newer") << 2 << 9 << 9;
    }
    void judgedByWhatItHolds() {
        QFETCH(int, made);
        QFETCH(int, recorded);
        QFETCH(int, judged);
        makeOlder(m_db, made);
        QSqlDatabase db = open(m_db);
        // SQLite's user_version is 0 until set, so a row with 0 leaves the file as makeOlder()
        // made it.
        if (recorded)
            exec(db, QStringLiteral("PRAGMA user_version = %1").arg(recorded));
        QCOMPARE(versionOf(db), judged);
    }

    void createdAtTheNewest() {
        admin::createDatabase(m_db);
        DbReader reader(m_db, DbReader::Mode::ReadOnly);
        QCOMPARE(reader.rows(QStringLiteral("PRAGMA user_version")).value(0).value(0).toInt(),
                 data::schema::CurrentVersion);
        // One row comes back per column in the table's order, so this checks the order too; a
        // missing table would give an empty list.
        QCOMPARE(reader.rowTexts(QStringLiteral("SELECT name FROM pragma_table_info('学校信息')")),
                 (QStringList{QStringLiteral("学校名称"), QStringLiteral("签发部门")}));
    }

    // The first write's own transaction carries the upgrade: rolled back, nothing of it stays.
    void firstWriteUpgradesInItsTransaction_data() {
        QTest::addColumn<int>("made");
        QTest::newRow("version 1") << 1;
        QTest::newRow("version 2") << 2;
    }
    void firstWriteUpgradesInItsTransaction() {
        QFETCH(int, made);
        makeOlder(m_db, made);
        const QStringList before = rowsOf(m_db);
        QSqlDatabase db = open(m_db);
        // The rolled-back pass must come first: it leaves the file old for the second pass, whose
        // commit cannot be undone.
        for (const bool keep : {false, true}) {
            QCOMPARE(data::history::begin(db), QString());
            data::history::Chain chain;
            QCOMPARE(chain.start(data::history::runOn(db)), QString());
            // Read on the same connection, since the upgrade is not yet committed and no other
            // would see it.
            QCOMPARE(versionOf(db), data::schema::CurrentVersion);
            QVERIFY(keep ? db.commit() : db.rollback());
            QCOMPARE(versionOf(db), keep ? data::schema::CurrentVersion : made);
            QCOMPARE(db.tables().contains(data::schema::SchoolDetails), keep);
        }
        db.close();
        QCOMPARE(rowsOf(m_db), before);
        const QStringList upgrades = upgradeRows(m_db);
        // Exactly one row: the pass that was rolled back left none in the history.
        QCOMPARE(upgrades.size(), 1);
        // The target version is written out as 3 here and in the tool's message below, so a change
        // of CurrentVersion needs both texts changed.
        QVERIFY2(upgrades.first().contains(QStringLiteral("第 %1 版升级到第 3 版").arg(made)),
                 qPrintable(upgrades.first()));
    }

    void adminUpgradeKeepsEveryRow_data() { firstWriteUpgradesInItsTransaction_data(); }
    void adminUpgradeKeepsEveryRow() {
        QFETCH(int, made);
        makeOlder(m_db, made);
        const QStringList before = rowsOf(m_db);
        const ToolRun check = runAdmin({QStringLiteral("check"), QStringLiteral("--db"), m_db});
        QVERIFY2(check.code == 0, qPrintable(check.out + check.err));
        QVERIFY2(check.out.contains(QStringLiteral("第 %1 版").arg(made)), qPrintable(check.out));
        const ToolRun run = runAdmin({QStringLiteral("upgrade"), QStringLiteral("--db"), m_db});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        // Naming the old version as the starting point also shows that the check before it
        // upgraded nothing.
        QVERIFY2(run.out.contains(QStringLiteral("从第 %1 版升级到第 3 版").arg(made)),
                 qPrintable(run.out));
        QCOMPARE(rowsOf(m_db), before);
        QCOMPARE(upgradeRows(m_db).size(), 1);
        // The backup beside the others holds the old version whole.
        const QStringList backups = QDir(m_dir.filePath(QStringLiteral("backups")))
                                        .entryList({QStringLiteral("*.mdb")}, QDir::Files,
                                                   QDir::Time);
        QVERIFY(!backups.isEmpty());
        const QString backup = m_dir.filePath(QStringLiteral("backups/") + backups.first());
        QCOMPARE(rowsOf(backup), before);
        {
            QSqlDatabase old = open(backup);
            // Still the old version, so the copy was taken before the upgrade wrote anything.
            QCOMPARE(versionOf(old), made);
        }
        const ToolRun again = runAdmin({QStringLiteral("upgrade"), QStringLiteral("--db"), m_db});
        QVERIFY2(again.code == 0 && again.out.contains(QStringLiteral("不需要升级")),
                 qPrintable(again.out + again.err));
        const ToolRun after = runAdmin({QStringLiteral("check"), QStringLiteral("--db"), m_db});
        QVERIFY2(after.code == 0, qPrintable(after.out + after.err));
    }

    // Nothing this program does to a newer file could be trusted: the tool and the save say so.
    void newerVersionRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("check") << QStringList{QStringLiteral("check")};
        QTest::newRow("upgrade") << QStringList{QStringLiteral("upgrade")};
        QTest::newRow("backup") << QStringList{QStringLiteral("backup")};
        QTest::newRow("add-user") << QStringList{QStringLiteral("add-user"),
                                                 QStringLiteral("--password-stdin"),
                                                 QStringLiteral("新老师")};
    }
    void newerVersionRefused() {
        QFETCH(QStringList, arguments);
        makeOlder(m_db, 2);
        {
            QSqlDatabase db = open(m_db);
            exec(db, QStringLiteral("PRAGMA user_version = 9"));
        }
        const QStringList before = rowsOf(m_db);
        // Every command is given the password line, though only add-user is told to read it.
        const ToolRun run =
            runAdmin(arguments + QStringList{QStringLiteral("--db"), m_db}, "Mein-Wort\n");
        QVERIFY2(run.code != 0, qPrintable(run.out));
        // Both outputs are searched together, so the test does not settle which of them carries
        // the refusal.
        QVERIFY2((run.out + run.err).contains(QStringLiteral("较新的版本(第 9 版)")),
                 qPrintable(run.out + run.err));
        QVERIFY2((run.out + run.err).contains(QStringLiteral("请升级本程序")),
                 qPrintable(run.out + run.err));
        QCOMPARE(rowsOf(m_db), before);
        // The program's save begins the same way.
        QSqlDatabase db = open(m_db);
        // Beginning succeeds even on a newer file; the refusal comes from the chain's start, as
        // its error text.
        QCOMPARE(data::history::begin(db), QString());
        data::history::Chain chain;
        QVERIFY(chain.start(data::history::runOn(db)).contains(QStringLiteral("第 9 版")));
        db.rollback();
    }
};

// The tests need an event loop's application object but no windows, so they run without a display.
QTEST_GUILESS_MAIN(TstVersions)
#include "tst_versions.moc"
