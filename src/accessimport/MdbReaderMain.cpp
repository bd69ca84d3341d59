// taruvio-mdb-reader FILE [TABLE...]: reads an Access (Jet) file with libmdb and writes its
// catalogue and the named tables as frames (MdbProtocol.h) on standard output.
//
// It runs as a child of taruvio-admin so that libmdb, which trusts the file it reads, can only
// take this process down: the import reports a reader that dies as a damaged file.
#include "accessimport/MdbReader.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    // Frames go to a private copy of standard output; anything libmdb prints lands on stderr.
    const int framesFd = dup(STDOUT_FILENO);
    if (framesFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return 4;
    std::FILE* out = fdopen(framesFd, "wb");
    if (!out)
        return 4;
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, _IOFBF, sizeof buffer);

    if (argc < 2) {
        const char usage[] = "\x01usage: taruvio-mdb-reader FILE [TABLE...]";
        const std::uint32_t length = sizeof usage - 1;
        const unsigned char head[5] = {admin::mdb::TagError, std::uint8_t(length), 0, 0, 0};
        std::fwrite(head, 1, sizeof head, out);
        std::fwrite(usage, 1, length, out);
        std::fflush(out);
        return 3;
    }
    const std::vector<std::string> tables(argv + 2, argv + argc);
    return admin::mdb::readAccessFile(argv[1], tables, false, out);
}
