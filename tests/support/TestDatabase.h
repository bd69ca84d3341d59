#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

// Skips the test (or, in initTestCase, the binary) when the engine under test is missing.
#define TARUVIO_REQUIRE_ENGINE()                                                                   \
    do {                                                                                           \
        const QString why = TestDatabase::unavailable();                                           \
        if (!why.isEmpty())                                                                        \
            QSKIP(qPrintable(why));                                                                \
    } while (false)

// A fresh db5.mdb with the four tables in a temporary directory that the data layer takes as
// the executable's directory. Rows are put in and read back through a connection of its own,
// beside the program's, as another program would.
//
// With TARUVIO_TEST_ENGINE=postgresql in the environment it is the test process's PostgreSQL
// server instead (PgServer): the directory then holds a taruvio.conf naming a database emptied
// for this fixture, and no db5.mdb; the fixture's own connection is to that database. Its text
// sorts by ICU's root collation unless a column says otherwise, as a server made with a
// locale would.
class TestDatabase {
public:
    // Whether the fixtures of this process are on a server.
    static bool onServer();
    // Why the engine this process tests cannot be used, or empty: tests QSKIP with it.
    static QString unavailable();
    // "rowid" or the server's managed row identity, for the fixture's own SQL.
    static QString rowIdentity();
    // An SQL expression naming the storage class of expr as SQLite's typeof() does
    // ("real", "integer", "text", "null").
    static QString typeOf(const QString& expr);

    // Creates the schema unless withSchema is false (the file is then absent).
    explicit TestDatabase(bool withSchema = true);
    ~TestDatabase();

    QString directory() const { return m_dir.path(); }
    QString path() const;

    // Runs a statement with bound values; fails the test (QFAIL-style qFatal) on error.
    void exec(const QString& sql, const QVariantList& values = {});
    // All rows of a query, each row's values as display text joined by "|".
    QStringList rows(const QString& sql, const QVariantList& values = {});
    QVariant scalar(const QString& sql, const QVariantList& values = {});
    // Makes table refuse every operation ("INSERT", "UPDATE" or "DELETE") of a row for which
    // the condition `when` on NEW or OLD holds (every row when empty), as a constraint would.
    void refuseRows(const QString& operation, const QString& table, const QString& when = {});

    void addStudent(const QString& number, const QString& name = QStringLiteral("张三"),
                    const QString& className = QStringLiteral("计算机1班"));
    void addSuperUser(const QString& name, const QVariant& password);
    void addCourse(const QString& number, const QString& name,
                   const QString& teacher = QStringLiteral("李老师"));
    void addGrade(const QString& student, const QString& course, const QVariant& score,
                  const QString& courseName, const QString& remark);

    // The change history's rows in the order written, each as
    // "操作|表名|学号|课程号|课程名称|旧值|新值" (display texts, Null as empty).
    QStringList history();
    // The history's who and when of its last row, "用户|时间".
    QString lastHistoryWho();

    QSqlDatabase db() const;
    // The server's postgresql:// url of the fixture's database; empty on a file.
    QString serverUrl() const;
    // Drops the fixture's own server connection, so that the next statement opens a new one
    // (after the test restarted the server).
    void reconnect();

private:
    void resetServerDatabase(bool withSchema);
    // What the server's schema holds, to tell one left as it was made.
    QString schemaSignature();

    QTemporaryDir m_dir;
    QString m_name;
};
