#include "data/Connection.h"
#include "data/Recordset.h"
#include "session/ModuleMain.h"
#include "support/TestDatabase.h"

#include <QSqlQuery>
#include <QTest>

#include <memory>

using namespace data;

class TestRecordset : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void emptySetRefusesEveryMove();
    void stepsAndEnds();
    void nullReadsAsNull();
    void valuesAreBound();
    void updateTouchesOnlyTheCurrentRow();
    void deleteThenMove();
    void addNewConvertsByColumnType_data();
    void addNewConvertsByColumnType();
    void changeRefusedLeavesRowUnchanged();
    void readOnlyQueries_data();
    void readOnlyQueries();
    void findFromCurrentRow();
    void setOutlivingItsConnectionFailsCleanly();

private:
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Connection> m_conn;
};

void TestRecordset::init() {
    m_db = std::make_unique<TestDatabase>();
    m_conn = std::make_unique<Connection>();
    m_conn->setCursorLocation(CursorLocation::Client);
    m_conn->setConnectionString(session::RuntimeConnectionText());
    m_conn->open();
}

void TestRecordset::cleanup() {
    m_conn.reset();
    m_db.reset();
}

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
    QVERIFY_THROWS_EXCEPTION(DbError, rs->value(0));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->moveNext());
    rs->moveFirst();
    rs->movePrevious();
    QVERIFY(rs->bof());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->movePrevious());
    rs->moveNext();
    QCOMPARE(rs->value(0).toString(), QStringLiteral("S1"));
}

void TestRecordset::nullReadsAsNull() {
    m_db->addSuperUser(QStringLiteral("admin"), QVariant());
    auto rs = m_conn->execute(QStringLiteral("SELECT UserName , Password  FROM 超级用户 "));
    const QVariant password = rs->value(QStringLiteral("Password"));
    QVERIFY(password.isNull());
    QVERIFY(!equalsText(password, QString()));
}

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
    // Two identical rows: only the hidden row identity tells them apart.
    m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), 50, QStringLiteral("数学"),
                   QStringLiteral("不及格"));
    m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), 50, QStringLiteral("数学"),
                   QStringLiteral("不及格"));
    auto rs = m_conn->execute(
        {QStringLiteral("SELECT * FROM 学生与课程 WHERE 学号 = ?"), {QStringLiteral("S1")}});
    QVERIFY(rs->isUpdatable());
    rs->moveNext();
    rs->setValue(QStringLiteral("成绩"), QStringLiteral(" 85 "));
    rs->setValue(QStringLiteral("备注"), QStringLiteral("良好"));
    rs->update();
    QCOMPARE(rs->value(QStringLiteral("成绩")).toDouble(), 85.0);
    QCOMPARE(m_db->rows(
                 QStringLiteral("SELECT 成绩, 备注, typeof(成绩) FROM 学生与课程 ORDER BY rowid")),
             QStringList({QStringLiteral("50|不及格|real"), QStringLiteral("85|良好|real")}));
}

void TestRecordset::deleteThenMove() {
    for (const char* n : {"S1", "S2", "S3"})
        m_db->addStudent(QString::fromLatin1(n));
    auto rs = m_conn->execute(QStringLiteral("SELECT * FROM 学生"));
    rs->moveNext(); // S2
    rs->deleteCurrent();
    QVERIFY_THROWS_EXCEPTION(DbError,
                             rs->value(0)); // no current row until the next move
    QCOMPARE(rs->recordCount(), 2);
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
    // A student and a grade in one go: either both columns convert or the row is
    // not written.
    auto students = m_conn->openTable(QStringLiteral("学生"));
    auto grades = m_conn->openTable(QStringLiteral("学生与课程"));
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
        QCOMPARE(e.number(), int(ErrorCode::Mismatch));
    }
    QCOMPARE(saved, !stored.isEmpty());
    const QStringList rows =
        m_db->rows(QStringLiteral("SELECT g.成绩, s.出生年月, typeof(g.成绩) FROM 学生 s JOIN "
                                  "学生与课程 g ON s.学号 = g.学号"));
    QCOMPARE(rows, stored.isEmpty() ? QStringList() : QStringList{stored});
    QCOMPARE(m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生与课程")).toInt(),
             saved ? 1 : 0);
    if (saved) {
        QCOMPARE(grades->recordCount(),
                 1); // the new row joins the snapshot and is current
        QCOMPARE(grades->value(QStringLiteral("学号")).toString(), QStringLiteral("S1"));
    }
}

void TestRecordset::changeRefusedLeavesRowUnchanged() {
    m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), 75, QStringLiteral("数学"),
                   QStringLiteral("中等"));
    auto rs = m_conn->openTable(QStringLiteral("学生与课程"));
    rs->setValue(QStringLiteral("备注"), QStringLiteral("优异"));
    rs->setValue(QStringLiteral("成绩"), QStringLiteral("九十五"));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->update());
    QCOMPARE(m_db->rows(QStringLiteral("SELECT 成绩, 备注 FROM 学生与课程")),
             QStringList{QStringLiteral("75|中等")});
    // The engine's own check backs the layer up against a text score put in
    // another way.
    QSqlQuery q(m_db->db());
    QVERIFY(!q.exec(QStringLiteral("UPDATE 学生与课程 SET 成绩 = 'abc'")));
}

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
    m_db->addCourse(QStringLiteral("C1"), QStringLiteral("数学"));
    auto rs = m_conn->execute(query);
    QVERIFY(!rs->isUpdatable());
    QCOMPARE(rs->recordCount(), 1);
    QVERIFY_THROWS_EXCEPTION(DbError, rs->setValue(rs->fieldNames().first(), QStringLiteral("x")));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->deleteCurrent());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->addNew());
}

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

void TestRecordset::setOutlivingItsConnectionFailsCleanly() {
    m_db->addStudent(QStringLiteral("S1"));
    auto rs = m_conn->openTable(QStringLiteral("学生"));
    m_conn->close();
    QCOMPARE(rs->value(0).toString(),
             QStringLiteral("S1")); // the snapshot still reads
    QVERIFY_THROWS_EXCEPTION(DbError, rs->setValue(QStringLiteral("名字"), QStringLiteral("李四")));
    QVERIFY_THROWS_EXCEPTION(DbError, rs->deleteCurrent());
    QVERIFY_THROWS_EXCEPTION(DbError, rs->requery());
}

QTEST_GUILESS_MAIN(TestRecordset)
#include "tst_recordset.moc"
