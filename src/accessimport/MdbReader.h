#pragma once

#include "accessimport/MdbProtocol.h"

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace admin::mdb {

// Reads the Access file at path with libmdb and writes frames to out: the greeting, the
// catalogue, then every table when everyTable, then each table named in tables that the
// catalogue holds, then the end. When the file cannot be read the last frame is an error frame.
// Returns the reader's exit status: 0 when everything was written, 3 after an error frame, 4
// when writing failed. libmdb trusts the file, so a damaged one may still crash the process:
// the admin tool calls this only in taruvio-mdb-reader, its child.
//
// Text is converted into buffers of textBufferSize bytes. The default holds the longest memo an
// Access file can have (under 16 MiB of UCS-2 or of code-page bytes, at most 24 MiB in UTF-8); the
// fuzzer passes less, as a file of its size holds no longer text and a buffer that size for every
// cell makes each run take minutes under AddressSanitizer.
inline constexpr std::size_t TextBufferSize = 25u * 1024u * 1024u;
int readAccessFile(const char* path, const std::vector<std::string>& tables, bool everyTable,
                   std::FILE* out, std::size_t textBufferSize = TextBufferSize);

} // namespace admin::mdb
