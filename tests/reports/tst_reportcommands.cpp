#include "data/Cursor.h"
#include "data/Errors.h"
#include "data/Values.h"
#include "reports/DataEnvironment.h"
#include "reports/ReportDocument.h"
#include "session/ModuleMain.h"
#include "support/TestDatabase.h"

#include <QTest>

using namespace reports;

namespace {

// Every row of a command, each row's values as display text joined by "|", Null as <null>.
QStringList commandRows(const QString& command, QStringList* columns = nullptr) {
    auto cursor = DataEnvironment::instance().open(command);
    if (columns)
        *columns = cursor->fieldNames();
    QStringList rows;
    while (cursor->next()) {
        QStringList row;
        for (int i = 0; i < cursor->fieldNames().size(); ++i) {
            const QVariant v = cursor->value(i);
            row << (v.isNull() ? QStringLiteral("<null>") : data::displayText(v));
        }
        rows << row.join(QLatin1Char('|'));
    }
    return rows;
}

// Sorted, so that rows of one student, whose order the queries leave open, compare as a set.
QStringList sorted(QStringList rows) {
    rows.sort();
    return rows;
}

// A small school holding each case the joined commands must keep or drop.
void fillSchool(TestDatabase& db) {
    db.addStudent(QStringLiteral("S03"), QStringLiteral("王五"));
    db.addStudent(QStringLiteral("S01"), QStringLiteral("张三"));
    db.addStudent(QStringLiteral("S02"), QStringLiteral("李四"));
    db.addStudent(QStringLiteral("S04"), QStringLiteral("赵六")); // no grades
    db.addCourse(QStringLiteral("C1"), QStringLiteral("高等数学"), QStringLiteral("陈老师"));
    db.addCourse(QStringLiteral("C2"), QStringLiteral("大学英语"), QStringLiteral("刘老师"));
    db.addCourse(QStringLiteral("C3"), QStringLiteral("程序设计"), QStringLiteral("周老师"));
    // The grade's own copy of the course name is stale: the reports print 课程's.
    db.addGrade(QStringLiteral("S01"), QStringLiteral("C1"), 60, QStringLiteral("旧名"),
                QStringLiteral("及格"));
    db.addGrade(QStringLiteral("S01"), QStringLiteral("C2"), 59, QStringLiteral("大学英语"),
                QStringLiteral("不及格"));
    db.addGrade(QStringLiteral("S02"), QStringLiteral("C1"), QVariant(), QStringLiteral("高等数学"),
                QString());
    db.addGrade(QStringLiteral("S03"), QStringLiteral("C1"), 10, QStringLiteral("高等数学"),
                QStringLiteral("不及格"));
    db.addGrade(QStringLiteral("S03"), QStringLiteral("C2"), 59.5, QStringLiteral("大学英语"),
                QStringLiteral("不及格"));
    db.addGrade(QStringLiteral("S03"), QStringLiteral("C3"), -1, QStringLiteral("程序设计"),
                QStringLiteral("不及格"));
    // A deleted student and a deleted course: their grades stay, and neither report shows them.
    db.addGrade(QStringLiteral("S99"), QStringLiteral("C1"), 30, QStringLiteral("高等数学"),
                QStringLiteral("不及格"));
    db.addGrade(QStringLiteral("S01"), QStringLiteral("C9"), 20, QStringLiteral("已删课程"),
                QStringLiteral("不及格"));
}

} // namespace

class TestReportCommands : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void queryTextsAreFixed();
    void results_data();
    void results();
    void tiesComeInTheOrderTheRowsWereEntered_data();
    void tiesComeInTheOrderTheRowsWereEntered();
    void numbersSortByCodePoint();
    void manyRowsComeOnceInOrderWhileAnotherCommandReads_data();
    void manyRowsComeOnceInOrderWhileAnotherCommandReads();
    void studentsPrintSevenColumns();
    void missingFileIsRaisedWithItsDescription();
};

