#pragma once

// What the workbook targets share: the readers open a workbook by its name, so every input is
// written to one scratch file of the target's own, removed when the target ends; and the rows
// every reader gives.
#include "Check.h"

#include "sheets/SheetRead.h"

#include <QByteArrayView>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

// The scratch file, made at the first call, with the given suffix (".xlsx").
inline const std::string& scratchFile(const char* suffix) {
    static std::string path;
    if (path.empty()) {
        path =
            (std::filesystem::temp_directory_path() / (std::string("taruvio-fuzz-XXXXXX") + suffix))
                .string();
        const int fd = mkstemps(path.data(), int(std::char_traits<char>::length(suffix)));
        FUZZ_CHECK(fd >= 0);
        close(fd);
        std::atexit([] { unlink(path.c_str()); });
    }
    return path;
}

inline void writeFile(const std::string& path, QByteArrayView bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, std::size_t(bytes.size()), file) ==
               std::size_t(bytes.size()));
    FUZZ_CHECK(std::fclose(file) == 0);
}

// Rows as the spreadsheet program numbers them, in order up to maxRows, each with something in it
// and no wider than maxColumns.
inline void checkWorkbookRows(const admin::SheetData& sheet, int maxRows = 1048576,
                              int maxColumns = 16384) {
    FUZZ_CHECK(sheet.encoding.isEmpty());
    int previous = 0;
    for (const admin::SheetRow& row : sheet.rows) {
        FUZZ_CHECK(row.number > previous && row.number <= maxRows);
        previous = row.number;
        FUZZ_CHECK(!row.cells.isEmpty() && row.cells.size() <= maxColumns);
        bool any = false;
        for (const QString& cell : row.cells)
            any = any || !cell.isEmpty();
        FUZZ_CHECK(any);
    }
}
