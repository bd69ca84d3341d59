// The OpenDocument reader of import-sheet (.ods, LibreOffice's own workbook): whatever the file
// holds, it gives rows as LibreOffice numbers them, each with something in it and no wider than
// 16,384 columns, or refuses with AdminError; it never crashes, hangs or grows without bound,
// whatever repeat counts the rows and cells claim.
//
// An input that starts with "PK" is the .ods file itself. Any other input is its content.xml,
// which the target packs with the mimetype entry LibreOffice writes first.
#include "Check.h"
#include "SheetFuzz.h"

#include "sheets/SheetRead.h"
#include "toolcore/AdminError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <minizip/zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

void writePackage(const std::string& path, QByteArrayView content) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    FUZZ_CHECK(zip != nullptr);
    auto add = [&](const char* name, QByteArrayView bytes) {
        FUZZ_CHECK(zipOpenNewFileInZip64(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                         0) == ZIP_OK);
        FUZZ_CHECK(zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size())) == ZIP_OK);
        FUZZ_CHECK(zipCloseFileInZip(zip) == ZIP_OK);
    };
    add("mimetype", "application/vnd.oasis.opendocument.spreadsheet");
    add("content.xml", content);
    FUZZ_CHECK(zipClose(zip, nullptr) == ZIP_OK);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::string& path = scratchFile(".ods");
    std::remove(path.c_str());
    if (input.startsWith("PK"))
        writeFile(path, input);
    else
        writePackage(path, input);
    try {
        checkWorkbookRows(admin::readSheet(QString::fromStdString(path)));
    } catch (const admin::AdminError& error) {
        FUZZ_CHECK(!error.message().isEmpty());
    }
    return 0;
}
