// Faults of the machine and of other programs: the data layer's writer and the admin tool's
// import killed at random moments, two programs writing one db5.mdb, a lock that outlasts the
// busy timeout at the clerk's save.
#include "FaultRecords.h"

#include "platform/Forms.h"
#include "schema/Schema.h"
#include "session/ModuleMain.h"
#include "students/FrmInput.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <csignal>
#include <unistd.h>

namespace {

// The paths of the two programs are fixed when the test is compiled. initTestCase() checks that
// the writer can be run, since nearly every check here rests on what it reports.
const QString Writer = QStringLiteral(FAULT_WRITER);
const QString Admin = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-admin");
// May be absent; the import test skips itself then.
const QString LegacyFile = QStringLiteral(TARUVIO_SHARED_FIXTURES "/mdb/legacy-office-v2000.mdb");

// The writes a writer reported as done, by kind ("S", "G", "C", "DG", "DS", "U").
using Reported = QHash<QString, QSet<QString>>;

// A report is a kind, a blank and an id: "DG X#7" puts "X#7" under "DG". Reports are added to what
// the map already holds, so the output of several runs or several programs can be gathered in one
// map and checked together.
void collect(const QByteArray& output, Reported& reported, QStringList* errors = nullptr) {
    for (const QByteArray& line : output.split('\n')) {
        const QString text = QString::fromUtf8(line);
        const qsizetype space = text.indexOf(QLatin1Char(' '));
        // Drops the empty piece after the last line break and any line without a kind before its
        // blank.
        if (space <= 0)
            continue;
        // An error line is also filed under the kind "E" below, which faultIn() does not read. A
        // caller that passes no list therefore ignores errors.
        if (text.startsWith(QLatin1String("E ")) && errors)
            *errors << text;
        reported[text.left(space)].insert(text.mid(space + 1));
    }
}

// Only lines the writer finished are reports; a kill may cut the last one.
QByteArray wholeLines(const QByteArray& output) {
    // "S a\nS b" has its last line break at index 3, so the first 4 bytes, "S a\n", are kept. With
    // no line break at all the index is -1 and the result is empty.
    return output.left(output.lastIndexOf('\n') + 1);
}

// A connection of the checker's own, opened after the writer is gone, as the next program run
// would open the file.
class Checker {
public:
    explicit Checker(const QString& path) {
        // Each checker needs its own connection name, because Qt replaces a connection when its
        // name is added again, and the import test has two checkers open at once: the target and
        // its backup.
        m_name = QStringLiteral("checker-%1").arg(++s_counter);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        // A failure to open is not looked at here. It shows in the first query, whose error text
        // makes integrity() differ from "ok".
        db.open();
    }
    ~Checker() {
        // The false keeps Qt from opening the connection again just to close it. The handle is a
        // temporary, gone before removeDatabase(), which warns when a connection is still in use.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    QList<QStringList> rows(const QString& sql) const {
        QSqlQuery q(QSqlDatabase::database(m_name));
        QList<QStringList> all;
        if (!q.exec(sql)) {
            // A failed query comes back as a row that matches no expected one, so it cannot be
            // mistaken for an empty table.
            all << QStringList{QStringLiteral("error: ") + q.lastError().text()};
            return all;
        }
        while (q.next()) {
            QStringList row;
            // Keeps NULL apart from an empty text; a field that was never written must not pass
            // for one written empty.
            for (int i = 0; i < q.record().count(); ++i)
                row << (q.value(i).isNull() ? QStringLiteral("<null>") : q.value(i).toString());
            all << row;
        }
        return all;
    }
    QString integrity() const {
        return rows(QStringLiteral("PRAGMA integrity_check")).value(0).value(0);
    }

