// The command line of taruvio-admin as its commands declare it: --help made from the
// declarations, an option a command does not take refused before anything is done, the dry runs
// writing nothing, and a --db path taken as it is written by every command.
#include "admin/Command.h"
#include "support/AdminTool.h"

#include <QDirIterator>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace admin::cli;

namespace {

// Every file under a folder with its bytes, hidden ones and subfolders included.
QMap<QString, QByteArray> snapshot(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path),
                     QFileInfo(path).isDir() ? QByteArray("<folder>") : contents(path));
    }
    return files;
}

// The arguments a command needs before any option, so that what is refused is the option.
QStringList withArguments(const Command& command) {
    QStringList words{command.name()};
    for (int i = 0; i < command.arguments().size(); ++i)
        words << QStringLiteral("x%1").arg(i);
    return words;
}

// A command a later version might add, declared the way every command is.
class Audit : public Command {
public:
    QString name() const override { return QStringLiteral("audit-trail"); }
    QString description() const override {
        return QStringLiteral("列出修改记录 / list the change history");
    }
    Works works() const override { return Works::OnServer; }
    QList<ArgumentSpec> arguments() const override {
        return {{QStringLiteral("学号"), QStringLiteral("学生 / the student")}};
    }
    QList<OptionSpec> ownOptions() const override {
        return {{QStringLiteral("since"), QStringLiteral("DATE"), QStringLiteral("从哪天起")}};
    }
    int run(const Invocation&) const override { return 0; }
};

