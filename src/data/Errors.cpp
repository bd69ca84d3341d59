#include "data/Errors.h"

#include <QRegularExpression>
#include <QSqlError>

namespace data {

DbError::DbError(int number, const QString& description)
    : DbError(QList{ErrorItem{number, description}}) {}

DbError::DbError(QList<ErrorItem> items) : m_items(std::move(items)) {
    QStringList lines;
    for (const ErrorItem& item : m_items)
        lines << QString::number(item.number) + QLatin1Char(':') + item.description;
    m_what = lines.join(QLatin1Char('\n')).toUtf8();
}

int DbError::number() const {
    return m_items.isEmpty() ? 0 : m_items.first().number;
}

QString DbError::description() const {
    return m_items.isEmpty() ? QString() : m_items.first().description;
}

namespace {

int engineCode(const QSqlError& error) {
    bool ok = false;
    const int code = error.nativeErrorCode().toInt(&ok);
    // Extended result codes carry the primary code in their low byte.
    return ok ? (code & 0xff) : ErrorCode::Error;
}

QString captured(const QString& text, const char* pattern) {
    const QRegularExpressionMatch m = QRegularExpression(QLatin1String(pattern)).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

ErrorItem describeSqlError(const QSqlError& error) {
    const int code = engineCode(error);
    const QString engine = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    QString text;
    // SQLITE_IOERR_WRITE: the system refused a write. The engine reports a full disk as such
    // only when the write returns ENOSPC; a quota or a file-size limit arrives as this one.
    constexpr int IoErrorWrite = 778;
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

DbError toDbError(const QSqlError& error) {
    return DbError(QList{describeSqlError(error)});
}

} // namespace data
