/*
 * Runs a private CUPS scheduler for tests, with its configuration, spool, logs and socket all kept
 * in one temporary directory. The first call to shared() starts it, points the CUPS client library
 * and command-line tools at its socket, and creates a queue that accepts jobs but stays stopped.
 * Jobs printed there remain in the spool, where jobs() lists them with their attributes and
 * document paths until purgeJobs() clears them. The process id and the directory are the state
 * that start() fills and stop() releases, and a watchdog process covers the case where this
 * process ends without calling stop().
 */
#include "support/CupsServer.h"

#include "support/ServerProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <cups/cups.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using serverprocess::run;
using serverprocess::spawn;

QString tail(const QString& path) {
    return serverprocess::tail(path, 600);
}

// Absolute paths, so PATH plays no part. start() checks that each one is executable before it
// creates anything.
const QString kCupsd = QStringLiteral("/usr/sbin/cupsd");
const QString kLpadmin = QStringLiteral("/usr/sbin/lpadmin");
const QString kCupsdisable = QStringLiteral("/usr/sbin/cupsdisable");
const QString kCupsaccept = QStringLiteral("/usr/sbin/cupsaccept");
const QString kCupsreject = QStringLiteral("/usr/sbin/cupsreject");

// Set when the one attempt in shared() fails, and empty otherwise.
QString g_reason;

// A PostScript printer as small as CUPS takes for a queue with a file device, with the paper
// sizes and two-sided printing a print dialog offers. Its queue stays stopped, so no filter runs.
const char kPpd[] = R"PPD(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TARUVIO.PPD"
*Manufacturer: "Taruvio"
*Product: "(Taruvio Test Printer)"
*ModelName: "Taruvio Test Printer"
*ShortNickName: "Taruvio Test Printer"
*NickName: "Taruvio Test Printer"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: True
*DefaultColorSpace: RGB
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "application/pdf application/pdf 0 -"
*OpenUI *PageSize/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageSize
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageSize Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion/Media Size: PickOne
*OrderDependency: 10 AnySetup *PageRegion
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*PageRegion Letter/Letter: "<</PageSize[612 792]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4/A4: "0 0 595 842"
*ImageableArea Letter/Letter: "0 0 612 792"
*DefaultPaperDimension: A4
*PaperDimension A4/A4: "595 842"
*PaperDimension Letter/Letter: "612 792"
*OpenUI *Duplex/2-Sided Printing: PickOne
*OrderDependency: 10 AnySetup *Duplex
*DefaultDuplex: None
*Duplex None/Off: "<</Duplex false>>setpagedevice"
*Duplex DuplexNoTumble/Long Edge: "<</Duplex true/Tumble false>>setpagedevice"
*Duplex DuplexTumble/Short Edge: "<</Duplex true/Tumble true>>setpagedevice"
*CloseUI: *Duplex
)PPD";

// Replaces existing content; a write that takes fewer bytes than given counts as failure, just as
// a failed open does.
bool writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// Stops the scheduler and removes its directory once this process is gone, however it ends.
void startWatchdog(const QString& dir, pid_t cupsd) {
    // With pid 4321 the script sends SIGTERM to 4321, waits a second, sends SIGKILL, then removes
    // the directory. Both %1 marks are filled by the first arg() call, %2 by the second. Errors
    // from kill are discarded because the process may already be gone.
    serverprocess::cleanUpAfterThisProcess(
        QStringLiteral("kill %1 2>/dev/null; sleep 1; kill -9 %1 2>/dev/null; rm -rf '%2'")
            .arg(cupsd)
            .arg(dir));
}

// waitpid() gives 0 while the child runs, its pid on the call that reaps it, and -1 on later
// calls, so asking again after the end still answers false.
bool alive(pid_t pid) {
    // The scheduler is this process's child: reap it once it has ended.
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

} // namespace

// The static initializer runs once, so a failed start is remembered as null and not retried;
// reason() then gives the cause. The unique_ptr owns the server and stops it during normal process
// exit.
CupsServer* CupsServer::shared() {
    static std::unique_ptr<CupsServer> server = [] {
        std::unique_ptr<CupsServer> s(new CupsServer);
        QString error;
        if (!s->start(&error)) {
            g_reason = error;
            s.reset();
        }
        return s;
    }();
    return server.get();
}

QString CupsServer::reason() {
    return g_reason;
}

