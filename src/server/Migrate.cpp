/*
 * Copies a database file into an empty PostgreSQL database and proves the copy by reading it back.
 * Checks that need just the file come first: its version and the duplicates the server's unique
 * indexes would refuse. Then one server transaction builds the tables, sends the rows in batches
 * and reads them again. Both readings go through readTable, which hashes what the engine returns,
 * so equal checksums mean equal content whichever engine stored it. An error thrown after the
 * transaction starts ends in a rollback, either through abandon or through the Rollback guard.
 */
#include "server/Migrate.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/History.h"

#include "data/Session.h"
#include "data/Values.h"
#include "pgsql/ServerConfig.h"
#include "schema/Versions.h"
#include "server/ServerAdmin.h"
#include "server/ServerRights.h"
#include "toolcore/AdminError.h"

#include <QCryptographicHash>
#include <QDate>
#include <QSqlError>
#include <QSqlQuery>

namespace admin {

namespace {

// The value as the server's column takes it: a file's DATE or TEXT column may hold what SQLite
// stored under another storage class.
QVariant forServer(const QVariant& value, data::ColumnType type) {
    // An empty QVariant carries no type and is bound as NULL, whatever the column is.
    if (value.isNull())
        return QVariant();
    switch (type) {
    case data::ColumnType::Number:
        return value.toDouble();
    case data::ColumnType::Date:
    case data::ColumnType::Text:
        return data::displayText(value);
    }
    return value;
}

// One canonical text per value, the same for what either engine reads back.
void addToChecksum(QCryptographicHash& hash, const QVariant& value, data::ColumnType type) {
    // The cell's form must not depend on the engine: SQLite hands a date back as text and the
    // server may return a QDate, and both become "s" plus the ISO text. A Null is the single byte
    // 1, so it differs from an empty text, which is a bare "s". Seventeen significant digits are
    // enough to tell two different doubles apart.
    QByteArray cell;
    if (value.isNull())
        cell = QByteArrayLiteral("\x01");
    else if (type == data::ColumnType::Number)
        cell = "n" + QByteArray::number(value.toDouble(), 'g', 17);
    else if (value.typeId() == QMetaType::QDate)
        cell = "s" + value.toDate().toString(Qt::ISODate).toUtf8();
    else
        cell = "s" + data::displayText(value).toUtf8();
    // The byte length in front keeps neighbouring cells apart: the text "ab" goes in as "3:sab"
    // and the number 85 as "3:n85". Without it, text moved from one cell to the next could give
    // the same hash.
    hash.addData(QByteArray::number(cell.size()) + ':' + cell);
}

// An engine's error in the tool's words, never the driver's English.
QString readError(const QSqlDatabase& db, const QSqlError& error) {
    return db.driverName() == QLatin1String("QPSQL") ? serverErrorText(error)
                                                     : data::describeSqlError(error).description;
}

// What one pass over a table yields; the file's and the server's are compared field by field.
struct TableRead {
    qint64 rows = 0;
    QString checksum;
};

// Every row of a table in its own order, through the engine's SQL for it.
template <typename Take>
TableRead readTable(QSqlDatabase db, const QString& text, const QList<data::ColumnType>& types,
                    const QString& what, Take take) {
    // The query must select its columns in the order of types, since values are taken by position.
    // Forward-only lets the driver drop rows already read, which matters for a large table.
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(text))
        throw AdminError(QStringLiteral("读取%1失败:%2").arg(what, readError(db, q.lastError())));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    TableRead read;
    QVariantList row;
    while (q.next()) {
        row.clear();
        for (int i = 0; i < types.size(); ++i) {
            row << q.value(i);
            // The hash takes the value as the engine returned it, before take converts anything,
            // so the file's checksum does not depend on what forServer makes of the value.
            addToChecksum(hash, q.value(i), types.at(i));
        }
        take(row);
        ++read.rows;
    }
    // next() returns false at the end and on an error alike. Without this check a read of the file
    // that broke off would look like a shorter table, and the comparison with the server would
    // still agree because just those rows were sent.
    if (q.lastError().isValid())
        throw AdminError(QStringLiteral("读取%1失败:%2").arg(what, readError(db, q.lastError())));
    read.checksum = QString::fromLatin1(hash.result().toHex());
    return read;
}

// Most duplicate keys a refusal lists; the rest are counted.
constexpr int ListedDuplicates = 20;

// The file's rows that the server's unique indexes would refuse, one line per key with the
// number of rows holding it; empty when there are none. Keys compare as the server's indexes
// compare them: as stored, rows with a Null in the key left out.
QStringList duplicateKeys(QSqlDatabase from) {
    QStringList lines;
    // The limit runs across the keys together, not per key: with 23 duplicate groups, 20 get a
    // line and the closing line counts the other 3.
    int unlisted = 0;
    for (const data::schema::UniqueKey& key : data::schema::uniqueKeys()) {
        QStringList columns;
        QStringList present;
        for (const QString& c : key.columns) {
            columns << data::quoteIdentifier(c);
            present << data::quoteIdentifier(c) + QStringLiteral(" IS NOT NULL");
        }
        // Such a key holds just among rows with a score, so rows still without one may repeat it.
        if (key.scoredOnly)
            present << QStringLiteral("成绩 IS NOT NULL");
        const QString keyList = columns.join(QLatin1String(", "));
        QSqlQuery q(from);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT %1, count(*) FROM %2 WHERE %3 GROUP BY %1 "
                                   "HAVING count(*) > 1 ORDER BY %1")
                        .arg(keyList, data::quoteIdentifier(key.table),
                             present.join(QLatin1String(" AND ")))))
            throw AdminError(
                QStringLiteral("检查数据库文件中表“%1”的重复数据失败:%2")
                    .arg(key.table, data::describeSqlError(q.lastError()).description));
        while (q.next()) {
            if (lines.size() >= ListedDuplicates) {
                ++unlisted;
                continue;
            }
            QStringList parts;
            for (int i = 0; i < key.columns.size(); ++i)
                parts << QStringLiteral("%1“%2”").arg(key.columns.at(i),
                                                      data::displayText(q.value(i)));
            // The count follows the key columns in the SELECT, so with a key of two columns it is
            // value 2.
            lines << QStringLiteral("  表“%1”,%2%3:%4 行")
                         .arg(key.table, parts.join(QStringLiteral("、")),
                              key.scoredOnly ? QStringLiteral("(有成绩的)") : QString())
                         .arg(q.value(int(key.columns.size())).toLongLong());
        }
        // A query that broke off must not pass for a file without duplicates.
        if (q.lastError().isValid())
            throw AdminError(
                QStringLiteral("检查数据库文件中表“%1”的重复数据失败:%2")
                    .arg(key.table, data::describeSqlError(q.lastError()).description));
    }
    if (unlisted > 0)
        lines << QStringLiteral("  另有 %1 组重复未列出。").arg(unlisted);
    return lines;
}

