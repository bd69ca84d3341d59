// taruvio-admin restore as the operator meets it: the real tool on small files in a temporary
// directory, judged by what an operator sees afterwards (the exit code, the message, the files
// left and their modes). In tst_restore_server the server cases (server*) run on a server.
#include "schema/Schema.h"
#include "data/Values.h"
#include "support/AdminTool.h"
#include "support/FileSizeLimit.h"
#include "support/PgServer.h"
#include "support/TestDatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Tool = AdminTool;
const char* const Tables[] = {"学生", "课程", "学生与课程", "超级用户"};

// The tool as it is, or as an ordinary account (root reads and writes every file).
ToolRun tool(const QStringList& arguments, bool asOrdinaryUser = false) {
    QProcess process;
    if (asOrdinaryUser)
        process.setChildProcessModifier([] {
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(99);
        });
    process.start(Tool, arguments);
    if (!process.waitForStarted() || !process.waitForFinished(60000))
        qFatal("taruvio-admin did not run");
    ToolRun run;
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.code = run.crashed ? -1 : process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// Every row of the four tables with its row number, in their order, as another program reads
// them (closing as the only user, it leaves no log beside the file): two files hold the same
// data under the same numbers when these match.
QStringList numberedRows(const QString& path) {
    QStringList all;
    const QString name = QStringLiteral("rows");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!QFileInfo::exists(path) || !db.open())
            qFatal("cannot open %s", qPrintable(path));
        for (const char* table : Tables) {
            all << QStringLiteral("== ") + QString::fromUtf8(table);
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT *, rowid FROM \"%1\" ORDER BY rowid")
                            .arg(QString::fromUtf8(table))))
                qFatal("%s", qPrintable(q.lastError().text()));
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << (q.value(i).isNull() ? QStringLiteral("<null>")
                                                : data::displayText(q.value(i)));
                all << row.join(QLatin1Char('|'));
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return all;
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

void setMode(const QString& path, mode_t mode) {
    if (::chmod(QFile::encodeName(path).constData(), mode) != 0)
        qFatal("cannot chmod %s", qPrintable(path));
}

// The files a restore keeps of the old database, by name.
QStringList keptIn(const QString& directory) {
    return QDir(directory).entryList({QStringLiteral("db5-before-restore-*")},
                                     QDir::AllEntries | QDir::Hidden, QDir::Name);
}

// A file the engine cannot read as a database, made from the backup's own bytes.
QByteArray damagedFrom(const QByteArray& sound, const QString& damage) {
    if (damage == QLatin1String("garbage"))
        return QByteArray(8192, 'x');
    if (damage == QLatin1String("truncated"))
        return sound.left(8192);
    QByteArray bytes = sound;
    // Pages 3 to 6 overwritten, the header left sound.
    for (int i = 2 * 4096; i < 6 * 4096 && i < bytes.size(); ++i)
        bytes[i] = char(0x5A);
    return bytes;
}

} // namespace

class RestoreToolTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_db;
    QString m_backup;

    QString file(const QString& name) const { return m_dir->filePath(name); }

    QStringList restore(const QString& db) const {
        return {QStringLiteral("restore"), m_backup, QStringLiteral("--db"), db};
    }

