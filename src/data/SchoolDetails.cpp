#include "data/SchoolDetails.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/Recordset.h"
#include "data/Schema.h"
#include "data/Session.h"
#include "data/Values.h"

#include <QSqlError>
#include <QSqlQuery>

namespace data {

namespace {

const QString NameColumn = QStringLiteral("学校名称");
const QString OfficeColumn = QStringLiteral("签发部门");

const schema::Table& detailsTable() {
    for (const schema::Table& t : schema::tables())
        if (t.name == schema::SchoolDetails)
            return t;
    Q_UNREACHABLE();
}

bool hasTable(Connection& connection) {
    return connection.session()->database().tables(QSql::Tables).contains(schema::SchoolDetails);
}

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

QString SchoolDetails::signingOffice() const {
    return office.isEmpty() ? QStringLiteral("教务处") : office;
}

std::optional<QString> schoolDetailsProblem(const SchoolDetails& details) {
    const struct {
        QString what;
        QString text;
    } fields[] = {{QStringLiteral("学校名称"), details.name.trimmed()},
                  {QStringLiteral("签发部门"), details.office.trimmed()}};
    if (fields[0].text.isEmpty())
        return QStringLiteral("学校名称不能为空。");
    for (const auto& field : fields) {
        for (const QChar c : field.text)
            if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
                c == QChar::ParagraphSeparator)
                return QStringLiteral("%1中不能有换行、制表符等控制字符。").arg(field.what);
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
        if (connection.isServer())
            throw DbError(ErrorCode::Error,
                          QStringLiteral("服务器数据库中还没有学校信息表,学校信息没有保存。请管理员"
                                         "以表的所有者运行 taruvio-admin init --server 地址 "
                                         "--clerks 职员角色(见 docs/server.md)建立它,再重试。"));
        // An older file: the table its version lacks, empty, before the save that fills it.
        QSqlQuery q(connection.session()->database());
        if (!q.exec(schema::createTableStatement(detailsTable(), false)))
            throw toDbError(q.lastError());
    }
    std::unique_ptr<Recordset> rows = connection.execute(detailsQuery());
    if (rows->eof())
        rows->addNew();
    setText(*rows, NameColumn, name);
    setText(*rows, OfficeColumn, office);
    rows->update();
}

} // namespace data
