/*
 * Records who changed which row, how and when, and keeps the records in a SQLite file linked by
 * hashes. A caller opens a transaction with begin(), builds an Entry with rowEntry() and passes it
 * to write(), which on a server inserts it plainly and on a file goes through Chain.
 * Chain::start() reads where the file's history ends, creating or upgrading it first where needed,
 * and Chain::next() numbers and hashes each row after the one before. The second half of the work
 * is reading back: checkQuery() and rowProblem() test stored rows, words() and studentName() turn
 * them into text for a person. Functions returning a QString error give an empty text on success,
 * and the caller commits or rolls back.
 */
#include "data/History.h"

#include "data/Connection.h"
#include "data/Values.h"
#include "schema/Versions.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMutex>
#include <QRegularExpression>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <limits>
#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace data::history {

namespace {

// Guards g_user, which setUser() and user() may reach from different threads.
QMutex g_userMutex;
QString g_user;

const QString Password = QStringLiteral("Password");
const QString UserName = QStringLiteral("UserName");
// In the order of the keyFields array in rowEntry(), which pairs the two by position.
const QStringList KeyColumns = {QStringLiteral("学号"), QStringLiteral("课程号"),
                                QStringLiteral("课程名称")};

// Numbers of each listed type become a JSON double, exact for whole numbers up to 2^53; other
// types are kept as their display text.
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

// Decides whether a column counts as changed. Null equals only Null, so Null and an empty text
// differ. Two numbers compare by value, so an integer 85 equals a double 85.0; otherwise the
// display texts are compared, which lets a number match the same number held as text.
bool sameValue(const QVariant& a, const QVariant& b) {
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    const QJsonValue x = jsonValue(a);
    const QJsonValue y = jsonValue(b);
    if (x.isDouble() && y.isDouble())
        return x.toDouble() == y.toDouble();
    return displayText(a) == displayText(b);
}

// An object without values gives a null string, not "{}", so that textOrNull() stores Null for it.
QString jsonText(const QJsonObject& values) {
    if (values.isEmpty())
        return QString();
    return QString::fromUtf8(QJsonDocument(values).toJson(QJsonDocument::Compact));
}

// The Null is built from the type because in Qt 6 a QVariant holding a null QString does not
// itself count as null. An empty but not null string stays a text.
QVariant textOrNull(const QString& text) {
    return text.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(text);
}

} // namespace

// The list rowProblem() accepts. An operation written to the history but not added here would be
// reported as unknown when the rows are checked.
const QStringList& operations() {
    static const QStringList all = {Added,         Changed,        Deleted,
                                    PasswordChanged, PasswordHashed, SheetImported,
                                    AccessImported,  Restored,       Upgraded};
    return all;
}

// rowProblem() also relies on this: a row that records an add, a change, a delete or a sheet
// import must name one of these tables.
bool tracks(const QString& tableName) {
    return tableName == schema::Students || tableName == schema::Courses ||
           tableName == schema::Grades || tableName == schema::SuperUsers ||
           tableName == schema::SchoolDetails;
}

