/*
 * Checks how the data layer turns text into values and back: decimals, dates, column conversion,
 * comparison, display, and the file and directory named by a connection text. Qt Test runs each
 * private slot as a test, first calling the slot of the same name with _data added, if there is
 * one, to fill a table. The test body then runs once per row and fetches its cells with QFETCH, so
 * column names and types must agree between the two slots.
 */
#include "data/ConnectionText.h"
#include "data/Errors.h"
#include "data/Values.h"

#include <QTest>

using namespace data;

class TestValues : public QObject {
    Q_OBJECT
private slots:
    void decimal_data();
    void decimal();
    void date_data();
    void date();
    void conversionErrorNamesColumn();
    void nullEqualsNoText();
    void connectionText_data();
    void connectionText();
    void connectionTextWithoutFile();
};

void TestValues::decimal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("integer") << "85" << true << 85.0;
    QTest::newRow("blanks around") << "  85 " << true << 85.0;
    QTest::newRow("tab around") << "\t60\t" << true << 60.0;
    QTest::newRow("plus sign") << "+5" << true << 5.0;
    QTest::newRow("negative") << "-5" << true << -5.0;
    QTest::newRow("fraction") << "89.99" << true << 89.99;
    QTest::newRow("trailing point") << "5." << true << 5.0;
    QTest::newRow("leading point") << ".5" << true << 0.5;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("blanks only") << "   " << false << 0.0;
    QTest::newRow("letters") << "abc" << false << 0.0;
    QTest::newRow("lone plus") << "+" << false << 0.0;
    QTest::newRow("lone minus") << "-" << false << 0.0;
    QTest::newRow("lone point") << "." << false << 0.0;
    // Blanks are dropped at the ends only; one between digits or after a sign makes the text
    // invalid.
    QTest::newRow("inner blank") << "8 5" << false << 0.0;
    QTest::newRow("blank after sign") << "- 5" << false << 0.0;
    QTest::newRow("exponent") << "1e2" << false << 0.0;
    QTest::newRow("thousands") << "1,000" << false << 0.0;
    QTest::newRow("comma decimal") << "89,5" << false << 0.0;
    // QChar::isDigit accepts these characters, so a digit check built on it would let them
    // through.
    QTest::newRow("full-width digits") << QStringLiteral("８５") << false << 0.0;
    QTest::newRow("trailing letter") << "85a" << false << 0.0;
    QTest::newRow("hex") << "0x10" << false << 0.0;
    QTest::newRow("inf") << "inf" << false << 0.0;
}

void TestValues::decimal() {
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const auto parsed = parseDecimal(text);
    QCOMPARE(parsed.has_value(), ok);
    // A mismatch above has already left the function, so the dereference happens only when a value
    // exists. QCOMPARE on doubles allows a tiny relative difference, so 89.99 need not match bit
    // for bit.
    if (ok)
        QCOMPARE(*parsed, value);
}

void TestValues::date_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // empty: refused
    QTest::newRow("iso") << "2005-03-01"
                         << "2005-03-01";
    // Accepted dates come back zero-padded with hyphens, so 2005-3-1 and 2005/03/01 give the same
    // stored text.
    QTest::newRow("short month and day") << "2005-3-1"
                                         << "2005-03-01";
    QTest::newRow("slashes") << "2005/03/01"
                             << "2005-03-01";
    QTest::newRow("blanks around") << " 2005-03-01 "
                                   << "2005-03-01";
    QTest::newRow("leap day") << "2004-02-29"
                              << "2004-02-29";
    // 2005 is not a leap year, so the day must be checked against the actual month and year, not
    // just against 31.
    QTest::newRow("no leap day") << "2005-02-29"
                                 << "";
    QTest::newRow("month 13") << "2005-13-01"
                              << "";
    QTest::newRow("day 32") << "2005-01-32"
                            << "";
    QTest::newRow("words") << QStringLiteral("二〇〇五年") << "";
    QTest::newRow("empty") << ""
                           << "";
    // Refused rather than completed with a guessed century.
    QTest::newRow("two-digit year") << "05-03-01"
                                    << "";
}

