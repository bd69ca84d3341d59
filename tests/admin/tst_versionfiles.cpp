// The files older versions of the tool made (tests/admin/versions), through every command that
// takes one, as the operator runs them: checked, backed up, imported into, restored and
// upgraded on a file; migrated, backed up, checked and restored on a server. Every row of the
// school's tables and of the history is compared with the file's own before and after.
#include "data/History.h"
#include "schema/Versions.h"
#include "support/AdminTool.h"
#include "support/PgServer.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A fresh copy of the file each time: the engine opens a file in write-ahead mode with its
// -shm beside it, which must never land in the source tree, and no test sees another's changes.
QString fixture(int version) {
    static QTemporaryDir copies;
    static int made = 0;
    const QString source =
        QStringLiteral(TARUVIO_SOURCE_DIR "/tests/admin/versions/db5-v%1.mdb").arg(version);
    const QString copy = copies.filePath(QStringLiteral("%1-db5-v%2.mdb").arg(++made).arg(version));
    if (!QFile::copy(source, copy))
        qFatal("cannot copy %s", qPrintable(source));
    return copy;
}

// Every row the old file holds, table by table in the order written: the four tables, then the
// history's columns of the old form (its chain comes later).
QStringList rowsOf(const QString& path) {
    DbReader reader(path, DbReader::Mode::ReadOnly);
    QStringList rows;
    for (const data::schema::Table& t : data::schema::tables(data::schema::FirstVersion)) {
        rows << QStringLiteral("== ") + t.name;
        rows << reader.rowTexts(
            QStringLiteral("SELECT * FROM %1 ORDER BY rowid").arg(data::quoteIdentifier(t.name)));
    }
    if (reader.db().tables().contains(data::history::Table)) {
        QStringList columns;
        for (const data::schema::Column& c : data::history::table().columns)
            columns << data::quoteIdentifier(c.name);
        rows << QStringLiteral("== ") + data::history::Table;
        rows << reader.rowTexts(QStringLiteral("SELECT %1 FROM 修改记录 WHERE 操作 <> '升级' "
                                               "ORDER BY rowid")
                                    .arg(columns.join(QLatin1String(", "))));
    }
    return rows;
}

int versionOf(const QString& path) {
    DbReader reader(path, DbReader::Mode::ReadOnly);
    QString error;
    const std::optional<int> version =
        data::schema::readVersion(data::history::runOn(reader.db()), false, &error);
    if (!version)
        qFatal("no version: %s", qPrintable(error));
    return *version;
}

QString newestBackup(const QString& folder) {
    const QStringList names =
        QDir(folder).entryList({QStringLiteral("db5-*.mdb")}, QDir::Files, QDir::Name);
    return names.isEmpty() ? QString() : QDir(folder).filePath(names.last());
}

#define RUN_OK(run)                                                                            \
    QVERIFY2((run).code == 0, qPrintable((run).out + (run).err))

} // namespace

class TstVersionFiles : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_db;

    QStringList onServer(const TestDatabase& server, const QStringList& arguments) const {
        return arguments + QStringList{QStringLiteral("--server"), server.serverUrl(),
                                       QStringLiteral("--user"), PgServer::shared()->user()};
    }

