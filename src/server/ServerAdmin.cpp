/*
 * Opens server databases for the admin commands, creates or upgrades their tables, and checks that
 * an existing one matches the declared schema. connectServer merely connects, while
 * openServerDatabase also refuses a newer version or a foreign structure. createServerDatabase
 * takes the schema lock, looks at what is there, and then creates, upgrades or refuses, making its
 * changes in one transaction. Batched inserts, statistics and a row digest support commands that
 * move whole tables. Most failures are thrown as AdminError, but ServerRowBatch and
 * analyzeServerTables hand theirs back so the caller can end its transaction first.
 */
#include "server/ServerAdmin.h"

#include "server/ServerRights.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/History.h"
#include "data/Session.h"
#include "pgsql/ServerConfig.h"
#include "schema/Versions.h"

#include <QDate>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

namespace admin {

namespace {

// Any fixed number: the server keeps advisory locks per database.
constexpr qint64 SchemaLockKey = 0x7461727576696f;

} // namespace

// The lock belongs to the session, not to a transaction: a rollback does not free it, and it lasts
// until the connection closes. Callers therefore take it before they look for tables and keep the
// connection open until they are done.
void holdSchemaLock(QSqlDatabase db, const QString& url) {
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT pg_try_advisory_lock(%1)").arg(SchemaLockKey)) || !q.next())
        throw AdminError(serverErrorText(q.lastError()));
    // The try form answers false at once when another session holds the lock, instead of waiting
    // for it.
    if (!q.value(0).toBool())
        throw AdminError(QStringLiteral("另一个 taruvio-admin(migrate、init 或 restore)正在服务器"
                                        "数据库 %1 上建表或写入数据,这次没有做任何改动。请等它结束,"
                                        "看看它的结果,再决定是否重新运行。")
                             .arg(url));
}

// The head must end where the row groups begin, after VALUES. A width of 3 gives the group
// "(?,?,?)", repeated once per row. m_full is built from m_db, so m_db has to be declared before
// it in the class.
ServerRowBatch::ServerRowBatch(QSqlDatabase db, QString head, int width)
    : m_db(std::move(db)), m_head(std::move(head)),
      m_rowMarks(QLatin1Char('(') + QStringList(width, QStringLiteral("?")).join(QLatin1Char(',')) +
                 QLatin1Char(')')),
      m_full(m_db) {}

// Collects a row and sends the batch when it reaches Rows. True may just mean the row is waiting,
// so a caller must end with flush(), and a failure reported here can stem from an earlier row of
// the batch. The row must hold as many values as the width, or later values slip into the wrong
// columns.
bool ServerRowBatch::add(const QVariantList& row) {
    m_pending << row;
    return ++m_pendingRows < Rows || flush();
}

// Sends what is waiting; with nothing waiting it succeeds without touching the server.
bool ServerRowBatch::flush() {
    if (m_pendingRows == 0)
        return true;
    QSqlQuery partial(m_db);
    // A full batch has the same text each time, so its statement is prepared once and reused. A
    // shorter one needs its own text: 3 rows of width 2 make "(?,?),(?,?),(?,?)" with 6 values.
    const bool full = m_pendingRows == Rows;
    QSqlQuery& q = full ? m_full : partial;
    const bool prepared =
        (full && m_fullPrepared) ||
        q.prepare(m_head + QStringList(m_pendingRows, m_rowMarks).join(QLatin1Char(',')));
    if (full)
        m_fullPrepared = m_fullPrepared || prepared;
    // The values lie in one flat list in row order, which matches the placeholders: at width 3 the
    // second row fills positions 3 to 5.
    if (prepared)
        for (int i = 0; i < m_pending.size(); ++i)
            q.bindValue(i, m_pending.at(i));
    if (!prepared || !q.exec()) {
        // Copied out because a partial statement is destroyed on return, taking its error with it.
        m_error = q.lastError();
        return false;
    }
    // Emptied just after success, so a failed batch remains pending.
    m_pending.clear();
    m_pendingRows = 0;
    return true;
}

std::unique_ptr<data::Connection> connectServer(const data::ServerConfig& server) {
    auto connection = std::make_unique<data::Connection>();
    // A command copies or checks every row in one go: bounded as a whole, by long_timeout.
    data::ServerConfig bounded = server;
    // Set on a copy, leaving the caller's configuration as it was.
    bounded.boundWholeSession = true;
    try {
        connection->openServer(bounded);
    } catch (const data::DbError& error) {
        // Callers of this tool catch AdminError, so the connection's own error type stops here.
        throw AdminError(error.description());
    }
    setServerRole(connection->session()->role);
    return connection;
}

// Views and system tables are left out, so they do not make a database count as occupied.
QStringList serverTables(QSqlDatabase db) {
    return db.tables(QSql::Tables);
}

std::unique_ptr<data::Connection> openServerDatabase(const data::ServerConfig& server) {
    // The version is checked before the structure, because serverSchemaProblem judges a newer
    // database by the present version's tables and could find nothing wrong with it.
    auto connection = connectServer(server);
    // What a newer version changed this tool cannot know: it neither writes nor reads there.
    const int version = serverSchemaVersion(connection->session()->database());
    if (version > data::schema::CurrentVersion)
        throw AdminError(data::schema::newerVersionRefusal(version) + QStringLiteral("。"));
    const QString problem = serverSchemaProblem(connection->session()->database());
    if (!problem.isEmpty())
        throw AdminError(QStringLiteral("服务器数据库 %1 不是本程序的数据库:%2。请用 "
                                        "taruvio-admin init --server 在空数据库中建表,或用 "
                                        "migrate 把数据迁移过去。")
                             .arg(server.url(), problem));
    return connection;
}

namespace {

// Whether a database of this program lacks a look-up index of the present schema (one made by
// an older version).
bool lacksServerIndexes(QSqlDatabase db) {
    // Counts how many of the expected names exist: 4 found out of 5 means one is lacking. Indexes
    // under other names do not count, and an index is recognised by its name, not its definition.
    const QStringList names = data::schema::serverIndexNames();
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.prepare(QStringLiteral("SELECT count(*) FROM pg_catalog.pg_indexes WHERE schemaname = "
                                  "current_schema() AND indexname IN (%1)")
                       .arg(QStringList(names.size(), QStringLiteral("?")).join(QLatin1Char(',')))))
        throw AdminError(serverErrorText(q.lastError()));
    for (const QString& name : names)
        q.addBindValue(name);
    if (!q.exec() || !q.next())
        throw AdminError(serverErrorText(q.lastError()));
    return q.value(0).toInt() < names.size();
}

} // namespace

