/*
 * Checks the record layer against a real database: record sets, paged results, cursors and the
 * compact row store they are compared with or rely on for small storage. Cases fill tables through
 * the fixture in m_db, act through the program's connection in m_conn, and then mostly ask the
 * fixture again, so that what is compared is what the database holds and not what a set remembers.
 * The same fixture connection plays the second user who changes or deletes rows behind an open
 * set. The order of steps carries meaning throughout: when a row is first read, when identities
 * are read and when the other side writes decide what a set must answer.
 */
#include "data/Connection.h"
#include "data/Cursor.h"
#include "data/PagedResult.h"
#include "data/Recordset.h"
#include "data/RowStore.h"
#include "session/ModuleMain.h"
#include "support/TestDatabase.h"

#include "data/Session.h"

#include <QDate>
#include <QSemaphore>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace data;

// Qt Test runs the private slots as cases. A slot whose name ends in _data is not a case itself:
// it fills the table for the slot of the same name, which then runs once per row. init() and
// cleanup() surround every such run, so no row sees what an earlier row wrote.
class TestRecordset : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void emptySetRefusesEveryMove();
    void stepsAndEnds();
    void nullReadsAsNull();
    void nullsAndDatesReadAlikeOnEveryPath_data();
    void nullsAndDatesReadAlikeOnEveryPath();
    void valuesAreBound();
    void updateTouchesOnlyTheCurrentRow();
    void deleteThenMove();
    void secondDeleteOfTheSameRowFails_data();
    void secondDeleteOfTheSameRowFails();
    void addNewConvertsByColumnType_data();
    void addNewConvertsByColumnType();
    void changeRefusedLeavesRowUnchanged();
    void readOnlyQueries_data();
    void readOnlyQueries();
    void findFromCurrentRow();
    void setOutlivingItsConnectionFailsCleanly();
    void appendReadsNoRows();
    void rowsAddedElsewhereStayOut();
    void rowDeletedElsewhereReadsAsNull();
    void deleteBeforeTheIdentitiesAreRead();
    void pagingAcrossTheCacheBound();
    void identitiesComeInTheQueriesOrder_data();
    void identitiesComeInTheQueriesOrder();
    void columnValuesReadAnyRange_data();
    void columnValuesReadAnyRange();
    void findAcrossPages_data();
    void findAcrossPages();
    void readOnlySnapshotIsCompact();
    void compactValuesReadBackExactly_data();
    void compactValuesReadBackExactly();
    // Two clerks on one row: the fixture's connection is the other clerk.
    void writesCompareWithTheShownRow_data();
    void writesCompareWithTheShownRow();
    void refusalHoldsUntilTheRowIsShownAgain();
    void serializationFailureIsRetriedOnce_data();
    void serializationFailureIsRetriedOnce();

private:
    // n students S0001..Sn in table order; every seventh has no major.
    void addStudents(int n);

    // Declared before m_conn, so that even without cleanup() the connection would be destroyed
    // first and the database it uses after it.
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Connection> m_conn;
};

void TestRecordset::initTestCase() {
    TARUVIO_REQUIRE_ENGINE();
}

// Runs before every data row. The cases rely on starting with empty tables, since they compare
// absolute counts and positions. The fixture is built before the connection text is asked for, and
// the cursor location is set before open().
void TestRecordset::init() {
    m_db = std::make_unique<TestDatabase>();
    m_conn = std::make_unique<Connection>();
    m_conn->setCursorLocation(CursorLocation::Client);
    m_conn->setConnectionString(session::RuntimeConnectionText());
    m_conn->open();
}

// Takes down in the reverse order of init(): the program's connection goes while its database is
// still there.
void TestRecordset::cleanup() {
    m_conn.reset();
    m_db.reset();
}

// With no rows, both ends are true at once. Every move throws, moveFirst() and moveLast()
// included, so callers must test eof() before moving or reading.
void TestRecordset::emptySetRefusesEveryMove() {
    auto rs = m_conn->execute(QStringLiteral("SELECT * FROM 学生"));
    QVERIFY(rs->eof());
    QVERIFY(rs->bof());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->moveFirst());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->moveLast());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->moveNext());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->movePrevious());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->value(QStringLiteral("学号")));
}

// Pins the rules at the two ends. Stepping once past the last or before the first row is allowed
// and only sets eof() or bof(); a further step the same way throws. From either end the set can be
// moved back onto a row.
void TestRecordset::stepsAndEnds() {
    for (const char* n : {"S1", "S2", "S3"})
        m_db->addStudent(QString::fromLatin1(n));
    auto rs = m_conn->execute(QStringLiteral("SELECT * FROM 学生"));
    QVERIFY(!rs->eof() && !rs->bof());
    QCOMPARE(rs->value(QStringLiteral("学号")).toString(), QStringLiteral("S1"));
    QCOMPARE(rs->fieldNames().first(), QStringLiteral("学号"));
    QCOMPARE(rs->fieldCount(), 13); // the hidden row identity is not a column
    rs->moveLast();
    QCOMPARE(rs->value(0).toString(), QStringLiteral("S3"));
    rs->moveNext();
    QVERIFY(rs->eof());
    // After the end there is no current row, so reading throws instead of giving a Null, which a
    // caller could take for a stored value.
    QVERIFY_THROWS_EXCEPTION(DbError, rs->value(0));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->moveNext());
    rs->moveFirst();
    rs->movePrevious();
    QVERIFY(rs->bof());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->movePrevious());
    // From before the beginning, one step forward lands on the first row, S1, and not on the
    // second.
    rs->moveNext();
    QCOMPARE(rs->value(0).toString(), QStringLiteral("S1"));
}

// Null and empty text must stay apart: equalsText() of a Null password and an empty string is
// false, so an account with no stored password is not matched by a blank entry. The uneven spaces
// in the query also must not keep the column from being found by its name.
void TestRecordset::nullReadsAsNull() {
    m_db->addSuperUser(QStringLiteral("admin"), QVariant());
    auto rs = m_conn->execute(QStringLiteral("SELECT UserName , Password  FROM 超级用户 "));
    const QVariant password = rs->value(QStringLiteral("Password"));
    QVERIFY(password.isNull());
    QVERIFY(!equalsText(password, QString()));
}

// The same join in its comma form and its JOIN form. Both put the score in column 0 and the birth
// date in column 1, which the checks below rely on.
void TestRecordset::nullsAndDatesReadAlikeOnEveryPath_data() {
    QTest::addColumn<QString>("query");
    QTest::newRow("two tables")
        << "SELECT 成绩, 出生年月 FROM 学生与课程 g, 学生 s WHERE g.学号 = s.学号";
    QTest::newRow("join")
        << "SELECT g.成绩, s.出生年月 FROM 学生与课程 g JOIN 学生 s ON g.学号 = s.学号";
}

