#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace data {

// The four tables of db5.mdb, their columns in the order the forms set them, and what the
// engine keeps: typed columns and indexes for the look-ups. The rules the forms keep (unique
// numbers, one scored grade per course) are deliberately not constraints of the file: old files
// may hold rows that break them, and one clerk's look-ups keep them. A server, where several
// clerks add at once, enforces them with unique indexes (uniqueKeys()).
namespace schema {

inline const QString Students = QStringLiteral("学生");
inline const QString Courses = QStringLiteral("课程");
inline const QString Grades = QStringLiteral("学生与课程");
inline const QString SuperUsers = QStringLiteral("超级用户");
// The school's own details (its name, the office that signs transcripts): at most one row.
inline const QString SchoolDetails = QStringLiteral("学校信息");

struct Column {
    QString name;
    QString declaredType;
};

struct Table {
    QString name;
    QList<Column> columns;
    // The schema version that added the table: a database of an older one lacks it, and reads
    // as having no rows there.
    int since = 1;
};

const QList<Table>& tables();
// The tables of tables() the database holds: a table added later is left out where an older
// database lacks it.
QList<Table> tablesIn(const QSqlDatabase& db);
// The statement that makes one table where it is missing, on the file or on a server (with the
// row identity there).
QString createTableStatement(const Table& table, bool server);

// On a server every table has one more column, after its own: the row identity that updates
// and deletes need, numbered by the server. No record set, grid or report shows it.
inline const QString RowIdColumn = QStringLiteral("_taruvio_id");
bool isHiddenColumn(const QString& name);
// A column's name on a server: the server folds unquoted names to lower case, and the forms'
// queries name columns unquoted ("SELECT UserName ..."), so the server's columns are made with
// the folded names.
QString serverColumnName(const QString& name);
// The name a column of the schema is shown by, whatever letter case the engine reports it in.
QString canonicalColumnName(const QString& name);
// The column types of a server's tables; text compares by code point, as on the file.
QString serverColumnType(const Column& column);
QStringList columnNames(const QString& table);

// The indexes create() makes, for a file whose tables are made otherwise (the import).
QStringList indexStatements();

// A rule the forms' look-ups keep and a server enforces: no two rows of the table with equal
// key columns, among the rows the rule counts. Rows with a Null in a key column never clash.
// Keys compare as stored, not trimmed: the look-ups compare the typed text trimmed with the
// stored one as it is, so a number stored with a blank does not stop the same number typed
// without it, and a trimmed index would refuse rows one clerk alone may add. A server's refusal
// names the index: only these read as a form's own duplicate (data/Errors.cpp).
struct UniqueKey {
    QString index; // the unique index's name on a server
    QString table;
    QStringList columns;
    bool scoredOnly = false; // only rows whose 成绩 is not Null count
};
inline const QList<UniqueKey>& uniqueKeys() {
    // The grade rule is the one both grade forms refuse: the same student, course number and
    // name with a score. The browser's panel refuses more (the name without the number), which
    // an index cannot take without refusing grades the entry form allows.
    static const QList<UniqueKey> keys = {
        {QStringLiteral("学生_学号_唯一"), Students, {QStringLiteral("学号")}, false},
        {QStringLiteral("课程_课程号_唯一"), Courses, {QStringLiteral("课程号")}, false},
        {QStringLiteral("学生与课程_有成绩_唯一"),
         Grades,
         {QStringLiteral("学号"), QStringLiteral("课程号"), QStringLiteral("课程名称")},
         true},
    };
    return keys;
}
// The unique indexes of a server, after its tables.
QStringList serverUniqueIndexStatements();
// The look-up indexes of a server (indexStatements()' columns, each with the row identity
// after it), by name; and what makes them in a server database made before them, dropping the
// indexes of one column they replace. Both keep the rows as they are.
QStringList serverIndexNames();
QStringList serverIndexUpgradeStatements();

// Switches a database this program is creating to write-ahead logging, which the file then
// keeps (docs/durability.md). Outside a transaction only. Returns the engine's error text.
QString useWriteAheadLog(QSqlDatabase& db);

// Creates the four tables, their indexes and the change history (data/History.h) in an empty
// database, in one transaction, and
// switches it to write-ahead logging first.
// Returns the engine's error text, or an empty text on success.
// On a server (QPSQL) it makes the same tables with the server's types and each table's row
// identity, in one transaction.
QString create(QSqlDatabase& db);
bool isServer(const QSqlDatabase& db);
// The statements create() runs on a server, for a caller that runs them in a transaction of
// its own (the migration).
QStringList serverStatements();

} // namespace schema
} // namespace data
