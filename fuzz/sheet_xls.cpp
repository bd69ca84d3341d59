// The Excel 97-2003 reader of import-sheet (.xls): whatever the file holds, it gives rows as
// Excel numbers them, each with something in it and no wider than 256 columns, or refuses with
// AdminError; it never crashes, hangs or grows without bound, whatever its sector chains, record
// lengths and string counts claim.
//
// An input that starts with the compound file's signature is the .xls file itself. Any other
// input is the Workbook stream (its BIFF8 records), which the target packs in a compound file.
#include "Check.h"
#include "SheetFuzz.h"

#include "sheets/SheetRead.h"
#include "support/XlsWriter.h"
#include "toolcore/AdminError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::string& path = scratchFile(".xls");
    if (input.startsWith("\xD0\xCF\x11\xE0"))
        writeFile(path, input);
    else
        writeFile(path, xlstest::compoundFile(input.toByteArray()));
    try {
        checkWorkbookRows(admin::readSheet(QString::fromStdString(path)), 65536, 256);
    } catch (const admin::AdminError& error) {
        FUZZ_CHECK(!error.message().isEmpty());
    }
    return 0;
}