    // Empty when every reported write is in the file exactly once and every row is whole.
    // Rows without '#' in their number are another program's (the demo data) and only counted.
    QString faultIn(const Reported& reported) const {
        // Comes first, since rows read from a damaged file would say little about what the writer
        // did.
        if (integrity() != QLatin1String("ok"))
            return QStringLiteral("integrity_check: ") + integrity();
        // Named in the schema's order, which is the order of the values the rows are compared
        // with. The positions used below, 0 for the student's number and 12 for the remark, depend
        // on it.
        const QString columns = data::schema::columnNames(data::schema::Students).join(u',');
        QHash<QString, int> students, grades;
        for (const QStringList& row : rows(QStringLiteral("SELECT %1 FROM 学生").arg(columns))) {
            const QString id = row.value(0);
            if (!id.contains(u'#'))
                continue;
            // What the writer stores follows from the id, so the whole row can be worked out again
            // and compared. The remark alone may have one of two values, the first or the changed
            // one; any other difference means a row written in part.
            QStringList whole = faults::studentValues(id);
            if (row.value(12) == faults::changedRemark(id))
                whole[12] = row.value(12);
            if (row != whole)
                return QStringLiteral("half-filled student: ") + row.join(u'|');
            // Tested one way only: a change that is in the file but was not reported is fine,
            // since the kill may have fallen between the commit and the report.
            if (reported.value("C").contains(id) && row.value(12) != faults::changedRemark(id))
                return QStringLiteral("reported change missing: ") + id;
            ++students[id];
        }
        const QString gradeColumns = data::schema::columnNames(data::schema::Grades).join(u',');
        for (const QStringList& row :
             rows(QStringLiteral("SELECT %1 FROM 学生与课程").arg(gradeColumns))) {
            // In a grade the student's number is the second column, and it serves as the id of the
            // grade.
            if (!row.value(1).contains(u'#'))
                continue;
            if (row != faults::gradeValues(row.value(1)))
                return QStringLiteral("half-filled grade: ") + row.join(u'|');
            ++grades[row.value(1)];
        }
        // A delete that was begun and not reported may or may not have happened.
        const auto expected = [&](const char* deleted, const QString& id, int count) {
            // The finished delete has to be asked about first. An id may be under both "DS" and
            // "?DS", and then the row must be gone; the looser answer of none or one holds only
            // when the delete was begun and never reported.
            if (reported.value(deleted).contains(id))
                return count == 0;
            if (reported.value(QByteArray("?") + deleted).contains(id))
                return count <= 1;
            return count == 1;
        };
        // Goes over the reports and not over the rows, so a saved student that has vanished is
        // found with a count of 0.
        for (const QString& id : reported.value("S"))
            if (!expected("DS", id, students.value(id)))
                return QStringLiteral("student %1 is in the file %2 times")
                    .arg(id)
                    .arg(students.value(id));
        for (const QString& id : reported.value("G"))
            if (!expected("DG", id, grades.value(id)))
                return QStringLiteral("grade %1 is in the file %2 times")
                    .arg(id)
                    .arg(grades.value(id));
        // Also covers rows nobody reported: one may be there once, saved just before the kill, but
        // not twice.
        for (auto it = students.cbegin(); it != students.cend(); ++it)
            if (it.value() > 1)
                return QStringLiteral("student %1 twice").arg(it.key());
        // Each change and its history row are one: what the tables hold is what the history
        // says was added, changed and deleted.
        QHash<QString, int> changedStudents;
        for (auto it = students.cbegin(); it != students.cend(); ++it)
            changedStudents[it.key()] = 0;
        for (const QStringList& row :
             rows(QStringLiteral("SELECT 学号 FROM 学生 WHERE 附注 LIKE '已修改%'")))
            changedStudents[row.value(0)] = 1;
        // net is additions minus deletions for each id, at index 0 for students and 1 for grades.
        // A student added, changed and deleted ends with net 0 and 1 in changes.
        QHash<QString, int> net[2], changes;
        for (const QStringList& row :
             rows(QStringLiteral("SELECT 表名, 操作, 学号 FROM 修改记录 WHERE 学号 LIKE '%#%'"))) {
            // Any table name other than the students' is counted as grades.
            const int table = row.value(0) == data::schema::Students ? 0 : 1;
            if (row.value(1) == QStringLiteral("添加"))
                ++net[table][row.value(2)];
            else if (row.value(1) == QStringLiteral("删除"))
                --net[table][row.value(2)];
            else if (table == 0)
                ++changes[row.value(2)];
        }
        const QHash<QString, int>* held[2] = {&students, &grades};
        for (int t = 0; t < 2; ++t) {
            // Joins the ids of the history with those of the table, so both mistakes are found: a
            // row with no history, and a history entry whose row is missing. An addition in the
            // history without its row gives net 1 against 0 held.
            QSet<QString> ids(net[t].keyBegin(), net[t].keyEnd());
            for (auto it = held[t]->cbegin(); it != held[t]->cend(); ++it)
                ids << it.key();
            for (const QString& id : std::as_const(ids))
                if (net[t].value(id) != held[t]->value(id))
                    return QStringLiteral("%1 %2: %3 in the file, the history says %4")
                        .arg(t ? QStringLiteral("grade") : QStringLiteral("student"), id)
                        .arg(held[t]->value(id))
                        .arg(net[t].value(id));
        }
        // Each student may have one change at most: the remark shows whether there was one, not
        // how many, so two history rows for a changed student are reported as a fault. Deleted
        // students are no longer in this map and are not compared.
        for (auto it = students.cbegin(); it != students.cend(); ++it)
            if (changes.value(it.key()) != changedStudents.value(it.key()))
                return QStringLiteral("student %1: %2 changes in the history")
                    .arg(it.key())
                    .arg(changes.value(it.key()));
        QHash<QString, int> accounts;
        for (const QStringList& row : rows(QStringLiteral("SELECT UserName FROM 超级用户")))
            ++accounts[row.value(0)];
        // Accounts are looked up by their reported name, so others already in the file do not
        // matter. None is ever expected to be deleted.
        for (const QString& id : reported.value("U"))
            if (accounts.value(id) != 1)
                return QStringLiteral("account %1 is in the file %2 times")
                    .arg(id)
                    .arg(accounts.value(id));
        return QString();
    }

private:
    static inline int s_counter = 0;
    QString m_name;
};

// Starts the writer and kills it a random moment after its first write.
QByteArray runAndKill(const QString& path, const QString& prefix, int maxDelayMs) {
    QProcess writer;
    writer.start(Writer, {path, prefix, QStringLiteral("0")});
    // Written as an error line so that collect() puts it into the caller's list like an error of
    // the writer's own.
    if (!writer.waitForStarted())
        return QByteArray("E writer did not start\n");
    // Waits for the first report, at most 5 seconds, so that the kill falls among the writes and
    // not in the program's start.
    writer.waitForReadyRead(5000);
    // The limit is turned into microseconds: a maxDelayMs of 1 gives a delay of 0 to 999.
    QThread::usleep(QRandomGenerator::global()->bounded(maxDelayMs * 1000));
    // Sends SIGKILL, which the writer cannot catch, so it has no chance to finish a transaction or
    // close the file.
    writer.kill();
    // The file may be opened by a checker only once the process is gone, and by then all of its
    // output can be read.
    writer.waitForFinished();
    return wholeLines(writer.readAllStandardOutput());
}

// A child in a process group of its own, so that a kill reaches the children it starts.
void ownProcessGroup(QProcess& process) {
    // Runs in the child between fork and exec, so it must be set before start() and may make only
    // calls allowed there. The child's process id becomes the group's id, which is what the kill
    // with a negative id relies on.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

// One count for each table, in the schema's order. A table that cannot be read gives its error
// text as the count, so a file cut short does not compare equal to a complete one.
QStringList tableCounts(const Checker& c) {
    QStringList counts;
    for (const data::schema::Table& t : data::schema::tables())
        counts << c.rows(QStringLiteral("SELECT count(*) FROM ") + t.name).value(0).value(0);
    return counts;
}

} // namespace

// There is no init() or cleanup(): each test makes its own TestDatabase, and the killing tests
// make a new one for each batch or each import.
class TestFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFileInfo(Writer).isExecutable(), qPrintable(Writer)); }

    void writerKilledMidWrite();
    void importKilledMidWrite();
    void twoProgramsOnOneFile_data();
    void twoProgramsOnOneFile();
    void lockOutlastingTheTimeoutAtTheSave();
};

