// The grids' paged results read their pages through statements prepared once per result, on
// both engines: however many pages a grid reads or reads again, the values are those of the
// right rows and the statements are the same few, released with the result. A large result is
// counted in the background: the grid grows to every row, an export or a
// selection of all rows waits for the count, and a result gone meanwhile hears nothing of it.
#include "data/BackgroundCount.h"
#include "data/Connection.h"
#include "data/DataControl.h"
#include "data/PagedResult.h"
#include "data/Session.h"
#include "platform/DataGrid.h"
#include "platform/FileDialog.h"
#include "platform/RecordsetModel.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

#include <memory>

using namespace data;

class TestPagedResult : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pagesReadAgainOnThePreparedStatement_data();
    void pagesReadAgainOnThePreparedStatement();
    void pagesInOrderAfterGoingBack();
    void statementsLeaveWithTheResult();
    void resultOutlivingItsConnectionFailsCleanly();
    void lookUpPreparedOnceOnTheServer();
    void gridPaintsFromTheHeldPages();
    void valuesAreTheDriversOnTheFile_data();
    void valuesAreTheDriversOnTheFile();
    void valuesAreTheDriversOnTheServer_data();
    void valuesAreTheDriversOnTheServer();
    void largeResultCountedInTheBackground();
    void gridNeedingEveryRowCountsAtOnce();
    void countOfAResultGoneIsNeverHeard();
    void pagesReadAheadAreThoseOfAPlainRead();
    void readAheadLeavesNothingBehind();
    void readAheadEndsWhileTheGridWaits();

private:
    // Every result of more than a page counted in the background.
    void countInTheBackground();
    // Students S00001..S0n of class A, then S1.. of class B: ranges of rows are known exactly.
    void addStudents(int classA, int classB);
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<Connection> m_conn;
    const qint64 m_countInBackgroundFrom = PagedResult::countInBackgroundFrom();
};

namespace {

// Answers the save dialog with one path.
class SaveAs final : public platform::FileDialogService {
public:
    explicit SaveAs(QString path) : m_path(std::move(path)) {
        platform::installFileDialogService(this);
    }
    ~SaveAs() override { platform::installFileDialogService(nullptr); }
    QString saveFileName(QWidget*, const platform::SaveFileRequest&) override { return m_path; }

private:
    QString m_path;
};

QString number(int oneBased) {
    return QStringLiteral("S%1").arg(oneBased, 5, 10, QLatin1Char('0'));
}

// The server's prepared statements of the connection that asks.
int serverStatements(Connection& c) {
    return c.firstRow(Query(QStringLiteral("SELECT count(*) FROM pg_prepared_statements")))
        ->first()
        .toInt();
}

} // namespace

void TestPagedResult::initTestCase() {
    TARUVIO_REQUIRE_ENGINE();
}

void TestPagedResult::init() {
    m_db = std::make_unique<TestDatabase>();
    m_conn = std::make_unique<Connection>();
    m_conn->setCursorLocation(CursorLocation::Client);
    m_conn->setConnectionString(session::RuntimeConnectionText());
    m_conn->open();
}

void TestPagedResult::cleanup() {
    PagedResult::setCountInBackgroundFrom(m_countInBackgroundFrom);
    endBackgroundCounts();
    m_conn.reset();
    m_db.reset();
}

void TestPagedResult::addStudents(int classA, int classB) {
    const QString numbers =
        TestDatabase::onServer()
            ? QStringLiteral("(SELECT i FROM generate_series(1, ?::int) AS g(i)) AS n(i)")
            : QStringLiteral("(WITH RECURSIVE r(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM r "
                             "WHERE i < ?) SELECT i FROM r) AS n");
    const QString padded = TestDatabase::onServer() ? QStringLiteral("lpad(i::text, 5, '0')")
                                                    : QStringLiteral("printf('%05d', i)");
    m_db->exec(QStringLiteral("INSERT INTO 学生 (学号, 名字, 班级) SELECT 'S' || %1, '学生' || "
                              "%1, CASE WHEN i <= ? THEN 'A' ELSE 'B' END FROM %2 ORDER BY i")
                   .arg(padded, numbers),
               {classA, classA + classB});
}