void TestRecordset::nullsAndDatesReadAlikeOnEveryPath() {
    // A Null score is no number, and a date reads as its YYYY-MM-DD text, however it is read:
    // grids format a number-typed Null as 0.
    QFETCH(QString, query);
    m_db->addStudent(QStringLiteral("S1")); // born 2005-03-01
    m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), QVariant(), QStringLiteral("数学"),
                   QString());
    // Shared by the reading paths so that they are held to one standard. It asks for the type as
    // well as the value: a Null score must be a text-typed Null. A failed check leaves only this
    // lambda; the run is still recorded as failed and the following paths are still tried.
    const auto check = [](const QVariant& score, const QVariant& birth) {
        QVERIFY(score.isNull());
        QCOMPARE(score.metaType(), QMetaType::fromType<QString>());
        QCOMPARE(birth.metaType(), QMetaType::fromType<QString>());
        QCOMPARE(birth.toString(), QStringLiteral("2005-03-01"));
    };
    auto rs = m_conn->execute(query);
    check(rs->value(0), rs->value(1));
    PagedResult paged(*m_conn, Query(query));
    check(paged.value(0, 0), paged.value(0, 1));
    // Unlike the paged result, which is addressed by row and column, the cursor is moved onto its
    // first row with next() before its values are read.
    Cursor cursor(*m_conn, Query(query));
    QVERIFY(cursor.next());
    check(cursor.value(0), cursor.value(1));
    const auto first = m_conn->firstRow(Query(query));
    QVERIFY(first);
    check(first->at(0), first->at(1));
    // A whole table opened by name is read by column name here, as the joins above cannot show
    // whether an updatable set gives the same types.
    auto grades = m_conn->openTable(QStringLiteral("学生与课程"));
    QVERIFY(grades->value(QStringLiteral("成绩")).isNull());
    QCOMPARE(grades->value(QStringLiteral("成绩")).metaType(), QMetaType::fromType<QString>());
    auto students = m_conn->openTable(QStringLiteral("学生"));
    QCOMPARE(students->value(QStringLiteral("出生年月")).metaType(),
             QMetaType::fromType<QString>());
    QCOMPARE(students->value(QStringLiteral("出生年月")).toString(), QStringLiteral("2005-03-01"));
}

// Values travel beside the statement, not inside its text. The quote in O'Brien needs no escaping,
// and text that looks like SQL is merely compared with the column: pasted in, the second value
// would match both students, and the third would empty the table. The final count of 2 shows that
// neither happened.
void TestRecordset::valuesAreBound() {
    m_db->addStudent(QStringLiteral("O'Brien"));
    m_db->addStudent(QStringLiteral("S2"));
    const QString query = QStringLiteral("SELECT 学号 FROM 学生 WHERE 学号 = ?");
    QCOMPARE(m_conn->execute({query, {QStringLiteral("O'Brien")}})->recordCount(), 1);
    QCOMPARE(m_conn->execute({query, {QStringLiteral("' OR '1'='1")}})->recordCount(), 0);
    QCOMPARE(m_conn->execute({query, {QStringLiteral("S2'; DELETE FROM 学生; --")}})->recordCount(),
             0);
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 2);
}

void TestRecordset::updateTouchesOnlyTheCurrentRow() {
    // Two identical rows: only the hidden row identity tells them apart. Without a score, as a
    // server holds one scored grade per student and course alone.
    m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), QVariant(), QStringLiteral("数学"),
                   QStringLiteral("不及格"));
    m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), QVariant(), QStringLiteral("数学"),
                   QStringLiteral("不及格"));
    auto rs = m_conn->execute(
        {QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 = ?"), {QStringLiteral("S1")}});
    QVERIFY(rs->isUpdatable());
    // Stands on the second of the twins, so that an update matching by column values would show up
    // as a change to the first as well.
    rs->moveNext();
    // The spaces are deliberate: text for a number column is trimmed and converted, so the
    // database receives the number 85. The type column in the query below must therefore say real
    // and not text.
    rs->setValue(QStringLiteral("成绩"), QStringLiteral(" 85 "));
    rs->setValue(QStringLiteral("备注"), QStringLiteral("良好"));
    rs->update();
    QCOMPARE(rs->value(QStringLiteral("成绩")).toDouble(), 85.0);
    // Sorting by the row identity puts the untouched row first and the edited one second. The
    // third field is the stored type of the score, which is null for the row without one.
    QCOMPARE(m_db->rows(QStringLiteral("SELECT 成绩, 备注, %1 FROM 学生与课程 ORDER BY %2")
                            .arg(TestDatabase::typeOf(QStringLiteral("成绩")),
                                 TestDatabase::rowIdentity())),
             QStringList({QStringLiteral("<null>|不及格|null"), QStringLiteral("85|良好|real")}));
}

// Follows one set from three rows to none. Deleting S2 leaves a gap and not a current row; the
// next move closes it on S3. Deleting S3 and moving gives the end, moveLast() comes back to S1,
// and deleting that leaves an empty set, which refuses moves like one opened empty.
void TestRecordset::deleteThenMove() {
    for (const char* n : {"S1", "S2", "S3"})
        m_db->addStudent(QString::fromLatin1(n));
    auto rs = m_conn->execute(QStringLiteral("SELECT * FROM 学生"));
    rs->moveNext(); // S2
    rs->deleteCurrent();
    QVERIFY_THROWS_EXCEPTION(DbError, rs->value(0)); // no current row until the next move
    QCOMPARE(rs->recordCount(), 2);
    // Must land on the row that followed the deleted one. Advancing a full step from S2's old
    // place would skip S3.
    rs->moveNext();
    QCOMPARE(rs->value(0).toString(), QStringLiteral("S3"));
    rs->deleteCurrent();
    rs->moveNext();
    QVERIFY(rs->eof()); // deleting the last row leaves the set after its end
    rs->moveLast();
    QCOMPARE(rs->value(0).toString(), QStringLiteral("S1"));
    rs->deleteCurrent();
    QVERIFY_THROWS_EXCEPTION(DbError, rs->moveNext()); // the set is now empty
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 0);
}

// Gives the text typed for each column and the row expected back as score, date and stored type of
// the score. Spaces around a number and a date without leading zeros are accepted and normalised:
// " 89.5 " with 2005-3-1 becomes 89.5|2005-03-01|real. A date has to exist in the calendar, so 30
// February is refused like plain words.
void TestRecordset::addNewConvertsByColumnType_data() {
    QTest::addColumn<QString>("score");
    QTest::addColumn<QString>("birth");
    QTest::addColumn<QString>("stored"); // empty: the save is refused and nothing is written
    QTest::newRow("number and date") << " 89.5 "
                                     << "2005-3-1"
                                     << "89.5|2005-03-01|real";
    QTest::newRow("negative") << "-5"
                              << "2005-03-01"
                              << "-5|2005-03-01|real";
    QTest::newRow("score is letters") << "abc"
                                      << "2005-03-01"
                                      << "";
    QTest::newRow("lone sign") << "-"
                               << "2005-03-01"
                               << "";
    QTest::newRow("date is not a date") << "60"
                                        << "2005-02-30"
                                        << "";
    QTest::newRow("date is words") << "60" << QStringLiteral("二〇〇五年三月") << "";
}