void TestFaults::writerKilledMidWrite() {
    constexpr int Batches = 10;
    // 10 batches of 21 make 210 kills, above the 200 asked for at the end. Lowering either number
    // has to keep the product there.
    constexpr int KillsPerBatch = 21;
    int kills = 0;
    for (int batch = 0; batch < Batches; ++batch) {
        TestDatabase db;
        // Lives as long as the batch's file, so every check covers the writes of all earlier kills
        // on it and finds a save that a later recovery lost.
        Reported reported;
        for (int k = 0; k < KillsPerBatch; ++k, ++kills) {
            // Keeps the ids of each run apart, as all the runs of a batch write to one file.
            const QString prefix = QStringLiteral("B%1K%2-").arg(batch).arg(k);
            QStringList errors;
            // The limit goes through 1, 11 and 21 ms as k % 3 goes through 0, 1 and 2, so some
            // kills fall right after the first report and others well into the work.
            collect(runAndKill(db.path(), prefix, 1 + k % 3 * 10), reported, &errors);
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
            // The checker is a temporary: its connection is closed at the end of this statement,
            // before the next writer starts on the file.
            const QString fault = Checker(db.path()).faultIn(reported);
            QVERIFY2(fault.isEmpty(),
                     qPrintable(QStringLiteral("after kill %1: %2").arg(kills).arg(fault)));
        }
        // Without any reported student the checks above would have had little to compare and would
        // pass for nothing.
        QVERIFY(!reported.value("S").isEmpty());
    }
    QVERIFY(kills >= 200);
}

