/*
 * Decides how each column of a table read from the Access file is stored in the new database, then
 * turns the cells into values of that form. plan() runs once per table and fixes a target column
 * for each source column; convert() then takes each cell with its target column. A value that
 * cannot be converted comes back as nullopt with the cause in reason, not as an exception, so
 * importAccessFile can gather the bad rows of all tables before it gives up or skips them. Date
 * cells pass through accessDate, whether the column holds dates or text.
 */
#include "accessimport/ImportSteps.h"

#include "accessimport/MdbFrames.h"
#include "data/Values.h"
#include "schema/Schema.h"

#include <QDate>
#include <QTime>

#include <cmath>
#include <optional>

namespace admin::importing {

namespace {

using mdb::Value;

// The file's own types, as the new file declares them.
std::pair<QString, Kind> typeFor(quint8 type) {
    switch (type) {
    case mdb::TypeBool:
        return {QStringLiteral("BOOLEAN"), Kind::Boolean};
    case mdb::TypeByte:
    case mdb::TypeInt:
    case mdb::TypeLongInt:
    case mdb::TypeComplex:
        return {QStringLiteral("INTEGER"), Kind::Integer};
    case mdb::TypeFloat:
    case mdb::TypeDouble:
        return {QStringLiteral("REAL"), Kind::Real};
    case mdb::TypeMoney:
        return {QStringLiteral("CURRENCY"), Kind::Decimal};
    case mdb::TypeNumeric:
        return {QStringLiteral("DECIMAL"), Kind::Decimal};
    case mdb::TypeDateTime:
        return {QStringLiteral("DATE"), Kind::Date};
    case mdb::TypeBinary:
    case mdb::TypeOle:
        return {QStringLiteral("BLOB"), Kind::Blob};
    default:
        return {QStringLiteral("TEXT"), Kind::Text};
    }
}

// The name must be exactly that of a schema table or of the history table: any other reaches
// Q_UNREACHABLE, which is undefined behaviour, not an error. importAccessFile keeps to this by
// looking its tables up under those names.
const data::schema::Table& schemaTable(const QString& name) {
    for (const data::schema::Table& t : data::schema::tables())
        if (t.name == name)
            return t;
    if (name == data::history::Table)
        return data::history::table();
    Q_UNREACHABLE();
}

// Needed because plan() makes UserName and Password text whatever type the file gave them: a user
// name stored as the integer 1001 becomes "1001". Fifteen digits print a double of 0.1 as 0.1,
// where seventeen would show its binary rounding.
std::optional<QString> asText(const Value& value, QString& reason) {
    switch (value.kind) {
    case mdb::CellText:
        return QString::fromUtf8(value.bytes);
    case mdb::CellInteger:
        return QString::number(value.integer);
    case mdb::CellReal:
        return QString::number(value.real, 'g', 15);
    case mdb::CellDateTime:
        return accessDate(value.real, false, reason);
    default:
        reason = QStringLiteral("不是文本");
        return std::nullopt;
    }
}

} // namespace

// The result keeps the file's column order, with the missing schema columns after it. A column's
// source is its index into the cells of every row, so the two must stay in step.
TablePlan plan(const mdb::TableData& source, QStringList& notes) {
    const data::schema::Table& schema = schemaTable(source.name);
    TablePlan result;
    result.name = schema.name;
    QList<bool> present(schema.columns.size(), false);
    for (int i = 0; i < source.columns.size(); ++i) {
        const mdb::Column& column = source.columns.at(i);
        TargetColumn target;
        target.name = column.name;
        target.source = i;
        std::tie(target.declaredType, target.kind) = typeFor(column.type);
        for (int s = 0; s < schema.columns.size(); ++s) {
            const data::schema::Column& known = schema.columns.at(s);
            // Access compares column names without regard to letter case, and so does SQLite.
            if (known.name.compare(column.name, Qt::CaseInsensitive) != 0)
                continue;
            present[s] = true;
            // The tests use the schema's spelling, so a file column "username" is still
            // recognised. The schema's declared type replaces the file's, which lets scores kept
            // as text become numbers.
            if (known.name == QStringLiteral("成绩")) {
                target.declaredType = known.declaredType;
                target.kind = Kind::Score;
            } else if (known.name == QLatin1String("UserName")) {
                target.declaredType = known.declaredType;
                target.kind = Kind::UserName;
            } else if (known.name == QLatin1String("Password")) {
                target.declaredType = known.declaredType;
                target.kind = Kind::Password;
            } else if (target.kind == Kind::Date) {
                // Only a column the file itself types as a date gets here. A schema date column
                // the file holds as text stays TEXT, and its cells are copied as they are.
                target.declaredType = known.declaredType;
                target.dateOnly = true;
            }
        }
        result.columns << target;
    }
    // A column the forms need and the file lacks is added, empty, so the program can run on it.
    for (int s = 0; s < schema.columns.size(); ++s) {
        if (present.at(s))
            continue;
        // No source index is set for an added column; importAccessFile writes null wherever source
        // is negative.
        const data::schema::Column& known = schema.columns.at(s);
        TargetColumn target;
        target.name = known.name;
        target.declaredType = known.declaredType;
        target.kind = data::columnTypeFromDeclared(known.declaredType) == data::ColumnType::Date
                          ? Kind::Date
                          : Kind::Text;
        result.columns << target;
        notes << QStringLiteral("文件中的表“%1”没有列“%2”,已在新数据库中补上这一列(值为空)。")
                     .arg(schema.name, known.name);
    }
    return result;
}

std::optional<QString> accessDate(double days, bool dateOnly, QString& reason) {
    // NaN compares false with any bound, so it needs its own test. The bound is wider than the
    // years 1 to 9999 and only keeps the cast and addDays in range; the exact check follows below.
    if (!std::isfinite(days) || std::fabs(days) > 4.0e6) {
        reason = QStringLiteral("日期超出范围");
        return std::nullopt;
    }
    // The fraction counts forward from midnight even before 1899-12-30, so the day is truncated,
    // not floored: -1.25 gives day -1 and 21600 seconds, which is 1899-12-29 06:00:00.
    const double whole = std::trunc(days);
    qint64 seconds = std::llround(std::fabs(days - whole) * 86400.0);
    QDate date = QDate(1899, 12, 30).addDays(qint64(whole));
    // Rounding can fill the day: 1.999999 gives 86400 seconds, which becomes midnight of
    // 1900-01-01. Without the carry, the time would wrap to 00:00:00 on the wrong day.
    if (seconds >= 86400) {
        date = date.addDays(1);
        seconds -= 86400;
    }
    // Checked after the carry, which can push the last moment of 9999 into the year 10000.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999) {
        reason = QStringLiteral("日期超出范围(公元 1 年至 9999 年)");
        return std::nullopt;
    }
    const QString text = date.toString(QStringLiteral("yyyy-MM-dd"));
    if (seconds == 0)
        return text;
    // The row is refused rather than the time silently dropped.
    if (dateOnly) {
        reason = QStringLiteral("日期中带有时刻,本程序的日期列只存日期");
        return std::nullopt;
    }
    return text + QLatin1Char(' ') +
           QTime(0, 0).addSecs(int(seconds)).toString(QStringLiteral("HH:mm:ss"));
}