void TestRecordset::addNewConvertsByColumnType() {
    QFETCH(QString, score);
    QFETCH(QString, birth);
    QFETCH(QString, stored);
    // A student and a grade in one go: either both columns convert or the row is not written.
    auto students = m_conn->openTable(QStringLiteral("学生"));
    auto grades = m_conn->openTable(QStringLiteral("学生与课程"));
    // Stays true only if both updates pass. A refused date throws before the grade is begun, so
    // neither row is written. A refused score throws after the student was saved, so S1 exists
    // without a grade.
    bool saved = true;
    try {
        students->addNew();
        students->setValue(QStringLiteral("学号"), QStringLiteral("S1"));
        students->setValue(QStringLiteral("出生年月"), birth);
        students->update();
        grades->addNew();
        grades->setValue(QStringLiteral("学号"), QStringLiteral("S1"));
        grades->setValue(QStringLiteral("成绩"), score);
        grades->update();
    } catch (const DbError& e) {
        saved = false;
        // Refused text must be reported as a type mismatch and not as some general database error,
        // since callers tell the cases apart by the number.
        QCOMPARE(e.number(), int(ErrorCode::Mismatch));
    }
    QCOMPARE(saved, !stored.isEmpty());
    // The inner join gives a row only when student and grade were both stored, which covers both
    // kinds of refusal. The separate count after it shows that no grade was left behind unmatched.
    const QStringList rows =
        m_db->rows(QStringLiteral("SELECT g.成绩, s.出生年月, %1 FROM 学生 s JOIN "
                                  "学生与课程 g ON s.学号 = g.学号")
                       .arg(TestDatabase::typeOf(QStringLiteral("g.成绩"))));
    QCOMPARE(rows, stored.isEmpty() ? QStringList() : QStringList{stored});
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生与课程")).toInt(),
             saved ? 1 : 0);
    if (saved) {
        QCOMPARE(grades->recordCount(), 1); // the new row joins the snapshot and is current
        QCOMPARE(grades->value(QStringLiteral("学号")).toString(), QStringLiteral("S1"));
    }
}

void TestRecordset::changeRefusedLeavesRowUnchanged() {
    m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), 75, QStringLiteral("数学"),
                   QStringLiteral("中等"));
    auto rs = m_conn->openTable(QStringLiteral("学生与课程"));
    // A valid change goes in first, so that a save writing column by column would leave its trace.
    // setValue() accepts the bad score as pending; the refusal comes at update(), and then the
    // remark must still be 中等 as well.
    rs->setValue(QStringLiteral("备注"), QStringLiteral("优异"));
    rs->setValue(QStringLiteral("成绩"), QStringLiteral("九十五"));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->update());
    QCOMPARE(m_db->rows(QStringLiteral("SELECT 成绩, 备注 FROM 学生与课程")),
             QStringList{QStringLiteral("75|中等")});
    // The engine's own check backs the layer up against a text score put in another way.
    QSqlQuery q(m_db->db());
    // Goes straight to the engine on the fixture's connection, past the record layer and its
    // conversions.
    QVERIFY(!q.exec(QStringLiteral("UPDATE 学生与课程 SET 成绩 = 'abc'")));
}

// In these queries a result row does not stand for exactly one row of one table: it comes from two
// tables, from merged duplicates or from a count. There is nothing definite to write back to.
void TestRecordset::readOnlyQueries_data() {
    QTest::addColumn<QString>("query");
    QTest::newRow("join") << "SELECT s.学号 FROM 学生 s JOIN 学生与课程 g ON s.学号 = g.学号";
    QTest::newRow("two tables") << "SELECT 学生.学号 FROM 学生, 课程";
    QTest::newRow("distinct") << "SELECT distinct 院系,专业 FROM 学生";
    QTest::newRow("aggregate") << "SELECT count(*) FROM 学生";
}

void TestRecordset::readOnlyQueries() {
    QFETCH(QString, query);
    m_db->addStudent(QStringLiteral("S1"));
    m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), 75, QStringLiteral("数学"),
                   QStringLiteral("中等"));
    // The course is there for the query over 学生 and 课程, which pairs every student with every
    // course: one times one gives the single row expected below. Without it that set would be
    // empty.
    m_db->addCourse(QStringLiteral("C1"), QStringLiteral("数学"));
    auto rs = m_conn->execute(query);
    QVERIFY(!rs->isUpdatable());
    QCOMPARE(rs->recordCount(), 1);
    // Editing is refused at the first setValue(), not at update(), so a form learns at once that
    // the set cannot be changed.
    QVERIFY_THROWS_EXCEPTION(DbError, rs->setValue(rs->fieldNames().first(), QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->deleteCurrent());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->addNew());
}

// The search begins with the current row itself: standing on row 0, it finds row 0 again. To go on
// to the next match a caller has to move first; from row 1 the search then reaches row 2. A search
// without a match leaves the set after its end, so the former position is lost.
void TestRecordset::findFromCurrentRow() {
    m_db->addSuperUser(QStringLiteral("甲"), QStringLiteral("1"));
    m_db->addSuperUser(QStringLiteral("乙"), QStringLiteral("2"));
    m_db->addSuperUser(QStringLiteral("甲"), QStringLiteral("3"));
    auto rs = m_conn->openTable(QStringLiteral("超级用户"));
    QVERIFY(rs->find(QStringLiteral("UserName"), QStringLiteral("甲")));
    QCOMPARE(rs->position(), 0);
    rs->moveNext();
    QVERIFY(rs->find(QStringLiteral("UserName"), QStringLiteral("甲")));
    QCOMPARE(rs->position(), 2);
    rs->moveFirst();
    QVERIFY(!rs->find(QStringLiteral("UserName"), QStringLiteral("丙")));
    QVERIFY(rs->eof());
}

// What was already read stays readable after the connection closes. Anything that needs the
// database throws DbError, and setValue() does so before an edit is even started.
void TestRecordset::setOutlivingItsConnectionFailsCleanly() {
    m_db->addStudent(QStringLiteral("S1"));
    auto rs = m_conn->openTable(QStringLiteral("学生"));
    m_conn->close();
    QCOMPARE(rs->value(0).toString(), QStringLiteral("S1")); // the snapshot still reads
    QVERIFY_THROWS_EXCEPTION(DbError, rs->setValue(QStringLiteral("名字"), QStringLiteral("李四")));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->deleteCurrent());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->requery());
}

// n must be at least 1: the recursive form yields row 1 before it looks at the limit. The major is
// 专业 followed by i % 5, except that it is Null where 7 divides i: student 7 has none, student 8
// has 专业3. Several cases repeat this rule in C++ and the numbers in number(), so they have to
// change together with both statements here.
void TestRecordset::addStudents(int n) {
    if (TestDatabase::onServer()) {
        // ORDER BY makes the rows go in by ascending i, so that table order and number order
        // agree; cases that read a table without sorting count on it.
        m_db->exec(QStringLiteral(
                       "INSERT INTO 学生 (学号, 名字, 专业) SELECT 'S' || lpad(i::text, 4, '0'), "
                       "'学生' || i, CASE WHEN i % 7 = 0 THEN NULL ELSE '专业' || (i % 5) END "
                       "FROM generate_series(1, ?::int) AS n(i) ORDER BY i"),
                   {n});
        return;
    }
    m_db->exec(QStringLiteral(
                   "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                   "INSERT INTO 学生 (学号, 名字, 专业) SELECT printf('S%04d', i), '学生' || i, "
                   "CASE WHEN i % 7 = 0 THEN NULL ELSE '专业' || (i % 5) END FROM n"),
               {n});
}

namespace {

// Gives the student number addStudents() stores: number(1) is S0001 and number(1000) is S1000. It
// counts from one while positions in a set count from zero, so row r holds number(r + 1).
QString number(int oneBased) {
    return QStringLiteral("S%1").arg(oneBased, 4, 10, QLatin1Char('0'));
}

} // namespace

