/*
 * Describes the tables of the database once and derives from that list the statements that build
 * them, for a SQLite file or for a PostgreSQL server. create() picks the engine by the
 * connection's driver and runs tables, indexes and history statements in one transaction, so a
 * failed statement leaves no half-built schema. Functions that touch the database report failure
 * as a text, with an empty string for success. Server column names are folded to lower case on the
 * way in, and canonicalColumnName() turns them back into the spelling of the list.
 */
#include "data/Schema.h"

#include "data/Connection.h"
#include "data/History.h"

#include <QSqlError>
#include <QSqlQuery>

namespace data::schema {

// Both engines' CREATE TABLE statements, columnNames() and canonicalColumnName() read this list,
// so a column is spelled and ordered here for them together. The declared type goes to the file
// word for word, while the server gets a type chosen by serverColumnType(). A last number such as
// the 3 of SchoolDetails marks a table that older databases may lack; tablesIn() and
// createTableStatement() treat it accordingly.
const QList<Table>& tables() {
    static const QList<Table> all = {
        {Students,
         {{QStringLiteral("学号"), QStringLiteral("TEXT")},
          {QStringLiteral("名字"), QStringLiteral("TEXT")},
          {QStringLiteral("班级"), QStringLiteral("TEXT")},
          {QStringLiteral("性别"), QStringLiteral("TEXT")},
          {QStringLiteral("出生年月"), QStringLiteral("DATE")},
          {QStringLiteral("民族"), QStringLiteral("TEXT")},
          {QStringLiteral("父母姓名"), QStringLiteral("TEXT")},
          {QStringLiteral("地址"), QStringLiteral("TEXT")},
          {QStringLiteral("邮政编码"), QStringLiteral("TEXT")},
          {QStringLiteral("电话号码"), QStringLiteral("TEXT")},
          {QStringLiteral("院系"), QStringLiteral("TEXT")},
          {QStringLiteral("专业"), QStringLiteral("TEXT")},
          {QStringLiteral("附注"), QStringLiteral("TEXT")}}},
        {Courses,
         {{QStringLiteral("课程号"), QStringLiteral("TEXT")},
          {QStringLiteral("课程名称"), QStringLiteral("TEXT")},
          {QStringLiteral("授课老师"), QStringLiteral("TEXT")}}},
        {Grades,
         {{QStringLiteral("课程号"), QStringLiteral("TEXT")},
          {QStringLiteral("学号"), QStringLiteral("TEXT")},
          // A score is a number or Null, never a text that slipped past a conversion.
          {QStringLiteral("成绩"),
           QStringLiteral("REAL CHECK (成绩 IS NULL OR typeof(成绩) IN ('integer', 'real'))")},
          {QStringLiteral("课程名称"), QStringLiteral("TEXT")},
          {QStringLiteral("备注"), QStringLiteral("TEXT")}}},
        {SuperUsers,
         {{QStringLiteral("UserName"), QStringLiteral("TEXT")},
          {QStringLiteral("Password"), QStringLiteral("TEXT")}}},
        {SchoolDetails,
         {{QStringLiteral("学校名称"), QStringLiteral("TEXT")},
          {QStringLiteral("签发部门"), QStringLiteral("TEXT")}},
         3},
    };
    return all;
}

// Tables with since 1 are listed without looking, so if one is missing the caller meets the error
// on using it. A later table is listed when the database really has it, by its exact name. The
// order is that of tables().
QList<Table> tablesIn(const QSqlDatabase& db) {
    const QStringList present = db.tables(QSql::Tables);
    QList<Table> held;
    for (const Table& t : tables())
        if (t.since == 1 || present.contains(t.name))
            held << t;
    return held;
}

// The names as declared, not folded for a server. An unknown table gives an empty list rather than
// an error.
QStringList columnNames(const QString& table) {
    QStringList names;
    for (const Table& t : tables())
        if (t.name == table)
            for (const Column& c : t.columns)
                names << c.name;
    return names;
}

// For the file. Without IF NOT EXISTS, a second run on the same database fails at the first index
// that is already there.
QStringList indexStatements() {
    // The look-ups of the sign-in, the number checks, the grade panel and the reports' joins.
    return {QStringLiteral("CREATE INDEX 学生_学号 ON 学生 (学号)"),
            QStringLiteral("CREATE INDEX 学生_班级 ON 学生 (班级)"),
            QStringLiteral("CREATE INDEX 课程_课程号 ON 课程 (课程号)"),
            QStringLiteral("CREATE INDEX 学生与课程_学号 ON 学生与课程 (学号)"),
            QStringLiteral("CREATE INDEX 学生与课程_课程号 ON 学生与课程 (课程号)")};
}

namespace {

struct ServerIndex {
    QString name;
    QString table;
    QString column;
    QString before; // the index of one column it replaces
};

// The same look-ups on a server, each with the row identity after its column: a form's rows of
// one student or class come in the table's order (ORDER BY the identity, a page at a time) and
// a report's ties in the file's order, straight from the index, where an index of the column
// alone leaves the server to sort them, or to walk the whole table in identity order for the
// first page of one student's grades.
const QList<ServerIndex>& serverIndexes() {
    // The new names must differ from the old ones: IF NOT EXISTS goes by name alone, so under the
    // same name the old one-column index would be kept and the new one skipped.
    static const QList<ServerIndex> all = {
        {QStringLiteral("学生_学号_行"), Students, QStringLiteral("学号"),
         QStringLiteral("学生_学号")},
        {QStringLiteral("学生_班级_行"), Students, QStringLiteral("班级"),
         QStringLiteral("学生_班级")},
        {QStringLiteral("课程_课程号_行"), Courses, QStringLiteral("课程号"),
         QStringLiteral("课程_课程号")},
        {QStringLiteral("学生与课程_学号_行"), Grades, QStringLiteral("学号"),
         QStringLiteral("学生与课程_学号")},
        {QStringLiteral("学生与课程_课程号_行"), Grades, QStringLiteral("课程号"),
         QStringLiteral("学生与课程_课程号")},
    };
    return all;
}

// The identity comes second, so rows with equal column values lie in identity order within the
// index.
QString createServerIndex(const ServerIndex& index) {
    return QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3, %4)")
        .arg(quoteIdentifier(index.name), quoteIdentifier(index.table),
             quoteIdentifier(serverColumnName(index.column)), quoteIdentifier(RowIdColumn));
}

} // namespace

