#pragma once

#include <QString>

// Student numbers, course numbers and course names as import-sheet and check compare them:
// without the blanks at either end that a spreadsheet cell hides and nobody means (spaces, tabs,
// ideographic and no-break spaces). The forms keep their own rule (data::trimBlanks).
namespace admin {

// The blanks, as one text: also the set of characters SQL's trim(X, Y) takes, which means the
// same on the file's engine and on the server.
inline const QString KeyBlanks = QStringLiteral(" \t\u3000\u00A0");

inline QString trimKey(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && KeyBlanks.contains(text.at(begin)))
        ++begin;
    while (end > begin && KeyBlanks.contains(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

// A key column in SQL, compared as trimKey compares it.
inline QString trimKeySql(const QString& column) {
    return QStringLiteral("trim(%1, '%2')").arg(column, KeyBlanks);
}

} // namespace admin
