#include "CoreFigures.h"

#include "SchoolDatabase.h"
#include "auth/PasswordHash.h"
#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "data/Recordset.h"
#include "data/Schema.h"
#include "session/ModuleMain.h"

#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstdio>

namespace bench {

namespace {

// Keeps results alive so the compiler cannot drop the work that made them.
volatile qint64 g_sink = 0;

std::unique_ptr<data::Connection> openShared() {
    auto connection = std::make_unique<data::Connection>();
    connection->setCursorLocation(data::CursorLocation::Client);
    connection->setConnectionString(session::RuntimeConnectionText());
    connection->open();
    return connection;
}

// The floor: Qt's SQLite driver with nothing of ours on top.
class PlainConnection {
public:
    PlainConnection() : m_name(QStringLiteral("bench-plain-%1").arg(++s_counter)) {}
    ~PlainConnection() {
        if (QSqlDatabase::contains(m_name)) {
            QSqlDatabase::database(m_name, false).close();
            QSqlDatabase::removeDatabase(m_name);
        }
    }
    // The same work as our open: the file opened and its schema read.
    void open(const QString& path) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !probe.next())
            qFatal("cannot read the schema of %s", qPrintable(path));
    }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    static inline int s_counter = 0;
    QString m_name;
};

// Every value of every row read, none kept: what the engine and driver cost at
// least.
qint64 readAllPlain(const QSqlDatabase& db, const QString& text, const QVariantList& values = {}) {
    QSqlQuery q(db);
    q.setForwardOnly(true);
    q.prepare(text);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        qFatal("%s: %s", qPrintable(text), qPrintable(q.lastError().text()));
    const int width = q.record().count();
    qint64 n = 0;
    while (q.next())
        for (int i = 0; i < width; ++i)
            n += q.value(i).isNull() ? 0 : 1;
    return n;
}

qint64 readAllOurs(data::Recordset& rs) {
    qint64 n = 0;
    const int width = rs.fieldCount();
    while (!rs.eof()) {
        for (int i = 0; i < width; ++i)
            n += rs.value(i).isNull() ? 0 : 1;
        rs.moveNext();
    }
    return n;
}

QString middleStudentNumber(const QSqlDatabase& db) {
    QSqlQuery q(db);
    q.exec(QStringLiteral("SELECT 学号 FROM 学生 LIMIT 1 OFFSET (SELECT count(*) / 2 FROM 学生)"));
    return q.next() ? q.value(0).toString() : QString();
}

} // namespace

void runCoreFigures(Harness& harness, const QString& directory) {
    data::setDatabaseDirectory(directory);
    const QString path = QDir(directory).filePath(QStringLiteral("db5.mdb"));

    harness.peakMemory(QStringLiteral("baseline"), [] {});

    harness.compare(
        QStringLiteral("open_connection"),
        [] {
            std::unique_ptr<data::Connection> connection;
            const double ms = elapsedMs([&] { connection = openShared(); });
            connection->close();
            return ms;
        },
        [&] {
            PlainConnection plain;
            return elapsedMs([&] { plain.open(path); });
        });

    // The sign-in runs on the shared connection, opened once as the dialog's load
    // opens it.
    const auto shared = openShared();
    PlainConnection plain;
    plain.open(path);

    const QString scan = QStringLiteral("SELECT UserName , Password  FROM 超级用户 ");
    harness.compare(
        QStringLiteral("signin_scan"),
        [&] {
            return elapsedMs([&] {
                auto rs = shared->execute(data::Query(scan));
                qint64 matches = 0;
                while (!rs->eof()) {
                    if (rs->value(QStringLiteral("UserName")).toString() == BenchUserName &&
                        !rs->value(QStringLiteral("Password")).isNull())
                        ++matches;
                    rs->moveNext();
                }
                g_sink = g_sink + matches;
            });
        },
        [&] {
            return elapsedMs([&] {
                QSqlQuery q(plain.db());
                q.setForwardOnly(true);
                q.exec(scan);
                qint64 matches = 0;
                while (q.next())
                    if (q.value(0).toString() == BenchUserName && !q.value(1).isNull())
                        ++matches;
                g_sink = g_sink + matches;
            });
        });

    // The hash check the scan leads to, at the program's cost; it dwarfs the scan
    // by design.
    QVariant storedHash;
    {
        auto rs = shared->execute(data::Query(scan));
        while (!rs->eof() && storedHash.isNull()) {
            if (rs->value(QStringLiteral("UserName")).toString() == BenchUserName)
                storedHash = rs->value(QStringLiteral("Password"));
            rs->moveNext();
        }
    }
    if (storedHash.isNull())
        std::fprintf(stderr, "# signin_verify skipped: no account %s in this file\n",
                     qPrintable(BenchUserName));
    else
        harness.time(QStringLiteral("signin_verify"), [&] {
            return elapsedMs([&] {
                if (auth::checkPassword(BenchPassword, storedHash) != auth::PasswordCheck::Match)
                    qFatal("the benchmark account's password does not verify");
            });
        });

    // An ordinary user's sign-in: the typed text looked up as a student number.
    const QString number = middleStudentNumber(plain.db());
    const QString lookup = QStringLiteral("SELECT 学号 FROM 学生 WHERE 学号 = ?");
    harness.compare(
        QStringLiteral("signin_student_lookup"),
        [&] {
            return elapsedMs([&] {
                auto rs = shared->execute(data::Query(lookup, {number}));
                g_sink = g_sink + rs->recordCount();
            });
        },
        [&] {
            return elapsedMs([&] { g_sink = g_sink + readAllPlain(plain.db(), lookup, {number}); });
        });

    const struct {
        QString figure;
        QString table;
    } tables[] = {{QStringLiteral("open_students"), data::schema::Students},
                  {QStringLiteral("open_grades"), data::schema::Grades}};
    for (const auto& t : tables) {
        const QString all = QStringLiteral("SELECT * FROM ") + data::quoteIdentifier(t.table);
        harness.compare(
            t.figure,
            [&] {
                std::unique_ptr<data::Recordset> rs;
                const double ms = elapsedMs([&] { rs = shared->openTable(t.table); });
                g_sink = g_sink + readAllOurs(*rs);
                return ms;
            },
            [&] { return elapsedMs([&] { g_sink = g_sink + readAllPlain(plain.db(), all); }); });
        harness.peakMemory(t.figure, [&] {
            auto rs = shared->openTable(t.table);
            g_sink = g_sink + rs->recordCount();
        });
    }
    shared->close();
}

} // namespace bench
