// taruvio-admin backup, restore and check as the operator runs them: the real tool on small files
// in a temporary directory, each refusal leaving the database as it was.
#include "data/Connection.h"
#include "data/History.h"

#include "data/Values.h"
#include "pgsql/ServerConfig.h"
#include "schema/Schema.h"
#include "support/AdminTool.h"
#include "support/PgServer.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the admin tool's init, demo, backup, restore and check commands as child processes and
// judges them by exit code, printed text, JSON, and the files or server rows they leave. init()
// builds a new fixture for each case: a temporary directory, and in it a filled db5.mdb when the
// engine is a file, or a test database of its own when it is a server. tables(), numberedRows()
// and serverRows() flatten the data into lists of text, so states before and after a command
// compare directly. The refusal cases keep one order: arrange the fault, take a snapshot, run the
// tool, compare with the snapshot.
const QString Tool = AdminTool;
// A hash as the program stores one; it must never reach the tool's output.
const QString Hash = QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHQ$aGFzaGhhc2g");

// How the tool is run: as it is, as an ordinary account (root writes into any directory), or
// with a disk that fills up once a file grows past 100 KB.
enum class As { Is, OrdinaryUser, FullDisk };

// Waits for the tool to end and collects its exit code and both streams. A tool that does not
// start, or is not done within 60 seconds, ends the whole test program through qFatal. A crash
// comes back as crashed with code -1, so a case that expects a refusal must look at crashed as
// well as at a non-zero code, or a crash would count as a refusal.
ToolRun tool(const QStringList& arguments, As as = As::Is) {
    QProcess process;
    if (as == As::OrdinaryUser)
        process.setChildProcessModifier([] {
            // Runs in the child between fork and exec, so the test's own rights stay as they are.
            // The groups go first: once the user id is given up, the process may no longer change
            // its group ids. On failure the child ends here, so that the tool never runs with the
            // old rights.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
                _exit(99);
        });
    if (as == As::FullDisk)
        process.setChildProcessModifier([] {
            // Past the limit the kernel sends SIGXFSZ, which ends a process by default. Ignored,
            // the write fails with an error that the tool can report, and an ignored signal stays
            // ignored across exec. The limit of 100 * 1024 = 102400 bytes holds for each file the
            // tool writes, not for their sum.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{100 * 1024, 100 * 1024};
            setrlimit(RLIMIT_FSIZE, &limit);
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

// A connection of the test's own, as another program would open the file.
using Reader = DbReader;

// Every row of the four tables, in their order: two files hold the same data when these match.
QStringList tables(const QString& path) {
    const Reader reader(path);
    QStringList all;
    for (const char* table : {"学生", "课程", "学生与课程", "超级用户", "学校信息"}) {
        // The heading keeps the tables apart in the flat list: an empty table still leaves its
        // line, and a row cannot match one of a neighbouring table.
        all << QStringLiteral("== ") + QString::fromUtf8(table);
        // The rows come in rowid order, but SELECT * leaves the number itself out. numberedRows
        // adds it for the cases where a row's identity matters.
        all << reader.rowTexts(
            QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid").arg(QString::fromUtf8(table)));
    }
    return all;
}

QString integrity(const QString& path) {
    // For a sound file SQLite answers with the single row "ok". Several findings are joined into
    // one text, so a failing comparison prints them all.
    return Reader(path).rowTexts(QStringLiteral("PRAGMA integrity_check")).join(QLatin1Char(';'));
}

// The type bits are masked off here, so the result compares directly with values such as 0600.
// info starts zeroed, so a path that cannot be reached gives 0.
mode_t modeOf(const QString& path) {
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

// The backups of a folder by their names' pattern, in name order.
QStringList backupsIn(const QString& directory) {
    // Matches db5-20240301-080000.mdb and the numbered db5-20240301-080000-2.mdb, but not
    // db5-2024.mdb or db5-before-restore-20240101-000000.mdb. Only the name is looked at: a file
    // with any content under such a name is listed too.
    static const QRegularExpression name(QStringLiteral("^db5-\\d{8}-\\d{6}(-\\d+)?\\.mdb$"));
    return QDir(directory).entryList(QDir::Files, QDir::Name).filter(name);
}

// What a folder holds besides the lock every backup takes.
QStringList besidesTheLock(const QString& directory) {
    // The lock file stays in the folder after a run, so listings taken before and after the first
    // backup would differ by it alone.
    QStringList all = entries(directory);
    all.removeAll(QStringLiteral(".db5-backup.lock"));
    return all;
}

// What the tool printed holds no hash (and so no password, which is never stored).
bool keepsSecrets(const ToolRun& run) {
    // Looks for the prefix with which a stored hash begins, in both streams, so the hash of any
    // account in the database is caught and not only the one the fixture adds.
    return !(run.out + run.err).contains(QStringLiteral("$argon2"));
}

// A query's rows as display texts joined by "|", every column included.
QStringList formatted(QSqlQuery& q) {
    // Reads from the query's position to its end, so q must be freshly executed and is used up
    // afterwards. NULL is written as <null> to keep it apart from an empty text; the result has to
    // have the same form as the file reader's rows, since serverRows and numberedRows are compared
    // as lists.
    QStringList all;
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << (q.value(i).isNull() ? QStringLiteral("<null>") : data::displayText(q.value(i)));
        all << row.join(QLatin1Char('|'));
    }
    return all;
}

// Both numberedRows and serverRows walk this list, so its order is the order of their headings. A
// table left out here would be compared by neither.
const char* const Tables[] = {"学生", "课程", "学生与课程", "超级用户", "学校信息"};

// Every row of the school's tables of a file with its row number last, in their order: a file and
// a server hold the same rows under the same identities when this and serverRows match.
QStringList numberedRows(const QString& path) {
    // The rowid is selected after the table's columns because on the server SELECT * gives the
    // identity column last; only with that order do the two lists line up column by column.
    const Reader reader(path);
    QStringList all;
    for (const char* table : Tables) {
        all << QStringLiteral("== ") + QString::fromUtf8(table);
        for (const QString& row :
             reader.rowTexts(QStringLiteral("SELECT *, rowid FROM \"%1\" ORDER BY rowid")
                                 .arg(QString::fromUtf8(table))))
            all << row;
    }
    return all;
}

} // namespace

// Holds the cases of both engines; init() decides by a case's name whether it runs on the present
// one. QtTest calls init() and cleanup() around each data row too, so no row sees files or rows
// that another has left.
class BackupToolTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Set on the file engine only. In a server case it stays empty, and the database is reached
    // through m_server and onServer().
    QString m_db;
    std::unique_ptr<TestDatabase> m_server; // the server cases' database

    // The tool's arguments for the server's database.
    QStringList onServer(const QStringList& arguments) const {
        // Needs m_server, so it serves server cases only. The connection options follow the
        // command's own arguments; with an empty list it gives the options alone, which
        // checkFindsEachKindOfProblem uses as its target.
        return arguments + QStringList{QStringLiteral("--server"), m_server->serverUrl(),
                                       QStringLiteral("--user"), PgServer::shared()->user()};
    }
    // Every row of the server's tables of the school, its row identity last, in the identity's
    // order.
    QStringList serverRows() const {
        QStringList all;
        for (const char* table : Tables) {
            all << QStringLiteral("== ") + QString::fromUtf8(table);
            QSqlQuery q(m_server->db());
            // A function that returns a value cannot use QVERIFY, which leaves with a plain
            // return, so a failed query ends the test program instead.
            if (!q.exec(QStringLiteral("SELECT * FROM \"%1\" ORDER BY %2")
                            .arg(QString::fromUtf8(table), data::schema::RowIdColumn)))
                qFatal("%s", qPrintable(q.lastError().text()));
            all << formatted(q);
        }
        return all;
    }
    // A few rows of every kind of value, with a gap in the numbering a deleted row left.
    void fillServer() {
        // Leaves two students, two courses, three grades (89.5, none and 60), one account and one
        // row of school details. Later cases assert these counts, so a change here has to be
        // carried into them.
        m_server->addStudent(QStringLiteral("S001"));
        // A quote would break SQL put together without escaping, and the last character lies
        // outside the Basic Multilingual Plane: four bytes in UTF-8, two units in a QString.
        m_server->addStudent(QStringLiteral("S002"), QStringLiteral("O'Brien 𠀀"));
        m_server->addStudent(QStringLiteral("S003"), QStringLiteral("退学"));
        // A NULL and a text of two blanks in one row: a copy that trims texts or mixes up blank
        // and NULL would no longer match the original.
        m_server->exec(QStringLiteral("UPDATE 学生 SET 出生年月 = NULL, 附注 = '  ' WHERE 学号 = "
                                      "'S002'"));
        m_server->exec(QStringLiteral("DELETE FROM 学生 WHERE 学号 = 'S003'"));
        m_server->addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
        m_server->addCourse(QStringLiteral("C02"), QStringLiteral("大学英语"));
        m_server->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 89.5,
                           QStringLiteral("高等数学"), QStringLiteral("良好"));
        m_server->addGrade(QStringLiteral("S001"), QStringLiteral("C02"), QVariant(),
                           QStringLiteral("大学英语"), QString());
        m_server->addGrade(QStringLiteral("S002"), QStringLiteral("C01"), 60,
                           QStringLiteral("高等数学"), QStringLiteral("及格"));
        m_server->exec(QStringLiteral("INSERT INTO 超级用户 (UserName, Password) VALUES (?, ?)"),
                       {QStringLiteral("管理员"), Hash});
        m_server->exec(
            QStringLiteral("INSERT INTO 学校信息 (学校名称, 签发部门) VALUES ('第一中学', "
                           "'教务处')"));
    }
    // A backup of the server made by the tool, its path.
    QString serverBackUp() {
        // The folder is new in each case and this is called once in a case, so the last name in it
        // is the backup just made.
        const ToolRun run =
            tool(onServer({QStringLiteral("backup"), QStringLiteral("--to"), backups()}));
        if (run.code != 0)
            qFatal("backup failed: %s", qPrintable(run.err));
        return QDir(backups()).filePath(backupsIn(backups()).constLast());
    }

    QString file(const QString& name) const { return m_dir->filePath(name); }
    QString backups() const { return file(QStringLiteral("backups")); }

    // The bytes of a sound backup, made by the tool in a folder of its own: what an older
    // backup of the folder holds.
    QByteArray soundBackup() {
        // Made in a folder beside backups(), so the sample is not itself one of the backups whose
        // number a case is testing.
        const QString aside = file(QStringLiteral("made"));
        const ToolRun run = tool({QStringLiteral("backup"), QStringLiteral("--db"), m_db,
                                  QStringLiteral("--to"), aside});
        if (run.code != 0)
            qFatal("backup failed: %s", qPrintable(run.err));
        return contents(QDir(aside).filePath(backupsIn(aside).constLast()));
    }

    // A backup made by the tool, its path.
    QString backUp() {
        // Gives no --to, so the tool picks its default folder, which for this database is
        // backups(). Whoever calls this therefore has one counted backup more in that folder.
        const ToolRun run = tool({QStringLiteral("backup"), QStringLiteral("--db"), m_db});
        if (run.code != 0)
            qFatal("backup failed: %s", qPrintable(run.err));
        return QDir(backups()).filePath(backupsIn(backups()).constLast());
    }

private slots:
    // The server cases (server*) run in tst_backup_server, the check of each kind of problem on
    // both engines, the others on files in tst_backup.
    void init() {
        // A name that begins with "server" belongs to the server, any other to files. On a server
        // backupRefusals gives serverCase false against onServer() true, so it is skipped;
        // checkFindsEachKindOfProblem passes on both and sorts its rows itself.
        const QByteArray name = QTest::currentTestFunction();
        const bool serverCase = name.startsWith("server");
        if (name != "checkFindsEachKindOfProblem" && serverCase != TestDatabase::onServer())
            QSKIP(serverCase ? "runs on the test server (tst_backup_server)"
                             : "runs on a file (tst_backup)");
        TARUVIO_REQUIRE_ENGINE();
        // Made for server cases as well, which put their backups and copied files there.
        m_dir = std::make_unique<QTemporaryDir>();
        if (TestDatabase::onServer()) {
            m_server = std::make_unique<TestDatabase>();
            return;
        }
        m_db = file(QStringLiteral("db5.mdb"));
        QCOMPARE(tool({QStringLiteral("init"), QStringLiteral("--db"), m_db}).code, 0);
        // demo fills the file that init has just created, so the two must run in this order.
        QCOMPARE(tool({QStringLiteral("demo"), QStringLiteral("--db"), m_db}).code, 0);
        // With Hash in an account's row there is something the tool could print; without it
        // keepsSecrets would hold for output that lists whole rows. The reader is a temporary,
        // gone at the end of the statement, so the tool finds no connection of the test on the
        // file.
        Reader(m_db).run(QStringLiteral("INSERT INTO 超级用户 VALUES ('管理员', '%1');"
                                        "INSERT INTO 学校信息 VALUES ('第一中学', '教务处')")
                             .arg(Hash));
    }
    void cleanup() {
        // The server's test database goes first. m_dir may still be null if init() stopped before
        // making it, and backups() needs it. The folder gets its rights back because a case may
        // have made it read-only, and an account other than root cannot delete files from such a
        // folder.
        m_server.reset();
        if (m_dir)
            QFile::setPermissions(backups(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_dir.reset();
    }

    void backupIsAVerifiedOwnerOnlyCopy() {
        const ToolRun run = tool({QStringLiteral("backup"), QStringLiteral("--db"), m_db});
        QCOMPARE(run.code, 0);
        QVERIFY(keepsSecrets(run));
        const QStringList made = backupsIn(backups());
        QCOMPARE(made.size(), 1);
        // Stricter than backupsIn: the first backup of a folder has no number after its time, as
        // no other holds the same name.
        QVERIFY2(QRegularExpression(QStringLiteral("^db5-\\d{8}-\\d{6}\\.mdb$"))
                     .match(made.first())
                     .hasMatch(),
                 qPrintable(made.first()));
        const QString backup = QDir(backups()).filePath(made.first());
        QVERIFY2(run.out.contains(QStringLiteral("已备份到 ") + backup), qPrintable(run.out));
        QCOMPARE(modeOf(backup), mode_t(0600));
        QCOMPARE(modeOf(backups()), mode_t(0700));
        // One self-contained file: the rollback journal, nothing beside it, nothing half made.
        QCOMPARE(contents(backup).at(18), char(1));
        // QDir::Hidden is needed to see names that begin with a dot, which the lock has and an
        // unfinished file might have. The default order is by name and puts the dot before the
        // letter.
        QCOMPARE(QDir(backups()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({QStringLiteral(".db5-backup.lock"), made.first()}));
        QCOMPARE(integrity(backup), QStringLiteral("ok"));
        // The integrity check judges only the structure of the file; that the rows are the same
        // has to be compared separately.
        QCOMPARE(tables(backup), tables(m_db));
    }

    // Reached through a link, as the installed program reaches it, the backups go beside the
    // file itself, not into the link's directory.
    void backupGoesBesideTheFileALinkNames() {
        const QString program = file(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(program));
        const QString link = QDir(program).filePath(QStringLiteral("db5.mdb"));
        QVERIFY(QFile::link(m_db, link));
        const ToolRun run = tool({QStringLiteral("backup"), QStringLiteral("--db"), link});
        QCOMPARE(run.code, 0);
        QCOMPARE(backupsIn(backups()).size(), 1);
        QVERIFY(!QFileInfo::exists(QDir(program).filePath(QStringLiteral("backups"))));
    }

    // In a group's shared setgid directory (the installed program's), the backups are the
    // group's like the database, so every clerk's account can add the next one.
    void backupInASharedDirectoryIsTheGroups() {
        const QString shared = file(QStringLiteral("shared"));
        QVERIFY(QDir().mkpath(shared));
        // mkpath creates with the default rights less the umask and does not set the setgid bit,
        // so the mode is set here explicitly.
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 02770), 0);
        const QString db = QDir(shared).filePath(QStringLiteral("db5.mdb"));
        // A plain file copy carries every row only while no committed ones stand in a -wal file
        // beside the source, so nothing may hold m_db open here.
        QVERIFY(QFile::copy(m_db, db));
        const ToolRun run = tool({QStringLiteral("backup"), QStringLiteral("--db"), db});
        QCOMPARE(run.code, 0);
        const QString folder = QDir(shared).filePath(QStringLiteral("backups"));
        // The folder has to have the setgid bit itself: files made in it then get the directory's
        // group, whichever account makes them.
        QCOMPARE(modeOf(folder), mode_t(02770));
        const QStringList made = backupsIn(folder);
        QCOMPARE(made.size(), 1);
        QCOMPARE(modeOf(QDir(folder).filePath(made.first())), mode_t(0660));
    }

    void backupKeepsTheNewest_data() {
        QTest::addColumn<int>("keep");
        QTest::addColumn<int>("removed");
        // The four older backups and the new one make five: --keep 1 removes four of them, --keep
        // 3 two. A keep of 0 means that the option is not given, and the default of 30 is more
        // than five.
        QTest::newRow("keep 1") << 1 << 4;
        QTest::newRow("keep 3") << 3 << 2;
        QTest::newRow("keep 30 (default)") << 0 << 0;
    }
    void backupKeepsTheNewest() {
        QFETCH(int, keep);
        QFETCH(int, removed);
        QVERIFY(QDir().mkdir(backups()));
        // Four older backups, out of name order on purpose; and files that are no backups.
        const QStringList older = {"db5-20240301-080000.mdb", "db5-20231231-235959.mdb",
                                   "db5-20240301-080000-2.mdb", "db5-20240215-120000.mdb"};
        // The older files need the content of a real backup, because a backup's name over other
        // content does not count, as the planted files below show.
        const QByteArray sound = soundBackup();
        for (const QString& name : older)
            writeFile(QDir(backups()).filePath(name), sound);
        const QStringList others = {"db5-before-restore-20240101-000000.mdb", "notes.txt",
                                    "db5-2024.mdb"};
        for (const QString& name : others)
            writeFile(QDir(backups()).filePath(name), "other");
        // Under backups' names, newer than every backup: neither is among the newest kept.
        const QStringList planted = {"db5-20240401-000000.mdb", "db5-20991231-235959.mdb"};
        // If these counted, --keep 1 would keep db5-20991231-235959.mdb as the newest and delete
        // the backup just made.
        for (const QString& name : planted)
            writeFile(QDir(backups()).filePath(name), "other");
        QStringList arguments{QStringLiteral("backup"), QStringLiteral("--db"), m_db};
        if (keep > 0)
            arguments << QStringLiteral("--keep") << QString::number(keep);
        const ToolRun run = tool(arguments);
        QCOMPARE(run.code, 0);
        for (const QString& name : planted)
            QVERIFY2(QFileInfo::exists(QDir(backups()).filePath(name)) &&
                         run.out.contains(name + QStringLiteral(":不是数据库文件")),
                     qPrintable(run.out));
        // Oldest first by the time in the name: 2023-12-31, 2024-02-15, 2024-03-01, then its -2.
        const QStringList byAge = {"db5-20231231-235959.mdb", "db5-20240215-120000.mdb",
                                   "db5-20240301-080000.mdb", "db5-20240301-080000-2.mdb"};
        // backupsIn goes by name alone, so the planted files are in this list too. For --keep 3 it
        // holds 4 - 2 + 1 + 2 = 5 names.
        const QStringList left = backupsIn(backups());
        // The oldest go first: with two removed, the files at 0 and 1 must be gone and those at 2
        // and 3 still there.
        for (int i = 0; i < byAge.size(); ++i)
            QCOMPARE(left.contains(byAge.at(i)), i >= removed);
        for (const QString& name : others)
            QVERIFY2(QFileInfo::exists(QDir(backups()).filePath(name)), qPrintable(name));
        if (removed > 0)
            QVERIFY2(run.out.contains(QStringLiteral("删除了 %1 份较早的备份").arg(removed)),
                     qPrintable(run.out));
        // The new one is there too.
        QCOMPARE(left.size(), byAge.size() - removed + 1 + planted.size());
    }

    // A file of the smallest pages the engine makes (an old file, or one another tool wrote)
    // has backups like any other: counted, and removed when beyond the kept.
    void backupOfSmallPagesCounts() {
        // The order matters. SQLite does not change the page size of a database in WAL mode, and
        // the new size takes effect only when VACUUM rebuilds the file.
        Reader(m_db).run(QStringLiteral("PRAGMA journal_mode = DELETE; PRAGMA page_size = 512; "
                                        "VACUUM"));
        // A page size that SQLite cannot apply is ignored without an error, so the fixture is
        // checked before anything is concluded from it.
        QCOMPARE(Reader(m_db).rowTexts(QStringLiteral("PRAGMA page_size")), QStringList{"512"});
        const QString first = backUp();
        QCOMPARE(Reader(first).rowTexts(QStringLiteral("PRAGMA page_size")), QStringList{"512"});
        // With the new backup there are two, one more than --keep 1 allows. The removal shows that
        // the first, with its pages of 512 bytes, was counted and passed the reading before it was
        // deleted.
        const ToolRun run = tool({QStringLiteral("backup"), QStringLiteral("--db"), m_db,
                                  QStringLiteral("--keep"), QStringLiteral("1")});
        QCOMPARE(run.code, 0);
        QVERIFY2(run.out.contains(QStringLiteral("删除了 1 份较早的备份")), qPrintable(run.out));
        QVERIFY(!QFileInfo::exists(first));
        QCOMPARE(backupsIn(backups()).size(), 1);
    }

    void backupRefusals_data() {
        // A word that backupRefusals turns into an arrangement of files, rights or locks; message
        // is the part of the error text that names the cause.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("no database") << "missing"
                                     << "找不到数据库文件";
        QTest::newRow("not a database") << "garbage"
                                        << "不是本程序的数据库";
        QTest::newRow("keep 0") << "keep0"
                                << "--keep";
        QTest::newRow("backups is a file") << "file"
                                           << "不是目录";
        QTest::newRow("read-only backups folder") << "readonly"
                                                  << "没有写权限";
        QTest::newRow("two backups at once") << "locked"
                                             << "另一个备份正在进行";
        QTest::newRow("full disk") << "full"
                                   << "磁盘空间不足";
    }
    void backupRefusals() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        QStringList arguments{QStringLiteral("backup"), QStringLiteral("--db"), m_db};
        As as = As::Is;
        int lock = -1;
        if (fault == QLatin1String("missing")) {
            QFile::remove(m_db);
        } else if (fault == QLatin1String("garbage")) {
            // The bytes are needed: SQLite takes a file of length zero for an empty database,
            // which would be another fault than a wrong header.
            writeFile(m_db, QByteArray(8192, 'x'));
        } else if (fault == QLatin1String("keep0")) {
            arguments << QStringLiteral("--keep") << QStringLiteral("0");
        } else if (fault == QLatin1String("file")) {
            writeFile(backups(), "a file");
        } else if (fault == QLatin1String("readonly")) {
            QVERIFY(QDir().mkdir(backups()));
            // Owner and others both lose the right to write, so the folder refuses the tool
            // whether the test runs as an ordinary user or the tool is run as another account.
            QFile::setPermissions(backups(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther |
                                                 QFile::ExeOther);
            if (geteuid() == 0) {
                // The tool runs as an ordinary account, which may use the database but not the
                // folder; root would write into any folder.
                QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                         QFile::ExeOwner | QFile::ReadOther |
                                                         QFile::WriteOther | QFile::ExeOther);
                // The directory and the file are both opened to others, as SQLite creates its -wal
                // and -shm files beside a database it opens. Otherwise the tool could fail on the
                // database before it reaches the folder.
                QFile::setPermissions(m_db, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadOther | QFile::WriteOther);
                as = As::OrdinaryUser;
            }
        } else if (fault == QLatin1String("locked")) {
            // A backup under way holds the folder's lock.
            QVERIFY(QDir().mkdir(backups()));
            lock = ::open(
                QFile::encodeName(QDir(backups()).filePath(QStringLiteral(".db5-backup.lock")))
                    .constData(),
                O_RDWR | O_CREAT, 0600);
            // LOCK_NB makes this fail at once if something else holds the lock. The lock lives as
            // long as the descriptor, so it stays open until the tool has ended.
            QVERIFY(lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) == 0);
        } else if (fault == QLatin1String("full")) {
            as = As::FullDisk;
        }
        const QByteArray before = contents(m_db);
        // The folder may not exist yet, or be a plain file; the empty list then stands for it. If
        // the refused run creates the folder, it must hold nothing but the lock.
        const QStringList listing =
            QFileInfo(backups()).isDir() ? besidesTheLock(backups()) : QStringList();
        const ToolRun run = tool(arguments, as);
        if (lock >= 0)
            ::close(lock);
        // A crash gives -1, which would satisfy the first half alone.
        QVERIFY2(run.code != 0 && !run.crashed, qPrintable(run.err));
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(keepsSecrets(run));
        QCOMPARE(contents(m_db), before);
        // No new backup counted, nothing half written left behind.
        if (QFileInfo(backups()).isDir())
            QCOMPARE(besidesTheLock(backups()), listing);
        if (fault == QLatin1String("full") || fault == QLatin1String("locked")) {
            // Once the fault is gone, the next backup works.
            QCOMPARE(tool({QStringLiteral("backup"), QStringLiteral("--db"), m_db}).code, 0);
            // Shows that the refused run left neither a lock nor a half-made file that would
            // hinder the next one.
            QCOMPARE(backupsIn(backups()).size(), 1);
        }
    }

    // Files a member of the group (or a computer whose clock runs ahead) put under a backup's
    // name beside five sound backups: the next backup is still made, no sound backup goes, the
    // planted files stay, and backup and check name each with why it does not count. Backup
    // reads only the headers, and a whole file only where it is about to remove it; check also
    // reads the newest backup whole (the one a restore would take).
    void plantedBackupNames_data() {
        QTest::addColumn<QString>("kind"); // what the file holds
        QTest::addColumn<QString>("when"); // its name's date: future, ahead, newest, oldest
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("keep"); // 0: the default 30
        QTest::addColumn<QString>("reason");
        // Whether backup, and in the next column check, names the planted files with the reason.
        // false asks for their absence: the command must then say nothing about them.
        QTest::addColumn<bool>("byBackup");
        QTest::addColumn<bool>("byCheck");
        QTest::newRow("an empty file dated in the future")
            << "empty"
            << "future" << 1 << 0 << "不是数据库文件" << true << true;
        QTest::newRow("30 empty files dated in the future")
            << "empty"
            << "future" << 30 << 0 << "不是数据库文件" << true << true;
        QTest::newRow("a text file under a backup's name")
            << "text"
            << "newest" << 1 << 0 << "不是数据库文件" << true << true;
        QTest::newRow("a FIFO under a backup's name")
            << "fifo"
            << "newest" << 1 << 0 << "不是数据库文件" << true << true;
        QTest::newRow("a truncated backup") << "truncated"
                                            << "newest" << 1 << 0 << "已损坏" << true << true;
        QTest::newRow("a sound backup dated ahead by a fast clock")
            << "sound"
            << "ahead" << 1 << 0 << "日期在将来" << true << true;
        QTest::newRow("30 sound backups dated ahead")
            << "sound"
            << "ahead" << 30 << 0 << "日期在将来" << true << true;
        // Its header is sound: only the engine's check, which check runs on the newest, tells.
        QTest::newRow("a damaged backup, the newest")
            << "damaged"
            << "newest" << 1 << 0 << "已损坏" << false << true;
        QTest::newRow("another program's database, the newest")
            << "foreign"
            << "newest" << 1 << 0 << "不是本程序的备份" << false << true;
        // The oldest of seven with --keep 6: about to be removed, so backup reads it whole.
        QTest::newRow("a damaged backup, due for removal")
            << "damaged"
            << "oldest" << 1 << 6 << "已损坏" << true << false;
        QTest::newRow("another program's database, due for removal")
            << "foreign"
            << "oldest" << 1 << 6 << "不是本程序的备份" << true << false;
    }
    void plantedBackupNames() {
        QFETCH(QString, kind);
        QFETCH(QString, when);
        QFETCH(int, count);
        QFETCH(int, keep);
        QFETCH(QString, reason);
        QFETCH(bool, byBackup);
        QFETCH(bool, byCheck);
        // Recorded and not assumed, so the comparison below holds whatever verdict the demo data
        // gets.
        const int checkedBefore =
            tool({QStringLiteral("check"), QStringLiteral("--db"), m_db}).code;
        QVERIFY(QDir().mkdir(backups()));
        const QByteArray sound = soundBackup();
        // The damaged kind overwrites the bytes from 2 * 4096 up to 6 * 4096, so a shorter backup
        // would have the loop write past its end.
        QVERIFY(sound.size() > 6 * 4096);
        QStringList real;
        for (int day = 1; day <= 5; ++day) {
            // The day is padded to two digits: 3 gives db5-20240103-080000.mdb. One backup a day,
            // so the five names differ and sort by age.
            real << QStringLiteral("db5-202401%1-080000.mdb").arg(day, 2, 10, QLatin1Char('0'));
            writeFile(QDir(backups()).filePath(real.constLast()), sound);
        }
        const QDateTime now = QDateTime::currentDateTime();
        QStringList planted;
        for (int i = 0; i < count; ++i) {
            // Each i shifts the time by one second, so the names differ. "newest" is yesterday:
            // later than the five sound backups, earlier than the one about to be made. "ahead" is
            // tomorrow, far enough that the clock does not reach it during the test.
            const QDateTime time =
                when == QLatin1String("future")
                    ? QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59)).addSecs(-i)
                : when == QLatin1String("ahead") ? now.addDays(1).addSecs(i)
                : when == QLatin1String("newest")
                    ? now.addDays(-1).addSecs(i)
                    : QDateTime(QDate(2023, 1, 1), QTime(8, 0)).addSecs(i);
            planted << QStringLiteral("db5-%1.mdb")
                           .arg(time.toString(QStringLiteral("yyyyMMdd-HHmmss")));
            const QString path = QDir(backups()).filePath(planted.constLast());
            // A truncated file keeps the first 8192 bytes, header included, so its header promises
            // more than the file holds. A damaged one keeps its length and header, so only a
            // reading of the whole file finds it. A foreign one is a sound SQLite database with a
            // table the program does not have; the sqlite3 shell makes it.
            if (kind == QLatin1String("empty"))
                writeFile(path, {});
            else if (kind == QLatin1String("text"))
                writeFile(path, "这不是备份\n");
            else if (kind == QLatin1String("fifo"))
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            else if (kind == QLatin1String("truncated"))
                writeFile(path, sound.left(8192));
            else if (kind == QLatin1String("sound"))
                writeFile(path, sound);
            else if (kind == QLatin1String("foreign"))
                QCOMPARE(runProgram(QStringLiteral("sqlite3"),
                                    {path, QStringLiteral("CREATE TABLE notes (line TEXT)")})
                             .code,
                         0);
            else if (kind == QLatin1String("damaged")) {
                QByteArray bytes = sound;
                // Bytes 8192 to 24575, which are pages 3 to 6 of a file with pages of 4096 bytes.
                for (int at = 2 * 4096; at < 6 * 4096; ++at)
                    bytes[at] = char(0x5A);
                writeFile(path, bytes);
            }
        }

        // check names them, and its verdict on the database stays its own.
        const ToolRun checked = tool({QStringLiteral("check"), QStringLiteral("--db"), m_db});
        // Both runs of check must come before the backup further down. After it the newest file
        // would be the tool's own new backup, and the planted one would no longer be the file that
        // check reads whole.
        QCOMPARE(checked.code, checkedBefore);
        for (const QString& name : std::as_const(planted))
            QVERIFY2(checked.out.contains(name + QStringLiteral(":") + reason) == byCheck,
                     qPrintable(checked.out));
        const ToolRun json =
            tool({QStringLiteral("check"), QStringLiteral("--db"), m_db, QStringLiteral("--json")});
        const QJsonObject root = QJsonDocument::fromJson(json.out.toUtf8()).object();
        // The canonical path is compared because the temporary directory may itself be reached
        // through a link.
        QCOMPARE(root.value(QStringLiteral("backups_folder")).toString(),
                 QFileInfo(backups()).canonicalFilePath());
        QStringList named;
        for (const QJsonValue& value : root.value(QStringLiteral("backups_not_counted")).toArray())
            named << value.toObject().value(QStringLiteral("file")).toString();
        // The report lists the files by name, while the future ones were made from the latest
        // second backwards, so the expected names have to be sorted.
        QStringList sorted = planted;
        sorted.sort();
        QCOMPARE(named, byCheck ? sorted : QStringList());

        QStringList arguments{QStringLiteral("backup"), QStringLiteral("--db"), m_db};
        if (keep > 0)
            arguments << QStringLiteral("--keep") << QString::number(keep);
        const ToolRun run = tool(arguments);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // A new backup, every sound one kept, every planted file left where it was.
        QStringList left =
            QDir(backups()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        // removeAll returns how many it took out: 1 shows that the file is still there, and what
        // remains in the list afterwards is new. The listing asks for QDir::System because a FIFO
        // is no regular file and would otherwise be left out.
        for (const QString& name : std::as_const(real) + planted)
            QVERIFY2(left.removeAll(name) == 1, qPrintable(name + QLatin1Char('\n') + run.out));
        left = left.filter(QRegularExpression(QStringLiteral("^db5-")));
        QCOMPARE(left.size(), 1);
        QCOMPARE(integrity(QDir(backups()).filePath(left.first())), QStringLiteral("ok"));
        // Five sound backups and the new one make six, which is within the default 30 and exactly
        // --keep 6. If planted files counted, 30 of them would make 36 and something would have to
        // go.
        QVERIFY2(!run.out.contains(QStringLiteral("删除了")), qPrintable(run.out));
        for (const QString& name : std::as_const(planted)) {
            QCOMPARE(run.out.contains(name + QStringLiteral(":") + reason), byBackup);
            // A file that is not reported must not be mentioned in any other words either.
            QVERIFY2(byBackup || !run.out.contains(name), qPrintable(run.out));
        }
        if (byBackup)
            QVERIFY2(run.out.contains(QStringLiteral("有 %1 个文件用了备份的名字").arg(count)),
                     qPrintable(run.out));
    }

    void restoreBringsBackEveryTable() {
        const QString backup = backUp();
        const QStringList atBackup = tables(m_db);
        // One deletion, one insertion and two updates over four tables, so the restore has to
        // bring rows back, take rows out and undo changed values.
        Reader(m_db).run(QStringLiteral("DELETE FROM 学生与课程 WHERE rowid % 3 = 0; UPDATE 学生 "
                                        "SET 名字 = '改名' WHERE rowid < 10;"
                                        "INSERT INTO 课程 VALUES ('C900', '新课', '新老师');"
                                        "UPDATE 学校信息 SET 学校名称 = '改了名的学校'"));
        const QStringList changed = tables(m_db);
        // Without a real difference the comparison after the restore would prove nothing.
        QVERIFY(changed != atBackup);

        const ToolRun run = tool({QStringLiteral("restore"), backup, QStringLiteral("--db"), m_db});
        QCOMPARE(run.code, 0);
        QVERIFY(keepsSecrets(run));
        QCOMPARE(tables(m_db), atBackup);
        QCOMPARE(integrity(m_db), QStringLiteral("ok"));
        // The program's mode again, and nothing of the old file's log beside it.
        QCOMPARE(contents(m_db).at(18), char(2));
        // SQLite finds a log by the database's name alone, so one left from the old file would
        // stand beside the restored one as if it were its own.
        QVERIFY(!QFileInfo::exists(m_db + QStringLiteral("-wal")));
        const QStringList kept =
            QDir(m_dir->path()).entryList({QStringLiteral("db5-before-restore-*.mdb")});
        QCOMPARE(kept.size(), 1);
        const QString keptPath = file(kept.first());
        QVERIFY2(run.out.contains(keptPath), qPrintable(run.out));
        // The replaced database is kept as it was just before the restore, later changes included,
        // so an administrator can go back to it.
        QCOMPARE(tables(keptPath), changed);
        QCOMPARE(modeOf(keptPath), mode_t(0600));
        // No temporary file left.
        QCOMPARE(QDir(m_dir->path())
                     .entryList({QStringLiteral(".db5.mdb-restore-*")}, QDir::Files | QDir::Hidden),
                 QStringList());
    }

    // A writer killed after its last commit leaves the commit in the log beside the file. The
    // restore folds it into the file it keeps and never applies it to the restored one.
    void restoreSettlesTheOldLog() {
        const QString backup = backUp();
        const QStringList atBackup = tables(m_db);
        QProcess writer;
        writer.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), m_db});
        if (!writer.waitForStarted())
            QSKIP("the sqlite3 shell is not installed (Debian package sqlite3)");
        // With automatic checkpoints off the insertion stays in the -wal file. Each statement
        // commits by itself, so once 'saved' is printed the row has been committed.
        writer.write(
            "PRAGMA wal_autocheckpoint = 0; INSERT INTO 课程 VALUES ('C777', '只在日志中', "
            "'老师'); SELECT 'saved';\n");
        QByteArray said;
        // The output may come in pieces, so it is gathered until the word is there. Ten seconds
        // without any output end the loop, and the check after it fails.
        while (!said.contains("saved") && writer.waitForReadyRead(10000))
            said += writer.readAll();
        QVERIFY2(said.contains("saved"), said.constData());
        // kill gives the shell no chance to close the database, which would fold the log into the
        // file and remove it. Waiting for its end makes sure that it no longer holds the file when
        // the restore starts.
        writer.kill();
        writer.waitForFinished();
        // Makes sure of the fixture: with an empty log the case would pass without testing
        // anything.
        QVERIFY(QFileInfo(m_db + QStringLiteral("-wal")).size() > 0);

        const ToolRun run = tool({QStringLiteral("restore"), backup, QStringLiteral("--db"), m_db});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY(!QFileInfo::exists(m_db + QStringLiteral("-wal")));
        QCOMPARE(tables(m_db), atBackup);
        // The kept file must show the row when opened on its own, so the log's content has to be
        // in it and not only in the database it came from.
        const QString kept = file(
            QDir(m_dir->path()).entryList({QStringLiteral("db5-before-restore-*.mdb")}).first());
        QCOMPARE(Reader(kept).rowTexts(
                     QStringLiteral("SELECT 课程名称 FROM 课程 WHERE 课程号 = 'C777'")),
                 QStringList{QStringLiteral("只在日志中")});
    }

    void restoreRefusesABadBackup_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("no such file") << "missing"
                                      << "找不到备份文件";
        QTest::newRow("empty") << "empty"
                               << "空文件";
        QTest::newRow("not a database") << "garbage"
                                        << "不是数据库文件";
        QTest::newRow("Access file") << "access"
                                     << "Access";
        QTest::newRow("cut short") << "truncated"
                                   << "已损坏";
        QTest::newRow("damaged page") << "damaged"
                                      << "已损坏";
        QTest::newRow("a table missing") << "table"
                                         << "没有表“超级用户”";
        QTest::newRow("a column missing") << "column"
                                          << "没有列“备注”";
        QTest::newRow("a directory") << "directory"
                                     << "是目录";
    }
    void restoreRefusesABadBackup() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        // For "missing" no branch below applies, so the candidate is never made.
        const QString backup = file(QStringLiteral("candidate.mdb"));
        if (fault == QLatin1String("empty")) {
            writeFile(backup, {});
        } else if (fault == QLatin1String("garbage")) {
            writeFile(backup, QByteArray(4096, 'x'));
        } else if (fault == QLatin1String("access")) {
            QByteArray bytes(4096, '\0');
            // The length is given because the text contains zero bytes, at the first of which a
            // plain C string would end: 4 bytes and the 15 characters of "Standard Jet DB" make
            // 19.
            bytes.replace(0, 19, QByteArray("\x00\x01\x00\x00Standard Jet DB", 19));
            writeFile(backup, bytes);
        } else if (fault == QLatin1String("truncated")) {
            // Two pages of 4096 bytes are left: the header is whole, but the pages it counts are
            // not there.
            writeFile(backup, contents(backUp()).left(8192));
        } else if (fault == QLatin1String("damaged")) {
            QByteArray bytes = contents(backUp());
            // Page 3 onwards overwritten, the header left sound.
            for (int i = 2 * 4096; i < 6 * 4096 && i < bytes.size(); ++i)
                bytes[i] = char(0x5A);
            writeFile(backup, bytes);
        } else if (fault == QLatin1String("table") || fault == QLatin1String("column")) {
            QVERIFY(QFile::copy(backUp(), backup));
            // The file stays a sound SQLite database in both cases, so only a look at its tables
            // and columns can refuse it.
            Reader(backup).run(fault == QLatin1String("table")
                                   ? QStringLiteral("DROP TABLE 超级用户")
                                   : QStringLiteral("ALTER TABLE 学生与课程 DROP COLUMN 备注"));
        } else if (fault == QLatin1String("directory")) {
            QVERIFY(QDir().mkdir(backup));
        }
        // Taken after the candidate and any backup behind it have been made, so that the listing
        // can change only through the restore.
        const QByteArray before = contents(m_db);
        const QStringList listing = entries(m_dir->path());
        const ToolRun run = tool({QStringLiteral("restore"), backup, QStringLiteral("--db"), m_db});
        QVERIFY2(run.code != 0 && !run.crashed, qPrintable(run.out));
        // Beside the cause the message must say that the database was not changed, which the next
        // two comparisons confirm.
        QVERIFY2(run.err.contains(message) && run.err.contains(QStringLiteral("数据库没有改动")),
                 qPrintable(run.err));
        QCOMPARE(contents(m_db), before);
        QCOMPARE(entries(m_dir->path()), listing);
    }

    void restoreRefusesWhileTheFileIsOpen() {
        const QString backup = backUp();
        QProcess program;
        program.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), m_db});
        if (!program.waitForStarted())
            QSKIP("the sqlite3 shell is not installed (Debian package sqlite3)");
        // The answer, read below, proves that the shell has the database open before the restore
        // starts; a started process alone would not.
        program.write("SELECT count(*) > 0 FROM 学生;\n");
        QVERIFY(program.waitForReadyRead(10000));
        QCOMPARE(program.readLine().trimmed(), QByteArray("1"));
        // Read while the shell runs, since QProcess gives 0 once the process has ended.
        const qint64 pid = program.processId();
        const QByteArray before = contents(m_db);
        const ToolRun run = tool({QStringLiteral("restore"), backup, QStringLiteral("--db"), m_db});
        // The shell is ended before the first check, so a failing check does not leave it running
        // on the file.
        program.write(".quit\n");
        program.waitForFinished();
        QVERIFY(run.code != 0);
        // It says which program holds the file.
        QVERIFY2(run.err.contains(QStringLiteral("正被另一个程序使用")) &&
                     run.err.contains(QStringLiteral("进程号 %1").arg(pid)),
                 qPrintable(run.err));
        QCOMPARE(contents(m_db), before);
        // The refusal has to come before the restore puts the old database aside, so no kept copy
        // may exist.
        QCOMPARE(QDir(m_dir->path()).entryList({QStringLiteral("db5-before-restore-*")}),
                 QStringList());
    }

    // One small file per kind of problem: the kind found, with the rows it concerns.
    void checkFindsEachKindOfProblem_data() {
        QTest::addColumn<QString>("engine"); // both, file or server
        // Either SQL to run on the fixture or one of the words damage, cells, schema, garbage,
        // missing and unreachable, for which the test breaks the file or uses an address that does
        // not answer.
        QTest::addColumn<QString>("damage");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("words");
        // Text that locates the finding. Where the exit code is 2 it must also stand in the JSON
        // report's integrity list.
        QTest::addColumn<QString>("row");
        QTest::newRow("clean") << "both"
                               << "" << 0 << ""
                               << "没有发现问题"
                               << "";
        QTest::newRow("grade of no student")
            << "both"
            << "INSERT INTO 学生与课程 VALUES ('C01', 'S404', 95, '数学', '优异')" << 1
            << "grade-student-missing"
            << "学号在表“学生”中没有"
            << "学号 S404";
        QTest::newRow("grade of no course")
            << "both"
            << "INSERT INTO 学生与课程 VALUES ('C404', 'S01', 95, '数学', '优异')" << 1
            << "grade-course-missing"
            << "课程号在表“课程”中没有"
            << "课程号 C404";
        QTest::newRow("remark of another band")
            << "both"
            << "UPDATE 学生与课程 SET 备注 = '优异' WHERE 学号 = 'S02'" << 1 << "remark-mismatch"
            << "成绩和备注不匹配"
            << "成绩 75,备注 优异";
        QTest::newRow("band bound 90 is 优异")
            << "both"
            << "UPDATE 学生与课程 SET 成绩 = 90, 备注 = '良好' WHERE 学号 = 'S02'" << 1
            << "remark-mismatch"
            << "成绩和备注不匹配"
            << "成绩 90,备注 良好";
        QTest::newRow("score above 100")
            << "both"
            << "UPDATE 学生与课程 SET 成绩 = 100.5 WHERE rowid = 1" << 1 << "remark-mismatch"
            << "成绩和备注不匹配"
            << "成绩 100.5";
        // A file another tool made may hold a score as text: it is banded as the forms read it.
        const QString textScores = QStringLiteral(
            "CREATE TABLE g (课程号 TEXT, 学号 TEXT, 成绩, 课程名称 TEXT, 备注 TEXT);"
            "INSERT INTO g SELECT * FROM 学生与课程; DROP TABLE 学生与课程;"
            "ALTER TABLE g RENAME TO 学生与课程;");
        // Files only, since a server's column has a fixed type. The rebuilt table declares no type
        // for 成绩, so SQLite keeps '95' as text; a column with a numeric type would turn it into a
        // number when it is stored.
        QTest::newRow("score as text, remark of another band")
            << "file" << textScores + "UPDATE 学生与课程 SET 成绩 = '95' WHERE 学号 = 'S02'" << 1
            << "remark-mismatch"
            << "成绩和备注不匹配"
            << "成绩 95,备注 中等";
        // ' 75' with a blank in front is still read as 75, whose band is 中等, the remark the
        // fixture already gives S02.
        QTest::newRow("score as text, its band's remark")
            << "file" << textScores + "UPDATE 学生与课程 SET 成绩 = ' 75' WHERE 学号 = 'S02'" << 0
            << ""
            << "没有发现问题"
            << "";
        // The fixture holds two rows for S01 in C01, row 1 with 95 and row 3 without a score. The
        // new one becomes row 4, so rows 1 and 4 are named and the row without a score is not.
        QTest::newRow("two scored grades")
            << "both"
            << "INSERT INTO 学生与课程 VALUES ('C01', 'S01', 60, '数学', '及格')" << 1
            << "several-scored-grades"
            << "不止一条有成绩的记录"
            << "第 1、4 行";
        QTest::newRow("student number twice")
            << "both"
            << "INSERT INTO 学生 (学号, 名字) VALUES ('S02', '重名')" << 1
            << "duplicate-student-number"
            << "学号重复"
            << "第 2、3 行";
        QTest::newRow("course number twice")
            << "both"
            << "INSERT INTO 课程 VALUES ('C01', '数学', '另一位老师')" << 1
            << "duplicate-course-number"
            << "课程号重复"
            << "表“课程”第 1、2 行";
        // Keys compare without the blanks around them, as the look-ups compare them: every
        // duplicate found, no false orphan.
        QTest::newRow("student number twice, once with a blank")
            << "both"
            << "INSERT INTO 学生 (学号, 名字) VALUES ('S02 ', '重名')" << 1
            << "duplicate-student-number"
            << "学号重复"
            << "第 2、3 行";
        QTest::newRow("course number twice, once with an ideographic space")
            << "both"
            << "INSERT INTO 课程 VALUES ('\u3000C01', '数学', '另一位老师')" << 1
            << "duplicate-course-number"
            << "课程号重复"
            << "表“课程”第 1、2 行";
        QTest::newRow("two scored grades, one with blanks around its keys")
            << "both"
            << "INSERT INTO 学生与课程 VALUES ('C01 ', '\u00A0S01', 60, '数学', '及格')" << 1
            << "several-scored-grades"
            << "不止一条有成绩的记录"
            << "第 1、4 行";
        // The grades still hold the bare 'S02', 'C01' and '数学', so a comparison that kept the
        // blanks would report missing students and courses and a differing name.
        QTest::newRow("student and course stored with blanks around")
            << "both"
            << "UPDATE 学生 SET 学号 = 'S02 ' WHERE 学号 = 'S02';"
               "UPDATE 课程 SET 课程号 = '\tC01', 课程名称 = '数学 '"
            << 0 << ""
            << "没有发现问题"
            << "";
        QTest::newRow("course name differs")
            << "both"
            << "UPDATE 学生与课程 SET 课程名称 = '算术' WHERE rowid = 1" << 1
            << "course-name-differs"
            << "课程名称与表“课程”"
            << "课程名称 算术";
        QTest::newRow("empty key")
            << "both"
            << "INSERT INTO 学生 (学号, 名字) VALUES ('', '无学号')" << 1 << "empty-key"
            << "关键列为空"
            << "名字 无学号";
        // An account's name is compared exactly, as the sign-in compares it.
        QTest::newRow("user name twice")
            << "both"
            << "INSERT INTO 超级用户 VALUES ('管理员', 'x')" << 1 << "duplicate-user-name"
            << "账户名重复"
            << "表“超级用户”第 1、2 行: 账户名 管理员";
        QTest::newRow("user names differing in a blank or in letter case")
            << "both"
            << "INSERT INTO 超级用户 VALUES ('管理员 ', 'x'), ('Admin', 'x'), ('admin', 'x')" << 0
            << ""
            << "没有发现问题"
            << "";
        QTest::newRow("damaged file") << "file"
                                      << "damage" << 2 << ""
                                      << "已损坏"
                                      << "";
        // Needs the engine's own finding, which names page 2, in the printed text and in the JSON
        // report.
        QTest::newRow("damaged rows of a table") << "file"
                                                 << "cells" << 2 << ""
                                                 << "完整性检查发现文件结构已损坏"
                                                 << "On tree page 2";
        QTest::newRow("damaged table list") << "file"
                                            << "schema" << 2 << ""
                                            << "文件内容已损坏"
                                            << "";
        QTest::newRow("not a database") << "file"
                                        << "garbage" << 2 << ""
                                        << "不是数据库文件"
                                        << "";
        QTest::newRow("no such file") << "file"
                                      << "missing" << 2 << ""
                                      << "找不到"
                                      << "";
        QTest::newRow("a table missing") << "both"
                                         << "DROP TABLE 课程" << 2 << ""
                                         << "没有表“课程”"
                                         << "";
        QTest::newRow("a score column of another type")
            << "server"
            << "ALTER TABLE 学生与课程 ALTER COLUMN 成绩 TYPE text" << 2 << ""
            << "列“成绩”是 text 类型"
            << "";
        QTest::newRow("no row identity") << "server"
                                         << "ALTER TABLE 课程 DROP COLUMN _taruvio_id" << 2 << ""
                                         << "没有本程序管理的行标识"
                                         << "";
        // The fault lies in the address, so the prepared test database is neither changed nor
        // asked.
        QTest::newRow("no server listening") << "server"
                                             << "unreachable" << 2 << ""
                                             << "连不上数据库服务器"
                                             << "";
    }

    void checkFindsEachKindOfProblem() {
        QFETCH(QString, engine);
        QFETCH(QString, damage);
        QFETCH(int, code);
        QFETCH(QString, kind);
        QFETCH(QString, words);
        QFETCH(QString, row);
        // A row for "both" runs everywhere; the others run only where their engine is the present
        // one. For "file" on a server the comparison gives false against true, and the row is
        // skipped.
        if (engine != QLatin1String("both") &&
            (engine == QLatin1String("server")) != TestDatabase::onServer())
            QSKIP("a fault of the other engine");
        // Sound by itself: S01 has 95 with 优异 and S02 75 with 中等, and the second row of S01 has
        // neither score nor remark. So a finding comes from the damage alone. %1 takes the hash
        // that must not be printed.
        const QString fixture = QStringLiteral(
            "INSERT INTO 学生 (学号, 名字) VALUES ('S01', '张三'), ('S02', '李四');"
            "INSERT INTO 课程 VALUES ('C01', '数学', '王老师');"
            "INSERT INTO 学生与课程 VALUES ('C01', 'S01', 95, '数学', '优异'),"
            " ('C01', 'S02', 75, '数学', '中等'), ('C01', 'S01', NULL, '数学', NULL);"
            "INSERT INTO 超级用户 VALUES ('管理员', '%1')");
        QStringList target;
        const QString path = file(QStringLiteral("small.mdb"));
        if (m_server) {
            // Splitting at the semicolons works because no value in the fixture, the hash
            // included, contains one.
            for (const QString& statement : fixture.arg(Hash).split(QLatin1Char(';')))
                m_server->exec(statement);
            target = onServer({});
            if (damage == QLatin1String("unreachable")) {
                target = {QStringLiteral("--server"),
                          QStringLiteral("postgresql://127.0.0.1:1/taruvio")};
            } else if (!damage.isEmpty()) {
                // The same fault, unless the server's own rules refuse it (a unique index).
                QSqlQuery q(m_server->db());
                // The faults are written with SQLite's rowid; on a server the identity column
                // takes its place. A statement that the server's constraints refuse cannot occur
                // there as a fault, so the row is skipped and not failed.
                if (!q.exec(QString(damage).replace(QStringLiteral("rowid"),
                                                    data::schema::RowIdColumn)))
                    QSKIP(qPrintable(QStringLiteral("the server refuses this fault: ") +
                                     q.lastError().text()));
            }
            // The fault is already in the server. The branches below work on path, which does not
            // exist in this case.
            damage.clear();
        } else {
            target = {QStringLiteral("--db"), path};
            QCOMPARE(tool({QStringLiteral("init"), QStringLiteral("--db"), path}).code, 0);
            Reader(path).run(fixture.arg(Hash));
        }
        if (damage == QLatin1String("damage")) {
            QByteArray bytes = contents(path);
            // Bytes 4096 to 12287, pages 2 and 3; the first page with the header and the table
            // list stays whole.
            for (int i = 4096; i < 3 * 4096 && i < bytes.size(); ++i)
                bytes[i] = char(0x5A);
            writeFile(path, bytes);
        } else if (damage == QLatin1String("cells")) {
            // Page 2, the students' rows, past its page header: findings of the engine's check.
            QByteArray bytes = contents(path);
            for (int i = 4096 + 8; i < 2 * 4096; ++i)
                bytes[i] = char(0x5A);
            writeFile(path, bytes);
        } else if (damage == QLatin1String("schema")) {
            // The first page past the header, where the engine lists the tables.
            QByteArray bytes = contents(path);
            // An SQLite header takes the first 100 bytes. It stays, so the file is still
            // recognised as a database and the fault appears only when the tables are read.
            for (int i = 100; i < 4096; ++i)
                bytes[i] = char(0x5A);
            writeFile(path, bytes);
        } else if (damage == QLatin1String("garbage")) {
            writeFile(path, QByteArray(4096, 'x'));
        } else if (damage == QLatin1String("missing")) {
            QFile::remove(path);
        } else if (!damage.isEmpty()) {
            Reader(path).run(damage);
        }
        const ToolRun text = tool(QStringList{QStringLiteral("check")} + target);
        // 0 means that nothing was found, 1 that the data has problems, and 2 that the database
        // could not be checked as one of this program's.
        QCOMPARE(text.code, code);
        QVERIFY(keepsSecrets(text));
        // A verdict may be printed to either stream, so both are joined before the words are
        // looked for.
        const QString printed = text.out + text.err;
        QVERIFY2(printed.contains(words), qPrintable(printed));
        if (!row.isEmpty())
            QVERIFY2(printed.contains(row), qPrintable(printed));
        // The first line sums up: one kind, one row.
        if (code == 1)
            QVERIFY2(printed.section(QLatin1Char('\n'), 0, 0)
                         .endsWith(QStringLiteral("发现 1 类问题,共 1 处:")),
                     qPrintable(printed));

        const ToolRun json =
            tool(QStringList{QStringLiteral("check"), QStringLiteral("--json")} + target);
        QCOMPARE(json.code, code);
        QVERIFY(keepsSecrets(json));
        QJsonParseError error;
        // The whole of standard output has to parse, so a single line of other text beside the
        // report would fail here.
        const QJsonObject report = QJsonDocument::fromJson(json.out.toUtf8(), &error).object();
        QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(json.out));
        QCOMPARE(report.value(QStringLiteral("exit_code")).toInt(), code);
        // The message a script shows: the text's first line.
        QCOMPARE(report.value(QStringLiteral("message")).toString(),
                 printed.section(QLatin1Char('\n'), 0, 0));
        QCOMPARE(report.value(QStringLiteral("status")).toString(),
                 QString::fromLatin1(code == 0   ? "clean"
                                     : code == 1 ? "problems"
                                                 : "damaged"));
        // The engine's findings on a damaged file reach a script too.
        if (code == 2 && !row.isEmpty())
            QVERIFY2(report.value(QStringLiteral("integrity"))
                         .toVariant()
                         .toStringList()
                         .join(QLatin1Char('\n'))
                         .contains(row),
                     qPrintable(json.out));
        const QJsonArray problems = report.value(QStringLiteral("problems")).toArray();
        // Both a sound database and one that could not be checked have no kind to report; their
        // list must be empty.
        if (kind.isEmpty()) {
            QVERIFY(problems.isEmpty());
            return;
        }
        // Exactly the one kind the fixture has.
        QCOMPARE(problems.size(), 1);
        const QJsonObject problem = problems.first().toObject();
        QCOMPARE(problem.value(QStringLiteral("kind")).toString(), kind);
        // A duplicate is one finding that names all its rows: for grades in rows 1 and 4 the total
        // is 1 and so is the number of entries.
        QCOMPARE(problem.value(QStringLiteral("total")).toInt(), 1);
        QCOMPARE(problem.value(QStringLiteral("rows")).toArray().size(), 1);
    }

    // Many rows of one kind: the first ones listed, all of them counted.
    // An account without the rights to the file or its folder is told so, and that the data may
    // be intact: never that the file is damaged, nor advised to restore it.
    void checkBlockedByRights_data() {
        QTest::addColumn<bool>("folderClosed");
        QTest::addColumn<QString>("message");
        QTest::newRow("the file unreadable")
            << false << "这个账户没有读取它的权限(文件属于用户 root";
        QTest::newRow("the folder closed") << true << "这个账户没有进入目录";
    }
    void checkBlockedByRights() {
        QFETCH(bool, folderClosed);
        QFETCH(QString, message);
        // Only root can turn the child into another account, and the message expected for the
        // unreadable file names root as its owner.
        if (geteuid() != 0)
            QSKIP("needs root, to run check as an ordinary account");
        QFile::setPermissions(m_db, QFile::ReadOwner | QFile::WriteOwner);
        // Closed, the folder cannot be entered by others, so the file is not even reached. Open,
        // it can be read and entered, and only the file's own rights, limited to its owner just
        // before, stand in the way.
        QFile::setPermissions(
            m_dir->path(), folderClosed ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                        : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                              QFile::ReadOther | QFile::ExeOther);
        const ToolRun run =
            tool({QStringLiteral("check"), QStringLiteral("--db"), m_db}, As::OrdinaryUser);
        // The same code as for a damaged file. A script tells the two apart by the report's
        // status, which is "blocked" here and "damaged" there.
        QCOMPARE(run.code, 2);
        const QString printed = run.out + run.err;
        QVERIFY2(printed.contains(message) && printed.contains(QStringLiteral("不需要恢复")),
                 qPrintable(printed));
        QVERIFY2(!printed.contains(QStringLiteral("已损坏")) &&
                     !printed.contains(QStringLiteral("restore")),
                 qPrintable(printed));
        const ToolRun json =
            tool({QStringLiteral("check"), QStringLiteral("--json"), QStringLiteral("--db"), m_db},
                 As::OrdinaryUser);
        QCOMPARE(json.code, 2);
        QCOMPARE(QJsonDocument::fromJson(json.out.toUtf8())
                     .object()
                     .value(QStringLiteral("status"))
                     .toString(),
                 QStringLiteral("blocked"));
    }

    void checkListsTheFirstRowsAndCountsAll() {
        // A remark that belongs to no band is wrong for whatever score the rows hold, so each of
        // the 35 rows is a finding without knowledge of the demo data.
        Reader(m_db).run(
            QStringLiteral("UPDATE 学生与课程 SET 备注 = '不存在的评语' WHERE rowid <= 35"));
        const ToolRun json =
            tool({QStringLiteral("check"), QStringLiteral("--db"), m_db, QStringLiteral("--json")});
        QCOMPARE(json.code, 1);
        const QJsonArray problems = QJsonDocument::fromJson(json.out.toUtf8())
                                        .object()
                                        .value(QStringLiteral("problems"))
                                        .toArray();
        QCOMPARE(problems.size(), 1);
        const QJsonObject problem = problems.first().toObject();
        QCOMPARE(problem.value(QStringLiteral("total")).toInt(), 35);
        const QJsonArray rows = problem.value(QStringLiteral("rows")).toArray();
        // The list ends at 20 entries while total counts all 35; the text output below names the
        // other 35 - 20 = 15.
        QCOMPARE(rows.size(), 20);
        // "rows" occurs on two levels: the outer list holds the findings, and each finding has its
        // own list of row numbers. The first finding is row 1, so the listing starts with the
        // lowest.
        QCOMPARE(rows.first().toObject().value(QStringLiteral("rows")).toArray().first().toInt(),
                 1);
        const ToolRun text = tool({QStringLiteral("check"), QStringLiteral("--db"), m_db});
        QVERIFY2(text.out.contains(QStringLiteral("共 35 处")) &&
                     text.out.contains(QStringLiteral("另有 15 处没有列出")),
                 qPrintable(text.out));
    }

    // --json gives each listed row's values as the file holds them: a text as a string, a score
    // as a number, an empty remark as null.
    void checkJsonGivesEachValue() {
        const QString path = file(QStringLiteral("small.mdb"));
        QCOMPARE(tool({QStringLiteral("init"), QStringLiteral("--db"), path}).code, 0);
        // A score without a remark is itself a mismatch, and so one finding carries a text, a
        // number with a fraction and a null.
        Reader(path).run(
            QStringLiteral("INSERT INTO 学生 (学号, 名字) VALUES ('S01', '张三');"
                           "INSERT INTO 课程 VALUES ('C01', '数学', '王老师');"
                           "INSERT INTO 学生与课程 VALUES ('C01', 'S01', 75.5, '数学', NULL)"));
        const ToolRun json =
            tool({QStringLiteral("check"), QStringLiteral("--db"), path, QStringLiteral("--json")});
        QCOMPARE(json.code, 1);
        const QJsonArray problems = QJsonDocument::fromJson(json.out.toUtf8())
                                        .object()
                                        .value(QStringLiteral("problems"))
                                        .toArray();
        QCOMPARE(problems.size(), 1);
        const QJsonObject problem = problems.first().toObject();
        QCOMPARE(problem.value(QStringLiteral("kind")).toString(),
                 QStringLiteral("remark-mismatch"));
        // Compared as a whole object, so an additional, missing or differently typed value fails;
        // the order of the keys does not matter to QJsonObject.
        const QJsonObject row =
            QJsonObject{{QStringLiteral("table"), QStringLiteral("学生与课程")},
                        {QStringLiteral("rows"), QJsonArray{1}},
                        {QStringLiteral("values"),
                         QJsonObject{{QStringLiteral("学号"), QStringLiteral("S01")},
                                     {QStringLiteral("课程号"), QStringLiteral("C01")},
                                     {QStringLiteral("成绩"), 75.5},
                                     {QStringLiteral("备注"), QJsonValue::Null}}}};
        QCOMPARE(problem.value(QStringLiteral("rows")).toArray(), QJsonArray{row});
    }

    // On a server too every row of a kind is counted, the first ones listed: the rows a query
    // counts, and the remarks the band rule judges outside the server.
    void serverCheckCountsEveryRow_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("grade");
        QTest::newRow("grade of no student")
            << "grade-student-missing"
            << "SELECT 'C' || i, 'N' || i, 95, '数学', '优异' FROM generate_series(1, 25) i";
        QTest::newRow("remark of another band")
            << "remark-mismatch"
            << "SELECT 'C' || i, 'S01', 75, '数学', '优异' FROM generate_series(1, 25) i";
    }
    void serverCheckCountsEveryRow() {
        QFETCH(QString, kind);
        QFETCH(QString, grade);
        // S01 and the courses C1 to C25, all named 数学, exist before the grades are added. So each
        // grade has exactly the one fault its row is about, and the report holds a single kind.
        m_server->addStudent(QStringLiteral("S01"));
        m_server->exec(QStringLiteral("INSERT INTO 课程 (课程号, 课程名称) SELECT 'C' || i, '数学' "
                                      "FROM generate_series(1, 25) i"));
        m_server->exec(
            QStringLiteral("INSERT INTO 学生与课程 (课程号, 学号, 成绩, 课程名称, 备注) ") + grade);
        const ToolRun json = tool(onServer({QStringLiteral("check"), QStringLiteral("--json")}));
        QCOMPARE(json.code, 1);
        const QJsonArray problems = QJsonDocument::fromJson(json.out.toUtf8())
                                        .object()
                                        .value(QStringLiteral("problems"))
                                        .toArray();
        QCOMPARE(problems.size(), 1);
        const QJsonObject problem = problems.first().toObject();
        QCOMPARE(problem.value(QStringLiteral("kind")).toString(), kind);
        QCOMPARE(problem.value(QStringLiteral("total")).toInt(), 25);
        // 20 of the 25 findings are listed, the same limit as for a file, which leaves the 5 the
        // text output mentions.
        QCOMPARE(problem.value(QStringLiteral("rows")).toArray().size(), 20);
        const ToolRun text = tool(onServer({QStringLiteral("check")}));
        QVERIFY2(text.out.contains(QStringLiteral("共 25 处")) &&
                     text.out.contains(QStringLiteral("另有 5 处没有列出")),
                 qPrintable(text.out));
    }

    // A server's backup is a file of the program: check takes it, and it restores onto the
    // server (every row under its identity) and onto a file alike.
    void serverBackupRestoresEveryRow() {
        fillServer();
        const QString historyRow =
            QStringLiteral("INSERT INTO 修改记录 (时间, 用户, 表名, 操作, 学号, 新值) VALUES "
                           "('2026-01-02 03:04:05', ?, '学生', '添加', 'S001', '{}')");
        // Added before the backup, with a second entry made after it below, so the two can be told
        // apart when the history is read after the restore.
        m_server->exec(historyRow, {QStringLiteral("备份前")});
        const QStringList atBackup = serverRows();
        const QString dump = serverBackUp();
        // The backup holds the server's change history too.
        QCOMPARE(Reader(dump).rowTexts(QStringLiteral("SELECT 用户 FROM 修改记录")),
                 QStringList{QStringLiteral("备份前")});
        QCOMPARE(modeOf(dump), mode_t(0600));
        // Byte 18 of an SQLite header is 1 for a rollback journal and 2 for WAL. In WAL mode rows
        // may stand in a file beside the database, which somebody copying only the backup would
        // miss.
        QCOMPARE(contents(dump).at(18), char(1)); // one self-contained file
        QCOMPARE(numberedRows(dump), atBackup);
        const ToolRun checked = tool({QStringLiteral("check"), QStringLiteral("--db"), dump});
        QVERIFY2(checked.code == 0, qPrintable(checked.out + checked.err));

        // The changes up to the school's name touch each of the five tables, so a table that the
        // restore skipped would show in the comparison with atBackup.
        m_server->exec(QStringLiteral("DELETE FROM 学生与课程 WHERE 成绩 IS NULL"));
        m_server->exec(QStringLiteral("UPDATE 学生 SET 名字 = '改名'"));
        m_server->addCourse(QStringLiteral("C900"), QStringLiteral("新课"));
        m_server->exec(QStringLiteral("DELETE FROM 超级用户"));
        m_server->exec(QStringLiteral("UPDATE 学校信息 SET 学校名称 = '改了名的学校'"));
        m_server->exec(historyRow, {QStringLiteral("备份后")});
        QVERIFY(serverRows() != atBackup);

        const ToolRun run = tool(onServer({QStringLiteral("restore"), dump}));
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY(keepsSecrets(run));
        // The three grades that fillServer adds, the one without a score included, although it was
        // deleted before the restore.
        QVERIFY2(run.out.contains(QStringLiteral("学生与课程:3 行")), qPrintable(run.out));
        QCOMPARE(serverRows(), atBackup);
        // The server's history is not rewound: it keeps what came after the backup and says
        // what the restore replaced.
        QCOMPARE(m_server->rows(QStringLiteral("SELECT 用户, 操作 FROM 修改记录 ORDER BY %1")
                                    .arg(data::schema::RowIdColumn)),
                 (QStringList{QStringLiteral("备份前|添加"), QStringLiteral("备份后|添加"),
                              data::history::adminUser() + QStringLiteral("|恢复")}));
        // A row added now is numbered after the backup's.
        const qint64 highest =
            m_server->scalar(QStringLiteral("SELECT max(rowid) FROM 学生")).toLongLong();
        // The restore has to set the numbering as well as the rows. fillServer deleted its third
        // student, so the highest number kept lies below one the server has already given out, and
        // S004 must still get highest + 1.
        m_server->addStudent(QStringLiteral("S004"));
        QCOMPARE(m_server->scalar(QStringLiteral("SELECT rowid FROM 学生 WHERE 学号 = 'S004'"))
                     .toLongLong(),
                 highest + 1);

        // Onto a file, as any backup.
        const QString restored = file(QStringLiteral("db5.mdb"));
        // init() makes no db5.mdb in a server case, so here the restore has to create the file and
        // not replace one.
        const ToolRun ontoFile =
            tool({QStringLiteral("restore"), dump, QStringLiteral("--db"), restored});
        QVERIFY2(ontoFile.code == 0, qPrintable(ontoFile.err));
        QCOMPARE(numberedRows(restored), atBackup);
    }

    // A backup from before the school's details: the server's are emptied with the rest. A
    // backup that has them, restored onto a server of an older version that lacks the table, is
    // refused with what the administrator must run, and the server stays as it was.
    void serverRestoreAcrossTheSchoolDetailsVersion() {
        fillServer();
        const QString dump = serverBackUp();
        const QString older = file(QStringLiteral("older.mdb"));
        QVERIFY(QFile::copy(dump, older));
        // Together with the version number set on the next line this turns a copy of the new
        // backup into an older one; dump itself stays as it is for the second half.
        Reader(older).run(QStringLiteral("DROP TABLE 学校信息"));
        Reader(older).run(QStringLiteral("PRAGMA user_version = 2"));
        ToolRun run = tool(onServer({QStringLiteral("restore"), older}));
        QVERIFY2(run.code == 0, qPrintable(run.err));
        // The server's row of school details is gone, although the backup has no table that could
        // say so; the two students show that the rest was restored.
        QCOMPARE(m_server->scalar(QStringLiteral("SELECT count(*) FROM 学校信息")).toInt(), 0);
        QCOMPARE(m_server->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 2);

        m_server->exec(QStringLiteral("DROP TABLE 学校信息"));
        m_server->exec(QStringLiteral("UPDATE taruvio_schema SET version = 2"));
        // The backup holds two courses, so a server left with none shows after the refusal that no
        // part of the restore was kept.
        m_server->exec(QStringLiteral("DELETE FROM 课程"));
        const QStringList before = m_server->rows(QStringLiteral("SELECT * FROM 学生与课程"));
        run = tool(onServer({QStringLiteral("restore"), dump}));
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains(QStringLiteral("taruvio-admin upgrade --server")),
                 qPrintable(run.err));
        QCOMPARE(m_server->scalar(QStringLiteral("SELECT count(*) FROM 课程")).toInt(), 0);
        QCOMPARE(m_server->rows(QStringLiteral("SELECT * FROM 学生与课程")), before);
    }

    // The installed package on a server: db5.mdb beside the program is a link naming no file
    // (the data is on the server), and the program's directory is not the clerks' to write. The
    // backups go where the link points, beside where the data would be.
    void serverBackupGoesWhereTheProgramsLinkPoints() {
        fillServer();
        const QString program = file(QStringLiteral("program"));
        const QString data = file(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(program) && QDir().mkpath(data));
        // The tool is copied because it looks for db5.mdb beside its own program file. Neither
        // --db nor --to is given below, so the link alone decides the folder.
        QVERIFY(QFile::copy(Tool, QDir(program).filePath(QStringLiteral("taruvio-admin"))));
        // data/db5.mdb is never created, so the tool has to follow a link whose target does not
        // exist.
        QVERIFY(QFile::link(QDir(data).filePath(QStringLiteral("db5.mdb")),
                            QDir(program).filePath(QStringLiteral("db5.mdb"))));
        const ToolRun run = runProgram(QDir(program).filePath(QStringLiteral("taruvio-admin")),
                                       onServer({QStringLiteral("backup")}));
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const QString folder = QDir(data).filePath(QStringLiteral("backups"));
        QCOMPARE(backupsIn(folder).size(), 1);
        // The backup must be complete as well as in the right place: its rows and their numbers
        // are compared with the server's.
        QCOMPARE(numberedRows(QDir(folder).filePath(backupsIn(folder).first())), serverRows());
        QVERIFY(!QFileInfo::exists(QDir(program).filePath(QStringLiteral("backups"))));
    }

    // Another program keeps adding a student and the student's grade in one transaction each
    // while the backup runs: read as one moment, the backup has a student for every grade.
    void serverBackupIsOneMoment() {
        fillServer();
        // Gives the backup enough to read that the writer's transactions can fall between its
        // reading of one table and the next.
        m_server->exec(QStringLiteral("INSERT INTO 学生 (学号, 名字) SELECT 'P' || i, '学生' || i "
                                      "FROM generate_series(1, 20000) i"));
        const QString writerName = QStringLiteral("taruvio-test-writer");
        QProcess writer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // libpq takes the session's application name from this variable. The test needs it below
        // to find the writer's session on the server.
        environment.insert(QStringLiteral("PGAPPNAME"), writerName);
        writer.setProcessEnvironment(environment);
        // COMMIT inside the loop makes each pair of a student and a grade a transaction of its
        // own, so no other session ever sees the one without the other at a single moment.
        writer.start(QStringLiteral("psql"),
                     {QStringLiteral("-h"), PgServer::shared()->host(), QStringLiteral("-p"),
                      QString::number(PgServer::shared()->port()), QStringLiteral("-U"),
                      PgServer::shared()->user(), QStringLiteral("-d"),
                      data::parseServerUrl(m_server->serverUrl()).database, QStringLiteral("-c"),
                      QStringLiteral("DO $$ BEGIN FOR i IN 1..1000000 LOOP INSERT INTO 学生 (学号) "
                                     "VALUES ('N' || i); INSERT INTO 学生与课程 (课程号, 学号) "
                                     "VALUES ('C01', 'N' || i); COMMIT; END LOOP; END $$")});
        if (!writer.waitForStarted())
            QSKIP("psql is not installed (Debian package postgresql-client)");
        const auto added = [&] {
            return m_server
                ->scalar(QStringLiteral("SELECT count(*) FROM 学生与课程 WHERE 学号 "
                                        "LIKE 'N%'"))
                .toLongLong();
        };
        // The backup starts only after 50 pairs are committed, so the writer is surely at work. If
        // psql ends early the loop ends too, and the check on inDump at the end decides.
        while (added() < 50 && writer.state() == QProcess::Running)
            QTest::qWait(10);
        const ToolRun run =
            tool(onServer({QStringLiteral("backup"), QStringLiteral("--to"), backups()}));
        // The loop runs in the server, so its session is ended there; psql then loses its
        // connection and exits by itself.
        m_server->exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                      "WHERE application_name = ?"),
                       {writerName});
        writer.waitForFinished();
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const Reader dump(QDir(backups()).filePath(backupsIn(backups()).constLast()));
        // A grade whose student is missing would mean that the grades were read at a later moment
        // than the students.
        QCOMPARE(dump.rowTexts(QStringLiteral("SELECT count(*) FROM 学生与课程 g WHERE NOT EXISTS "
                                              "(SELECT 1 FROM 学生 s WHERE s.学号 = g.学号)")),
                 QStringList{QStringLiteral("0")});
        const QStringList counts = dump.rowTexts(QStringLiteral(
            "SELECT (SELECT count(*) FROM 学生 WHERE 学号 LIKE 'N%'), (SELECT count(*) FROM "
            "学生与课程 WHERE 学号 LIKE 'N%')"));
        const qint64 inDump = counts.first().section(QLatin1Char('|'), 0, 0).toLongLong();
        // The other direction: equal counts also rule out a student whose grade was not yet there.
        // The row has the form "students|grades", which section splits.
        QCOMPARE(counts.first().section(QLatin1Char('|'), 1).toLongLong(), inDump);
        QVERIFY(inDump >= 50);
    }

    void serverRestoreRefusalsChangeNothing_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("damaged page") << "damaged"
                                      << "不能用来恢复";
        QTest::newRow("not a database") << "garbage"
                                        << "不是数据库文件";
        QTest::newRow("a date the server refuses") << "date"
                                                   << "不能转换为服务器上这一列的类型";
        QTest::newRow("a clerk's program on the server") << "clerk"
                                                         << "正被 1 台电脑上的 Taruvio 使用";
        // A program holds a connection per open window: still one program.
        QTest::newRow("a clerk's program with three windows") << "windows"
                                                              << "正被 1 台电脑上的 Taruvio 使用";
        QTest::newRow("a server of another layout") << "layout"
                                                    << "不是本程序的数据库";
    }
    void serverRestoreRefusalsChangeNothing() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        fillServer();
        QString dump = serverBackUp();
        // Added after the backup, so a restore carried out in spite of the fault would show by the
        // loss of this course.
        m_server->addCourse(QStringLiteral("C900"), QStringLiteral("备份后加的课"));
        // Lives until the end of the case, so the connections are open while the tool looks for
        // users of the server.
        std::vector<std::unique_ptr<data::Connection>> clerk;
        if (fault == QLatin1String("damaged")) {
            QByteArray bytes = contents(dump);
            for (int i = 4096; i < 3 * 4096 && i < bytes.size(); ++i)
                bytes[i] = char(0x5A);
            writeFile(dump, bytes);
        } else if (fault == QLatin1String("garbage")) {
            writeFile(dump, QByteArray(4096, 'x'));
        } else if (fault == QLatin1String("date")) {
            // SQLite stores the text as it is, but a date column on a server has no 30 February.
            // It stands in the row with the highest number, so a restore that wrote row by row
            // without a transaction would have changed others before it failed.
            Reader(dump).run(QStringLiteral("UPDATE 学生 SET 出生年月 = '2005-02-30' WHERE rowid = "
                                            "(SELECT max(rowid) FROM 学生)"));
        } else if (fault == QLatin1String("clerk") || fault == QLatin1String("windows")) {
            data::ServerConfig server = data::parseServerUrl(m_server->serverUrl());
            server.user = PgServer::shared()->user();
            // Starting at 2 opens one connection, starting at 0 opens three. Both expect the
            // message to speak of one computer, so the tool must not count connections.
            for (int i = fault == QLatin1String("clerk") ? 2 : 0; i < 3; ++i) {
                clerk.push_back(std::make_unique<data::Connection>());
                clerk.back()->openServer(server);
            }
        } else if (fault == QLatin1String("layout")) {
            m_server->exec(QStringLiteral("ALTER TABLE 学生与课程 DROP COLUMN 备注"));
        }
        // Taken after the fault is in place, since for "layout" the column is dropped from the
        // server itself. SELECT * works with or without it.
        const QStringList before = serverRows();
        const ToolRun run = tool(onServer({QStringLiteral("restore"), dump}));
        QVERIFY2(run.code == 1, qPrintable(run.out + run.err));
        QVERIFY2(run.err.contains(message) && run.err.contains(QStringLiteral("没有改动")),
                 qPrintable(run.err));
        QCOMPARE(serverRows(), before);
    }
    // The tool's own sessions (a check or a backup running meanwhile) are no clerk's program.
    void serverRestoreWhileTheToolReads() {
        fillServer();
        const QString dump = serverBackUp();
        m_server->addCourse(QStringLiteral("C900"), QStringLiteral("备份后加的课"));
        data::ServerConfig server = data::parseServerUrl(m_server->serverUrl());
        server.user = PgServer::shared()->user();
        // The name is kept for connections opened later, so it is set before this one opens and
        // put back directly after. Otherwise later connections of the test program would pass for
        // the tool's.
        data::setServerApplicationName(QStringLiteral("taruvio-admin"));
        data::Connection check;
        check.openServer(server);
        data::setServerApplicationName(data::ProgramApplicationName);
        const ToolRun run = tool(onServer({QStringLiteral("restore"), dump}));
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        // No course left means that the restore really took place with the other session still
        // open, and did not merely end without an error.
        QCOMPARE(m_server->scalar(QStringLiteral("SELECT count(*) FROM 课程 WHERE 课程号 = 'C900'"))
                     .toInt(),
                 0);
    }
};

// Starts a core application without a GUI, so the tests run on a machine with no display.
QTEST_GUILESS_MAIN(BackupToolTest)
#include "tst_backup.moc"
