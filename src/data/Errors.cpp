#include "data/Errors.h"

#include "schema/Schema.h"

#include <QRegularExpression>
#include <QSqlError>


namespace data {

namespace {

int engineCode(const QSqlError& error) {
    bool ok = false;
    // 2067, for example, is 8 * 256 + 19 and becomes 19. A native code that is not a number, an
    // empty one included, becomes the general Error.
    const int code = error.nativeErrorCode().toInt(&ok);
    // Extended result codes carry the primary code in their low byte.
    return ok ? (code & 0xff) : ErrorCode::Error;
}

// Returns the first capture group, or an empty text when nothing matches, which callers take as
// "not this wording". The pattern is read as Latin-1 and so must stay ASCII, though the text
// searched may hold Chinese names. Matching here is case-sensitive, unlike the contains() tests in
// the functions below.
QString captured(const QString& text, const char* pattern) {
    const QRegularExpressionMatch m = QRegularExpression(QLatin1String(pattern)).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

namespace {

// A unique violation is a form's own duplicate only on the key that form checks: the server's
// unique indexes of those keys by name (in any language the server writes its messages), the
// file's engine by the table and columns it names ("UNIQUE constraint failed: 学生.学号").
const schema::UniqueKey* violatedKey(const QString& engine, bool server) {
    for (const schema::UniqueKey& key : schema::uniqueKeys()) {
        if (server) {
            if (engine.contains(QLatin1Char('"') + key.index + QLatin1Char('"')))
                return &key;
            continue;
        }
        QStringList columns;
        for (const QString& column : key.columns)
            columns << key.table + QLatin1Char('.') + column;
        if (captured(engine, "UNIQUE constraint failed: ([^\\n]*)").trimmed() ==
            columns.join(QLatin1String(", ")))
            return &key;
    }
    return nullptr;
}

QString duplicateText(const schema::UniqueKey& key) {
    return QStringLiteral("数据库拒绝了这一行:表“%1”中已有相同的一行(可能是另一位用户刚刚添加的)。")
        .arg(key.table);
}

// Any other unique violation is not what the clerk typed: on a server most likely a row
// numbered ahead of the table's identity by someone who wrote to the database directly.
ErrorItem foreignUniqueViolation(const QString& engine, bool server) {
    if (!server) {
        const QString columns = captured(engine, "UNIQUE constraint failed: ([^\\n]*)").trimmed();
        return ErrorItem{ErrorCode::Constraint,
                         QStringLiteral("数据库拒绝了这一行:它与已有的一行在一个不是本程序设的唯一约束"
                                        "%1上重复,这不是输入的内容重复。数据库文件可能被别的程序"
                                        "改动过:请管理员运行 taruvio-admin check 检查它。")
                             .arg(columns.isEmpty() ? QString()
                                                    : QStringLiteral("(%1)").arg(columns))};
    }
    const QString constraint = captured(engine, "\"([^\"]+)\"");
    const QString table = constraint.endsWith(QLatin1String("_pkey"))
                              ? constraint.chopped(int(qstrlen("_pkey")))
                              : QString();
    const QString what =
        !table.isEmpty()
            ? QStringLiteral("表“%1”中已有同一编号(%2)的一行").arg(table, schema::RowIdColumn)
        : constraint.isEmpty()
            ? QStringLiteral("它与已有的一行在一个唯一约束上重复")
            : QStringLiteral("它与已有的一行在唯一约束“%1”上重复").arg(constraint);
    return ErrorItem{ErrorCode::Constraint,
                     QStringLiteral("数据库服务器拒绝了这次保存:%1。这不是输入的内容重复:服务器上"
                                    "的编号或约束可能被人直接改动过,以后的保存也可能这样失败。"
                                    "没有保存任何内容。请管理员运行 taruvio-admin check --server "
                                    "检查数据库,并按它所说的修复。")
                         .arg(what)};
}

} // namespace


bool isDuplicate(const DbError& error) {
    // Looks through the whole list, because number() shows only the first item.
    for (const ErrorItem& item : error.items())
        if (item.number == ErrorCode::Duplicate)
            return true;
    return false;
}


ErrorItem describeSqlError(const QSqlError& error, Engine kind, const QString& role) {
    if (kind == Engine::PostgreSQL) {
        // The server's catalogue refusing a second table of one name is no key of the program's.
        const QString engine =
            error.databaseText().isEmpty() ? error.text() : error.databaseText();
        if (error.nativeErrorCode() == QLatin1String("23505") &&
            !engine.contains(QLatin1String("unique constraint \"pg_"), Qt::CaseInsensitive)) {
            if (const schema::UniqueKey* key = violatedKey(engine, true))
                return ErrorItem{ErrorCode::Duplicate, duplicateText(*key)};
            return foreignUniqueViolation(engine, true);
        }
        return describeServerError(error, role);
    }
    const int code = engineCode(error);
    const QString engine = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    QString text;
    // SQLITE_IOERR_WRITE: the system refused a write. The engine reports a full disk as such
    // only when the write returns ENOSPC; a quota or a file-size limit arrives as this one.
    constexpr int IoErrorWrite = 778;
    if (error.nativeErrorCode().toInt() == ErrorCode::Duplicate) {
        if (const schema::UniqueKey* key = violatedKey(engine, false))
            return ErrorItem{ErrorCode::Duplicate, duplicateText(*key)};
        return foreignUniqueViolation(engine, false);
    }
    if (error.nativeErrorCode().toInt() == IoErrorWrite)
        return ErrorItem{code, QStringLiteral("写入数据库文件 db5.mdb 失败:磁盘可能已满,或超出了"
                                              "磁盘配额。请腾出磁盘空间后重试。")};
    switch (code) {
    case ErrorCode::Busy:
    case ErrorCode::Locked:
        text = QStringLiteral(
            "数据库文件正被另一个程序使用(已锁定)。请稍后重试,或关闭另一个使用它的程序。");
        break;
    case ErrorCode::ReadOnly:
        text = QStringLiteral("数据库文件是只读的,不能保存。请检查 db5.mdb 及其所在目录的写权限。");
        break;
    case ErrorCode::Full:
        text = QStringLiteral("磁盘已满,不能保存。请腾出磁盘空间后重试。");
        break;
    case ErrorCode::Corrupt:
    case ErrorCode::NotADatabase:
        text = QStringLiteral("数据库文件 db5.mdb 已损坏,或不是本程序的数据库。请从备份恢复。");
        break;
    case ErrorCode::CantOpen:
    case ErrorCode::IoError:
    case ErrorCode::Permission:
        text = QStringLiteral(
            "不能读写数据库文件 db5.mdb。请检查文件及其所在目录是否存在、是否有读写权限。");
        break;
    case ErrorCode::Constraint:
        if (engine.contains(QLatin1String("CHECK"), Qt::CaseInsensitive))
            text = QStringLiteral("数据库拒绝了这个值:列中只能保存数字。");
        else
            text = QStringLiteral("数据库拒绝了这一行(违反约束)。");
        break;
    default: {
        const QString table = captured(engine, "no such table: ([^\\s]+)");
        const QString column = captured(engine, "no such column: ([^\\s]+)");
        const QString missingColumn = captured(engine, "has no column named ([^\\s]+)");
        if (!table.isEmpty())
            text = QStringLiteral("数据库中没有表“%1”。db5.mdb 可能不是本程序的数据库,或已被改动。")
                       .arg(table);
        else if (!column.isEmpty() || !missingColumn.isEmpty())
            text = QStringLiteral("数据库中没有列“%1”。db5.mdb 可能不是本程序的数据库,或已被改动。")
                       .arg(column.isEmpty() ? missingColumn : column);
        else if (engine.contains(QLatin1String("syntax error"), Qt::CaseInsensitive))
            text = QStringLiteral("查询语句有语法错误。");
        else
            text = QStringLiteral("数据库操作失败。");
        break;
    }
    }
    return ErrorItem{code, text};
}

// Wraps the single described item in a DbError, ready to be thrown.
DbError toDbError(const QSqlError& error, Engine engine, const QString& role) {
    return DbError(QList{describeSqlError(error, engine, role)});
}

} // namespace data
