// The shared state and the procedures every form relies on: the connection text, the error
// list of a failed open, AddBackslash.
#include "data/ConnectionText.h"
#include "data/Errors.h"
#include "session/ModuleMain.h"
#include "support/TestDatabase.h"

#include <QFile>
#include <QtTest>

using data::ErrorItem;

// QTest's data tables carry values through Qt's metatype system, and Qt derives the metatype of
// QList<ErrorItem> from that of its element, so errorList_data needs this for its first column.
Q_DECLARE_METATYPE(data::ErrorItem)

class TestModuleMain : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    // Runs after each data row, including a failed one. The connection and the database directory
    // are state of the whole process, so whatever one row leaves behind would be the starting
    // point of the next.
    void cleanup() {
        session::CloseDbConnection();
        data::setDatabaseDirectory(QString());
    }

    void addBackslash_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ends in a letter") << "C:\\Taruvio"
                                          << "C:\\Taruvio\\";
        QTest::newRow("ends in a backslash") << "D:\\"
                                             << "D:\\";
        QTest::newRow("empty") << ""
                               << "\\";
        // A forward slash does not count as the separator, so /srv/taruvio/ still gains a
        // backslash and ends in /\.
        QTest::newRow("ends in a slash") << "/srv/taruvio/"
                                         << "/srv/taruvio/\\";
        QTest::newRow("backslash inside only") << "a\\b"
                                               << "a\\b\\";
    }
    void addBackslash() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(session::AddBackslash(text), expected);
    }

    // The directory goes into DefaultDir by the AddBackslash rule, while the rest of the text
    // stays the same whatever the directory is.
    void connectionText_data() {
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain directory") << "C:\\Program Files\\Taruvio"
                                         << "DRIVER={Microsoft Access Driver (*.mdb)};DBQ=db5.MDB;"
                                            "DefaultDir=C:\\Program Files\\Taruvio\\;UID=;PWD=;";
        QTest::newRow("root of a drive: one backslash")
            << "D:\\"
            << "DRIVER={Microsoft Access Driver (*.mdb)};DBQ=db5.MDB;DefaultDir=D:\\;UID=;PWD=;";
        QTest::newRow("unix directory")
            << "/opt/taruvio"
            << "DRIVER={Microsoft Access Driver "
               "(*.mdb)};DBQ=db5.MDB;DefaultDir=/opt/taruvio\\;UID=;PWD=;";
    }
    void connectionText() {
        QFETCH(QString, directory);
        QFETCH(QString, expected);
        // RuntimeConnectionText takes no argument and reads the directory set here, so this call
        // has to come first.
        data::setDatabaseDirectory(directory);
        QCOMPARE(session::RuntimeConnectionText(), expected);
    }

    // An error is written as number, colon, description, CR LF. The line end closes each entry
    // instead of separating two, so a single error has one as well.
    void errorList_data() {
        QTest::addColumn<QList<ErrorItem>>("errors");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none: empty, which is not OK") << QList<ErrorItem>{} << "";
        QTest::newRow("one") << QList<ErrorItem>{{14, QStringLiteral("找不到数据库文件")}}
                             << QStringLiteral("14:找不到数据库文件\r\n");
        // The number is printed as signed decimal, so the minus sign stays, and the errors keep
        // the order of the list.
        QTest::newRow("two, in order, CR LF after each")
            << QList<ErrorItem>{{26, QStringLiteral("不是数据库")},
                                {-2147467259, QStringLiteral("未知")}}
            << QStringLiteral("26:不是数据库\r\n-2147467259:未知\r\n");
        // Descriptions are not escaped. Whoever takes such a line apart has to cut at the first
        // colon: "1:a: b" is number 1 with the description "a: b".
        QTest::newRow("a colon in the description stays")
            << QList<ErrorItem>{{1, QStringLiteral("a: b")}} << QStringLiteral("1:a: b\r\n");
    }
    void errorList() {
        QFETCH(QList<ErrorItem>, errors);
        QFETCH(QString, expected);
        QCOMPARE(session::ErrorList(errors), expected);
        // The layer's own multi-error failures read the same way.
        if (!errors.isEmpty())
            QCOMPARE(session::ErrorList(data::DbError(errors).items()), expected);
    }

    // A missing file is an error list, never "OK", and opening it creates nothing.
    void openDatabaseMissingFile() {
        if (TestDatabase::onServer())
            QSKIP("a property of the db5.mdb file (tst_connection tells an unreachable server)");
        // Given false, the fixture must leave no file at path(); the exists() check further down
        // depends on that as much as on OpenDatabase creating nothing.
        TestDatabase fixture(false);
        const QString result = session::OpenDatabase();
        QVERIFY(result != QLatin1String("OK"));
        QVERIFY(!result.isEmpty());
        // Number and wording of the error are left open here; the checks ask for the shape of an
        // error list, a colon and a closing CR LF.
        QVERIFY(result.endsWith(QLatin1String("\r\n")));
        QVERIFY2(result.contains(QLatin1Char(':')), qPrintable(result));
        QVERIFY(!QFile::exists(fixture.path()));
        // The connection was created but is not open.
        QVERIFY(session::DbConnection);
        QVERIFY(!session::DbConnection->isOpen());
        // The returned text has to be exactly what ErrorList makes of the errors the connection
        // still holds, so a caller can read them again after the failure.
        QCOMPARE(result, session::ErrorList(session::DbConnection->errors()));
        session::CloseDbConnection();
        // Closing also empties the shared pointer, so code that runs after it must test
        // DbConnection before using it.
        QVERIFY(!session::DbConnection);
    }

    // Calls OpenDatabase twice with no close in between; the second call must succeed and put a
    // new session in place of the first.
    void openDatabaseReplacesTheConnection() {
        TestDatabase fixture;
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        QVERIFY(session::DbConnection->isOpen());
        QCOMPARE(session::DbConnection->cursorLocation(), data::CursorLocation::Client);
        if (TestDatabase::onServer())
            QCOMPARE(session::DbConnection->serverUrl(), fixture.serverUrl());
        else
            QCOMPARE(QFileInfo(session::DbConnection->filePath()).canonicalFilePath(),
                     QFileInfo(fixture.path()).canonicalFilePath());
        // Holding the first session keeps it alive, so its address cannot be given to the new one
        // and the comparison of the two pointers below is reliable.
        const std::shared_ptr<data::Session> first = session::DbConnection->session();
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        QVERIFY(session::DbConnection->isOpen());
        QVERIFY(session::DbConnection->session() != first);
    }

    // A file whose name differs in letter case from db5.MDB is still found.
    void openDatabaseFindsLowerCaseFile() {
        if (TestDatabase::onServer())
            QSKIP("a property of the db5.mdb file");
        TestDatabase fixture;
        // The precondition of this test: the file on disk is db5.mdb while the connection text
        // asks for db5.MDB, which a case-sensitive file system treats as two names.
        QVERIFY(fixture.path().endsWith(QLatin1String("db5.mdb")));
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
    }

    void resetSharedState() {
        // Both variables first get values other than their defaults, since otherwise a reset that
        // did nothing would pass.
        session::IsSuperUser = session::VbTrue;
        session::QueryText =
            data::Query(QStringLiteral("SELECT * FROM 课程 WHERE 课程号 = ?"), {1});
        session::ResetSharedState();
        QCOMPARE(session::IsSuperUser, session::VbFalse);
        QCOMPARE(session::QueryText.text, QStringLiteral("SELECT * FROM 学生"));
        // The bound values must go together with the text: the default query has no placeholder
        // that a leftover 1 could fill.
        QVERIFY(session::QueryText.values.isEmpty());
    }
};

// Runs under a QCoreApplication, so nothing in this class may create a widget.
QTEST_GUILESS_MAIN(TestModuleMain)
#include "tst_app_modulemain.moc"
