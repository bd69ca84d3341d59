#include "data/Recordset.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/Session.h"

#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace data {

namespace {

const QString kRowIdColumn = QStringLiteral("__taruvio_rowid");

DbError noCurrentRow() {
    return DbError(
        ErrorCode::NotFound,
        QStringLiteral(
            "没有当前记录:记录集为空,或已移到第一条之前、最后一条之后,或当前记录已被删除。"));
}

// A plain query of one table's columns is updatable: its rows can carry their row identity.
// Anything else (joins, DISTINCT, aggregates, grouping) is a read-only snapshot.
struct UpdatableShape {
    QString table;
    QString rewritten;
};

std::optional<UpdatableShape> updatableShape(const QString& text) {
    static const QRegularExpression shape(
        QStringLiteral("^\\s*SELECT\\s+(?!DISTINCT\\b)(?<list>[^()]*?)\\s+FROM\\s+"
                       "(?<table>\"(?:[^\"]|\"\")+\"|\\[[^\\]]+\\]|[^\\s,;()\"\\[\\]]+)\\s*"
                       "(?<rest>(?:WHERE|ORDER\\s+BY)\\b.*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    static const QRegularExpression joinWords(
        QStringLiteral("\\b(JOIN|UNION|GROUP\\s+BY|HAVING)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    if (joinWords.match(m.captured(QStringLiteral("rest"))).hasMatch())
        return std::nullopt;
    QString table = m.captured(QStringLiteral("table"));
    if (table.startsWith(QLatin1Char('"')))
        table = table.mid(1, table.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    else if (table.startsWith(QLatin1Char('[')))
        table = table.mid(1, table.size() - 2);
    const int listStart = m.capturedStart(QStringLiteral("list"));
    QString rewritten = text;
    rewritten.insert(listStart, QStringLiteral("rowid AS %1, ").arg(kRowIdColumn));
    return UpdatableShape{table, rewritten};
}

bool prepareAndRun(QSqlQuery& q, const QString& text, const QVariantList& values) {
    q.setForwardOnly(true);
    if (!q.prepare(text))
        return false;
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec();
}

} // namespace

Recordset::Recordset(std::shared_ptr<Session> session, Query query)
    : m_session(std::move(session)), m_query(std::move(query)) {
    run();
}

Recordset::~Recordset() = default;

void Recordset::run() {
    if (!m_session || !m_session->open)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接已经关闭。"));
    m_open = false;
    m_table.clear();
    m_columns.clear();
    m_types.clear();
    m_rows.clear();
    m_pos = 0;
    m_onDeleted = false;
    m_adding = false;
    m_pending.clear();

    QSqlDatabase db = m_session->database();
    QSqlQuery q(db);
    int skip = 0;
    const auto shape = updatableShape(m_query.text);
    if (shape && prepareAndRun(q, shape->rewritten, m_query.values)) {
        m_table = shape->table;
        skip = 1;
    } else {
        q = QSqlQuery(db);
        if (!prepareAndRun(q, m_query.text, m_query.values))
            throw toDbError(q.lastError());
    }
    const QSqlRecord record = q.record();
    for (int i = skip; i < record.count(); ++i)
        m_columns << record.fieldName(i);
    if (!m_table.isEmpty()) {
        const auto& declared = m_session->tableColumns(m_table);
        for (const QString& column : std::as_const(m_columns))
            m_types << declared.value(column, ColumnType::Text);
    } else {
        m_types.fill(ColumnType::Text, m_columns.size());
    }
    const int width = int(m_columns.size());
    while (q.next()) {
        Row row;
        row.rowId = skip ? q.value(0).toLongLong() : 0;
        row.values.reserve(width);
        for (int i = 0; i < width; ++i)
            row.values << q.value(i + skip);
        m_rows << std::move(row);
    }
    if (q.lastError().isValid())
        throw toDbError(q.lastError());
    m_open = true;
}

void Recordset::close() {
    m_open = false;
    m_rows.clear();
    m_pending.clear();
    m_adding = false;
}

void Recordset::requery() {
    run();
}

void Recordset::requireOpen() const {
    if (!m_open)
        throw DbError(ErrorCode::Misuse, QStringLiteral("记录集没有打开。"));
}

void Recordset::requireCurrent() const {
    requireOpen();
    if (m_onDeleted || eof() || bof())
        throw noCurrentRow();
}

void Recordset::requireUpdatable() const {
    requireOpen();
    if (m_table.isEmpty())
        throw DbError(ErrorCode::ReadOnly, QStringLiteral("这个查询的结果是只读的,不能修改。"));
    if (!m_session || !m_session->open)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接已经关闭。"));
}

bool Recordset::eof() const {
    return m_rows.isEmpty() || m_pos >= m_rows.size();
}

bool Recordset::bof() const {
    return m_rows.isEmpty() || m_pos < 0;
}

void Recordset::discardPending() {
    m_pending.clear();
    m_adding = false;
}

void Recordset::moveFirst() {
    requireOpen();
    if (m_rows.isEmpty())
        throw noCurrentRow();
    discardPending();
    m_onDeleted = false;
    m_pos = 0;
}

void Recordset::moveLast() {
    requireOpen();
    if (m_rows.isEmpty())
        throw noCurrentRow();
    discardPending();
    m_onDeleted = false;
    m_pos = int(m_rows.size()) - 1;
}

void Recordset::moveNext() {
    requireOpen();
    if (m_rows.isEmpty() || (!m_onDeleted && eof()))
        throw noCurrentRow();
    discardPending();
    if (m_onDeleted)
        m_onDeleted = false; // the row that followed the deleted one already sits at m_pos
    else
        ++m_pos;
}

void Recordset::movePrevious() {
    requireOpen();
    if (m_rows.isEmpty() || (!m_onDeleted && bof()))
        throw noCurrentRow();
    discardPending();
    m_onDeleted = false;
    --m_pos;
}

int Recordset::fieldIndex(const QString& column) const {
    const int exact = int(m_columns.indexOf(column));
    if (exact >= 0)
        return exact;
    for (int i = 0; i < m_columns.size(); ++i)
        if (m_columns.at(i).compare(column, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant Recordset::value(const QString& column) const {
    const int index = fieldIndex(column);
    if (index < 0)
        throw DbError(ErrorCode::Error, QStringLiteral("记录集中没有列“%1”。").arg(column));
    return value(index);
}

QVariant Recordset::value(int index) const {
    requireCurrent();
    if (index < 0 || index >= m_columns.size())
        throw DbError(ErrorCode::Error, QStringLiteral("记录集中没有第 %1 列。").arg(index));
    return m_rows.at(m_pos).values.at(index);
}

ColumnType Recordset::columnType(int index) const {
    return m_types.value(index, ColumnType::Text);
}

void Recordset::addNew() {
    requireUpdatable();
    m_pending.clear();
    m_adding = true;
}

void Recordset::setValue(const QString& column, const QString& text) {
    requireUpdatable();
    if (!m_adding)
        requireCurrent();
    const int index = fieldIndex(column);
    if (index < 0)
        throw DbError(ErrorCode::Error, QStringLiteral("记录集中没有列“%1”。").arg(column));
    m_pending.insert(index, text);
}

void Recordset::setNull(const QString& column) {
    requireUpdatable();
    if (!m_adding)
        requireCurrent();
    const int index = fieldIndex(column);
    if (index < 0)
        throw DbError(ErrorCode::Error, QStringLiteral("记录集中没有列“%1”。").arg(column));
    m_pending.insert(index, QVariant());
}

QHash<int, QVariant> Recordset::convertedPending() const {
    QHash<int, QVariant> converted;
    for (auto it = m_pending.cbegin(); it != m_pending.cend(); ++it) {
        if (it.value().isNull())
            converted.insert(it.key(), QVariant());
        else
            converted.insert(it.key(), convertForColumn(it.value().toString(), columnType(it.key()),
                                                        m_columns.at(it.key())));
    }
    return converted;
}

Recordset::Row Recordset::readBack(qint64 rowId) const {
    QStringList quoted;
    for (const QString& c : m_columns)
        quoted << quoteIdentifier(c);
    QSqlQuery q(m_session->database());
    const QString text = QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?")
                             .arg(quoted.join(QLatin1String(", ")), quoteIdentifier(m_table));
    if (!prepareAndRun(q, text, {rowId}) || !q.next())
        throw toDbError(q.lastError());
    Row row;
    row.rowId = rowId;
    for (int i = 0; i < m_columns.size(); ++i)
        row.values << q.value(i);
    return row;
}

void Recordset::update() {
    requireUpdatable();
    if (!m_adding && m_pending.isEmpty())
        return;
    if (!m_adding)
        requireCurrent();
    // Every value converts before anything is written, so a refused value stores nothing.
    const QHash<int, QVariant> values = convertedPending();
    QList<int> order = values.keys();
    std::sort(order.begin(), order.end());
    QStringList names;
    QVariantList bound;
    for (int index : std::as_const(order)) {
        names << quoteIdentifier(m_columns.at(index));
        bound << values.value(index);
    }
    QSqlQuery q(m_session->database());
    if (m_adding) {
        const QString text =
            names.isEmpty()
                ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdentifier(m_table))
                : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(
                          quoteIdentifier(m_table), names.join(QLatin1String(", ")),
                          QStringList(names.size(), QStringLiteral("?")).join(QLatin1String(", ")));
        if (!prepareAndRun(q, text, bound))
            throw toDbError(q.lastError());
        const qint64 rowId = q.lastInsertId().toLongLong();
        Row row = readBack(rowId);
        m_rows << std::move(row);
        m_pos = int(m_rows.size()) - 1;
        m_onDeleted = false;
    } else {
        Row& row = m_rows[m_pos];
        QStringList sets;
        for (const QString& n : std::as_const(names))
            sets << n + QStringLiteral(" = ?");
        bound << row.rowId;
        const QString text = QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?")
                                 .arg(quoteIdentifier(m_table), sets.join(QLatin1String(", ")));
        if (!prepareAndRun(q, text, bound))
            throw toDbError(q.lastError());
        if (q.numRowsAffected() == 0)
            throw DbError(ErrorCode::NotFound,
                          QStringLiteral("这一行已被删除,不能保存修改。请刷新后重试。"));
        row = readBack(row.rowId);
    }
    discardPending();
}

void Recordset::cancelUpdate() {
    discardPending();
}

void Recordset::deleteCurrent() {
    requireUpdatable();
    requireCurrent();
    discardPending();
    QSqlQuery q(m_session->database());
    const QString text =
        QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(quoteIdentifier(m_table));
    if (!prepareAndRun(q, text, {m_rows.at(m_pos).rowId}))
        throw toDbError(q.lastError());
    m_rows.removeAt(m_pos);
    m_onDeleted = true;
}

bool Recordset::find(const QString& column, const QVariant& value) {
    requireOpen();
    const int index = fieldIndex(column);
    if (index < 0)
        throw DbError(ErrorCode::Error, QStringLiteral("记录集中没有列“%1”。").arg(column));
    discardPending();
    const int start = m_onDeleted || m_pos < 0 ? qMax(m_pos, 0) : m_pos;
    m_onDeleted = false;
    const bool numeric = value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Int ||
                         value.typeId() == QMetaType::LongLong;
    for (int r = start; r < m_rows.size(); ++r) {
        const QVariant& cell = m_rows.at(r).values.at(index);
        if (cell.isNull() || value.isNull())
            continue;
        const bool cellNumeric = cell.typeId() == QMetaType::Double ||
                                 cell.typeId() == QMetaType::LongLong ||
                                 cell.typeId() == QMetaType::Int;
        const bool equal = numeric && cellNumeric ? cell.toDouble() == value.toDouble()
                                                  : displayText(cell) == value.toString();
        if (equal) {
            m_pos = r;
            return true;
        }
    }
    m_pos = int(m_rows.size());
    return false;
}

} // namespace data
