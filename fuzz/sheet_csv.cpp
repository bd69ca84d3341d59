// The CSV reader of import-sheet takes any bytes: it decodes them (UTF-8, GB18030, UTF-16) and
// splits them into rows at commas or tabs, or refuses with AdminError. The rows come numbered in order, each with
// something in it, and written back as CSV (every field quoted) they read back the same.
#include "Check.h"

#include "sheets/SheetRead.h"
#include "toolcore/AdminError.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

QByteArray quotedCsv(const admin::SheetData& sheet) {
    QString text;
    for (const admin::SheetRow& row : sheet.rows) {
        QStringList fields;
        for (const QString& cell : row.cells)
            fields << u'"' + QString(cell).replace(u'"', QStringLiteral("\"\"")) + u'"';
        text += fields.join(u',') + QStringLiteral("\r\n");
    }
    return "\xEF\xBB\xBF" + text.toUtf8();
}

void checkRows(const admin::SheetData& sheet) {
    FUZZ_CHECK(sheet.encoding == QLatin1String("UTF-8") ||
               sheet.encoding == QLatin1String("GB18030") ||
               sheet.encoding == QLatin1String("UTF-16"));
    int previous = 0;
    for (const admin::SheetRow& row : sheet.rows) {
        FUZZ_CHECK(row.number > previous);
        previous = row.number;
        bool any = false;
        for (const QString& cell : row.cells)
            any = any || !cell.isEmpty();
        FUZZ_CHECK(any);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    admin::SheetData sheet;
    try {
        sheet = admin::readCsv(bytes, QStringLiteral("x"));
    } catch (const admin::AdminError& error) {
        FUZZ_CHECK(!error.message().isEmpty());
        return 0;
    }
    checkRows(sheet);
    const admin::SheetData again = admin::readCsv(quotedCsv(sheet), QStringLiteral("x"));
    FUZZ_CHECK(again.rows.size() == sheet.rows.size());
    for (qsizetype r = 0; r < sheet.rows.size(); ++r)
        FUZZ_CHECK(again.rows.at(r).cells == sheet.rows.at(r).cells);
    return 0;
}