// A null cell gives an optional holding a null QVariant, which is a success; nullopt means the row
// is bad. Paths that succeed must leave reason empty, since importAccessFile shares one reason
// across a row and counts the row as bad once it has text.
std::optional<QVariant> convert(const Value& value, const TargetColumn& column, QString& reason) {
    if (value.kind == mdb::CellNull)
        return QVariant();
    switch (column.kind) {
    case Kind::Text:
    case Kind::UserName:
    case Kind::Password:
        if (auto text = asText(value, reason))
            return QVariant(*text);
        return std::nullopt;
    case Kind::Score:
        if (value.kind == mdb::CellInteger)
            return QVariant(double(value.integer));
        // SQLite would store NaN as null, so a score that is not finite is refused instead of
        // vanishing.
        if (value.kind == mdb::CellReal && std::isfinite(value.real))
            return QVariant(value.real);
        if (value.kind == mdb::CellText)
            if (const auto number = data::parseDecimal(QString::fromUtf8(value.bytes)))
                return QVariant(*number);
        reason = QStringLiteral("不是有效的数字");
        return std::nullopt;
    case Kind::Date:
        if (value.kind == mdb::CellDateTime) {
            if (auto text = accessDate(value.real, column.dateOnly, reason))
                return QVariant(*text);
            return std::nullopt;
        }
        reason = QStringLiteral("不是日期");
        return std::nullopt;
    case Kind::Integer:
    case Kind::Boolean:
        if (value.kind == mdb::CellInteger)
            return QVariant(value.integer);
        reason = QStringLiteral("不是整数");
        return std::nullopt;
    case Kind::Real:
        if (value.kind == mdb::CellReal && std::isfinite(value.real))
            return QVariant(value.real);
        if (value.kind == mdb::CellInteger)
            return QVariant(double(value.integer));
        reason = QStringLiteral("不是有效的数字");
        return std::nullopt;
    case Kind::Decimal:
        // Exact decimal text; the column's numeric affinity stores it as a number.
        if (value.kind == mdb::CellText)
            return QVariant(QString::fromUtf8(value.bytes));
        reason = QStringLiteral("不是有效的数字");
        return std::nullopt;
    case Kind::Blob:
        if (value.kind == mdb::CellBytes)
            return QVariant(value.bytes);
        reason = QStringLiteral("不是二进制数据");
        return std::nullopt;
    }
    // Every case above returns, so only a Kind without a case lands here. The row still counts as
    // bad, because importAccessFile puts the column name into reason.
    return std::nullopt;
}

} // namespace admin::importing