void TestPagedResult::pagesReadAgainOnThePreparedStatement_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("byIdentity");
    QTest::addColumn<bool>("descending");
    QTest::addColumn<int>("statements");
    // Paged by row identity: one statement for the pages, one for stepping over skipped pages.
    QTest::newRow("one table") << "SELECT * FROM 学生 WHERE 班级 = ?" << true << false << 2;
    QTest::newRow("one table, some columns")
        << "SELECT 学号, 名字 FROM 学生 WHERE 班级 = ?" << true << false << 2;
    // Paged by position: the one statement.
    QTest::newRow("sorted") << "SELECT 学号, 名字 FROM 学生 WHERE 班级 = ? ORDER BY 学号 DESC"
                            << false << true << 1;
}

void TestPagedResult::pagesReadAgainOnThePreparedStatement() {
    QFETCH(QString, query);
    QFETCH(bool, byIdentity);
    QFETCH(bool, descending);
    QFETCH(int, statements);
    constexpr int Rows = 5 * PagedResult::PageRows + 17;
    addStudents(Rows, 300);
    // Two pages held: every jump below reads a page again.
    PagedResult result(*m_conn, Query(query, {QStringLiteral("A")}), 2);
    QCOMPARE(result.isPagedByRowIdentity(), byIdentity);
    QCOMPARE(result.recordCount(), Rows);
    const int numberColumn = result.fieldIndex(QStringLiteral("学号"));
    const int nameColumn = result.fieldIndex(QStringLiteral("名字"));
    QVERIFY(numberColumn >= 0 && nameColumn >= 0);
    const auto expected = [&](int row) { return descending ? Rows - row : row + 1; };
    // The last page first (every skipped page stepped over), then to and fro across the
    // pages, reading each again; the class B rows beyond never show.
    const int rows[] = {Rows - 1,
                        0,
                        3 * PagedResult::PageRows + 5,
                        1,
                        PagedResult::PageRows,
                        Rows - 1,
                        2 * PagedResult::PageRows - 1,
                        4 * PagedResult::PageRows,
                        7};
    for (int pass = 0; pass < 3; ++pass)
        for (const int row : rows) {
            QCOMPARE(result.value(row, numberColumn).toString(), number(expected(row)));
            QCOMPARE(result.value(row, nameColumn).toString(),
                     QStringLiteral("学生") + number(expected(row)).mid(1));
        }
    for (int row = 0; row < Rows; ++row)
        QCOMPARE(result.value(row, numberColumn).toString(), number(expected(row)));
    QVERIFY(!result.value(Rows, numberColumn).isValid());
    QCOMPARE(result.statementsPrepared(), statements);
    QVERIFY(result.rowsHeld() <= 2 * PagedResult::PageRows);
}

void TestPagedResult::pagesInOrderAfterGoingBack() {
    constexpr int Rows = 6 * PagedResult::PageRows;
    addStudents(Rows, 0);
    // Two pages held besides the first: down three pages, back to the second (read again), then
    // on down past where the first reading stopped, as a clerk scrolls.
    PagedResult result(*m_conn, Query(QStringLiteral("SELECT * FROM 学生")), 2);
    QVERIFY(result.isPagedByRowIdentity());
    const int numberColumn = result.fieldIndex(QStringLiteral("学号"));
    for (const int page : {0, 1, 2, 3, 1, 4, 5})
        for (const int row : {page * PagedResult::PageRows, (page + 1) * PagedResult::PageRows - 1})
            QCOMPARE(result.value(row, numberColumn).toString(), number(row + 1));
    // A jump far down steps over the pages between and leaves no read open behind it: what
    // another connection deletes then is gone for this connection's next statement too.
    PagedResult jumped(*m_conn, Query(QStringLiteral("SELECT * FROM 学生")), 2);
    QCOMPARE(jumped.value(Rows - 1, numberColumn).toString(), number(Rows));
    m_db->exec(QStringLiteral("DELETE FROM 学生 WHERE 学号 = ?"), {number(1)});
    const std::optional<QVariantList> left =
        m_conn->firstRow(Query(QStringLiteral("SELECT count(*) FROM 学生")));
    QVERIFY(left);
    QCOMPARE(left->first().toInt(), Rows - 1);
}

