#pragma once

#include <QString>

namespace data {

// Quotes a table or column name for the engine.
QString quoteIdentifier(const QString& name);

} // namespace data