private slots:
    // The server cases (server*) run in tst_restore_server, the others on files in tst_restore.
    void init() {
        const bool serverCase = QByteArray(QTest::currentTestFunction()).startsWith("server");
        if (serverCase != TestDatabase::onServer())
            QSKIP(serverCase ? "runs on the test server (tst_restore_server)"
                             : "runs on a file (tst_restore)");
        TARUVIO_REQUIRE_ENGINE();
        m_dir = std::make_unique<QTemporaryDir>();
        // A database with the demo's rows and its backup, made by the tool as an office would.
        m_db = file(QStringLiteral("db5.mdb"));
        QCOMPARE(tool({QStringLiteral("init"), QStringLiteral("--db"), m_db}).code, 0);
        QCOMPARE(tool({QStringLiteral("demo"), QStringLiteral("--db"), m_db}).code, 0);
        const QString backups = file(QStringLiteral("backups"));
        QCOMPARE(tool({QStringLiteral("backup"), QStringLiteral("--db"), m_db,
                       QStringLiteral("--to"), backups})
                     .code,
                 0);
        const QStringList made = QDir(backups).entryList({QStringLiteral("db5-*.mdb")});
        QCOMPARE(made.size(), 1);
        m_backup = QDir(backups).filePath(made.first());
        // The database changed since, so a restore shows.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("w"));
        db.setDatabaseName(m_db);
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("DELETE FROM 学生与课程 WHERE rowid % 2 = 0")));
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("w"));
        QVERIFY(numberedRows(m_db) != numberedRows(m_backup));
    }
    void cleanup() {
        if (m_dir)
            setMode(m_dir->path(), 0700);
        m_dir.reset();
    }

    // A damaged db5.mdb is what a restore is for: the engine cannot take it for itself, and
    // that is no sign of another program using it. The damaged file is kept as it was, beside
    // the restored one.
    void restoreReplacesADamagedDatabase_data() {
        QTest::addColumn<QString>("damage");
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("cut short") << "truncated";
        QTest::newRow("damaged pages") << "pages";
    }
    void restoreReplacesADamagedDatabase() {
        QFETCH(QString, damage);
        const QByteArray damaged = damagedFrom(contents(m_db), damage);
        writeFile(m_db, damaged);
        const ToolRun run = tool(restore(m_db));
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(m_db + QStringLiteral("-wal")));
        QCOMPARE(numberedRows(m_db), numberedRows(m_backup));
        const QStringList kept = keptIn(m_dir->path());
        QCOMPARE(kept.size(), 1);
        QVERIFY2(run.out.contains(file(kept.first())), qPrintable(run.out));
        QCOMPARE(contents(file(kept.first())), damaged);
    }

    // Each refusal says why and leaves every file of the directory as it was.
    void restoreRefusalsChangeNothing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("notSaid");
        QTest::newRow("a backup the account may not read") << "unreadable"
                                                           << "不能读取"
                                                           << "空文件";
        QTest::newRow("a directory the account may not write") << "readonly"
                                                               << "写权限"
                                                               << "磁盘空间不足";
        QTest::newRow("full disk") << "full"
                                   << "磁盘空间不足"
                                   << "";
        QTest::newRow("a log the account may not move") << "log"
                                                        << "日志文件"
                                                        << "";
    }
    void restoreRefusalsChangeNothing() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QFETCH(QString, notSaid);
        QString db = m_db;
        bool ordinaryUser = false;
        if (fault == QLatin1String("unreadable")) {
            setMode(m_backup, 0600);
            if (geteuid() == 0) {
                setMode(m_dir->path(), 0755);
                setMode(QFileInfo(m_backup).absolutePath(), 0755);
                ordinaryUser = true;
            } else {
                setMode(m_backup, 0);
            }
        } else if (fault == QLatin1String("readonly")) {
            // The account may read the backup and the database, but not write the directory.
            setMode(m_backup, 0644);
            setMode(QFileInfo(m_backup).absolutePath(), 0755);
            setMode(m_db, 0666);
            ordinaryUser = geteuid() == 0;
            setMode(m_dir->path(), ordinaryUser ? 0755 : 0555);
        } else if (fault == QLatin1String("log")) {
            // The account's damaged file with a log another account left beside it, in a shared
            // directory where each account may move only its own files (the sticky bit): the
            // log cannot go with the kept file, and must never meet the restored one.
            if (geteuid() != 0)
                QSKIP("needs two accounts (run as root)");
            const QString shared = file(QStringLiteral("shared"));
            QVERIFY(QDir().mkdir(shared));
            setMode(shared, 01777);
            db = QDir(shared).filePath(QStringLiteral("db5.mdb"));
            writeFile(db, damagedFrom({}, QStringLiteral("garbage")));
            QCOMPARE(::chown(QFile::encodeName(db).constData(), 65534, 65534), 0);
            writeFile(db + QStringLiteral("-wal"), QByteArray(4096, 'w'));
            setMode(db + QStringLiteral("-wal"), 0666);
            setMode(m_backup, 0644);
            setMode(QFileInfo(m_backup).absolutePath(), 0755);
            setMode(m_dir->path(), 0755);
            ordinaryUser = true;
        }
        const QString directory = QFileInfo(db).absolutePath();
        const QByteArray before = contents(db);
        const QByteArray logBefore = contents(db + QStringLiteral("-wal"));
        const QStringList listing = entries(directory);
        ToolRun run;
        if (fault == QLatin1String("full")) {
            const FileSizeLimit limit(100 * 1024);
            QVERIFY(limit.isSet() && QFileInfo(m_backup).size() > 100 * 1024);
            run = tool(restore(db));
        } else {
            run = tool(restore(db), ordinaryUser);
        }
        QVERIFY2(run.code != 0 && !run.crashed, qPrintable(run.out));
        QVERIFY2(run.err.contains(message) && run.err.contains(QStringLiteral("数据库没有改动")),
                 qPrintable(run.err));
        if (!notSaid.isEmpty())
            QVERIFY2(!run.err.contains(notSaid), qPrintable(run.err));
        QCOMPARE(contents(db), before);
        QCOMPARE(contents(db + QStringLiteral("-wal")), logBefore);
        QCOMPARE(entries(directory), listing);
    }

    // The kept copy of the old file holds the accounts' password hashes: owner-only, whatever
    // mode the old file had; the restored database keeps the old file's mode, so whoever could
    // use the database still can.
    void restoreKeepsTheOldFileOwnerOnly_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("0644") << 0644;
        QTest::newRow("0660, a group's") << 0660;
        QTest::newRow("0600") << 0600;
    }
    void restoreKeepsTheOldFileOwnerOnly() {
        QFETCH(int, mode);
        setMode(m_db, mode_t(mode));
        const QStringList old = numberedRows(m_db);
        const ToolRun run = tool(restore(m_db));
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const QStringList kept = keptIn(m_dir->path());
        QCOMPARE(kept.size(), 1);
        QCOMPARE(numberedRows(file(kept.first())), old);
        QCOMPARE(modeOf(file(kept.first())), mode_t(0600));
        QCOMPARE(modeOf(m_db), mode_t(mode));
    }

    // A second restore within the same second (an operator trying again) keeps the first one's
    // copy and adds its own under another name.
    void restoreNeverReplacesAnEarlierKeptFile() {
        // The copies an earlier restore kept, under every name this one could take from the
        // clock, with a margin.
        const QDateTime now = QDateTime::currentDateTime();
        QStringList earlier;
        for (int second = -2; second <= 60; ++second) {
            const QString name =
                QStringLiteral("db5-before-restore-%1.mdb")
                    .arg(now.addSecs(second).toString(QStringLiteral("yyyyMMdd-HHmmss")));
            writeFile(file(name), name.toUtf8());
            earlier << name;
        }
        const QStringList old = numberedRows(m_db);
        const ToolRun run = tool(restore(m_db));
        QVERIFY2(run.code == 0, qPrintable(run.err));
        for (const QString& name : earlier)
            QCOMPARE(contents(file(name)), name.toUtf8());
        QStringList added = keptIn(m_dir->path());
        for (const QString& name : earlier)
            added.removeOne(name);
        QCOMPARE(added.size(), 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^db5-before-restore-\\d{8}-\\d{6}-2\\.mdb$"))
                     .match(added.first())
                     .hasMatch(),
                 qPrintable(added.first()));
        QVERIFY2(run.out.contains(file(added.first())), qPrintable(run.out));
        QCOMPARE(numberedRows(file(added.first())), old);
        QCOMPARE(numberedRows(m_db), numberedRows(m_backup));
    }

    // A new server database with no tables yet (as its administrator made it): the restore
    // makes the program's tables and fills them, and the server is then one check passes.
    void serverRestoreIntoAnEmptyServer() {
        const TestDatabase server(false);
        const QStringList onServer = {QStringLiteral("--server"), server.serverUrl(),
                                      QStringLiteral("--user"), PgServer::shared()->user()};
        const ToolRun run = tool(QStringList{QStringLiteral("restore"), m_backup} + onServer);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QStringList rows;
        for (const char* table : Tables) {
            rows << QStringLiteral("== ") + QString::fromUtf8(table);
            QSqlQuery q(server.db());
            QVERIFY(q.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY %2")
                               .arg(QString::fromUtf8(table), data::schema::RowIdColumn)));
            while (q.next()) {
                QStringList row;
                for (int i = 0; i < q.record().count(); ++i)
                    row << (q.value(i).isNull() ? QStringLiteral("<null>")
                                                : data::displayText(q.value(i)));
                rows << row.join(QLatin1Char('|'));
            }
        }
        QCOMPARE(rows, numberedRows(m_backup));
        // Whole; restored without a clerks' role, which check says.
        const ToolRun checked = tool(QStringList{QStringLiteral("check")} + onServer);
        QVERIFY2(checked.code == 1 && checked.out.contains(QStringLiteral("发现 1 类问题")) &&
                     checked.out.contains(QStringLiteral("服务器上没有职员的角色")),
                 qPrintable(checked.out + checked.err));

        // A restore over the server's data signs out every sign-in given for the accounts it
        // replaces; the counts of failed sign-ins, which are about names, stay.
        QSqlQuery owner(server.db());
        QVERIFY2(owner.exec(QStringLiteral(
                     "INSERT INTO taruvio_sign_in_sessions VALUES (1, sha256('m'), 1, 'alt', "
                     "sha256('h'), 'clerk', now())")),
                 qPrintable(owner.lastError().text()));
        QVERIFY(owner.exec(QStringLiteral(
            "INSERT INTO taruvio_sign_in_counts VALUES ('alt', 'clerk', 3, now())")));
        const ToolRun again = tool(QStringList{QStringLiteral("restore"), m_backup} + onServer);
        QVERIFY2(again.code == 0, qPrintable(again.err));
        QVERIFY(owner.exec(QStringLiteral("SELECT (SELECT count(*) FROM taruvio_sign_in_sessions), "
                                          "(SELECT count(*) FROM taruvio_sign_in_counts)")) &&
                owner.next());
        QCOMPARE(owner.value(0).toInt(), 0);
        QCOMPARE(owner.value(1).toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(RestoreToolTest)
#include "tst_restore.moc"