void TestPagedResult::statementsLeaveWithTheResult() {
    // The file's prepared statements have no catalogue to count them in; the server's have.
    if (!TestDatabase::onServer())
        QSKIP("runs on the test server (TARUVIO_TEST_ENGINE=postgresql)");
    addStudents(3 * PagedResult::PageRows, 0);
    const int before = serverStatements(*m_conn);
    {
        PagedResult result(*m_conn, Query(QStringLiteral("SELECT * FROM 学生")), 2);
        QCOMPARE(result.value(3 * PagedResult::PageRows - 1, 0).toString(),
                 number(3 * PagedResult::PageRows));
        QCOMPARE(serverStatements(*m_conn), before + 2);
        result.close();
        QCOMPARE(serverStatements(*m_conn), before);
    }
    // A result that fails on its first page (the count never reads the failing column) keeps
    // nothing prepared either.
    QVERIFY_THROWS_EXCEPTION(
        DbError, PagedResult(*m_conn, Query(QStringLiteral(
                                          "SELECT 学号, 1 / (length(学号) - length(学号)) AS q "
                                          "FROM 学生"))));
    QCOMPARE(serverStatements(*m_conn), before);
    // A grid's data control refreshed again and again keeps the statements of one result.
    DataControl control(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                        Query(QStringLiteral("SELECT 学号 FROM 学生 ORDER BY 学号")), nullptr);
    control.setFetchOnDemand(true);
    for (int i = 0; i < 4; ++i) {
        control.refresh();
        QCOMPARE(control.pagedResult()->value(2 * PagedResult::PageRows, 0).toString(),
                 number(2 * PagedResult::PageRows + 1));
    }
    Connection& grid = control.connection();
    QCOMPARE(serverStatements(grid), 1 + 1); // the page read and the count of this look-up
    control.close();
}

void TestPagedResult::resultOutlivingItsConnectionFailsCleanly() {
    addStudents(3 * PagedResult::PageRows, 0);
    PagedResult result(*m_conn, Query(QStringLiteral("SELECT * FROM 学生")), 2);
    QCOMPARE(result.value(PagedResult::PageRows, 0).toString(), number(PagedResult::PageRows + 1));
    QCOMPARE(result.value(2 * PagedResult::PageRows, 0).toString(),
             number(2 * PagedResult::PageRows + 1));
    m_conn->close();
    // A page it holds still reads; one it must read again says the connection is closed, and
    // the result lets go of its statements without touching the closed connection.
    QCOMPARE(result.value(0, 0).toString(), number(1));
    QVERIFY_THROWS_EXCEPTION(DbError, result.value(PagedResult::PageRows, 0));
}

void TestPagedResult::lookUpPreparedOnceOnTheServer() {
    if (!TestDatabase::onServer())
        QSKIP("runs on the test server (TARUVIO_TEST_ENGINE=postgresql)");
    m_db->addCourse(QStringLiteral("C1"), QStringLiteral("数学"));
    m_db->addCourse(QStringLiteral("C2"), QStringLiteral("物理"));
    const int before = serverStatements(*m_conn);
    // The browser's course-name look-up, as its timer runs it while the clerk types.
    const QString tick =
        QStringLiteral("SELECT DISTINCT 课程名称, 课程号 FROM 课程 WHERE 课程号 = ?");
    for (int i = 0; i < 20; ++i) {
        const QString course = i % 2 ? QStringLiteral("C2") : QStringLiteral("C1");
        const auto row = m_conn->firstRow(Query(tick, {course}));
        QVERIFY(row);
        QCOMPARE(row->at(0).toString(), i % 2 ? QStringLiteral("物理") : QStringLiteral("数学"));
    }
    QVERIFY(!m_conn->firstRow(Query(tick, {QStringLiteral("C9")})));
    QCOMPARE(serverStatements(*m_conn), before + 1);
}

