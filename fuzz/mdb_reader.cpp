// The Access reader, in this process, over mutated copies of sample Access files: whatever the
// file holds, it ends with a well-formed stream (an end or an error frame) and never crashes.
// The seeds are the sample files themselves, given on the command line at run time.
#include "Check.h"

#include "accessimport/MdbFrames.h"
#include "accessimport/MdbReader.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

// libmdb reads a file by its name, so every input is written to one scratch file.
std::string g_scratch;

const std::string& scratchFile() {
    if (g_scratch.empty()) {
        g_scratch = (std::filesystem::temp_directory_path() / "taruvio-fuzz-XXXXXX.mdb").string();
        const int fd = mkstemps(g_scratch.data(), 4);
        FUZZ_CHECK(fd >= 0);
        close(fd);
        std::atexit([] { unlink(g_scratch.c_str()); });
    }
    return g_scratch;
}

void writeInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, file) == size);
    FUZZ_CHECK(std::fclose(file) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratchFile();
    writeInput(path, data, size);

    char* bytes = nullptr;
    std::size_t length = 0;
    std::FILE* out = open_memstream(&bytes, &length);
    FUZZ_CHECK(out != nullptr);
    const int status = admin::mdb::readAccessFile(path.c_str(), {}, true, out, 64 * 1024);
    FUZZ_CHECK(std::fclose(out) == 0);

    const admin::mdb::ReaderOutput parsed =
        admin::mdb::parseReaderOutput(QByteArrayView(bytes, static_cast<qsizetype>(length)));
    std::free(bytes);
    FUZZ_CHECK(parsed.malformed.isEmpty());
    if (status == 0)
        FUZZ_CHECK(parsed.complete && parsed.error == 0);
    else
        FUZZ_CHECK(status == 3 && !parsed.complete && parsed.error != 0);
    return 0;
}
