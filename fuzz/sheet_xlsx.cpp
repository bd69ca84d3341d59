// The workbook reader of import-sheet: whatever the file holds, it gives rows as a spreadsheet
// program numbers them, each with something in it and no wider than Excel's 16,384 columns, or
// refuses with AdminError; it never crashes, hangs or grows without bound.
//
// An input that starts with "PK" is the .xlsx file itself (the ZIP layer, its relationships and
// compressed parts). Any other input is the parts alone, separated by NUL bytes: the sheet's XML,
// the shared strings, the styles and the workbook (a default one when left out); the target
// packs them into a workbook with the relationships Excel writes, so that mutations reach the XML
// readers instead of failing at the ZIP's checksums.
#include "Check.h"
#include "SheetFuzz.h"

#include "sheets/SheetRead.h"
#include "toolcore/AdminError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <minizip/zip.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const char ContentTypes[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="xml" ContentType="application/xml"/></Types>)";
const char PackageRels[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
    R"(relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
const char WorkbookRels[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
    R"(relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
    R"(relationships/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/)"
    R"(relationships/styles" Target="styles.xml"/></Relationships>)";
const char DefaultWorkbook[] =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="学生" sheetId="1" r:id="rId1"/></sheets></workbook>)";

// The parts packed as a workbook, stored without compression.
void writeWorkbook(const std::string& path, const QList<QByteArrayView>& parts) {
    zipFile zip = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    FUZZ_CHECK(zip != nullptr);
    auto add = [&](const char* name, QByteArrayView bytes) {
        FUZZ_CHECK(zipOpenNewFileInZip64(zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, 0,
                                         0) == ZIP_OK);
        FUZZ_CHECK(zipWriteInFileInZip(zip, bytes.data(), unsigned(bytes.size())) == ZIP_OK);
        FUZZ_CHECK(zipCloseFileInZip(zip) == ZIP_OK);
    };
    add("[Content_Types].xml", ContentTypes);
    add("_rels/.rels", PackageRels);
    add("xl/_rels/workbook.xml.rels", WorkbookRels);
    add("xl/worksheets/sheet1.xml", parts.value(0));
    if (parts.size() > 1)
        add("xl/sharedStrings.xml", parts.at(1));
    if (parts.size() > 2)
        add("xl/styles.xml", parts.at(2));
    add("xl/workbook.xml", parts.size() > 3 ? parts.at(3) : QByteArrayView(DefaultWorkbook));
    FUZZ_CHECK(zipClose(zip, nullptr) == ZIP_OK);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::string& path = scratchFile(".xlsx");
    if (input.startsWith("PK")) {
        writeFile(path, input);
    } else {
        QList<QByteArrayView> parts;
        qsizetype from = 0;
        for (qsizetype i = 0; i <= input.size(); ++i)
            if (i == input.size() || input.at(i) == '\0') {
                parts << input.sliced(from, i - from);
                from = i + 1;
            }
        writeWorkbook(path, parts);
    }
    try {
        checkWorkbookRows(admin::readSheet(QString::fromStdString(path)));
    } catch (const admin::AdminError& error) {
        FUZZ_CHECK(!error.message().isEmpty());
    }
    return 0;
}
