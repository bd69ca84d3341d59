#pragma once

// The import's three steps, each in its own file: reading the Access file in the child process
// (ImportRead.cpp), converting its rows to this program's columns (ImportConvert.cpp) and writing
// the new file in place of the old (ImportWrite.cpp). Import.cpp runs them in order.
#include "accessimport/Import.h"
#include "accessimport/MdbFrames.h"
#include "data/History.h"

#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace admin::importing {

inline QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// How a column's values are converted and declared in the new file.
enum class Kind { Text, Score, Date, Integer, Boolean, Real, Decimal, Blob, UserName, Password };

struct TargetColumn {
    QString name;
    QString declaredType;
    Kind kind = Kind::Text;
    int source = -1;       // the file's column, or -1 for one the file lacks
    bool dateOnly = false; // our date column: a date, never a time of day
};

struct TablePlan {
    QString name;
    QList<TargetColumn> columns;
    QList<QVariantList> rows;
    qint64 rowsRead = 0;
};

// Reading.
// "The file is damaged" with the detail, as every refusal of a damaged file says it.
QString damaged(const QString& source, const QString& detail);
// Refuses, before the reader runs, what is no Access file. Throws AdminError.
void checkSource(const QString& source);
// The four tables as the reader hands them over; a reader that crashes, hangs or eats memory
// reads as a damaged file. Throws AdminError.
mdb::ReaderOutput runReader(const QString& source, const ImportOptions& options);

// Converting.
// The new table's columns for one of the file's tables; notes what was added or left out.
TablePlan plan(const mdb::TableData& source, QStringList& notes);
// The value to store, or nothing with the reason; a Null stays Null whatever the column.
std::optional<QVariant> convert(const mdb::Value& value, const TargetColumn& column,
                                QString& reason);
// Access keeps a date as days since 1899-12-30 with the time of day as the fraction; before
// that day the whole part counts backwards and the fraction still runs forwards.
std::optional<QString> accessDate(double days, bool dateOnly, QString& reason);

// Writing.
// Refuses a target the import must not write. Throws AdminError.
void checkTarget(const QString& target, bool force);
// A dated name beside target that no file has yet.
QString backupName(const QString& target);
// Creates the tables and writes every row inside one transaction, with the change history and
// its row saying what the import did. Returns the engine's error.
QString writeDatabase(const QString& path, const QList<TablePlan>& plans,
                      const data::history::Entry& imported);
// Copies the current database byte for byte into a new file only its owner can read (it holds
// the accounts' password hashes), on the disk before the original is replaced.
bool writeBackup(const QString& from, const QString& to);
// Folds a log left beside target into it, or refuses when another program has it open.
void settleDatabase(const QString& target);
void syncDirectory(const QString& path);

} // namespace admin::importing
