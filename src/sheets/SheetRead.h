#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Reading a spreadsheet that an office made (a workbook saved by Excel, WPS or LibreOffice, or a
// CSV or text file) into rows of texts, as a clerk sees them in the spreadsheet program. Only
// reading: what the texts mean is the import's business (SheetImport.h).
namespace admin {

// A cell whose text is not what the clerk typed or sees as data.
enum class CellFlag {
    // A number that has lost digits or shows only in exponent form (2.02300100012346E+17): more
    // than 15 significant digits, typed into a cell that was not formatted as text.
    LostDigits,
    // An error value (#DIV/0!, #N/A, #VALUE!...): the text is the error's name.
    ErrorValue,
};

struct SheetRow {
    // The row's number as the spreadsheet program shows it, counted from 1.
    int number = 0;
    // The cells from column A on; a cell the file leaves out is the empty text.
    QStringList cells;
    // The row is hidden in the workbook (its cells are read all the same).
    bool hidden = false;
    // The cells (by column) whose text is marked, in the row's order; usually none.
    QList<std::pair<int, CellFlag>> flags;
    // The number cells whose text is not their number, as their format pads it or writes text
    // around it (0000000 shows 0012345, 0"分" shows 85分): the number as the General rule writes
    // it, which a number column takes; usually none.
    QList<std::pair<int, QString>> numbers;
};

// A range of merged cells, 0-based columns and the sheet's row numbers.
struct MergedCells {
    int firstRow = 0;
    int lastRow = 0;
    int firstColumn = 0;
    int lastColumn = 0;
};

struct SheetData {
    QString name;              // the worksheet's name; for CSV the file's base name
    QString encoding;          // CSV only: "UTF-8", "GB18030" or "UTF-16"
    bool tabSeparated = false; // CSV only: tabs between the fields (Excel's 文本文件)
    QList<SheetRow> rows;      // the rows that hold anything, in order
    QList<MergedCells> merged;
    // A workbook's: the worksheet read is hidden (only ever when it was named), the other
    // worksheets it holds, and the hidden ones passed over before the first visible one.
    bool hidden = false;
    int otherSheets = 0;
    QStringList hiddenPassed;
    // A workbook's worksheets by name, in its order, the one read among them.
    QStringList sheetNames;
};

// Reads path by its kind (.xlsx, .xls, .ods, or .csv and .txt; the contents decide for another
// suffix). sheetName
// picks a worksheet of a workbook by name, hidden or not; empty: the first one the spreadsheet
// program shows (a hidden sheet only when every sheet is hidden). Throws AdminError.
SheetData readSheet(const QString& path, const QString& sheetName = {});

// A CSV file's bytes: UTF-8 with or without a byte-order mark, UTF-16 with its mark (Excel's
// and WPS's "Unicode 文本"), or else GB18030 (what a Chinese Excel writes); commas between
// fields, or tabs where the first line holds tabs and no comma; fields in double quotes may hold
// separators, quotes ("") and line breaks. Throws AdminError for an unclosed quote.
SheetData readCsv(const QByteArray& bytes, const QString& name);

// The column letters of a 0-based column: 0 → A, 26 → AA.
QString columnLetters(int column);

// The calendar of a workbook's date serials: Excel's 1900 system (days since 1899-12-30, with
// Lotus' phantom 29 February 1900, serial 60), its 1904 system (days since 1904-01-01), or
// LibreOffice's (days since 1899-12-30 without the phantom day, negative before it), in which
// LibreOffice writes and reads back its own files.
enum class SerialCalendar { Excel1900, Excel1904, LibreOffice };

// A date serial as YYYY-MM-DD; the fraction (time of day) is dropped. Nothing for a serial
// outside the calendar's first day (1900-01-01, 1904-01-01; 0001-01-01 for LibreOffice) to
// 9999-12-31, or for the phantom day.
std::optional<QString> excelSerialDate(double serial,
                                       SerialCalendar calendar = SerialCalendar::Excel1900);

// How a cell's number format shows its number, for the texts the reader makes.
struct NumberFormat {
    enum Kind {
        General, // the General rule (also percentages, fixed decimals, exponents: the value)
        Date,    // a date or a time of day
        Padded,  // a whole number padded with zeros to `digits` (format 0000000), between the
                 // texts the format writes around it ("S"0000000 shows S0012345)
    };
    Kind kind = General;
    int digits = 0;
    QString prefix;
    QString suffix;
};

// The format of a cell style by its number format id and code (empty: the built-in one of the
// id): a date only with date or time parts outside quoted texts, escapes and brackets.
NumberFormat classifyNumberFormat(int id, const QString& code);

// A number cell's stored value as the sheet shows it under the format; lostDigits is set when
// the text is in exponent form, digits past the 15th gone.
QString numberCellText(const QString& stored, const NumberFormat& format, bool* lostDigits);

// A number in exponent form as spreadsheets write it (1E-07, 2.5E+3: the sign always there) written
// out without one (0.0000001, 2500), as a number column takes it; nothing for any other text.
std::optional<QString> plainDecimal(const QString& exponentForm);

// The significant digits a number in exponent form keeps (1.86E+10: 3); 0 for another text.
int significantDigits(const QString& exponentForm);

} // namespace admin
