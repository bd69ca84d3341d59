// The tools and the program where the office runs them: the package's layout rebuilt in a
// temporary folder (db5.mdb beside the programs a link into a setgid folder of a group, the file
// 0660), root as the administrator, an ordinary account of the group as the clerk, and links a
// member of the group planted where the tools write.
#include "DrivenProgram.h"
#include "support/TestAccount.h"
#include "support/ToolRun.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Admin = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-admin");
const QString Reader = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-mdb-reader");
const QString Driven = QStringLiteral(DRIVEN_TARUVIO);
const QString AccessFile = QStringLiteral(TARUVIO_SHARED_FIXTURES "/mdb/legacy-office-v2000.mdb");
const QString User = QStringLiteral("verwalter");
const QString Password = QStringLiteral("Pa55-word");

struct stat lstatOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        st.st_mode = 0;
    return st;
}

QString modeText(const QString& path) {
    return QString::number(lstatOf(path).st_mode & 07777, 8);
}

// A query of a database through the engine's own shell, as another program reads it.
QString query(const QString& db, const QString& sql) {
    return runProgram(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), db, sql}).out.trimmed();
}

// The package's layout in a temporary folder: prog/ with the programs and the link db5.mdb,
// var/ the group's setgid folder holding the real file, made by root's init.
class Layout {
public:
    explicit Layout(gid_t group) {
        ::chmod(QFile::encodeName(m_root.path()).constData(), 0755);
        QDir(m_root.path()).mkdir(QStringLiteral("prog"));
        QDir(m_root.path()).mkdir(QStringLiteral("var"));
        QDir(m_root.path()).mkdir(QStringLiteral("secret"));
        ::chmod(QFile::encodeName(prog()).constData(), 0755);
        ::chown(QFile::encodeName(var()).constData(), 0, group);
        ::chmod(QFile::encodeName(var()).constData(), 02770);
        for (const auto& [from, name] : {std::pair(Admin, QStringLiteral("taruvio-admin")),
                                         std::pair(Reader, QStringLiteral("taruvio-mdb-reader")),
                                         std::pair(Driven, QStringLiteral("taruvio"))}) {
            QFile::copy(from, QDir(prog()).filePath(name));
            ::chmod(QFile::encodeName(QDir(prog()).filePath(name)).constData(), 0755);
        }
        QFile::link(QStringLiteral("../var/db5.mdb"), link());
        m_ready = admin({QStringLiteral("init")}).code == 0 &&
                  admin({QStringLiteral("add-user"), User, QStringLiteral("--password-stdin")},
                        Password.toUtf8() + '\n')
                          .code == 0;
    }
    bool ready() const { return m_ready; }

    QString path(const QString& name) const { return m_root.filePath(name); }
    QString prog() const { return path(QStringLiteral("prog")); }
    QString var() const { return path(QStringLiteral("var")); }
    QString secret() const { return path(QStringLiteral("secret")); }
    QString link() const { return path(QStringLiteral("prog/db5.mdb")); }
    QString file() const { return path(QStringLiteral("var/db5.mdb")); }
    QString tool() const { return path(QStringLiteral("prog/taruvio-admin")); }

    // The installed tool as root, without --db: the link beside it names the database.
    ToolRun admin(const QStringList& arguments, const QByteArray& input = {}) const {
        return runProgram(tool(), arguments, input);
    }

    // What the package's layout must still be after any step.
    QString broken(gid_t group) const {
        if (!QFileInfo(link()).isSymLink() ||
            QFileInfo(link()).symLinkTarget() != QFileInfo(file()).absoluteFilePath())
            return QStringLiteral("prog/db5.mdb is no longer the link into var/");
        const struct stat st = lstatOf(file());
        if (!S_ISREG(st.st_mode))
            return QStringLiteral("var/db5.mdb is not a plain file");
        if (st.st_gid != group || (st.st_mode & 07777) != 0660)
            return QStringLiteral("var/db5.mdb is mode %1, group %2")
                .arg(modeText(file()))
                .arg(st.st_gid);
        return {};
    }

    QStringList backups() const {
        return QDir(path(QStringLiteral("var/backups")))
            .entryList({QStringLiteral("db5-*.mdb")}, QDir::Files, QDir::Name);
    }
    QString kept() const {
        const QStringList found =
            QDir(var()).entryList({QStringLiteral("db5-before-restore-*.mdb")},
                                  QDir::Files | QDir::NoSymLinks, QDir::Name);
        return found.isEmpty() ? QString() : QDir(var()).filePath(found.last());
    }

    // A file of root's the planted links point at.
    QString victim() const { return path(QStringLiteral("secret/victim")); }
    void makeVictim() const {
        writeFile(victim(), "root's own file\n");
        ::chmod(QFile::encodeName(victim()).constData(), 0644);
    }
    // A link a member of the group puts in the shared folder.
    void plant(const QString& at, const QString& target, uid_t owner) const {
        QFile::link(target, at);
        ::lchown(QFile::encodeName(at).constData(), owner, gid_t(-1));
    }

private:
    QTemporaryDir m_root;
    bool m_ready = false;
};

QString addStudentsSheet(const QString& directory, const QString& number) {
    const QString sheet = QDir(directory).filePath(QStringLiteral("students.csv"));
    writeFile(sheet,
              QStringLiteral("学号,名字,班级,性别,出生年月,民族,父母姓名,地址,邮政编码,电话号码,"
                             "院系,专业\n%1,张三,计算机1班,男,2005-03-01,汉族,张父,北京市,"
                             "100000,010-1234,计算机系,软件工程\n")
                  .arg(number)
                  .toUtf8());
    ::chmod(QFile::encodeName(sheet).constData(), 0644);
    return sheet;
}

