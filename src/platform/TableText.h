#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QAbstractItemModel;
class QIODevice;
class QItemSelection;

// A grid's rows as text for other programs: tab-separated for the clipboard, CSV for a file.
namespace platform {

// True for a value stored as a number, which exports keep a number rather than text.
bool isNumber(const QVariant& value);

// One CSV field. A number stays a bare number (a score of -5 is -5); a text that starts with
// =, +, - or @ gets a leading apostrophe, so that a spreadsheet shows it as the text it is and
// never runs it as a formula; a field with a comma, quotation mark or line end is quoted.
QString csvField(const QVariant& value);

// The heading row and rows × headings.size() stored values, in UTF-8 with a byte-order mark (so
// spreadsheet programs read the Chinese) and CR LF line ends. Throws what value throws, and
// std::runtime_error when the device refuses a write.
void writeCsv(const QStringList& headings, int rows,
              const std::function<QVariant(int row, int column)>& value, QIODevice& device);

// The selected cells as tab-separated lines, by their display text: one line per row that has a
// selected cell, the columns from the leftmost to the rightmost selected one (a cell not selected
// stays empty). A cell holding a tab, a line end or a quotation mark is quoted as spreadsheets
// expect on paste. Works on the selection's ranges, so a whole selected result costs no index
// per cell.
QString tsvText(const QAbstractItemModel& model, const QItemSelection& selection);

} // namespace platform
