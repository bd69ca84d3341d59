/*
 * Turns typed text into column values and stored values back into text. The declared type picks a
 * ColumnType, by which convertForColumn chooses a parser; the parsers answer nothing for text they
 * refuse, and convertForColumn makes that a DbError. displayText goes the other way, and
 * equalsText compares by it.
 */
#include "data/Values.h"

#include "data/Errors.h"

#include <QDate>
#include <QRegularExpression>

#include <cmath>

namespace data {

ColumnType columnTypeFromDeclared(const QString& declaredType) {
    const QString t = declaredType.toUpper();
    // Matches anywhere in the upper-cased name: "bigint" holds INT and is a Number, while
    // "varchar(20)" matches nothing and stays Text.
    if (t.contains(QLatin1String("DATE")) || t.contains(QLatin1String("TIME")))
        return ColumnType::Date;
    static const char* const numeric[] = {"INT", "REAL", "FLOA", "DOUB", "NUM", "DEC", "CURRENCY"};
    for (const char* n : numeric)
        if (t.contains(QLatin1String(n)))
            return ColumnType::Number;
    return ColumnType::Text;
}

std::optional<double> parseDecimal(const QString& text) {
    // \z, not $: $ would also match before a final line break.
    static const QRegularExpression grammar(
        QStringLiteral("^[ \\t]*([+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+))[ \\t]*\\z"));
    const QRegularExpressionMatch m = grammar.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = m.captured(1).toDouble(&ok);
    // The grammar keeps out exponents and "nan", but hundreds of digits pass it and overflow a
    // double.
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString trimBlanks(const QString& text) {
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

std::optional<QString> parseDate(const QString& text) {
    static const QRegularExpression grammar(
        QStringLiteral("^[ \\t]*([0-9]{4})[-/]([0-9]{1,2})[-/]([0-9]{1,2})[ \\t]*\\z"));
    const QRegularExpressionMatch m = grammar.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // The grammar checks only the shape; QDate refuses 2023-2-30, and 2008/9/1 comes out as
    // 2008-09-01.
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    return date.toString(QStringLiteral("yyyy-MM-dd"));
}

QString quotedInMessage(const QString& text) {
    constexpr qsizetype Shown = 40;
    if (text.size() <= Shown)
        return text;
    qsizetype cut = Shown;
    // A character outside the BMP takes two QChars; when the cut falls between them, 39 are kept
    // rather than half a character.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut) + QStringLiteral("…");
}

QVariant convertForColumn(const QString& text, ColumnType type, const QString& column) {
    switch (type) {
    case ColumnType::Text:
        return text;
    case ColumnType::Number:
        // Empty text does not parse and throws too, so a caller wanting Null must not pass it
        // here.
        if (const auto value = parseDecimal(text))
            return *value;
        // Both arguments go into one arg call, so a "%2" in the typed text is not replaced.
        throw DbError(ErrorCode::Mismatch, QStringLiteral("“%1”不是有效的数字,不能保存到“%2”中。")
                                               .arg(quotedInMessage(text), column));
    case ColumnType::Date:
        if (const auto value = parseDate(text))
            return *value;
        throw DbError(
            ErrorCode::Mismatch,
            QStringLiteral(
                "“%1”不是有效的日期,不能保存到“%2”中。日期应写成 YYYY-MM-DD,例如 2008-09-01。")
                .arg(quotedInMessage(text), column));
    }
    return text;
}

QString displayText(const QVariant& value) {
    if (value.isNull())
        return QString();
    if (value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        // Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3, and 85.0 as 85.
        return QString::number(d, 'g', 15);
    }
    return value.toString();
}

bool equalsText(const QVariant& value, const QString& text) {
    // Without the Null test, a Null would equal the empty text, as displayText gives that for it.
    return !value.isNull() && displayText(value) == text;
}

} // namespace data