void TestPagedResult::gridPaintsFromTheHeldPages() {
    // A grid paints its cells again and again (scrolling, hovering, focus): only a page it has
    // not read yet goes to the engine.
    addStudents(3 * PagedResult::PageRows, 0);
    DataControl control(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                        Query(QStringLiteral("SELECT * FROM 学生")), nullptr);
    control.setFetchOnDemand(true);
    platform::RecordsetModel model;
    model.setDataControl(&control);
    control.refresh();
    QCOMPARE(model.rowCount(), 3 * PagedResult::PageRows);
    const auto paint = [&model](int from, int rows) {
        QString shown;
        for (int r = from; r < from + rows; ++r)
            for (int c = 0; c < model.columnCount(); ++c)
                shown = model.data(model.index(r, c)).toString();
        return shown;
    };
    for (int i = 0; i < 50; ++i)
        paint(0, 40);
    QCOMPARE(control.pagedResult()->pagesRead(), 1);
    QCOMPARE(model.data(model.index(PagedResult::PageRows + 200, 0)).toString(),
             number(PagedResult::PageRows + 201));
    for (int i = 0; i < 50; ++i)
        paint(2 * PagedResult::PageRows - 20, 40); // across the second and third pages
    QCOMPARE(control.pagedResult()->pagesRead(), 3);
    QCOMPARE(model.data(model.index(3 * PagedResult::PageRows - 1, 0)).toString(),
             number(3 * PagedResult::PageRows));
    QCOMPARE(control.pagedResult()->pagesRead(), 3);
}

// On the file a page's values are read from the engine's statement directly: each is what the
// driver gives, of the same type, a text that is not valid UTF-8 or holds U+FFFD included, on
// pages paged by row identity and by position alike.
void TestPagedResult::valuesAreTheDriversOnTheFile_data() {
    QTest::addColumn<QString>("query");
    QTest::newRow("one table's columns") << "SELECT 学号, 名字, 附注 FROM 学生";
    QTest::newRow("numbers and texts, sorted")
        << "SELECT 学号, 名字, 附注, 1 AS one, 2.5 AS half FROM 学生 ORDER BY 学号 DESC";
    QTest::newRow("scores") << "SELECT 成绩, 学号, 备注 FROM 学生与课程";
}

void TestPagedResult::valuesAreTheDriversOnTheFile() {
    if (TestDatabase::onServer())
        QSKIP("the file's engine only");
    QFETCH(QString, query);
    const QStringList students = {
        QStringLiteral("('S1', '张三', NULL)"),
        // Cut short in a character, and a lone continuation byte: the engine's own decoding.
        QStringLiteral("('S2', CAST(x'e5bca0e4b8' AS TEXT), CAST(x'80' AS TEXT))"),
        QStringLiteral("('S3', x'00ff', '\uFFFD 替换')"),
        QStringLiteral("('S4', '😀', '')"),
    };
    for (int copy = 0; copy < PagedResult::PageRows; ++copy)
        for (const QString& row : students)
            m_db->exec(QStringLiteral("INSERT INTO 学生 (学号, 名字, 附注) VALUES ") + row);
    m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C1"), 59.5, QStringLiteral("数学"),
                   QStringLiteral("不及格"));
    m_db->addGrade(QStringLiteral("S1"), QStringLiteral("C2"), 60, QStringLiteral("物理"),
                   QString());
    m_db->addGrade(QStringLiteral("S2"), QStringLiteral("C1"), QVariant(), QStringLiteral("数学"),
                   QString());
    PagedResult result(*m_conn, Query(query), 2);
    QSqlQuery driver(m_conn->session()->database());
    driver.setForwardOnly(true);
    QVERIFY(driver.exec(query));
    int row = 0;
    while (driver.next()) {
        for (int column = 0; column < result.fieldCount(); ++column) {
            const QVariant expected = driver.value(column);
            const QVariant actual = result.value(row, column);
            QCOMPARE(actual.typeId(), expected.typeId());
            QCOMPARE(actual.isNull(), expected.isNull());
            QCOMPARE(actual, expected);
        }
        ++row;
    }
    QCOMPARE(result.recordCount(), row);
    QVERIFY(row > PagedResult::PageRows || query.contains(QStringLiteral("学生与课程")));
}

