// Typed numbers and dates: the conversions raise nothing but DbError, a number the grammar takes
// is the number its plain decimal form names (so it falls in the same band), and a date comes
// back normalised and valid.
#include "Check.h"

#include "data/Errors.h"
#include "data/Values.h"
#include "grades/GradeBands.h"

#include <QDate>
#include <QString>

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The plain decimal a number text writes, by our own reading of the grammar: blanks and a plus
// sign dropped, "0" before a bare point, no point without a fraction. Empty when the text is
// not in the grammar.
std::string plainDecimal(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    std::string out;
    qsizetype i = begin;
    if (i < end && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) {
        if (text.at(i) == QLatin1Char('-'))
            out += '-';
        ++i;
    }
    std::string whole;
    std::string fraction;
    bool point = false;
    for (; i < end; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('.') && !point)
            point = true;
        else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            (point ? fraction : whole) += char(c.unicode());
        else
            return {};
    }
    if (whole.empty() && fraction.empty())
        return {};
    out += whole.empty() ? "0" : whole;
    if (!fraction.empty())
        out += "." + fraction;
    return out;
}

std::optional<QString> band(double score) {
    return grades::bandWord(score);
}

void checkNumber(const QString& text) {
    const std::optional<double> parsed = data::parseDecimal(text);
    const std::string plain = plainDecimal(text);
    if (!parsed) {
        // Refused: not in the grammar, or beyond what a double holds.
        if (!plain.empty()) {
            double value = 0;
            const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
            FUZZ_CHECK(result.ec != std::errc() || !std::isfinite(value));
        }
        return;
    }
    FUZZ_CHECK(std::isfinite(*parsed));
    FUZZ_CHECK(!plain.empty());
    double value = 0;
    const auto result = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    FUZZ_CHECK(result.ec == std::errc() && result.ptr == plain.data() + plain.size());
    FUZZ_CHECK(band(*parsed) == band(value));
    // The plain form parses to the same number, and the score rule bands it the same way.
    const std::optional<double> again = data::parseDecimal(QString::fromStdString(plain));
    FUZZ_CHECK(again && band(*again) == band(*parsed));
    if (const std::optional<QString> word = band(*parsed))
        FUZZ_CHECK(grades::checkRemark(text, *word).matches);
}

void checkDate(const QString& text) {
    const std::optional<QString> parsed = data::parseDate(text);
    if (!parsed)
        return;
    // Only blanks around the date: nothing else is dropped.
    for (QChar c : data::trimBlanks(text))
        FUZZ_CHECK((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                   c == QLatin1Char('/'));
    FUZZ_CHECK(parsed->size() == 10);
    FUZZ_CHECK(QDate::fromString(*parsed, QStringLiteral("yyyy-MM-dd")).isValid());
    FUZZ_CHECK(data::parseDate(*parsed) == parsed);
}

void checkConversion(const QString& text, data::ColumnType type) {
    QVariant value;
    try {
        value = data::convertForColumn(text, type, QStringLiteral("列"));
    } catch (const data::DbError& error) {
        FUZZ_CHECK(type != data::ColumnType::Text);
        FUZZ_CHECK(error.number() == data::ErrorCode::Mismatch);
        return;
    }
    switch (type) {
    case data::ColumnType::Text:
        FUZZ_CHECK(value.toString() == text);
        break;
    case data::ColumnType::Number:
        FUZZ_CHECK(value.toDouble() == data::parseDecimal(text).value());
        break;
    case data::ColumnType::Date:
        FUZZ_CHECK(value.toString() == data::parseDate(text).value());
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks how the rest becomes text: UTF-8 as typed, or UTF-16 code units as
    // they are, so that lone surrogates reach the parsers too.
    QString text;
    if (data[0] & 1) {
        std::u16string units((size - 1) / 2, u'\0');
        std::memcpy(units.data(), data + 1, units.size() * 2);
        text = QString::fromStdU16String(units);
    } else {
        text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1),
                                 static_cast<qsizetype>(size - 1));
    }
    checkNumber(text);
    checkDate(text);
    for (data::ColumnType type :
         {data::ColumnType::Text, data::ColumnType::Number, data::ColumnType::Date})
        checkConversion(text, type);
    data::columnTypeFromDeclared(text);
    return 0;
}
