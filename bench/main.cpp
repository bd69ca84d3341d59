// taruvio-bench: generates a whole school's database once and prints one line per figure.
#include "BackupFigures.h"
#include "BrowserFigures.h"
#include "CoreFigures.h"
#include "ClassGradeFigures.h"
#include "FormFigures.h"
#include "Harness.h"
#include "QueryFigures.h"
#include "ReportFigures.h"
#include "SchoolDatabase.h"
#include "ServerSchool.h"
#include "SheetFigures.h"
#include "StatisticsFigures.h"
#include "VersionFigures.h"

#include "support/PgServer.h"

#include "data/Errors.h"
#include "pgsql/ServerConfig.h"
#include "toolcore/AdminOps.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Never returns, so callers need no return or else after it and the code below may rely on what
// was just checked.
[[noreturn]] void fail(const QString& message) {
    std::fprintf(stderr, "taruvio-bench: %s\n", message.toUtf8().constData());
    std::exit(1);
}

// The fallback is returned when the option is absent, without reading the default text the option
// was declared with. That text is the same for every preset, while the fallback comes from the
// chosen one: with --size L and no --students, the large preset's student count stands.
qint64 number(const QCommandLineParser& parser, const QCommandLineOption& option, qint64 fallback) {
    if (!parser.isSet(option))
        return fallback;
    // toLongLong clears ok for empty text, for anything that is not a whole number and for values
    // beyond 64 bits. Zero passes; -5 converts but is refused by the sign test.
    bool ok = false;
    const qint64 value = parser.value(option).toLongLong(&ok);
    if (!ok || value < 0)
        fail(QStringLiteral("--%1 needs a non-negative number").arg(option.names().first()));
    return value;
}

// The offscreen platform warns of every window it cannot raise; the figures need no such lines.
QtMessageHandler g_standardHandler = nullptr;

// Drops messages by their first words alone, whatever their type, and hands the rest on unchanged.
void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    // Null until main has stored the handler that qInstallMessageHandler returned; a message that
    // arrives in that gap is still printed.
    if (g_standardHandler)
        g_standardHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

// "--server" without a database (last, or before another option) asks for a server of the
// bench's own: written as "--server=", an empty value, which the parser accepts.
std::vector<char*> withBareServer(int argc, char** argv, std::string& bare) {
    // The returned array may point into this string's buffer, so the caller owns it and must keep
    // it alive and unmodified for as long as the arguments are used.
    bare = "--server=";
    std::vector<char*> args(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg == "--server" && (i + 1 == argc || argv[i + 1][0] == '-'))
            args[size_t(i)] = bare.data();
    }
    // Keeps the convention that argv[argc] is null; main subtracts this extra entry when it counts
    // the arguments again.
    args.push_back(nullptr);
    return args;
}

} // namespace