// On a server a page's values are read from the driver's result directly, several pages a
// statement as the grid goes down: each is what the driver gives, as the program reads it
// (Session::fromServer), of the same type; a type read only by the driver is left to it.
void TestPagedResult::valuesAreTheDriversOnTheServer_data() {
    QTest::addColumn<QString>("query");
    QTest::newRow("one table's columns") << "SELECT 学号, 名字, 附注 FROM 学生";
    QTest::newRow("numbers") << "SELECT 学号, 1 AS one, 5000000000 AS big, -7::bigint AS minus, "
                                "2.5::float8 AS half, 'NaN'::float8 AS nan, '-Infinity'::float8 "
                                "AS inf FROM 学生";
    QTest::newRow("a date and a decimal, sorted")
        << "SELECT 学号, 出生年月, '2001-02-03'::date AS born, 2.5 AS half FROM 学生 ORDER BY "
           "学号 DESC";
    QTest::newRow("scores") << "SELECT 成绩, 学号, 备注 FROM 学生与课程";
    QTest::newRow("dates") << "SELECT 学号, 出生年月, '2001-02-03'::date AS born FROM 学生";
    QTest::newRow("dates only the driver reads")
        << "SELECT 学号, 出生年月, '2001-02-03'::date AS born, '0044-03-15 BC'::date AS old, "
           "'infinity'::date AS never FROM 学生";
}

void TestPagedResult::valuesAreTheDriversOnTheServer() {
    if (!TestDatabase::onServer())
        QSKIP("runs on the test server (TARUVIO_TEST_ENGINE=postgresql)");
    QFETCH(QString, query);
    addStudents(20 * PagedResult::PageRows + 3, 0);
    for (int i = 0; i < 3 * PagedResult::PageRows; ++i)
        m_db->addGrade(number(i + 1), QStringLiteral("C1"), i % 3 ? QVariant(59.5 + i) : QVariant(),
                       QStringLiteral("数学"), i % 2 ? QStringLiteral("不及格") : QString());
    // The driver's rows first: the result's reads share the connection.
    QList<QVariantList> rows;
    {
        QSqlQuery driver(m_conn->session()->database());
        driver.setForwardOnly(true);
        QVERIFY(driver.exec(m_conn->session()->withOwnColumns(query)));
        while (driver.next()) {
            QVariantList values;
            for (int column = 0; column < driver.record().count(); ++column)
                values << m_conn->session()->value(driver, column);
            rows << values;
        }
        QVERIFY(!driver.lastError().isValid());
    }
    PagedResult result(*m_conn, Query(query));
    int row = 0;
    for (const QVariantList& values : std::as_const(rows)) {
        for (int column = 0; column < result.fieldCount(); ++column) {
            const QVariant expected = values.at(column);
            const QVariant actual = result.value(row, column);
            QCOMPARE(actual.typeId(), expected.typeId());
            QCOMPARE(actual.isNull(), expected.isNull());
            if (expected.typeId() == QMetaType::Double && qIsNaN(expected.toDouble()))
                QVERIFY(qIsNaN(actual.toDouble()));
            else
                QCOMPARE(actual, expected);
        }
        ++row;
    }
    QCOMPARE(result.recordCount(), row);
    QVERIFY(row > 2 * PagedResult::PageRows);
}

void TestPagedResult::countInTheBackground() {
    PagedResult::setCountInBackgroundFrom(1);
}