void TestFaults::importKilledMidWrite() {
    if (!QFileInfo::exists(LegacyFile))
        QSKIP("the shared sample Access files (../shared/fixtures/mdb) are absent");
    // What a whole import writes, for telling a complete file from a cut one.
    QStringList complete;
    {
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("db5.mdb"));
        QCOMPARE(QProcess::execute(
                     Admin, {QStringLiteral("import"), LegacyFile, QStringLiteral("--db"), target}),
                 0);
        // The counts of an undisturbed import into an empty place, used below to recognise a
        // target that was written to its end.
        complete = tableCounts(Checker(target));
    }
    QRandomGenerator& random = *QRandomGenerator::global();
    for (int k = 0; k < 12; ++k) {
        // The earlier db5.mdb, last written by a writer that was killed: its latest saves may
        // still be in the engine's log beside it.
        TestDatabase db;
        Reported earlier;
        collect(runAndKill(db.path(), QStringLiteral("I%1-").arg(k), 20), earlier);
        // k = 0, 3, 6 and 9 import where there is no file, the other eight over an existing one.
        // As k % 2 chooses the moment of the kill, both ways of importing meet both ways of
        // timing.
        const bool replacing = k % 3 != 0;
        if (!replacing) {
            // The engine's two side files go as well, so that nothing of the earlier database lies
            // beside the new one.
            QFile::remove(db.path());
            QFile::remove(db.path() + QStringLiteral("-wal"));
            QFile::remove(db.path() + QStringLiteral("-shm"));
        }

        QProcess import;
        // Has to come before start(), as the group is made while the child is starting.
        ownProcessGroup(import);
        QStringList arguments{QStringLiteral("import"), LegacyFile, QStringLiteral("--db"),
                              db.path()};
        if (replacing)
            arguments << QStringLiteral("--force");
        import.start(Admin, arguments);
        QVERIFY(import.waitForStarted());
        // Half the kills land anywhere; the others once the new file is being written.
        if (k % 2) {
            QThread::usleep(random.bounded(400000));
        } else {
            // Looks for the import's temporary file every 200 microseconds, for 5 seconds at most.
            // Its name begins with a dot, so it is listed only with QDir::Hidden.
            QElapsedTimer waited;
            waited.start();
            while (waited.elapsed() < 5000 &&
                   QDir(db.directory())
                       .entryList({QStringLiteral(".db5.mdb-import-*")}, QDir::Hidden | QDir::Files)
                       .isEmpty() &&
                   import.state() == QProcess::Running)
                QThread::usleep(200);
            // Up to 15 ms more, so that the kill falls during the writing or the replacement that
            // follows and not always at the file's creation.
            QThread::usleep(random.bounded(15000));
        }
        ::kill(-pid_t(import.processId()), SIGKILL);
        import.waitForFinished();

        const QStringList backups =
            QDir(db.directory()).entryList({QStringLiteral("db5.mdb.*.bak")});
        // Looked at before a checker is made, because opening a missing path with SQLite would
        // create an empty file there. No file is a fair outcome only where there was none before.
        if (!QFileInfo::exists(db.path())) {
            QVERIFY2(!replacing, "the earlier db5.mdb is gone");
            continue;
        }
        const Checker target(db.path());
        QCOMPARE(target.integrity(), QStringLiteral("ok"));
        // Both conditions are needed: the counts of a whole import, and no student with '#', which
        // only the writer's rows have. The counts alone might agree with the earlier file by
        // chance.
        if (tableCounts(target) == complete &&
            target.rows(QStringLiteral("SELECT count(*) FROM 学生 WHERE 学号 LIKE '%#%'"))
                    .value(0)
                    .value(0) == QLatin1String("0")) {
            // Replaced: the backup holds every save of the earlier file.
            if (replacing) {
                // The earlier file was itself left by a killed writer, so this also shows that
                // saves still in its log reached the backup.
                QCOMPARE(backups.size(), 1);
                const QString fault =
                    Checker(QDir(db.directory()).filePath(backups.first())).faultIn(earlier);
                QVERIFY2(fault.isEmpty(),
                         qPrintable(QStringLiteral("backup after kill %1: %2").arg(k).arg(fault)));
            }
        } else {
            // Anything but a complete import must be the earlier file untouched, with all its
            // reported saves; where there was no earlier file, it is a failure.
            QVERIFY2(replacing, "a cut import left a db5.mdb where there was none");
            const QString fault = target.faultIn(earlier);
            QVERIFY2(
                fault.isEmpty(),
                qPrintable(QStringLiteral("earlier file after kill %1: %2").arg(k).arg(fault)));
        }
    }
}

