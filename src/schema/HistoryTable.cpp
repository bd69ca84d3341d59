/*
 * Builds the SQL that makes the change history, once for an SQLite file and once for a PostgreSQL
 * server. Both forms take their columns from table(), so a column added there reaches both. The
 * file form adds a hash, a running number and two triggers against changes, while the server form
 * adds an identity column instead.
 */
#include "schema/HistoryTable.h"

namespace data::history {

const schema::Table& table() {
    static const schema::Table t{
        Table,
        {{QStringLiteral("时间"), QStringLiteral("TEXT")},
         {QStringLiteral("用户"), QStringLiteral("TEXT")},
         {QStringLiteral("表名"), QStringLiteral("TEXT")},
         {QStringLiteral("操作"), QStringLiteral("TEXT")},
         {QStringLiteral("学号"), QStringLiteral("TEXT")},
         {QStringLiteral("课程号"), QStringLiteral("TEXT")},
         {QStringLiteral("课程名称"), QStringLiteral("TEXT")},
         {QStringLiteral("旧值"), QStringLiteral("TEXT")},
         {QStringLiteral("新值"), QStringLiteral("TEXT")}}};
    return t;
}

namespace {

// Goes into a quoted SQL string as it is, so it must not contain a single quote.
const QString Refusal = QStringLiteral("修改记录只能添加,不能修改或删除");

// RAISE(ABORT) in a BEFORE trigger undoes the UPDATE or DELETE and hands Refusal back as the error
// text.
QString createTriggerStatement(const QString& name, const QString& event) {
    return QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON 修改记录 BEGIN SELECT RAISE(ABORT, '%3'); "
                          "END")
        .arg(name, event, Refusal);
}

} // namespace

QString fileTableStatement(const QString& name) {
    QStringList columns;
    for (const schema::Column& c : table().columns)
        columns << quoteIdentifier(c.name) + QLatin1Char(' ') + c.declaredType;
    // AUTOINCREMENT keeps SQLite from giving the number of a removed row to a later one.
    columns << quoteIdentifier(HashColumn) + QStringLiteral(" TEXT")
            << quoteIdentifier(NumberColumn) + QStringLiteral(" INTEGER PRIMARY KEY AUTOINCREMENT");
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
        .arg(quoteIdentifier(name), columns.join(QLatin1String(", ")));
}

// Indexes and triggers name 修改记录 itself, so a table made under another name gets them only after
// it is renamed.
QStringList fileIndexStatements() {
    return {QStringLiteral("CREATE INDEX IF NOT EXISTS 修改记录_学号 ON 修改记录 (学号)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS 修改记录_时间 ON 修改记录 (时间)")};
}

QStringList fileTriggerStatements(const QStringList& only) {
    QStringList statements;
    for (const Trigger& t : fileTriggers())
        if (only.isEmpty() || only.contains(t.name))
            statements << QString(t.statement).replace(QStringLiteral("CREATE TRIGGER "),
                                                       QStringLiteral("CREATE TRIGGER IF NOT EXISTS "));
    return statements;
}

const QList<Trigger>& fileTriggers() {
    static const QList<Trigger> all = {
        {QStringLiteral("修改记录_不能修改"),
         createTriggerStatement(QStringLiteral("修改记录_不能修改"), QStringLiteral("UPDATE"))},
        {QStringLiteral("修改记录_不能删除"),
         createTriggerStatement(QStringLiteral("修改记录_不能删除"), QStringLiteral("DELETE"))}};
    return all;
}

QStringList fileStatements() {
    // The table comes first, since the indexes and triggers need it.
    return QStringList{fileTableStatement(Table)} + fileIndexStatements() + fileTriggerStatements();
}

QStringList serverStatements() {
    QStringList columns;
    // Types are translated for the server, where the file form uses the declared ones.
    for (const schema::Column& c : table().columns)
        columns << quoteIdentifier(c.name) + QLatin1Char(' ') + schema::serverColumnType(c);
    columns << quoteIdentifier(schema::RowIdColumn) +
                   QStringLiteral(" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                .arg(quoteIdentifier(Table), columns.join(QLatin1String(", "))),
            QStringLiteral("CREATE INDEX IF NOT EXISTS 修改记录_学号 ON 修改记录 (学号)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS 修改记录_时间 ON 修改记录 (时间)")};
}

} // namespace data::history
