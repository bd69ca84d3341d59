#pragma once

// The sheet readers open a workbook by its name, so every input is written to one scratch file
// of the target's own, removed when the target ends.
#include "Check.h"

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
        path = (std::filesystem::temp_directory_path() /
                (std::string("taruvio-fuzz-XXXXXX") + suffix))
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