// An empty database is created, one of this program with something to add is upgraded, and the
// rest are refused. For example, a version 2 database is upgraded even without clerks, while a
// current one with its indexes and no clerks given is refused as not empty.
ServerInit createServerDatabase(const data::ServerConfig& server, const QString& clerks) {
    const auto connection = connectServer(server);
    QSqlDatabase db = connection->session()->database();
    // Held before the tables are listed, so the answer cannot be changed by another command that
    // takes the same lock.
    holdSchemaLock(db, server.url());
    const QStringList present = serverTables(db);
    // A database of this program that predates the clerks' role gets the functions and the
    // rights, and one that predates the present look-up indexes gets them; its rows stay as
    // they are.
    const bool ours = !present.isEmpty() && serverSchemaProblem(db).isEmpty();
    // An empty or foreign database counts as current, so neither the refusal of newer versions nor
    // the version upgrade applies to it.
    const int version = ours ? serverSchemaVersion(db) : data::schema::CurrentVersion;
    if (version > data::schema::CurrentVersion)
        throw AdminError(data::schema::newerVersionRefusal(version) + QStringLiteral("。"));
    const bool upgrade = ours && (!clerks.isEmpty() || lacksServerIndexes(db) ||
                                  version < data::schema::CurrentVersion);
    if (!present.isEmpty() && !upgrade)
        throw AdminError(QStringLiteral("服务器数据库 %1 不是空的(其中已有表“%2”等),init 不会改动"
                                        "它(表可能是另一个 init 或 migrate 刚建好的)。如要新建,"
                                        "请管理员新建一个空数据库,再重新运行。")
                             .arg(server.url(), present.first()));
    if (!db.transaction())
        throw AdminError(serverErrorText(db.lastError()));
    // Table, index, version and rights changes share the transaction, so a failure part-way leaves
    // none of them.
    try {
        QSqlQuery q(db);
        const QStringList statements = upgrade ? data::schema::serverIndexUpgradeStatements()
                                               : data::schema::serverStatements();
        for (const QString& statement : statements)
            if (!q.exec(statement))
                throw AdminError(
                    (upgrade
                         ? QStringLiteral("不能在服务器数据库 %1 中建立索引,没有改动任何东西:%2")
                         : QStringLiteral("不能在服务器数据库 %1 中建表,没有建任何表:%2"))
                        .arg(server.url(), serverErrorText(q.lastError())));
        // The clerks' rights name the newest version's tables: those come first.
        if (upgrade && version < data::schema::CurrentVersion) {
            // The version found before the transaction is the starting point; the held lock keeps
            // another init or migrate from moving it in between. The error comes back as text and
            // is thrown here to reach the rollback below.
            const QString error =
                data::history::upgradeVersion(data::history::runOn(db), version, true);
            if (!error.isEmpty())
                throw AdminError(QStringLiteral("不能升级服务器数据库 %1,没有改动任何东西:%2")
                                     .arg(server.url(), error));
        }
        // Runs for new and upgraded databases alike, whether or not clerks are named.
        installSignInFunctions(db);
        if (!clerks.isEmpty())
            grantClerks(db, clerks);
    } catch (const AdminError&) {
        // Rolled back here, then passed on unchanged so the caller sees the original message.
        db.rollback();
        throw;
    }
    if (!db.commit())
        throw AdminError(serverErrorText(db.lastError()));
    return upgrade ? ServerInit::Upgraded : ServerInit::Created;
}