void TestReportCommands::queryTextsAreFixed() {
    QCOMPARE(
        Connection1Text(),
        QStringLiteral(
            "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=db5.mdb;Persist Security Info=False;"));
    QCOMPARE(commandText(QStringLiteral("Student")),
             QStringLiteral("select * from 学生 order by 学号 "));
    QCOMPARE(commandText(QStringLiteral("Student")).size(), 29);
    QCOMPARE(
        commandText(QStringLiteral("achievement")),
        QStringLiteral("SELECT 学生.学号,学生.名字,课程.课程名称,学生与课程.成绩,课程.授课老师 "
                       "FROM 学生,学生与课程,课程 WHERE 学生.学号=学生与课程.学号 AND "
                       "课程.课程号=学生与课程.课程号 ORDER BY 学生.学号 ASC"));
    QCOMPARE(commandText(QStringLiteral("reject")),
             QStringLiteral("SELECT 学生与课程.成绩, 学生.名字, 学生.学号, 课程.课程名称 FROM "
                            "学生与课程, 学生, 课程 WHERE 学生与课程.学号 = 学生.学号 AND "
                            "学生与课程.课程号 = 课程.课程号 AND 学生与课程.成绩 < 60 ORDER BY "
                            "学生.学号 "));
    QVERIFY(commandText(QStringLiteral("other")).isEmpty());
}

void TestReportCommands::results_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("columns");
    QTest::addColumn<QStringList>("numbersInOrder");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("achievement: Null kept, orphans dropped, name from 课程")
        << "achievement" << QStringList{"学号", "名字", "课程名称", "成绩", "授课老师"}
        << QStringList{"S01", "S01", "S02", "S03", "S03", "S03"}
        << QStringList{"S01|张三|高等数学|60|陈老师",     "S01|张三|大学英语|59|刘老师",
                       "S02|李四|高等数学|<null>|陈老师", "S03|王五|高等数学|10|陈老师",
                       "S03|王五|大学英语|59.5|刘老师",   "S03|王五|程序设计|-1|周老师"};
    QTest::newRow("reject: 59 in, 60 and Null out, three failures of one student")
        << "reject" << QStringList{"成绩", "名字", "学号", "课程名称"}
        << QStringList{"S01", "S03", "S03", "S03"}
        << QStringList{"59|张三|S01|大学英语", "10|王五|S03|高等数学", "59.5|王五|S03|大学英语",
                       "-1|王五|S03|程序设计"};
}

void TestReportCommands::results() {
    QFETCH(QString, command);
    QFETCH(QStringList, columns);
    QFETCH(QStringList, numbersInOrder);
    QFETCH(QStringList, rows);
    TestDatabase db;
    fillSchool(db);
    QStringList actualColumns;
    const QStringList actual = commandRows(command, &actualColumns);
    QCOMPARE(actualColumns, columns);
    const int numberColumn = int(columns.indexOf(QStringLiteral("学号")));
    QStringList numbers;
    for (const QString& row : actual)
        numbers << row.split(QLatin1Char('|')).at(numberColumn);
    QCOMPARE(numbers, numbersInOrder);
    QCOMPARE(sorted(actual), sorted(rows));
}

// A student's lines come in the order the grades were entered, two students of one number in
// the order they were entered, and a grade that joins two courses of one number in the order
// the courses were; the same on a server as on the file.
void TestReportCommands::tiesComeInTheOrderTheRowsWereEntered_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("rows");
    QTest::newRow("achievement") << "achievement"
                                 << QStringList{"S01|甲|物理|50|x",   "S01|甲|数学|40|y",
                                                "S01|甲|数学二|40|z", "S01|甲二|物理|50|x",
                                                "S01|甲二|数学|40|y", "S01|甲二|数学二|40|z",
                                                "S02|乙|数学|30|y",   "S02|乙|数学二|30|z",
                                                "S02|乙|物理|20|x"};
    QTest::newRow("reject") << "reject" << QStringList{"50|甲|S01|物理",   "40|甲|S01|数学",
                                                       "40|甲|S01|数学二", "50|甲二|S01|物理",
                                                       "40|甲二|S01|数学", "40|甲二|S01|数学二",
                                                       "30|乙|S02|数学",   "30|乙|S02|数学二",
                                                       "20|乙|S02|物理"};
}