// Rolls the transaction back when the scope is left without done(), which covers exceptions thrown
// on the way. It does not begin the transaction itself, so it is made after transaction() has
// succeeded.
class Rollback {
public:
    explicit Rollback(QSqlDatabase db) : m_db(std::move(db)) {}
    ~Rollback() {
        if (!m_done)
            m_db.rollback();
    }
    // Called once the transaction has ended by other means: after a commit, or just before abandon
    // rolls back itself.
    void done() { m_done = true; }

private:
    QSqlDatabase m_db;
    bool m_done = false;
};

} // namespace

// The steps run from cheapest to undo to dearest: refusals from the file, then the lock and the
// check for an empty target, then the transaction. The result holds one entry per copied table, in
// copying order.
QList<MigratedTable> migrateToServer(data::Connection& source, const data::ServerConfig& target,
                                     const QString& clerks) {
    QSqlDatabase from = source.session()->database();
    // Every known older version goes across as it is, into a server of this version.
    QString versionError;
    const std::optional<int> version =
        data::schema::readVersion(data::history::runOn(from), false, &versionError);
    if (!version)
        throw AdminError(QStringLiteral("读取数据库文件的版本时出错,没有迁移任何数据:%1").arg(versionError));
    if (*version > data::schema::CurrentVersion)
        throw AdminError(data::schema::newerVersionRefusal(*version) + QStringLiteral("。"));
    const int fromVersion = *version;
    // Refused before the server is touched: its unique indexes would stop the copy half-way.
    const QStringList duplicates = duplicateKeys(from);
    if (!duplicates.isEmpty())
        throw AdminError(
            QStringLiteral("数据库文件中有重复的学号、课程号或成绩,服务器不接受这样的重复,"
                           "所以没有迁移任何数据:\n%1\n"
                           "请先用本程序改正或删除重复的行(学生在“查看和修改”中,"
                           "课程在“添加课程”中,成绩在“添加成绩”中),再重新运行 migrate。")
                .arg(duplicates.join(QLatin1Char('\n'))));
    // Every row in one transaction: bounded as a whole, by long_timeout.
    const auto server = connectServer(target);
    // The handle works as long as server holds the connection open. The rollback guard is declared
    // later than both, so it is destroyed first, while the connection still exists.
    QSqlDatabase to = server->session()->database();
    holdSchemaLock(to, target.url());
    // Looked up after the lock is held; otherwise two commands could both find the database empty
    // and both start building tables.
    const QStringList present = to.tables();
    if (!present.isEmpty())
        throw AdminError(QStringLiteral("目标数据库 %1 不是空的(其中已有表“%2”等,可能是另一个 "
                                        "migrate 或 init 刚建好的)。migrate 只向空数据库迁移,"
                                        "不会覆盖或合并已有的数据。请管理员新建一个空数据库,"
                                        "再重新运行。")
                             .arg(target.url(), present.first()));
    if (!to.transaction())
        throw AdminError(serverErrorText(to.lastError()));
    Rollback rollback(to);
    // Ends the transaction before the statements that failed in it are released: releasing
    // them inside an aborted transaction is itself refused.
    const auto abandon = [&](const QString& message) {
        // The guard is disarmed first so that its destructor does not roll back a second time. The
        // caller's message is built before this runs, so the engine's error is read before the
        // rollback. The error is returned, and the caller throws it.
        rollback.done();
        to.rollback();
        return AdminError(message);
    };
    {
        QSqlQuery q(to);
        // The tables made are those of the present schema, even when the file is older; tables the
        // file's version lacks simply get no rows from it.
        for (const QString& statement : data::schema::serverStatements())
            if (!q.exec(statement))
                throw abandon(
                    QStringLiteral("在服务器上建表失败:%1").arg(serverErrorText(q.lastError())));
        // These functions throw on their own; catching here lets the transaction end through
        // abandon with their message unchanged.
        try {
            installSignInFunctions(to);
            if (!clerks.isEmpty())
                grantClerks(to, clerks);
        } catch (const AdminError& error) {
            throw abandon(error.message());
        }
    }
    QList<MigratedTable> migrated;
    // The change history goes across with the rows, when the file has one yet.
    QList<data::schema::Table> copied = data::schema::tables(fromVersion);
    // tables(fromVersion) leaves the history out, so it is added by hand.
    if (data::history::present(from))
        copied << data::history::table();
    for (const data::schema::Table& table : std::as_const(copied)) {
        QStringList fileColumns;
        QStringList serverColumns;
        QList<data::ColumnType> types;
        for (const data::schema::Column& c : table.columns) {
            fileColumns << data::quoteIdentifier(c.name);
            serverColumns << data::quoteIdentifier(data::schema::serverColumnName(c.name));
            // The type comes from the server's declaration and serves both readings, so a value is
            // hashed under one rule on either side.
            types << data::columnTypeFromDeclared(data::schema::serverColumnType(c));
        }
        const int width = int(types.size());
        ServerRowBatch batch(
            to,
            QStringLiteral("INSERT INTO %1 (%2) VALUES ")
                .arg(data::quoteIdentifier(table.name), serverColumns.join(QLatin1String(", "))),
            width);
        const auto written = [&](bool ok) {
            if (!ok)
                throw abandon(QStringLiteral("把表“%1”的数据写入服务器失败:%2")
                                  .arg(table.name, serverErrorText(batch.error())));
        };
        QVariantList values;
        const TableRead sent = readTable(
            from,
            QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid")
                .arg(fileColumns.join(QLatin1String(", ")), data::quoteIdentifier(table.name)),
            types, QStringLiteral("数据库文件中的表“%1”").arg(table.name),
            [&](const QVariantList& row) {
                // The list is reused for the next row; forServer's result is sent, while readTable
                // has already hashed the original.
                values.clear();
                for (int i = 0; i < width; ++i)
                    values << forServer(row.at(i), types.at(i));
                written(batch.add(values));
            });
        // The last rows rarely fill a batch and are still waiting here; without this they would be
        // missing from the server.
        written(batch.flush());
        // What the server now holds, read back inside the same transaction.
        const TableRead stored = readTable(
            to,
            QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
                .arg(serverColumns.join(QLatin1String(", ")), data::quoteIdentifier(table.name),
                     data::quoteIdentifier(data::schema::RowIdColumn)),
            types, QStringLiteral("服务器上的表“%1”").arg(table.name), [](const QVariantList&) {});
        // The count alone would miss a changed value: 100 rows against 100 rows with one different
        // score agree in number but not in checksum. The guard rolls back as the exception leaves.
        if (stored.rows != sent.rows || stored.checksum != sent.checksum)
            throw AdminError(QStringLiteral("核对失败:表“%1”在数据库文件中有 %2 行,服务器上读回 %3 "
                                            "行,或内容不一致。没有迁移任何数据。")
                                 .arg(table.name)
                                 .arg(sent.rows)
                                 .arg(stored.rows));
        migrated << MigratedTable{table.name, sent.rows, sent.checksum};
    }
    // Done before the commit, so that a failure here still undoes the whole migration.
    if (const QString failed = analyzeServerTables(to); !failed.isEmpty())
        throw abandon(QStringLiteral("迁移后统计服务器上的表失败,没有迁移任何数据:%1").arg(failed));
    // If the commit fails the guard is still armed and rolls back; done() follows just on success.
    if (!to.commit())
        throw AdminError(QStringLiteral("提交迁移失败,服务器上没有留下任何数据:%1")
                             .arg(serverErrorText(to.lastError())));
    rollback.done();
    return migrated;
}

// Builds one heading and one line per table, so a table of 120 rows shows its name, 120 and its
// checksum.
QString describeMigration(const QString& url, const QList<MigratedTable>& tables) {
    QStringList lines{QStringLiteral("已迁移到 %1,并已核对行数和校验和:").arg(url)};
    for (const MigratedTable& t : tables)
        lines << QStringLiteral("  %1:%2 行,SHA-256 %3").arg(t.table).arg(t.rows).arg(t.checksum);
    return lines.join(QLatin1Char('\n'));
}

} // namespace admin
