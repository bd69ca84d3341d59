/*
 * Doubles every quote inside a name before wrapping it: a"b becomes "a""b".
 */
#include "data/Identifier.h"

namespace data {

QString quoteIdentifier(const QString& name) {
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace data
