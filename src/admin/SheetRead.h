#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Reading a spreadsheet that an office made (a workbook saved by Excel or WPS, or a CSV file) into
// rows of texts, as a clerk sees them in the spreadsheet program. Only reading: what the texts
// mean is the import's business (SheetImport.h).
namespace admin {

struct SheetRow {
    // The row's number as the spreadsheet program shows it, counted from 1.
    int number = 0;
    // The cells from column A on; a cell the file leaves out is the empty text.
    QStringList cells;
};

struct SheetData {
    QString name;         // the worksheet's name; for CSV the file's base name
    QString encoding;     // CSV only: "UTF-8" or "GB18030"
    QList<SheetRow> rows; // the rows that hold anything, in order
};

// Reads path by its kind (.xlsx, or .csv; the contents decide for another suffix). sheetName
// picks a worksheet of a workbook by name; empty: the first one. Throws AdminError.
SheetData readSheet(const QString& path, const QString& sheetName = {});

// A CSV file's bytes: UTF-8 with or without a byte-order mark, or else GB18030 (what a Chinese
// Excel writes); commas between fields, fields in double quotes may hold commas, quotes ("") and
// line breaks. Throws AdminError for an unclosed quote.
SheetData readCsv(const QByteArray& bytes, const QString& name);

// The column letters of a 0-based column: 0 → A, 26 → AA.
QString columnLetters(int column);

// An Excel date serial (days since 1899-12-30, with the 1900 system's phantom 29 February; from
// 1904-01-01 in the 1904 system) as YYYY-MM-DD; the fraction (time of day) is dropped. Nothing
// for a serial outside 1 to 9999-12-31, or for the phantom day.
std::optional<QString> excelSerialDate(double serial, bool system1904 = false);

} // namespace admin
