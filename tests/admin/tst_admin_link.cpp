// db5.mdb as a link to the database elsewhere, as the installed package lays it out: init
// creates the file the link names and keeps the link, and the program's connection through the
// link keeps its journal beside the real file.
#include "data/Connection.h"
#include "data/Session.h"
#include "support/AdminTool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the admin tool as a child process on a database path that is a symbolic link, and checks
// what lands on disk: the database at the link's end, the link still a link, no leftovers in the
// folders. Each test builds its own QTemporaryDir tree, so the tests share no state and need no
// order; the data-driven ones take their layouts from the matching _data slot. Outcomes are read
// from the exit code, the printed text and directory listings. One test also opens the database in
// this process through data::Connection, to see where the log file appears.
const QString Tool = AdminTool;

ToolRun init(const QString& path) {
    return runProgram(Tool, {QStringLiteral("init"), QStringLiteral("--db"), path});
}

// stat follows links, so for a link this is the mode of the file at its end. The type bits are
// still in the value, so a caller that compares permissions must mask them off; 0 means that the
// path leads to no file.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

} // namespace

class AdminLinkTest : public QObject {
    Q_OBJECT

private slots:
    void initCreatesTheFileTheLinkNames_data();
    void initCreatesTheFileTheLinkNames();
    void initRefusesWhatTheLinkCannotLeadTo_data();
    void initRefusesWhatTheLinkCannotLeadTo();
    void aSharedDirectoryGivesTheGroupTheFile_data();
    void aSharedDirectoryGivesTheGroupTheFile();
    void theJournalStandsBesideTheRealFile();
    void backupsThroughALinkToItsOwnFolder();
};

void AdminLinkTest::initCreatesTheFileTheLinkNames_data() {
    QTest::addColumn<QString>("linkText"); // what the link holds, from the program's folder
    QTest::addColumn<bool>("twoLinks");
    QTest::newRow("absolute") << "{data}/db5.mdb" << false;
    // Resolved from the folder the link stands in, program/, and not from the working directory of
    // the test or the tool.
    QTest::newRow("relative") << "../data/db5.mdb" << false;
    QTest::newRow("a link to a link") << "{data}/db5.mdb" << true;
}

void AdminLinkTest::initCreatesTheFileTheLinkNames() {
    QFETCH(QString, linkText);
    QFETCH(bool, twoLinks);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("program")));
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("data")));
    const QString dataDir = root.filePath(QStringLiteral("data"));
    const QString link = root.filePath(QStringLiteral("program/db5.mdb"));
    const QString file = dataDir + QStringLiteral("/db5.mdb");
    // The temporary directory's name is unknown while the rows are built, so absolute targets
    // carry a placeholder; the relative text has none and passes unchanged.
    linkText.replace(QStringLiteral("{data}"), dataDir);
    if (twoLinks) {
        // Two hops: program/db5.mdb names program/middle.mdb, which names data/db5.mdb. The tool
        // has to follow both and leave both in place.
        const QString middle = root.filePath(QStringLiteral("program/middle.mdb"));
        QVERIFY(QFile::link(linkText, middle));
        QVERIFY(QFile::link(middle, link));
    } else {
        QVERIFY(::symlink(QFile::encodeName(linkText).constData(),
                          QFile::encodeName(link).constData()) == 0);
    }

    const ToolRun run = init(link);
    QVERIFY2(run.code == 0, qPrintable(run.err));
    QVERIFY(QFileInfo(link).isSymLink());
    // An SQLite database begins with this text once something has been written to it, so an empty
    // file at the target would not pass.
    QVERIFY(contents(file).startsWith(QByteArrayLiteral("SQLite format 3")));
    QCOMPARE(entries(dataDir), QStringList{QStringLiteral("db5.mdb")}); // no temporary left

    // A second init finds the file through the link and leaves it alone.
    const QByteArray before = contents(file);
    const ToolRun again = init(link);
    QCOMPARE_NE(again.code, 0);
    // The expected words mean "already exists"; the exit code alone would not tell this refusal
    // from any other failure.
    QVERIFY2(again.err.contains(QStringLiteral("已经存在")), qPrintable(again.err));
    QCOMPARE(contents(file), before);
    QVERIFY(QFileInfo(link).isSymLink());
}

void AdminLinkTest::initRefusesWhatTheLinkCannotLeadTo_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("a circle of links") << "circle"
                                       << "链接";
    QTest::newRow("into a missing directory") << "missing"
                                              << "不存在";
}

