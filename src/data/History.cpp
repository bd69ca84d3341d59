/*
 * Turns the before and after values of a saved row into one log row, inserts it through the
 * caller's connection, and checks stored rows for sense. A change goes through begin(),
 * ensureTable(), rowEntry() and write() on one connection, and the caller ends the transaction.
 * table() fixes the column order that the CREATE, INSERT and SELECT texts are built from, and
 * insertValues() and rowProblem() follow it by position. The acting user's name is the state
 * shared by the whole process, so it has to be set before the first write for rows to carry it.
 */
#include "data/History.h"

#include "data/Connection.h"
#include "data/Values.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <pwd.h>
#include <unistd.h>

namespace data::history {

namespace {

// Guards g_user, which stays empty until setUser() is called.
QMutex g_userMutex;
QString g_user;

// rowEntry() leaves this column out for the super user table, while rowProblem() reports it in a
// row of any table, so both must use the same name.
const QString Password = QStringLiteral("Password");
const QString UserName = QStringLiteral("UserName");
// The order is that of keyFields in rowEntry(), which pairs the two by index.
const QStringList KeyColumns = {QStringLiteral("学号"), QStringLiteral("课程号"),
                                QStringLiteral("课程名称")};

// Numbers of every listed type become a JSON double, so 85 and 85.0 are written alike; any other
// type is stored as its display text.
QJsonValue jsonValue(const QVariant& v) {
    if (v.isNull())
        return QJsonValue(QJsonValue::Null);
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return QJsonValue(v.toDouble());
    default:
        return QJsonValue(displayText(v));
    }
}

// Null equals only null, so clearing a field to null counts as a change even where the old text
// was empty. Two numbers compare by value, whatever their types: an int 3 and a double 3.0 are the
// same. A number against text falls back to the display texts.
bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    const QJsonValue x = jsonValue(a);
    const QJsonValue y = jsonValue(b);
    if (x.isDouble() && y.isDouble())
        return x.toDouble() == y.toDouble();
    return displayText(a) == displayText(b);
}

// An empty object gives a null string rather than "{}", which textOrNull() then binds as NULL.
QString jsonText(const QJsonObject& values) {
    if (values.isEmpty())
        return QString();
    return QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact));
}

// Tests for null, not for empty: an empty but non-null string is bound as text, so callers wanting
// NULL must pass a null QString.
QVariant textOrNull(const QString& text) {
    return text.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

} // namespace

// rowProblem() accepts only the operations in this list, so a new one must be added here as well
// as to its table name rules.
const QStringList& operations() {
    static const QStringList all = {Added,         Changed,        Deleted,
                                    PasswordChanged, PasswordHashed, SheetImported,
                                    AccessImported,  Restored};
    return all;
}

// The order here is a contract: insertValues() lists its values in it, and rowProblem() reads
// cells by position, one further along because checkQuery() puts the row number first. Moving or
// adding a column means changing both.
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

bool tracks(const QString& tableName) {
    return tableName == schema::Students || tableName == schema::Courses ||
           tableName == schema::Grades || tableName == schema::SuperUsers;
}

QStringList fileStatements() {
    QStringList columns;
    for (const schema::Column& c : table().columns)
        columns << quoteIdentifier(c.name) + QLatin1Char(' ') + c.declaredType;
    // Goes between single quotes in the trigger text without escaping, so it must not contain a
    // single quote.
    const QString refusal = QStringLiteral("修改记录只能添加,不能修改或删除");
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                .arg(quoteIdentifier(Table), columns.join(QLatin1String(", "))),
            QStringLiteral("CREATE INDEX IF NOT EXISTS 修改记录_学号 ON 修改记录 (学号)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS 修改记录_时间 ON 修改记录 (时间)"),
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS 修改记录_不能修改 BEFORE UPDATE ON "
                           "修改记录 BEGIN SELECT RAISE(ABORT, '%1'); END")
                .arg(refusal),
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS 修改记录_不能删除 BEFORE DELETE ON "
                           "修改记录 BEGIN SELECT RAISE(ABORT, '%1'); END")
                .arg(refusal)};
}

QStringList serverStatements() {
    QStringList columns;
    for (const schema::Column& c : table().columns)
        columns << quoteIdentifier(c.name) + QLatin1Char(' ') + schema::serverColumnType(c);
    // The server assigns this number itself and insertStatement() does not name it; checkQuery()
    // sorts by it, as it does by rowid on a file.
    columns << quoteIdentifier(schema::RowIdColumn) +
                   QStringLiteral(" bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY");
    return {QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
                .arg(quoteIdentifier(Table), columns.join(QLatin1String(", "))),
            QStringLiteral("CREATE INDEX IF NOT EXISTS 修改记录_学号 ON 修改记录 (学号)"),
            QStringLiteral("CREATE INDEX IF NOT EXISTS 修改记录_时间 ON 修改记录 (时间)")};
}

