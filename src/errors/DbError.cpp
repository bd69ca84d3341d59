/*
 * Builds an error from a list of items, the first of which answers for the whole: with no items,
 * number() is 0 and description() is empty.
 */
#include "errors/DbError.h"

#include <QStringList>

#include <utility>

namespace data {

DbError::DbError(int number, const QString& description)
    : DbError(QList{ErrorItem{number, description}}) {}

DbError::DbError(QList<ErrorItem> items) : m_items(std::move(items)) {
    QStringList lines;
    for (const ErrorItem& item : m_items)
        lines << QString::number(item.number) + QLatin1Char(':') + item.description;
    // Kept as a member because what() hands out a pointer into it.
    m_what = lines.join(QLatin1Char('\n')).toUtf8();
}

int DbError::number() const {
    return m_items.isEmpty() ? 0 : m_items.first().number;
}

QString DbError::description() const {
    return m_items.isEmpty() ? QString() : m_items.first().description;
}

} // namespace data
