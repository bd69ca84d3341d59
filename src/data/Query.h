#pragma once

#include <QString>
#include <QVariantList>

namespace data {

// A query text with the values bound to its "?" placeholders, in order. The operator's
// input only ever travels in values, never in text.
struct Query {
    QString text;
    QVariantList values;

    Query() = default;
    Query(QString t, QVariantList v = {}) : text(std::move(t)), values(std::move(v)) {}
    Query(const char* t) : text(QString::fromUtf8(t)) {}
    bool operator==(const Query&) const = default;
};

} // namespace data