void TestPagedResult::largeResultCountedInTheBackground() {
    countInTheBackground();
    constexpr int Rows = 5 * PagedResult::PageRows + 17;
    addStudents(Rows, 0);
    DataControl control(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                        Query(QStringLiteral("SELECT * FROM 学生")), nullptr);
    control.setFetchOnDemand(true);
    platform::RecordsetModel model;
    model.setDataControl(&control);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    control.refresh();
    // The first page at once, the rest when the server has counted them.
    QVERIFY(control.pagedResult()->isCounting());
    QCOMPARE(model.rowCount(), PagedResult::PageRows);
    QVERIFY(!control.pagedResult()->isEmpty());
    QTRY_VERIFY(!control.pagedResult()->isCounting());
    QCOMPARE(model.rowCount(), Rows);
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.first().at(1).toInt(), PagedResult::PageRows);
    QCOMPARE(inserted.first().at(2).toInt(), Rows - 1);
    QCOMPARE(model.data(model.index(Rows - 1, 0)).toString(), number(Rows));
    QVERIFY(!model.data(model.index(Rows, 0)).isValid());
}

void TestPagedResult::gridNeedingEveryRowCountsAtOnce() {
    countInTheBackground();
    constexpr int Rows = 3 * PagedResult::PageRows + 5;
    addStudents(Rows, 0);
    FakeMessageBox boxes;
    DataControl control(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                        Query(QStringLiteral("SELECT * FROM 学生")), nullptr);
    control.setFetchOnDemand(true);
    platform::DataGrid grid;
    grid.bind(&control, {QStringLiteral("学号")});
    platform::RecordsetModel& model = *grid.recordsetModel();
    // No event is handled between the steps below, so the background count cannot answer.
    control.refresh();
    QVERIFY(control.pagedResult()->isCounting());
    // Scrolled to the last row known: the next page.
    QVERIFY(model.canFetchMore(QModelIndex()));
    model.fetchMore(QModelIndex());
    QCOMPARE(model.rowCount(), 2 * PagedResult::PageRows);
    QCOMPARE(model.data(model.index(2 * PagedResult::PageRows - 1, 0)).toString(),
             number(2 * PagedResult::PageRows));
    // An export writes every row, not the rows read so far.
    QTemporaryDir out;
    const SaveAs dialog(QDir(out.path()).filePath(QStringLiteral("学生.csv")));
    QVERIFY(grid.exportCsv());
    QCOMPARE(boxes.texts().last(), QStringLiteral("已导出 %1 行到 %2。")
                                       .arg(Rows)
                                       .arg(QDir::toNativeSeparators(
                                           QDir(out.path()).filePath(QStringLiteral("学生.csv")))));
    QVERIFY(!control.pagedResult()->isCounting());
    QCOMPARE(model.rowCount(), Rows);
    // The background count's answer, come now, changes nothing.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QTest::qWait(300);
    QCOMPARE(model.rowCount(), Rows);
    QCOMPARE(inserted.size(), 0);
    // Selecting all rows takes every row.
    control.refresh();
    QVERIFY(control.pagedResult()->isCounting());
    grid.selectAll();
    QCOMPARE(model.rowCount(), Rows);
    QVERIFY(grid.selectionModel()->isRowSelected(Rows - 1, QModelIndex()));
}

namespace {

// What the driver prints while counts are abandoned, from whichever thread prints it.
std::mutex g_printedMutex;
QStringList g_printed;
QtMessageHandler g_previousHandler = nullptr;

void keepPrinted(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        const std::lock_guard lock(g_printedMutex);
        g_printed << text;
    }
    g_previousHandler(type, context, text);
}

} // namespace

