#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

namespace bench {

// Times one run of work in milliseconds.
double elapsedMs(const std::function<void()>& work);

// The process's resident memory now, in MB, after giving freed heap back to the system.
double residentMb();

// Prints one line per figure on standard output:
//   NAME ours_ms=X sqlite_ms=Y ratio=R floor=F   medians of `repeat` runs, ours beside the
//                                                floor F (plain SQLite doing the same work)
//   NAME ours_ms=X               where no plain-SQLite floor applies
//   NAME peak_rss_mb=Z start_rss_mb=S   the process's peak resident memory while the work ran,
//                                       and what it held when the work began (heap trimmed)
//   goal NAME VALUE OP TARGET holds|misses   beside a figure that has a goal
// With a prefix set, NAME is printed after it.
class Harness {
public:
    Harness(int repeat, QString filter) : m_repeat(repeat), m_filter(std::move(filter)) {}

    // Whether --filter selects a figure: a part of its name, or several separated by commas.
    bool wanted(const QString& name) const;
    int repeat() const { return m_repeat; }

    // Each function runs one repetition and returns the milliseconds of the part that counts,
    // so that set-up and clean-up stay out of the figure (use elapsedMs inside).
    // floor names what the plain side does; the default is QSqlQuery (Qt's SQLite driver)
    // running the same statement, reading the same values.
    // Returns the two medians, ours first (nothing where the figure is not wanted).
    std::optional<std::pair<double, double>>
    compare(const QString& name, const std::function<double()>& ours,
            const std::function<double()>& sqlite,
            const QString& floor = QStringLiteral("qsqlquery_same_statement"));
    void time(const QString& name, const std::function<double()>& ours);
    void report(const QString& name, double oursMs);
    // Gives freed heap back to the system, resets the process's peak, runs work once and
    // reports the new peak beside what the process held before it.
    // Returns the peak in MB (0 where the figure is not wanted).
    double peakMemory(const QString& name, const std::function<void()>& work);
    // The same, reported above the resident memory just before the work (freed memory given
    // back to the system first), so a figure shows what the work adds to a running program.
    double peakMemoryAbove(const QString& name, const std::function<void()>& work);
    // Prints a line of its own: NAME text.
    void note(const QString& name, const QString& text);
    // Prints "goal NAME VALUE OP TARGET holds|misses"; op is one of <, <=, >, >=.
    void goal(const QString& name, double value, const QString& op, double target);
    // A figure's milliseconds (ours) printed so far in this process, by its full name (with
    // the prefix it was printed with).
    std::optional<double> result(const QString& fullName) const;
    QString prefix() const { return m_prefix; }

    // How to run one figure in a process of its own: the bench's program and the arguments that
    // make it run only the figures that can run alone (main's --alone). Without one, alone()
    // runs the figure here.
    void setAloneCommand(const QString& program, const QStringList& arguments);
    // Runs the figure in a fresh bench process, given --filter NAME, and passes its lines on, so
    // that its memory holds only what it needs; here where no command is set (in that process).
    void alone(const QString& name, const std::function<void()>& here);
    // Put before every name printed from now on ("server/" while our side runs on a server);
    // --filter still matches the bare name.
    void setPrefix(const QString& prefix) { m_prefix = prefix; }

private:
    double median(const std::function<double()>& run) const;

    int m_repeat;
    QString m_filter;
    QString m_prefix;
    QHash<QString, double> m_results;
    QString m_aloneProgram;
    QStringList m_aloneArguments;
};

} // namespace bench