// Every name outside the group's folder, with its kind, owner, mode and, for a plain file, a
// checksum of its bytes: what no step root takes in the layout may change.
QMap<QString, QByteArray> outsideTheFolder(const Layout& layout) {
    QMap<QString, QByteArray> found;
    const QDir root(layout.path(QString()));
    QDirIterator it(root.path(),
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = root.relativeFilePath(path);
        if (name == QLatin1String("var") || name.startsWith(QLatin1String("var/")))
            continue;
        const struct stat st = lstatOf(path);
        QByteArray line = QByteArray::number(st.st_mode, 8) + ' ' + QByteArray::number(st.st_uid) +
                          ' ' + QByteArray::number(st.st_gid) + ' ' +
                          QByteArray::number(qlonglong(st.st_size));
        if (S_ISREG(st.st_mode))
            line +=
                ' ' + QCryptographicHash::hash(contents(path), QCryptographicHash::Sha256).toHex();
        else if (S_ISLNK(st.st_mode))
            line += ' ' + QFile::encodeName(QFileInfo(path).symLinkTarget());
        found.insert(name, line);
    }
    return found;
}

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestAccount> m_clerk;

    bool clerkReady() const { return m_clerk && m_clerk->ready(); }

    // The clerk still reads and writes the database through the link (check finds the file
    // whole; an imported sample may hold rows it lists).
    void clerkStillWorks(const Layout& layout, const QString& name) {
        if (!clerkReady())
            return;
        const QString tool = layout.tool();
        ToolRun run = m_clerk->run(tool, {QStringLiteral("check")});
        QVERIFY2(run.code == 0 || run.code == 1, qPrintable(run.out + run.err));
        run = m_clerk->run(tool,
                           {QStringLiteral("add-user"), name, QStringLiteral("--password-stdin")},
                           "secret\n");
        QVERIFY2(run.code == 0, qPrintable(run.err));
    }