// A second Delete before any move finds the row already deleted: it fails, as with ADO, and
// leaves the row that now follows alone.
void TestRecordset::secondDeleteOfTheSameRowFails_data() {
    QTest::addColumn<bool>("table");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("at");
    // The columns are: open as a table or by query, how many rows to add, and the zero-based row
    // to delete. They cover a row with a successor, the last row, and a large table whose
    // identities are still unread.
    QTest::newRow("query, middle row") << false << 3 << 1;
    QTest::newRow("query, last row") << false << 3 << 2;
    QTest::newRow("table, first row, identities not read") << true << 200 << 0;
    QTest::newRow("table, middle row") << true << 5 << 2;
}

void TestRecordset::secondDeleteOfTheSameRowFails() {
    QFETCH(bool, table);
    QFETCH(int, rows);
    QFETCH(int, at);
    addStudents(rows);
    auto rs = table ? m_conn->openTable(QStringLiteral("学生"))
                    : m_conn->execute(QStringLiteral("SELECT * FROM 学生"));
    for (int i = 0; i < at; ++i)
        rs->moveNext();
    // Confirms the starting row before deleting. With 3 rows and at = 1 this is S0002; the failed
    // second delete must leave S0003 in place, and the next move must land on it.
    QCOMPARE(rs->value(0).toString(), number(at + 1));
    QVERIFY(rs->deleteCurrent());
    // Caught by hand instead of with the macro because the error number matters too: the row is
    // reported as not found, and the counts after it must be down by one, not two.
    try {
        rs->deleteCurrent();
        QFAIL("a second delete of the row just deleted must fail");
    } catch (const DbError& e) {
        QCOMPARE(e.number(), int(ErrorCode::NotFound));
    }
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), rows - 1);
    QCOMPARE(rs->recordCount(), rows - 1);
    QCOMPARE(
        m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生 WHERE 学号 = ?"), {number(at + 1)})
            .toInt(),
        0);
    rs->moveNext();
    if (at + 1 < rows) {
        QCOMPARE(rs->value(0).toString(), number(at + 2)); // still there, and next
    } else {
        QVERIFY(rs->eof());
    }
}

// Opening a table must not read all of it merely to add to it. The checks on rowIdsRead() and
// rowsHeld() stand before any call that needs the whole set's order, because such a call reads the
// identities and would spoil them.
void TestRecordset::appendReadsNoRows() {
    // A form that only appends: opening reads the first rows, appending reads only the new row.
    addStudents(500);
    auto rs = m_conn->openTable(QStringLiteral("学生"));
    QVERIFY(!rs->rowIdsRead());
    QVERIFY(rs->rowsHeld() <= Recordset::FirstRows + 1);
    for (const char* n : {"N1", "N2"}) {
        rs->addNew();
        rs->setValue(QStringLiteral("学号"), QString::fromLatin1(n));
        rs->setValue(QStringLiteral("出生年月"), QStringLiteral("2005-3-1"));
        rs->update();
        QVERIFY(!rs->eof() && !rs->bof());
        QCOMPARE(rs->value(QStringLiteral("学号")).toString(), QString::fromLatin1(n));
        // The date was given as 2005-3-1, so this shows that the set holds the new row as stored,
        // not as typed.
        QCOMPARE(rs->value(QStringLiteral("出生年月")).toString(), QStringLiteral("2005-03-01"));
    }
    QVERIFY(!rs->rowIdsRead());
    // The room allowed on opening, plus one for each of the two rows added.
    QVERIFY(rs->rowsHeld() <= Recordset::FirstRows + 3);
    // The appended rows stand after every row the set had, in the order they were added.
    QCOMPARE(rs->position(), 501);
    QVERIFY(rs->rowIdsRead());
    QCOMPARE(rs->recordCount(), 502);
    rs->movePrevious();
    QCOMPARE(rs->value(0).toString(), QStringLiteral("N1"));
    rs->movePrevious();
    QCOMPARE(rs->value(0).toString(), number(500));
    rs->moveLast();
    QCOMPARE(rs->value(0).toString(), QStringLiteral("N2"));
    rs->moveNext();
    QVERIFY(rs->eof());
}

void TestRecordset::rowsAddedElsewhereStayOut() {
    // As with a snapshot, the set's rows are those the table had when it opened, even when
    // their identities are read later.
    addStudents(100);
    auto rs = m_conn->openTable(QStringLiteral("学生"));
    // Comes after opening but before the set has read its identities, so reading them simply as
    // the table now stands would let X1 in. X2 further down does the same after the set's own N1.
    m_db->addStudent(QStringLiteral("X1"));
    rs->addNew();
    rs->setValue(QStringLiteral("学号"), QStringLiteral("N1"));
    rs->update();
    m_db->addStudent(QStringLiteral("X2"));
    rs->moveFirst();
    // The 100 rows from opening and the set's own N1. X1 and X2 join only with requery(), which
    // gives 103.
    QCOMPARE(rs->recordCount(), 101);
    rs->moveLast();
    QCOMPARE(rs->value(0).toString(), QStringLiteral("N1"));
    QVERIFY(!rs->find(QStringLiteral("学号"), QStringLiteral("X1")));
    rs->requery();
    QCOMPARE(rs->recordCount(), 103);
}

void TestRecordset::rowDeletedElsewhereReadsAsNull() {
    addStudents(300);
    auto rs = m_conn->openTable(QStringLiteral("学生"));
    // Counting fixes the identities of all 300 rows before two of them go. From then on the set
    // keeps its length and its positions, whatever happens to the table.
    QCOMPARE(rs->recordCount(), 300);
    // Rows on a page not read yet, and the current row, whose page is held.
    m_db->exec(QStringLiteral("DELETE FROM 学生 WHERE 学号 IN (?, ?)"),
               {number(1), number(151)});
    QCOMPARE(rs->recordCount(), 300);
    QCOMPARE(rs->valueAt(149, 0).toString(), number(150));
    // Row 150 is S0151, now gone. Its place stays and reads as Null in every column, so the
    // neighbours at 149 and 151 keep their positions.
    QVERIFY(rs->valueAt(150, 0).isNull());
    QVERIFY(rs->valueAt(150, 1).isNull());
    QCOMPARE(rs->valueAt(151, 0).toString(), number(152));
    QCOMPARE(rs->value(0).toString(), number(1)); // read before it went: still shown
    for (int i = 0; i < 150; ++i)
        rs->moveNext();
    QCOMPARE(rs->position(), 150);
    QVERIFY(rs->value(QStringLiteral("学号")).isNull());
    // Editing the vanished row is still accepted; that it is gone comes out at update(), when the
    // database is asked.
    rs->setValue(QStringLiteral("名字"), QStringLiteral("李四"));
    try {
        rs->update();
        QFAIL("saving a row another program deleted must fail");
    } catch (const DbError& e) {
        QCOMPARE(e.number(), int(ErrorCode::NotFound));
    }
    // A failed save keeps the edit pending, so it is dropped explicitly before the row is deleted
    // from the set.
    rs->cancelUpdate();
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生 WHERE 名字 = '李四'")).toInt(),
             0);
    rs->deleteCurrent(); // already gone: it leaves the set, nothing else happens
    rs->moveNext();
    QCOMPARE(rs->value(0).toString(), number(152));
    // Only the row deleted through the set has left it, so 299 remain. S0001, deleted elsewhere,
    // still counts here, while the table below has lost both and holds 298.
    QCOMPARE(rs->recordCount(), 299);
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 298);
}

