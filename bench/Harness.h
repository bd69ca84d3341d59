#pragma once

#include <QString>

#include <functional>

namespace bench {

// Times one run of work in milliseconds.
double elapsedMs(const std::function<void()>& work);

// The process's resident memory now, in MB, after giving freed heap back to the system.
double residentMb();

// Prints one line per figure on standard output:
//   NAME ours_ms=X sqlite_ms=Y   medians of `repeat` runs, ours beside plain SQLite
//   NAME ours_ms=X               where no plain-SQLite floor applies
//   NAME peak_rss_mb=Z           the process's peak resident memory while the work ran
// With a prefix set, NAME is printed after it.
class Harness {
public:
    Harness(int repeat, QString filter) : m_repeat(repeat), m_filter(std::move(filter)) {}

    // Whether --filter selects a figure: a part of its name, or several separated by commas.
    bool wanted(const QString& name) const;
    int repeat() const { return m_repeat; }

    // Each function runs one repetition and returns the milliseconds of the part that counts,
    // so that set-up and clean-up stay out of the figure (use elapsedMs inside).
    void compare(const QString& name, const std::function<double()>& ours,
                 const std::function<double()>& sqlite);
    void time(const QString& name, const std::function<double()>& ours);
    void report(const QString& name, double oursMs);
    // Resets the process's peak, runs work once and reports the new peak.
    void peakMemory(const QString& name, const std::function<void()>& work);
    // The same, reported above the resident memory just before the work (freed memory given
    // back to the system first), so a figure shows what the work adds to a running program.
    void peakMemoryAbove(const QString& name, const std::function<void()>& work);
    // Prints a line of its own: NAME text.
    void note(const QString& name, const QString& text);
    // Put before every name printed from now on ("server/" while our side runs on a server);
    // --filter still matches the bare name.
    void setPrefix(const QString& prefix) { m_prefix = prefix; }

private:
    double median(const std::function<double()>& run) const;

    int m_repeat;
    QString m_filter;
    QString m_prefix;
};

} // namespace bench