CupsServer::~CupsServer() {
    stop();
}

// Returns true only when the scheduler is up and the queue exists. Failures after the directory is
// made go through stop(), so no partial setup is left behind.
bool CupsServer::start(QString* error) {
    for (const QString& tool : {kCupsd, kLpadmin, kCupsdisable, kCupsaccept, kCupsreject})
        if (!QFileInfo(tool).isExecutable()) {
            *error = QStringLiteral("CUPS is not installed (%1 is missing); apt-get install cups")
                         .arg(tool);
            return false;
        }
    // mkdtemp() replaces the X characters in this buffer, so the buffer must be writable and holds
    // the real directory name afterwards.
    QByteArray pattern = QDir::tempPath().toLocal8Bit() + "/taruvio-cups-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        *error = QStringLiteral("cannot make a temporary directory for the scheduler");
        return false;
    }
    m_dir = QString::fromLocal8Bit(pattern);
    const QDir dir(m_dir);
    for (const char* sub : {"spool", "cache", "state", "log", "tmp"})
        dir.mkdir(QLatin1String(sub));
    const QString socket = dir.filePath(QStringLiteral("cups.sock"));
    // Nothing outside the directory: no printcap, no port, no browsing, no web pages.
    const QByteArray files = QStringLiteral("ServerRoot %1\n"
                                            "RequestRoot %1/spool\n"
                                            "CacheDir %1/cache\n"
                                            "StateDir %1/state\n"
                                            "TempDir %1/tmp\n"
                                            "ErrorLog %1/log/error_log\n"
                                            "AccessLog %1/log/access_log\n"
                                            "PageLog %1/log/page_log\n"
                                            "Printcap %1/printcap\n"
                                            "DataDir /usr/share/cups\n"
                                            "ServerBin /usr/lib/cups\n"
                                            "FileDevice Yes\n")
                                 .arg(m_dir)
                                 .toLocal8Bit();
    // An absolute path after Listen makes a local socket instead of a network port. No
    // authentication is asked for, so lpadmin can create the queue without a password prompt.
    const QByteArray config = QStringLiteral("LogLevel info\n"
                                             "Listen %1\n"
                                             "Browsing No\n"
                                             "WebInterface No\n"
                                             "DefaultAuthType None\n"
                                             "<Location />\n  Order allow,deny\n  Allow all\n"
                                             "</Location>\n"
                                             "<Policy default>\n  <Limit All>\n"
                                             "    Order deny,allow\n  </Limit>\n</Policy>\n")
                                  .arg(socket)
                                  .toLocal8Bit();
    const QString ppd = dir.filePath(QStringLiteral("taruvio.ppd"));
    if (!writeFile(dir.filePath(QStringLiteral("cups-files.conf")), files) ||
        !writeFile(dir.filePath(QStringLiteral("cupsd.conf")), config) ||
        !writeFile(ppd, QByteArray(kPpd))) {
        *error = QStringLiteral("cannot write the scheduler's configuration into %1").arg(m_dir);
        stop();
        return false;
    }
    const QString log = dir.filePath(QStringLiteral("setup.log"));
    const pid_t pid = spawn({kCupsd, QStringLiteral("-f"), QStringLiteral("-c"),
                             dir.filePath(QStringLiteral("cupsd.conf")), QStringLiteral("-s"),
                             dir.filePath(QStringLiteral("cups-files.conf"))},
                            log);
    if (pid < 0) {
        *error = QStringLiteral("cannot start cupsd");
        stop();
        return false;
    }
    m_pid = pid;
    startWatchdog(m_dir, pid);
    // Polls up to 100 times at 50 ms, about five seconds, and gives up early if the scheduler
    // exits. The socket's appearance is the sign that it is up.
    for (int i = 0; i < 100 && alive(pid) && !QFileInfo::exists(socket); ++i)
        QThread::msleep(50);
    if (!alive(pid) || !QFileInfo::exists(socket)) {
        // A scheduler that has ended was reaped by alive(), so its pid may be reused by another
        // process; zero keeps stop() from signalling it.
        m_pid = alive(pid) ? pid : 0;
        *error = QStringLiteral("cupsd did not start: %1 %2")
                     .arg(tail(log), tail(dir.filePath(QStringLiteral("log/error_log"))));
        stop();
        return false;
    }
    // The environment variable reaches the CUPS tools started as child processes; cupsSetServer()
    // does the same for library calls made here. Both must come before lpadmin runs, or it would
    // address the system's scheduler.
    qputenv("CUPS_SERVER", socket.toLocal8Bit());
    cupsSetServer(socket.toLocal8Bit().constData());
    // The -E after -p enables the queue and makes it accept jobs; cupsdisable then stops printing
    // alone. Jobs are therefore still taken but wait in the spool. The file: device depends on
    // "FileDevice Yes" above.
    if (run({kLpadmin, QStringLiteral("-p"), printer(), QStringLiteral("-E"), QStringLiteral("-v"),
             QStringLiteral("file://") + dir.filePath(QStringLiteral("printed.prn")),
             QStringLiteral("-P"), ppd},
            log) != 0 ||
        run({kCupsdisable, printer()}, log) != 0) {
        *error = QStringLiteral("cannot make the test printer: %1 %2")
                     .arg(tail(log), tail(dir.filePath(QStringLiteral("log/error_log"))));
        stop();
        return false;
    }
    return true;
}

