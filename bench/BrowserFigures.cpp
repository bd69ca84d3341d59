/*
 * Times the database work of a student browser in two ways, once through the project's data and
 * model classes and once through bare Qt SQLite queries on db5.mdb, and gives the harness both
 * timings under one figure name. The directory is set first, then the course and student numbers
 * are read over the plain connection to supply the bind values of the later queries. One grade
 * panel serves both the refresh figure and the move figures, so each run leaves it loaded for the
 * next. Results are summed into a volatile sink so that the measured reads cannot be optimised
 * away.
 */
#include "BrowserFigures.h"

#include "session/ModuleMain.h"
#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "data/DataControl.h"
#include "data/Recordset.h"
#include "data/Values.h"
#include "platform/RecordsetColumnModel.h"
#include "platform/RecordsetModel.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVector>

#include <cstdio>
#include <functional>

namespace bench {

namespace {

// Written out as g_sink = g_sink + x at each use, since compound assignment to a volatile is
// deprecated in C++20.
volatile qint64 g_sink = 0;

// Ticks per run of the tick figure: one tick is a few microseconds, below a clean single timing.
constexpr int TicksPerRun = 2000;

// Takes the course number as its one bound value; both sides read column 0, the course name.
const QString TickQuery =
    QStringLiteral("SELECT DISTINCT 课程名称, 课程号 FROM 课程 WHERE 课程号 = ?");
const QString StudentQuery = QStringLiteral("SELECT * FROM 学生");
const QString GradeQuery = QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 = ?");
const QStringList GradeColumns = {QStringLiteral("课程号"), QStringLiteral("课程名称"),
                                  QStringLiteral("成绩"), QStringLiteral("备注")};

// A bare SQLite connection under its own name, so that the long-lived one and the one opened
// afresh for a timed run can exist side by side.
class Plain {
public:
    // Qt's registry is keyed by name and a second addDatabase with the same name replaces the
    // first, hence the counter: bench-browser-1, bench-browser-2 and so on.
    Plain() : m_name(QStringLiteral("bench-browser-%1").arg(++s_counter)) {}
    ~Plain() {
        // The name is missing from the registry when open was never called. Otherwise the handle
        // is a temporary that ends with its statement, because removeDatabase expects no handle or
        // query on the connection to remain.
        if (QSqlDatabase::contains(m_name)) {
            QSqlDatabase::database(m_name, false).close();
            QSqlDatabase::removeDatabase(m_name);
        }
    }
    void open(const QString& path) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
    }
    // The false keeps Qt from opening a closed connection as a side effect. Queries built on the
    // handle must end before this object does.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    static inline int s_counter = 0;
    QString m_name;
};

// Every value of every row, kept, as a snapshot keeps them.
QVector<QVariant> snapshotPlain(const QSqlDatabase& db, const QString& text,
                                const QVariantList& values = {}) {
    QSqlQuery q(db);
    // Forward-only spares Qt's own cache of rows already passed, so the cells kept below are the
    // only copy.
    q.setForwardOnly(true);
    q.prepare(text);
    // Values bind by position, the first to the first question mark.
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        qFatal("%s: %s", qPrintable(text), qPrintable(q.lastError().text()));
    const int width = q.record().count();
    // The cells lie flat, row after row: column c of row r is at r * width + c.
    QVector<QVariant> cells;
    while (q.next())
        for (int i = 0; i < width; ++i)
            cells << q.value(i);
    return cells;
}

// Reads the first column of each row as text; a NULL becomes an empty string.
QStringList column(const QSqlDatabase& db, const QString& text) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(text))
        qFatal("%s: %s", qPrintable(text), qPrintable(q.lastError().text()));
    QStringList values;
    while (q.next())
        values << q.value(0).toString();
    return values;
}

// What the browser's load does with the set beyond its first row: the major list over every
// row, as a list model that reads what the list shows (its count and first entry here).
qint64 majorList(data::DataControl& students) {
    // Returns the row count plus the length of the first entry, so both were really read. With no
    // rows the first entry stays empty and the sum is 0.
    platform::RecordsetColumnModel majors;
    majors.setSource(&students, QStringLiteral("专业"));
    const QString first = majors.rowCount() ? majors.index(0).data().toString() : QString();
    return majors.rowCount() + first.size();
}

