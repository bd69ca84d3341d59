/*
 * Measures one figure at a time and prints it as a line of text on standard output. Timed figures
 * come from the median of repeated runs, while memory figures come from a single run bracketed by
 * readings from /proc/self. Timings are also stored under their prefixed names, so a later figure
 * can look up an earlier one and set a goal on it. A figure can be handed to a child process,
 * whose printed lines are read back, stored where they carry a plain timing, and printed again
 * under this process's prefix.
 */
#include "Harness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>

namespace bench {

namespace {

// Flushed line by line, so a parent reading through a pipe gets each figure as soon as it is
// known.
void printLine(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

QString ms(double value) {
    return QString::number(value, 'f', value < 10 ? 3 : 1);
}

// Linux lets a process reset its high-water mark of resident memory ("5" to clear_refs), so
// each figure sees its own peak rather than the largest one so far.
bool resetPeak() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// The kernel gives the mark in kB: "VmHWM: 204800 kB" is cut to "204800" and becomes 200 MB. If
// the file or the line can't be read, getrusage supplies the peak, also in kB on Linux.
double peakMb() {
    QFile file(QStringLiteral("/proc/self/status"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// field must include its colon, because exactly its length is cut off before the number is read.
// Gives 0 when no line matches.
double statusMb(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (file.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.startsWith(field))
                return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toDouble() /
                       1024.0;
    }
    return 0;
}

} // namespace

double residentMb() {
    malloc_trim(0);
    return statusMb("VmRSS:");
}

double elapsedMs(const std::function<void()>& work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return double(timer.nsecsElapsed()) / 1e6;
}

bool Harness::wanted(const QString& name) const {
    if (m_filter.isEmpty())
        return true;
    // Several parts, separated by commas: a figure that contains any of them.
    for (const QString& part : m_filter.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (name.contains(part))
            return true;
    // Also reached by a filter of commas alone, which has no parts left and so selects nothing.
    return false;
}

// Needs at least one repetition, as an empty list has no middle. An even count averages the middle
// two: 3, 9, 4, 5 sorts to 3, 4, 5, 9 and gives 4.5.
double Harness::median(const std::function<double()>& run) const {
    QVector<double> times;
    for (int i = 0; i < m_repeat; ++i)
        times << run();
    std::sort(times.begin(), times.end());
    const qsizetype n = times.size();
    return n % 2 ? times.at(n / 2) : (times.at(n / 2 - 1) + times.at(n / 2)) / 2;
}

std::optional<std::pair<double, double>> Harness::compare(const QString& name,
                                                          const std::function<double()>& ours,
                                                          const std::function<double()>& sqlite,
                                                          const QString& floor) {
    if (!wanted(name))
        return std::nullopt;
    const double oursMs = median(ours);
    const double sqliteMs = median(sqlite);
    // Only our median is kept, under the prefixed name, so the same figure run under another
    // prefix does not overwrite it.
    m_results.insert(m_prefix + name, oursMs);
    printLine(
        QStringLiteral("%1 ours_ms=%2 sqlite_ms=%3 ratio=%4 floor=%5")
            .arg(m_prefix + name, ms(oursMs), ms(sqliteMs),
                 sqliteMs > 0 ? QString::number(oursMs / sqliteMs, 'f', 2) : QStringLiteral("-"),
                 floor));
    return std::pair(oursMs, sqliteMs);
}

void Harness::time(const QString& name, const std::function<double()>& ours) {
    if (wanted(name))
        report(name, median(ours));
}

// Does not consult the filter; a caller that needs it must ask wanted() first, as time() does.
void Harness::report(const QString& name, double oursMs) {
    m_results.insert(m_prefix + name, oursMs);
    printLine(QStringLiteral("%1 ours_ms=%2").arg(m_prefix + name, ms(oursMs)));
}

double Harness::peakMemory(const QString& name, const std::function<void()>& work) {
    if (!wanted(name))
        return 0;
    // What earlier figures freed goes back first, so it does not count as this one's.
    const double before = residentMb();
    resetPeak();
    work();
    const double peak = peakMb();
    printLine(
        QStringLiteral("%1 peak_rss_mb=%2 start_rss_mb=%3")
            .arg(m_prefix + name, QString::number(peak, 'f', 1), QString::number(before, 'f', 1)));
    return peak;
}

double Harness::peakMemoryAbove(const QString& name, const std::function<void()>& work) {
    if (!wanted(name))
        return 0;
    // Read before the reset, since reading it trims the heap: the new peak then starts from the
    // trimmed level. A start of 120 MB and a peak of 150 MB report 30.
    const double before = residentMb();
    resetPeak();
    work();
    const double above = std::max(0.0, peakMb() - before);
    printLine(
        QStringLiteral("%1 peak_rss_mb=%2").arg(m_prefix + name, QString::number(above, 'f', 1)));
    return above;
}

void Harness::note(const QString& name, const QString& text) {
    if (wanted(name))
        printLine(m_prefix + name + QLatin1Char(' ') + text);
}

void Harness::goal(const QString& name, double value, const QString& op, double target) {
    // Stays false for an unknown op, which therefore prints as a miss.
    bool holds = false;
    if (op == QLatin1String("<"))
        holds = value < target;
    else if (op == QLatin1String("<="))
        holds = value <= target;
    else if (op == QLatin1String(">"))
        holds = value > target;
    else if (op == QLatin1String(">="))
        holds = value >= target;
    // Whole values print without decimals, and the 1e15 bound keeps the cast to qint64 in range: 3
    // prints as "3", 1.25 as "1.250", 12.34 as "12.3".
    printLine(QStringLiteral("goal %1 %2 %3 %4 %5")
                  .arg(m_prefix + name,
                       value == std::floor(value) && std::fabs(value) < 1e15
                           ? QString::number(qint64(value))
                           : QString::number(value, 'f', value < 10 ? 3 : 1),
                       op, QString::number(target, 'g', 6),
                       holds ? QStringLiteral("holds") : QStringLiteral("misses")));
}

std::optional<double> Harness::result(const QString& fullName) const {
    const auto found = m_results.constFind(fullName);
    return found == m_results.cend() ? std::nullopt : std::optional<double>(*found);
}

void Harness::setAloneCommand(const QString& program, const QStringList& arguments) {
    m_aloneProgram = program;
    m_aloneArguments = arguments;
}

void Harness::alone(const QString& name, const std::function<void()>& here) {
    if (!wanted(name))
        return;
    if (m_aloneProgram.isEmpty()) {
        here();
        return;
    }
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child matches name as a filter, so a figure whose longer name contains it is selected
    // there too. The prefix is not passed on; it is added to the lines here.
    child.start(m_aloneProgram, m_aloneArguments + QStringList{QStringLiteral("--filter"), name});
    if (!child.waitForStarted(-1)) {
        std::fprintf(stderr, "# %s: cannot start a process of its own; measured here\n",
                     qPrintable(name));
        here();
        return;
    }
    // Its lines as they come, each with this process's prefix; its figures count as ours.
    QByteArray pending;
    // Prints the complete lines and keeps an unfinished tail for the next read: after "a
    // ours_ms=1\nb ou", "b ou" waits. Decoding whole lines also keeps a UTF-8 character split
    // between two reads intact. With all set, the tail is printed even without a newline.
    auto pass = [&](bool all) {
        pending += child.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0 || (all && !pending.isEmpty())) {
            const QString line =
                QString::fromUtf8(end >= 0 ? pending.left(end) : pending).trimmed();
            pending.remove(0, end >= 0 ? end + 1 : pending.size());
            if (line.isEmpty())
                continue;
            const QStringList words = line.split(QLatin1Char(' '));
            // Exactly two words means a plain "NAME ours_ms=X" line; comparison lines have more
            // words and are printed but not stored. The stored value is the rounded one the child
            // printed.
            for (const QString& w : words)
                if (w.startsWith(QLatin1String("ours_ms=")) && words.size() == 2)
                    m_results.insert(m_prefix + words.first(), w.mid(8).toDouble());
            printLine(line.startsWith(QLatin1String("goal ")) ? line : m_prefix + line);
        }
    };
    // Wakes every 200 ms to pass on what has arrived, so lines appear while the child still runs;
    // the last pass takes what it wrote just before exiting.
    while (!child.waitForFinished(200))
        pass(false);
    pass(true);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        std::fprintf(stderr, "# %s: its process failed (%s)\n", qPrintable(name),
                     qPrintable(child.errorString()));
}

} // namespace bench
