#include "CoreFigures.h"

#include "auth/PasswordHash.h"
#include "auth/ServerAccounts.h"
#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "data/Recordset.h"

#include "data/Session.h"
#include "SchoolDatabase.h"
#include "pgsql/ServerConfig.h"
#include "schema/Schema.h"
#include "server/ServerRights.h"
#include "session/ModuleMain.h"
#include "toolcore/AdminError.h"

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

// Every value of every row read, none kept: what the engine and driver cost at least.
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

    // The sign-in runs on the shared connection, opened once as the dialog's load opens it.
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

    // The hash check the scan leads to, at the program's cost; it dwarfs the scan by design.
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

    // A super user's sign-in on a server through its functions, as the dialog makes it: whether
    // the server has them, the name's settings, and the challenge, answer and outcome; the
    // password derived beforehand (signin_verify's cost, the same on the file).
    if (!storedHash.isNull() && shared->isServer() && data::accounts::checkedOnServer(*shared)) {
        QStringList candidates;
        for (const QString& setting : data::accounts::signInSettings(*shared, BenchUserName))
            candidates << auth::hashWithSetting(BenchPassword, setting);
        harness.time(QStringLiteral("signin_server_exchange"), [&] {
            return elapsedMs([&] {
                if (!data::accounts::checkedOnServer(*shared))
                    qFatal("the server lost its sign-in functions");
                g_sink = g_sink + data::accounts::signInSettings(*shared, BenchUserName).size();
                if (data::accounts::signIn(*shared, BenchUserName, candidates) !=
                    data::accounts::Outcome::Done)
                    qFatal("the benchmark account's sign-in was refused by the server");
            });
        });
        data::accounts::forgetSignIn();
    }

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

    // A form's open of a whole table: the record set reads its first rows only.
    const struct {
        QString figure;
        QString table;
    } tables[] = {{QStringLiteral("open_students"), data::schema::Students},
                  {QStringLiteral("open_grades"), data::schema::Grades}};
    const QString firstRows = QString::number(data::Recordset::FirstRows + 1);
    for (const auto& t : tables) {
        const QString table = data::quoteIdentifier(t.table);
        harness.compare(
            t.figure,
            [&] {
                std::unique_ptr<data::Recordset> rs;
                const double ms = elapsedMs([&] {
                    rs = shared->openTable(t.table);
                    g_sink = g_sink + (rs->eof() ? 0 : 1);
                });
                return ms;
            },
            [&] {
                return elapsedMs([&] {
                    g_sink = g_sink + readAllPlain(plain.db(),
                                                   QStringLiteral("SELECT rowid, * FROM %1 ORDER "
                                                                  "BY rowid LIMIT %2")
                                                       .arg(table, firstRows));
                });
            });
        harness.peakMemory(t.figure, [&] {
            auto rs = shared->openTable(t.table);
            g_sink = g_sink + (rs->eof() ? 0 : 1);
        });
        // What a browser over the whole table reads before its first move to the end: every row's
        // identity, in order.
        const QString ids = t.figure + QStringLiteral("_ids");
        harness.compare(
            ids,
            [&] {
                auto rs = shared->openTable(t.table);
                return elapsedMs([&] { g_sink = g_sink + rs->recordCount(); });
            },
            [&] {
                return elapsedMs([&] {
                    g_sink = g_sink + readAllPlain(plain.db(),
                                                   QStringLiteral("SELECT rowid FROM %1 ORDER BY "
                                                                  "rowid")
                                                       .arg(table));
                });
            });
        harness.peakMemoryAbove(ids, [&] {
            auto rs = shared->openTable(t.table);
            g_sink = g_sink + rs->recordCount();
        });
    }

    // A read-only result (a join) stays a snapshot: its rows are held whole, packed.
    const QString join = QStringLiteral(
        "SELECT g.学号, s.名字, s.班级, g.课程名称, g.成绩, g.备注 FROM 学生与课程 g JOIN 学生 s "
        "ON s.学号 = g.学号 LIMIT 200000");
    if (harness.wanted(QStringLiteral("snapshot_join"))) {
        qint64 rows = 0;
        qint64 bytes = 0;
        harness.compare(
            QStringLiteral("snapshot_join"),
            [&] {
                std::unique_ptr<data::Recordset> rs;
                const double ms = elapsedMs([&] { rs = shared->execute(data::Query(join)); });
                rows = rs->recordCount();
                bytes = rs->bytesHeld();
                return ms;
            },
            [&] { return elapsedMs([&] { g_sink = g_sink + readAllPlain(plain.db(), join); }); });
        harness.peakMemoryAbove(QStringLiteral("snapshot_join"), [&] {
            auto rs = shared->execute(data::Query(join));
            g_sink = g_sink + rs->recordCount();
        });
        harness.note(QStringLiteral("snapshot_join"),
                     QStringLiteral("rows=%1 bytes_per_row=%2")
                         .arg(rows)
                         .arg(rows ? QString::number(double(bytes) / double(rows), 'f', 1)
                                   : QStringLiteral("0")));
    }
    // A save with its history row beside the same save without one: a course added through
    // the record set as the course dialog adds it, once into 课程 (the row and its history row
    // in one transaction) and once into a table of the same columns that keeps no history.
    {
        // Made where the shared connection saves: the file, or with --server the server (its
        // copy of 课程's columns and row identity).
        const QString untracked = QStringLiteral("课程_无修改记录");
        QSqlQuery setUp(shared->session()->database());
        if (!setUp.exec(
                shared->isServer()
                    ? QStringLiteral("CREATE TABLE %1 (LIKE 课程 INCLUDING ALL)").arg(untracked)
                    : QStringLiteral("CREATE TABLE %1 (课程号 TEXT, 课程名称 TEXT, 授课老师 TEXT)")
                          .arg(untracked)))
            qFatal("%s", qPrintable(setUp.lastError().text()));
        // On a server the history rows of a clerk's save are the server's trigger's: the saves
        // go through a clerks' role of the bench's own, signed in as the benchmark's super user
        // (the owner's own saves write their rows themselves).
        std::unique_ptr<data::Connection> clerk;
        if (shared->isServer() && !storedHash.isNull()) {
            const QString role = QStringLiteral("taruvio_bench_clerk");
            try {
                if (!setUp.exec(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles "
                                               "WHERE rolname = '%1') THEN CREATE ROLE %1 LOGIN; "
                                               "END IF; END $$")
                                    .arg(role)))
                    throw admin::AdminError(setUp.lastError().text());
                admin::grantClerks(shared->session()->database(), role);
                if (!setUp.exec(QStringLiteral("GRANT ALL ON %1 TO %2").arg(untracked, role)))
                    throw admin::AdminError(setUp.lastError().text());
                data::ServerConfig config = data::parseServerUrl(shared->session()->serverUrl);
                config.user = role;
                clerk = std::make_unique<data::Connection>();
                clerk->openServer(config);
                QStringList candidates;
                for (const QString& setting : data::accounts::signInSettings(*clerk, BenchUserName))
                    candidates << auth::hashWithSetting(BenchPassword, setting);
                if (data::accounts::signIn(*clerk, BenchUserName, candidates) !=
                    data::accounts::Outcome::Done)
                    throw admin::AdminError(QStringLiteral("the sign-in was refused"));
            } catch (const admin::AdminError& error) {
                std::fprintf(stderr, "# save_with_history as the owner: no clerks' role (%s)\n",
                             qPrintable(error.message()));
                clerk.reset();
            } catch (const data::DbError& error) {
                std::fprintf(stderr, "# save_with_history as the owner: no clerks' role (%s)\n",
                             qPrintable(error.description()));
                clerk.reset();
            }
        }
        data::Connection& saver = clerk ? *clerk : *shared;
        int n = 0;
        const auto save = [&](const QString& table) {
            const QString number = QStringLiteral("HB%1").arg(++n);
            auto rs = saver.execute(data::Query(
                QStringLiteral("SELECT * FROM %1 WHERE 课程号 = ?").arg(table), {number}));
            return elapsedMs([&] {
                rs->addNew();
                rs->setValue(QStringLiteral("课程号"), number);
                rs->setValue(QStringLiteral("课程名称"), QStringLiteral("基准课程"));
                rs->setValue(QStringLiteral("授课老师"), QStringLiteral("李老师"));
                rs->update();
            });
        };
        if (const auto saved = harness.compare(
                QStringLiteral("save_with_history"), [&] { return save(data::schema::Courses); },
                [&] { return save(untracked); }, QStringLiteral("save_without_history")))
            // The history row may cost at most a millisecond more than the save without it.
            harness.goal(QStringLiteral("save_with_history"), saved->first, QStringLiteral("<="),
                         saved->second + 1);
        if (clerk)
            clerk->close();
        data::accounts::forgetSignIn();
        // The courses go again; their history rows stay, as the history's always do.
        setUp.exec(QStringLiteral("DELETE FROM 课程 WHERE 课程号 LIKE 'HB%'"));
        setUp.exec(QStringLiteral("DROP TABLE ") + untracked);
    }
    shared->close();
}

} // namespace bench
