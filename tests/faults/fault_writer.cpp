// A data-layer writer for the fault tests: adds, changes and deletes students and grades in a
// loop and prints each write that returned success, one line each, flushed at once.
//
//   fault_writer DB5_PATH PREFIX COUNT|accounts
//
// COUNT 0 writes until killed. Records are PREFIX#0, PREFIX#1, ...; every third is changed, every
// third deleted (grade first). Lines: "S id", "G id", "C id", "DG id", "DS id", each change and
// delete announced before it starts ("?C id", ...), so that one cut short is known; "accounts" adds
// 120 rows of 超级用户 instead ("U id"). A failed write
// prints "E number description" and ends the writer with status 1.
#include "FaultRecords.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/Recordset.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

namespace {

void report(const char* what, const QString& id) {
    std::printf("%s %s\n", what, id.toUtf8().constData());
    std::fflush(stdout);
}

std::unique_ptr<data::Recordset> rowsOf(data::Connection& c, const QString& table,
                                        const QString& id) {
    const QString key = data::schema::columnNames(table).first() == QLatin1String("UserName")
                            ? QStringLiteral("UserName")
                            : QStringLiteral("学号");
    return c.execute(data::Query(
        QStringLiteral("SELECT * FROM %1 WHERE %2 = ?").arg(data::quoteIdentifier(table), key),
        {id}));
}

void add(data::Connection& c, const QString& table, const QString& id, const QStringList& values) {
    auto rs = rowsOf(c, table, id);
    const QStringList columns = data::schema::columnNames(table);
    rs->addNew();
    for (int i = 0; i < columns.size(); ++i)
        rs->setValue(columns.at(i), values.at(i));
    rs->update();
}

// Each record has one row in each table.
void remove(data::Connection& c, const QString& table, const QString& id) {
    auto rs = rowsOf(c, table, id);
    if (!rs->eof())
        rs->deleteCurrent();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: fault_writer DB5_PATH PREFIX COUNT|accounts\n");
        return 2;
    }
    const QString prefix = args.at(2) + QLatin1Char('#');
    const bool accounts = args.at(3) == QLatin1String("accounts");
    const int count = accounts ? 120 : args.at(3).toInt();
    data::Connection c;
    c.setConnectionString(QStringLiteral("DBQ={%1};").arg(args.at(1)));
    try {
        c.open();
        for (int n = 0; accounts && n < count; ++n) {
            const QString id = prefix + QString::number(n);
            add(c, data::schema::SuperUsers, id, {id, QStringLiteral("x")});
            report("U", id);
        }
        for (int n = 0; !accounts && (count == 0 || n < count); ++n) {
            const QString id = prefix + QString::number(n);
            add(c, data::schema::Students, id, faults::studentValues(id));
            report("S", id);
            add(c, data::schema::Grades, id, faults::gradeValues(id));
            report("G", id);
            if (n % 3 == 1) {
                report("?C", id);
                auto rs = rowsOf(c, data::schema::Students, id);
                rs->setValue(QStringLiteral("附注"), faults::changedRemark(id));
                rs->update();
                report("C", id);
            } else if (n % 3 == 2) {
                report("?DG", id);
                remove(c, data::schema::Grades, id);
                report("DG", id);
                report("?DS", id);
                remove(c, data::schema::Students, id);
                report("DS", id);
            }
        }
    } catch (const data::DbError& e) {
        std::printf("E %d %s\n", e.number(), e.description().toUtf8().constData());
        std::fflush(stdout);
        return 1;
    }
    return 0;
}