void TestPagedResult::countOfAResultGoneIsNeverHeard() {
    g_previousHandler = qInstallMessageHandler(keepPrinted);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(g_previousHandler); });
    countInTheBackground();
    addStudents(3 * PagedResult::PageRows, PagedResult::PageRows + 1);
    DataControl control(QStringLiteral("Adodc1"), session::DataControlConnectionText,
                        Query(QStringLiteral("SELECT * FROM 学生")), nullptr);
    control.setFetchOnDemand(true);
    platform::RecordsetModel model;
    model.setDataControl(&control);
    // Refreshed on another query before the first count answers: only the second count shows.
    control.refresh();
    control.setRecordSource(Query(QStringLiteral("SELECT * FROM 学生 WHERE 班级 <> 'A'")));
    control.refresh();
    QTRY_VERIFY(!control.pagedResult()->isCounting());
    QTest::qWait(300);
    QCOMPARE(model.rowCount(), PagedResult::PageRows + 1);
    // Results gone while their counts run: nothing reaches them, and the counts end at once.
    for (int i = 0; i < 10; ++i)
        PagedResult(*m_conn, Query(QStringLiteral("SELECT * FROM 学生")));
    endBackgroundCounts();
    QTest::qWait(100);
    QCOMPARE(model.rowCount(), PagedResult::PageRows + 1);
    // Results gone while their counts are well under way (some hundred million rows to count).
    for (int i = 0; i < 3; ++i) {
        const PagedResult huge(*m_conn,
                               Query(QStringLiteral("SELECT a.* FROM 学生 a, 学生 b, 学生 c")));
        QVERIFY(huge.isCounting());
        QTest::qWait(300);
        QVERIFY(huge.isCounting());
    }
    endBackgroundCounts();
    // Nothing of the abandoned counts' connections reaches the terminal.
    const std::lock_guard lock(g_printedMutex);
    QCOMPARE(g_printed, QStringList());
}

void TestPagedResult::pagesReadAheadAreThoseOfAPlainRead() {
    if (!TestDatabase::onServer())
        QSKIP("runs on the test server (TARUVIO_TEST_ENGINE=postgresql)");
    // Four reads of several pages each going down, and some rows over.
    constexpr int Batch = PagedResult::ServerPagesAtOnce * PagedResult::PageRows;
    constexpr int Rows = 1 * PagedResult::PageRows + 4 * Batch + 100;
    addStudents(Rows, 0);
    const QStringList plain =
        m_db->rows(QStringLiteral("SELECT 学号 FROM 学生 ORDER BY _taruvio_id"));
    QCOMPARE(plain.size(), Rows);
    PagedResult result(*m_conn, Query(QStringLiteral("SELECT * FROM 学生")));
    QVERIFY(result.isPagedByRowIdentity());
    const int numberColumn = result.fieldIndex(QStringLiteral("学号"));
    const auto pageAt = [](int row) { return row / PagedResult::PageRows; };
    // Down into the second read, back to the first page, a jump to the end past the read
    // asked for meanwhile, back to where that read began, then down to the end: every row
    // that of the plain read.
    QList<int> rows;
    for (int row = 0; row < PagedResult::PageRows + Batch + 300; row += 97)
        rows << row;
    rows << 5 << PagedResult::PageRows + 10 << Rows - 1;
    for (int row = PagedResult::PageRows + 2 * Batch; row < Rows; ++row)
        rows << row;
    for (const int row : rows)
        QVERIFY2(result.value(row, numberColumn).toString() == plain.at(row),
                 qPrintable(QStringLiteral("row %1 (page %2)").arg(row).arg(pageAt(row))));
    QVERIFY(result.pagesReadAhead() > 0);
    QVERIFY(!result.value(Rows, numberColumn).isValid());
    QVERIFY(result.rowsHeld() <= 64 * PagedResult::PageRows);

    // A row the session has changed in a transaction of its own shows as it changed.
    PagedResult again(*m_conn, Query(QStringLiteral("SELECT * FROM 学生")));
    QCOMPARE(again.value(PagedResult::PageRows + 5, numberColumn).toString(),
             plain.at(PagedResult::PageRows + 5));
    // One row in the read asked for meanwhile, one further down.
    const QList<int> changed = {PagedResult::PageRows + Batch + 50, Rows - 1};
    QSqlQuery own(m_conn->session()->database());
    QVERIFY(own.exec(QStringLiteral("BEGIN")));
    for (const int row : changed)
        QVERIFY(own.exec(QStringLiteral("UPDATE 学生 SET 学号 = 'X' || 学号 WHERE 学号 = '%1'")
                             .arg(plain.at(row))));
    for (int row = PagedResult::PageRows + 6; row < Rows; ++row)
        QCOMPARE(again.value(row, numberColumn).toString(),
                 (changed.contains(row) ? QStringLiteral("X") : QString()) + plain.at(row));
    QVERIFY(own.exec(QStringLiteral("ROLLBACK")));
}

