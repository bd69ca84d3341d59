#pragma once

#include "toolcore/AdminError.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace data {
class Connection;
}

// Bringing students, courses or grades in from a spreadsheet (.xlsx or .csv) into an existing
// database, each row checked with the rules the entry forms keep, before anything is written.
namespace admin {

struct SheetImportOptions {
    QString table; // 学生, 课程 or 学生与课程
    QString sheet; // a workbook's worksheet by name; empty: the first
    // Check every row and report, writing nothing.
    bool dryRun = false;
    // Write the rows that pass and list the others, instead of writing nothing.
    bool skipBadRows = false;
    // Called now and then while the rows are checked and written, with the steps done and the
    // steps in all (each row checked, then each row written); answering false stops the import,
    // nothing written, with SheetImportCancelled. A window keeps itself responsive through it.
    std::function<bool(int done, int total)> progress = nullptr;
    // Runs the reading of the file (which touches no database and may run on any thread) and
    // returns once it has run: a window reads aside, on a thread, with its events going on.
    // Empty: read here.
    std::function<void(const std::function<void()>& read)> readAside = nullptr;
    // Where to put a workbook's worksheets by name, in its order, once the file is read (before
    // its heading is checked, so that a window can offer another sheet when it fails).
    QStringList* sheetNames = nullptr;
};

struct SheetProblem {
    int row = 0;    // the sheet's row number, as the spreadsheet program shows it
    QString column; // the table's column name
    QString letter; // the sheet's column letters, "B"
    QString text;   // the cell's text as read (the key without blanks around it)
    QString message;
};

struct SheetImportReport {
    QString file;
    QString sheet;
    QString encoding;          // CSV only
    bool tabSeparated = false; // CSV only
    // A workbook's: the sheet read is hidden (it was named), the other sheets it holds, and the
    // hidden sheets passed over to read the first one shown.
    bool sheetHidden = false;
    int otherSheets = 0;
    QStringList hiddenPassed;
    // Headings matched once blanks or line breaks inside them were taken out, as typed.
    QStringList tidiedHeadings;
    QString table;
    int rowsRead = 0;             // data rows, the heading row not counted
    int rowsGood = 0;             // rows that passed every check
    int rowsUnchanged = 0;        // passed grades the file holds already, alike: not written
    int rowsWritten = 0;          // 0 on a dry run and when refused
    QList<SheetProblem> problems; // by row, then by column
    // Key columns (学号, 课程号, 课程名称) with the number of cells whose blanks at either end
    // were removed before the checks, in the sheet's order.
    QList<std::pair<QString, int>> tidied;
    // The data rows hidden in the workbook (imported like the others), by number.
    QList<int> hiddenRows;
    bool dryRun = false;
    bool skipBadRows = false;

    int badRows() const { return rowsRead - rowsGood; }
    int rowsToWrite() const { return rowsGood - rowsUnchanged; }
    // Bad rows and no --skip-bad-rows: nothing was (or, on a dry run, would be) written.
    bool refused() const { return badRows() > 0 && !skipBadRows; }
};

// The tables a sheet can fill, in the order the help lists them.
QStringList sheetTables();

// Reads the file, checks its heading row (a missing required column, an unknown or repeated
// heading: one AdminError naming them all), removes the blanks around every key (学号, 课程号,
// 课程名称), then checks every row against the rules and the database (stored keys compared
// without blanks around too);
// writes the good rows in one transaction when every row passed or skipBadRows is set, and not on
// a dry run. The checks against the file run inside that transaction, so another program's save
// cannot slip between them and the write. Throws AdminError; nothing is written then.
SheetImportReport importSheet(data::Connection& connection, const QString& file,
                              const SheetImportOptions& options);

// What importSheet throws when its progress callback answered false.
class SheetImportCancelled : public AdminError {
public:
    SheetImportCancelled();
};

// The import as a window runs it: its report, or the message of the failure that stopped it
// (nothing written then), or that it was cancelled.
struct SheetImportOutcome {
    std::optional<SheetImportReport> report;
    QString failure;
    bool cancelled = false;
};
SheetImportOutcome tryImportSheet(data::Connection& connection, const QString& file,
                                  const SheetImportOptions& options);

// The report as the tool prints it: each problem on a line, then the table's summary.
QString describeSheetImport(const SheetImportReport& report);

} // namespace admin
