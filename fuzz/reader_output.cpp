// The import's parser of the Access reader's stream takes any bytes: it never crashes, and what
// it accepts as well-formed is consistent.
#include "Check.h"

#include "accessimport/MdbFrames.h"

#include <cstddef>
#include <cstdint>

namespace {

void checkWellFormed(const admin::mdb::ReaderOutput& out) {
    if (!out.malformed.isEmpty()) {
        FUZZ_CHECK(!out.complete);
        return;
    }
    for (const admin::mdb::TableData& table : out.tables) {
        FUZZ_CHECK(!table.rows.isEmpty() ? !table.columns.isEmpty() : true);
        for (const QList<admin::mdb::Value>& row : table.rows)
            FUZZ_CHECK(row.size() == table.columns.size());
        // A complete stream has closed every table.
        FUZZ_CHECK(!out.complete || table.ended);
    }
    FUZZ_CHECK(!(out.complete && out.error));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto out = admin::mdb::parseReaderOutput(
        QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    checkWellFormed(out);
    return 0;
}