void setUser(const QString& name) {
    const QMutexLocker locker(&g_userMutex);
    g_user = name;
}

QString user() {
    const QMutexLocker locker(&g_userMutex);
    return g_user;
}

// Uses the effective account, falling back to its numeric id when the system has no name for it.
// Root reached through sudo by li gives "taruvio-admin (root, sudo li)".
QString adminUser() {
    QString account;
    if (const passwd* pw = ::getpwuid(::geteuid()))
        account = QString::fromLocal8Bit(pw->pw_name);
    else
        account = QString::number(::geteuid());
    // Run through sudo, the account that asked for it says who it was.
    const QString asked = qEnvironmentVariable("SUDO_USER");
    if (::geteuid() == 0 && !asked.isEmpty() && asked != account)
        account += QStringLiteral(", sudo ") + asked;
    return QStringLiteral("taruvio-admin (%1)").arg(account);
}

// rowProblem() expects exactly this pattern, so the two change together. With its fixed width and
// the largest unit first, sorting the text sorts by time.
QString now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

std::optional<Entry> rowEntry(const QString& tableName, const QStringList& columns,
                              const QVector<QVariant>& before, const QVector<QVariant>& after,
                              bool adding, bool deleting) {
    Entry entry;
    entry.table = tableName;
    entry.operation = adding ? Added : deleting ? Deleted : Changed;
    const bool accounts = tableName == schema::SuperUsers;
    bool passwordChanged = false;
    for (int i = 0; i < columns.size(); ++i) {
        const QString& column = columns.at(i);
        // value() gives a null variant past the end, which is what lets an add pass an empty
        // before and a delete an empty after.
        const QVariant old = before.value(i);
        const QVariant now = after.value(i);
        const bool differs = !adding && !deleting && !sameValue(old, now);
        // Only the fact of a change is kept, and the column is skipped before either value can
        // reach the entry. For an add or a delete differs is false, so nothing is noted.
        if (accounts && column == Password) {
            passwordChanged = differs;
            continue;
        }
        // A new row's and a deleted row's empty columns say nothing.
        if (adding) {
            if (!now.isNull())
                entry.newValues.insert(column, jsonValue(now));
        } else if (deleting) {
            if (!old.isNull())
                entry.oldValues.insert(column, jsonValue(old));
        }
        else if (differs) {
            entry.oldValues.insert(column, jsonValue(old));
            entry.newValues.insert(column, jsonValue(now));
        }
    }
    // A password change wins over other edits in the same save, whose old and new values still
    // stay in the entry. With no password change and no differing field there is nothing to
    // record.
    if (entry.operation == Changed) {
        if (passwordChanged)
            entry.operation = PasswordChanged;
        else if (entry.newValues.isEmpty())
            return std::nullopt;
    }
    // A name that did not change was dropped by the loop above, so it is put back among the new
    // values. A delete needs no such step, as its old values hold the name.
    if (accounts && !entry.newValues.contains(UserName) && !deleting) {
        // The account a changed password belongs to.
        const int at = int(columns.indexOf(UserName));
        if (at >= 0)
            entry.newValues.insert(UserName, jsonValue(after.value(at)));
    }
    // A delete has only its former values. A change is filed under the keys it ends with: a
    // student renumbered from 1001 to 1002 is found under 1002, with 1001 among the old values.
    const QVector<QVariant>& keys = deleting ? before : after;
    QString* const keyFields[] = {&entry.studentNumber, &entry.courseNumber, &entry.courseName};
    for (int k = 0; k < KeyColumns.size(); ++k) {
        const int at = int(columns.indexOf(KeyColumns.at(k)));
        if (at >= 0 && !keys.value(at).isNull())
            *keyFields[k] = displayText(keys.value(at));
    }
    return entry;
}

QString insertStatement() {
    QStringList columns;
    for (const schema::Column& c : table().columns)
        columns << quoteIdentifier(c.name);
    // One placeholder for each column of table(), nine at present; insertValues() must return as
    // many.
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(quoteIdentifier(Table), columns.join(QLatin1String(", ")),
             QStringList(columns.size(), QStringLiteral("?")).join(QLatin1String(", ")));
}

QVariantList insertValues(const Entry& entry) {
    QString who = user();
    // rowProblem() reports a row without a user, so a write before any setUser() gets this marker
    // instead of an empty name.
    if (who.isEmpty())
        who = QStringLiteral("(未登录)");
    return {now(),
            who,
            textOrNull(entry.table.isEmpty() ? QString() : entry.table),
            entry.operation,
            textOrNull(entry.studentNumber),
            textOrNull(entry.courseNumber),
            textOrNull(entry.courseName),
            textOrNull(jsonText(entry.oldValues)),
            textOrNull(jsonText(entry.newValues))};
}

