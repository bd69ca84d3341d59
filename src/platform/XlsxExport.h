#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <stdexcept>

// A grid's rows as an Excel workbook (.xlsx), written with libxlsxwriter in its constant-memory
// mode: each row goes to the file as it is read, so a million rows cost the memory of one.
class QAbstractItemModel;

namespace platform {

struct XlsxColumn {
    QString heading;
    // Texts that are dates (YYYY-MM-DD) are written as dates, shown as YYYY-MM-DD.
    bool dates = false;
};

struct XlsxSummary {
    int rows = 0;
    int sheets = 0;   // more than one when the rows pass Excel's 1,048,575 a sheet
    int cutCells = 0; // texts longer than a cell holds (32,767 characters), cut there
};

// Refusal to write the file; the message is Chinese and names the file.
class XlsxError : public std::runtime_error {
public:
    explicit XlsxError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// Writes a workbook to path: one sheet named sheetName (more, "NAME (2)", past Excel's rows a
// sheet), the headings in a bold row that stays in view, then rows × columns values from value:
// numbers as numbers, dates as dates, anything else as text (a text beginning with = + - @ stays
// that text, never a formula); column widths fit their texts, Chinese characters counting double.
// Written to a temporary file in path's directory and renamed over path at the end, so a failure
// leaves an existing file as it was. Throws XlsxError, and what value throws.
// rowsPerSheet: Excel's 1,048,576 (the heading row included); tests pass fewer.
constexpr int ExcelRowsPerSheet = 1048576;
XlsxSummary writeXlsx(const QString& path, const QString& sheetName,
                      const QList<XlsxColumn>& columns, int rows,
                      const std::function<QVariant(int row, int column)>& value,
                      int rowsPerSheet = ExcelRowsPerSheet);

// The columns of a grid model: a heading that names a date column of the schema holds dates.
QList<XlsxColumn> xlsxColumns(const QAbstractItemModel& model);

// The width of a text in Excel's units (a digit's width): a character of East Asian width, or an
// emoji, counts two.
int xlsxTextWidth(const QString& text);

} // namespace platform
