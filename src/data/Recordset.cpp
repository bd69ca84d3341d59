#include "data/Recordset.h"

#include "data/BeforeWrite.h"
#include "data/Errors.h"
#include "data/History.h"
#include "data/Identifier.h"
#include "data/Session.h"
#include "schema/Versions.h"

#include <QRegularExpression>
#include <QSet>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <optional>
#include <utility>

#ifdef TARUVIO_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace data {

namespace {

const QString kRowIdColumn = QStringLiteral("__taruvio_rowid");

DbError noCurrentRow() {
    return DbError(
        ErrorCode::NotFound,
        QStringLiteral(
            "没有当前记录:记录集为空,或已移到第一条之前、最后一条之后,或当前记录已被删除。"));
}

DbError connectionClosed() {
    return DbError(ErrorCode::Misuse, QStringLiteral("数据库连接已经关闭。"));
}

// A plain query of one table's columns is updatable: its rows can carry their row identity.
// Anything else (joins, DISTINCT, aggregates, grouping) is a read-only snapshot.
struct UpdatableShape {
    QString table;
    // The query with the row identity as its first column, in a fixed order: a query that
    // asks for no order gets the table's own, so the first rows and the identities read later
    // come in the same order.
    QString ordered;
    // The first rows of ordered.
    QString probe;
    // Only the identities, in the same order.
    QString ids;
};

// identity names the row identity in the engine's SQL, subquery names a subquery in FROM.
std::optional<UpdatableShape> updatableShape(const QString& text, const QString& identity,
                                             const QString& subquery) {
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
    const QString rest = m.captured(QStringLiteral("rest"));
    if (joinWords.match(rest).hasMatch())
        return std::nullopt;
    static const QRegularExpression orderWords(QStringLiteral("\\bORDER\\s+BY\\b"),
                                               QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression limitWord(QStringLiteral("\\bLIMIT\\b"),
                                              QRegularExpression::CaseInsensitiveOption);
    const bool limited = limitWord.match(rest).hasMatch();
    const QString order = orderWords.match(rest).hasMatch() || limited
                              ? QString()
                              : QStringLiteral(" ORDER BY ") + identity;
    QString table = m.captured(QStringLiteral("table"));
    if (table.startsWith(QLatin1Char('"')))
        table = table.mid(1, table.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    else if (table.startsWith(QLatin1Char('[')))
        table = table.mid(1, table.size() - 2);
    const int listStart = int(m.capturedStart(QStringLiteral("list")));
    const int listEnd = int(m.capturedEnd(QStringLiteral("list")));
    UpdatableShape result;
    result.table = table;
    result.ordered = text;
    result.ordered.insert(listStart, QStringLiteral("%1 AS %2, ").arg(identity, kRowIdColumn));
    result.ordered += order;
    const QString first = QString::number(Recordset::FirstRows + 1);
    result.probe =
        limited
            ? QStringLiteral("SELECT * FROM (%1)%2 LIMIT %3").arg(result.ordered, subquery, first)
            : result.ordered + QStringLiteral(" LIMIT ") + first;
    result.ids = text.left(listStart) + identity + text.mid(listEnd) + order;
    return result;
}

bool prepareAndRun(QSqlQuery& q, const QString& text, const QVariantList& values) {
    q.setForwardOnly(true);
    if (!q.prepare(text))
        return false;
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec();
}

#ifdef TARUVIO_HAVE_SQLITE3
sqlite3* engineHandle(const QSqlDatabase& db) {
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(handle.constData());
}

void bindDirect(sqlite3_stmt* statement, int index, const QVariant& v) {
    if (v.isNull()) {
        sqlite3_bind_null(statement, index);
        return;
    }
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        sqlite3_bind_int64(statement, index, v.toLongLong());
        return;
    case QMetaType::Double:
        sqlite3_bind_double(statement, index, v.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        sqlite3_bind_blob(statement, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    default: {
        const QString text = v.toString();
        sqlite3_bind_text16(statement, index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
        return;
    }
    }
}

// Reads the first column of every row as an integer straight from the engine: a whole table's
// identities in a few milliseconds, where a driver row object per identity takes tens.
// Nothing when the text does not prepare, so the caller can try another way.
std::optional<QVector<qint64>> readIdsDirect(sqlite3* handle, const QString& text,
                                             const QVariantList& values) {
    sqlite3_stmt* statement = nullptr;
    const QByteArray utf8 = text.toUtf8();
    if (sqlite3_prepare_v2(handle, utf8.constData(), int(utf8.size()), &statement, nullptr) !=
            SQLITE_OK ||
        !statement) {
        sqlite3_finalize(statement);
        return std::nullopt;
    }
    for (int i = 0; i < values.size(); ++i)
        bindDirect(statement, i + 1, values.at(i));
    QVector<qint64> ids;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        ids << sqlite3_column_int64(statement, 0);
    if (rc != SQLITE_DONE) {
        const QSqlError error(QStringLiteral("Unable to fetch row"),
                              QString::fromUtf8(sqlite3_errmsg(handle)), QSqlError::StatementError,
                              QString::number(sqlite3_extended_errcode(handle)));
        sqlite3_finalize(statement);
        throw toDbError(error);
    }
    sqlite3_finalize(statement);
    return ids;
}
#endif

// "SELECT id FROM ... ORDER BY list" as one value, the identities in that order gathered by
// the server into one array: a row per identity costs the server and the driver several times
// what the identity itself does (a student browser's 200,000). Empty for any other shape: an
// order by a position or with a limit, or one the text cannot be split at.
//
// The aggregate's own ORDER BY is always right, but a server before 16 sorts its input for it
// even where an index gives the order (some 40 ms for 200,000); there array_agg cannot be split
// over parallel workers either, so it takes the rows of the ordered query in their order.
QString asOneArray(const QString& text, int serverVersion) {
    static const QRegularExpression shape(
        QStringLiteral("^\\s*SELECT\\s+(?<id>[^\\s,()]+)\\s+FROM\\s+(?<from>.+?)\\s+ORDER\\s+BY\\s+"
                       "(?<order>[^()?;]+?)\\s*$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression otherWords(
        QStringLiteral("\\b(ORDER\\s+BY|LIMIT|OFFSET|FETCH|UNION|INTERSECT|EXCEPT|GROUP\\s+BY|"
                       "DISTINCT)\\b"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch())
        return QString();
    const QString order = m.captured(QStringLiteral("order"));
    if (otherWords.match(m.captured(QStringLiteral("from"))).hasMatch() ||
        otherWords.match(order).hasMatch())
        return QString();
    // Inside an aggregate "ORDER BY 1" is a constant, not the first column.
    for (const QString& item : order.split(QLatin1Char(',')))
        if (item.trimmed().isEmpty() || item.trimmed().front().isDigit())
            return QString();
    const QString id = m.captured(QStringLiteral("id"));
    if (serverVersion > 0 && serverVersion < 160000)
        return QStringLiteral("SELECT array_agg(%1)::text FROM (%2) AS taruvio_q").arg(id, text);
    return QStringLiteral("SELECT array_agg(%1 ORDER BY %2)::text FROM %3")
        .arg(id, order, m.captured(QStringLiteral("from")));
}

// The identities of the server's "{1,2,3}" (or Null: no row).
QVector<qint64> parseIdArray(const QString& array) {
    QVector<qint64> ids;
    ids.reserve(array.size() / 4);
    qint64 value = 0;
    bool negative = false;
    bool inNumber = false;
    for (const QChar c : array) {
        if (c.isDigit()) {
            value = value * 10 + (c.unicode() - '0');
            inNumber = true;
        } else if (c == QLatin1Char('-')) {
            negative = true;
        } else {
            if (inNumber)
                ids << (negative ? -value : value);
            value = 0;
            negative = false;
            inNumber = false;
        }
    }
    return ids;
}

QVector<qint64> readIdsThroughDriver(const QSqlDatabase& db, Engine engine, const QString& text,
                                     const QVariantList& values, bool* prepared,
                                     int serverVersion) {
    if (engine == Engine::PostgreSQL) {
        if (const QString array = asOneArray(text, serverVersion); !array.isEmpty()) {
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (q.prepare(array)) {
                *prepared = true;
                for (const QVariant& v : values)
                    q.addBindValue(v);
                if (!q.exec())
                    throw toDbError(q.lastError(), engine);
                const QVector<qint64> ids =
                    q.next() ? parseIdArray(q.value(0).toString()) : QVector<qint64>();
                if (q.lastError().isValid())
                    throw toDbError(q.lastError(), engine);
                return ids;
            }
        }
    }
    QSqlQuery q(db);
    // Any other shape on a server in one result too, rather than a driver result per row.
    q.setForwardOnly(engine != Engine::PostgreSQL);
    *prepared = q.prepare(text);
    if (!*prepared)
        return {};
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw toDbError(q.lastError(), engine);
    QVector<qint64> ids;
    while (q.next())
        ids << q.value(0).toLongLong();
    if (q.lastError().isValid())
        throw toDbError(q.lastError(), engine);
    return ids;
}

#ifdef TARUVIO_HAVE_SQLITE3
bool fileInTransaction(const QSqlDatabase& db) {
    sqlite3* handle = engineHandle(db);
    return handle && sqlite3_get_autocommit(handle) == 0;
}
#else
bool fileInTransaction(const QSqlDatabase&) {
    return false;
}
#endif

// A delete that found its row gone: nothing to record, and nothing to commit.
struct NothingDeleted {};
// A server's serialization failure or deadlock inside the save's own transaction.
struct ClashInTransaction {
    DbError error;
};

// The transaction a save of a tracked table runs in with its history row: begun before the
// row's write, committed after the history row, rolled back when it is left otherwise. Inside a
// transaction of the caller's both go into that one, which the caller ends.
class HistoryTransaction {
public:
    explicit HistoryTransaction(Session& session) : m_session(session) {
        QSqlDatabase db = session.database();
        if (session.onServer() ? serverInTransaction(session) : fileInTransaction(db)) {
            ensureTable();
            return;
        }
        if (session.onServer()) {
            // Looked for before the transaction, whose snapshot it would otherwise take early.
            ensureTable();
            const ServerWait wait(session);
            if (!db.transaction())
                throw session.error(db.lastError());
        } else {
            if (const QString refused = history::prepareUpgrade(db); !refused.isEmpty())
                throw DbError(ErrorCode::Error, refused);
            // The write lock from the start: a transaction that read first could not take it
            // once another program wrote meanwhile, however long it waited.
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("BEGIN IMMEDIATE")))
                throw session.error(q.lastError());
        }
        m_own = true;
        if (!session.onServer()) {
            try {
                ensureTable();
            } catch (...) {
                rollback();
                throw;
            }
        }
    }
    ~HistoryTransaction() {
        if (m_own)
            rollback();
    }
    HistoryTransaction(const HistoryTransaction&) = delete;
    HistoryTransaction& operator=(const HistoryTransaction&) = delete;

    bool own() const { return m_own; }

    void write(const history::Entry& entry) {
        // The server's trigger wrote the row with the change, in the same transaction.
        if (m_session.onServer() && m_session.historyByServer)
            return;
        const ServerWait wait(m_session);
        QSqlQuery q(m_session.database());
        const bool written =
            m_session.onServer()
                ? prepareAndRun(q, history::insertStatement(), history::insertValues(entry))
                : prepareAndRun(q, history::Chain::statement(), m_chain.next(entry));
        if (!written)
            throw m_session.error(q.lastError());
    }

    void commit() {
        if (!m_own)
            return;
        m_own = false;
        QSqlDatabase db = m_session.database();
        const ServerWait wait(m_session);
        if (m_session.onServer()) {
            if (!db.commit()) {
                const QSqlError error = db.lastError();
                if (isConnectionLost(error)) {
                    m_session.lost = true;
                    throw saveOutcomeUnknown();
                }
                db.rollback();
                throw m_session.error(error);
            }
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("COMMIT"))) {
                const QSqlError error = q.lastError();
                q.exec(QStringLiteral("ROLLBACK"));
                throw m_session.error(error);
            }
        }
        m_session.historyReady = true;
    }

    void rollback() {
        m_own = false;
        QSqlDatabase db = m_session.database();
        if (!db.isOpen())
            return;
        if (m_session.onServer()) {
            const ServerWait wait(m_session);
            if (!m_session.lost)
                db.rollback();
        } else {
            QSqlQuery q(db);
            q.exec(QStringLiteral("ROLLBACK"));
        }
    }

private:
    // A file made before the history gains the table at its first change, in the change's own
    // transaction; a server gets it from its administrator (init --server, migrate).
    // On the file every save reads the chain's newest row, inside its transaction, and is
    // refused where the triggers are gone.
    void ensureTable() {
        if (!m_session.onServer()) {
            const QString refused = m_chain.start(history::runOn(m_session.database()));
            if (!refused.isEmpty())
                throw DbError(ErrorCode::Error, refused);
            return;
        }
        if (m_session.historyReady)
            return;
        QSqlQuery q(m_session.database());
        const ServerWait wait(m_session);
        if (!q.exec(history::serverStateQuery()) || !q.next())
            throw m_session.error(q.lastError());
        if (!q.value(0).toBool())
            throw DbError(ErrorCode::Error, history::missingOnServer());
        const bool byServer = q.value(1).toBool();
        // A server is upgraded by its owner alone; a clerk's program of another version than
        // the server's writes nothing into it.
        int version = 2; // a server with the history, from before versions were recorded
        if (!q.exec(schema::serverVersionPresentQuery()) || !q.next())
            throw m_session.error(q.lastError());
        if (q.value(0).toBool()) {
            if (!q.exec(schema::serverVersionQuery()) || !q.next())
                throw m_session.error(q.lastError());
            version = std::max(version, q.value(0).toInt());
        }
        if (version > schema::CurrentVersion)
            throw DbError(ErrorCode::Error, schema::newerVersionRefusal(version));
        if (version < schema::CurrentVersion)
            throw DbError(ErrorCode::Error, schema::olderServerRefusal(version));
        m_session.historyByServer = byServer;
        m_session.historyReady = true;
    }

    Session& m_session;
    bool m_own = false;
    history::Chain m_chain;
};

bool isNumber(const QVariant& v) {
    const int type = v.typeId();
    return type == QMetaType::Double || type == QMetaType::LongLong || type == QMetaType::Int;
}

} // namespace

Recordset::Recordset(std::shared_ptr<Session> session, Query query)
    : m_session(std::move(session)), m_query(std::move(query)) {
    run();
}

Recordset::~Recordset() = default;

void Recordset::run() {
    if (!m_session || !m_session->open)
        throw connectionClosed();
    const ServerWait wait(*m_session);
    m_open = false;
    m_table.clear();
    m_columns.clear();
    m_types.clear();
    m_pos = 0;
    m_onDeleted = false;
    becameCurrent();
    m_adding = false;
    m_pending.clear();
    m_snapshot.clear();
    m_keyed = false;
    m_idText.clear();
    m_maxIdAtOpen = 0;
    m_ids.clear();
    m_idsComplete = true;
    m_appended.clear();
    m_appendedCurrent = -1;
    m_cache.clear();

    m_sqlColumns.clear();
    m_shown.clear();
    const QString text = m_session->withOwnColumns(m_query.text);
    if (const auto shape =
            updatableShape(text, m_session->rowIdentity(), m_session->subqueryName())) {
        QSqlQuery q(m_session->database());
        if (prepareAndRun(q, shape->probe, m_query.values)) {
            m_table = shape->table;
            m_keyed = true;
            m_idText = shape->ids;
            const QSqlRecord record = q.record();
            for (int i = 1; i < record.count(); ++i)
                m_sqlColumns << record.fieldName(i);
            m_columns = m_sqlColumns;
            if (m_session->onServer())
                for (QString& name : m_columns)
                    name = schema::canonicalColumnName(name);
            const int width = int(m_columns.size());
            while (q.next()) {
                CachedRow row;
                row.values.reserve(width);
                for (int i = 0; i < width; ++i)
                    row.values << m_session->value(q, i + 1);
                row.lastUse = ++m_clock;
                const qint64 id = q.value(0).toLongLong();
                m_ids << id;
                m_cache.insert(id, std::move(row));
            }
            const QSqlError error = q.lastError();
            // Ends the read at once: an unfinished one would hold the file's shared lock.
            q.finish();
            if (error.isValid())
                throw m_session->error(error);
            m_idsComplete = m_ids.size() <= FirstRows;
            if (!m_idsComplete) {
                // Rows others add from now on stay out of the set, as they did of a snapshot.
                QSqlQuery max(m_session->database());
                if (!prepareAndRun(max,
                                   QStringLiteral("SELECT max(%1) FROM %2")
                                       .arg(m_session->rowIdentity(), quoteIdentifier(m_table)),
                                   {}) ||
                    !max.next())
                    throw m_session->error(max.lastError());
                m_maxIdAtOpen = max.value(0).toLongLong();
                max.finish();
            }
            const auto& declared = m_session->tableColumns(m_table);
            for (const QString& column : std::as_const(m_sqlColumns))
                m_types << declared.value(column, ColumnType::Text);
            m_open = true;
            return;
        }
    }

    QSqlQuery q(m_session->database());
    if (!prepareAndRun(q, text, m_query.values))
        throw m_session->error(q.lastError());
    const QSqlRecord record = q.record();
    const bool server = m_session->onServer();
    for (int i = 0; i < record.count(); ++i) {
        // A server's row identities (of a join's tables, say) are not the query's columns.
        if (server && schema::isHiddenColumn(record.fieldName(i)))
            continue;
        m_columns << (server ? schema::canonicalColumnName(record.fieldName(i))
                             : record.fieldName(i));
        m_shown << i;
    }
    m_sqlColumns = m_columns;
    m_types.fill(ColumnType::Text, m_columns.size());
    const int width = int(m_columns.size());
    m_snapshot.setWidth(width);
    QVector<QVariant> row(width);
    while (q.next()) {
        for (int i = 0; i < width; ++i)
            row[i] = m_session->value(q, m_shown.at(i));
        m_snapshot.append(row);
    }
    if (q.lastError().isValid())
        throw m_session->error(q.lastError());
    m_snapshot.squeeze();
    m_open = true;
}

void Recordset::close() {
    m_open = false;
    m_snapshot.clear();
    m_ids.clear();
    m_ids.squeeze();
    m_appended.clear();
    m_appendedCurrent = -1;
    m_cache.clear();
    m_pending.clear();
    m_adding = false;
    becameCurrent();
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
        throw connectionClosed();
}

void Recordset::readIds() const {
    if (m_idsComplete)
        return;
    if (!m_session || !m_session->open)
        throw connectionClosed();
    const ServerWait wait(*m_session);
    QSqlDatabase db = m_session->database();
    std::optional<QVector<qint64>> read;
#ifdef TARUVIO_HAVE_SQLITE3
    if (sqlite3* handle = engineHandle(db))
        read = readIdsDirect(handle, m_idText, m_query.values);
#endif
    if (!read) {
        bool prepared = false;
        read = readIdsThroughDriver(db, m_session->engine, m_idText, m_query.values, &prepared,
                                    serverVersion(*m_session));
        if (!prepared) {
            // An order by a name of the select list: read the identities beside the columns.
            const auto shape = updatableShape(m_session->withOwnColumns(m_query.text),
                                              m_session->rowIdentity(), m_session->subqueryName());
            QSqlQuery q(db);
            if (!shape || !prepareAndRun(q, shape->ordered, m_query.values))
                throw m_session->error(q.lastError());
            read.emplace();
            while (q.next())
                *read << q.value(0).toLongLong();
            if (q.lastError().isValid())
                throw m_session->error(q.lastError());
        }
    }
    // The row the set stands on (or, after a delete, the one that followed it) keeps being
    // current wherever it now stands.
    const int known = int(m_ids.size());
    const bool anchored = !onAppended() && m_pos >= 0 && m_pos < known;
    const qint64 anchor = anchored ? m_ids.at(m_pos) : 0;
    const QSet<qint64> appended(m_appended.cbegin(), m_appended.cend());
    QVector<qint64> ids;
    ids.reserve(read->size() + m_appended.size());
    for (const qint64 id : std::as_const(*read))
        if (id <= m_maxIdAtOpen && !appended.contains(id))
            ids << id;
    const int original = int(ids.size());
    ids << m_appended;
    m_ids = std::move(ids);
    m_ids.squeeze();
    m_idsComplete = true;
    if (onAppended()) {
        m_pos = original + m_appendedCurrent;
    } else if (anchored) {
        const int at = int(m_ids.indexOf(anchor));
        m_pos = at >= 0 ? at : std::min(m_pos, int(m_ids.size()));
    } else if (m_pos >= known) {
        // After the first rows: the set stood just past them, the identities now say where.
        m_pos = std::min(m_pos, int(m_ids.size()));
    }
    m_appended.clear();
    m_appendedCurrent = -1;
}

int Recordset::size() const {
    if (!m_keyed)
        return m_snapshot.rows();
    readIds();
    return int(m_ids.size());
}

// Whether pos is a row of the set, reading the identities only when the first rows do not tell.
bool Recordset::rowAt(int pos) const {
    if (pos < 0)
        return false;
    if (m_keyed && !m_idsComplete && pos < m_ids.size())
        return true;
    return pos < size();
}

int Recordset::recordCount() const {
    if (!m_open)
        return 0;
    return size();
}

int Recordset::position() const {
    if (onAppended())
        readIds();
    return m_pos;
}

bool Recordset::eof() const {
    if (!m_open)
        return true;
    if (onAppended())
        return false;
    if (!rowAt(0))
        return true;
    return m_pos >= 0 && !rowAt(m_pos);
}

bool Recordset::bof() const {
    if (!m_open)
        return true;
    if (onAppended())
        return false;
    return m_pos < 0 || !rowAt(0);
}

void Recordset::discardPending() {
    m_pending.clear();
    m_adding = false;
}

void Recordset::moveFirst() {
    requireOpen();
    if (onAppended())
        readIds();
    if (!rowAt(0))
        throw noCurrentRow();
    discardPending();
    becameCurrent();
    m_onDeleted = false;
    m_pos = 0;
}

void Recordset::moveLast() {
    requireOpen();
    const int count = size();
    if (count == 0)
        throw noCurrentRow();
    discardPending();
    becameCurrent();
    m_onDeleted = false;
    m_pos = count - 1;
}

void Recordset::moveNext() {
    requireOpen();
    if (onAppended())
        readIds();
    if (!rowAt(0) || (!m_onDeleted && eof()))
        throw noCurrentRow();
    discardPending();
    becameCurrent();
    if (m_onDeleted)
        m_onDeleted = false; // the row that followed the deleted one already sits at m_pos
    else
        ++m_pos;
}

void Recordset::movePrevious() {
    requireOpen();
    if (onAppended())
        readIds();
    if (!rowAt(0) || (!m_onDeleted && bof()))
        throw noCurrentRow();
    discardPending();
    becameCurrent();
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
    if (!m_keyed)
        return m_snapshot.value(m_pos, index);
    return handedOut().value(index);
}

const QVector<QVariant>& Recordset::currentValues() const {
    if (onAppended()) {
        const qint64 id = currentId();
        auto it = m_cache.find(id);
        if (it == m_cache.end()) {
            CachedRow row;
            row.values = readBack(id);
            it = m_cache.insert(id, std::move(row));
        }
        it->lastUse = ++m_clock;
        return it->values;
    }
    return rowValues(m_pos);
}

const QVector<QVariant>& Recordset::handedOut() const {
    const qint64 id = currentId();
    if (!m_handedOut || m_handedOut->rowId != id)
        m_handedOut = HandedOut{id, currentValues()};
    return m_handedOut->values;
}

QVariant Recordset::valueAt(int row, int column) const {
    requireOpen();
    if (row < 0 || column < 0 || column >= m_columns.size() || !rowAt(row))
        return QVariant();
    if (!m_keyed)
        return m_snapshot.value(row, column);
    return rowValues(row).value(column);
}

qint64 Recordset::idAt(int pos) const {
    return m_ids.at(pos);
}

qint64 Recordset::currentId() const {
    return onAppended() ? m_appended.at(m_appendedCurrent) : m_ids.at(m_pos);
}

const QVector<QVariant>& Recordset::rowValues(int pos) const {
    const qint64 id = idAt(pos);
    auto it = m_cache.find(id);
    if (it == m_cache.end()) {
        // The page around the row, so that stepping either way or painting a grid reads rows
        // in batches.
        const int start = pos - pos % PageRows;
        const int end = std::min<int>(start + PageRows, int(m_ids.size()));
        QVector<qint64> wanted;
        for (int p = start; p < end; ++p)
            if (!m_cache.contains(m_ids.at(p)))
                wanted << m_ids.at(p);
        QHash<qint64, QVector<QVariant>> read;
        readRows(wanted, m_sqlColumns, [&read](qint64 rowId, const QVector<QVariant>& values) {
            read.insert(rowId, values);
        });
        for (const qint64 rowId : std::as_const(wanted)) {
            CachedRow row;
            row.values = read.value(rowId); // empty: the row has left the table
            row.lastUse = ++m_clock;
            m_cache.insert(rowId, std::move(row));
        }
        trimCache();
        it = m_cache.find(id);
    }
    it->lastUse = ++m_clock;
    if (it->values.isEmpty()) {
        // A row gone from the table reads as Null in every column.
        static const QVector<QVariant> gone;
        return gone;
    }
    return it->values;
}

void Recordset::readRows(const QVector<qint64>& ids, const QStringList& columns,
                         const std::function<void(qint64, const QVector<QVariant>&)>& take) const {
    if (ids.isEmpty())
        return;
    if (!m_session || !m_session->open)
        throw connectionClosed();
    const ServerWait wait(*m_session);
    QStringList quoted;
    for (const QString& c : columns)
        quoted << quoteIdentifier(c);
    QVector<qint64> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // Identities close together are read as one range (one pass over the table's pages);
    // scattered ones one by one.
    const bool dense = sorted.last() - sorted.first() < 4 * qint64(sorted.size());
    const QString identity = m_session->rowIdentity();
    QString text = QStringLiteral("SELECT %1, %2 FROM %3 WHERE ")
                       .arg(identity, quoted.join(QLatin1String(", ")), quoteIdentifier(m_table));
    QVariantList bound;
    if (dense) {
        text += identity + QStringLiteral(" BETWEEN ? AND ?");
        bound << sorted.first() << sorted.last();
    } else {
        text += identity +
                QStringLiteral(" IN (%1)")
                    .arg(QStringList(sorted.size(), QStringLiteral("?")).join(QLatin1Char(',')));
        for (const qint64 id : std::as_const(sorted))
            bound << id;
    }
    QSqlQuery q(m_session->database());
    if (!prepareAndRun(q, text, bound))
        throw m_session->error(q.lastError());
    const int width = int(columns.size());
    QVector<QVariant> values(width);
    const QSet<qint64> asked = dense ? QSet<qint64>(ids.cbegin(), ids.cend()) : QSet<qint64>();
    while (q.next()) {
        const qint64 rowId = q.value(0).toLongLong();
        if (dense && !asked.contains(rowId))
            continue;
        for (int i = 0; i < width; ++i)
            values[i] = m_session->value(q, i + 1);
        take(rowId, values);
    }
    const QSqlError error = q.lastError();
    q.finish();
    if (error.isValid())
        throw m_session->error(error);
}

void Recordset::trimCache() const {
    if (m_cache.size() <= CachedRows)
        return;
    // Keeps the rows used most recently, with room for a page before trimming again.
    QVector<quint64> uses;
    uses.reserve(m_cache.size());
    for (const CachedRow& row : std::as_const(m_cache))
        uses << row.lastUse;
    const qsizetype drop = m_cache.size() - (CachedRows - PageRows);
    std::nth_element(uses.begin(), uses.begin() + drop - 1, uses.end());
    const quint64 threshold = uses.at(drop - 1);
    for (auto it = m_cache.begin(); it != m_cache.end();)
        it = it->lastUse <= threshold ? m_cache.erase(it) : std::next(it);
}

QVector<QVariant> Recordset::columnValues(int column, int first, int count) const {
    requireOpen();
    QVector<QVariant> values;
    if (column < 0 || column >= m_columns.size() || first < 0 || count <= 0)
        return values;
    const int end = std::min(first + count, size());
    if (first >= end)
        return values;
    values.resize(end - first);
    if (!m_keyed) {
        for (int r = first; r < end; ++r)
            values[r - first] = m_snapshot.value(r, column);
        return values;
    }
    const QVector<qint64> ids = m_ids.mid(first, end - first);
    QHash<qint64, QVariant> read;
    read.reserve(ids.size());
    readRows(ids, {m_sqlColumns.at(column)}, [&read](qint64 rowId, const QVector<QVariant>& row) {
        read.insert(rowId, row.at(0));
    });
    for (int i = 0; i < ids.size(); ++i)
        values[i] = read.value(ids.at(i));
    return values;
}

int Recordset::rowsHeld() const {
    return m_keyed ? int(m_cache.size()) : m_snapshot.rows();
}

qint64 Recordset::bytesHeld() const {
    if (!m_keyed)
        return m_snapshot.bytes();
    qint64 bytes = qint64(m_ids.capacity() + m_appended.capacity()) * qint64(sizeof(qint64));
    for (const CachedRow& row : std::as_const(m_cache)) {
        bytes += qint64(sizeof(CachedRow)) + qint64(row.values.capacity() * sizeof(QVariant));
        for (const QVariant& v : row.values)
            if (v.typeId() == QMetaType::QString)
                bytes += v.toString().capacity() * 2;
    }
    return bytes;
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
    if (!m_adding) {
        requireCurrent();
        handedOut();
    }
    const int index = fieldIndex(column);
    if (index < 0)
        throw DbError(ErrorCode::Error, QStringLiteral("记录集中没有列“%1”。").arg(column));
    m_pending.insert(index, text);
}

void Recordset::setNull(const QString& column) {
    requireUpdatable();
    if (!m_adding) {
        requireCurrent();
        handedOut();
    }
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

QVector<QVariant> Recordset::readBack(qint64 rowId) const {
    std::optional<QVector<QVariant>> row;
    readRows({rowId}, m_sqlColumns,
             [&row](qint64, const QVector<QVariant>& values) { row = values; });
    if (!row)
        throw DbError(ErrorCode::NotFound,
                      QStringLiteral("这一行已不在数据库中。请关闭窗口后重新打开。"));
    return *row;
}

QString Recordset::unchangedSince(const QVector<QVariant>& shown, QVariantList& bound) const {
    // A row gone when it was shown has nothing to compare: the identity alone finds it or not.
    if (shown.isEmpty())
        return QString();
    // Null equals Null here. The values go back as the engine handed them out (numbers as
    // numbers, a server's date as its YYYY-MM-DD text, which the column's type reads back),
    // so an unchanged row always matches.
    const QString same =
        m_session->onServer() ? QStringLiteral(" IS NOT DISTINCT FROM ?") : QStringLiteral(" IS ?");
    QString text;
    for (int i = 0; i < m_sqlColumns.size(); ++i) {
        text += QStringLiteral(" AND ") + quoteIdentifier(m_sqlColumns.at(i)) + same;
        bound << shown.value(i);
    }
    return text;
}

bool Recordset::connectionLost() const {
    return m_session && !serverConnectionStands(*m_session);
}

void Recordset::reattach(std::shared_ptr<Session> session) {
    m_session = std::move(session);
}

void Recordset::runWrite(QSqlQuery& q, const QString& text, const QVariantList& bound,
                         bool inOwnTransaction) const {
    beforeWrite();
    // A connection found gone before the write cannot have saved it: said so, and the form's
    // next action opens a new connection (DataControl::ensureRecordset).
    if (connectionLost())
        throw notSavedConnectionLost();
    const ServerWait wait(*m_session);
    if (prepareAndRun(q, text, bound))
        return;
    const QSqlError first = q.lastError();
    if (inOwnTransaction && m_session->onServer()) {
        // Nothing of a transaction that never reached its commit is saved.
        if (isConnectionLost(first)) {
            m_session->lost = true;
            if (m_session->wasCut())
                throw DbError(QList{
                    serverSilent((m_session->waitMs - WatchGraceMs + 999) / 1000).items().first(),
                    notSavedConnectionLost().items().first()});
            throw notSavedConnectionLost();
        }
        if (isRetryableServerError(first))
            throw ClashInTransaction{m_session->error(first)};
        throw m_session->error(first);
    }
    if (m_session->onServer() && isConnectionLost(first)) {
        m_session->lost = true;
        if (isLostBeforeSending(first) && !m_session->wasCut())
            throw notSavedConnectionLost();
        // Sent, and no answer: the server may have committed it. Never run it again blindly.
        if (m_session->wasCut())
            throw DbError(
                QList{serverSilent((m_session->waitMs - WatchGraceMs + 999) / 1000).items().first(),
                      saveOutcomeUnknown().items().first()});
        throw saveOutcomeUnknown();
    }
    // One statement on its own is its whole transaction, so running it again is safe. Inside a
    // transaction of the caller's the failure has ended that transaction; the second run then
    // fails at once and the first failure is the one reported.
    if (!m_session->onServer() || !isRetryableServerError(first))
        throw m_session->error(first);
    if (prepareAndRun(q, text, bound))
        return;
    const QSqlError second = q.lastError();
    if (second.nativeErrorCode() == QLatin1String("25P02"))
        throw m_session->error(first);
    throw m_session->error(second);
}

bool Recordset::rowInTable(qint64 rowId) const {
    const ServerWait wait(*m_session);
    QSqlQuery q(m_session->database());
    if (!prepareAndRun(q,
                       QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ?")
                           .arg(quoteIdentifier(m_table), m_session->rowIdentity()),
                       {rowId}))
        throw m_session->error(q.lastError());
    const bool found = q.next();
    const QSqlError error = q.lastError();
    q.finish();
    if (error.isValid())
        throw m_session->error(error);
    return found;
}

DbError Recordset::changedMeanwhile(qint64 rowId, bool deleting) {
    // The row is read again when it is next shown, so the clerk then sees what the other
    // program saved; until it becomes current again a save still compares with what was shown.
    m_cache.remove(rowId);
    if (deleting)
        return DbError(ErrorCode::Abort,
                       QStringLiteral("这一行在显示后已被其他用户修改,没有删除。请重新显示这一行,"
                                      "看过新的内容后再决定是否删除。"));
    return DbError(ErrorCode::Abort,
                   QStringLiteral("这一行在显示后已被其他用户修改,没有保存(以免覆盖别人的修改)。"
                                  "请重新显示这一行,看过新的内容后再修改。"));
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
        names << quoteIdentifier(m_sqlColumns.at(index));
        bound << values.value(index);
    }
    beforeWrite();
    std::optional<history::Entry> entry;
    if (history::tracks(m_table)) {
        const QVector<QVariant> before =
            m_adding ? QVector<QVariant>(m_columns.size()) : handedOut();
        QVector<QVariant> after = before;
        after.resize(m_columns.size());
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            after[it.key()] = it.value();
        entry = history::rowEntry(m_table, m_columns, before, after, m_adding, false);
        if (entry && entry->operation == history::PasswordChanged && !m_historyOperation.isEmpty())
            entry->operation = m_historyOperation;
    }
    qint64 rowId = 0;
    const auto write = [&](bool inOwnTransaction) {
        // Over the statement's release (DEALLOCATE) too.
        const ServerWait wait(*m_session);
        QSqlQuery q(m_session->database());
        if (m_adding) {
            const QString text =
                names.isEmpty()
                    ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(quoteIdentifier(m_table))
                    : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                          .arg(quoteIdentifier(m_table), names.join(QLatin1String(", ")),
                               QStringList(names.size(), QStringLiteral("?"))
                                   .join(QLatin1String(", ")));
            if (m_session->onServer()) {
                // The identity the server numbered the row with, in the same round trip.
                runWrite(q, text + QStringLiteral(" RETURNING ") + m_session->rowIdentity(), bound,
                         inOwnTransaction);
                if (!q.next())
                    throw m_session->error(q.lastError());
                rowId = q.value(0).toLongLong();
                q.finish();
            } else {
                runWrite(q, text, bound, inOwnTransaction);
                rowId = q.lastInsertId().toLongLong();
            }
        } else {
            rowId = currentId();
            QStringList sets;
            for (const QString& n : std::as_const(names))
                sets << n + QStringLiteral(" = ?");
            QVariantList withId = bound;
            withId << rowId;
            const QString text = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                                     .arg(quoteIdentifier(m_table), sets.join(QLatin1String(", ")),
                                          m_session->rowIdentity()) +
                                 unchangedSince(handedOut(), withId);
            runWrite(q, text, withId, inOwnTransaction);
            if (q.numRowsAffected() == 0) {
                if (rowInTable(rowId))
                    throw changedMeanwhile(rowId, false);
                m_cache.insert(rowId, CachedRow{{}, ++m_clock}); // reads as Null from now on
                throw DbError(ErrorCode::NotFound,
                              QStringLiteral("这一行已被删除,不能保存修改。请刷新后重试。"));
            }
        }
    };
    if (entry)
        withHistory(*entry, write);
    else
        write(false);
    m_historyOperation.clear();
    if (m_adding) {
        // The new row joins the set at its end and is current; the identities of the rest are
        // not read for that.
        if (m_idsComplete) {
            m_ids << rowId;
            m_pos = int(m_ids.size()) - 1;
        } else {
            m_appended << rowId;
            m_appendedCurrent = int(m_appended.size()) - 1;
        }
        m_onDeleted = false;
    }
    discardPending();
    // The saved row as the file holds it (defaults, conversions); it is what the set now hands
    // out for the row. Empty when another program deleted it at once.
    CachedRow row;
    try {
        readRows({rowId}, m_sqlColumns,
                 [&row](qint64, const QVector<QVariant>& read) { row.values = read; });
    } catch (const DbError&) {
        // The write is done; a read-back that fails (the connection lost just after the commit)
        // must not report it as failed. The row is read again when it is next shown.
        m_handedOut.reset();
        return;
    }
    row.lastUse = ++m_clock;
    m_handedOut = HandedOut{rowId, row.values};
    m_cache.insert(rowId, std::move(row));
    trimCache();
}

void Recordset::withHistory(const history::Entry& entry,
                            const std::function<void(bool inOwnTransaction)>& write) {
    // Where the server's trigger writes the history row, the write and its row are one
    // statement, its own transaction: none of the program's is needed around it.
    if (m_session->onServer() && m_session->historyReady && m_session->historyByServer) {
        write(false);
        return;
    }
    for (int attempt = 0;; ++attempt) {
        HistoryTransaction transaction(*m_session);
        try {
            write(transaction.own());
            transaction.write(entry);
            transaction.commit();
            return;
        } catch (const ClashInTransaction& clash) {
            // A server's serialization failure or deadlock ended the transaction: the whole of
            // it runs once more.
            transaction.rollback();
            if (attempt > 0)
                throw clash.error;
        }
    }
}

void Recordset::cancelUpdate() {
    discardPending();
}

bool Recordset::deleteCurrent() {
    requireUpdatable();
    requireCurrent();
    if (onAppended())
        readIds();
    discardPending();
    const qint64 rowId = currentId();
    QVariantList bound{rowId};
    const QString text = QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                             .arg(quoteIdentifier(m_table), m_session->rowIdentity()) +
                         unchangedSince(handedOut(), bound);
    bool deleted = false;
    const auto write = [&](bool inOwnTransaction) {
        // Over the statement's release (DEALLOCATE) too.
        const ServerWait wait(*m_session);
        QSqlQuery q(m_session->database());
        runWrite(q, text, bound, inOwnTransaction);
        deleted = q.numRowsAffected() > 0;
        if (!deleted && rowInTable(rowId))
            throw changedMeanwhile(rowId, true);
        // A row already gone leaves nothing to record: another program deleted it.
        if (!deleted)
            throw NothingDeleted{};
    };
    std::optional<history::Entry> entry;
    if (history::tracks(m_table) && !handedOut().isEmpty()) {
        beforeWrite();
        entry = history::rowEntry(m_table, m_columns, handedOut(), {}, false, true);
    }
    try {
        if (entry)
            withHistory(*entry, write);
        else
            write(false);
    } catch (const NothingDeleted&) {
    }
    m_ids.removeAt(m_pos);
    m_cache.remove(rowId);
    m_onDeleted = true;
    becameCurrent();
    return deleted;
}

bool Recordset::find(const QString& column, const QVariant& value) {
    requireOpen();
    const int index = fieldIndex(column);
    if (index < 0)
        throw DbError(ErrorCode::Error, QStringLiteral("记录集中没有列“%1”。").arg(column));
    if (onAppended())
        readIds();
    discardPending();
    becameCurrent();
    const int start = m_onDeleted || m_pos < 0 ? qMax(m_pos, 0) : m_pos;
    m_onDeleted = false;
    const bool numeric = isNumber(value);
    const int count = size();
    for (int r = start; r < count; ++r) {
        const QVariant cell = valueAt(r, index);
        if (cell.isNull() || value.isNull())
            continue;
        const bool equal = numeric && isNumber(cell) ? cell.toDouble() == value.toDouble()
                                                     : displayText(cell) == value.toString();
        if (equal) {
            m_pos = r;
            return true;
        }
    }
    m_pos = count;
    return false;
}

bool Recordset::findNextWhere(const QString& condition, const QVariantList& values) {
    requireOpen();
    requireUpdatable();
    if (onAppended())
        readIds();
    QSet<qint64> matching;
    {
        const ServerWait wait(*m_session);
        QSqlQuery q(m_session->database());
        q.setForwardOnly(true);
        if (!q.prepare(QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                           .arg(m_session->rowIdentity(), quoteIdentifier(m_table), condition)))
            throw m_session->error(q.lastError());
        for (int i = 0; i < values.size(); ++i)
            q.bindValue(i, values.at(i));
        if (!q.exec())
            throw m_session->error(q.lastError());
        while (q.next())
            matching.insert(q.value(0).toLongLong());
        const QSqlError failure = q.lastError();
        q.finish();
        if (failure.isValid())
            throw m_session->error(failure);
    }
    const int count = size();
    if (matching.isEmpty() || count == 0)
        return false;
    const int from = m_pos < 0 || m_pos >= count ? -1 : m_pos;
    for (int step = 1; step <= count; ++step) {
        const int r = (from + step) % count;
        if (matching.contains(idAt(r))) {
            discardPending();
            becameCurrent();
            m_onDeleted = false;
            m_pos = r;
            return true;
        }
    }
    return false;
}

} // namespace data
