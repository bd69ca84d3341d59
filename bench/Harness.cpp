/*
 * Turns benchmark callbacks into figure lines on standard output. Each entry point first checks
 * the bare figure name against the filter, then runs the callback. Timed figures go through the
 * median of the configured number of runs, while memory figures reset the kernel's peak, run the
 * work once and read the peak back from /proc. The prefix is joined on only when a line is
 * printed, so it never affects the filter.
 */
#include "Harness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <malloc.h>
#include <sys/resource.h>

namespace bench {

namespace {

void printLine(const QString& line) {
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    // Flushed per line, so finished figures are out even if a later one aborts the process.
    std::fflush(stdout);
}

// Three decimals below 10 and one from there on: 3.14159 prints as 3.142, 12.34 as 12.3.
QString ms(double value) {
    return QString::number(value, 'f', value < 10 ? 3 : 1);
}

// Linux lets a process reset its high-water mark of resident memory ("5" to clear_refs), so
// each figure sees its own peak rather than the largest one so far.
bool resetPeak() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    return file.open(QIODevice::WriteOnly) && file.write("5") == 1;
}

// VmHWM is given in kB, so 204800 becomes 200 MB. If the line can't be read, getrusage supplies
// the peak, which Linux also counts in kB.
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
    // Without the trim, heap that is freed but still held by malloc would count as in use.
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
    return false;
}

// Needs a repeat of at least 1, since an empty list has no middle. Runs of 5, 1, 3 and 2 ms sort
// to 1, 2, 3, 5 and give (2 + 3) / 2 = 2.5.
double Harness::median(const std::function<double()>& run) const {
    QVector<double> times;
    for (int i = 0; i < m_repeat; ++i)
        times << run();
    std::sort(times.begin(), times.end());
    const qsizetype n = times.size();
    return n % 2 ? times.at(n / 2) : (times.at(n / 2 - 1) + times.at(n / 2)) / 2;
}

void Harness::compare(const QString& name, const std::function<double()>& ours,
                      const std::function<double()>& sqlite) {
    if (!wanted(name))
        return;
    const double oursMs = median(ours);
    const double sqliteMs = median(sqlite);
    printLine(QStringLiteral("%1 ours_ms=%2 sqlite_ms=%3").arg(m_prefix + name, ms(oursMs), ms(sqliteMs)));
}

void Harness::time(const QString& name, const std::function<double()>& ours) {
    if (wanted(name))
        report(name, median(ours));
}

// Prints without asking the filter, so a caller that measured the time itself checks wanted()
// first.
void Harness::report(const QString& name, double oursMs) {
    printLine(QStringLiteral("%1 ours_ms=%2").arg(m_prefix + name, ms(oursMs)));
}

void Harness::peakMemory(const QString& name, const std::function<void()>& work) {
    if (!wanted(name))
        return;
    resetPeak();
    work();
    printLine(QStringLiteral("%1 peak_rss_mb=%2").arg(m_prefix + name, QString::number(peakMb(), 'f', 1)));
}

void Harness::peakMemoryAbove(const QString& name, const std::function<void()>& work) {
    if (!wanted(name))
        return;
    const double before = residentMb();
    resetPeak();
    work();
    // Resident 120 MB before and a peak of 150 MB print as 30.0; a peak below the starting value
    // prints as 0.0.
    const double above = std::max(0.0, peakMb() - before);
    printLine(QStringLiteral("%1 peak_rss_mb=%2").arg(m_prefix + name, QString::number(above, 'f', 1)));
}

void Harness::note(const QString& name, const QString& text) {
    if (wanted(name))
        printLine(m_prefix + name + QLatin1Char(' ') + text);
}

} // namespace bench