void TestFaults::twoProgramsOnOneFile_data() {
    QTest::addColumn<QString>("companion");
    QTest::newRow("a second writer") << "writer";
    QTest::newRow("taruvio-admin add-user") << "add-user";
    QTest::newRow("taruvio-admin demo") << "demo";
}

void TestFaults::twoProgramsOnOneFile() {
    QFETCH(QString, companion);
    TestDatabase db;
    QProcess first;
    // The third argument differs beside demo: there the writer reports accounts, and the end of
    // the test expects 120 of them.
    first.start(Writer, {db.path(), QStringLiteral("A"),
                         companion == QLatin1String("demo") ? QStringLiteral("accounts")
                                                            : QStringLiteral("120")});
    QVERIFY(first.waitForStarted());
    Reported reported;
    QStringList errors;
    if (companion == QLatin1String("writer")) {
        QProcess second;
        // The prefixes A and B keep the two writers' ids apart, so what they compete for is the
        // file and not a key.
        second.start(Writer, {db.path(), QStringLiteral("B"), QStringLiteral("120")});
        QVERIFY(second.waitForFinished(60000));
        QCOMPARE(second.exitCode(), 0);
        collect(second.readAllStandardOutput(), reported, &errors);
    } else if (companion == QLatin1String("add-user")) {
        for (int i = 0; i < 3; ++i) {
            QProcess addUser;
            addUser.start(Admin,
                          {QStringLiteral("add-user"), QStringLiteral("U%1").arg(i),
                           QStringLiteral("--db"), db.path(), QStringLiteral("--password-stdin")});
            // The password is read from standard input; closing the channel gives the tool its end
            // of input.
            addUser.write("secret\n");
            addUser.closeWriteChannel();
            QVERIFY(addUser.waitForFinished(30000));
            QVERIFY2(addUser.exitCode() == 0, addUser.readAllStandardError().constData());
            // The tool's output is not read for reports, so the test files the account itself,
            // once the exit code has shown success.
            reported["U"].insert(QStringLiteral("U%1").arg(i));
        }
    } else {
        QProcess demo;
        demo.start(Admin, {QStringLiteral("demo"), QStringLiteral("--db"), db.path()});
        QVERIFY(demo.waitForFinished(60000));
        QVERIFY2(demo.exitCode() == 0, demo.readAllStandardError().constData());
    }
    QVERIFY(first.waitForFinished(60000));
    collect(first.readAllStandardOutput(), reported, &errors);
    // Each program must wait for the other's lock without a single reported error; one refused
    // write fails the test even if the rows add up.
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    QCOMPARE(first.exitCode(), 0);
    const Checker checker(db.path());
    QVERIFY2(checker.faultIn(reported).isEmpty(), qPrintable(checker.faultIn(reported)));
    if (companion == QLatin1String("demo")) {
        QVERIFY(reported.value("U").size() == 120);
        // Shows that demo did add rows. They have no '#' in their numbers, so faultIn() passes
        // over them.
        QCOMPARE_NE(tableCounts(checker).value(0), QStringLiteral("0"));
    }
}

