#include "QueryFigures.h"

#include "data/ConnectionText.h"

#include "data/DataControl.h"
#include "data/PagedResult.h"
#include "platform/RecordsetModel.h"
#include "session/ModuleMain.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstdio>
#include <malloc.h>

namespace bench {

namespace {

volatile qint64 g_sink = 0;

// The rows a grid of ordinary height shows at once.
constexpr int ScreenRows = 40;

struct FormQuery {
    QString figure;
    data::Query query;
    QStringList fixedColumns; // the grade grid's four; empty: the result's own
};

// One form's data control and grid model, as the form sets them up.
struct Grid {
    data::DataControl control;
    platform::RecordsetModel model;
    explicit Grid(const QStringList& fixedColumns) {
        control.setConnectionString(session::DataControlConnectionText);
        control.setFetchOnDemand(true);
        model.setFixedColumns(fixedColumns);
        model.setDataControl(&control);
    }
    void run(const data::Query& query) {
        control.setRecordSource(query);
        control.refresh();
    }
    // Every row known, as a grid scrolled to its end, exported or selected whole has them (a
    // large result is otherwise still being counted in the background).
    void countAll() { model.completeRowCount(); }
    // What painting rows [from, to) asks of the model.
    qint64 paint(int from, int to) {
        qint64 n = 0;
        const int columns = model.columnCount();
        for (int r = from; r < to && r < model.rowCount(); ++r)
            for (int c = 0; c < columns; ++c)
                n += model.data(model.index(r, c)).toString().size();
        return n;
    }
};

class Plain {
public:
    explicit Plain(const QString& path) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
    }
    ~Plain() {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Runs the query and reads up to limit rows (every row when limit < 0), every column.
    qint64 read(const data::Query& query, int limit) const {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        q.setForwardOnly(true);
        q.prepare(query.text);
        for (const QVariant& v : query.values)
            q.addBindValue(v);
        if (!q.exec())
            qFatal("%s: %s", qPrintable(query.text), qPrintable(q.lastError().text()));
        const int width = q.record().count();
        qint64 n = 0;
        for (int rows = 0; (limit < 0 || rows < limit) && q.next(); ++rows)
            for (int i = 0; i < width; ++i)
                n += q.value(i).toString().size();
        return n;
    }
    QString scalar(const QString& text) const {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(text) || !q.next())
            qFatal("%s: %s", qPrintable(text), qPrintable(q.lastError().text()));
        return q.value(0).toString();
    }

private:
    QString m_name = QStringLiteral("bench-plain-queries");
};

} // namespace

void runQueryFigures(Harness& harness, const QString& directory) {
    data::setDatabaseDirectory(directory);
    const Plain plain(QDir(directory).filePath(QStringLiteral("db5.mdb")));
    // Conditions that find something: the student in the middle of the file and his class,
    // major and department.
    const QString middle =
        QStringLiteral(" FROM 学生 LIMIT 1 OFFSET (SELECT count(*) / 2 FROM 学生)");
    const QString number = plain.scalar(QStringLiteral("SELECT 学号") + middle);
    const QString className = plain.scalar(QStringLiteral("SELECT 班级") + middle);
    const QString major = plain.scalar(QStringLiteral("SELECT 专业") + middle);
    const QString department = plain.scalar(QStringLiteral("SELECT 院系") + middle);

    const QStringList gradeColumns = {QStringLiteral("课程号"), QStringLiteral("课程名称"),
                                      QStringLiteral("成绩"), QStringLiteral("备注")};
    const QList<FormQuery> queries = {
        {QStringLiteral("search_grades_all"),
         data::Query(QStringLiteral("SELECT * FROM 学生与课程 ")), gradeColumns},
        {QStringLiteral("search_grades_by_number"),
         data::Query(QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 = ?"), {number}),
         gradeColumns},
        {QStringLiteral("search_grades_by_class"),
         data::Query(QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 IN (SELECT 学号 FROM 学生 "
                                    "WHERE 班级 = ?)"),
                     {className}),
         gradeColumns},
        {QStringLiteral("searchinfo_by_number"),
         data::Query(QStringLiteral("SELECT * FROM 学生 WHERE 学号 = ?"), {number}),
         {}},
        {QStringLiteral("searchinfo_by_class"),
         data::Query(QStringLiteral("SELECT 学号, 名字, 性别, 班级 FROM 学生 WHERE 班级 = ?"),
                     {className}),
         {}},
        {QStringLiteral("searchinfo_by_major"),
         data::Query(QStringLiteral("SELECT 学号, 名字, 性别, 班级, 专业 FROM 学生 WHERE 专业 = ?"),
                     {major}),
         {}},
        {QStringLiteral("searchinfo_by_department"),
         data::Query(
             QStringLiteral("SELECT 学号, 名字, 性别, 班级, 院系, 专业 FROM 学生 WHERE 院系 = ?"),
             {department}),
         {}},
    };

    for (const FormQuery& q : queries) {
        // Measured first, with the heap the earlier figures left handed back, so that the peak
        // is this grid's own.
        malloc_trim(0);
        int rows = 0;
        int held = 0;
        harness.peakMemory(q.figure + QStringLiteral("_scroll_to_end"), [&] {
            Grid grid(q.fixedColumns);
            grid.run(q.query);
            grid.countAll();
            rows = grid.model.rowCount();
            g_sink = g_sink + grid.paint(0, rows);
            held = grid.control.pagedResult()->rowsHeld();
        });
        // The query runs and the grid paints its first screen.
        harness.compare(
            q.figure + QStringLiteral("_first_screen"),
            [&] {
                Grid grid(q.fixedColumns);
                return elapsedMs([&] {
                    grid.run(q.query);
                    g_sink = g_sink + grid.paint(0, ScreenRows);
                });
            },
            [&] { return elapsedMs([&] { g_sink = g_sink + plain.read(q.query, ScreenRows); }); });
        // Scrolling to the end: every row painted once, in screens.
        harness.compare(
            q.figure + QStringLiteral("_scroll_to_end"),
            [&] {
                Grid grid(q.fixedColumns);
                return elapsedMs([&] {
                    grid.run(q.query);
                    grid.countAll();
                    g_sink = g_sink + grid.paint(0, grid.model.rowCount());
                });
            },
            [&] { return elapsedMs([&] { g_sink = g_sink + plain.read(q.query, -1); }); });
        // On a server, scrolling all grades within 1.5 times the file's time in the same run.
        const QString scroll = q.figure + QStringLiteral("_scroll_to_end");
        if (q.figure == QLatin1String("search_grades_all") && !harness.prefix().isEmpty()) {
            const std::optional<double> file = harness.result(scroll);
            const std::optional<double> server = harness.result(harness.prefix() + scroll);
            if (file && server && *file > 0)
                harness.goal(scroll + QStringLiteral("_vs_file"), *server / *file,
                             QStringLiteral("<="), 1.5);
        }
        std::fprintf(stderr, "# %s: %d rows, %d held after scrolling to the end\n",
                     qPrintable(q.figure), rows, held);
    }
}

} // namespace bench