// A returned error leaves the transaction open; the caller has to roll it back so that the change
// is not kept without its row.
QString write(QSqlDatabase& db, const Entry& entry) {
    QSqlQuery q(db);
    if (!q.prepare(insertStatement()))
        return q.lastError().text();
    for (const QVariant& v : insertValues(entry))
        q.addBindValue(v);
    if (!q.exec())
        return q.lastError().text();
    return QString();
}

bool present(const QSqlDatabase& db) {
    return db.tables(QSql::Tables).contains(Table);
}

QString missingOnServer() {
    return QStringLiteral("服务器数据库中还没有修改记录表,为了不留下没有记录的修改,没有保存。"
                          "请管理员以所有者运行 taruvio-admin init --server 地址 --clerks "
                          "职员角色(见 docs/server.md)建立它,再重试。");
}

QString begin(QSqlDatabase& db) {
    if (schema::isServer(db))
        return db.transaction() ? QString() : db.lastError().text();
    // On SQLite db.transaction() issues a plain BEGIN, which takes no write lock until the first
    // write, hence the explicit statement. The driver's commit and rollback still end it.
    QSqlQuery q(db);
    return q.exec(QStringLiteral("BEGIN IMMEDIATE")) ? QString() : q.lastError().text();
}

QString ensureTable(QSqlDatabase& db) {
    if (schema::isServer(db))
        return present(db) ? QString() : missingOnServer();
    // Stops at the first statement that fails. SQLite creates tables and triggers inside the
    // transaction, so the caller's rollback also removes those already made.
    QSqlQuery q(db);
    for (const QString& statement : fileStatements())
        if (!q.exec(statement))
            return q.lastError().text();
    return QString();
}

// ORDER BY 1 sorts by the row number, giving the order of insertion even where the clock was set
// back. The cells then come as rowProblem() reads them: 0 the number, 1 to 9 the columns of
// table().
QString checkQuery(bool server) {
    QStringList columns{server ? quoteIdentifier(schema::RowIdColumn) : QStringLiteral("rowid")};
    for (const schema::Column& c : table().columns)
        columns << quoteIdentifier(c.name);
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY 1")
        .arg(columns.join(QLatin1String(", ")), quoteIdentifier(Table));
}

std::optional<QString> rowProblem(const QVariantList& row) {
    const QString number = row.value(0).toString();
    const QString time = row.value(1).toString();
    const QString who = row.value(2).toString();
    const QString tableName = row.value(3).toString();
    const QString operation = row.value(4).toString();
    const auto problem = [&](const QString& what) {
        // Both arguments go into one arg() call, so a "%1" or "%2" inside a cell's quoted text is
        // not taken for a placeholder.
        return QStringLiteral("修改记录第 %1 行%2").arg(number, what);
    };
    static const QRegularExpression timeShape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    // The pattern checks the shape and the parse checks the date: 2024-02-30 10:00:00 fits the
    // first but fails the second.
    if (!timeShape.match(time).hasMatch() ||
        !QDateTime::fromString(time, QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid())
        return problem(QStringLiteral("的时间“%1”不是 YYYY-MM-DD HH:MM:SS").arg(time));
    if (who.isEmpty())
        return problem(QStringLiteral("没有写明用户"));
    if (!operations().contains(operation))
        return problem(QStringLiteral("的操作“%1”不是本程序记录的操作").arg(operation));
    const bool rowOperation =
        operation == Added || operation == Changed || operation == Deleted;
    const bool accountOperation = operation == PasswordChanged || operation == PasswordHashed;
    const bool wholeDatabase = operation == AccessImported || operation == Restored;
    // Row operations and sheet imports must name a tracked table, password operations the super
    // user table, and whole-database operations none, which insertValues() stores as NULL.
    if ((rowOperation && !tracks(tableName)) ||
        (accountOperation && tableName != schema::SuperUsers) ||
        (operation == SheetImported && !tracks(tableName)) || (wholeDatabase && !tableName.isEmpty()))
        return problem(QStringLiteral("的表名“%1”与操作“%2”不相符").arg(tableName, operation));
    QJsonObject values[2];
    for (int i = 0; i < 2; ++i) {
        // Cells 8 and 9 are the old and the new values; a NULL or empty one leaves its object
        // empty for the test after the loop.
        const QVariant cell = row.value(8 + i);
        if (cell.isNull() || cell.toString().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(cell.toString().toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return problem(QStringLiteral("的%1不是 JSON 对象").arg(i ? QStringLiteral("新值")
                                                                     : QStringLiteral("旧值")));
        values[i] = doc.object();
        if (values[i].contains(Password))
            return problem(QStringLiteral("记录了密码(列 Password),密码和它的散列值都不应写入修改记录"));
    }
    // Only a plain change needs both sides, as rowEntry() fills them together. An add has new
    // values only, a delete old ones only, and a password change may hold just the account's name.
    if (operation == Changed && (values[0].isEmpty() || values[1].isEmpty()))
        return problem(QStringLiteral("缺少“%1”应有的旧值或新值").arg(operation));
    return std::nullopt;
}

} // namespace data::history