// The grade panel's data control and grid model, as the browser sets them up.
struct GradePanel {
    // Declared before the model, which holds a pointer to it: members are destroyed in reverse
    // order, so the model goes first.
    data::DataControl control;
    platform::RecordsetModel model;
    GradePanel() {
        control.setConnectionString(session::DataControlConnectionText);
        model.setFixedColumns(GradeColumns);
        model.setDataControl(&control);
    }
    void refresh(const QString& number) {
        // The new query takes effect with the refresh, and the row count is asked for last so that
        // the model's answer belongs to this student.
        control.setRecordSource(data::Query(GradeQuery, {data::trimBlanks(number)}));
        control.refresh();
        g_sink = g_sink + model.rowCount();
    }
};

} // namespace

void runBrowserFigures(Harness& harness, const QString& directory) {
    data::setDatabaseDirectory(directory);
    const QString path = QDir(directory).filePath(QStringLiteral("db5.mdb"));
    Plain plain;
    plain.open(path);
    const QStringList courses = column(plain.db(), QStringLiteral("SELECT 课程号 FROM 课程"));
    const QStringList students =
        column(plain.db(), QStringLiteral("SELECT 学号 FROM 学生 ORDER BY rowid"));
    // The tick loop divides by the number of courses, so an empty list must not get past here.
    if (courses.isEmpty() || students.size() < 2) {
        std::fprintf(stderr, "# browser figures skipped: no courses or students in this file\n");
        return;
    }

    data::Connection shared;
    shared.setCursorLocation(data::CursorLocation::Client);
    shared.setConnectionString(session::RuntimeConnectionText());
    shared.open();

    // One tick: the course number looked up, its name read, the read ended.
    harness.compare(
        QStringLiteral("browser_tick"),
        [&] {
            // Cycles through the courses: with three of them the ticks ask for 0, 1, 2, 0 and so
            // on. The run's time is divided by the ticks, so 10 ms for 2000 is reported as 0.005
            // ms.
            const double ms = elapsedMs([&] {
                for (int i = 0; i < TicksPerRun; ++i) {
                    const auto row =
                        shared.firstRow(data::Query(TickQuery, {courses.at(i % courses.size())}));
                    g_sink = g_sink + (row ? row->value(0).toString().size() : 0);
                }
            });
            return ms / TicksPerRun;
        },
        [&] {
            // Prepared once outside the clock; the timed loop only binds, steps and resets.
            QSqlQuery q(plain.db());
            q.setForwardOnly(true);
            q.prepare(TickQuery);
            const double ms = elapsedMs([&] {
                for (int i = 0; i < TicksPerRun; ++i) {
                    q.bindValue(0, courses.at(i % courses.size()));
                    q.exec();
                    g_sink = g_sink + (q.next() ? q.value(0).toString().size() : 0);
                    // Resets the statement, which ends its read and lets the next tick bind again.
                    q.finish();
                }
            });
            return ms / TicksPerRun;
        });

    // Opening the form's student set: its own connection, the first row, the row identities and
    // the major list's first entry.
    harness.compare(
        QStringLiteral("browser_open_students"),
        [&] {
            // Built before the clock starts and destroyed after it stops, so neither is counted.
            data::DataControl students;
            return elapsedMs([&] {
                students.setConnectionString(session::RuntimeConnectionText());
                students.setRecordSource(data::Query(StudentQuery));
                students.refresh();
                g_sink = g_sink + majorList(students);
            });
        },
        [&] {
            // A new connection for each run, so that opening the file is part of the time, as it
            // is on the other side.
            Plain own;
            return elapsedMs([&] {
                own.open(path);
                QSqlQuery q(own.db());
                q.setForwardOnly(true);
                q.exec(QStringLiteral("SELECT rowid FROM 学生 ORDER BY rowid"));
                QVector<qint64> ids;
                while (q.next())
                    ids << q.value(0).toLongLong();
                q.finish();
                // Only the row with the first identity is read in full; the others contribute
                // their rowid alone.
                g_sink = g_sink + ids.size() +
                         snapshotPlain(own.db(), QStringLiteral("SELECT * FROM 学生 WHERE rowid = ?"),
                                       {ids.value(0)})
                             .size();
            });
        });
    harness.peakMemoryAbove(QStringLiteral("browser_open_students"), [&] {
        data::DataControl students;
        students.setConnectionString(session::RuntimeConnectionText());
        students.setRecordSource(data::Query(StudentQuery));
        students.refresh();
        g_sink = g_sink + majorList(students);
    });

    // One RefreshGrades of a student in the middle of the file, grid model included.
    const QString middle = students.at(students.size() / 2);
    GradePanel panel;
    // One refresh ahead of the timing, so that the timed runs repeat a query on a panel already in
    // use.
    panel.refresh(middle);
    harness.compare(
        QStringLiteral("browser_refresh_grades"),
        [&] { return elapsedMs([&] { panel.refresh(middle); }); },
        [&] {
            return elapsedMs(
                [&] { g_sink = g_sink + snapshotPlain(plain.db(), GradeQuery, {middle}).size(); });
        });

    // One move of each button: the row made current, its thirteen fields read, its grades
    // refreshed. Each starts from a row in the middle, as after some browsing.
    data::DataControl browser;
    browser.setConnectionString(session::RuntimeConnectionText());
    browser.setRecordSource(data::Query(StudentQuery));
    browser.refresh();
    data::Recordset& all = *browser.recordset();
    const QStringList fields = all.fieldNames();
    // Read whole before any timing. A plain move is then index arithmetic, and its time is that of
    // reading the cells and querying the grades.
    const QVector<QVariant> plainStudents = snapshotPlain(plain.db(), StudentQuery);
    const int width = int(fields.size());
    // Relies on the plain result having as many columns as the record set has fields: 39 cells at
    // width 13 are 3 rows.
    const int plainCount = int(plainStudents.size() / width);
    const int middleRow = all.recordCount() / 2;
    const struct {
        QString figure;
        std::function<void(data::Recordset&)> move;
        std::function<int(int)> plainMove;
    } moves[] = {
        {QStringLiteral("browser_move"),
         [](data::Recordset& set) {
             // Stepping past the last row sets eof, and the set wraps to the first. The plain side
             // does the same by remainder: of 5 rows, row 4 leads to (4 + 1) % 5 = 0.
             set.moveNext();
             if (set.eof())
                 set.moveFirst();
         },
         [plainCount](int row) { return (row + 1) % plainCount; }},
        {QStringLiteral("browser_move_previous"),
         [](data::Recordset& set) {
             // Wraps from before the first row to the last. The plain side adds the count first,
             // since -1 % 5 is -1 in C++: row 0 of 5 gives (0 + 5 - 1) % 5 = 4.
             set.movePrevious();
             if (set.bof())
                 set.moveLast();
         },
         [plainCount](int row) { return (row + plainCount - 1) % plainCount; }},
        {QStringLiteral("browser_move_first"), [](data::Recordset& set) { set.moveFirst(); },
         [](int) { return 0; }},
        {QStringLiteral("browser_move_last"), [](data::Recordset& set) { set.moveLast(); },
         [plainCount](int) { return plainCount - 1; }},
    };
    for (const auto& m : moves) {
        // Checked before the walk to the middle, which reads its way through half the set.
        if (!harness.wanted(m.figure))
            continue;
        // From the middle, away from any page a previous figure read.
        all.moveFirst();
        while (all.position() < middleRow)
            all.moveNext();
        // Captured by reference, so each run goes on from the row where the last one ended, as the
        // record set does.
        int plainRow = middleRow;
        harness.compare(
            m.figure,
            [&] {
                return elapsedMs([&] {
                    m.move(all);
                    qint64 shown = 0;
                    for (const QString& f : fields)
                        shown += data::displayText(all.value(f)).size();
                    // The grades follow the row just made current, so this has to come after the
                    // move.
                    panel.refresh(data::displayText(all.value(QStringLiteral("学号"))));
                    g_sink = g_sink + shown;
                });
            },
            [&] {
                return elapsedMs([&] {
                    plainRow = m.plainMove(plainRow);
                    qint64 shown = 0;
                    for (int i = 0; i < width; ++i)
                        shown += plainStudents.at(plainRow * width + i).toString().size();
                    // Takes column 0 as the student number, which holds while 学号 is the first
                    // column of 学生.
                    const QString number = plainStudents.at(plainRow * width).toString();
                    g_sink =
                        g_sink + shown + snapshotPlain(plain.db(), GradeQuery, {number}).size();
                });
            });
    }
    shared.close();
}

} // namespace bench
