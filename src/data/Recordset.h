#pragma once

#include "data/Errors.h"
#include "data/Query.h"
#include "data/RowStore.h"
#include "data/Values.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QSqlQuery;

#include <functional>
#include <memory>
#include <optional>

namespace data {

struct Session;
namespace history {
struct Entry;
}

// A query's rows with a current row. Moves on an empty set raise an error; reading past either
// end raises an error.
//
// A plain query of one table ("SELECT cols FROM t [WHERE ...] [ORDER BY ...]") is updatable
// and read on demand: opening reads only its first rows, so a form that only appends reads
// nothing more. The identities of its rows, in the query's order, are read once, when a move,
// recordCount(), position() or find() first needs them; from then on the membership of the set
// is fixed (rows others add later do not join it, rows this set appends do). Values are read
// by row identity a page at a time and only a few hundred rows are held. A row another program
// deletes after its identity was read stays in the set and reads as Null in every column;
// saving it fails and deleting it is harmless. A row another program changes shows its new
// values once its page is read again.
//
// Saves and deletes are optimistic: each compares the row with the values the set handed out
// for it when it became current (kept apart from the cache, which may read the page again
// meanwhile) and is refused, writing nothing, when another program changed or deleted it since.
// A server's serialization failure or deadlock is retried once.
//
// Any other query (joins, DISTINCT, aggregates) is a read-only snapshot, read whole at open and
// held compactly (RowStore).
class Recordset {
public:
    // Rows read when the set opens; a result this short is complete at once.
    static constexpr int FirstRows = 64;
    // Rows read together when a value is needed.
    static constexpr int PageRows = 64;
    // Rows whose values are held at most.
    static constexpr int CachedRows = 384;

    // Built by Connection; runs the query at once. Throws DbError.
    Recordset(std::shared_ptr<Session> session, Query query);
    ~Recordset();
    Recordset(const Recordset&) = delete;
    Recordset& operator=(const Recordset&) = delete;

    bool isOpen() const { return m_open; }
    // On a server: whether the connection the set reads through is gone (restarted server, an
    // ended session, cut for silence), so that a form opens its set anew before writing.
    bool connectionLost() const;
    // Carries the set over to a new connection to the same database once its own was lost (a
    // restarted server): its rows, its current row and what it handed out for that row stay, so
    // a form browsing the set goes on where it stood and a save still compares with what the
    // clerk was shown.
    void reattach(std::shared_ptr<Session> session);
    void close();
    // Re-runs the query and moves to the first row.
    void requery();
    const Query& source() const { return m_query; }
    void setSource(const Query& query) { m_query = query; }
    bool isUpdatable() const { return !m_table.isEmpty(); }
    const QString& baseTable() const { return m_table; }

    // These may read the rows' identities first; they then throw DbError when that fails.
    bool eof() const;
    bool bof() const;
    int recordCount() const;
    // The zero-based index of the current row, or -1 before the first / recordCount() after the
    // last.
    int position() const;

    void moveFirst();
    void moveLast();
    void moveNext();
    void movePrevious();

    int fieldCount() const { return int(m_columns.size()); }
    const QStringList& fieldNames() const { return m_columns; }
    int fieldIndex(const QString& column) const;
    QVariant value(const QString& column) const;
    QVariant value(int index) const;
    // Any row of the set, for grids and lists; reads its page when it is not held. Throws
    // DbError.
    QVariant valueAt(int row, int column) const;
    // One column of count rows from row first on, read in one pass without filling the row
    // cache: what a list showing a column of a large set needs. Throws DbError.
    QVector<QVariant> columnValues(int column, int first, int count) const;

    // Begins a new row; set its columns, then update().
    void addNew();
    // Sets a column of the current (or new) row as text; converted by the column's type at
    // update().
    void setValue(const QString& column, const QString& text);
    void setNull(const QString& column);
    // Saves the new or changed row in one statement; on failure nothing is written and the
    // edit stays pending so the caller may correct it or cancel. The saved row is read back,
    // so the set shows what the file holds. A changed row is saved only while the table still
    // holds the values the set handed out for it: a row deleted since fails with NotFound, a
    // row changed since with Abort; its page is then read again, so the row shows the other
    // program's values once it becomes current again.
    void update();
    void cancelUpdate();
    // The operation the history row of the next save records when it would say a changed
    // password: the sign-in's rewriting of a password kept in the clear as its hash.
    void setHistoryOperation(const QString& operation) { m_historyOperation = operation; }
    bool isEditing() const { return m_adding || !m_pending.isEmpty(); }
    // Deletes the current row from the table and the set. The set then has no current row until
    // the next move, which goes to the row that followed (moveNext) or preceded (movePrevious) it.
    // False when the row was no longer in the table (another program deleted it): it leaves the
    // set all the same. A row another program changed since the set handed it out is not
    // deleted: that fails with Abort and the row stays current.
    bool deleteCurrent();
    // From the current row on, moves to the first row whose column equals value; EOF if none.
    bool find(const QString& column, const QVariant& value);
    // An updatable set's search by the engine: moves to the first row after the current one
    // (going on from the first row after the last) of those of the base table that condition,
    // with its values bound, selects; where none is in the set, stays where it is and returns
    // false. Reads no row's values, so it is quick on a set of any size. Throws DbError.
    bool findNextWhere(const QString& condition, const QVariantList& values);

