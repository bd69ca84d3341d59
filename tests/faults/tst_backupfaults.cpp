// Backups of a file in use and cut short: taruvio-admin backup beside a writer that saves without
// pause, and backup and restore killed with SIGKILL at random moments.
#include "FaultRecords.h"

#include "support/ToolRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// Judges taruvio-admin by what it leaves on disk: each test runs the tool as a child process,
// beside a busy writer or until SIGKILL stops it, then opens the resulting files with a separate
// SQLite connection and compares their rows. The kill tests first time one complete run and draw
// their random delays from it, so the kills spread over the whole run whatever the machine's
// speed. Expected student rows are recomputed from the record number, so writer and checker share
// no data but the printed lines. Each test builds its own database in a temporary directory.
const QString Writer = QStringLiteral(FAULT_WRITER);
const QString Admin = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-admin");

// A connection of the checker's own, as the next program would open the file.
class Checker {
public:
    // Qt keeps connections in a registry by name, and adding a name already there replaces the
    // earlier connection. The counter gives each checker a name of its own: checker-1, checker-2
    // and so on.
    explicit Checker(const QString& path) : m_name(QStringLiteral("checker-%1").arg(++s_counter)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
    }
    ~Checker() {
        // The handle is a temporary that is gone by the end of this statement, because Qt requires
        // that no handle be left when removeDatabase runs. The false keeps the lookup from
        // reopening a closed connection.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // Joins the columns of a row with | and turns NULL into empty text. A failed statement comes
    // back as a single "error: ..." row, so a comparison with expected rows fails and shows the
    // reason. Statements that return no rows give an empty list.
    QStringList rows(const QString& sql) const {
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.exec(sql))
            return {QStringLiteral("error: ") + q.lastError().text()};
        QStringList all;
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i).toString();
            all << row.join(QLatin1Char('|'));
        }
        return all;
    }
    // SQLite answers with the single row "ok" for a sound file, otherwise with one row per
    // problem.
    QString integrity() const { return rows(QStringLiteral("PRAGMA integrity_check")).join(';'); }
    // Every row of the four tables.
    QStringList tables() const {
        // Each table's name goes in before its rows, so a row that turned up in another table
        // would make two lists differ. Ordering by rowid makes lists from two files comparable
        // with ==.
        QStringList all;
        for (const char* t : {"学生", "课程", "学生与课程", "超级用户"})
            all << QString::fromUtf8(t)
                << rows(QStringLiteral("SELECT * FROM \"%1\" ORDER BY rowid")
                            .arg(QString::fromUtf8(t)));
        return all;
    }

private:
    static inline int s_counter = 0;
    QString m_name;
};

QStringList backupsIn(const QString& directory) {
    // Accepts names with an optional counter before the extension and nothing after it, so an
    // unfinished file ending in .part is not taken for a backup. A directory that does not exist
    // yields an empty list.
    static const QRegularExpression name(QStringLiteral("^db5-\\d{8}-\\d{6}(-\\d+)?\\.mdb$"));
    return QDir(directory).entryList(QDir::Files, QDir::Name).filter(name);
}

// A school database big enough that a backup or restore takes some tens of milliseconds.
QString makeSchool(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("db5.mdb"));
    if (runProgram(Admin, {"init", "--db", path}).code != 0 ||
        runProgram(Admin, {"demo", "--db", path}).code != 0)
        qFatal("cannot make the school database");
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bulk"));
    db.setDatabaseName(path);
    db.open();
    // Copies the table into itself: each pass that succeeds doubles it, so three passes make eight
    // times the rows.
    for (int i = 0; i < 3; ++i)
        QSqlQuery(db).exec(QStringLiteral("INSERT INTO 学生与课程 SELECT * FROM 学生与课程"));
    db.close();
    // Lets go of the last handle before the connection is removed by name.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("bulk"));
    return path;
}

