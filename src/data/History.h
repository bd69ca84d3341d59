#pragma once

#include "schema/HistoryTable.h"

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

// A row's 散列: SHA-256 (as 64 lower-case hex digits) over its number, the columns of table()
// in order (a Null told apart from an empty text) and the row before's 散列 (empty for the
// first row). A column after the table's original ones enters only when it is not Null, so
// adding one to the table leaves every stored row's 散列 as it was.
inline constexpr qsizetype OriginalColumnCount = 9;
QString rowHash(qint64 number, const QVariantList& columns, const QString& previous);

// Whether the saves of this table leave history rows: the four tables of the school and its
// details.
bool tracks(const QString& tableName);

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

// What runs before the first write into a file of an older version: the program makes a
// backup beside the others (backup/), so the upgrade that write brings can be undone. Returns
// the reason in Chinese when it could not, and the write is then refused. None is set in the
// admin tool, whose upgrade makes its own.
using BeforeUpgrade = std::function<QString()>;
void setBeforeUpgrade(BeforeUpgrade before);
// Outside a transaction, before a write's begins: runs the step above where the file is of an
// older version. Returns the error text, empty when the write may go on.
QString prepareUpgrade(const QSqlDatabase& db);

// Brings a database of version `from` to the newest (schema/Versions.h) inside the caller's
// transaction, with a history row 升级 naming the versions and what was added. Returns the
// error text, empty on success.
QString upgradeVersion(const Run& run, int from, bool server);

// The rows the file's writes add, each chained to the one before. start() runs inside the
// caller's transaction: it refuses a file of a newer version, upgrades one of an older
// version (upgradeVersion()), makes the table on a file that has none, brings an older one to the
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

// A row read back as a clerk would say it (its 修改内容): for a change each changed field as
// "成绩 58 → 62" joined by ";", for an add or a delete "新增:" or "删除:" and the row's key
// fields, for an account, import, restore or upgrade a short sentence. Values read as the grids
// show them; a Null or empty value reads as (空). A value column that is not the JSON object
// the program writes is shown as it is, so nothing of a foreign row is hidden.
QString words(const QString& table, const QString& operation, const QVariant& oldValues,
              const QVariant& newValues);
// The student's 名字 a row holds itself (a student's add, change of name or delete); empty
// where it holds none.
QString studentName(const QString& table, const QVariant& oldValues, const QVariant& newValues);

// What is wrong with the shape of one row, read by checkQuery() (its row number first), as a
// sentence; nothing when the row is sound. The check of a file reports these.
std::optional<QString> rowProblem(const QVariantList& row);
QString checkQuery(bool server);

} // namespace history
} // namespace data