QStringList serverIndexNames() {
    QStringList names;
    for (const ServerIndex& index : serverIndexes())
        names << index.name;
    return names;
}

// The new index is made before the old one is dropped, so the look-up is not left without one if
// the run stops between the two. Both statements do nothing when their work is already done, so
// the list can be run again.
QStringList serverIndexUpgradeStatements() {
    QStringList statements;
    for (const ServerIndex& index : serverIndexes())
        statements << createServerIndex(index)
                   << QStringLiteral("DROP INDEX IF EXISTS %1").arg(quoteIdentifier(index.before));
    return statements;
}

// These fail on a table that already holds duplicates, and on a second run. A key marked
// scoredOnly becomes a partial index: rows whose 成绩 is Null stay outside it and may repeat.
QStringList serverUniqueIndexStatements() {
    QStringList statements;
    for (const UniqueKey& key : uniqueKeys()) {
        QStringList columns;
        for (const QString& c : key.columns)
            columns << quoteIdentifier(serverColumnName(c));
        statements << QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)%4")
                          .arg(quoteIdentifier(key.index), quoteIdentifier(key.table),
                               columns.join(QLatin1String(", ")),
                               key.scoredOnly ? QStringLiteral(" WHERE 成绩 IS NOT NULL")
                                              : QString());
    }
    return statements;
}

// Must run outside a transaction, because SQLite does not switch to a write-ahead log within one.
// The mode is stored in the file and so outlasts the connection.
QString useWriteAheadLog(QSqlDatabase& db) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")))
        return q.lastError().text();
    if (!q.next() || q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive))
        return QStringLiteral("the file cannot use a write-ahead log");
    return QString();
}

bool isHiddenColumn(const QString& name) {
    return name.compare(RowIdColumn, Qt::CaseInsensitive) == 0;
}

// Folds A to Z alone, leaving Chinese names as they are: UserName becomes username. PostgreSQL
// folds unquoted names the same way, so quoted and unquoted spellings reach the same column.
QString serverColumnName(const QString& name) {
    QString folded = name;
    for (QChar& c : folded)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return folded;
}