// Deletes near the start must work on the first rows alone, without fetching the identities. When
// those are read later, the deleted row has to stay out: of 200 rows 199 are left, so the last is
// at position 198 and still holds S0200.
void TestRecordset::deleteBeforeTheIdentitiesAreRead() {
    addStudents(200);
    auto rs = m_conn->openTable(QStringLiteral("学生"));
    rs->moveNext();
    rs->deleteCurrent();
    QVERIFY(!rs->rowIdsRead());
    rs->moveNext();
    QCOMPARE(rs->value(0).toString(), number(3));
    rs->movePrevious();
    QCOMPARE(rs->value(0).toString(), number(1));
    rs->moveLast();
    QCOMPARE(rs->position(), 198);
    QCOMPARE(rs->value(0).toString(), number(200));
    rs->deleteCurrent();
    rs->moveNext();
    QVERIFY(rs->eof());
    rs->moveLast();
    QCOMPARE(rs->value(0).toString(), number(199));
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生")).toInt(), 198);
}

void TestRecordset::pagingAcrossTheCacheBound() {
    // Far more rows than are held: every row reads right going forward, backward and at random,
    // and the rows held stay bounded.
    constexpr int Rows = 1000;
    addStudents(Rows);
    auto rs = m_conn->openTable(QStringLiteral("学生"));
    const int major = rs->fieldIndex(QStringLiteral("专业"));
    int held = 0;
    // Walks all rows forward, checking number and major of each one; the major's Nulls follow the
    // rule in addStudents(). The highest number of rows held on the way is kept, since a look at
    // the end alone would miss a peak.
    for (int i = 1; !rs->eof(); ++i) {
        QCOMPARE(rs->value(0).toString(), number(i));
        QCOMPARE(rs->value(major).isNull(), i % 7 == 0);
        held = std::max(held, rs->rowsHeld());
        rs->moveNext();
    }
    rs->moveLast();
    for (int i = Rows; !rs->bof(); --i) {
        QCOMPARE(rs->value(0).toString(), number(i));
        rs->movePrevious();
    }
    // Jumps that no forward or backward reading ahead can serve. Rows 63 and 64 lie on either side
    // of the first page's end.
    for (int row : {999, 0, 500, 63, 64, 700, 128, 1})
        QCOMPARE(rs->valueAt(row, 0).toString(), number(row + 1));
    // Reading by position past the last row gives Null, unlike value(), which throws when there is
    // no current row.
    QVERIFY(rs->valueAt(Rows, 0).isNull());
    held = std::max(held, rs->rowsHeld());
    QVERIFY2(held <= Recordset::CachedRows, qPrintable(QString::number(held)));
    QVERIFY(rs->bytesHeld() < 200 * 1024);
}

// The row identities a set reads beyond its first rows come in the query's own order, ties in
// the table's, on both engines (a server gathers them into one value): every row once, in
// order, whatever the order names, an order by position included.
void TestRecordset::identitiesComeInTheQueriesOrder_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QVariantList>("values");
    // The word is also the key by which the case below picks its filter and its sort, so a new row
    // has to use one of those it knows or be added there.
    QTest::addColumn<QString>("order"); // how the expected numbers are sorted
    QTest::newRow("descending") << "SELECT * FROM 学生 ORDER BY 学号 DESC" << QVariantList()
                                << "number descending";
    QTest::newRow("a bound value, by name")
        << "SELECT * FROM 学生 WHERE 专业 = ? ORDER BY 名字" << QVariantList{"专业1"} << "name";
    QTest::newRow("ties in the table's order")
        << "SELECT * FROM 学生 WHERE 专业 IS NOT NULL ORDER BY 专业" << QVariantList() << "major";
    QTest::newRow("by position") << "SELECT 学号, 名字 FROM 学生 ORDER BY 1 DESC" << QVariantList()
                                 << "number descending";
    QTest::newRow("no row") << "SELECT * FROM 学生 WHERE 专业 = ? ORDER BY 学号"
                            << QVariantList{"无此专业"} << "none";
}

// Builds the expected list in C++ from the rules of addStudents(), filters and sorts it as the
// query would, and compares it whole, so that a missing, doubled or misplaced row shows.
void TestRecordset::identitiesComeInTheQueriesOrder() {
    QFETCH(QString, query);
    QFETCH(QVariantList, values);
    QFETCH(QString, order);
    constexpr int Rows = 1000;
    addStudents(Rows);
    struct Student {
        int i;
        QString number, name, major;
    };
    QList<Student> students;
    for (int i = 1; i <= Rows; ++i) {
        const QString major = i % 7 == 0 ? QString() : QStringLiteral("专业%1").arg(i % 5);
        // Mirrors the condition on the major. Student 21 looks like 专业1, as 21 % 5 is 1, but 7
        // divides 21, so its major is Null and it is left out, as in the database.
        if (order == QLatin1String("name") && major != QStringLiteral("专业1"))
            continue;
        if (order == QLatin1String("major") && major.isEmpty())
            continue;
        if (order == QLatin1String("none"))
            continue;
        students.append({i, number(i), QStringLiteral("学生%1").arg(i), major});
    }
    // Stable, because many students share a major and the query promises table order among them;
    // the list was filled in that order. Names sort as text: 学生1, 学生101, 学生106, 学生11. Any other
    // key falls through to the descending numbers.
    std::stable_sort(students.begin(), students.end(), [&](const Student& a, const Student& b) {
        if (order == QLatin1String("name"))
            return a.name < b.name;
        if (order == QLatin1String("major"))
            return a.major < b.major;
        return a.i > b.i;
    });
    QStringList expected;
    for (const Student& s : std::as_const(students))
        expected << s.number;
    auto rs = m_conn->execute(Query(query, values));
    // Counting reads every identity; the walk from the first row then reads the rows by them.
    QCOMPARE(rs->recordCount(), int(expected.size()));
    QStringList read;
    for (; !rs->eof(); rs->moveNext())
        read << rs->value(QStringLiteral("学号")).toString();
    QCOMPARE(read, expected);
}

void TestRecordset::columnValuesReadAnyRange_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected"); // values returned
    QTest::newRow("whole table") << "SELECT * FROM 学生" << 0 << 1000 << 1000;
    // A range reaching past the end is cut and not padded with Nulls: from row 900 of 1000, asking
    // for 500 gives 100.
    QTest::newRow("past the end") << "SELECT * FROM 学生" << 900 << 500 << 100;
    // Only names ending in 0 match, so 100 of the 1000 rows are in the set and their identities
    // have gaps. Positions must count rows of the set, not of the table.
    QTest::newRow("sparse rows") << "SELECT * FROM 学生 WHERE 名字 LIKE '%0'" << 10 << 50 << 50;
    QTest::newRow("read-only") << "SELECT DISTINCT 学号, 专业 FROM 学生" << 500 << 200 << 200;
}

void TestRecordset::columnValuesReadAnyRange() {
    QFETCH(QString, query);
    QFETCH(int, first);
    QFETCH(int, count);
    QFETCH(int, expected);
    addStudents(1000);
    auto rs = m_conn->execute(query);
    const int major = rs->fieldIndex(QStringLiteral("专业"));
    const QVector<QVariant> values = rs->columnValues(major, first, count);
    QCOMPARE(values.size(), expected);
    for (int i = 0; i < values.size(); ++i) {
        const QVariant row = rs->valueAt(first + i, major);
        // Compared before the text, because a Null and an empty string both turn into empty text
        // and would look equal.
        QCOMPARE(values.at(i).isNull(), row.isNull());
        QCOMPARE(values.at(i).toString(), row.toString());
    }
    QVERIFY(rs->rowsHeld() <= std::max(Recordset::CachedRows, rs->recordCount()));
}

