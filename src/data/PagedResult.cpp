#include "data/PagedResult.h"

#include "data/BackgroundCount.h"
#include "data/Connection.h"
#include "data/Errors.h"
#include "data/Session.h"
#include "pgsql/ServerReadAhead.h"
#include "pgsql/ServerResult.h"
#include "pgsql/ServerWatch.h"
#include "schema/Schema.h"

#include <QDate>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>

#include <algorithm>
#include <limits>
#include <utility>

#ifdef TARUVIO_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace data {

namespace {

const QString kKey = QStringLiteral("__taruvio_key");

// "SELECT cols FROM t [WHERE ...]" with the row identity put first. A query that sorts, groups,
// joins or limits keeps the order it asks for and is paged by position instead.
QString keyedText(const QString& text, const QString& identity) {
    static const QRegularExpression shape(
        QStringLiteral("^\\s*SELECT\\s+(?!DISTINCT\\b)(?<list>[^()]*?)\\s+FROM\\s+"
                       "(?<table>\"(?:[^\"]|\"\")+\"|\\[[^\\]]+\\]|[^\\s,;()\"\\[\\]]+)\\s*"
                       "(?<rest>WHERE\\b.*)?$"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch())
        return QString();
    static const QRegularExpression otherWords(
        QStringLiteral(
            "\\b(JOIN|UNION|INTERSECT|EXCEPT|GROUP\\s+BY|HAVING|ORDER\\s+BY|LIMIT)\\b|;"),
        QRegularExpression::CaseInsensitiveOption);
    if (otherWords.match(m.captured(QStringLiteral("rest"))).hasMatch())
        return QString();
    QString keyed = text;
    keyed.insert(m.capturedStart(QStringLiteral("list")),
                 QStringLiteral("%1 AS %2, ").arg(identity, kKey));
    return keyed;
}

// Counting this many rows takes a server some 5 ms and the file's engine about 1; a whole
// school's grades take fifty times longer.
qint64 g_countInBackgroundFrom = 100000;

// Below every row identity the program meets: the engines count them from 1.
constexpr qint64 BeforeEveryKey = std::numeric_limits<qint64>::min() / 2;

#ifdef TARUVIO_HAVE_SQLITE3
// The file's statement behind a query the driver has run, or nullptr.
sqlite3_stmt* engineStatement(const QSqlQuery& q) {
    const QSqlResult* result = q.result();
    const QVariant handle = result ? result->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3_stmt*") != 0)
        return nullptr;
    return *static_cast<sqlite3_stmt* const*>(handle.constData());
}

// A value of the statement's current row as the driver gives it (QSQLiteResult): an integer as
// a 64-bit one, a real as a double, Null as a null text, a blob as bytes, a text as a text. The
// text is decoded from the engine's UTF-8 by Qt, which is several times cheaper than the
// engine's own UTF-16 copy; a text that is not valid UTF-8 (where the two decoders differ) is
// taken as the engine gives it.
QVariant engineValue(sqlite3_stmt* statement, int i) {
    switch (sqlite3_column_type(statement, i)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(statement, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(statement, i));
    case SQLITE_NULL:
        return QVariant(QMetaType::fromType<QString>());
    case SQLITE_BLOB:
        return QByteArray(static_cast<const char*>(sqlite3_column_blob(statement, i)),
                          sqlite3_column_bytes(statement, i));
    default: {
        const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
        QString text = QString::fromUtf8(utf8, sqlite3_column_bytes(statement, i));
        if (text.contains(QChar::ReplacementCharacter))
            text = QString(static_cast<const QChar*>(sqlite3_column_text16(statement, i)),
                           sqlite3_column_bytes16(statement, i) / int(sizeof(QChar)));
        return text;
    }
    }
}
#endif

} // namespace

// The next pages of a result paged by row identity, asked for on a connection of their own as
// soon as the key they follow is known: the server runs the statement and sends its rows while
// the grid shows the pages before them, instead of while the grid waits. The statement reads
// rows committed when it runs, as the session's own page statement does outside a transaction.
#ifdef TARUVIO_HAVE_LIBPQ
struct PagedResult::ReadAhead {
    Connection connection;
    std::unique_ptr<ServerReadAhead> server;
    // The read in flight: pages pages from index on, of the rows after key.
    int index = -1;
    int pages = 0;
    qint64 after = 0;

