#pragma once

#include <QString>

namespace data {

// A query's text as a server runs it to give its rows in the file's order; identity names a
// table's row identity. Any text either does not apply to comes back as it is.

// "SELECT DISTINCT cols FROM t [WHERE ...]": one group per distinct row, placed at its first
// row.
QString inFileOrder(const QString& text, const QString& identity);
// A plain select with its order at the end: the tables' row identities after that order, so
// that rows it leaves tied keep the tables' order.
QString withTiesInFileOrder(const QString& text, const QString& identity);

} // namespace data