// Refreshes the planner's statistics, which a bulk load leaves out of date. The tables are named
// so that others in the database are not scanned. ANALYZE may run inside a transaction, which lets
// a migration call it before committing; an empty result means success.
QString analyzeServerTables(QSqlDatabase db) {
    QStringList quoted;
    for (const data::schema::Table& table : data::schema::tables())
        quoted << data::quoteIdentifier(table.name);
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("ANALYZE ") + quoted.join(QLatin1String(", "))))
        return serverErrorText(q.lastError());
    return QString();
}

// Turns an unreadable version into an exception, so callers need not tell a missing number from a
// real one.
int serverSchemaVersion(QSqlDatabase db) {
    QString error;
    const std::optional<int> version =
        data::schema::readVersion(data::history::runOn(db), true, &error);
    if (!version)
        throw AdminError(QStringLiteral("不能读出服务器数据库的版本:%1").arg(error));
    return *version;
}

// Returns the first difference found, or an empty text when the declared tables fit. Extra tables
// and columns are not reported. A catalogue that cannot be read, or a table the role may not use,
// is thrown instead, since neither shows that the database is foreign.
QString serverSchemaProblem(QSqlDatabase db) {
    // An older database is measured against its own version, so tables added later are not
    // reported as missing. A newer one is measured against the latest version known here.
    const int version = std::min(serverSchemaVersion(db), data::schema::CurrentVersion);
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const auto failed = [&q] {
        return AdminError(
            QStringLiteral("不能读出服务器数据库的表结构:%1").arg(serverErrorText(q.lastError())));
    };
    // Prepared once and run per table. Type and collation are joined into one text, such as text
    // COLLATE "C", so that a column with the wrong collation fails the same comparison as one with
    // the wrong type.
    if (!q.prepare(QStringLiteral(
            "SELECT c.column_name, c.data_type || COALESCE(' COLLATE \"' || c.collation_name || "
            "'\"', ''), c.is_identity, EXISTS (SELECT 1 FROM "
            "information_schema.table_constraints t JOIN information_schema.key_column_usage k "
            "ON k.constraint_schema = t.constraint_schema AND k.constraint_name = "
            "t.constraint_name WHERE t.table_schema = c.table_schema AND t.table_name = "
            "c.table_name AND t.constraint_type = 'PRIMARY KEY' AND k.column_name = "
            "c.column_name) FROM information_schema.columns c WHERE c.table_schema = "
            "current_schema() AND c.table_name = ?")))
        throw failed();
    for (const data::schema::Table& table : data::schema::tables(version)) {
        q.bindValue(0, table.name);
        if (!q.exec())
            throw failed();
        struct Found {
            QString type;
            bool identity = false;
            bool key = false;
        };
        QHash<QString, Found> columns;
        // The catalogue gives is_identity as the word YES or NO, whereas EXISTS yields a real
        // boolean, hence the two ways of reading them.
        while (q.next())
            columns.insert(q.value(0).toString(),
                           {q.value(1).toString(), q.value(2).toString() == QLatin1String("YES"),
                            q.value(3).toBool()});
        if (columns.isEmpty()) {
            // The catalogue lists only the columns the role has some right on: a table it may
            // not use looks absent there. Without the right to use the schema either, no
            // schema of the search path is current: the table is then looked for anywhere.
            QSqlQuery there(db);
            there.setForwardOnly(true);
            if (!there.prepare(QStringLiteral(
                    "SELECT current_user FROM pg_catalog.pg_class c WHERE c.relname = ? AND "
                    "c.relkind IN ('r', 'p') AND (c.relnamespace = current_schema()::regnamespace "
                    "OR (current_schema() IS NULL AND c.relnamespace NOT IN "
                    "('pg_catalog'::regnamespace, 'information_schema'::regnamespace))) LIMIT 1")))
                throw AdminError(QStringLiteral("不能读出服务器数据库的表结构:%1")
                                     .arg(serverErrorText(there.lastError())));
            there.addBindValue(table.name);
            if (!there.exec())
                throw AdminError(QStringLiteral("不能读出服务器数据库的表结构:%1")
                                     .arg(serverErrorText(there.lastError())));
            // A row here means the table exists but is out of reach, so the remedy is a right or
            // another user, not a new database.
            if (there.next())
                throw AdminError(
                    QStringLiteral("服务器上的用户 %1 没有使用表“%2”的权限(表是有的)。请管理员"
                                   "授予这个用户权限,或用 --user 换一个有权限的用户。")
                        .arg(there.value(0).toString(), table.name));
            return QStringLiteral("其中没有表“%1”").arg(table.name);
        }
        for (const data::schema::Column& column : table.columns) {
            // Looked up under the server's column name, while the message uses the declared one.
            const auto found = columns.constFind(data::schema::serverColumnName(column.name));
            if (found == columns.constEnd())
                return QStringLiteral("表“%1”中没有列“%2”").arg(table.name, column.name);
            const QString expected = data::schema::serverColumnType(column);
            if (found->type != expected)
                return QStringLiteral("表“%1”的列“%2”是 %3 类型,应当是 %4")
                    .arg(table.name, column.name, found->type, expected);
        }
        // The row identity is checked apart from the declared columns. It must be both numbered by
        // the server and the primary key; either alone is not enough.
        const auto identity = columns.constFind(data::schema::RowIdColumn);
        if (identity == columns.constEnd() || !identity->identity || !identity->key)
            return QStringLiteral("表“%1”中没有本程序管理的行标识(%2,自动编号的主键)")
                .arg(table.name, data::schema::RowIdColumn);
    }
    return QString();
}