// Works in a fixed order: parse and check the options, settle which server is used, if any, find
// or generate db5.mdb, then run the groups of figures on its directory. Bad options and failures
// end in fail with status 1.
int main(int argc, char** argv) {
    // The form figures open the real windows and the report figures lay text out in the
    // printing fonts: a widget application, but no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Installed before QApplication is constructed, so that messages from the platform plugin's
    // start already pass through the filter.
    g_standardHandler = qInstallMessageHandler(quietOffscreen);
    std::string bareServer;
    std::vector<char*> args = withBareServer(argc, argv, bareServer);
    argc = int(args.size()) - 1;
    // QApplication keeps a reference to argc and uses argv for its whole life, so args and
    // bareServer are declared before it and must not be changed after this point.
    argv = args.data();
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints NAME ours_ms=X sqlite_ms=Y (medians) and NAME peak_rss_mb=Z, one figure a line."));
    parser.addHelpOption();
    // Serves the help text only. The sizes really used start from the preset chosen with --size.
    const bench::SchoolSizes defaults;
    const QCommandLineOption size(
        QStringLiteral("size"),
        QStringLiteral("school size preset: M (%1 students, %2 courses, %3 grades, the default) or "
                       "L (%4, %5, %6); --students, --courses and --grades override it")
            .arg(bench::SchoolSizes::medium().students)
            .arg(bench::SchoolSizes::medium().courses)
            .arg(bench::SchoolSizes::medium().grades)
            .arg(bench::SchoolSizes::large().students)
            .arg(bench::SchoolSizes::large().courses)
            .arg(bench::SchoolSizes::large().grades),
        QStringLiteral("M|L"), QStringLiteral("M"));
    const QCommandLineOption students(QStringLiteral("students"),
                                      QStringLiteral("students to generate"), QStringLiteral("N"),
                                      QString::number(defaults.students));
    const QCommandLineOption courses(QStringLiteral("courses"),
                                     QStringLiteral("courses to generate"), QStringLiteral("N"),
                                     QString::number(defaults.courses));
    const QCommandLineOption grades(QStringLiteral("grades"), QStringLiteral("grades to generate"),
                                    QStringLiteral("N"), QString::number(defaults.grades));
    const QCommandLineOption db(
        QStringLiteral("db"),
        QStringLiteral("db5.mdb (or its directory) to reuse, or to generate and keep"),
        QStringLiteral("PATH"));
    // The default shown here must match the fallback given to number() where runs is computed,
    // since that fallback is the one that counts.
    const QCommandLineOption repeat(QStringLiteral("repeat"),
                                    QStringLiteral("runs per figure (median)"), QStringLiteral("N"),
                                    QStringLiteral("5"));
    const QCommandLineOption filter(
        QStringLiteral("filter"),
        QStringLiteral("only figures whose name contains TEXT (or one of several "
                       "texts separated by commas)"),
        QStringLiteral("TEXT"));
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("also run the data, form and report-page figures with our side on this "
                       "PostgreSQL database (postgresql://HOST[:PORT]/DBNAME), printed as "
                       "server/NAME beside the plain-SQLite floor; the database must be empty or "
                       "one the benchmark filled, whose four tables it may drop and fill again. "
                       "Without a database the bench starts a PostgreSQL 15 of its own on "
                       "127.0.0.1 and removes it at the end"),
        QStringLiteral("URL"));
    const QCommandLineOption user(QStringLiteral("user"),
                                  QStringLiteral("the server's user (default: PGUSER, or the "
                                                 "login name); its password from ~/.pgpass"),
                                  QStringLiteral("NAME"));
    // The bench runs a figure that must measure its memory alone (an export) in a process of its
    // own: itself again with --alone, which runs the report and sheet figures only.
    QCommandLineOption alone(
        QStringLiteral("alone"),
        QStringLiteral("run the report figures only (a figure's own process)"));
    alone.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({size, students, courses, grades, db, repeat, filter, server, user, alone});
    // Handles --help and unknown options by ending the process itself, before a server is started
    // or a file is generated.
    parser.process(application);

    // Upper-cased, so "--size l" works too; without the option the value is its declared default,
    // M.
    const QString preset = parser.value(size).toUpper();
    if (preset != QLatin1String("M") && preset != QLatin1String("L"))
        fail(QStringLiteral("--size takes M or L"));
    bench::SchoolSizes sizes =
        preset == QLatin1String("L") ? bench::SchoolSizes::large() : bench::SchoolSizes::medium();
    // Each size is overridden on its own: --size L --grades 1000 keeps the large preset's students
    // and courses.
    sizes.students = int(number(parser, students, sizes.students));
    sizes.courses = int(number(parser, courses, sizes.courses));
    sizes.grades = number(parser, grades, sizes.grades);
    // --repeat 0 is accepted and counts as 1, so that there is at least one run to take a median
    // of.
    const int runs = int(std::max<qint64>(1, number(parser, repeat, 5)));
    // Left empty when no server is asked for; that is what later selects the full set of figures
    // on the file alone.
    std::optional<data::ServerConfig> serverConfig;
    // Held at main's level because the server must keep running until the last figure on it is
    // done.
    std::unique_ptr<PgServer> ownServer;
    // Three cases: --server with an empty value starts a server here, --server with a URL uses
    // that one, and --user without --server is refused. The server started here brings its own
    // user, so --user is refused with it as well.
    if (parser.isSet(server) && parser.value(server).isEmpty()) {
        if (parser.isSet(user))
            fail(QStringLiteral("--user goes with --server URL"));
        std::fprintf(stderr, "# starting a PostgreSQL server of our own on 127.0.0.1\n");
        QString error;
        // Room for the school's indexes in the server's cache, as an office's server has; no
        // autovacuum starting in the middle of the figures (the bench vacuums after its copy).
        ownServer = PgServer::start(
            {QStringLiteral("shared_buffers=128MB"), QStringLiteral("autovacuum=off")}, &error);
        // If the start fails, ensureDatabase is not called, so error still holds the message of
        // the step that failed.
        if (!ownServer || !ownServer->ensureDatabase(QStringLiteral("bench"), &error))
            fail(QStringLiteral("cannot start a server of our own: ") + error);
        try {
            serverConfig = data::parseServerUrl(ownServer->url(QStringLiteral("bench")),
                                                QStringLiteral("--server"));
        } catch (const data::DbError& error) {
            fail(error.description());
        }
        serverConfig->user = ownServer->user();
        serverConfig->userSource = QStringLiteral("--server");
    } else if (parser.isSet(server)) {
        try {
            serverConfig = data::parseServerUrl(parser.value(server), QStringLiteral("--server"));
        } catch (const data::DbError& error) {
            fail(error.description());
        }
        // The order is --user, then PGUSER, then USER. The name stays empty when none of them
        // gives one, and the check below stops the run.
        serverConfig->user = parser.isSet(user)
                                 ? parser.value(user)
                                 : qEnvironmentVariable("PGUSER", qEnvironmentVariable("USER"));
        serverConfig->userSource = QStringLiteral("--user");
        if (serverConfig->user.isEmpty())
            fail(QStringLiteral("--server needs --user"));
    } else if (parser.isSet(user)) {
        fail(QStringLiteral("--user goes with --server"));
    }

    // The shared connection's text names db5.mdb in a directory, so the file keeps that name.
    QTemporaryDir temporary;
    QString path;
    if (parser.isSet(db)) {
        // Made absolute because the path is also handed to the --alone process.
        path = QFileInfo(parser.value(db)).absoluteFilePath();
        // Only an existing directory gets the file name added: /tmp/school becomes
        // /tmp/school/db5.mdb if it exists, and otherwise fails the name check below.
        if (QFileInfo(path).isDir())
            path = QDir(path).filePath(QStringLiteral("db5.mdb"));
        if (QFileInfo(path).fileName() != QLatin1String("db5.mdb"))
            fail(QStringLiteral("--db must name a file called db5.mdb, or its directory"));
    } else {
        // The temporary directory matters only without --db, so its failure is ignored when a path
        // was given. It is removed when main returns, and the generated school with it.
        if (!temporary.isValid())
            fail(QStringLiteral("cannot create a temporary directory"));
        path = QDir(temporary.path()).filePath(QStringLiteral("db5.mdb"));
    }

    bench::Harness harness(runs, parser.value(filter));
    try {
        // An existing file is used as it stands: --size, --students, --courses and --grades have
        // no effect on it.
        if (QFileInfo::exists(path)) {
            std::fprintf(stderr, "# reusing %s\n", qPrintable(QDir::toNativeSeparators(path)));
        } else {
            std::fprintf(stderr, "# generating %d students, %d courses, %lld grades into %s\n",
                         sizes.students, sizes.courses, static_cast<long long>(sizes.grades),
                         qPrintable(QDir::toNativeSeparators(path)));
            // Generation runs once whatever --repeat says, so this figure is a single time and not
            // a median.
            harness.report(QStringLiteral("generate"),
                           bench::elapsedMs([&] { bench::generateSchool(path, sizes); }));
        }
        const QString directory = QFileInfo(path).absolutePath();
        // Returns before setAloneCommand, so a process started with --alone is given no command
        // for starting another.
        if (parser.isSet(alone)) {
            bench::runReportFigures(harness, directory);
            bench::runSheetFigures(harness, directory);
            return 0;
        }
        // The other process gets the same file, which exists by now and so is reused, and the same
        // number of runs.
        harness.setAloneCommand(QCoreApplication::applicationFilePath(),
                                {QStringLiteral("--db"), path, QStringLiteral("--repeat"),
                                 QString::number(runs), QStringLiteral("--alone")});
        if (!serverConfig) {
            // The grids' peaks are of the whole process: they run before the forms' figures,
            // whose windows leave some 40 MB of Qt's caches behind.
            bench::runCoreFigures(harness, directory);
            bench::runQueryFigures(harness, directory);
            bench::runFormFigures(harness, directory);
            bench::runClassGradeFigures(harness, directory);
            bench::runBrowserFigures(harness, directory);
            bench::runStatisticsFigures(harness, directory, path);
            bench::runReportFigures(harness, directory);
            bench::runSheetFigures(harness, directory);
            bench::runBackupFigures(harness, directory);
            bench::runVersionFigures(harness, directory);
        } else {
            // The figures of the data layer, the forms and the reports' first pages, on the
            // file and then on the server; the exports, sheets and backups are the file's own
            // business here.
            bench::prepareServerSchool(*serverConfig, path);
            // Declared in this block so that the directory outlives both passes.
            QTemporaryDir serverDirectory;
            if (!serverDirectory.isValid())
                fail(QStringLiteral("cannot create a temporary directory"));
            bench::makeServerDirectory(serverDirectory.path(), *serverConfig, path);
            // One list for both passes, so that each NAME has a matching server/NAME. Only the
            // directory changes; the statistics figures get the generated file's path in both.
            const auto figures = [&harness, &path](const QString& where) {
                bench::runCoreFigures(harness, where);
                bench::runQueryFigures(harness, where);
                bench::runFormFigures(harness, where);
                bench::runClassGradeFigures(harness, where);
                bench::runBrowserFigures(harness, where);
                bench::runStatisticsFigures(harness, where, path);
                bench::runReportPageFigures(harness, where);
            };
            figures(directory);
            // Set only after the pass on the file, whose figures keep their plain names.
            harness.setPrefix(QStringLiteral("server/"));
            figures(serverDirectory.path());
            harness.setPrefix(QString());
        }
    } catch (const admin::AdminError& error) {
        // This handler stands before the general one so that the error's own message() is used,
        // even where std::exception would match too.
        fail(error.message());
    } catch (const std::exception& error) {
        // what() is read in the local 8-bit encoding; fail then writes it out as UTF-8.
        fail(QString::fromLocal8Bit(error.what()));
    }
    // Locals are destroyed in reverse order: the temporary directory goes first, then the bench's
    // own server, and QApplication after both.
    return 0;
}
