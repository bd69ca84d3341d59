// The Excel 97-2003 reader of import-sheet (.xls): whatever the file holds, it gives rows as
// Excel numbers them, each with something in it and no wider than 256 columns, or refuses with
// AdminError; it never crashes, hangs or grows without bound, whatever its sector chains, record
// lengths and string counts claim.
//
// An input that starts with the compound file's signature is the .xls file itself. Any other
// input is the Workbook stream (its BIFF8 records), which the target packs in a compound file.
#include "Check.h"

#include "sheets/SheetRead.h"
#include "support/XlsWriter.h"
#include "toolcore/AdminError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

std::string g_scratch;

const std::string& scratchFile() {
    if (g_scratch.empty()) {
        g_scratch = (std::filesystem::temp_directory_path() / "taruvio-fuzz-XXXXXX.xls").string();
        const int fd = mkstemps(g_scratch.data(), 4);
        FUZZ_CHECK(fd >= 0);
        close(fd);
        std::atexit([] { unlink(g_scratch.c_str()); });
    }
    return g_scratch;
}

void writeFile(const std::string& path, QByteArrayView bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), file) ==
               std::size_t(bytes.size()));
    FUZZ_CHECK(std::fclose(file) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::string& path = scratchFile();
    if (input.startsWith("\xD0\xCF\x11\xE0"))
        writeFile(path, input);
    else
        writeFile(path, xlstest::compoundFile(input.toByteArray()));
    try {
        const admin::SheetData sheet = admin::readSheet(QString::fromStdString(path));
        int previous = 0;
        for (const admin::SheetRow& row : sheet.rows) {
            FUZZ_CHECK(row.number > previous && row.number <= 65536);
            previous = row.number;
            FUZZ_CHECK(!row.cells.isEmpty() && row.cells.size() <= 256);
            bool any = false;
            for (const QString& cell : row.cells)
                any = any || !cell.isEmpty();
            FUZZ_CHECK(any);
        }
    } catch (const admin::AdminError& error) {
        FUZZ_CHECK(!error.message().isEmpty());
    }
    return 0;
}
