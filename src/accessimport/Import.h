#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// Bringing an office's Access (.mdb) file across into a new database of this program.
namespace admin {

struct ImportOptions {
    // Replace an existing database; a dated copy of it is kept beside it.
    bool force = false;
    // Leave out the rows that cannot be converted instead of importing nothing.
    bool skipBadRows = false;
    // taruvio-mdb-reader; empty for the one beside the running executable.
    QString readerPath;
    // The reader is ended, and the file called damaged, when it holds more memory than this.
    // A sound file needs a few of its longest values at a time, far less.
    qint64 readerMemoryLimit = qint64(2) << 30;
};

struct ImportedTable {
    QString name;
    qint64 rowsRead = 0;
    qint64 rowsWritten = 0;
};

struct BadRow {
    QString table;
    qint64 row = 0; // 1-based, in the order the file holds the rows
    QString reason; // names the column, never the value: a password may be the value
};

struct ImportSummary {
    QString source;
    QString target;
    QList<ImportedTable> tables;
    QList<BadRow> skippedRows;
    QStringList notes;  // columns added, tables left behind
    QString backupPath; // the copy of the database that was replaced, if any
};

// Reads source in a child process, converts every row of the four tables and writes them under a
// temporary name in one transaction; the result is renamed to target only when all of it is
// written. Throws AdminError with a message for the operator, and then nothing has changed.
ImportSummary importAccessFile(const QString& source, const QString& target,
                               const ImportOptions& options);

// An Access date (days since 1899-12-30, the time of day as the fraction) as YYYY-MM-DD, with
// " HH:MM:SS" when it has a time of day; nothing, with the reason, outside the years 1 to 9999
// or, for a column that holds dates only, when it has a time of day.
std::optional<QString> accessDateText(double days, bool dateOnly, QString* reason = nullptr);

// The summary as the tool prints it.
QString describeImport(const ImportSummary& summary);

} // namespace admin