void TestRecordset::findAcrossPages_data() {
    QTest::addColumn<int>("from");   // the row to stand on first
    QTest::addColumn<QString>("sought");
    QTest::addColumn<int>("found"); // the row found, or -1
    QTest::newRow("first row") << 0 << number(1) << 0;
    // Pages hold 64 rows, so S0064 at row 63 is the last of the first page, and the next entry, at
    // row 64, is the first of the second.
    QTest::newRow("end of the first page") << 0 << number(64) << 63;
    QTest::newRow("next page") << 10 << number(65) << 64;
    QTest::newRow("far page") << 100 << number(901) << 900;
    QTest::newRow("last row") << 0 << number(1000) << 999;
    // S0400 is at row 399, behind the starting row 500. The search runs only forward and does not
    // wrap round, so it finds nothing.
    QTest::newRow("before the current row") << 500 << number(400) << -1;
    QTest::newRow("nowhere") << 0 << QStringLiteral("S9999") << -1;
}

void TestRecordset::findAcrossPages() {
    QFETCH(int, from);
    QFETCH(QString, sought);
    QFETCH(int, found);
    addStudents(1000);
    auto rs = m_conn->openTable(QStringLiteral("学生"));
    for (int i = 0; i < from; ++i)
        rs->moveNext();
    QCOMPARE(rs->find(QStringLiteral("学号"), sought), found >= 0);
    if (found >= 0) {
        QCOMPARE(rs->position(), found);
        QCOMPARE(rs->value(QStringLiteral("学号")).toString(), sought);
    } else {
        QVERIFY(rs->eof());
    }
    // A search over the whole table may not leave more rows in memory than ordinary reading does.
    QVERIFY(rs->rowsHeld() <= Recordset::CachedRows);
}

void TestRecordset::readOnlySnapshotIsCompact() {
    // A join of 2,000 grades with their students, read whole.
    addStudents(1000);
    // Gives every student two grades, a scored C1 with a remark and a C2 with neither, so that the
    // set mixes numbers, text and Nulls.
    m_db->exec(QStringLiteral("INSERT INTO 学生与课程 (学号, 课程号, 课程名称, 成绩, 备注) "
                              "SELECT 学号, 'C1', '高等数学', 75.5, '中等' FROM 学生 UNION ALL "
                              "SELECT 学号, 'C2', '大学英语', NULL, NULL FROM 学生"));
    auto rs = m_conn->execute(QStringLiteral(
        "SELECT s.学号, s.名字, g.课程名称, g.成绩, g.备注 FROM 学生 s JOIN 学生与课程 g "
        "ON s.学号 = g.学号 ORDER BY s.学号, g.课程号"));
    QVERIFY(!rs->isUpdatable());
    QCOMPARE(rs->recordCount(), 2000);
    // At most 120 bytes for each of the 2000 rows, 240,000 in all.
    QVERIFY2(rs->bytesHeld() <= 120 * 2000, qPrintable(QString::number(rs->bytesHeld())));
    rs->moveLast();
    // The order is by student and then course, so the last row is C2 of S1000, whose score is
    // Null, and the row before it is C1 with 75.5.
    QCOMPARE(rs->value(0).toString(), number(1000));
    QVERIFY(rs->value(3).isNull());
    rs->movePrevious();
    QCOMPARE(rs->value(2).toString(), QStringLiteral("高等数学"));
    QCOMPARE(rs->value(3).typeId(), QMetaType::Double);
    QCOMPARE(rs->value(3).toDouble(), 75.5);
}

void TestRecordset::compactValuesReadBackExactly_data() {
    QTest::addColumn<QVariant>("value");
    QTest::newRow("null") << QVariant();
    // A Null that carries a text type. It must come back with that type, and must not turn into
    // the empty text of the next entry.
    QTest::newRow("null text") << QVariant(QMetaType::fromType<QString>());
    QTest::newRow("empty text") << QVariant(QString(""));
    QTest::newRow("latin-1") << QVariant(QStringLiteral("Zürich 8001"));
    QTest::newRow("chinese") << QVariant(QStringLiteral("计算机科学与技术"));
    QTest::newRow("outside the basic plane") << QVariant(QStringLiteral("𠀀𠀁"));
    // Half of a surrogate pair is not valid Unicode and has no UTF-8 form, so a store that went
    // through UTF-8 would change it.
    QTest::newRow("lone surrogate") << QVariant(QString(QChar(0xd800)));
    // One beyond 2 to the power of 53 in size, which a double cannot hold exactly. It comes back
    // right only if it is kept as an integer.
    QTest::newRow("whole number") << QVariant(qlonglong(-9007199254740993LL));
    QTest::newRow("int") << QVariant(42);
    QTest::newRow("decimal") << QVariant(89.5);
    // The length is given because the first byte is zero; text handling would stop there.
    QTest::newRow("bytes") << QVariant(QByteArray("\0\x80\xff", 3));
    QTest::newRow("other") << QVariant(QDate(2005, 3, 1));
}

// Puts the value in the middle, first and last column, beside neighbours of other kinds, so that a
// wrong offset or length shows in the cells around it as well. The width is set before the first
// append, and every row has that many values.
void TestRecordset::compactValuesReadBackExactly() {
    QFETCH(QVariant, value);
    RowStore store;
    store.setWidth(3);
    store.append({QStringLiteral("前"), value, 7});
    store.append({value, QVariant(), value});
    QCOMPARE(store.value(0, 0).toString(), QStringLiteral("前"));
    QCOMPARE(store.value(0, 2).toInt(), 7);
    for (const QVariant& read : {store.value(0, 1), store.value(1, 0), store.value(1, 2)}) {
        QCOMPARE(read.isNull(), value.isNull());
        // An equal value is not enough: an int must not come back as a wider integer, nor a date
        // as text.
        QCOMPARE(read.metaType(), value.metaType());
        QCOMPARE(read, value);
    }
    QVERIFY(store.value(1, 1).isNull());
}