void TestValues::date() {
    QFETCH(QString, text);
    QFETCH(QString, stored);
    const auto parsed = parseDate(text);
    QCOMPARE(parsed.has_value(), !stored.isEmpty());
    if (parsed)
        QCOMPARE(*parsed, stored);
}

void TestValues::conversionErrorNamesColumn() {
    try {
        convertForColumn(QStringLiteral("八十"), ColumnType::Number, QStringLiteral("成绩"));
        // Reached only when nothing was thrown; without it, an accepted bad number would skip the
        // catch block and pass.
        QFAIL("a text that is not a number converted");
    } catch (const DbError& e) {
        QCOMPARE(e.number(), ErrorCode::Mismatch);
        QVERIFY(e.description().contains(QStringLiteral("成绩")));
        QVERIFY(e.description().contains(QStringLiteral("八十")));
    }
    // A text column keeps its blanks, although parseDecimal would ignore them around a number.
    QCOMPARE(convertForColumn(QStringLiteral(" 60 "), ColumnType::Text, QStringLiteral("备注"))
                 .toString(),
             QStringLiteral(" 60 "));
}

void TestValues::nullEqualsNoText() {
    // A null QVariant converts to an empty string, so null has to be tested before the texts are
    // compared; a stored empty text does match.
    QVERIFY(!equalsText(QVariant(), QString()));
    QVERIFY(!equalsText(QVariant(), QStringLiteral("")));
    QVERIFY(equalsText(QVariant(QStringLiteral("")), QStringLiteral("")));
    QVERIFY(equalsText(QVariant(85.0), QStringLiteral("85")));
    QCOMPARE(displayText(QVariant(89.5)), QStringLiteral("89.5"));
    QCOMPARE(displayText(QVariant(-5.0)), QStringLiteral("-5"));
}

void TestValues::connectionText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("directory");
    // The doubled backslash is one character in the text; that trailing separator is removed from
    // the directory.
    QTest::newRow("odbc") << "DRIVER={Microsoft Access Driver "
                             "(*.mdb)};DBQ=db5.MDB;DefaultDir=/opt/school\\;UID=;PWD=;"
                          << "db5.MDB"
                          << "/opt/school";
    QTest::newRow("odbc root")
        << "DRIVER={Microsoft Access Driver (*.mdb)};DBQ=db5.MDB;DefaultDir=/\\;UID=;PWD=;"
        << "db5.MDB"
        << "/";
    QTest::newRow("provider")
        << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=db5.mdb;Persist Security Info=False"
        << "db5.mdb"
        << "";
    QTest::newRow("provider with final semicolon")
        << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=db5.mdb;Persist Security Info=False;"
        << "db5.mdb"
        << "";
    // Keys match in any case, while the file name keeps its own.
    QTest::newRow("keys in other case") << "provider=x;data source=DB5.MDB"
                                        << "DB5.MDB"
                                        << "";
    QTest::newRow("absolute file") << "Data Source=/srv/data/db5.mdb"
                                   << "db5.mdb"
                                   << "/srv/data";
    // Backslashes count as separators, and the relative folder in DBQ is appended to DefaultDir:
    // /opt/x plus sub gives /opt/x/sub.
    QTest::newRow("windows separators") << "DBQ=sub\\db5.mdb;DefaultDir=/opt/x\\"
                                        << "db5.mdb"
                                        << "/opt/x/sub";
}

void TestValues::connectionText() {
    QFETCH(QString, text);
    QFETCH(QString, file);
    QFETCH(QString, directory);
    const ConnectionTarget target = parseConnectionText(text);
    QCOMPARE(target.fileName, file);
    QCOMPARE(target.directory, directory);
}

void TestValues::connectionTextWithoutFile() {
    // A text with valid keys but no file must throw just as an empty one does, instead of
    // returning a target with an empty file name.
    QVERIFY_THROWS_EXCEPTION(
        DbError, parseConnectionText(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;")));
    QVERIFY_THROWS_EXCEPTION(DbError, parseConnectionText(QString()));
}

// Creates a QCoreApplication, so the tests run without a display. The moc include after it is
// needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestValues)
#include "tst_values.moc"
