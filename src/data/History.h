#pragma once

#include "data/Schema.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <optional>

namespace data {

struct Session;

// The change history 修改记录: one row for every add, change and delete of a student, a course
// or a grade, every added super user and changed password, and every import and restore. The
// row is written in the same transaction as the change it records, by the data layer's save
// steps and the admin tool's writes, so neither exists without the other. Nothing in the
// program updates or deletes a row of it: the file refuses it by triggers, a server by the
// clerks' grants (docs/architecture.md lists the columns). On a server set up by this version
// the server's own triggers write the rows of every role but the owner's (docs/server.md), and
// the program writes none of its own there.
//
// On the file any account of the group can change db5.mdb with other tools, so its history
// cannot be kept from being rewritten there; it is kept so that a rewrite shows. Each row holds
// its number 序号 (never used again: AUTOINCREMENT) and 散列, the SHA-256 of its number, its
// columns and the row before's 散列, and `taruvio-admin check` follows the chain. A save into a
// file whose triggers are gone is refused; only `taruvio-admin upgrade` makes them again.
namespace history {

inline const QString Table = QStringLiteral("修改记录");

// The operations a row names.
inline const QString Added = QStringLiteral("添加");
inline const QString Changed = QStringLiteral("修改");
inline const QString Deleted = QStringLiteral("删除");
inline const QString PasswordChanged = QStringLiteral("修改密码");
// A password kept in the clear rewritten as its hash at a sign-in: the password stays the same.
inline const QString PasswordHashed = QStringLiteral("改存为散列");
inline const QString SheetImported = QStringLiteral("导入表格");
inline const QString AccessImported = QStringLiteral("导入");
inline const QString Restored = QStringLiteral("恢复");
// The file's history brought to the chained form, or its triggers made again (upgrade).
inline const QString Upgraded = QStringLiteral("升级");
const QStringList& operations();

// The table's columns, as schema::Table, for the steps that copy tables (migrate, backup).
const schema::Table& table();

// The file's two columns beyond table(): the row's number and its hash, after the others (so
// the first columns of a row read as they did before the chain).
inline const QString NumberColumn = QStringLiteral("序号");
inline const QString HashColumn = QStringLiteral("散列");

// The triggers that refuse changing and deleting a row of the file's table: their names and
// their statements as the engine keeps them (sqlite_master.sql).
struct Trigger {
    QString name;
    QString statement;
};
const QList<Trigger>& fileTriggers();

// A row's 散列: SHA-256 (as 64 lower-case hex digits) over its number, the columns of table()
// in order (a Null told apart from an empty text) and the row before's 散列 (empty for the
// first row).
QString rowHash(qint64 number, const QVariantList& columns, const QString& previous);

// Whether the saves of this table leave history rows: the four tables of the school and its
// details.
bool tracks(const QString& tableName);

// The file's statements that make the table and the triggers that refuse changing or deleting
// its rows; each may run again on a file that has them.
QStringList fileStatements();
// A server's statement (the row identity the program manages included); may run again.
QStringList serverStatements();

// Who makes the changes of this process: the signed-in super user's name in the program, the
// admin tool and the operating system's account in taruvio-admin.
void setUser(const QString& name);
QString user();
// "taruvio-admin (account)" for the account that runs the tool.
QString adminUser();
// The local time, to the second, as a row records it.
QString now();

struct Entry {
    QString table;     // empty for a whole-database operation (import, restore)
    QString operation;
    QString studentNumber;
    QString courseNumber;
    QString courseName;
    QJsonObject oldValues; // empty: Null
    QJsonObject newValues;
};

// What a save of one row of a tracked table records: the row's columns (schema names) with the
// values it had before (empty for an add) and has after (empty for a delete). A change keeps
// only the fields that differ, and nothing when none does. The Password column never goes in:
// a change of it reads as a changed password.
std::optional<Entry> rowEntry(const QString& table, const QStringList& columns,
                              const QVector<QVariant>& before, const QVector<QVariant>& after,
                              bool adding, bool deleting);

// The INSERT of one row with its values, for callers binding through their own handle.
QString insertStatement();
QVariantList insertValues(const Entry& entry);
// Writes the row through the database's connection, inside the caller's transaction. Returns
// the engine's error text, empty on success.
QString write(QSqlDatabase& db, const Entry& entry);

// Whether the database holds the table.
bool present(const QSqlDatabase& db);
// Makes the table on a file that predates it (inside the caller's transaction, as the first
// change's step); on a server, where only its owner makes tables, says that it is missing.
// Returns the error text, empty when the table is there.
QString ensureTable(QSqlDatabase& db);
// Begins the transaction of a change and its history row: on a file with the write lock from
// the start (a transaction that read first could not take it once another program wrote). End
// it with db.commit() or db.rollback(). Returns the error text, empty on success.
QString begin(QSqlDatabase& db);
// What a save on a server without the table is refused with.
QString missingOnServer();
// The name of the server's trigger that writes a history row for every change of a tracked
// table (installed with the sign-in functions, owned by the tables' owner).
inline const QString ServerTrigger = QStringLiteral("taruvio_history");
// The server's column beyond table() saying who wrote a row: 'trigger', or 'role:' and the
// login role that added it directly; Null for a row from before the triggers.
inline const QString ServerWriterColumn = QStringLiteral("_taruvio_written");
// One row: whether the server has the table, and whether its triggers write this session's
// history (they do for every role but the tables' owner, whose tool writes its own rows).
QString serverStateQuery();

// One statement run with its values bound, through whichever handle the caller holds (the data
// layer's connection, the tools' own engine connection): its rows, or nothing with *error set.
using Run = std::function<std::optional<QList<QVariantList>>(
    const QString& sql, const QVariantList& values, QString* error)>;
// Through a connection of the data layer; keeps each statement prepared while it lives.
Run runOn(const QSqlDatabase& db);

// What a file's history table is: none yet (a file made before the history), the form older
// versions made (no 序号 and 散列), or chained; and which of the two triggers it lacks.
struct FileState {
    enum class Form { Missing, Older, Chained } form = Form::Missing;
    QStringList missingTriggers; // also a trigger of that name that does something else
};
std::optional<FileState> fileState(const Run& run, QString* error);
// Why a save into a file whose triggers are gone is refused, in Chinese.
QString triggersGone(const QStringList& names);

// The rows the file's writes add, each chained to the one before. start() runs inside the
// caller's transaction: it makes the table on a file that has none, brings an older one to the
// chained form (every row kept as it is, with a row saying so), refuses a file whose triggers
// are gone, and reads the newest row; then next() gives each new row's values for statement().
class Chain {
public:
    QString start(const Run& run);
    static QString statement();
    QVariantList next(const Entry& entry);
    qint64 lastNumber() const { return m_number; }

private:
    qint64 m_number = 0;
    QString m_hash;
};

// The administrator's step (taruvio-admin upgrade) inside the caller's transaction: makes the
// missing triggers again and brings an older table to the chained form, with a history row
// saying what it did. Nothing is done (and no row written) where nothing is missing.
struct UpgradeResult {
    bool noTable = false; // a file without a history yet: nothing to do
    qint64 chainedRows = 0;
    bool chained = false;
    QStringList triggersMade;
    QString error;
};
UpgradeResult upgradeFile(const Run& run);

// What is wrong with the shape of one row, read by checkQuery() (its row number first), as a
// sentence; nothing when the row is sound. The check of a file reports these.
std::optional<QString> rowProblem(const QVariantList& row);
QString checkQuery(bool server);

} // namespace history
} // namespace data
