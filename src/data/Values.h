#pragma once

#include <QString>
#include <QVariant>

#include <optional>

namespace data {

// How a column's declared type makes the layer convert the text it is given.
enum class ColumnType { Text, Number, Date };

ColumnType columnTypeFromDeclared(const QString& declaredType);

// The one decimal-number grammar of the program: blanks around ignored, an optional sign,
// digits with an optional point and fraction (".5" and "5." included). The score rule and
// the conversion of a number column both use it, so a score the rule accepts is stored as
// exactly the number it tested.
std::optional<double> parseDecimal(const QString& text);

// The text with the blanks (spaces and tabs) at either end removed, as the look-ups compare
// typed values; blanks inside are kept.
QString trimBlanks(const QString& text);

// A calendar date written YYYY-MM-DD (month and day may have one digit, "/" may separate),
// blanks around ignored; the result is the normalised YYYY-MM-DD text.
std::optional<QString> parseDate(const QString& text);

// The typed text as a refusal quotes it: enough to recognise (40 characters), never so long
// that the box or the line showing it outgrows the screen.
QString quotedInMessage(const QString& text);

// Converts a text given for a column to the value stored; throws DbError (Mismatch) with a
// description naming the column when the text does not convert.
QVariant convertForColumn(const QString& text, ColumnType type, const QString& column);

// What a box or a grid cell shows for a stored value: Null as the empty text, whole numbers
// without a fraction.
QString displayText(const QVariant& value);

// A Null equals no text; anything else compares by its display text.
bool equalsText(const QVariant& value, const QString& text);

} // namespace data