// Can be called repeatedly, since it clears both the pid and the directory. The scheduler has to
// end before the directory goes, because it keeps writing files there.
void CupsServer::stop() {
    if (m_pid > 0) {
        const pid_t pid = pid_t(m_pid);
        kill(pid, SIGTERM);
        // Allows about five seconds for an orderly exit. After SIGKILL the blocking waitpid()
        // reaps the child, so no zombie remains.
        for (int i = 0; i < 100 && alive(pid); ++i)
            QThread::msleep(50);
        if (alive(pid)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        m_pid = 0;
    }
    if (!m_dir.isEmpty())
        QDir(m_dir).removeRecursively();
    m_dir.clear();
}

// An empty list means either no jobs or a failed request; only the latter sets *error, which may
// be null.
QList<CupsServer::Job> CupsServer::jobs(QString* error) const {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    const QByteArray uri = "ipp://localhost/printers/" + printer().toUtf8();
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // Without "all" the scheduler would report only jobs not yet completed, and without the
    // requested attributes below, little more than each job's id and URI.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "all");
    // cupsDoRequest() frees the request, so only the response is deleted here.
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    QList<Job> jobs;
    // IPP success codes are the lowest values, up to this constant; anything above it is an error.
    if (!response || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        if (error)
            *error = QString::fromUtf8(cupsLastErrorString());
        ippDelete(response);
        return jobs;
    }
    Job job;
    // Closes the job being collected and starts a blank one. The id check drops groups that held
    // no job, so repeated calls add nothing. The spool name pads the id to five digits: job 7
    // gives spool/d00007-001, the first document of that job.
    auto finish = [&] {
        if (job.id > 0) {
            job.document = QDir(m_dir).filePath(
                QStringLiteral("spool/d%1-001").arg(job.id, 5, 10, QChar('0')));
            jobs.append(job);
        }
        job = Job();
    };
    // The response is one flat list in which a nameless separator divides one job's attributes
    // from the next, so a separator or an attribute of another group ends the current job.
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        if (ippGetGroupTag(a) != IPP_TAG_JOB || !ippGetName(a)) {
            finish();
            continue;
        }
        // Values are kept as text, and longer ones are cut to fit this buffer.
        char value[2048];
        ippAttributeString(a, value, sizeof value);
        const QString name = QString::fromUtf8(ippGetName(a));
        job.attributes.insert(name, QString::fromUtf8(value));
        if (name == QLatin1String("job-id"))
            job.id = ippGetInteger(a, 0);
    }
    // The last job has no separator after it, so it is added here.
    finish();
    ippDelete(response);
    return jobs;
}

// The final 1 asks for a purge, which removes the job history and files as well as cancelling, so
// later jobs() calls start from an empty list.
bool CupsServer::purgeJobs() {
    return cupsCancelJob2(CUPS_HTTP_DEFAULT, printer().toUtf8().constData(), CUPS_JOBID_ALL, 1) <=
           IPP_STATUS_OK_CONFLICTING;
}

// Changes only whether new jobs are taken; the queue stays stopped either way. True means the tool
// exited with 0.
bool CupsServer::setAccepting(bool accepting) {
    return run({accepting ? kCupsaccept : kCupsreject, printer()},
               QDir(m_dir).filePath(QStringLiteral("setup.log"))) == 0;
}