    ~ReadAhead() {
        drop();
        server.reset();
        connection.close();
    }
    bool pending() const { return server && server->pending(); }
    // The answer of the read in flight; without a result when the connection failed.
    ServerAnswer take() {
        const ServerWait wait(*connection.session());
        return server->take();
    }
    void drop() {
        if (pending())
            take();
    }
};
#else
struct PagedResult::ReadAhead {};
#endif

PagedResult::PagedResult(Connection& connection, Query query, int cachedPages)
    : m_session(connection.session()), m_query(std::move(query)),
      m_cachedPages(std::max(2, cachedPages)) {
    requireOpen();
    const ServerWait wait(*m_session);
    m_text = m_session->withOwnColumns(m_query.text);
    m_keyed = keyedText(m_text, m_session->rowIdentity());
    Page first;
    try {
        QSqlQuery* statement = nullptr;
        if (!m_keyed.isEmpty()) {
            try {
                statement = &pageStatement();
            } catch (const DbError&) {
                m_keyed.clear(); // no row identity (a view, say): page by position
            }
        }
        if (m_keyed.isEmpty())
            statement = &pageStatement();
        QSqlQuery& q = *statement;
        const bool keyed = !m_keyed.isEmpty();
        bindPage(q, 0);
        if (!q.exec())
            throw m_session->error(q.lastError());
        const QSqlRecord record = q.record();
        const bool server = m_session->onServer();
        for (int i = keyed ? 1 : 0; i < record.count(); ++i) {
            // A server's row identities (of a join's tables, say) are not the query's columns.
            if (server && schema::isHiddenColumn(record.fieldName(i)))
                continue;
            m_columns << (server ? schema::canonicalColumnName(record.fieldName(i))
                                 : record.fieldName(i));
            m_sources << i;
        }
        first = std::move(readPages(&q, nullptr, keyed, 0, 1).first());
        if (keyed && server && m_query.values.isEmpty())
            m_openAhead = countConnection(connection);
        // The first page is exact: a short one is the whole result.
        if (first.rows < PageRows) {
            m_count = first.rows;
        } else if (std::function<void(Connection&)> open = countConnection(connection);
                   open && m_query.values.isEmpty() && BackgroundCount::available()) {
            // A server says what it plans for; the file counts up to the bound, which for a
            // smaller result is its count.
            const std::optional<qint64> below =
                m_session->onServer() ? std::nullopt : rowsBelow(g_countInBackgroundFrom);
            if (below || (m_session->onServer() && plannedRows() < g_countInBackgroundFrom)) {
                m_count = int(std::max<qint64>(below ? *below : exactCount(), first.rows));
            } else {
                m_count = first.rows;
                m_counting = std::make_unique<BackgroundCount>(std::move(open), countQuery(),
                                                               [this](qint64 rows) {
                                                                   if (m_open && m_counting)
                                                                       countKnown(rows);
                                                               });
            }
        } else {
            m_count = int(std::max<qint64>(exactCount(), first.rows));
        }
    } catch (...) {
        releaseStatements();
        throw;
    }
    first.lastUse = ++m_clock;
    m_pages.insert(0, std::move(first));
    m_open = true;
}

Query PagedResult::countQuery() const {
    return Query(
        QStringLiteral("SELECT count(*) FROM (%1)%2").arg(m_query.text, m_session->subqueryName()),
        m_query.values);
}

qint64 PagedResult::counted(const QString& text) {
    QSqlQuery count(m_session->database());
    count.setForwardOnly(true);
    if (!count.prepare(text))
        throw m_session->error(count.lastError());
    bindQueryValues(count);
    if (!count.exec() || !count.next())
        throw m_session->error(count.lastError());
    const qint64 rows = count.value(0).toLongLong();
    count.finish();
    return rows;
}

qint64 PagedResult::exactCount() {
    return std::min<qint64>(counted(countQuery().text), std::numeric_limits<int>::max());
}

std::function<void(Connection&)> PagedResult::countConnection(const Connection& connection) const {
    if (m_session->onServer()) {
        if (!connection.serverConfig())
            return nullptr;
        return
            [server = *connection.serverConfig()](Connection& count) { count.openServer(server); };
    }
    return [text = connection.connectionString(), path = m_session->path](Connection& count) {
        // The file itself, even should a taruvio.conf name a server meanwhile.
        count.setFileOnly(true);
        count.setConnectionString(text);
        count.open();
        if (count.filePath() != path)
            throw DbError(ErrorCode::CantOpen, QStringLiteral("数据库文件已经换了。"));
    };
}

std::optional<qint64> PagedResult::rowsBelow(qint64 bound) {
    const QString name = m_session->subqueryName();
    const qint64 rows =
        counted(QStringLiteral("SELECT count(*) FROM (SELECT 1 FROM (%1)%2 LIMIT %3)%2")
                    .arg(m_query.text, name)
                    .arg(bound));
    return rows < bound ? std::optional<qint64>(rows) : std::nullopt;
}

qint64 PagedResult::plannedRows() {
    // The plan's first line is its top node: "Hash Join  (cost=... rows=5000000 width=...)".
    static const QRegularExpression rows(QStringLiteral("\\brows=(\\d+)"));
    // Without JIT where the connection is idle: a plan of a few million rows is over the
    // server's JIT threshold, and merely preparing it loads the JIT's library into the
    // connection's new process (some 20 ms, most of a large grid's first screen).
    if (const std::optional<QString> plan = serverPlanWithoutJit(m_session->database(), m_text)) {
        const QRegularExpressionMatch m = rows.match(*plan);
        return m.hasMatch() ? m.captured(1).toLongLong() : -1;
    }
    QSqlQuery plan(m_session->database());
    plan.setForwardOnly(true);
    if (!plan.exec(QStringLiteral("EXPLAIN ") + m_text) || !plan.next())
        return -1;
    const QRegularExpressionMatch m = rows.match(plan.value(0).toString());
    plan.finish();
    return m.hasMatch() ? m.captured(1).toLongLong() : -1;
}

void PagedResult::countKnown(qint64 rows) {
    m_counting.reset();
    const int known = int(std::min<qint64>(rows, std::numeric_limits<int>::max()));
    if (known <= m_count)
        return;
    m_count = known;
    if (m_countChanged)
        m_countChanged();
}

void PagedResult::readFurther() {
    if (!m_open || !m_counting)
        return;
    const int index = m_count / PageRows;
    const int rows = page(index).rows;
    if (rows < PageRows)
        m_counting.reset(); // the last page: every row is known now
    if (rows > 0) {
        m_count += rows;
        if (m_countChanged)
            m_countChanged();
    }
}

void PagedResult::countNow() {
    if (!m_open || !m_counting)
        return;
    requireOpen();
    qint64 rows = 0;
    {
        const ServerWait wait(*m_session);
        rows = exactCount();
    }
    countKnown(rows);
}

void PagedResult::setCountInBackgroundFrom(qint64 plannedRows) {
    g_countInBackgroundFrom = plannedRows;
}

qint64 PagedResult::countInBackgroundFrom() {
    return g_countInBackgroundFrom;
}

PagedResult::~PagedResult() {
    m_ahead.reset();
    releaseStatements();
}

void PagedResult::close() {
    m_open = false;
    m_counting.reset();
    m_ahead.reset();
    m_lastPage = nullptr;
    m_pages.clear();
    m_lastKeys.clear();
    releaseStatements();
}

void PagedResult::requireOpen() const {
    if (!m_session || !m_session->open)
        throw DbError(ErrorCode::Misuse, QStringLiteral("数据库连接已经关闭。"));
}

QSqlQuery& PagedResult::prepared(quint64& key, const QString& text) {
    if (key != 0) {
        const auto it = m_session->resultStatements.find(key);
        if (it != m_session->resultStatements.end())
            return *it;
    }
    QSqlQuery q(m_session->database());
    // A server's page in one driver result: read forward only, the driver would make one for
    // every row.
    q.setForwardOnly(!m_session->onServer());
    if (!q.prepare(text))
        throw m_session->error(q.lastError());
    ++m_prepared;
    key = ++m_session->nextStatementKey;
    // The session keeps it prepared between reads.
    return *m_session->resultStatements.emplace(key, std::move(q));
}

void PagedResult::releaseStatements() {
    if (!m_session)
        return;
    // Letting go of a prepared statement is a round trip on a server (DEALLOCATE): a silent one
    // would hold the next query's window for ever.
    const ServerWait wait(*m_session);
    for (quint64* key : {&m_pageKey, &m_stepKey}) {
        if (*key != 0)
            m_session->resultStatements.remove(*key);
        *key = 0;
    }
}

QSqlQuery& PagedResult::pageStatement() {
    const QString name = m_session->subqueryName();
    if (!m_keyed.isEmpty())
        return prepared(m_pageKey,
                        QStringLiteral("SELECT * FROM (%1)%3 WHERE %2 > ? ORDER BY %2 LIMIT ?")
                            .arg(m_keyed, kKey, name));
    return prepared(m_pageKey,
                    QStringLiteral("SELECT * FROM (%1)%2 LIMIT ? OFFSET ?").arg(m_text, name));
}

void PagedResult::bindQueryValues(QSqlQuery& q) const {
    for (int i = 0; i < m_query.values.size(); ++i)
        q.bindValue(i, m_query.values.at(i));
}

void PagedResult::bindPage(QSqlQuery& q, int index, int pages) const {
    bindQueryValues(q);
    const int next = int(m_query.values.size());
    if (!m_keyed.isEmpty()) {
        q.bindValue(next, index == 0 ? BeforeEveryKey : m_lastKeys.at(index - 1));
        q.bindValue(next + 1, pages * PageRows);
    } else {
        q.bindValue(next, pages * PageRows);
        q.bindValue(next + 1, qint64(index) * PageRows);
    }
}

int PagedResult::pagesAtOnce(int index) const {
    // Only going down, where the pages after this one are the next asked for, and never more
    // than half the cache, so that what was read ahead stays until it is shown.
    if (!m_session->onServer() || index == 0 || index != m_lastReadIndex + 1)
        return 1;
    return std::clamp(m_cachedPages / 2, 1, ServerPagesAtOnce);
}

int PagedResult::rowsHeld() const {
    int rows = 0;
    for (const Page& p : m_pages)
        rows += p.rows;
    return rows;
}

QVariant PagedResult::value(int row, int column) {
    if (!m_open)
        throw DbError(ErrorCode::Misuse, QStringLiteral("记录集没有打开。"));
    if (row < 0 || row >= m_count || column < 0 || column >= fieldCount())
        return QVariant();
    const Page& p = page(row / PageRows);
    const int inPage = row % PageRows;
    if (inPage >= p.rows)
        return QVariant();
    return p.cells.at(inPage * fieldCount() + column);
}

const PagedResult::Page& PagedResult::page(int index) {
    // A grid asks for the cells of one page row after row.
    if (m_lastPage && m_lastPageIndex == index)
        return *m_lastPage;
    auto it = m_pages.find(index);
    if (it != m_pages.end()) {
        it->lastUse = ++m_clock;
        m_lastPage = &*it;
        m_lastPageIndex = index;
        return *it;
    }
    QVector<Page> fetched = fetch(index);
    // Those read ahead first, so that the one asked for is the last to go.
    for (int i = 1; i < fetched.size(); ++i)
        if (!m_pages.contains(index + i))
            keep(index + i, std::move(fetched[i]));
    return keep(index, std::move(fetched.first()));
}

const PagedResult::Page& PagedResult::keep(int index, Page fetched) {
    fetched.lastUse = ++m_clock;
    // The first page stays: it is what the form tests and shows first.
    while (m_pages.size() >= m_cachedPages) {
        auto oldest = m_pages.end();
        for (auto p = m_pages.begin(); p != m_pages.end(); ++p)
            if (p.key() != 0 && (oldest == m_pages.end() || p->lastUse < oldest->lastUse))
                oldest = p;
        if (oldest == m_pages.end())
            break;
        m_pages.erase(oldest);
        m_lastPage = nullptr;
    }
    m_lastPage = &*m_pages.insert(index, std::move(fetched));
    m_lastPageIndex = index;
    return *m_lastPage;
}

QVector<PagedResult::Page> PagedResult::fetch(int index) {
    requireOpen();
    const ServerWait wait(*m_session);
    const bool keyed = !m_keyed.isEmpty();
    if (keyed && !knowKeyBefore(index))
        return {Page()};
    const int pages = pagesAtOnce(index);
    QVector<Page> read = takeAhead(index, pages);
    if (read.isEmpty()) {
        QSqlQuery& q = pageStatement();
        bindPage(q, index, pages);
        if (!q.exec())
            throw m_session->error(q.lastError());
        read = readPages(&q, nullptr, keyed, index, pages);
    }
    // Going down: the pages after these are asked for now, unless the result ended here.
    if (keyed && pages > 1) {
        const bool beforeTheEnd = isCounting() || qint64(index + pages) * PageRows < m_count;
        if (read.size() == pages && read.last().rows == PageRows && beforeTheEnd)
            sendAhead(index + pages, pages);
        else
            m_ahead.reset();
    }
    return read;
}

bool PagedResult::sendAhead(int index, int pages) {
#ifdef TARUVIO_HAVE_LIBPQ
    // Rows the session has changed in a transaction of its own are seen by it alone.
    if (m_aheadFailed || !m_openAhead || m_lastKeys.size() < index ||
        serverInTransaction(*m_session))
        return false;
    const auto failed = [this] {
        m_ahead.reset();
        m_aheadFailed = true;
        return false;
    };
    if (!m_ahead) {
        auto ahead = std::make_unique<ReadAhead>();
        try {
            m_openAhead(ahead->connection);
        } catch (const DbError&) {
            return failed();
        }
        ahead->server = std::make_unique<ServerReadAhead>(ahead->connection.session()->database());
        if (!ahead->server->connected())
            return failed();
        const QByteArray text =
            QStringLiteral("SELECT * FROM (%1)%3 WHERE %2 > $1 ORDER BY %2 LIMIT $2")
                .arg(m_keyed, kKey, m_session->subqueryName())
                .toUtf8();
        bool ok = false;
        {
            const ServerWait wait(*ahead->connection.session());
            ok = ahead->server->prepare(text);
        }
        if (!ok)
            return failed();
        m_ahead = std::move(ahead);
    }
    m_ahead->drop();
    const QByteArray after = QByteArray::number(m_lastKeys.at(index - 1));
    const QByteArray limit = QByteArray::number(pages * PageRows);
    if (!m_ahead->server->send(after, limit))
        return failed();
    // While the grid waits in the event loop, the answer is taken in as it arrives.
    m_ahead->server->watch(BackgroundCount::available());
    m_ahead->index = index;
    m_ahead->pages = pages;
    m_ahead->after = m_lastKeys.at(index - 1);
    return true;
#else
    Q_UNUSED(index);
    Q_UNUSED(pages);
    return false;
#endif
}

QVector<PagedResult::Page> PagedResult::takeAhead(int index, int pages) {
#ifdef TARUVIO_HAVE_LIBPQ
    if (!m_ahead || !m_ahead->pending())
        return {};
    // Another page than the one read ahead (a jump), or the session inside a transaction of
    // its own since: what was read ahead goes.
    if (m_ahead->index != index || m_ahead->pages != pages || m_lastKeys.size() < index ||
        m_lastKeys.at(index - 1) != m_ahead->after || serverInTransaction(*m_session)) {
        m_ahead->drop();
        return {};
    }
    const ServerAnswer answer = m_ahead->take();
    const void* result = answer.result();
    QVector<Page> read;
    if (ServerRows::ofResult(result, true, m_sources)) {
        // None where a value is one only the driver reads (a double's NaN): those pages are
        // read again through the statement, and nothing more is read ahead.
        read = readPages(nullptr, result, true, index, pages);
        m_pagesReadAhead += int(read.size());
        m_aheadFailed = read.isEmpty();
    } else {
        m_aheadFailed = true;
    }
    if (m_aheadFailed)
        m_ahead.reset();
    return read;
#else
    Q_UNUSED(index);
    Q_UNUSED(pages);
    return {};
#endif
}

QVector<PagedResult::Page> PagedResult::readPages(QSqlQuery* statement, const void* aheadResult,
                                                  bool keyed, int index, int pages) {
    QVector<Page> read;
    // The keys that end the pages read, kept once every page is.
    QVector<qint64> keys;
    const int width = fieldCount();
    const int limit = pages * PageRows;
    int rows = 0;
    Page p;
    qint64 lastKey = 0;
    // After each row: a full page is put after those read before it.
    const auto rowRead = [&] {
        ++rows;
        if (++p.rows < PageRows)
            return;
        if (keyed)
            keys << lastKey;
        read << std::move(p);
        p = Page();
    };
    const auto reserve = [&] {
        if (p.rows == 0)
            p.cells.reserve(PageRows * width);
    };
    QSqlError error;
#ifndef TARUVIO_HAVE_LIBPQ
    Q_UNUSED(aheadResult);
#endif
#ifdef TARUVIO_HAVE_SQLITE3
    // On the file the rows are read from the engine's statement itself, which the driver has
    // run and left on the first row (or reset, when there is none): a grid scrolled through a
    // whole school's grades spends most of its time in the driver's copy of every value.
    sqlite3_stmt* engine =
        m_session->onServer() || !statement ? nullptr : engineStatement(*statement);
    if (engine && (statement->numericalPrecisionPolicy() == QSql::LowPrecisionDouble ||
                   statement->numericalPrecisionPolicy() == QSql::HighPrecision)) {
        int rc = sqlite3_stmt_busy(engine) ? SQLITE_ROW : SQLITE_DONE;
        while (rc == SQLITE_ROW && rows < limit) {
            reserve();
            if (keyed)
                lastKey = sqlite3_column_int64(engine, 0);
            for (int i = 0; i < width; ++i)
                p.cells << engineValue(engine, m_sources.at(i));
            rowRead();
            if (rows < limit)
                rc = sqlite3_step(engine);
        }
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            sqlite3* handle = sqlite3_db_handle(engine);
            error = QSqlError(QStringLiteral("Unable to fetch row"),
                              QString::fromUtf8(sqlite3_errmsg(handle)), QSqlError::StatementError,
                              QString::number(sqlite3_extended_errcode(handle)));
        }
    } else
#endif
#ifdef TARUVIO_HAVE_LIBPQ
        // On a server likewise from the driver's result, which holds the whole read: the
        // driver's copy of every value costs about as much as reading it here.
        if (const std::optional<ServerRows> result =
                aheadResult ? ServerRows::ofResult(aheadResult, keyed, m_sources)
                : m_session->onServer() && statement ? ServerRows::of(*statement, keyed, m_sources)
                                                     : std::nullopt) {
            const int available = std::min(result->count(), limit);
            for (int row = 0; row < available && !error.isValid(); ++row) {
                reserve();
                if (keyed)
                    lastKey = result->key(row);
                for (int i = 0; i < width; ++i) {
                    const int column = m_sources.at(i);
                    std::optional<QVariant> v = result->value(row, column);
                    if (!v) {
                        // Infinity or NaN: as the driver reads it, or the statement's read.
                        if (!statement)
                            return {};
                        if (!statement->seek(row)) {
                            error = statement->lastError();
                            break;
                        }
                        v = m_session->value(*statement, column);
                    }
                    p.cells << std::move(*v);
                }
                if (!error.isValid())
                    rowRead();
            }
        } else
#endif
        {
            // Only a result read ahead comes without its statement, and it is read above.
            QSqlQuery& q = *statement;
            while (rows < limit && q.next()) {
                reserve();
                if (keyed)
                    lastKey = q.value(0).toLongLong();
                for (int i = 0; i < width; ++i)
                    p.cells << m_session->value(q, m_sources.at(i));
                rowRead();
            }
            error = q.lastError();
        }
    // Ends the read at once (the statement stays prepared): an unfinished read would hold the
    // file's shared lock.
    if (statement)
        statement->finish();
    if (error.isValid())
        throw m_session->error(error);
    // The short page that ends the result, or the empty one asked for past its end.
    if (p.rows > 0 || read.isEmpty())
        read << std::move(p);
    for (int i = 0; i < keys.size(); ++i)
        if (m_lastKeys.size() == index + i)
            m_lastKeys << keys.at(i);
    for (Page& page : read)
        page.cells.squeeze();
    m_pagesRead += int(read.size());
    m_lastReadIndex = index + int(read.size()) - 1;
    return read;
}

bool PagedResult::knowKeyBefore(int index) {
    if (index == 0 || m_lastKeys.size() >= index)
        return true;
    QSqlQuery& q =
        prepared(m_stepKey, QStringLiteral("SELECT %2 FROM (%1)%3 WHERE %2 > ? ORDER BY %2 "
                                           "LIMIT 1 OFFSET ?")
                                .arg(m_keyed, kKey, m_session->subqueryName()));
    const int next = int(m_query.values.size());
    while (m_lastKeys.size() < index) {
        bindQueryValues(q);
        q.bindValue(next, m_lastKeys.isEmpty() ? BeforeEveryKey : m_lastKeys.last());
        q.bindValue(next + 1, PageRows - 1);
        if (!q.exec())
            throw m_session->error(q.lastError());
        const bool found = q.next();
        const qint64 key = found ? q.value(0).toLongLong() : 0;
        const QSqlError error = q.lastError();
        q.finish();
        if (error.isValid())
            throw m_session->error(error);
        if (!found)
            return false;
        m_lastKeys << key;
    }
    return true;
}

} // namespace data