void TestPagedResult::readAheadLeavesNothingBehind() {
    if (!TestDatabase::onServer())
        QSKIP("runs on the test server (TARUVIO_TEST_ENGINE=postgresql)");
    g_previousHandler = qInstallMessageHandler(keepPrinted);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(g_previousHandler); });
    constexpr int Batch = PagedResult::ServerPagesAtOnce * PagedResult::PageRows;
    addStudents(PagedResult::PageRows + 3 * Batch, 0);
    // The connections opened from now on (one an earlier test closed may still be ending).
    const QVariant since = m_db->scalar(QStringLiteral("SELECT clock_timestamp()::text"));
    const auto opened = [&] {
        return m_db
            ->scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                    "current_database() AND backend_start > ?::timestamptz"),
                     {since})
            .toInt();
    };
    for (const bool closeFirst : {true, false}) {
        auto result =
            std::make_unique<PagedResult>(*m_conn, Query(QStringLiteral("SELECT * FROM 学生")));
        // Into the first read of several pages: the next is asked for meanwhile.
        for (int row = 0; row < PagedResult::PageRows + 10; ++row)
            QVERIFY(result->value(row, 0).isValid());
        QCOMPARE(opened(), 1);
        if (closeFirst)
            result->close();
        result.reset();
        QTRY_COMPARE(opened(), 0);
    }
    // Scrolled to its end, a result lets its read ahead's connection go.
    PagedResult result(*m_conn, Query(QStringLiteral("SELECT * FROM 学生")));
    for (int row = 0; row < result.recordCount(); ++row)
        QVERIFY(result.value(row, 0).isValid());
    QCOMPARE(result.pagesReadAhead(), 2 * PagedResult::ServerPagesAtOnce);
    QTRY_COMPARE(opened(), 0);
    const std::lock_guard lock(g_printedMutex);
    QCOMPARE(g_printed, QStringList());
}

void TestPagedResult::readAheadEndsWhileTheGridWaits() {
    if (!TestDatabase::onServer())
        QSKIP("runs on the test server (TARUVIO_TEST_ENGINE=postgresql)");
    constexpr int Batch = PagedResult::ServerPagesAtOnce * PagedResult::PageRows;
    addStudents(PagedResult::PageRows + 2 * Batch, 0);
    // Some 12 MB a read of several pages, more than the socket holds.
    const QString note = QString(2000, QChar(0x5907));
    m_db->exec(QStringLiteral("UPDATE 学生 SET 附注 = ?"), {note});
    const QVariant since = m_db->scalar(QStringLiteral("SELECT clock_timestamp()::text"));
    PagedResult result(*m_conn, Query(QStringLiteral("SELECT * FROM 学生")));
    const int noteColumn = result.fieldIndex(QStringLiteral("附注"));
    QCOMPARE(result.value(PagedResult::PageRows + 1, noteColumn).toString(), note);
    // The read asked for ahead ends on the server while the grid waits in the event loop: no
    // statement stays inside the table, with its snapshot and its lock, between screens.
    QTRY_COMPARE(m_db->scalar(QStringLiteral("SELECT state FROM pg_stat_activity WHERE datname = "
                                             "current_database() AND backend_start > "
                                             "?::timestamptz"),
                              {since})
                     .toString(),
                 QStringLiteral("idle"));
    for (int row = PagedResult::PageRows; row < result.recordCount(); row += 101)
        QCOMPARE(result.value(row, noteColumn).toString(), note);
    QVERIFY(result.pagesReadAhead() > 0);
}

QTEST_MAIN(TestPagedResult)
#include "tst_pagedresult.moc"
