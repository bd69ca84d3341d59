#pragma once

#include "data/Query.h"

#include <QHash>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>

class QSqlQuery;

namespace data {

class BackgroundCount;
class Connection;
struct Session;

// A read-only result too large to snapshot (a whole school's grades): the row count and the
// first page are read when it opens, so the empty-result test and the first row are exact;
// a result of many rows (planned so by a server, found so by counting up to a bound on the
// file) is counted in the background instead (counting 5,000,000 grades takes longer than the
// form may take to open), and the rows known grow as pages are read and when the count arrives.
// Further rows are read page by page as a grid asks for them, and only a bounded number of pages is
// kept. Pages are read by statements prepared once per result and run again with new bound values
// (a server plans them once); they are released when the result closes or goes. No read stays open
// between pages, so a result on screen never keeps another connection from saving. On a server
// a grid going down page after page has its next pages asked for ahead, on a connection of the
// result's own, while it shows those before them.
//
// A plain query of one table's columns ("SELECT cols FROM t [WHERE ...]") is paged by the
// table's row identity, so reading every row costs one pass; its rows then come in the table's
// own order. Any other query is paged by position.
class PagedResult {
public:
    static constexpr int PageRows = 256;
    // The pages a server reads in one statement while a grid goes down page after page: each
    // statement is a round trip, which costs more than reading a page's rows.
    static constexpr int ServerPagesAtOnce = 8;

    // Runs the query at once. Throws DbError.
    PagedResult(Connection& connection, Query query, int cachedPages = 64);
    ~PagedResult();
    PagedResult(const PagedResult&) = delete;
    PagedResult& operator=(const PagedResult&) = delete;

    bool isOpen() const { return m_open; }
    void close();
    const Query& source() const { return m_query; }
    bool isPagedByRowIdentity() const { return !m_keyed.isEmpty(); }

    const QStringList& fieldNames() const { return m_columns; }
    int fieldCount() const { return int(m_columns.size()); }
    int fieldIndex(const QString& column) const { return int(m_columns.indexOf(column)); }
    // The rows the query returned when it ran; while isCounting(), the rows known so far.
    int recordCount() const { return m_count; }
    // True exactly when the query returned no row, as EOF right after opening.
    bool isEmpty() const { return m_count == 0; }
    // Whether the server is still counting the rows in the background.
    bool isCounting() const { return m_counting != nullptr; }
    // While counting: reads the next page and adds its rows to those known. Throws DbError.
    void readFurther();
    // While counting: counts now, on this result's connection (an export needs every row).
    // Throws DbError; the background count then goes on.
    void countNow();
    // Called whenever recordCount() grows while the result is open.
    void setCountChanged(std::function<void()> changed) { m_countChanged = std::move(changed); }
    // The rows from which a result is counted in the background: those a server plans for it,
    // or those the file's engine finds counting up to this bound.
    static void setCountInBackgroundFrom(qint64 plannedRows);
    static qint64 countInBackgroundFrom();

    // A value of any row, reading its page if it is not held. A row that has left the table
    // since the query ran reads as Null. Throws DbError.
    QVariant value(int row, int column);
    // Rows held in memory now.
    int rowsHeld() const;
    // The statements this result has prepared since it ran: one for its pages, one more for
    // stepping over pages it skips, however many pages it reads.
    int statementsPrepared() const { return m_prepared; }
    // The pages read from the engine since it ran, the first one included.
    int pagesRead() const { return m_pagesRead; }
    // Of those, the pages a server was asked for before the grid needed them.
    int pagesReadAhead() const { return m_pagesReadAhead; }

private:
    struct Page {
        int rows = 0;
        QVector<QVariant> cells; // rows × fieldCount(), row by row
        quint64 lastUse = 0;
    };

    const Page& page(int index);
    // Holds page index, letting the oldest page but the first go when the cache is full.
    const Page& keep(int index, Page page);
    // Page index, and on a server, when the grid is going down page after page, the pages
    // after it that the same statement read (never an empty one).
    QVector<Page> fetch(int index);
    // Reads up to pages pages from index on from the statement the driver has run, or from a
    // server's result read ahead (q then null); none when a value of that result is one only
    // the driver reads.
    QVector<Page> readPages(QSqlQuery* q, const void* aheadResult, bool keyed, int index,
                            int pages);
    // On a server going down page after page: asks for pages pages from index on, on a
    // connection of their own, while the grid shows those it has. False where it cannot.
    bool sendAhead(int index, int pages);
    // The pages read ahead when they are these, or none (what was read ahead then let go).
    QVector<Page> takeAhead(int index, int pages);
    // How many pages one statement reads from index on.
    int pagesAtOnce(int index) const;
    // The statement kept under key in the session, prepared from text on first use; the
    // reference holds until the session keeps or releases another statement. Throws DbError.
    QSqlQuery& prepared(quint64& key, const QString& text);
    QSqlQuery& pageStatement();
    void bindQueryValues(QSqlQuery& q) const;
    void bindPage(QSqlQuery& q, int index, int pages = 1) const;
    void releaseStatements();
    // The count of the query's rows, its values bound.
    Query countQuery() const;
    // The one number a count's text answers, its values bound. Throws DbError.
    qint64 counted(const QString& text);
    // The query's rows, counted now. Throws DbError.
    qint64 exactCount();
    // The rows the server plans the query at, or -1 when it does not say.
    qint64 plannedRows();
    // The query's rows when they are fewer than bound. Throws DbError.
    std::optional<qint64> rowsBelow(qint64 bound);
    // How a background count opens its own connection on the database this result reads, or
    // nothing where it cannot.
    std::function<void(Connection&)> countConnection(const Connection& connection) const;
    // Ends counting with rows known to be at least rows, and says so.
    void countKnown(qint64 rows);
    // Makes sure the key that ends page index - 1 is known, stepping page by page from the last
    // known one. False when the result now ends before that page.
    bool knowKeyBefore(int index);
    void requireOpen() const;

    std::shared_ptr<Session> m_session;
    Query m_query;
    QString m_text;  // the query as the engine runs it (a server's star spelled out)
    QString m_keyed; // the query with the row identity as its first column, or empty
    QStringList m_columns;
    // The columns by their place in the engine's result.
    QVector<int> m_sources;
    int m_count = 0;
    bool m_open = false;
    int m_cachedPages;
    quint64 m_clock = 0;
    QHash<int, Page> m_pages;
    // The page read last; cleared whenever a page leaves m_pages.
    const Page* m_lastPage = nullptr;
    int m_lastPageIndex = -1;
    // The last page the engine gave.
    int m_lastReadIndex = -1;
    // m_lastKeys[i]: the row identity of the last row of page i, known for every i < size().
    QVector<qint64> m_lastKeys;
    // The session's keys of this result's prepared statements (0: none yet).
    quint64 m_pageKey = 0;
    quint64 m_stepKey = 0;
    int m_prepared = 0;
    int m_pagesRead = 0;
    int m_pagesReadAhead = 0;
    std::unique_ptr<BackgroundCount> m_counting;
    // The read ahead on a server, its connection opened when the grid first goes down page
    // after page; how it opens; whether it failed (then pages are read as before).
    struct ReadAhead;
    std::unique_ptr<ReadAhead> m_ahead;
    std::function<void(Connection&)> m_openAhead;
    bool m_aheadFailed = false;
    std::function<void()> m_countChanged;
};

} // namespace data