// The hash covers the row's number, its columns in table order and the previous row's hash, so
// changing one row no longer fits the hashes after it. Number 7 with the columns "ab" and Null is
// hashed as "taruvio-history-1;7;T2:ab;N;" followed by the previous hash. Changing this layout
// would make stored hashes disagree with recomputed ones.
QString rowHash(qint64 number, const QVariantList& columns, const QString& previous) {
    // Each field with its length, so no two rows' fields run together into the same bytes.
    QByteArray text = "taruvio-history-1;" + QByteArray::number(number) + ';';
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const QVariant& v = columns.at(i);
        // A column the table gained later counts only when it holds a value: the rows written
        // before it read it as Null and keep the 散列 they were written with.
        if (v.isNull() && i >= OriginalColumnCount)
            continue;
        // Null is marked apart from an empty text, which gives "T0:;".
        if (v.isNull()) {
            text += "N;";
            continue;
        }
        // The length written is that of the UTF-8 bytes, not of the characters: 学号 counts as 6.
        const QByteArray bytes = v.toString().toUtf8();
        text += 'T' + QByteArray::number(bytes.size()) + ':' + bytes + ';';
    }
    // The previous value is hexadecimal digits, empty for a first row, or the ASCII gap mark made
    // in Chain::start(), so Latin-1 loses nothing.
    text += previous.toLatin1();
    return QString::fromLatin1(
        QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

void setUser(const QString& name) {
    const QMutexLocker locker(&g_userMutex);
    g_user = name;
}

QString user() {
    const QMutexLocker locker(&g_userMutex);
    return g_user;
}

// The name for changes made from the command line, taken from the effective user; an id without a
// passwd entry is shown as its number. Root reached through sudo by the account office gives
// "taruvio-admin (root, sudo office)".
QString adminUser() {
    QString account;
    if (const passwd* pw = ::getpwuid(::geteuid()))
        account = QString::fromLocal8Bit(pw->pw_name);
    else
        account = QString::number(::geteuid());
    // Run through sudo, the account that asked for it says who it was.
    const QString asked = qEnvironmentVariable("SUDO_USER");
    // SUDO_USER counts only while running as root, and is left out where it would repeat the
    // account's own name.
    if (::geteuid() == 0 && !asked.isEmpty() && asked != account)
        account += QStringLiteral(", sudo ") + asked;
    return QStringLiteral("taruvio-admin (%1)").arg(account);
}

// Local time, in the form rowProblem() requires of a stored row.
QString now() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Compares a row before and after a save, both given in the order of columns. Returns nothing when
// a change altered no column, so the caller has nothing to record. An add keeps only new values, a
// delete only old ones, and a change both, for just the columns that differ.
std::optional<Entry> rowEntry(const QString& tableName, const QStringList& columns,
                              const QVector<QVariant>& before, const QVector<QVariant>& after,
                              bool adding, bool deleting) {
    Entry entry;
    entry.table = tableName;
    entry.operation = adding ? Added : deleting ? Deleted : Changed;
    const bool accounts = tableName == schema::SuperUsers;
    bool passwordChanged = false;
    int i = -1;
    for (const QString& column : columns) {
        // Counted at the top of the loop, because the password branch leaves the round early.
        ++i;
        // value() gives an invalid QVariant past the end, which reads as Null, so the side that
        // does not exist may be passed as an empty vector.
        const QVariant old = before.value(i);
        const QVariant now = after.value(i);
        const bool differs = !adding && !deleting && !sameValue(old, now);
        // The password's values go into neither object; just the fact that it changed is kept. On
        // an add or a delete differs is false, so the operation stays as it is.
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
    // A password change takes precedence: if another column changed in the same save, the
    // operation is PasswordChanged and that column's values stay in the entry.
    if (entry.operation == Changed) {
        if (passwordChanged)
            entry.operation = PasswordChanged;
        else if (entry.newValues.isEmpty())
            return std::nullopt;
    }
    if (accounts && !entry.newValues.contains(UserName) && !deleting) {
        // The account a changed password belongs to.
        const int at = int(columns.indexOf(UserName));
        if (at >= 0)
            entry.newValues.insert(UserName, jsonValue(after.value(at)));
    }
    // A deleted row is known by its old keys, others by their new ones. If a save changes 学号 from
    // 1 to 2, the key field holds 2 and the 1 is found in the old values.
    const QVector<QVariant>& keys = deleting ? before : after;
    QString* const keyFields[] = {&entry.studentNumber, &entry.courseNumber, &entry.courseName};
    for (int k = 0; k < KeyColumns.size(); ++k) {
        const int at = int(columns.indexOf(KeyColumns.at(k)));
        // A key that the table lacks or that is Null leaves its field unset, which insertValues()
        // stores as Null.
        if (at >= 0 && !keys.value(at).isNull())
            *keyFields[k] = displayText(keys.value(at));
    }
    return entry;
}

// The plain insert for a server, without hash and number. Its placeholders follow table().columns,
// and insertValues() must give its values in that same order.
QString insertStatement() {
    QStringList columns;
    for (const schema::Column& c : table().columns)
        columns << quoteIdentifier(c.name);
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
        .arg(quoteIdentifier(Table), columns.join(QLatin1String(", ")),
             QStringList(columns.size(), QStringLiteral("?")).join(QLatin1String(", ")));
}

// One value for each history column, in table order. rowProblem() reads them back by position, one
// place further on because the row number comes first. The time is taken at this call, so the list
// must be built once and that same list both hashed and written.
QVariantList insertValues(const Entry& entry) {
    QString who = user();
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

// Opens no transaction itself: called within the one that holds the change, the record is kept or
// rolled back together with it. On a file the end of the chain is read afresh for each entry.
QString write(QSqlDatabase& db, const Entry& entry) {
    if (!schema::isServer(db)) {
        const Run run = runOn(db);
        Chain chain;
        QString error = chain.start(run);
        // The result can be ignored because a failed run fills error, and error is empty until
        // then.
        if (error.isEmpty())
            run(Chain::statement(), chain.next(entry), &error);
        return error;
    }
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

// Gives one row of two booleans. The first says whether the history table exists. The second says
// whether 学生 has the history trigger, not disabled, while belonging to someone other than the
// signed-in role. to_regclass gives Null for a missing table instead of failing, so the query also
// works on an empty database.
QString serverStateQuery() {
    return QStringLiteral(
               "SELECT to_regclass('修改记录') IS NOT NULL, EXISTS (SELECT 1 FROM pg_trigger t "
               "JOIN pg_class c ON c.oid = t.tgrelid WHERE c.oid = to_regclass('学生') AND "
               "t.tgname = '%1' AND t.tgenabled <> 'D' AND pg_get_userbyid(c.relowner) <> "
               "session_user)")
        .arg(ServerTrigger);
}

namespace {

// Held inside a function so that it is constructed at first use, whatever order the program's
// globals are initialised in.
BeforeUpgrade& beforeUpgrade() {
    static BeforeUpgrade before;
    return before;
}

} // namespace

void setBeforeUpgrade(BeforeUpgrade before) {
    beforeUpgrade() = std::move(before);
}

// Calls the function set by setBeforeUpgrade() when a file is of an older version than this
// program writes. That function returns an empty text to let the save go on, or the reason it
// could not do its work, which stops the save. Servers, current files and programs that set no
// function pass straight through.
QString prepareUpgrade(const QSqlDatabase& db) {
    if (schema::isServer(db) || !beforeUpgrade())
        return QString();
    QString error;
    const std::optional<int> version = schema::readVersion(runOn(db), false, &error);
    if (!version)
        return error;
    if (*version >= schema::CurrentVersion)
        return QString();
    const QString refused = beforeUpgrade()();
    if (refused.isEmpty())
        return QString();
    // The reason is filled in last, so a percent sign and digit inside it, as in a file name, are
    // not taken for a placeholder.
    return QStringLiteral("这个数据库是旧的第 %1 版,保存前要先备份再升级到第 %2 版,但备份没有成功,"
                          "所以没有保存:%3")
        .arg(*version)
        .arg(schema::CurrentVersion)
        .arg(refused);
}

// The upgrade step runs before the transaction is opened, so its function works on a file this
// connection has not yet locked for writing.
QString begin(QSqlDatabase& db) {
    if (schema::isServer(db))
        return db.transaction() ? QString() : db.lastError().text();
    if (const QString refused = prepareUpgrade(db); !refused.isEmpty())
        return refused;
    QSqlQuery q(db);
    // IMMEDIATE takes SQLite's write lock at once. No other writer can then add a history row
    // between reading the end of the chain and inserting after it, and a busy file is reported
    // before anything is changed.
    return q.exec(QStringLiteral("BEGIN IMMEDIATE")) ? QString() : q.lastError().text();
}

// On a file the chain is started just for what that does on the way: creating the table, upgrading
// an older file or refusing one whose triggers are gone. A server's table is not created here,
// only looked for.
QString ensureTable(QSqlDatabase& db) {
    if (schema::isServer(db))
        return present(db) ? QString() : missingOnServer();
    Chain chain;
    return chain.start(runOn(db));
}

// The row number comes first, as rowProblem() expects, and sorts the rows in the order they were
// chained.
QString checkQuery(bool server) {
    QStringList columns{server ? quoteIdentifier(schema::RowIdColumn) : QStringLiteral("rowid")};
    for (const schema::Column& c : table().columns)
        columns << quoteIdentifier(c.name);
    return QStringLiteral("SELECT %1 FROM %2 ORDER BY 1")
        .arg(columns.join(QLatin1String(", ")), quoteIdentifier(Table));
}

// Checks one row as checkQuery() reads it and returns the first problem found, or nothing when the
// row is in order. It looks at the row by itself; hashes are not compared here.
std::optional<QString> rowProblem(const QVariantList& row) {
    const QString number = row.value(0).toString();
    const QString time = row.value(1).toString();
    const QString who = row.value(2).toString();
    const QString tableName = row.value(3).toString();
    const QString operation = row.value(4).toString();
    const auto problem = [&](const QString& what) {
        return QStringLiteral("修改记录第 %1 行%2").arg(number, what);
    };
    static const QRegularExpression timeShape(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
    // Both tests are needed: 2024-02-30 10:00:00 has the right shape, and only reading it as a
    // date turns it down.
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
    const bool wholeDatabase =
        operation == AccessImported || operation == Restored || operation == Upgraded;
    // What was done decides which table may stand beside it: a tracked table for row changes and
    // sheet imports, the accounts table for passwords, and none at all for an operation on the
    // whole database.
    if ((rowOperation && !tracks(tableName)) ||
        (accountOperation && tableName != schema::SuperUsers) ||
        (operation == SheetImported && !tracks(tableName)) || (wholeDatabase && !tableName.isEmpty()))
        return problem(QStringLiteral("的表名“%1”与操作“%2”不相符").arg(tableName, operation));
    // Index 0 holds the old values from cell 8, index 1 the new ones from cell 9. An empty cell
    // leaves its object empty, which the last check counts as missing.
    QJsonObject values[2];
    for (int i = 0; i < 2; ++i) {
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
    // Required of Changed alone: an add has no old values, a delete no new ones, and a password
    // change may record just the user name.
    if (operation == Changed && (values[0].isEmpty() || values[1].isEmpty()))
        return problem(QStringLiteral("缺少“%1”应有的旧值或新值").arg(operation));
    return std::nullopt;
}

namespace {

const QString Empty = QStringLiteral("(空)");

// A value column as written: nothing (Null or empty) is an empty object; a text that is not a
// JSON object gives nothing.
std::optional<QJsonObject> valuesOf(const QVariant& cell) {
    if (cell.isNull() || cell.toString().isEmpty())
        return QJsonObject();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(cell.toString().toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

// Null and a key the object does not hold both end in the default branch and read as (空).
QString valueWords(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Double:
        return displayText(QVariant(value.toDouble()));
    case QJsonValue::String:
        return value.toString().isEmpty() ? Empty : value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("是") : QStringLiteral("否");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
        return Empty;
    }
}

QString label(const QString& column) {
    return column == UserName ? QStringLiteral("用户名") : column;
}

// The columns of both objects in the table's own order, then any others as the objects hold
// them.
QStringList orderedKeys(const QString& tableName, const QJsonObject& a, const QJsonObject& b) {
    QStringList keys;
    for (const schema::Table& t : schema::tables())
        if (t.name == tableName)
            for (const schema::Column& c : t.columns)
                if (a.contains(c.name) || b.contains(c.name))
                    keys << c.name;
    for (const QJsonObject* o : {&a, &b})
        for (auto it = o->begin(); it != o->end(); ++it)
            if (!keys.contains(it.key()))
                keys << it.key();
    return keys;
}

// The fields that name a row of each table, for an add or a delete.
QStringList keyFieldsOf(const QString& tableName) {
    if (tableName == schema::Students)
        return {QStringLiteral("学号"), QStringLiteral("名字"), QStringLiteral("班级")};
    if (tableName == schema::Courses)
        return {QStringLiteral("课程号"), QStringLiteral("课程名称"), QStringLiteral("授课老师")};
    if (tableName == schema::Grades)
        return {QStringLiteral("学号"), QStringLiteral("课程号"), QStringLiteral("课程名称"),
                QStringLiteral("成绩"), QStringLiteral("备注")};
    if (tableName == schema::SuperUsers)
        return {UserName};
    return {};
}

// Names a row by its key fields, leaving out those the record does not hold, since empty columns
// are not recorded on an add or delete. Where none is left, or the table has no key fields listed,
// the recorded columns are shown instead. 课程号 C1 with 课程名称 数学 reads "课程号 C1 课程名称 数学".
QString fieldsWords(const QString& tableName, const QJsonObject& values) {
    QStringList fields = keyFieldsOf(tableName);
    fields.removeIf([&](const QString& f) { return !values.contains(f); });
    if (fields.isEmpty())
        fields = orderedKeys(tableName, values, {});
    QStringList parts;
    for (const QString& f : fields)
        parts << label(f) + QLatin1Char(' ') + valueWords(values.value(f));
    return parts.join(QLatin1Char(' '));
}

// Takes a value out of the row's values for a sentence.
QString take(QJsonObject& values, const QString& key) {
    const QJsonValue v = values.take(key);
    return v.isUndefined() ? QString() : valueWords(v);
}

// Whatever a sentence did not say, so nothing of a row goes unshown.
QString rest(const QString& tableName, const QJsonObject& older, const QJsonObject& newer) {
    QStringList parts;
    for (const QJsonObject* o : {&older, &newer})
        for (const QString& key : orderedKeys(tableName, *o, {}))
            parts << label(key) + QLatin1Char(' ') + valueWords(o->value(key));
    return parts.join(QStringLiteral(";"));
}

// Takes its own copies of both objects, because take() empties them as the sentence grows. What is
// left at the end is added by rest(), so an operation without a branch here still shows its
// values. A sheet import with 文件 a.xlsx and 工作表 Sheet1 reads "从表格 a.xlsx 的工作表 Sheet1 导入".
QString sentence(const QString& tableName, const QString& operation, QJsonObject older,
                 QJsonObject newer) {
    QStringList parts;
    if (operation == PasswordChanged || operation == PasswordHashed) {
        const QString who = take(newer, UserName);
        if (operation == PasswordChanged)
            parts << (who.isEmpty() ? QStringLiteral("修改了密码")
                                    : QStringLiteral("修改了用户 %1 的密码").arg(who));
        else
            parts << (who.isEmpty() ? QStringLiteral("密码改存为散列,密码没有变")
                                    : QStringLiteral("用户 %1 的密码改存为散列,密码没有变").arg(who));
    } else if (operation == SheetImported) {
        const QString file = take(newer, QStringLiteral("文件"));
        const QString sheet = take(newer, QStringLiteral("工作表"));
        const QString rows = take(newer, QStringLiteral("行数"));
        QString text = QStringLiteral("从表格");
        if (!file.isEmpty())
            text += QLatin1Char(' ') + file;
        if (!sheet.isEmpty())
            text += QStringLiteral(" 的工作表 ") + sheet;
        text += QStringLiteral(" 导入");
        if (!rows.isEmpty())
            text += QStringLiteral(" %1 行").arg(rows);
        parts << text;
    } else if (operation == AccessImported) {
        const QString file = take(newer, QStringLiteral("文件"));
        const QString database = take(newer, QStringLiteral("数据库"));
        const QString kept = take(older, QStringLiteral("原来的数据库备份为"));
        QString text = QStringLiteral("从 %1 导入").arg(file.isEmpty() ? Empty : file);
        if (!database.isEmpty())
            text += QStringLiteral(",建立 ") + database;
        parts << text;
        if (!kept.isEmpty())
            parts << QStringLiteral("原来的数据库备份为 ") + kept;
    } else if (operation == Restored) {
        const QString backup = take(newer, QStringLiteral("备份"));
        const QString database = take(newer, QStringLiteral("数据库"));
        const QString kept = take(older, QStringLiteral("原来的数据库保存为"));
        QString text = QStringLiteral("从备份 %1 恢复").arg(backup.isEmpty() ? Empty : backup);
        if (!database.isEmpty())
            text += QStringLiteral(" ") + database;
        parts << text;
        if (!kept.isEmpty())
            parts << QStringLiteral("原来的数据库保存为 ") + kept;
    } else if (operation == Upgraded) {
        // These keys must match the ones upgradeEntry() writes; a key renamed there would still be
        // shown, but only as a bare name and value.
        const QString chained = take(newer, QStringLiteral("修改记录"));
        const QString rows = take(newer, QStringLiteral("行数"));
        const QString triggers = take(newer, QStringLiteral("重新建立的触发器"));
        if (!chained.isEmpty())
            parts << QStringLiteral("修改记录") + chained +
                         (rows.isEmpty() ? QString() : QStringLiteral(",原有 %1 行").arg(rows));
        if (!triggers.isEmpty())
            parts << QStringLiteral("重新建立了触发器 ") + triggers;
        // An entry from upgradeVersion() has none of the three keys, so it gets this general
        // phrase and rest() adds its 版本 and 新添.
        if (parts.isEmpty())
            parts << QStringLiteral("升级了数据库");
    }
    const QString others = rest(tableName, older, newer);
    if (!others.isEmpty())
        parts << others;
    return parts.join(QStringLiteral(";"));
}

} // namespace

// The text shown for one history row. If either value column does not hold a JSON object, both are
// shown raw, so a damaged row can still be read.
QString words(const QString& tableName, const QString& operation, const QVariant& oldValues,
              const QVariant& newValues) {
    const std::optional<QJsonObject> older = valuesOf(oldValues);
    const std::optional<QJsonObject> newer = valuesOf(newValues);
    if (!older || !newer) {
        const auto raw = [](const QVariant& cell) {
            return cell.isNull() || cell.toString().isEmpty() ? Empty : cell.toString();
        };
        return QStringLiteral("旧值 %1;新值 %2").arg(raw(oldValues), raw(newValues));
    }
    if (operation == Added)
        return QStringLiteral("新增:") + fieldsWords(tableName, *newer);
    if (operation == Deleted)
        return QStringLiteral("删除:") + fieldsWords(tableName, *older);
    if (operation != Changed)
        return sentence(tableName, operation, *older, *newer);
    QStringList parts;
    // The three texts are filled in by one call, so a value that itself contains "%3" is shown as
    // it stands. A column recorded on one side only reads (空) on the other.
    for (const QString& key : orderedKeys(tableName, *older, *newer))
        parts << QStringLiteral("%1 %2 → %3")
                     .arg(label(key), valueWords(older->value(key)), valueWords(newer->value(key)));
    return parts.join(QStringLiteral(";"));
}

// The new name is preferred, so a renamed student appears under the later one; a deleted row has
// just the old. A change that left 名字 alone does not record it and gives an empty text.
QString studentName(const QString& tableName, const QVariant& oldValues,
                    const QVariant& newValues) {
    if (tableName != schema::Students)
        return QString();
    for (const QVariant* cell : {&newValues, &oldValues}) {
        const std::optional<QJsonObject> values = valuesOf(*cell);
        if (values && values->value(QStringLiteral("名字")).isString() &&
            !values->value(QStringLiteral("名字")).toString().isEmpty())
            return values->value(QStringLiteral("名字")).toString();
    }
    return QString();
}

// Wraps a connection as a function that runs one statement and returns its rows. Copies of the
// returned Run share one store of prepared queries, which lasts until the last copy is gone.
Run runOn(const QSqlDatabase& db) {
    // Statements prepared once for as long as the run lives (the upgrade inserts row by row).
    auto prepared = std::make_shared<QHash<QString, QSqlQuery>>();
    // Returns nothing on failure and an empty list for a statement without rows. error must not be
    // null; it is written on failure alone, so callers start with an empty text and may test just
    // that afterwards.
    return [db, prepared](const QString& sql, const QVariantList& values,
                          QString* error) -> std::optional<QList<QVariantList>> {
        // A server prepares no statement that changes the schema (an upgrade's steps): one
        // without values runs as it is.
        if (values.isEmpty() && schema::isServer(db)) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (!q.exec(sql)) {
                *error = q.lastError().text();
                return std::nullopt;
            }
            QList<QVariantList> rows;
            while (q.next()) {
                QVariantList row;
                for (int c = 0; c < q.record().count(); ++c)
                    row << q.value(c);
                rows << row;
            }
            return rows;
        }
        // Prepared queries are found by their exact SQL text, so a repeated insert is parsed once.
        auto it = prepared->find(sql);
        if (it == prepared->end()) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (!q.prepare(sql)) {
                *error = q.lastError().text();
                return std::nullopt;
            }
            it = prepared->insert(sql, q);
        }
        QSqlQuery& q = it.value();
        // Binds by position, replacing the values of the statement's previous run, so callers pass
        // a value for each placeholder.
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec()) {
            *error = q.lastError().text();
            return std::nullopt;
        }
        QList<QVariantList> rows;
        const int width = q.record().count();
        while (q.next()) {
            QVariantList row;
            row.reserve(width);
            for (int c = 0; c < width; ++c)
                row << q.value(c);
            rows << row;
        }
        // next() returns false both at the end of the rows and when reading fails; without this
        // test a broken read would pass for a short result.
        if (q.lastError().isValid()) {
            *error = q.lastError().text();
            return std::nullopt;
        }
        // Releases the cached statement's hold on the table. SQLite refuses to drop a table that a
        // statement is still reading, and chainOlderTable() drops the one its cached SELECT has
        // just read.
        q.finish();
        return rows;
    };
}

// Reads the table's columns and triggers in one query: 'column' rows come from the table, the
// others from sqlite_master with their SQL. Whether the hash column is there tells a chained table
// from an older one.
std::optional<FileState> fileState(const Run& run, QString* error) {
    const std::optional<QList<QVariantList>> rows = run(
        QStringLiteral("SELECT 'column', name, NULL FROM pragma_table_info('修改记录') UNION ALL "
                       "SELECT type, name, sql FROM sqlite_master WHERE type = 'trigger' AND "
                       "tbl_name = '修改记录'"),
        {}, error);
    if (!rows)
        return std::nullopt;
    FileState state;
    bool table = false, chained = false;
    QHash<QString, QString> triggers;
    for (const QVariantList& row : *rows) {
        if (row.value(0).toString() == QLatin1String("column")) {
            table = true;
            if (row.value(1).toString() == HashColumn)
                chained = true;
        } else {
            triggers.insert(row.value(1).toString(), row.value(2).toString());
        }
    }
    if (!table)
        return state;
    state.form = chained ? FileState::Form::Chained : FileState::Form::Older;
    // The stored SQL must equal the expected text exactly, so a trigger that was edited is listed
    // along with one that was dropped.
    for (const Trigger& t : fileTriggers())
        if (triggers.value(t.name) != t.statement)
            state.missingTriggers << t.name;
    return state;
}

QString triggersGone(const QStringList& names) {
    return QStringLiteral("数据库文件中保护修改记录的触发器(%1)不见了或被改动过:有人用别的工具改过"
                          "这个文件,修改记录可能已被改写。为了不在这样的修改记录后面接着记录,"
                          "没有保存。请管理员运行 sudo taruvio-admin check 查看哪些记录不对,"
                          "再运行 sudo taruvio-admin upgrade 重新建立触发器,然后重试。")
        .arg(names.join(QStringLiteral("、")));
}

namespace {

// The rows of an older table, a page at a time, copied into the chained one with their numbers
// and contents as they are. Returns the error text, empty on success.
QString chainOlderTable(const Run& run, qint64* copied) {
    const QString building = QStringLiteral("修改记录_链式");
    QString error;
    QStringList columns;
    for (const schema::Column& c : table().columns)
        columns << quoteIdentifier(c.name);
    const QString names = columns.join(QLatin1String(", "));
    // Removes a table of the working name if there is one, so the copy starts empty.
    if (!run(QStringLiteral("DROP TABLE IF EXISTS ") + quoteIdentifier(building), {}, &error) ||
        !run(fileTableStatement(building), {}, &error))
        return error;
    // Each page continues after the last number read, which holds at most 1000 rows in memory and
    // skips over gaps in the numbering.
    const QString read = QStringLiteral("SELECT rowid, %1 FROM 修改记录 WHERE rowid > ? ORDER BY "
                                        "rowid LIMIT 1000")
                             .arg(names);
    const QString insert =
        QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (%5)")
            .arg(quoteIdentifier(building), names, quoteIdentifier(HashColumn),
                 quoteIdentifier(NumberColumn),
                 QStringList(columns.size() + 2, QStringLiteral("?")).join(QLatin1String(", ")));
    // Starting from the smallest number lets rows numbered zero or below be copied too.
    qint64 after = std::numeric_limits<qint64>::min();
    QString previous;
    *copied = 0;
    for (;;) {
        const std::optional<QList<QVariantList>> page = run(read, {after}, &error);
        if (!page)
            return error;
        if (page->isEmpty())
            break;
        for (const QVariantList& row : *page) {
            const qint64 number = row.value(0).toLongLong();
            // Without the leading row number these are the plain columns, as rowHash() expects
            // them. Hash and number are appended after hashing, in the order the insert names
            // them.
            QVariantList values = row.mid(1);
            previous = rowHash(number, values, previous);
            values << previous << number;
            if (!run(insert, values, &error))
                return error;
            after = number;
            ++*copied;
        }
    }
    // The old table takes its indexes and triggers with it when dropped, which frees their names
    // for the statements below.
    if (!run(QStringLiteral("DROP TABLE 修改记录"), {}, &error) ||
        !run(QStringLiteral("ALTER TABLE %1 RENAME TO 修改记录").arg(quoteIdentifier(building)), {},
             &error))
        return error;
    for (const QString& statement : fileIndexStatements() + fileTriggerStatements())
        if (!run(statement, {}, &error))
            return error;
    return QString();
}

// Leaves the table name unset, as rowProblem() demands for an upgrade. The row count is recorded
// only when rows were chained, and the trigger names only when there are some.
Entry upgradeEntry(qint64 chainedRows, bool chained, const QStringList& triggersMade) {
    Entry entry;
    entry.operation = Upgraded;
    if (chained) {
        entry.newValues.insert(QStringLiteral("修改记录"), QStringLiteral("改为链式(每行带散列)"));
        entry.newValues.insert(QStringLiteral("行数"), double(chainedRows));
    }
    if (!triggersMade.isEmpty())
        entry.newValues.insert(QStringLiteral("重新建立的触发器"),
                               triggersMade.join(QStringLiteral("、")));
    return entry;
}

} // namespace

// Raises the schema and then records it in the history. The order matters on a file:
// Chain::start() calls this function for an older version, so the schema must already be current
// when the chain is started below.
QString upgradeVersion(const Run& run, int from, bool server) {
    QString error = schema::upgrade(run, from, server);
    if (!error.isEmpty())
        return error;
    Entry entry;
    entry.operation = Upgraded;
    entry.newValues.insert(QStringLiteral("版本"),
                           QStringLiteral("第 %1 版升级到第 %2 版").arg(from).arg(schema::CurrentVersion));
    entry.newValues.insert(QStringLiteral("新添"), schema::upgradeChanges(from).join(QStringLiteral("、")));
    if (server) {
        run(insertStatement(), insertValues(entry), &error);
        return error;
    }
    Chain chain;
    error = chain.start(run);
    if (error.isEmpty())
        run(Chain::statement(), chain.next(entry), &error);
    return error;
}

// Must succeed before next() is used. It leaves m_number and m_hash at the last number used and
// the value the next row is chained to; for a new table these are 0 and an empty text.
QString Chain::start(const Run& run) {
    QString error;
    // The first write into a file of an older version brings it to this one, in the write's
    // own transaction; a newer one this program does not write.
    const std::optional<int> version = schema::readVersion(run, false, &error);
    if (!version)
        return error;
    if (*version > schema::CurrentVersion)
        return schema::newerVersionRefusal(*version);
    if (*version < schema::CurrentVersion) {
        // upgradeVersion() has written its own row through another Chain, so the state is read
        // again from the beginning to continue after it.
        error = upgradeVersion(run, *version, false);
        return error.isEmpty() ? start(run) : error;
    }
    const std::optional<FileState> state = fileState(run, &error);
    if (!state)
        return error;
    m_number = 0;
    m_hash.clear();
    switch (state->form) {
    case FileState::Form::Missing:
        // A file made before the history gains it at its first change.
        for (const QString& statement : fileStatements())
            if (!run(statement, {}, &error))
                return error;
        return QString();
    case FileState::Form::Older: {
        // Refused before the copy, since the copy creates fresh triggers and would hide that the
        // old ones were missing or altered.
        if (!state->missingTriggers.isEmpty())
            return triggersGone(state->missingTriggers);
        // A file of an older version: its rows are chained as they are, in the first change's
        // own transaction, and the history says so; the office goes on without a step of the
        // administrator's.
        qint64 copied = 0;
        error = chainOlderTable(run, &copied);
        if (!error.isEmpty())
            return error;
        // The table is now chained, so this second call reads the end of the copied rows.
        error = start(run);
        if (!error.isEmpty())
            return error;
        // Written through this same chain, so the caller's next() follows on the upgrade's row.
        run(statement(), next(upgradeEntry(copied, true, {})), &error);
        return error;
    }
    case FileState::Form::Chained:
        break;
    }
    if (!state->missingTriggers.isEmpty())
        return triggersGone(state->missingTriggers);
    // A deleted newest row leaves its number used: the sequence remembers it.
    const std::optional<QList<QVariantList>> head = run(
        QStringLiteral("SELECT (SELECT seq FROM sqlite_sequence WHERE name = '修改记录'), "
                       "(SELECT 序号 FROM 修改记录 ORDER BY 序号 DESC LIMIT 1), "
                       "(SELECT 散列 FROM 修改记录 ORDER BY 序号 DESC LIMIT 1)"),
        {}, &error);
    if (!head)
        return error;
    if (!head->isEmpty()) {
        // With rows 1 to 5 written and 4 and 5 deleted, used is 5 and newest 3: the next row gets
        // number 6 and is chained to "deleted-4-5" instead of the hash of row 3. In a table that
        // never held a row both are 0 and the hash is empty.
        const QVariantList& row = head->first();
        const qint64 used = row.value(0).toLongLong();
        const qint64 newest = row.value(1).toLongLong();
        m_number = std::max(used, newest);
        // Where the newest rows were deleted the next row is not chained across the gap, so that
        // check goes on showing it once a save has followed.
        m_hash = used > newest ? QStringLiteral("deleted-%1-%2").arg(newest + 1).arg(used)
                               : row.value(2).toString();
    }
    return QString();
}

// Built once. Hash and number come after the table's columns, the order in which next() appends
// them.
QString Chain::statement() {
    static const QString text = [] {
        QStringList columns;
        for (const schema::Column& c : table().columns)
            columns << quoteIdentifier(c.name);
        columns << quoteIdentifier(HashColumn) << quoteIdentifier(NumberColumn);
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(quoteIdentifier(Table), columns.join(QLatin1String(", ")),
                 QStringList(columns.size(), QStringLiteral("?")).join(QLatin1String(", ")));
    }();
    return text;
}

// Moves the chain on before the row is written, so each result must be inserted, in the order
// given. After a failed insert the chain is ahead of the table and has to be started again.
QVariantList Chain::next(const Entry& entry) {
    QVariantList values = insertValues(entry);
    ++m_number;
    m_hash = rowHash(m_number, values, m_hash);
    values << m_hash << m_number;
    return values;
}

// Repairs triggers and chains an older table on request, where Chain::start() refuses a file whose
// triggers are missing. It opens no transaction; a caller that finds an error set must undo what
// was already done.
UpgradeResult upgradeFile(const Run& run) {
    UpgradeResult result;
    const std::optional<FileState> state = fileState(run, &result.error);
    if (!state)
        return result;
    if (state->form == FileState::Form::Missing) {
        result.noTable = true;
        return result;
    }
    // A trigger of the right name that does something else goes first.
    for (const QString& name : state->missingTriggers)
        if (!run(QStringLiteral("DROP TRIGGER IF EXISTS ") + quoteIdentifier(name), {},
                 &result.error))
            return result;
    if (state->form == FileState::Form::Older) {
        result.error = chainOlderTable(run, &result.chainedRows);
        if (!result.error.isEmpty())
            return result;
        result.chained = true;
    } else {
        // Only the triggers found missing are created here; an older table gets the full set in
        // chainOlderTable().
        for (const QString& statement : fileTriggerStatements(state->missingTriggers))
            if (!run(statement, {}, &result.error))
                return result;
    }
    result.triggersMade = state->missingTriggers;
    // Nothing was altered, so no row is added to the history.
    if (!result.chained && result.triggersMade.isEmpty())
        return result;
    // The chain can be started only now: with a trigger still missing, start() would refuse.
    Chain chain;
    result.error = chain.start(run);
    if (result.error.isEmpty())
        run(Chain::statement(),
            chain.next(upgradeEntry(result.chainedRows, result.chained, result.triggersMade)),
            &result.error);
    return result;
}

} // namespace data::history