    // What the set holds now, for tests and benchmarks: whether the row identities have been
    // read, the rows whose values are in memory and the bytes they and the identities take.
    bool rowIdsRead() const { return !m_keyed || m_idsComplete; }
    int rowsHeld() const;
    qint64 bytesHeld() const;

private:
    struct CachedRow {
        QVector<QVariant> values; // empty: the row has left the table
        quint64 lastUse = 0;
    };
    // The values handed out for the current row since it became current.
    struct HandedOut {
        qint64 rowId = 0;
        QVector<QVariant> values; // empty: the row had left the table
    };

    void run();
    void openKeyed(const QString& probe, const QString& idText);
    void requireOpen() const;
    void requireCurrent() const;
    void requireUpdatable() const;
    void discardPending();
    QHash<int, QVariant> convertedPending() const;
    ColumnType columnType(int index) const;
    QVector<QVariant> readBack(qint64 rowId) const;
    // The current row's values, through the cache.
    const QVector<QVariant>& currentValues() const;
    // A new row became current (or none is): what a save compares with is taken afresh.
    void becameCurrent() { m_handedOut.reset(); }
    // What the set handed out for the current row, taken now when nothing has been yet.
    const QVector<QVariant>& handedOut() const;
    // " AND col IS ? ..." for the values a row was shown with, binding them after bound.
    QString unchangedSince(const QVector<QVariant>& shown, QVariantList& bound) const;
    // Runs a write statement; a server's serialization failure or deadlock runs it once more,
    // or, inside the save's own transaction, ends it with ClashInTransaction.
    void runWrite(QSqlQuery& q, const QString& text, const QVariantList& bound,
                  bool inOwnTransaction = false) const;
    // Runs write (the row's statement) and the history row of a tracked table in one
    // transaction; a server's serialization failure or deadlock runs the whole once more.
    void withHistory(const history::Entry& entry,
                     const std::function<void(bool inOwnTransaction)>& write);
    // The refusal of a write that matched no row because the row changed since it was shown.
    DbError changedMeanwhile(qint64 rowId, bool deleting);
    bool rowInTable(qint64 rowId) const;

    // The identities, read in full the first time they are needed.
    void readIds() const;
    bool onAppended() const { return m_appendedCurrent >= 0; }
    int size() const;
    bool rowAt(int pos) const;
    qint64 idAt(int pos) const;
    qint64 currentId() const;
    const QVector<QVariant>& rowValues(int pos) const;
    void readRows(const QVector<qint64>& ids, const QStringList& columns,
                  const std::function<void(qint64, const QVector<QVariant>&)>& take) const;
    void trimCache() const;

    std::shared_ptr<Session> m_session;
    Query m_query;
    bool m_open = false;
    QString m_table;
    QStringList m_columns;
    // The columns as the engine names them in SQL; the same as m_columns but for the letter
    // case a server folds names to.
    QStringList m_sqlColumns;
    // A read-only set's columns by their place in the engine's result.
    QVector<int> m_shown;
    QVector<ColumnType> m_types;
    mutable int m_pos = -1;
    bool m_onDeleted = false;
    bool m_adding = false;
    // Column index -> the text given, or a null QVariant for Null.
    QHash<int, QVariant> m_pending;

    // A read-only set's rows.
    RowStore m_snapshot;

    // An updatable set's rows, by identity.
    bool m_keyed = false;
    QString m_idText; // the query reading only the identities, in the set's order
    qint64 m_maxIdAtOpen = 0;
    // All identities in order once m_idsComplete; before that, those of the first rows.
    mutable QVector<qint64> m_ids;
    mutable bool m_idsComplete = true;
    // Rows this set appended before its identities were read, and which of them is current.
    mutable QVector<qint64> m_appended;
    mutable int m_appendedCurrent = -1;
    mutable QHash<qint64, CachedRow> m_cache;
    mutable quint64 m_clock = 0;
    mutable std::optional<HandedOut> m_handedOut;
    QString m_historyOperation;
};

} // namespace data