void TestRecordset::writesCompareWithTheShownRow_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QVariant>("score"); // the grade's score before anyone writes
    QTest::addColumn<QString>("other");  // what the other clerk runs after the row was shown
    QTest::addColumn<bool>("deleting");  // this clerk deletes the row instead of saving it
    QTest::addColumn<int>("refused");    // 0: the write goes through; else the error's number
    const QString grades = QStringLiteral("学生与课程");
    const QString students = QStringLiteral("学生");
    const int changed = ErrorCode::Abort;
    const int gone = ErrorCode::NotFound;
    QTest::newRow("unchanged number") << grades << QVariant(85.5) << "" << false << 0;
    // One third has no finite decimal form, so the comparison with the stored score must not fail
    // because the number was shortened on the way.
    QTest::newRow("unchanged third") << grades << QVariant(1.0 / 3) << "" << false << 0;
    QTest::newRow("unchanged null") << grades << QVariant() << "" << false << 0;
    // What counts is whether the values differ, not whether someone wrote the row: an update that
    // changes nothing does not block this clerk.
    QTest::newRow("same values written again")
        << grades << QVariant(85.5) << "UPDATE 学生与课程 SET 成绩 = 成绩, 备注 = 备注" << false
        << 0;
    QTest::newRow("score changed")
        << grades << QVariant(85.5) << "UPDATE 学生与课程 SET 成绩 = 90" << false << changed;
    QTest::newRow("null given a score")
        << grades << QVariant() << "UPDATE 学生与课程 SET 成绩 = 60" << false << changed;
    QTest::newRow("score made null")
        << grades << QVariant(60.0) << "UPDATE 学生与课程 SET 成绩 = NULL" << false << changed;
    // The whole shown row is compared and not only the column being saved. A changed remark
    // refuses the save of a score, because the clerk decided on the basis of the old remark.
    QTest::newRow("a column this clerk does not write")
        << grades << QVariant(60.0) << "UPDATE 学生与课程 SET 备注 = '及格'" << false << changed;
    QTest::newRow("grade deleted")
        << grades << QVariant(60.0) << "DELETE FROM 学生与课程" << false << gone;
    QTest::newRow("unchanged date") << students << QVariant() << "" << false << 0;
    QTest::newRow("date changed") << students << QVariant()
                                  << "UPDATE 学生 SET 出生年月 = '2005-03-02'" << false << changed;
    QTest::newRow("student deleted")
        << students << QVariant() << "DELETE FROM 学生" << false << gone;
    QTest::newRow("delete unchanged") << grades << QVariant(85.5) << "" << true << 0;
    QTest::newRow("delete after a change")
        << grades << QVariant(85.5) << "UPDATE 学生与课程 SET 成绩 = 90" << true << changed;
    QTest::newRow("delete a date changed")
        << students << QVariant() << "UPDATE 学生 SET 出生年月 = '2005-03-02'" << true << changed;
    // Gone either way: it leaves the set and the delete reports that it removed nothing.
    QTest::newRow("delete after a delete")
        << grades << QVariant(85.5) << "DELETE FROM 学生与课程" << true << 0;
}

void TestRecordset::writesCompareWithTheShownRow() {
    QFETCH(QString, table);
    QFETCH(QVariant, score);
    QFETCH(QString, other);
    QFETCH(bool, deleting);
    QFETCH(int, refused);
    const bool grades = table == QStringLiteral("学生与课程");
    if (grades)
        m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), score, QStringLiteral("数学"),
                       QStringLiteral("良好"));
    else
        m_db->addStudent(QStringLiteral("S1")); // born 2005-03-01
    const QString column = grades ? QStringLiteral("成绩") : QStringLiteral("名字");
    const QString contents = grades ? QStringLiteral("SELECT 成绩, 备注 FROM 学生与课程")
                                    : QStringLiteral("SELECT 名字, 出生年月 FROM 学生");
    auto rs = m_conn->openTable(table);
    // This read comes before the other clerk's write on purpose: it fixes the values that the
    // later save or delete is compared with.
    const QVariant shown = rs->value(column); // what this clerk's form shows
    if (!other.isEmpty())
        m_db->exec(other);
    // Taken after the other clerk's write, so that a refused write can be checked to have left
    // exactly this.
    const QStringList othersRows = m_db->rows(contents);
    const QString mine = grades ? QStringLiteral("70") : QStringLiteral("李四");
    try {
        if (deleting) {
            // The result tells whether this call removed the row: true when it did, false when the
            // other clerk had already deleted it. The table is empty either way.
            QCOMPARE(rs->deleteCurrent(), !other.startsWith(QLatin1String("DELETE")));
            QCOMPARE(m_db->rows(contents), QStringList());
        } else {
            rs->setValue(column, mine);
            rs->update();
            QVERIFY(refused == 0);
            QVERIFY(!rs->isEditing());
            QCOMPARE(rs->value(column).toString(), mine);
            QCOMPARE(m_db->rows(contents).value(0).section(QLatin1Char('|'), 0, 0), mine);
        }
        // Reached only when nothing was thrown, so a row that expects a refusal fails here instead
        // of passing quietly.
        QVERIFY2(refused == 0, "the write should have been refused");
    } catch (const DbError& e) {
        // Also catches an unexpected refusal: where the write should go through, refused is 0 and
        // does not match the error's number.
        QCOMPARE(e.number(), refused);
        if (refused == ErrorCode::NotFound)
            QCOMPARE(e.description(),
                     QStringLiteral("这一行已被删除,不能保存修改。请刷新后重试。"));
        else
            QVERIFY2(e.description().contains(QStringLiteral("已被其他用户修改")),
                     qPrintable(e.description()));
        // Nothing overwritten; the edit stays pending and the row current, as it was shown.
        QCOMPARE(m_db->rows(contents), othersRows);
        // A refused save keeps its edit so that the clerk can still see or cancel it. A refused
        // delete had none to keep.
        QCOMPARE(rs->isEditing(), !deleting);
        QCOMPARE(rs->value(column), shown);
    }
}

void TestRecordset::refusalHoldsUntilTheRowIsShownAgain() {
    // The page of the row shown is read again before the save (a grid read far on): the save
    // still compares with what the form was given, not with that later read.
    addStudents(600);
    auto rs = m_conn->openTable(QStringLiteral("学生"));
    QCOMPARE(rs->value(QStringLiteral("名字")).toString(), QStringLiteral("学生1"));
    m_db->exec(QStringLiteral("UPDATE 学生 SET 名字 = '王五' WHERE 学号 = ?"), {number(1)});
    // Reads every row after the first page, so that the first page is pushed out of the bounded
    // cache and has to be fetched again.
    for (int row = Recordset::PageRows; row < 600; ++row)
        rs->valueAt(row, 0);
    QCOMPARE(rs->valueAt(0, 1).toString(), QStringLiteral("王五")); // read again
    // valueAt() gives what the cache now holds, while value() still gives the current row as it
    // was shown. The save must be compared with the latter.
    QCOMPARE(rs->value(QStringLiteral("名字")).toString(), QStringLiteral("学生1"));
    // Tries twice because cancelling must not count as showing the row again. If it did, the
    // second save would go through and overwrite 王五.
    for (int attempt = 0; attempt < 2; ++attempt) {
        rs->setValue(QStringLiteral("名字"), QStringLiteral("李四"));
        QVERIFY_THROWS_EXCEPTION(DbError, rs->update());
        rs->cancelUpdate();
    }
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT 名字 FROM 学生 WHERE 学号 = ?"), {number(1)})
                 .toString(),
             QStringLiteral("王五"));
    // Shown again (found anew), with the other clerk's name, the row saves.
    QVERIFY(rs->find(QStringLiteral("学号"), number(1)));
    QCOMPARE(rs->value(QStringLiteral("名字")).toString(), QStringLiteral("王五"));
    rs->setValue(QStringLiteral("名字"), QStringLiteral("李四"));
    rs->update();
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT 名字 FROM 学生 WHERE 学号 = ?"), {number(1)})
                 .toString(),
             QStringLiteral("李四"));
}

namespace {

// Another clerk on a thread of its own, since the program's thread waits inside its save: a
// connection cloned from the fixture's runs work and is removed again. A failure goes to error.
std::thread otherClerk(const QString& fixture, const QString& name, QString& error,
                       std::function<void(QSqlQuery&)> work) {
    // The connection is cloned inside the new thread, as Qt allows a connection to be used only in
    // the thread that created it. The names are copied, but error is held by reference: it has to
    // outlive the thread and may be read only after join().
    return std::thread([fixture, name, &error, work = std::move(work)] {
        {
            // The inner block ends the database handle and the query before removeDatabase(),
            // which needs a connection that nothing refers to any more.
            QSqlDatabase db = QSqlDatabase::cloneDatabase(fixture, name);
            if (!db.open()) {
                error = db.lastError().text();
            } else {
                QSqlQuery q(db);
                work(q);
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    });
}

// Polls until condition holds (for at most ten seconds).
bool waitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 1000; ++i) {
        if (condition())
            return true;
        QThread::msleep(10);
    }
    return false;
}

} // namespace