void TestReportCommands::tiesComeInTheOrderTheRowsWereEntered() {
    QFETCH(QString, command);
    QFETCH(QStringList, rows);
    TestDatabase db;
    // A file may hold a student or course number twice (old data); a server refuses the twin
    // rows, and its ties then come from one student's several grades alone.
    const bool twins = !TestDatabase::onServer();
    if (!twins)
        rows.removeIf([](const QString& row) {
            return row.contains(QStringLiteral("甲二")) || row.contains(QStringLiteral("数学二"));
        });
    db.addStudent(QStringLiteral("S02"), QStringLiteral("乙"));
    db.addStudent(QStringLiteral("S01"), QStringLiteral("甲"));
    if (twins)
        db.addStudent(QStringLiteral("S01"), QStringLiteral("甲二"));
    db.addCourse(QStringLiteral("C2"), QStringLiteral("物理"), QStringLiteral("x"));
    db.addCourse(QStringLiteral("C1"), QStringLiteral("数学"), QStringLiteral("y"));
    if (twins)
        db.addCourse(QStringLiteral("C1"), QStringLiteral("数学二"), QStringLiteral("z"));
    db.addGrade(QStringLiteral("S01"), QStringLiteral("C2"), 50, QStringLiteral("物理"), QString());
    db.addGrade(QStringLiteral("S01"), QStringLiteral("C1"), 40, QStringLiteral("数学"), QString());
    db.addGrade(QStringLiteral("S02"), QStringLiteral("C1"), 30, QStringLiteral("数学"), QString());
    db.addGrade(QStringLiteral("S02"), QStringLiteral("C2"), 20, QStringLiteral("物理"), QString());
    QCOMPARE(commandRows(command), rows);
}

// More rows than a server hands over at once (its cursor reads them in batches), entered out
// of order: every row comes once, in number order with each student's grades in the order they
// were entered, while a second command on Connection1 is read in turns with it.
void TestReportCommands::manyRowsComeOnceInOrderWhileAnotherCommandReads_data() {
    QTest::addColumn<int>("Students");
    QTest::newRow("exactly a server's first batch") << 16; // 256 grades
    QTest::newRow("across several batches") << 300;        // 4,800 grades
}

void TestReportCommands::manyRowsComeOnceInOrderWhileAnotherCommandReads() {
    QFETCH(int, Students);
    constexpr int Courses = 16;
    TestDatabase db;
    const QString numbers =
        TestDatabase::onServer()
            ? QStringLiteral("(SELECT i FROM generate_series(1, %1) AS g(i)) AS n(i)")
            : QStringLiteral("(WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r "
                             "WHERE i < %1) SELECT i FROM r) AS n");
    const QString padded = TestDatabase::onServer() ? QStringLiteral("lpad(i::text, 4, '0')")
                                                    : QStringLiteral("printf('%04d', i)");
    const QString from = numbers.arg(Students);
    db.exec(QStringLiteral("INSERT INTO 学生 (学号, 名字) SELECT 'S' || %1, '学生' || %1 FROM %2 "
                           "ORDER BY i DESC")
                .arg(padded, from));
    for (int k = 1; k <= Courses; ++k)
        db.addCourse(QStringLiteral("C%1").arg(k), QStringLiteral("课%1").arg(k),
                     QStringLiteral("老师%1").arg(k));
    for (int k = Courses; k >= 1; --k) {
        const QString course = QString::number(k);
        db.exec(
            QStringLiteral("INSERT INTO 学生与课程 (学号, 课程号, 成绩, 课程名称) SELECT 'S' || ") +
            padded + QStringLiteral(", 'C") + course + QStringLiteral("', (i * 7 + ") + course +
            QStringLiteral(") % 100, '课") + course + QStringLiteral("' FROM ") + from +
            QStringLiteral(" ORDER BY i"));
    }
    QStringList expected;
    QStringList students;
    for (int i = 1; i <= Students; ++i) {
        const QString number = QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'));
        students << number;
        for (int k = Courses; k >= 1; --k)
            expected << QStringLiteral("%1|学生%2|课%3|%4|老师%3")
                            .arg(number, number.mid(1))
                            .arg(k)
                            .arg((i * 7 + k) % 100);
    }
    auto grades = DataEnvironment::instance().open(QStringLiteral("achievement"));
    auto roll = DataEnvironment::instance().open(QStringLiteral("Student"));
    QStringList rows;
    QStringList numbersRead;
    bool gradesLeft = true;
    bool studentsLeft = true;
    while (gradesLeft || studentsLeft) {
        if (gradesLeft && (gradesLeft = grades->next())) {
            QStringList row;
            for (int i = 0; i < grades->fieldNames().size(); ++i)
                row << data::displayText(grades->value(i));
            rows << row.join(QLatin1Char('|'));
        }
        // One student for every sixteen grades: both reads stay open across many batches.
        if (studentsLeft && rows.size() % Courses == 0 && (studentsLeft = roll->next()))
            numbersRead << roll->value(0).toString();
    }
    QCOMPARE(rows.size(), expected.size());
    QCOMPARE(rows, expected);
    QCOMPARE(numbersRead, students);
}