const QString CourseSheet = QStringLiteral("课程号,课程名称,授课老师\nC1,数学,张老师\n");

} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    // What the tool prints is what the declarations make, and names every command and option.
    void helpIsTheDeclarations() {
        const ToolRun all = runAdmin({QStringLiteral("--help")});
        QCOMPARE(all.code, 0);
        QCOMPARE(all.out, toolHelp(commands()));
        for (const Command* command : commands()) {
            QVERIFY2(all.out.contains(QStringLiteral("\n  ") + synopsis(*command)),
                     qPrintable(command->name()));
            const ToolRun own = runAdmin({command->name(), QStringLiteral("--help")});
            QCOMPARE(own.code, 0);
            QCOMPARE(own.out, commandHelp(*command));
            for (const OptionSpec& option : command->options())
                QVERIFY2(own.out.contains(option.flag()),
                         qPrintable(command->name() + QLatin1Char(' ') + option.flag()));
            for (const ArgumentSpec& argument : command->arguments())
                QVERIFY(own.out.contains(argument.name));
            QVERIFY(!own.out.contains(QStringLiteral("--help-all")));
        }
        // The same option declared by two commands must parse alike.
        QMap<QString, bool> takesValue;
        for (const Command* command : commands())
            for (const OptionSpec& option : command->options()) {
                if (takesValue.contains(option.name))
                    QCOMPARE(takesValue.value(option.name), option.takesValue());
                takesValue.insert(option.name, option.takesValue());
            }
    }

    void aNewDeclarationIsListed() {
        const Audit audit;
        QList<const Command*> all = commands();
        all << &audit;
        const QString help = toolHelp(all);
        QVERIFY(help.contains(QStringLiteral("audit-trail 学号")));
        QVERIFY(help.contains(QStringLiteral("列出修改记录")));
        QVERIFY(help.contains(QStringLiteral("、audit-trail 加上 --server")));
        const QString own = commandHelp(audit);
        QVERIFY(own.contains(QStringLiteral("--since DATE")));
        QVERIFY(own.contains(QStringLiteral("--server URL")));
        // A command that works only on a server takes no --db.
        QVERIFY(!own.contains(QStringLiteral("--db")));
        QVERIFY(!toolHelp(commands()).contains(QStringLiteral("audit-trail")));
    }

    // Every option some command declares, given to each command that does not take it.
    void refusesWhatACommandDoesNotTake_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        QMap<QString, OptionSpec> declared;
        for (const Command* command : commands())
            for (const OptionSpec& option : command->options())
                declared.insert(option.name, option);
        for (const Command* command : commands())
            for (const OptionSpec& option : std::as_const(declared)) {
                if (command->takes(option.name))
                    continue;
                QStringList arguments = withArguments(*command) << option.flag();
                if (option.takesValue())
                    arguments << QStringLiteral("3");
                const QString message =
                    option.name == QLatin1String("server")
                        ? QStringLiteral("--server 只用于")
                        : QStringLiteral("%1 没有 %2 选项").arg(command->name(), option.flag());
                QTest::newRow(qPrintable(command->name() + QLatin1Char(' ') + option.flag()))
                    << arguments << message;
            }
        // The cases a new user met, by hand, should the declarations ever grow to take them.
        QTest::newRow("check --seed") << QStringList{"check", "--keep", "3", "--seed", "9"}
                                      << QStringLiteral("check 没有 --keep 选项");
        QTest::newRow("init --dry-run")
            << QStringList{"init", "--dry-run"} << QStringLiteral("init 没有 --dry-run 选项");
        QTest::newRow("option before the command")
            << QStringList{"--seed", "9", "check"} << QStringLiteral("check 没有 --seed 选项");
    }
    void refusesWhatACommandDoesNotTake() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("db5.mdb"));
        QVERIFY(runAdmin({QStringLiteral("init"), QStringLiteral("--db"), db}).code == 0);
        const auto before = snapshot(dir.path());
        const ToolRun run =
            runAdmin(arguments + QStringList{QStringLiteral("--db"), db}, {}, dir.path());
        QCOMPARE(run.code, 2);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QVERIFY(run.out.isEmpty());
        QCOMPARE(snapshot(dir.path()), before);
        // Nothing made where no database is either.
        QTemporaryDir empty;
        const ToolRun none =
            runAdmin(arguments + QStringList{QStringLiteral("--db"), empty.filePath("db5.mdb")}, {},
                     empty.path());
        QCOMPARE(none.code, 2);
        QVERIFY(entries(empty.path()).isEmpty());
    }

    // The bounds are whole seconds from 1 to 86400: the ends are taken (what stops the run is
    // the server nobody listens on), and a url's password is never repeated.
    void boundsAndUrlsOnTheCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        const QStringList check = {"check", "--server", "postgresql://127.0.0.1:1/taruvio"};
        const QString unreachable =
            QStringLiteral("连不上数据库服务器 postgresql://127.0.0.1:1/taruvio");
        QTest::newRow("a day") << (check + QStringList{"--timeout", "86400"}) << 2 << unreachable;
        QTest::newRow("one second")
            << (check + QStringList{"--long-timeout", "1"}) << 2 << unreachable;
        QTest::newRow("a day and a second")
            << (check + QStringList{"--timeout", "86401"}) << 2
            << QStringLiteral("--timeout 后应写 1 到 86400 之间的整数秒数,而不是“86401”。");
        QTest::newRow("migrate, a day")
            << QStringList{"migrate", "--to", "postgresql://127.0.0.1:1/taruvio", "--long-timeout",
                           "86400"}
            << 1 << unreachable;
        QTest::newRow("a password in --to")
            << QStringList{"migrate", "--to", "postgresql://clerk:secret@127.0.0.1:1/taruvio"} << 2
            << QStringLiteral("“postgresql://clerk:***@127.0.0.1:1/taruvio”不是");
        QTest::newRow("a password in --server")
            << QStringList{"backup", "--server", "postgresql://clerk:secret@127.0.0.1:1/taruvio"}
            << 2 << QStringLiteral("“postgresql://clerk:***@127.0.0.1:1/taruvio”不是");
    }
    void boundsAndUrlsOnTheCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(int, code);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("db5.mdb"));
        QCOMPARE(runAdmin({QStringLiteral("init"), QStringLiteral("--db"), db}).code, 0);
        if (arguments.constFirst() == QLatin1String("migrate"))
            arguments << QStringLiteral("--db") << db;
        const ToolRun run = runAdmin(arguments, {}, dir.path());
        QVERIFY2(run.err.contains(said), qPrintable(run.err));
        QVERIFY2(!run.err.contains(QStringLiteral("secret")), qPrintable(run.err));
        QCOMPARE(run.code, code);
    }

    // A dry run says what it would do and leaves the folder as it was, byte for byte.
    void dryRunsWriteNothing_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("demoFirst");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("said");
        QTest::newRow("demo") << QStringList{"demo", "--dry-run"} << false << 0
                              << QStringLiteral(
                                     "将填入演示数据 300 名学生、20 门课程、2400 条成绩");
        QTest::newRow("demo with a seed") << QStringList{"demo", "--dry-run", "--seed", "7"}
                                          << false << 0 << QStringLiteral("没有写入任何数据");
        QTest::newRow("demo over data")
            << QStringList{"demo", "--dry-run"} << true << 1 << QStringLiteral("已经有 300 行数据");
        QTest::newRow("import-sheet")
            << QStringList{"import-sheet", "课程.csv", "--table", "课程", "--dry-run"} << false << 0
            << QStringLiteral("试运行(--dry-run):没有写入任何数据。");
        QTest::newRow("import-sheet over data")
            << QStringList{"import-sheet", "课程.csv", "--table", "课程", "--dry-run"} << true << 0
            << QStringLiteral("试运行(--dry-run):没有写入任何数据。");
    }
    void dryRunsWriteNothing() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, demoFirst);
        QFETCH(int, code);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("db5.mdb"));
        QCOMPARE(runAdmin({QStringLiteral("init"), QStringLiteral("--db"), db}).code, 0);
        if (demoFirst)
            QCOMPARE(runAdmin({QStringLiteral("demo"), QStringLiteral("--db"), db}).code, 0);
        writeFile(dir.filePath(QStringLiteral("课程.csv")), CourseSheet.toUtf8());
        const auto before = snapshot(dir.path());
        const ToolRun run =
            runAdmin(arguments + QStringList{QStringLiteral("--db"), db}, {}, dir.path());
        QVERIFY2(run.code == code, qPrintable(run.out + run.err));
        QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
        QCOMPARE(snapshot(dir.path()), before);
    }

    // A path holds whatever a file name may: every command takes it as written.
    void pathsAsWritten_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("}") << QStringLiteral("a}b");
        QTest::newRow("{") << QStringLiteral("{a");
        QTest::newRow(";") << QStringLiteral("a;b");
        QTest::newRow("=") << QStringLiteral("DBQ=a");
        QTest::newRow("spaces") << QStringLiteral(" a b ");
        QTest::newRow("all of them") << QStringLiteral("DBQ={x};y= }z");
        // What a file URL would take for its own.
        QTest::newRow("backslash, percent, # and ?") << QStringLiteral("a\\b%20#?");
    }
    void pathsAsWritten() {
        QFETCH(QString, name);
        QTemporaryDir top;
        // The folder and the file both carry the name.
        QVERIFY(QDir(top.path()).mkdir(name));
        const QString folder = QDir(top.path()).filePath(name);
        const QString db = QDir(folder).filePath(name + QStringLiteral(".mdb"));
        const QString sheet = QDir(folder).filePath(name + QStringLiteral(".csv"));
        writeFile(sheet, CourseSheet.toUtf8());
        const QString backups = QDir(folder).filePath(name + QStringLiteral(" backups"));
        const auto ok = [&](const QStringList& arguments, const QByteArray& input = {}) {
            const ToolRun run =
                runAdmin(arguments + QStringList{QStringLiteral("--db"), db}, input, folder);
            if (run.code != 0)
                qWarning("%s: %s%s", qPrintable(arguments.join(' ')), qPrintable(run.out),
                         qPrintable(run.err));
            return run.code == 0;
        };
        QVERIFY(ok({QStringLiteral("init")}));
        QVERIFY(QFileInfo::exists(db));
        QVERIFY(ok({QStringLiteral("add-user"), QStringLiteral("管理员"),
                    QStringLiteral("--password-stdin")},
                   "secret\n"));
        QVERIFY(ok({QStringLiteral("demo"), QStringLiteral("--dry-run")}));
        QVERIFY(ok({QStringLiteral("import-sheet"), sheet, QStringLiteral("--table"),
                    QStringLiteral("课程"), QStringLiteral("--dry-run")}));
        QVERIFY(ok({QStringLiteral("import-sheet"), sheet, QStringLiteral("--table"),
                    QStringLiteral("课程")}));
        QVERIFY(ok({QStringLiteral("check")}));
        QVERIFY(ok({QStringLiteral("upgrade")}));
        QVERIFY(ok({QStringLiteral("backup"), QStringLiteral("--to"), backups}));
        const QStringList made =
            QDir(backups).entryList({QStringLiteral("db5-*.mdb")}, QDir::Files, QDir::Name);
        QCOMPARE(made.size(), 1);
        QVERIFY(ok({QStringLiteral("restore"), QDir(backups).filePath(made.constFirst())}));
        QVERIFY(ok({QStringLiteral("check")}));
        // demo fills a second file of the name, made for it.
        const QString demo = QDir(folder).filePath(name + QStringLiteral(" demo.mdb"));
        QCOMPARE(runAdmin({QStringLiteral("init"), QStringLiteral("--db"), demo}).code, 0);
        const ToolRun filled = runAdmin({QStringLiteral("demo"), QStringLiteral("--db"), demo});
        QVERIFY2(filled.code == 0, qPrintable(filled.err));
        // migrate reads the file before it reaches for the server: what stops it is the server.
        const ToolRun migrate = runAdmin({QStringLiteral("migrate"), QStringLiteral("--to"),
                                          QStringLiteral("postgresql://127.0.0.1:1/taruvio"),
                                          QStringLiteral("--db"), db});
        QCOMPARE(migrate.code, 1);
        QVERIFY2(migrate.err.contains(QStringLiteral("127.0.0.1:1")), qPrintable(migrate.err));
        QVERIFY2(!migrate.err.contains(QStringLiteral("不能使用")), qPrintable(migrate.err));
        // import makes a new file under such a name from an Access file.
        const QString access =
            QStringLiteral(TARUVIO_SHARED_FIXTURES "/mdb/legacy-office-v2000.mdb");
        if (!QFileInfo::exists(access))
            QSKIP("The shared sample Access files are not here; import is not tried.");
        const QString source = QDir(folder).filePath(name + QStringLiteral(" old.mdb"));
        QVERIFY(QFile::copy(access, source));
        const QString imported = QDir(folder).filePath(name + QStringLiteral(" new.mdb"));
        const ToolRun import = runAdmin(
            {QStringLiteral("import"), source, QStringLiteral("--db"), imported}, {}, folder);
        QVERIFY2(import.code == 0, qPrintable(import.err));
        // The office's old data has problems check names (exit 1); the file itself is sound.
        const ToolRun checked =
            runAdmin({QStringLiteral("check"), QStringLiteral("--db"), imported});
        QVERIFY2(checked.code == 0 || checked.code == 1, qPrintable(checked.err));
    }
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
