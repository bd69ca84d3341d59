#pragma once

// The framed stream taruvio-mdb-reader writes on its standard output and the import reads. Every
// frame is a one-byte tag, a 32-bit little-endian payload length and the payload. Numbers inside
// payloads are little-endian too. The reader is plain C++ (it links libmdb, not Qt), so this
// header holds only constants.
#include <cstdint>

namespace admin::mdb {

inline constexpr std::uint32_t ProtocolVersion = 1;
// No single frame is longer: a memo holds under 16 MiB of UCS-2, an OLE object is read whole.
inline constexpr std::uint32_t MaxFrameLength = 256u * 1024u * 1024u;

enum Tag : char {
    // u32 protocol version, u8 Jet version (0 Jet 3, 1 Jet 4, 2+ Access 2007 and later),
    // u16 code page from the header, u32 page size.
    TagHello = 'H',
    // The name (UTF-8) of one user table in the file's catalogue.
    TagCatalog = 'C',
    // The start of a table that was asked for: its name.
    TagTable = 'T',
    // One column of the current table, in the file's order: u8 libmdb type, then the name.
    TagColumn = 'K',
    // One row of the current table: one cell per column (see Cell).
    TagRow = 'R',
    // The end of the current table: u32 rows read, u32 rows the table's definition counts.
    TagTableEnd = 'N',
    // The reader could not go on: u8 ReaderError, then an English detail.
    TagError = 'E',
    // Everything asked for was written.
    TagEnd = 'Z',
};

enum Cell : std::uint8_t {
    CellNull = 0,
    CellInteger = 1,  // i64
    CellReal = 2,     // f64
    CellText = 3,     // u32 length, UTF-8
    CellBytes = 4,    // u32 length, bytes
    CellDateTime = 5, // f64 as stored: days since 1899-12-30, the time of day as the fraction
};

enum ReaderError : std::uint8_t {
    ErrorUsage = 1,
    ErrorCannotOpen = 2, // missing, unreadable
    ErrorNotAccess = 3,  // libmdb does not recognise the file
    ErrorTruncated = 4,  // the size is no whole number of pages
    ErrorDamaged = 5,    // a table or a row could not be read
    ErrorOutOfMemory = 6,
};

// The libmdb column types (MDB_BOOL ...), repeated so the import needs no libmdb header.
enum ColumnType : std::uint8_t {
    TypeBool = 0x01,
    TypeByte = 0x02,
    TypeInt = 0x03,
    TypeLongInt = 0x04,
    TypeMoney = 0x05,
    TypeFloat = 0x06,
    TypeDouble = 0x07,
    TypeDateTime = 0x08,
    TypeBinary = 0x09,
    TypeText = 0x0a,
    TypeOle = 0x0b,
    TypeMemo = 0x0c,
    TypeRepId = 0x0f,
    TypeNumeric = 0x10,
    TypeComplex = 0x12,
};

} // namespace admin::mdb