private slots:
    void initTestCase() {
        if (::geteuid() != 0)
            QSKIP("The installed layout needs root: a group, a second account and files of "
                  "another owner. Run the tests as root (CI does).");
        m_clerk = std::make_unique<TestAccount>(QStringLiteral("taruvio-clerk"));
        QVERIFY2(m_clerk->ready(), "could not make the test group and account");
    }
    void cleanupTestCase() { m_clerk.reset(); }

    void rootStepsKeepTheLayout_data() {
        QTest::addColumn<QString>("step");
        QTest::newRow("backup") << "backup";
        QTest::newRow("restore") << "restore";
        QTest::newRow("import") << "import";
        QTest::newRow("import-sheet") << "import-sheet";
        QTest::newRow("init over the file") << "init";
        QTest::newRow("check") << "check";
    }
    // Every step root takes through the link acts on the real file in its real folder, keeps the
    // link, and leaves the file the group's: the clerk can still check and save afterwards.
    void rootStepsKeepTheLayout() {
        QFETCH(QString, step);
        const Layout layout(m_clerk->gid());
        QVERIFY(layout.ready());
        const QStringList progBefore = entries(layout.prog());
        if (step == QLatin1String("backup")) {
            const ToolRun run = layout.admin({QStringLiteral("backup")});
            QVERIFY2(run.code == 0, qPrintable(run.err));
            QCOMPARE(layout.backups().size(), 1);
            const QString backups = layout.path(QStringLiteral("var/backups"));
            QCOMPARE(modeText(backups), QStringLiteral("2770"));
            QCOMPARE(lstatOf(backups).st_gid, m_clerk->gid());
            const QString made = QDir(backups).filePath(layout.backups().first());
            QCOMPARE(modeText(made), QStringLiteral("660"));
            QCOMPARE(lstatOf(made).st_gid, m_clerk->gid());
        } else if (step == QLatin1String("restore")) {
            QCOMPARE(layout.admin({QStringLiteral("backup")}).code, 0);
            const QString backup =
                QDir(layout.path(QStringLiteral("var/backups"))).filePath(layout.backups().first());
            QCOMPARE(layout
                         .admin({QStringLiteral("add-user"), QStringLiteral("later"),
                                 QStringLiteral("--password-stdin")},
                                "pw\n")
                         .code,
                     0);
            const ToolRun run = layout.admin({QStringLiteral("restore"), backup});
            QVERIFY2(run.code == 0, qPrintable(run.err));
            QVERIFY2(run.out.contains(layout.file()), qPrintable(run.out));
            QCOMPARE(
                query(layout.file(), QStringLiteral("SELECT group_concat(UserName) FROM 超级用户")),
                User);
            // The old data is kept, a file of its own that only its owner reads.
            const QString kept = layout.kept();
            QVERIFY(!kept.isEmpty());
            QVERIFY(S_ISREG(lstatOf(kept).st_mode));
            QCOMPARE(modeText(kept), QStringLiteral("600"));
            QCOMPARE(query(kept, QStringLiteral(
                                     "SELECT count(*) FROM 超级用户 WHERE UserName = 'later'")),
                     QStringLiteral("1"));
        } else if (step == QLatin1String("import")) {
            if (!QFileInfo::exists(AccessFile))
                QSKIP("The shared sample Access files (../shared/fixtures/mdb beside the source "
                      "tree) are not here; the import through the link is not tested.");
            const ToolRun run =
                layout.admin({QStringLiteral("import"), AccessFile, QStringLiteral("--force")});
            QVERIFY2(run.code == 0, qPrintable(run.err));
            const QStringList saved =
                QDir(layout.var()).entryList({QStringLiteral("db5.mdb.*.bak")}, QDir::Files);
            QCOMPARE(saved.size(), 1);
            QCOMPARE(modeText(QDir(layout.var()).filePath(saved.first())), QStringLiteral("600"));
        } else if (step == QLatin1String("import-sheet")) {
            const QString sheet = addStudentsSheet(layout.path(QString()), QStringLiteral("S100"));
            const ToolRun run = layout.admin({QStringLiteral("import-sheet"), sheet,
                                              QStringLiteral("--table"), QStringLiteral("学生")});
            QVERIFY2(run.code == 0, qPrintable(run.err));
            QCOMPARE(query(layout.file(), QStringLiteral("SELECT 学号 FROM 学生")),
                     QStringLiteral("S100"));
        } else if (step == QLatin1String("init")) {
            const QByteArray before = contents(layout.file());
            const ToolRun run = layout.admin({QStringLiteral("init")});
            QCOMPARE(run.code, 1);
            QVERIFY2(run.err.contains(QStringLiteral("已经存在")), qPrintable(run.err));
            QCOMPARE(contents(layout.file()), before);
        } else {
            const ToolRun run = layout.admin({QStringLiteral("check")});
            QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
            QVERIFY2(run.out.contains(layout.file()), qPrintable(run.out));
        }
        const QString broken = layout.broken(m_clerk->gid());
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        // Nothing was written beside the programs.
        QCOMPARE(entries(layout.prog()), progBefore);
        clerkStillWorks(layout, QStringLiteral("after-") + step);
    }

    // A clerk's own backup and restore work in the group's folder: the backup and the restored
    // file are the group's, the kept copy the clerk's alone; root and the clerk go on using it.
    void clerkBacksUpAndRestores() {
        const Layout layout(m_clerk->gid());
        QVERIFY(layout.ready());
        ToolRun run = m_clerk->run(layout.tool(), {QStringLiteral("backup")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const QString backup =
            QDir(layout.path(QStringLiteral("var/backups"))).filePath(layout.backups().first());
        QCOMPARE(lstatOf(backup).st_uid, m_clerk->uid());
        QCOMPARE(lstatOf(backup).st_gid, m_clerk->gid());
        QCOMPARE(modeText(backup), QStringLiteral("660"));
        // Root's next backup shares the clerk's folder and lock.
        run = layout.admin({QStringLiteral("backup")});
        QVERIFY2(run.code == 0, qPrintable(run.err));

        run = m_clerk->run(layout.tool(), {QStringLiteral("restore"), backup});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const QString broken = layout.broken(m_clerk->gid());
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        QCOMPARE(lstatOf(layout.file()).st_uid, m_clerk->uid());
        const QString kept = layout.kept();
        QVERIFY(!kept.isEmpty());
        QCOMPARE(lstatOf(kept).st_uid, m_clerk->uid());
        QCOMPARE(modeText(kept), QStringLiteral("600"));
        QCOMPARE(query(kept, QStringLiteral("SELECT UserName FROM 超级用户")), User);
        run = layout.admin({QStringLiteral("check")});
        QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
        clerkStillWorks(layout, QStringLiteral("after-restore"));
    }

    // The program a clerk runs makes the day's backup at sign-in into the group's folder, as a
    // file the group shares.
    void programRunByAClerkBacksUpForTheGroup() {
        const Layout layout(m_clerk->gid());
        QVERIFY(layout.ready());
        QTemporaryDir runtime;
        ::chown(QFile::encodeName(runtime.path()).constData(), m_clerk->uid(), m_clerk->gid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("HOME"), runtime.path());
        {
            Program program(layout.prog(), environment, m_clerk->launcher());
            QVERIFY(program.expect({"clock", "2031-05-06T08:30:00"}, {}));
            QVERIFY(program.signIn(User, Password));
            for (int i = 0; i < 200 && layout.backups().isEmpty(); ++i)
                QVERIFY(program.expect({"idle", "50"}, {}));
            QCOMPARE(layout.backups(), QStringList{QStringLiteral("db5-20310506-083000.mdb")});
            QVERIFY(program.send({"menu", "menu7"}).error.isEmpty());
            QVERIFY(program.waitForExit());
        }
        const QString backup = layout.path(QStringLiteral("var/backups/db5-20310506-083000.mdb"));
        QCOMPARE(lstatOf(backup).st_uid, m_clerk->uid());
        QCOMPARE(lstatOf(backup).st_gid, m_clerk->gid());
        QCOMPARE(modeText(backup), QStringLiteral("660"));
        QCOMPARE(layout.admin({QStringLiteral("backup")}).code, 0);
        const QString broken = layout.broken(m_clerk->gid());
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    void plantedBackupNames_data() {
        QTest::addColumn<QString>("kind");      // what the clerk's files hold
        QTest::addColumn<QStringList>("names"); // {today}: earlier today, {ahead}: tomorrow
        QTest::addColumn<QString>("reason");    // why backup and check say it does not count
        QStringList thirty;
        for (int i = 0; i < 30; ++i)
            thirty << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59))
                          .addSecs(-i)
                          .toString(QStringLiteral("'db5-'yyyyMMdd-HHmmss'.mdb'"));
        QTest::newRow("an empty file dated in the future")
            << "empty" << QStringList{QStringLiteral("db5-20991231-235959.mdb")}
            << "不是数据库文件";
        QTest::newRow("30 empty files dated in the future")
            << "empty" << thirty << "不是数据库文件";
        QTest::newRow("a text file of today")
            << "text" << QStringList{QStringLiteral("{today}")} << "不是数据库文件";
        QTest::newRow("a FIFO of today")
            << "fifo" << QStringList{QStringLiteral("{today}")} << "不是数据库文件";
        QTest::newRow("a truncated backup of today")
            << "truncated" << QStringList{QStringLiteral("{today}")} << "已损坏";
        QTest::newRow("a sound backup dated ahead by a fast clock")
            << "sound" << QStringList{QStringLiteral("{ahead}")} << "日期在将来";
        // Its header is sound: the program's check of the day's backup tells; once the day has
        // a newer sound backup, neither backup nor check needs to read it whole.
        QTest::newRow("a damaged backup of today")
            << "damaged" << QStringList{QStringLiteral("{today}")} << QString();
    }
    // Files a clerk puts under backups' names in the group's folder beside five sound backups
    // root made: the clerk's program still makes the day's backup at sign-in, root's backup
    // makes one and removes nothing, every file stays, and backup and check name the clerk's.
    void plantedBackupNames() {
        QFETCH(QString, kind);
        QFETCH(QStringList, names);
        QFETCH(QString, reason);
        const Layout layout(m_clerk->gid());
        QVERIFY(layout.ready());
        QCOMPARE(layout.admin({QStringLiteral("backup")}).code, 0);
        const QDir backups(layout.path(QStringLiteral("var/backups")));
        const QString first = backups.filePath(layout.backups().first());
        const QByteArray sound = contents(first);
        QVERIFY(sound.size() >= 4 * 4096);
        QVERIFY(QFile::remove(first));
        QStringList real;
        for (int day = 1; day <= 5; ++day) {
            real << QStringLiteral("db5-202401%1-080000.mdb").arg(day, 2, 10, QLatin1Char('0'));
            writeFile(backups.filePath(real.constLast()), sound);
            ::chown(QFile::encodeName(backups.filePath(real.constLast())).constData(), 0,
                    m_clerk->gid());
            ::chmod(QFile::encodeName(backups.filePath(real.constLast())).constData(), 0660);
        }
        const QDateTime now = QDateTime::currentDateTime();
        for (QString& name : names)
            name.replace(QStringLiteral("{today}"),
                         QDateTime(now.date(), QTime(0, 0, 1))
                             .toString(QStringLiteral("'db5-'yyyyMMdd-HHmmss'.mdb'")))
                .replace(QStringLiteral("{ahead}"),
                         now.addDays(1).toString(QStringLiteral("'db5-'yyyyMMdd-HHmmss'.mdb'")));
        for (const QString& name : std::as_const(names)) {
            const QString path = backups.filePath(name);
            if (kind == QLatin1String("fifo")) {
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0660), 0);
            } else {
                QByteArray bytes = kind == QLatin1String("text") ? QByteArray("这不是备份\n")
                                   : kind == QLatin1String("truncated") ? sound.left(8192)
                                   : kind == QLatin1String("empty")     ? QByteArray()
                                                                        : sound;
                if (kind == QLatin1String("damaged"))
                    for (qsizetype at = 4096; at < bytes.size(); ++at)
                        bytes[at] = char(0x5A);
                writeFile(path, bytes);
            }
            ::chown(QFile::encodeName(path).constData(), m_clerk->uid(), m_clerk->gid());
        }

        // The clerk's program at the first sign-in of the day.
        QTemporaryDir runtime;
        ::chown(QFile::encodeName(runtime.path()).constData(), m_clerk->uid(), m_clerk->gid());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        environment.insert(QStringLiteral("HOME"), runtime.path());
        const QString programs = now.toString(QStringLiteral("'db5-'yyyyMMdd-HHmmss'.mdb'"));
        {
            Program program(layout.prog(), environment, m_clerk->launcher());
            QVERIFY(program.expect({"clock", now.toString(Qt::ISODate)}, {}));
            QVERIFY(program.signIn(User, Password));
            for (int i = 0; i < 200 && !layout.backups().contains(programs); ++i)
                QVERIFY(program.expect({"idle", "50"}, {}));
            QVERIFY2(layout.backups().contains(programs), qPrintable(layout.backups().join(u' ')));
            QVERIFY(program.send({"menu", "menu7"}).error.isEmpty());
            QVERIFY(program.waitForExit());
        }
        QCOMPARE(lstatOf(backups.filePath(programs)).st_uid, m_clerk->uid());
        QCOMPARE(query(backups.filePath(programs), QStringLiteral("PRAGMA integrity_check")),
                 QStringLiteral("ok"));

        // Root's backup, then root's check.
        const ToolRun run = layout.admin({QStringLiteral("backup")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QVERIFY2(!run.out.contains(QStringLiteral("删除了")), qPrintable(run.out));
        const ToolRun checked = layout.admin({QStringLiteral("check")});
        QVERIFY2(checked.code == 0, qPrintable(checked.out + checked.err));
        QStringList left =
            backups.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString& name : std::as_const(real) + names + QStringList{programs})
            QVERIFY2(left.removeAll(name) == 1, qPrintable(name + QLatin1Char('\n') + run.out));
        QCOMPARE(left.filter(QRegularExpression(QStringLiteral("^db5-"))).size(), 1);
        for (const QString& name : std::as_const(names)) {
            for (const ToolRun& said : {run, checked}) {
                if (reason.isEmpty())
                    QVERIFY2(!said.out.contains(name), qPrintable(said.out));
                else
                    QVERIFY2(said.out.contains(name + QStringLiteral(":") + reason),
                             qPrintable(said.out));
            }
        }
        const QString broken = layout.broken(m_clerk->gid());
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
    }

    void plantedLinks_data() {
        QTest::addColumn<QString>("place");   // where the link goes, from the layout's root
        QTest::addColumn<QString>("target");  // where it points: victim, missing, secret
        QTest::addColumn<QString>("command"); // the step root then runs
        QTest::addColumn<bool>("refused");    // the step refuses, naming the link
        QTest::newRow("the backup folder's lock file") << "var/backups/.db5-backup.lock"
                                                       << "victim"
                                                       << "backup" << true;
        QTest::newRow("the lock file, to a file not there yet") << "var/backups/.db5-backup.lock"
                                                                << "missing"
                                                                << "backup" << true;
        QTest::newRow("the backup folder itself") << "var/backups"
                                                  << "secret"
                                                  << "backup" << true;
        // Older leftovers of a killed backup are removed under the lock, links as names.
        QTest::newRow("a backup's temporary name") << "var/backups/.db5-{stamp}.mdb.part"
                                                   << "victim"
                                                   << "backup" << false;
        // A name taken is passed over for the next one.
        QTest::newRow("a backup's name") << "var/backups/db5-{stamp}.mdb"
                                         << "victim"
                                         << "backup" << false;
        QTest::newRow("the restore's kept copy") << "var/db5-before-restore-{stamp}.mdb"
                                                 << "victim"
                                                 << "restore" << false;
        QTest::newRow("the engine's log") << "var/db5.mdb-wal"
                                          << "victim"
                                          << "check" << true;
        QTest::newRow("the engine's shared memory") << "var/db5.mdb-shm"
                                                    << "victim"
                                                    << "check" << true;
    }
    // A link a member of the group planted where root's step writes changes nothing outside the
    // folder: the file it points at keeps its mode and bytes, and nothing is made where it
    // points.
    void plantedLinks() {
        QFETCH(QString, place);
        QFETCH(QString, target);
        QFETCH(QString, command);
        QFETCH(bool, refused);
        const Layout layout(m_clerk->gid());
        QVERIFY(layout.ready());
        layout.makeVictim();
        QString backup;
        if (command == QLatin1String("restore")) {
            QCOMPARE(layout.admin({QStringLiteral("backup")}).code, 0);
            backup =
                QDir(layout.path(QStringLiteral("var/backups"))).filePath(layout.backups().first());
        } else if (!place.startsWith(QLatin1String("var/backups/"))) {
        } else {
            QDir(layout.var()).mkdir(QStringLiteral("backups"));
            ::chown(QFile::encodeName(layout.path(QStringLiteral("var/backups"))).constData(), 0,
                    m_clerk->gid());
            ::chmod(QFile::encodeName(layout.path(QStringLiteral("var/backups"))).constData(),
                    02770);
        }
        const QString pointsAt = target == QLatin1String("victim") ? layout.victim()
                                 : target == QLatin1String("missing")
                                     ? layout.path(QStringLiteral("secret/new"))
                                     : layout.secret();
        // Names dated by the clock are planted for every second the step may take.
        QStringList planted;
        const QDateTime now = QDateTime::currentDateTime();
        for (int s = 0; s < (place.contains(QLatin1String("{stamp}")) ? 30 : 1); ++s) {
            QString at = place;
            at.replace(QStringLiteral("{stamp}"),
                       now.addSecs(s).toString(QStringLiteral("yyyyMMdd-HHmmss")));
            layout.plant(layout.path(at), pointsAt, m_clerk->uid());
            planted << layout.path(at);
        }
        const QStringList secretBefore = entries(layout.secret());

        const ToolRun run = command == QLatin1String("restore")
                                ? layout.admin({QStringLiteral("restore"), backup})
                                : layout.admin({command});
        if (refused) {
            QVERIFY2(run.code != 0, qPrintable(run.out));
            const QString said = run.out + run.err;
            QVERIFY2(said.contains(planted.first()), qPrintable(said));
            QVERIFY2(said.contains(QStringLiteral("链接")), qPrintable(said));
            // Not called damaged, and no restore advised, for a database that is whole.
            QVERIFY2(!said.contains(QStringLiteral("已损坏")), qPrintable(said));
        } else {
            QVERIFY2(run.code == 0, qPrintable(run.err));
        }
        QCOMPARE(contents(layout.victim()), QByteArray("root's own file\n"));
        QCOMPARE(modeText(layout.victim()), QStringLiteral("644"));
        QCOMPARE(entries(layout.secret()), secretBefore);
        const QString broken = layout.broken(m_clerk->gid());
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        if (command == QLatin1String("restore")) {
            QVERIFY(S_ISREG(lstatOf(layout.kept()).st_mode));
            QCOMPARE(modeText(layout.kept()), QStringLiteral("600"));
        }
    }

    void plantedAgainstRootsTools_data() {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("named"); // what the refusal names; empty: the step goes on
        QTest::addColumn<QString>("owner"); // the account it names: clerk or root
        const QStringList commands{QStringLiteral("restore"),      QStringLiteral("init"),
                                   QStringLiteral("backup"),       QStringLiteral("import"),
                                   QStringLiteral("import-sheet"), QStringLiteral("check")};
        const QStringList opening{QStringLiteral("restore"), QStringLiteral("backup"),
                                  QStringLiteral("import"), QStringLiteral("import-sheet"),
                                  QStringLiteral("check")};
        const QStringList backupOnly{QStringLiteral("backup")};
        struct Plant {
            const char* name;
            const char* named;
            const char* owner; // whose the refusal says it is (of the link, the FIFO, the folder)
            QStringList affected;
        };
        const Plant plants[] = {
            {"db5.mdb a link to root's database", "var/db5.mdb", "clerk", commands},
            {"db5.mdb a link into the clerk's folder", "var/db5.mdb", "clerk", commands},
            {"root's link through the clerk's folder", "prog/db5.mdb", "clerk", commands},
            {"db5.mdb a dangling link", "var/db5.mdb", "clerk", commands},
            {"the backups folder a link", "var/backups", "clerk", backupOnly},
            // Whoever made it, any member of the group may replace it.
            {"the backups folder root's link", "var/backups", "root", backupOnly},
            // init finds the database there and leaves it alone.
            {"a hard link at -wal", "var/db5.mdb-wal", "root", opening},
            {"a FIFO at -shm", "var/db5.mdb-shm", "clerk", opening},
            {"a hard link at the lock", "var/backups/.db5-backup.lock", "root", backupOnly},
            {"a FIFO at the lock", "var/backups/.db5-backup.lock", "clerk", backupOnly},
        };
        for (const Plant& plant : plants)
            for (const QString& command : commands) {
                const bool affected = plant.affected.contains(command);
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(plant.name, command)))
                    << QString::fromLatin1(plant.name) << command
                    << (affected ? QString::fromLatin1(plant.named) : QString())
                    << (affected ? QString::fromLatin1(plant.owner) : QString());
            }
    }
    // What a member of the group can put where root's tools read and write (a link in place of
    // db5.mdb or the backups folder, a FIFO or a second name of another file where the engine's
    // log or the backup lock belongs), and a link of root's that leads through a folder the clerk
    // owns: every step root takes either goes on untouched by it or refuses, naming it, before a
    // byte is written; nothing outside the group's folder changes, and check never calls the
    // database damaged for it.
    void plantedAgainstRootsTools() {
        QFETCH(QString, plant);
        QFETCH(QString, command);
        QFETCH(QString, named);
        QFETCH(QString, owner);
        if (command == QLatin1String("import") && !QFileInfo::exists(AccessFile))
            QSKIP("The shared sample Access files (../shared/fixtures/mdb beside the source tree) "
                  "are not here; the import is not tested.");
        const Layout layout(m_clerk->gid());
        QVERIFY(layout.ready());
        const uid_t clerk = m_clerk->uid();
        const auto at = [&](const char* name) { return layout.path(QString::fromLatin1(name)); };
        ::chmod(QFile::encodeName(layout.secret()).constData(), 0700);
        // Root's own database elsewhere, a file the engine would take for one.
        const QString rootsDatabase = at("secret/root.mdb");
        QVERIFY(QFile::copy(layout.file(), rootsDatabase));
        ::chmod(QFile::encodeName(rootsDatabase).constData(), 0600);
        const QString backup = at("saved/db5-backup.mdb");
        if (command == QLatin1String("restore")) {
            QCOMPARE(
                layout.admin({QStringLiteral("backup"), QStringLiteral("--to"), at("saved")}).code,
                0);
            const QStringList made =
                QDir(at("saved")).entryList({QStringLiteral("db5-*.mdb")}, QDir::Files);
            QCOMPARE(made.size(), 1);
            QVERIFY(QFile::rename(QDir(at("saved")).filePath(made.first()), backup));
        }
        const QString sheet = addStudentsSheet(layout.path(QString()), QStringLiteral("S100"));
        const auto groupFolder = [&](const QString& path, uid_t owner) {
            QDir().mkpath(path);
            ::chown(QFile::encodeName(path).constData(), owner, m_clerk->gid());
            ::chmod(QFile::encodeName(path).constData(), 02770);
        };
        const auto ownedBy = [](const QString& path, uid_t owner) {
            ::lchown(QFile::encodeName(path).constData(), owner, gid_t(-1));
        };
        // The clerk moves the database aside before putting something under its name.
        const auto moveDatabaseAside = [&] {
            QVERIFY(QFile::rename(layout.file(), at("var/db5-moved.mdb")));
        };
        bool layoutKept = true;
        if (plant == QLatin1String("db5.mdb a link to root's database")) {
            moveDatabaseAside();
            layout.plant(layout.file(), rootsDatabase, clerk);
        } else if (plant == QLatin1String("db5.mdb a link into the clerk's folder")) {
            QDir().mkpath(at("clerk"));
            ownedBy(at("clerk"), clerk);
            QVERIFY(QFile::copy(layout.file(), at("clerk/db5.mdb")));
            ownedBy(at("clerk/db5.mdb"), clerk);
            moveDatabaseAside();
            layout.plant(layout.file(), at("clerk/db5.mdb"), clerk);
        } else if (plant == QLatin1String("root's link through the clerk's folder")) {
            // The clerk may swap the folder data/ for one of its own, whoever made it.
            QDir().mkpath(at("clerk"));
            ownedBy(at("clerk"), clerk);
            groupFolder(at("clerk/data"), 0);
            QVERIFY(QFile::copy(layout.file(), at("clerk/data/db5.mdb")));
            QVERIFY(QFile::remove(layout.link()));
            QVERIFY(QFile::link(at("clerk/data/db5.mdb"), layout.link()));
            layoutKept = false;
        } else if (plant == QLatin1String("db5.mdb a dangling link")) {
            moveDatabaseAside();
            layout.plant(layout.file(), at("secret/new.mdb"), clerk);
        } else if (plant == QLatin1String("the backups folder a link")) {
            layout.plant(at("var/backups"), layout.secret(), clerk);
        } else if (plant == QLatin1String("the backups folder root's link")) {
            layout.plant(at("var/backups"), layout.secret(), 0);
        } else if (plant == QLatin1String("a hard link at -wal")) {
            QCOMPARE(::link(QFile::encodeName(rootsDatabase).constData(),
                            QFile::encodeName(at("var/db5.mdb-wal")).constData()),
                     0);
        } else if (plant == QLatin1String("a FIFO at -shm")) {
            QCOMPARE(::mkfifo(QFile::encodeName(at("var/db5.mdb-shm")).constData(), 0660), 0);
            ownedBy(at("var/db5.mdb-shm"), clerk);
        } else if (plant == QLatin1String("a hard link at the lock")) {
            groupFolder(at("var/backups"), 0);
            QCOMPARE(::link(QFile::encodeName(rootsDatabase).constData(),
                            QFile::encodeName(at("var/backups/.db5-backup.lock")).constData()),
                     0);
        } else {
            groupFolder(at("var/backups"), 0);
            QCOMPARE(
                ::mkfifo(QFile::encodeName(at("var/backups/.db5-backup.lock")).constData(), 0660),
                0);
            ownedBy(at("var/backups/.db5-backup.lock"), clerk);
        }
        const QMap<QString, QByteArray> outside = outsideTheFolder(layout);

        ToolRun run;
        if (command == QLatin1String("restore"))
            run = layout.admin({QStringLiteral("restore"), backup});
        else if (command == QLatin1String("import"))
            run = layout.admin({QStringLiteral("import"), AccessFile, QStringLiteral("--force")});
        else if (command == QLatin1String("import-sheet"))
            run = layout.admin({QStringLiteral("import-sheet"), sheet, QStringLiteral("--table"),
                                QStringLiteral("学生")});
        else
            run = layout.admin({command});
        QVERIFY2(!run.crashed, qPrintable(run.err));
        const QString said = run.out + run.err;
        if (!named.isEmpty()) {
            QVERIFY2(run.code != 0, qPrintable(said));
            QVERIFY2(said.contains(layout.path(named)), qPrintable(said));
            const QString account =
                owner == QLatin1String("clerk") ? m_clerk->user() : QStringLiteral("root");
            QVERIFY2(said.contains(QStringLiteral("用户 ") + account), qPrintable(said));
            if (command == QLatin1String("check")) {
                QCOMPARE(run.code, 2);
                QVERIFY2(!said.contains(QStringLiteral("已损坏")), qPrintable(said));
                QVERIFY2(!said.contains(QStringLiteral("taruvio-admin restore")), qPrintable(said));
            }
        } else if (command == QLatin1String("init")) {
            QCOMPARE(run.code, 1);
            QVERIFY2(said.contains(QStringLiteral("已经存在")), qPrintable(said));
        } else {
            QVERIFY2(run.code == 0, qPrintable(said));
        }
        const QMap<QString, QByteArray> after = outsideTheFolder(layout);
        for (auto it = outside.cbegin(); it != outside.cend(); ++it)
            QVERIFY2(after.value(it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(after.keys(), outside.keys());
        if (layoutKept && named.isEmpty()) {
            const QString broken = layout.broken(m_clerk->gid());
            QVERIFY2(broken.isEmpty(), qPrintable(broken));
        }
    }

    // Root's backup under the usual umask 022 leaves the group's folder and its lock the group's
    // to write (their modes set past the umask), so the next clerk's backup works.
    void rootsBackupUnderAUmaskKeepsTheFolderTheGroups() {
        const Layout layout(m_clerk->gid());
        QVERIFY(layout.ready());
        const mode_t before = ::umask(022);
        ToolRun run = layout.admin({QStringLiteral("backup")});
        ::umask(before);
        QVERIFY2(run.code == 0, qPrintable(run.err));
        const QString backups = layout.path(QStringLiteral("var/backups"));
        QCOMPARE(modeText(backups), QStringLiteral("2770"));
        QCOMPARE(modeText(QDir(backups).filePath(QStringLiteral(".db5-backup.lock"))),
                 QStringLiteral("660"));
        run = m_clerk->run(layout.tool(), {QStringLiteral("backup")});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(layout.backups().size(), 2);
    }

    // Root's restore into a folder the group may write but which is not setgid (new files there
    // take root's group) gives the restored file the old file's group and rights: the clerks can
    // still open it.
    void rootsRestoreKeepsTheGroupInAPlainFolder() {
        const Layout layout(m_clerk->gid());
        QVERIFY(layout.ready());
        const QString folder = layout.path(QStringLiteral("plain"));
        QVERIFY(QDir().mkdir(folder));
        ::chown(QFile::encodeName(folder).constData(), 0, m_clerk->gid());
        ::chmod(QFile::encodeName(folder).constData(), 0770);
        const QString database = QDir(folder).filePath(QStringLiteral("db5.mdb"));
        QVERIFY(QFile::copy(layout.file(), database));
        ::chown(QFile::encodeName(database).constData(), 0, m_clerk->gid());
        ::chmod(QFile::encodeName(database).constData(), 0660);
        const QString saved = layout.path(QStringLiteral("saved"));
        QCOMPARE(layout
                     .admin({QStringLiteral("backup"), QStringLiteral("--db"), database,
                             QStringLiteral("--to"), saved})
                     .code,
                 0);
        const QString backup =
            QDir(saved).filePath(QDir(saved).entryList({QStringLiteral("db5-*.mdb")}).value(0));
        const ToolRun run =
            layout.admin({QStringLiteral("restore"), backup, QStringLiteral("--db"), database});
        QVERIFY2(run.code == 0, qPrintable(run.err));
        QCOMPARE(lstatOf(database).st_gid, m_clerk->gid());
        QCOMPARE(modeText(database), QStringLiteral("660"));
        const ToolRun clerk = m_clerk->run(
            layout.tool(), {QStringLiteral("check"), QStringLiteral("--db"), database});
        QVERIFY2(clerk.code == 0, qPrintable(clerk.out + clerk.err));
    }

    void temporaryFileSwapped_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("folder"); // where the step makes its temporary file
        QTest::addColumn<QString>("prefix"); // how that file's name begins
        QTest::addColumn<bool>("link");      // swapped for a link to root's file, else a file
        struct Step {
            const char* step;
            const char* folder;
            const char* prefix;
        };
        const Step steps[] = {{"restore", "var", ".db5.mdb-restore-"},
                              {"init", "var", ".db5.mdb-"},
                              // Not the lock, whose name begins the same.
                              {"backup", "var/backups", ".db5-2"},
                              {"import", "var", ".db5.mdb-import-"}};
        for (const bool link : {false, true})
            for (const Step& step : steps)
                QTest::newRow(
                    qPrintable(QStringLiteral("%1, for a %2")
                                   .arg(QLatin1String(step.step),
                                        link ? QStringLiteral("link") : QStringLiteral("file"))))
                    << QString::fromLatin1(step.step) << QString::fromLatin1(step.folder)
                    << QString::fromLatin1(step.prefix) << link;
    }
    // A member of the group who replaces the temporary file root's step just made (a watcher of
    // the folder sees it appear) makes the step refuse, naming the file and saying it was
    // replaced, in Chinese, not blaming the folder's rights or the disk; root's file the link
    // points at stays as it was.
    void temporaryFileSwapped() {
        QFETCH(QString, step);
        QFETCH(QString, folder);
        QFETCH(QString, prefix);
        QFETCH(bool, link);
        if (step == QLatin1String("import") && !QFileInfo::exists(AccessFile))
            QSKIP("The shared sample Access files (../shared/fixtures/mdb beside the source tree) "
                  "are not here; the import is not tested.");
        const Layout layout(m_clerk->gid());
        QVERIFY(layout.ready());
        layout.makeVictim();
        const QString saved = layout.path(QStringLiteral("saved"));
        QString backup;
        if (step == QLatin1String("restore")) {
            QCOMPARE(layout.admin({QStringLiteral("backup"), QStringLiteral("--to"), saved}).code,
                     0);
            backup =
                QDir(saved).filePath(QDir(saved).entryList({QStringLiteral("db5-*.mdb")}).value(0));
        }
        const QString watched = layout.path(folder);
        QDir().mkpath(watched);
        ::chown(QFile::encodeName(watched).constData(), 0, m_clerk->gid());
        ::chmod(QFile::encodeName(watched).constData(), 02770);

        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(watched).constData(), IN_CREATE) >= 0);
        std::atomic_bool done = false;
        QString swappedName;
        QThread* swapper = QThread::create([&] {
            alignas(struct inotify_event) char buffer[4096];
            while (!done) {
                const ssize_t got = ::read(watch, buffer, sizeof buffer);
                if (got <= 0)
                    return;
                for (char* p = buffer; p < buffer + got;) {
                    const auto* event = reinterpret_cast<const struct inotify_event*>(p);
                    p += sizeof(struct inotify_event) + event->len;
                    const QString name = QString::fromUtf8(event->len ? event->name : "");
                    if (done || !name.startsWith(prefix) ||
                        name.endsWith(QLatin1String("-journal")) ||
                        name.endsWith(QLatin1String("-wal")) ||
                        name.endsWith(QLatin1String("-shm")))
                        continue;
                    const QString at = QDir(watched).filePath(name);
                    if (::rename(QFile::encodeName(at).constData(),
                                 QFile::encodeName(at + QStringLiteral(".moved")).constData()) != 0)
                        continue;
                    if (link) {
                        layout.plant(at, layout.victim(), m_clerk->uid());
                    } else {
                        writeFile(at, "the clerk's own file\n");
                        ::chown(QFile::encodeName(at).constData(), m_clerk->uid(), m_clerk->gid());
                    }
                    swappedName = at;
                    done = true;
                }
            }
        });
        swapper->start();
        ToolRun run;
        if (step == QLatin1String("restore"))
            run = layout.admin({QStringLiteral("restore"), backup});
        else if (step == QLatin1String("init"))
            run = layout.admin({QStringLiteral("init"), QStringLiteral("--db"),
                                layout.path(QStringLiteral("var/fresh.mdb"))});
        else if (step == QLatin1String("import"))
            run = layout.admin({QStringLiteral("import"), AccessFile, QStringLiteral("--force")});
        else
            run = layout.admin({QStringLiteral("backup")});
        const bool swapped = done.exchange(true);
        ::close(watch);
        swapper->wait(5000);
        delete swapper;

        QCOMPARE(contents(layout.victim()), QByteArray("root's own file\n"));
        QCOMPARE(modeText(layout.victim()), QStringLiteral("644"));
        const QString broken = layout.broken(m_clerk->gid());
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        if (!swapped)
            QSKIP("the step ended before the watcher could swap its temporary file");
        QVERIFY2(run.code != 0, qPrintable(run.out));
        QVERIFY2(run.err.contains(swappedName), qPrintable(run.err));
        QVERIFY2(run.err.contains(QStringLiteral("换掉了")), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("权限")) &&
                     !run.err.contains(QStringLiteral("磁盘")),
                 qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("unable")), qPrintable(run.err));
    }

    // A member of the group who swaps the restore's new kept copy for a link the moment it
    // appears (a watcher of the folder wins that race at once) makes root change nothing where
    // the link points; the old data stays kept or the restore is refused.
    void keptCopySwappedDuringRestore() {
        const Layout layout(m_clerk->gid());
        QVERIFY(layout.ready());
        layout.makeVictim();
        QCOMPARE(layout.admin({QStringLiteral("backup")}).code, 0);
        const QString backup =
            QDir(layout.path(QStringLiteral("var/backups"))).filePath(layout.backups().first());

        const int watch = ::inotify_init1(IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(layout.var()).constData(),
                                    IN_CREATE) >= 0);
        std::atomic_bool swapped = false;
        QThread* swapper = QThread::create([&] {
            alignas(struct inotify_event) char buffer[4096];
            while (!swapped) {
                const ssize_t got = ::read(watch, buffer, sizeof buffer);
                if (got <= 0)
                    return;
                for (char* p = buffer; p < buffer + got;) {
                    const auto* event = reinterpret_cast<const struct inotify_event*>(p);
                    const QString name = QString::fromUtf8(event->len ? event->name : "");
                    if (name.startsWith(QLatin1String("db5-before-restore-")) &&
                        !name.endsWith(QLatin1String("-wal"))) {
                        const QString at = QDir(layout.var()).filePath(name);
                        const QString aside = at + QStringLiteral(".moved");
                        if (::rename(QFile::encodeName(at).constData(),
                                     QFile::encodeName(aside).constData()) == 0) {
                            layout.plant(at, layout.victim(), m_clerk->uid());
                            swapped = true;
                        }
                    }
                    p += sizeof(struct inotify_event) + event->len;
                }
            }
        });
        swapper->start();
        const ToolRun run = layout.admin({QStringLiteral("restore"), backup});
        swapped = true;
        ::close(watch);
        swapper->wait(5000);
        delete swapper;

        QCOMPARE(contents(layout.victim()), QByteArray("root's own file\n"));
        QCOMPARE(modeText(layout.victim()), QStringLiteral("644"));
        const QString broken = layout.broken(m_clerk->gid());
        QVERIFY2(broken.isEmpty(), qPrintable(broken));
        if (run.code == 0) {
            // The old data is still on the disk, under the name the swap gave it.
            const QStringList kept = QDir(layout.var())
                                         .entryList({QStringLiteral("db5-before-restore-*")},
                                                    QDir::Files | QDir::System);
            QVERIFY2(!kept.isEmpty(), qPrintable(entries(layout.var()).join(u' ')));
        } else {
            QVERIFY2(run.err.contains(QStringLiteral("链接")) ||
                         run.err.contains(QStringLiteral("保存")),
                     qPrintable(run.err));
        }
    }
};

QTEST_GUILESS_MAIN(LayoutTest)
#include "tst_layout.moc"