QString canonicalColumnName(const QString& name) {
    // Built once, keyed by folded name across the tables together: username leads to UserName. Two
    // columns differing just in letter case would share a key, and the later would win.
    static const QHash<QString, QString> canonical = [] {
        QHash<QString, QString> names;
        for (const Table& t : tables())
            for (const Column& c : t.columns)
                names.insert(serverColumnName(c.name), c.name);
        return names;
    }();
    // A name outside the schema, such as an alias in a query, comes back unchanged.
    return canonical.value(serverColumnName(name), name);
}

// Looks at the start of the declared type, so "REAL CHECK (...)" gives double precision and the
// check is left behind: typeof() is SQLite's, and the server's column type already keeps texts
// out.
QString serverColumnType(const Column& column) {
    const QString declared = column.declaredType.toUpper();
    if (declared.startsWith(QLatin1String("REAL")))
        return QStringLiteral("double precision");
    if (declared.startsWith(QLatin1String("DATE")))
        return QStringLiteral("date");
    // Compared and sorted by code point, as the file does, whatever locale the server's
    // database was made with (a report's order by 学号 would otherwise follow it).
    return QStringLiteral("text COLLATE \"C\"");
}

bool isServer(const QSqlDatabase& db) {
    return db.driverName() == QLatin1String("QPSQL");
}

QString createTableStatement(const Table& table, bool server) {
    QStringList columns;
    for (const Column& c : table.columns)
        columns << (server ? quoteIdentifier(serverColumnName(c.name)) + QLatin1Char(' ') +
                                 serverColumnType(c)
                           : quoteIdentifier(c.name) + QLatin1Char(' ') + c.declaredType);
    // SQLite numbers rows by itself; a server table needs a column for it. GENERATED ALWAYS makes
    // the server assign the number and refuse an ordinary insert that brings its own.
    if (server)
        columns << quoteIdentifier(RowIdColumn) +
                       QStringLiteral(" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    // Made afresh in an empty database; a later table joins an older one where it is missing.
    return QStringLiteral("CREATE TABLE %1%2 (%3)")
        .arg(table.since > 1 ? QStringLiteral("IF NOT EXISTS ") : QString(),
             quoteIdentifier(table.name), columns.join(QLatin1String(", ")));
}

// Tables come first because the indexes name them.
QStringList serverStatements() {
    QStringList statements;
    for (const Table& t : tables())
        statements << createTableStatement(t, true);
    for (const ServerIndex& index : serverIndexes())
        statements << createServerIndex(index);
    statements << serverUniqueIndexStatements() << history::serverStatements();
    return statements;
}

namespace {

QString createOnServer(QSqlDatabase& db) {
    const QStringList statements = serverStatements();
    if (!db.transaction())
        return db.lastError().text();
    QSqlQuery q(db);
    for (const QString& s : statements) {
        if (!q.exec(s)) {
            // The message is copied before q is replaced, which discards it along with the failed
            // query ahead of the rollback.
            const QString error = q.lastError().text();
            q = QSqlQuery();
            db.rollback();
            return error;
        }
    }
    if (!db.commit())
        return db.lastError().text();
    return QString();
}

} // namespace

// Meant for an empty database: the tables with since 1 are created without IF NOT EXISTS, so an
// existing one ends the run with an error.
QString create(QSqlDatabase& db) {
    if (isServer(db))
        return createOnServer(db);
    QStringList statements;
    for (const Table& t : tables())
        statements << createTableStatement(t, false);
    statements << indexStatements() << history::fileStatements();
    // Comes before the transaction, as the switch requires; the rollback below therefore does not
    // undo it.
    const QString walError = useWriteAheadLog(db);
    if (!walError.isEmpty())
        return walError;
    if (!db.transaction())
        return db.lastError().text();
    QSqlQuery q(db);
    for (const QString& s : std::as_const(statements)) {
        if (!q.exec(s)) {
            const QString error = q.lastError().text();
            db.rollback();
            return error;
        }
    }
    if (!db.commit())
        return db.lastError().text();
    return QString();
}

} // namespace data::schema