void TestRecordset::serializationFailureIsRetriedOnce_data() {
    QTest::addColumn<int>("clashes");
    QTest::addColumn<bool>("inTransaction"); // the save inside a transaction of the caller's
    QTest::newRow("one clash: run again, saved") << 1 << false;
    QTest::newRow("two clashes: not saved, the clerk is told") << 2 << false;
    // The clash ended the caller's transaction: running the statement again cannot help, and
    // the clerk is told of the clash, not of the ended transaction.
    QTest::newRow("one clash in a transaction: not saved, the clerk is told") << 1 << true;
}

void TestRecordset::serializationFailureIsRetriedOnce() {
    QFETCH(int, clashes);
    QFETCH(bool, inTransaction);
    if (!TestDatabase::onServer())
        QSKIP("a serialization failure is the server's");
    m_db->addStudent(QStringLiteral("S1"));
    // A server set to run every transaction in repeatable read: a save that waits on another
    // clerk's uncommitted write of the row fails with 40001 when that one commits, even when
    // the other clerk wrote the values the row had.
    const QSqlDatabase program = m_conn->session()->database();
    // Uses the program's own connection, because the isolation default and the process id belong
    // to one server session. The default applies to transactions begun after it is set.
    QSqlQuery setup(program);
    QVERIFY(setup.exec(QStringLiteral("SET default_transaction_isolation = 'repeatable read'")));
    QVERIFY(setup.exec(QStringLiteral("SELECT pg_backend_pid()")) && setup.next());
    const int programPid = setup.value(0).toInt();
    // Releases the result, so that this query is not left active on the connection the save is
    // about to use.
    setup.finish();
    auto rs = m_conn->openTable(QStringLiteral("学生"));
    QCOMPARE(rs->value(QStringLiteral("名字")).toString(), QStringLiteral("张三"));

    const QString fixture = m_db->db().connectionName();
    // Asks the server whether the given process is waiting for a lock held by another one. The
    // first clerk runs it inside its own open transaction, while it holds the row.
    const auto blockedAtAll = [](QSqlQuery& q, int pid) {
        return q.exec(QStringLiteral("SELECT cardinality(pg_blocking_pids(%1)) > 0").arg(pid)) &&
               q.next() && q.value(0).toBool();
    };
    // Leaves the values as they were, so the comparison with the shown row finds no difference and
    // only the server's serialization failure can stop the save.
    const QString touch = QStringLiteral("UPDATE 学生 SET 名字 = 名字 WHERE 学号 = 'S1'");
    if (clashes == 2) {
        // The second clash as a second clerk's commit would bring it, at the program's second
        // try and at no other moment: a clerk queued behind the first one may take the row
        // before the program's second try or after it, as the server happens to wake them.
        // The trigger's body runs once a try holds the row, which the first never does (it
        // fails waiting on the first clerk); a sequence counts those tries, whatever rolls back.
        m_db->exec(QStringLiteral("CREATE SEQUENCE taruvio_test_tries"));
        // The process id is tested in an outer IF so that nextval() runs for the program's tries
        // alone and the first clerk's update is not counted. The second try draws 1 and fails; a
        // third would draw 2 and go through, which the check of the sequence further down would
        // reveal.
        m_db->exec(
            QStringLiteral(
                "CREATE OR REPLACE FUNCTION taruvio_test_clash() RETURNS trigger LANGUAGE plpgsql "
                "AS "
                "$$BEGIN IF pg_backend_pid() = %1 THEN IF nextval('taruvio_test_tries') = 1 THEN "
                "RAISE EXCEPTION 'could not serialize access due to concurrent update' USING "
                "ERRCODE = 'serialization_failure'; END IF; END IF; RETURN NEW; END$$")
                .arg(programPid));
        m_db->exec(QStringLiteral("CREATE TRIGGER taruvio_test_clash BEFORE UPDATE ON 学生 FOR "
                                  "EACH ROW EXECUTE FUNCTION taruvio_test_clash()"));
    }
    // Keeps the save from starting before the first clerk holds the row; otherwise the save could
    // finish first and there would be no clash.
    QSemaphore saveNow;
    QString firstError;
    // The first clerk holds the row until the program's save waits on it, then commits: the
    // save's first try fails with 40001.
    std::thread first =
        otherClerk(fixture, QStringLiteral("clerk-1"), firstError, [&](QSqlQuery& q) {
            if (!q.exec(QStringLiteral("BEGIN")) || !q.exec(touch))
                firstError = q.lastError().text();
            // Released even if the update failed, so that the main thread goes on and reports the
            // error text instead of waiting for its limit.
            saveNow.release();
            if (!waitUntil([&] { return blockedAtAll(q, programPid); }))
                firstError = QStringLiteral("the save never waited");
            // Committed in any case, also when the wait was not seen, so that a save blocked on
            // the row is let go.
            q.exec(QStringLiteral("COMMIT"));
        });
    QVERIFY(saveNow.tryAcquire(1, 10000));
    // A copy of a QSqlDatabase refers to the same connection, so this transaction surrounds the
    // save. The copy is needed because program is const and transaction() is not.
    QSqlDatabase caller = program;
    if (inTransaction)
        QVERIFY(caller.transaction());
    std::optional<DbError> failure;
    try {
        rs->setValue(QStringLiteral("名字"), QStringLiteral("李四"));
        rs->update();
    } catch (const DbError& e) {
        failure = e;
    }
    // Joined before firstError is read, because the other thread writes to it, and before the
    // checks that may leave the function.
    first.join();
    if (inTransaction)
        caller.rollback();
    QVERIFY2(firstError.isEmpty(), qPrintable(firstError));
    // The sequence counts tries that got hold of the row. The first did not, so 1 means exactly
    // one more try was made and the layer then gave up.
    if (clashes == 2)
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT last_value FROM taruvio_test_tries")).toInt(),
                 1); // the second try was the last
    if (clashes == 1 && !inTransaction) {
        QVERIFY2(!failure, failure ? qPrintable(failure->description()) : "");
        QCOMPARE(m_db->scalar(QStringLiteral("SELECT 名字 FROM 学生")).toString(),
                 QStringLiteral("李四"));
        return;
    }
    QVERIFY(failure);
    // Both remaining cases, two clashes and one inside the caller's transaction, must report the
    // clash itself. In the latter the save is not run again, as the server refuses further
    // statements in a failed transaction.
    QCOMPARE(failure->number(), int(ErrorCode::Busy));
    QCOMPARE(failure->description(),
             QStringLiteral("另一位用户同时修改了相同的数据,这次保存没有完成。请刷新后再试一次。"));
    QVERIFY(rs->isEditing()); // the edit stays pending, as after any failed save
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT 名字 FROM 学生")).toString(),
             QStringLiteral("张三"));
}

// Supplies main() with a core application and no GUI. The moc output is included below because the
// Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestRecordset)
#include "tst_recordset.moc"
