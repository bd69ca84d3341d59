#include "pgsql/ServerOrder.h"

#include <QRegularExpression>
#include <QStringList>

#include <utility>

namespace data {

// The file gives the rows of "SELECT DISTINCT cols FROM t [WHERE ...]" each where it first
// stands in the table; a server gives them in an order of its own, which changes as the table
// does (a course list in another order after each added course, another course's name for a
// number that two courses share). The same rows in the file's order: one group per distinct
// row, placed at its first row. Anything with an order, a grouping or a limit of its own is
// left as it is.
QString inFileOrder(const QString& text, const QString& identity) {
    static const QRegularExpression distinct(
        QStringLiteral("^\\s*SELECT\\s+DISTINCT\\s+(?<list>[^()*;'\"]+?)\\s+FROM\\s+"
                       "(?<table>\"(?:[^\"]|\"\")+\"|\\[[^\\]]+\\]|[^\\s,;()\"\\[\\]]+)\\s*"
                       "(?<rest>WHERE\\b.*?)?\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression ownOrder(
        QStringLiteral("\\b(ORDER\\s+BY|GROUP\\s+BY|HAVING|LIMIT|OFFSET|UNION|INTERSECT|EXCEPT|"
                       "JOIN)\\b|;"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = distinct.match(text);
    if (!m.hasMatch() || ownOrder.match(m.captured(QStringLiteral("rest"))).hasMatch())
        return text;
    const qsizetype width = m.captured(QStringLiteral("list")).split(QLatin1Char(',')).size();
    QStringList positions;
    for (qsizetype i = 1; i <= width; ++i)
        positions << QString::number(i);
    return QStringLiteral("SELECT %1 FROM %2 %3 GROUP BY %4 ORDER BY min(%5)")
        .arg(m.captured(QStringLiteral("list")), m.captured(QStringLiteral("table")),
             m.captured(QStringLiteral("rest")), positions.join(QLatin1String(", ")), identity);
}

// The rows an ORDER BY leaves tied (a student's grades in a report, two students of one
// number) come from the file in its tables' order: the table the order names first leads, as
// the file reads it through its index, then each other table's rows in their order. A server
// leaves ties in any order, which may change from one read to the next (and a grid paged by
// position would then show a row twice and another never). The same order on the server: the
// tables' row identities after the query's own order. Only a plain select of tables listed by
// name with its order at the end is touched.
QString withTiesInFileOrder(const QString& text, const QString& identity) {
    static const QRegularExpression ordered(
        QStringLiteral("^\\s*SELECT\\s+(?!DISTINCT\\b)(?<list>[^()]*?)\\s+FROM\\s+"
                       "(?<from>[^()]*?)\\s*(?<where>\\bWHERE\\b.*?)?\\s*\\bORDER\\s+BY\\s+"
                       "(?<order>[^()]+?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression tableName(
        QStringLiteral("^(?:\"(?:[^\"]|\"\")+\"|[^\\s,;()\"\\[\\]]+)$"));
    static const QRegularExpression otherWords(
        QStringLiteral("\\b(JOIN|UNION|INTERSECT|EXCEPT|GROUP\\s+BY|HAVING|LIMIT|OFFSET|FETCH|FOR|"
                       "WHERE|SELECT)\\b|;|\\?"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = ordered.match(text);
    if (!m.hasMatch())
        return text;
    const QString order = m.captured(QStringLiteral("order"));
    if (otherWords.match(order).hasMatch() ||
        otherWords.match(m.captured(QStringLiteral("from"))).hasMatch() ||
        otherWords.match(m.captured(QStringLiteral("list"))).hasMatch())
        return text;
    const QString where = m.captured(QStringLiteral("where"));
    static const QRegularExpression groupWords(
        QStringLiteral("\\b(UNION|INTERSECT|EXCEPT|GROUP\\s+BY|HAVING)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (groupWords.match(where).hasMatch())
        return text;
    QStringList tables;
    for (const QString& part : m.captured(QStringLiteral("from")).split(QLatin1Char(','))) {
        const QString table = part.trimmed();
        if (!tableName.match(table).hasMatch())
            return text;
        tables << table;
    }
    // The table the order names first, as in "学生.学号", leads.
    const QString first = order.section(QLatin1Char(','), 0, 0).trimmed();
    const qsizetype dot = first.indexOf(QLatin1Char('.'));
    if (dot > 0) {
        const qsizetype leader = tables.indexOf(first.left(dot).trimmed());
        if (leader > 0)
            tables.move(leader, 0);
    }
    QStringList identities;
    for (const QString& table : std::as_const(tables))
        identities << (tables.size() == 1 ? identity : table + QLatin1Char('.') + identity);
    QString result = text;
    result.insert(m.capturedEnd(QStringLiteral("order")),
                  QStringLiteral(", ") + identities.join(QLatin1String(", ")));
    return result;
}

} // namespace data