// Starts a tool, kills it after delayUs, and waits for it.
void runAndKill(const QStringList& arguments, int delayUs) {
    // The delay counts from the moment the process has started. A delay longer than the run simply
    // leaves a completed run, which the callers accept as one of the valid outcomes.
    QProcess process;
    process.start(Admin, arguments);
    QVERIFY(process.waitForStarted());
    QThread::usleep(delayUs);
    ::kill(pid_t(process.processId()), SIGKILL);
    // The files may be inspected only once the process is gone.
    process.waitForFinished();
}

// Wall time in microseconds, process start and exit included. A failing run aborts the whole test
// program, since the delays derived from it would mean nothing.
double timeOf(const QStringList& arguments) {
    QElapsedTimer clock;
    clock.start();
    const ToolRun run = runProgram(Admin, arguments);
    if (run.code != 0)
        qFatal("%s", qPrintable(run.err));
    return clock.nsecsElapsed() / 1e3;
}

} // namespace

class TestBackupFaults : public QObject {
    Q_OBJECT

private slots:
    // When this fails, Qt Test runs none of the other tests.
    void initTestCase() { QVERIFY2(QFileInfo(Writer).isExecutable(), qPrintable(Writer)); }

    // Each backup made while the writer saves is sound and holds every save the writer had
    // reported before the backup began.
    void backupWhileAWriterSaves() {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("db5.mdb"));
        QCOMPARE(runProgram(Admin, {"init", "--db", db}).code, 0);
        QProcess writer;
        writer.start(Writer, {db, QStringLiteral("B"), QStringLiteral("0")});
        QVERIFY(writer.waitForStarted());
        QByteArray output;
        // Waits at most 50 ms for output, so the loop below neither spins nor hangs on a silent
        // writer.
        const auto drain = [&] {
            writer.waitForReadyRead(50);
            output += writer.readAllStandardOutput();
        };
        const QString backups = dir.filePath(QStringLiteral("backups"));
        for (int round = 0; round < 5; ++round) {
            // Some saves first, so each backup has fresh ones to hold.
            const qsizetype wanted = output.count("\nS ") + 20;
            // The leading newline keeps "DS " lines out of the count. It also misses the very
            // first line, which makes up for a last line that may be counted while still
            // incomplete: 20 counted means at least 20 whole "S" lines. A writer that has stopped
            // ends the loop too.
            while (output.count("\nS ") < wanted && writer.state() == QProcess::Running)
                drain();
            // Drops a line still being received, whose record number could be cut short.
            const QByteArray reported = output.left(output.lastIndexOf('\n') + 1);
            const QStringList earlier = backupsIn(backups);
            const ToolRun run = runProgram(Admin, {"backup", "--db", db});
            QVERIFY2(run.code == 0, qPrintable(run.err));
            // Reads on after the backup, to pick up deletes announced while it was running.
            drain();
            const QByteArray announcedBy = output;

            QStringList made = backupsIn(backups);
            for (const QString& name : earlier)
                made.removeAll(name);
            QCOMPARE(made.size(), 1);
            const QString backup = QDir(backups).filePath(made.first());
            const Checker copy(backup);
            QCOMPARE(copy.integrity(), QStringLiteral("ok"));
            const QStringList numbers = copy.rows(QStringLiteral("SELECT 学号 FROM 学生"));
            const QSet<QString> students(numbers.begin(), numbers.end());
            QSet<QString> added, deleted, deleting;
            for (const QByteArray& line : reported.split('\n')) {
                if (line.startsWith("S "))
                    added << QString::fromUtf8(line.mid(2));
                else if (line.startsWith("DS "))
                    deleted << QString::fromUtf8(line.mid(3));
            }
            for (const QByteArray& line : announcedBy.split('\n'))
                if (line.startsWith("?DS "))
                    deleting << QString::fromUtf8(line.mid(4));
            QVERIFY(added.size() >= 20 * (round + 1));
            // Three cases. A record whose "DS" came before the backup must be missing; one with
            // only "?DS" may be in either state and is not judged; any other must be present. For
            // example, B#5 with "S" and "?DS" but no "DS" in time passes either way, while B#4
            // must be there.
            for (const QString& id : std::as_const(added)) {
                if (deleted.contains(id))
                    QVERIFY2(!students.contains(id), qPrintable(id));
                else if (!deleting.contains(id))
                    QVERIFY2(students.contains(id), qPrintable(QStringLiteral("lost ") + id));
            }
            // Whole rows, never half of one (the last column is the one the writer changes).
            for (const QString& id : std::as_const(added)) {
                if (!students.contains(id))
                    continue;
                const QString row =
                    copy.rows(QStringLiteral("SELECT * FROM 学生 WHERE 学号 = '%1'").arg(id))
                        .value(0);
                // Compares the first twelve of thirteen columns. Splitting at | works because none
                // of the generated values contains that character.
                QCOMPARE(row.section(QLatin1Char('|'), 0, 11),
                         faults::studentValues(id).mid(0, 12).join(QLatin1Char('|')));
            }
        }
        // Started with count 0, the writer would not end by itself.
        writer.kill();
        writer.waitForFinished();
        QVERIFY2(!output.contains("\nE "), output.constData());
    }

    // However a backup ends, the database is as it was, and every file named as a backup is a
    // whole, sound copy; the next backup clears what a killed one left.
    void backupKilledAtRandomMoments() {
        QTemporaryDir dir;
        const QString db = makeSchool(dir);
        const QByteArray before = contents(db);
        const QStringList rows = Checker(db).tables();
        const QString backups = dir.filePath(QStringLiteral("backups"));
        // The test makes at most 17 backups (one timed, 15 in the loop, one at the end), well
        // below the 100 passed here.
        const double fullUs = timeOf({"backup", "--db", db, "--keep", "100"});
        QRandomGenerator& random = *QRandomGenerator::global();
        for (int k = 0; k < 15; ++k) {
            // Delays reach 20 percent past the timed run, so that some runs can finish: with 50 ms
            // measured, they lie between 0 and 60 ms.
            runAndKill({"backup", "--db", db, "--keep", "100"}, int(random.bounded(fullUs * 1.2)));
            QCOMPARE(contents(db), before);
            // Goes through the backups of earlier rounds as well, so a later killed run that
            // damaged one would be noticed.
            for (const QString& name : backupsIn(backups)) {
                const Checker copy(QDir(backups).filePath(name));
                QCOMPARE(copy.integrity(), QStringLiteral("ok"));
                QVERIFY2(copy.tables() == rows, qPrintable(name));
            }
        }
        QCOMPARE(runProgram(Admin, {"backup", "--db", db, "--keep", "100"}).code, 0);
        // Hidden files are listed too, so a leftover whose name starts with a dot is also found.
        for (const QString& name : QDir(backups).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(!name.endsWith(QLatin1String(".part")), qPrintable(name));
    }

    // However a restore ends, db5.mdb is the old file or the restored one, whole and sound.
    void restoreKilledAtRandomMoments() {
        QTemporaryDir dir;
        const QString db = makeSchool(dir);
        const QStringList restored = Checker(db).tables();
        QCOMPARE(runProgram(Admin, {"backup", "--db", db}).code, 0);
        const QString backups = dir.filePath(QStringLiteral("backups"));
        const QString backup = QDir(backups).filePath(backupsIn(backups).constFirst());
        {
            QSqlDatabase changer =
                QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("changer"));
            changer.setDatabaseName(db);
            changer.open();
            // Makes the current file differ from the backup; otherwise the old and the restored
            // state could not be told apart.
            QSqlQuery(changer).exec(QStringLiteral("DELETE FROM 学生与课程 WHERE rowid % 2 = 0"));
            changer.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("changer"));
        const QStringList old = Checker(db).tables();
        const QByteArray oldBytes = contents(db);
        const double fullUs = timeOf({"restore", backup, "--db", db});
        QRandomGenerator& random = *QRandomGenerator::global();
        int restores = 0;
        for (int k = 0; k < 16; ++k) {
            // Every round starts from the same old file. Its logs must go as well, because SQLite
            // could apply a leftover -wal to the bytes just written.
            writeFile(db, oldBytes);
            QFile::remove(db + QStringLiteral("-wal"));
            QFile::remove(db + QStringLiteral("-shm"));
            // Half the kills land anywhere, half near the end, where the file is replaced.
            const double from = k % 2 ? 0 : 0.6 * fullUs;
            // With a full run of 100 ms, even rounds are killed between 60 and 110 ms and odd ones
            // between 0 and 110 ms.
            runAndKill({"restore", backup, "--db", db},
                       int(from + random.bounded(fullUs * 1.1 - from)));
            // Checked before the file is opened, since opening it would let SQLite work the log
            // into it and hide it.
            QVERIFY(!QFileInfo::exists(db + QStringLiteral("-wal")) ||
                    QFileInfo(db + QStringLiteral("-wal")).size() == 0);
            const Checker now(db);
            QCOMPARE(now.integrity(), QStringLiteral("ok"));
            const QStringList rows = now.tables();
            QVERIFY2(rows == old || rows == restored, "a mixture of the old file and the backup");
            restores += rows == restored;
        }
        // Only reported, not checked: how many runs finish depends on chance and timing.
        qInfo("%d of 16 restores were complete when killed (a whole one takes %.0f ms)", restores,
              fullUs / 1000);
    }

    // However an upgrade ends, the file is of the old version whole (its tables and nothing
    // more) or of the new one whole, with every row it had.
    void upgradeKilledAtRandomMoments() {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("db5.mdb"));
        QVERIFY(QFile::copy(QStringLiteral(TARUVIO_SOURCE_DIR "/tests/admin/versions/db5-v1.mdb"),
                            db));
        // The copy takes over the permissions of its source, which may be read-only.
        QFile::setPermissions(db, QFile::ReadOwner | QFile::WriteOwner);
        {
            const Checker grow(db);
            for (int i = 0; i < 4; ++i)
                grow.rows(QStringLiteral("INSERT INTO 学生与课程 SELECT * FROM 学生与课程"));
        }
        const QStringList rows = Checker(db).tables();
        const QByteArray oldBytes = contents(db);
        const double fullUs = timeOf({"upgrade", "--db", db});
        // Yields one row, the schema version and the sorted table names, as in "0|学生,...".
        // sqlite_sequence is SQLite's own table and is left out. An upgrade stopped halfway, such
        // as version 0 with six tables, matches neither expected shape.
        const QString shape = QStringLiteral(
            "SELECT (SELECT user_version FROM pragma_user_version), (SELECT group_concat(name) FROM "
            "(SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' "
            "ORDER BY name))");
        const QString oldShape = QStringLiteral("0|学生,学生与课程,课程,超级用户");
        const QString newShape = QStringLiteral("3|修改记录,学校信息,学生,学生与课程,课程,超级用户");
        QRandomGenerator& random = *QRandomGenerator::global();
        int upgrades = 0;
        for (int k = 0; k < 16; ++k) {
            writeFile(db, oldBytes);
            for (const char* log : {"-wal", "-shm"})
                QFile::remove(db + QLatin1String(log));
            QDir(dir.filePath(QStringLiteral("backups"))).removeRecursively();
            runAndKill({"upgrade", "--db", db}, int(random.bounded(fullUs * 1.2)));
            const Checker now(db);
            QCOMPARE(now.integrity(), QStringLiteral("ok"));
            const QString found = now.rows(shape).value(0);
            QVERIFY2(found == oldShape || found == newShape, qPrintable(found));
            // Holds for both outcomes, so the upgrade may not add a column to these four tables or
            // change a value in them.
            QCOMPARE(now.tables(), rows);
            upgrades += found == newShape;
        }
        qInfo("%d of 16 upgrades were complete when killed (a whole one takes %.0f ms)", upgrades,
              fullUs / 1000);
    }
};

QTEST_GUILESS_MAIN(TestBackupFaults)
#include "tst_backupfaults.moc"