void AdminLinkTest::initRefusesWhatTheLinkCannotLeadTo() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir root;
    const QString link = root.filePath(QStringLiteral("db5.mdb"));
    if (kind == QLatin1String("circle")) {
        // db5.mdb names other.mdb and other.mdb names db5.mdb, so following them never reaches a
        // file. Either link can be made first, because a link's target need not exist.
        QVERIFY(QFile::link(root.filePath(QStringLiteral("other.mdb")), link));
        QVERIFY(QFile::link(link, root.filePath(QStringLiteral("other.mdb"))));
    } else {
        QVERIFY(QFile::link(root.filePath(QStringLiteral("nowhere/db5.mdb")), link));
    }
    // Taken after the links are made, so that any difference later comes from the refused run
    // alone.
    const QStringList listing = entries(root.path());
    const ToolRun run = init(link);
    QCOMPARE_NE(run.code, 0);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QCOMPARE(entries(root.path()), listing);
    QVERIFY(QFileInfo(link).isSymLink());
}

void AdminLinkTest::aSharedDirectoryGivesTheGroupTheFile_data() {
    QTest::addColumn<bool>("setgid");
    QTest::addColumn<int>("mode");
    QTest::newRow("a group's setgid directory") << true << 0660;
    QTest::newRow("a private directory") << false << 0600;
}

void AdminLinkTest::aSharedDirectoryGivesTheGroupTheFile() {
    QFETCH(bool, setgid);
    QFETCH(int, mode);
    QTemporaryDir root;
    const QString dataDir = root.filePath(QStringLiteral("data"));
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("data")));
    QVERIFY(::chmod(QFile::encodeName(dataDir).constData(), setgid ? 02770 : 0700) == 0);
    // chmod can report success on a file system that drops the setgid bit, so the mode is read
    // back. Without the bit the expected 0660 would have no ground.
    if (setgid && !(modeOf(dataDir) & S_ISGID))
        QSKIP("this file system does not keep the setgid bit");
    const QString link = root.filePath(QStringLiteral("db5.mdb"));
    QVERIFY(QFile::link(dataDir + QStringLiteral("/db5.mdb"), link));

    const ToolRun run = init(link);
    QVERIFY2(run.code == 0, qPrintable(run.err));
    // modeOf follows the link, so this is the new file's mode. The mask keeps the special bits
    // beside the permissions: a setgid bit on the file itself would fail the comparison.
    QCOMPARE(int(modeOf(link) & 07777), mode);
}

void AdminLinkTest::theJournalStandsBesideTheRealFile() {
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("program")));
    QVERIFY(QDir(root.path()).mkdir(QStringLiteral("data")));
    const QString programDir = root.filePath(QStringLiteral("program"));
    const QString dataDir = root.filePath(QStringLiteral("data"));
    const QString link = programDir + QStringLiteral("/db5.mdb");
    QVERIFY(QFile::link(dataDir + QStringLiteral("/db5.mdb"), link));
    const ToolRun run = init(link);
    QVERIFY2(run.code == 0, qPrintable(run.err));

    data::Connection connection;
    connection.setConnectionString(QStringLiteral("DBQ={%1};").arg(link));
    connection.open();
    QSqlQuery q(connection.session()->database());
    QVERIFY(q.exec(QStringLiteral("INSERT INTO 课程 VALUES ('C1', '高等数学', '李老师')")));
    // Looked for after a write and before the close, because SQLite removes the -wal file when the
    // last connection closes normally. The next line shows that nothing was put beside the link.
    QVERIFY(QFileInfo::exists(dataDir + QStringLiteral("/db5.mdb-wal")));
    QCOMPARE(entries(programDir), QStringList{QStringLiteral("db5.mdb")});
    // q outlives the close below, so its statement is released first; an active statement would
    // still be using the database.
    q.finish();
    connection.close();
}

// An administrator's link "backups -> ." (a name of one letter, naming the folder it stands in)
// is followed like any of the administrator's own links: the backups go into that folder.
void AdminLinkTest::backupsThroughALinkToItsOwnFolder() {
    QTemporaryDir root;
    const QString database = root.filePath(QStringLiteral("db5.mdb"));
    QVERIFY2(init(database).code == 0, "init failed");
    const QString link = root.filePath(QStringLiteral("here"));
    QVERIFY(::symlink(".", QFile::encodeName(link).constData()) == 0);
    const ToolRun run = runProgram(Tool, {QStringLiteral("backup"), QStringLiteral("--db"),
                                          database, QStringLiteral("--to"), link});
    QVERIFY2(run.code == 0, qPrintable(run.err));
    const QStringList made =
        QDir(root.path()).entryList({QStringLiteral("db5-*.mdb")}, QDir::Files);
    QCOMPARE(made.size(), 1);
    // The path has to be the folder's own: root/db5-….mdb, where a path printed through the link
    // would read root/here/db5-….mdb and not match.
    QVERIFY2(run.out.contains(QDir(root.path()).filePath(made.first())), qPrintable(run.out));
    QVERIFY(QFileInfo(link).isSymLink());
}

QTEST_GUILESS_MAIN(AdminLinkTest)
#include "tst_admin_link.moc"