void TestFaults::lockOutlastingTheTimeoutAtTheSave() {
    TestDatabase db;
    FakeMessageBox boxes;
    db.addStudent(QStringLiteral("S001")); // the form's lists are read from the students
    QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
    auto* form = platform::Forms::instance().show<students::FrmInput>();
    QVERIFY(boxes.shown().isEmpty());
    // In the order of the values below, so the name comes second and goes to Text3, and the remark
    // is last, in Text12. The two lists are matched by position.
    const QStringList names = {"Text1", "Text3", "Text2", "Combo1", "Text4",  "Text5", "Text6",
                               "Text7", "Text8", "Text9", "Combo2", "Combo3", "Text12"};
    const QStringList values = faults::studentValues(QStringLiteral("L#1"));
    for (int i = 0; i < names.size(); ++i) {
        // A name that is not found gives null, and each cast of null is null too, so that input
        // would stay empty without a message here.
        QWidget* w = form->findChild<QWidget*>(names.at(i));
        if (auto* box = qobject_cast<QLineEdit*>(w))
            box->setText(values.at(i));
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setEditText(values.at(i));
        else if (auto* notes = qobject_cast<QPlainTextEdit*>(w))
            notes->setPlainText(values.at(i));
    }
    // Another program holds the write lock longer than the busy timeout.
    db.exec(QStringLiteral("BEGIN IMMEDIATE"));
    // BEGIN IMMEDIATE takes the write lock at once, on the fixture's connection, while the form
    // writes through the session's. The click runs in this same thread, so the lock cannot be
    // released before the form's wait has run out.
    form->Command1->click();
    QVERIFY2(boxes.shown().size() == 1, qPrintable(boxes.texts().join(QStringLiteral(" / "))));
    const QString text = boxes.texts().first();
    QVERIFY2(text.contains(QStringLiteral("正被另一个程序使用")) &&
                 text.contains(QStringLiteral("请稍后重试")),
             qPrintable(text));
    // The form must stay open with its typing, as the second click below saves it without filling
    // anything in again.
    QVERIFY(form->isVisible());
    db.exec(QStringLiteral("COMMIT"));
    // Only S001 is there: the refused save left no row behind.
    QCOMPARE(db.rows(QStringLiteral("SELECT count(*) FROM 学生")), QStringList{"1"});

    // Leaves only the second click's box for the comparison that follows.
    boxes.clear();
    form->Command1->click(); // the clerk tries again
    QCOMPARE(boxes.texts(), QStringList{QStringLiteral("添加成功!")});
    // Exactly one row, so the first attempt was not kept somewhere and written along with the
    // second.
    QCOMPARE(db.rows(QStringLiteral("SELECT count(*) FROM 学生 WHERE 学号 = 'L#1'")),
             QStringList{"1"});
    // The form goes first, then the connection it used, then its pending deletes, all before the
    // fake box and the database are destroyed at the end of the function.
    platform::Forms::instance().unloadAll();
    session::CloseDbConnection();
    formtesting::flushDeletes();
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