void TestReportCommands::numbersSortByCodePoint() {
    TestDatabase db;
    for (const char* number : {"b01", "B02", "a03", "S-2", "S1"})
        db.addStudent(QString::fromLatin1(number));
    QStringList numbers;
    for (const QString& row : commandRows(QStringLiteral("Student")))
        numbers << row.section(QLatin1Char('|'), 0, 0);
    QCOMPARE(numbers, (QStringList{"B02", "S-2", "S1", "a03", "b01"}));
}

void TestReportCommands::studentsPrintSevenColumns() {
    TestDatabase db;
    fillSchool(db);
    QStringList columns;
    const QStringList rows = commandRows(QStringLiteral("Student"), &columns);
    // Every column of 学生, in table order; every student, the one without grades included.
    QCOMPARE(columns.size(), 13);
    QCOMPARE(columns.first(), QStringLiteral("学号"));
    QCOMPARE(rows.size(), 4);
    QVERIFY(rows.at(0).startsWith(QStringLiteral("S01|张三|")));
    QVERIFY(rows.at(3).startsWith(QStringLiteral("S04|赵六|")));

    auto document = ReportDocument::open(ReportKind::DataReport1);
    document->fetchAll();
    QCOMPARE(document->rowCount(), 4);
    const Page page = document->page(0);
    QStringList printed;
    for (const PlacedItem& item : page.items)
        if (item.kind == ControlKind::TextBox && item.text == QStringLiteral("S01")) {
            const int top = item.rect.top();
            for (const PlacedItem& other : page.items)
                if (other.kind == ControlKind::TextBox && other.rect.top() == top)
                    printed << other.text;
        }
    // 学号, 名字, 性别, 出生年月, 民族, 地址, 专业; not 班级, 父母姓名, 邮政编码, 电话号码, 院系,
    // 附注.
    QCOMPARE(printed, (QStringList{"S01", "张三", "男", "2005-03-01", "汉族", "北京市海淀区",
                                   "计算机科学"}));
}

void TestReportCommands::missingFileIsRaisedWithItsDescription() {
    TestDatabase db(false);
    for (ReportKind kind :
         {ReportKind::DataReport1, ReportKind::ReportAch, ReportKind::Reportreject}) {
        try {
            ReportDocument::open(kind);
            QFAIL("opening a report without its file succeeded");
        } catch (const data::DbError& error) {
            // On a server a database without the tables stands for the missing file.
            if (TestDatabase::onServer()) {
                QCOMPARE(error.number(), data::ErrorCode::Error);
                QVERIFY2(error.description().contains(QStringLiteral("数据库中没有表")),
                         qPrintable(error.description()));
                continue;
            }
            QCOMPARE(error.number(), data::ErrorCode::CantOpen);
            QVERIFY2(error.description().contains(QStringLiteral("db5.mdb")),
                     qPrintable(error.description()));
        }
    }
    // Once the file (or the tables) is there, the same connection reaches it.
    TestDatabase present;
    present.addStudent(QStringLiteral("S01"));
    QCOMPARE(commandRows(QStringLiteral("Student")).size(), 1);
}

QTEST_MAIN(TestReportCommands)
#include "tst_reportcommands.moc"