private slots:
    void initTestCase() {
        TARUVIO_REQUIRE_ENGINE();
        for (int v : {1, 2})
            QVERIFY2(QFile::exists(fixture(v)), qPrintable(fixture(v)));
    }
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        m_db = m_dir->filePath(QStringLiteral("db5.mdb"));
    }

    void onAFile_data() {
        QTest::addColumn<int>("version");
        QTest::newRow("version 1") << 1;
        QTest::newRow("version 2") << 2;
    }
    void onAFile() {
        if (TestDatabase::onServer())
            QSKIP("the file's commands (tst_versionfiles)");
        QFETCH(int, version);
        QVERIFY(QFile::copy(fixture(version), m_db));
        QFile::setPermissions(m_db, QFile::ReadOwner | QFile::WriteOwner);
        const QStringList before = rowsOf(m_db);

        const ToolRun check = runAdmin({QStringLiteral("check"), QStringLiteral("--db"), m_db});
        RUN_OK(check);
        QVERIFY2(check.out.contains(QStringLiteral("第 %1 版").arg(version)), qPrintable(check.out));
        QCOMPARE(versionOf(m_db), version); // check reads only

        // Each command says which version it found.
        const QString found = QStringLiteral("旧的第 %1 版").arg(version);
        const ToolRun backedUp = runAdmin({QStringLiteral("backup"), QStringLiteral("--db"), m_db});
        RUN_OK(backedUp);
        QVERIFY2(backedUp.out.contains(found), qPrintable(backedUp.out));
        const QString backup = newestBackup(m_dir->filePath(QStringLiteral("backups")));
        QVERIFY(!backup.isEmpty());
        QCOMPARE(rowsOf(backup), before);
        QCOMPARE(versionOf(backup), version);

        // The first write brings the file to this version; every row it had stays.
        const QString sheet = m_dir->filePath(QStringLiteral("课程.csv"));
        QFile csv(sheet);
        QVERIFY(csv.open(QIODevice::WriteOnly));
        csv.write(QStringLiteral("课程号,课程名称,授课老师\nX90,书法,陈老师\n").toUtf8());
        csv.close();
        const ToolRun import = runAdmin({QStringLiteral("import-sheet"), sheet,
                                         QStringLiteral("--table"), QStringLiteral("课程"),
                                         QStringLiteral("--db"), m_db});
        RUN_OK(import);
        QVERIFY2(import.out.contains(found), qPrintable(import.out));
        QCOMPARE(versionOf(m_db), data::schema::CurrentVersion);
        QStringList imported = rowsOf(m_db);
        const qsizetype added = imported.indexOf(QStringLiteral("X90|书法|陈老师"));
        QVERIFY(added > 0);
        imported.removeAt(added);
        // The sheet's history rows are new; the old ones come first, as they were.
        QCOMPARE(imported.mid(0, before.size()), before);

        // The backup's rows again; the restore's own row is a write, which upgrades the file.
        const ToolRun restore =
            runAdmin({QStringLiteral("restore"), backup, QStringLiteral("--db"), m_db});
        RUN_OK(restore);
        QVERIFY2(restore.out.contains(found), qPrintable(restore.out));
        QCOMPARE(rowsOf(m_db).mid(0, before.size()), before);
        QCOMPARE(versionOf(m_db), data::schema::CurrentVersion);

        // The old file again, upgraded on demand.
        QVERIFY(QFile::remove(m_db));
        QVERIFY(QFile::copy(fixture(version), m_db));
        QFile::setPermissions(m_db, QFile::ReadOwner | QFile::WriteOwner);
        const ToolRun upgrade = runAdmin({QStringLiteral("upgrade"), QStringLiteral("--db"), m_db});
        RUN_OK(upgrade);
        QCOMPARE(versionOf(m_db), data::schema::CurrentVersion);
        // A file of version 1 gains the history with its one row 升级.
        QCOMPARE(rowsOf(m_db),
                 version == 1 ? before + QStringList{QStringLiteral("== 修改记录")} : before);
        RUN_OK(runAdmin({QStringLiteral("check"), QStringLiteral("--db"), m_db}));
    }

    void onAServer_data() { onAFile_data(); }
    void onAServer() {
        if (!TestDatabase::onServer())
            QSKIP("the server's commands (tst_versionfiles_server)");
        QFETCH(int, version);
        QVERIFY(QFile::copy(fixture(version), m_db));
        QFile::setPermissions(m_db, QFile::ReadOwner | QFile::WriteOwner);
        const QStringList before = rowsOf(m_db);
        TestDatabase server(false);
        // A school's server has its clerks' role: check then has nothing to say of the rights.
        server.exec(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE "
                                   "rolname = 'versions_clerks') THEN CREATE ROLE versions_clerks; "
                                   "END IF; END $$"));
        const ToolRun migrate = runAdmin(
            {QStringLiteral("migrate"), QStringLiteral("--db"), m_db, QStringLiteral("--to"),
             server.serverUrl(), QStringLiteral("--user"), PgServer::shared()->user(),
             QStringLiteral("--clerks"), QStringLiteral("versions_clerks")});
        RUN_OK(migrate);
        QVERIFY2(migrate.out.contains(QStringLiteral("旧的第 %1 版").arg(version)),
                 qPrintable(migrate.out));
        QCOMPARE(versionOf(m_db), version); // the file is left as it was
        QCOMPARE(server.scalar(QStringLiteral("SELECT version FROM taruvio_schema")).toInt(),
                 data::schema::CurrentVersion);
        const ToolRun check = runAdmin(onServer(server, {QStringLiteral("check")}));
        RUN_OK(check);
        QVERIFY2(check.out.contains(QStringLiteral("第 %1 版").arg(data::schema::CurrentVersion)),
                 qPrintable(check.out));

        // The server's rows come back in a backup exactly as the old file held them.
        const QString folder = m_dir->filePath(QStringLiteral("server-backups"));
        RUN_OK(runAdmin(onServer(server, {QStringLiteral("backup"), QStringLiteral("--to"), folder})));
        const QString backup = newestBackup(folder);
        QVERIFY(!backup.isEmpty());
        QCOMPARE(rowsOf(backup).mid(0, before.size()), before);

        // The old file restored as a backup: its rows again, into the server of this version.
        server.exec(QStringLiteral("INSERT INTO 课程 (课程号, 课程名称, 授课老师) VALUES "
                                   "('X90', '书法', '陈老师')"));
        RUN_OK(runAdmin(onServer(server, {QStringLiteral("restore"), m_db})));
        QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 课程 WHERE 课程号 = 'X90'"))
                     .toInt(),
                 0);
        RUN_OK(runAdmin(onServer(server, {QStringLiteral("backup"), QStringLiteral("--to"), folder})));
        QCOMPARE(rowsOf(newestBackup(folder)).mid(0, before.size()), before);
    }

    // The owner's upgrade is a server's only way to a newer version: once, with its history row.
    void serverUpgradedByItsOwner() {
        if (!TestDatabase::onServer())
            QSKIP("a server's upgrade (tst_versionfiles_server)");
        TestDatabase server;
        server.addStudent(QStringLiteral("2024001"));
        // As version 2 left it: no school's details, no version recorded.
        server.exec(QStringLiteral("DROP TABLE 学校信息"));
        server.exec(QStringLiteral("DELETE FROM taruvio_schema"));
        const ToolRun check = runAdmin(onServer(server, {QStringLiteral("check")}));
        QVERIFY2(check.out.contains(QStringLiteral("第 2 版")), qPrintable(check.out + check.err));
        const ToolRun run = runAdmin(onServer(server, {QStringLiteral("upgrade")}));
        RUN_OK(run);
        QVERIFY2(run.out.contains(QStringLiteral("从第 2 版升级到第 3 版")), qPrintable(run.out));
        QCOMPARE(server.scalar(QStringLiteral("SELECT version FROM taruvio_schema")).toInt(),
                 data::schema::CurrentVersion);
        QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 学校信息")).toInt(), 0);
        QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 修改记录 WHERE 操作 = '升级'"))
                     .toInt(),
                 1);
        QCOMPARE(server.rows(QStringLiteral("SELECT 学号 FROM 学生")),
                 QStringList{QStringLiteral("2024001")});
        const ToolRun again = runAdmin(onServer(server, {QStringLiteral("upgrade")}));
        QVERIFY2(again.code == 0 && again.out.contains(QStringLiteral("不需要升级")),
                 qPrintable(again.out + again.err));
    }

    // Nothing the tool does to a newer server's database could be trusted.
    void newerServerRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("check") << QStringList{QStringLiteral("check")};
        QTest::newRow("upgrade") << QStringList{QStringLiteral("upgrade")};
        QTest::newRow("backup") << QStringList{QStringLiteral("backup"), QStringLiteral("--to"),
                                               QStringLiteral("newer-backups")};
        QTest::newRow("add-user") << QStringList{QStringLiteral("add-user"),
                                                 QStringLiteral("--password-stdin"),
                                                 QStringLiteral("新老师")};
        QTest::newRow("restore") << QStringList{QStringLiteral("restore"), fixture(2)};
    }
    void newerServerRefused() {
        if (!TestDatabase::onServer())
            QSKIP("a server's refusals (tst_versionfiles_server)");
        QFETCH(QStringList, arguments);
        TestDatabase server;
        server.addStudent(QStringLiteral("2024001"));
        server.exec(QStringLiteral("UPDATE taruvio_schema SET version = 9"));
        const ToolRun run =
            runProgram(AdminTool, onServer(server, arguments), "Mein-Wort\n", m_dir->path());
        QVERIFY2(run.code != 0, qPrintable(run.out));
        QVERIFY2((run.out + run.err).contains(QStringLiteral("较新的版本(第 9 版)")),
                 qPrintable(run.out + run.err));
        QCOMPARE(server.rows(QStringLiteral("SELECT 学号 FROM 学生")),
                 QStringList{QStringLiteral("2024001")});
        QCOMPARE(server.scalar(QStringLiteral("SELECT count(*) FROM 超级用户")).toInt(), 0);
    }
};

QTEST_GUILESS_MAIN(TstVersionFiles)
#include "tst_versionfiles.moc"
