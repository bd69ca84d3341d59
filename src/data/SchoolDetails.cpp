/*
 * Reads, checks and saves the school's name and signing office. Reading and writing share one
 * query and both trim the texts. The check stands apart: neither of them calls it, so a caller
 * runs schoolDetailsProblem before saving typed text. Writing makes sure the table exists, then
 * edits its row through a record set.
 */
#include "data/SchoolDetails.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/History.h"
#include "data/Recordset.h"
#include "schema/Schema.h"
#include "data/Session.h"
#include "schema/Versions.h"
#include "data/Values.h"

#include <QSqlError>
#include <QSqlQuery>

namespace data {

namespace {

const QString NameColumn = QStringLiteral("学校名称");
const QString OfficeColumn = QStringLiteral("签发部门");

bool hasTable(Connection& connection) {
    return connection.session()->database().tables(QSql::Tables).contains(schema::SchoolDetails);
}

// The name comes first and the office second: readSchoolDetails takes the values by position.
Query detailsQuery() {
    return Query(QStringLiteral("SELECT %1, %2 FROM %3")
                     .arg(NameColumn, OfficeColumn, quoteIdentifier(schema::SchoolDetails)));
}

void setText(Recordset& row, const QString& column, const QString& text) {
    if (text.isEmpty())
        row.setNull(column);
    else
        row.setValue(column, text);
}

} // namespace

// The default is filled in here and office itself stays empty, so isSet() still tells unset
// details apart.
QString SchoolDetails::signingOffice() const {
    return office.isEmpty() ? QStringLiteral("教务处") : office;
}

std::optional<QString> schoolDetailsProblem(const SchoolDetails& details) {
    // Trimmed as writeSchoolDetails does, so a name of blanks counts as empty and a trailing line
    // break is not refused.
    const struct {
        QString what;
        QString text;
    } fields[] = {{QStringLiteral("学校名称"), details.name.trimmed()},
                  {QStringLiteral("签发部门"), details.office.trimmed()}};
    if (fields[0].text.isEmpty())
        return QStringLiteral("学校名称不能为空。");
    for (const auto& field : fields) {
        // U+2028 and U+2029 have separator categories of their own, so the control category alone
        // would let them through.
        for (const QChar c : field.text)
            if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator)
                return QStringLiteral("%1中不能有换行、制表符等控制字符。").arg(field.what);
        // size() counts UTF-16 units: 100 pass, 101 are refused, and a character outside the basic
        // plane counts as two.
        if (field.text.size() > MaxSchoolDetailLength)
            return QStringLiteral("%1太长了(%2 个字符),最多 %3 个字符。")
                .arg(field.what)
                .arg(field.text.size())
                .arg(MaxSchoolDetailLength);
    }
    return std::nullopt;
}

SchoolDetails readSchoolDetails(Connection& connection) {
    SchoolDetails details;
    if (!hasTable(connection))
        return details;
    const std::optional<QVariantList> row = connection.firstRow(detailsQuery());
    if (row) {
        details.name = displayText(row->value(0)).trimmed();
        details.office = displayText(row->value(1)).trimmed();
    }
    return details;
}

void writeSchoolDetails(Connection& connection, const SchoolDetails& details) {
    const QString name = details.name.trimmed();
    const QString office = details.office.trimmed();
    if (!hasTable(connection)) {
        // A database of an older version: on the file the write brings it up to date first
        // (its backup, then the upgrade, in a transaction of its own); a server only its owner
        // upgrades.
        QSqlDatabase db = connection.session()->database();
        QString error;
        // This branch always throws: the refusal for an older server when its version could be
        // read, else the error readVersion gave.
        if (connection.isServer()) {
            const std::optional<int> version =
                schema::readVersion(history::runOn(db), true, &error);
            throw DbError(ErrorCode::Error,
                          version ? schema::olderServerRefusal(*version) + QStringLiteral("。") : error);
        }
        error = history::begin(db);
        if (error.isEmpty()) {
            error = history::ensureTable(db);
            // A failed commit is rolled back like a failed upgrade, its error text taken first.
            if (error.isEmpty() && !db.commit())
                error = db.lastError().text();
            if (!error.isEmpty())
                db.rollback();
        }
        if (!error.isEmpty())
            throw DbError(ErrorCode::Error, error);
    }
    std::unique_ptr<Recordset> rows = connection.execute(detailsQuery());
    // Without a row a new one is started; otherwise the same two assignments change the existing
    // one, which keeps the table at one row.
    if (rows->eof())
        rows->addNew();
    setText(*rows, NameColumn, name);
    setText(*rows, OfficeColumn, office);
    rows->update();
}

} // namespace data