// The types follow the declared column order, so they can be paired with values by position. A
// table name that is not declared gives an empty list.
QList<data::ColumnType> serverColumnTypes(const QString& table) {
    QList<data::ColumnType> types;
    for (const data::schema::Table& t : data::schema::tables())
        if (t.name == table)
            for (const data::schema::Column& c : t.columns)
                types << data::columnTypeFromDeclared(data::schema::serverColumnType(c));
    return types;
}

// The length prefix marks where a cell ends: "ab" then "c" gives "2:ab1:c", but "a" then "bc"
// gives "1:a2:bc".
void RowDigest::addCell(const QByteArray& cell) {
    m_hash.addData(QByteArray::number(cell.size()) + ':' + cell);
}

// The identity is hashed ahead of the values, so the same values under another identity give
// another digest; identity 7 goes in as "2:i7". Rows must arrive in the same order on both sides
// of a comparison.
void RowDigest::addRow(qint64 identity, const QVariantList& values,
                       const QList<data::ColumnType>& types) {
    addCell("i" + QByteArray::number(identity));
    for (int i = 0; i < types.size(); ++i) {
        // value(i) gives an empty QVariant past the end of the list, so a row shorter than types
        // is hashed as if its missing cells were Null.
        const QVariant value = values.value(i);
        if (value.isNull())
            addCell(QByteArrayLiteral("\x01"));
        else if (types.at(i) == data::ColumnType::Number)
            addCell("n" + QByteArray::number(value.toDouble(), 'g', 17));
        else if (value.typeId() == QMetaType::QDate)
            addCell("s" + value.toDate().toString(Qt::ISODate).toUtf8());
        else
            addCell("s" + data::displayText(value).toUtf8());
    }
    ++m_rows;
}

} // namespace admin
