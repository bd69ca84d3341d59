/*
 * Writes table values as CSV to a device and selected cells as tab-separated text. CSV takes
 * stored values through a callback, so numbers can be told from texts, and goes out row by row;
 * the clipboard text is built whole from the model's display texts. Both double the quotation
 * marks inside a quoted field.
 */
#include "platform/TableText.h"

#include "data/Values.h"

#include <QAbstractItemModel>
#include <QIODevice>
#include <QItemSelection>

#include <algorithm>

#include <stdexcept>

namespace platform {

namespace {

QString quoted(const QString& text) {
    QString q = text;
    q.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

void write(QIODevice& device, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    // A short write counts as a failure too, so a cut-off file isn't taken for a finished one.
    if (device.write(bytes) != bytes.size())
        throw std::runtime_error(device.errorString().toStdString());
}

} // namespace

bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}


QString csvField(const QVariant& value) {
    if (value.isNull())
        return QString();
    QString text = data::displayText(value);
    // Must come before the formula check, or -5 would get an apostrophe.
    if (isNumber(value))
        return text;
    static const QString formulaStarts = QStringLiteral("=+-@");
    const bool formula = !text.isEmpty() && formulaStarts.contains(text.front());
    if (formula)
        text.prepend(QLatin1Char('\''));
    // The text =A1 becomes '=A1 and is quoted even though it holds no comma.
    const bool needsQuotes = formula || text.contains(QLatin1Char(',')) ||
                             text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
                             text.contains(QLatin1Char('\r'));
    return needsQuotes ? quoted(text) : text;
}

void writeCsv(const QStringList& headings, int rows,
              const std::function<QVariant(int row, int column)>& value, QIODevice& device) {
    const int columns = int(headings.size());
    write(device, QStringLiteral("\uFEFF"));
    QStringList line;
    // Headings go through the same escaping as cells, so one that starts with = is also kept as
    // text.
    for (const QString& heading : headings)
        line << csvField(heading);
    write(device, line.join(QLatin1Char(',')) + QStringLiteral("\r\n"));
    for (int r = 0; r < rows; ++r) {
        line.clear();
        for (int c = 0; c < columns; ++c)
            line << csvField(value(r, c));
        // Rows before a failure have already reached the device; discarding them is up to the
        // caller.
        write(device, line.join(QLatin1Char(',')) + QStringLiteral("\r\n"));
    }
}

QString tsvText(const QAbstractItemModel& model, const QItemSelection& selection) {
    if (selection.isEmpty())
        return QString();
    int left = selection.first().left();
    int right = selection.first().right();
    QList<QPair<int, int>> rows; // [top, bottom] of each range, merged below
    for (const QItemSelectionRange& range : selection) {
        left = std::min(left, range.left());
        right = std::max(right, range.right());
        rows.append({range.top(), range.bottom()});
    }
    // Merging looks only at the last span, so the spans must be in order of their top row.
    std::sort(rows.begin(), rows.end());
    QList<QPair<int, int>> merged;
    for (const auto& span : std::as_const(rows)) {
        // Overlapping or touching spans join, so no row is written twice: 0-3, 2-5, 6-7 and 9-9
        // become 0-7 and 9-9. The maximum matters when one span lies inside another.
        if (!merged.isEmpty() && span.first <= merged.last().second + 1)
            merged.last().second = std::max(merged.last().second, span.second);
        else
            merged.append(span);
    }
    QString text;
    for (const auto& span : std::as_const(merged)) {
        for (int r = span.first; r <= span.second; ++r) {
            for (int c = left; c <= right; ++c) {
                // The tab comes before the selection test, so a skipped cell still holds its place
                // and later cells stay in their columns.
                if (c > left)
                    text += QLatin1Char('\t');
                const QModelIndex cell = model.index(r, c);
                if (!selection.contains(cell))
                    continue;
                QString cellText = model.data(cell, Qt::DisplayRole).toString();
                if (cellText.contains(QLatin1Char('\t')) || cellText.contains(QLatin1Char('\n')) ||
                    cellText.contains(QLatin1Char('\r')) || cellText.contains(QLatin1Char('"')))
                    cellText = quoted(cellText);
                text += cellText;
            }
            text += QLatin1Char('\n');
        }
    }
    return text;
}

} // namespace platform
