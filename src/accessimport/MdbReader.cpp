// Reads an Access (Jet) file with libmdb and writes its catalogue and the asked-for tables as
// frames (MdbProtocol.h). taruvio-mdb-reader runs it in a child of taruvio-admin so that libmdb,
// which trusts the file it reads, can only take that process down; the fuzzer calls it directly.
// Values go out as stored (numbers, the raw date double); converting them is the import's
// business.

// mdbtools.h wraps <glib.h> in extern "C", which glib's C++ parts refuse: include it first.
#include <glib.h>

#include <mdbtools.h>

#include "accessimport/MdbReader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace admin::mdb {

namespace {

// mdb_ole_read_full uses the bound buffer for chunks of up to 1 MiB.
constexpr size_t OleBufferSize = 1024u * 1024u + 64u * 1024u;
constexpr int OffsetMask = 0x1fff;
// libmdb converts every property value of the catalogue (column descriptions, formats, ...)
// into a buffer of the bind size and keeps those buffers for as long as the file is open: at the
// size a memo needs, a sound catalogue of a few hundred properties reserves gigabytes. A property
// value is stored with a 16-bit length, so this holds any of them in UTF-8.
constexpr size_t CatalogueTextSize = 100u * 1024u;

FILE* g_out = nullptr;

class Payload {
public:
    void u8(std::uint8_t v) { m_bytes.push_back(char(v)); }
    void u16(std::uint16_t v) {
        for (int i = 0; i < 2; ++i)
            u8(std::uint8_t(v >> (8 * i)));
    }
    void u32(std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            u8(std::uint8_t(v >> (8 * i)));
    }
    void u64(std::uint64_t v) {
        for (int i = 0; i < 8; ++i)
            u8(std::uint8_t(v >> (8 * i)));
    }
    void f64(double d) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        u64(bits);
    }
    void raw(const char* data, size_t size) { m_bytes.append(data, size); }
    void sized(const char* data, size_t size) {
        u32(std::uint32_t(size));
        raw(data, size);
    }
    const std::string& bytes() const { return m_bytes; }
    void clear() { m_bytes.clear(); }

private:
    std::string m_bytes;
};

void frame(Tag tag, const std::string& payload) {
    Payload head;
    head.u8(std::uint8_t(tag));
    head.u32(std::uint32_t(payload.size()));
    std::fwrite(head.bytes().data(), 1, head.bytes().size(), g_out);
    std::fwrite(payload.data(), 1, payload.size(), g_out);
}

void frame(Tag tag, const char* text) {
    frame(tag, std::string(text));
}

// Why the reader stopped; readAccessFile writes it as the error frame.
struct Failure {
    ReaderError error;
    std::string detail;
};

[[noreturn]] void fail(ReaderError error, const std::string& detail) {
    throw Failure{error, detail};
}

struct CloseHandle {
    void operator()(MdbHandle* mdb) const { mdb_close(mdb); }
};
struct FreeTable {
    void operator()(MdbTableDef* table) const { mdb_free_tabledef(table); }
};
struct GFree {
    void operator()(char* text) const { g_free(text); }
};
struct Free {
    void operator()(void* data) const { std::free(data); }
};
using TablePtr = std::unique_ptr<MdbTableDef, FreeTable>;

void text(Payload& row, char* convertedText) {
    const std::unique_ptr<char, GFree> converted(convertedText);
    row.u8(CellText);
    if (!converted) {
        row.u32(0);
        return;
    }
    row.sized(converted.get(), std::strlen(converted.get()));
}

// A Single is sent as the double of its shortest decimal form, so 75.6 stays 75.6 rather than
// becoming 75.59999847.
double widen(float f) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, f);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

void cell(MdbHandle* mdb, MdbColumn* col, const MdbField& field, Payload& row) {
    const unsigned char* page = mdb->pg_buf;
    const int start = field.start;
    const int size = field.siz;
    // Booleans keep their value in the null bit.
    if (col->col_type == MDB_BOOL) {
        row.u8(CellInteger);
        row.u64(field.is_null ? 0 : 1);
        return;
    }
    if (field.is_null) {
        row.u8(CellNull);
        return;
    }
    const auto fits = [&](int needed) {
        if (start < 0 || size < needed || start + needed > int(mdb->fmt->pg_size))
            fail(ErrorDamaged, std::string("bad value in column ") + col->name);
    };
    switch (col->col_type) {
    case MDB_BYTE:
        fits(1);
        row.u8(CellInteger);
        row.u64(std::uint64_t(std::int64_t(mdb_get_byte(const_cast<unsigned char*>(page), start))));
        return;
    case MDB_INT:
        fits(2);
        row.u8(CellInteger);
        row.u64(std::uint64_t(std::int64_t(std::int16_t(mdb_get_int16(mdb->pg_buf, start)))));
        return;
    case MDB_LONGINT:
    case MDB_COMPLEX:
        fits(4);
        row.u8(CellInteger);
        row.u64(std::uint64_t(std::int64_t(std::int32_t(mdb_get_int32(mdb->pg_buf, start)))));
        return;
    case MDB_FLOAT:
        fits(4);
        row.u8(CellReal);
        row.f64(widen(mdb_get_single(mdb->pg_buf, start)));
        return;
    case MDB_DOUBLE:
        fits(8);
        row.u8(CellReal);
        row.f64(mdb_get_double(mdb->pg_buf, start));
        return;
    case MDB_DATETIME:
        fits(8);
        row.u8(CellDateTime);
        row.f64(mdb_get_double(mdb->pg_buf, start));
        return;
    case MDB_MONEY:
        fits(8);
        text(row, mdb_money_to_string(mdb, start));
        return;
    case MDB_NUMERIC:
        fits(17);
        text(row, mdb_numeric_to_string(mdb, start, col->col_scale, col->col_prec));
        return;
    case MDB_REPID:
        fits(16);
        text(row, mdb_col_to_string(mdb, mdb->pg_buf, start, MDB_REPID, size));
        return;
    case MDB_TEXT:
    case MDB_MEMO:
        if (size > 0)
            fits(size);
        text(row, mdb_col_to_string(mdb, mdb->pg_buf, start, col->col_type, size));
        return;
    case MDB_BINARY:
        if (size > 0)
            fits(size);
        row.u8(CellBytes);
        row.sized(reinterpret_cast<const char*>(page) + start, size_t(size > 0 ? size : 0));
        return;
    case MDB_OLE: {
        row.u8(CellBytes);
        if (size < MDB_MEMO_OVERHEAD) {
            row.u32(0);
            return;
        }
        fits(MDB_MEMO_OVERHEAD);
        size_t length = 0;
        const std::unique_ptr<void, Free> data(mdb_ole_read_full(mdb, col, &length));
        if (!data)
            fail(ErrorOutOfMemory, "out of memory reading an OLE object");
        row.sized(static_cast<const char*>(data.get()), length);
        return;
    }
    default:
        // A type this libmdb knows by no name: keep what it makes of it.
        text(row, mdb_col_to_string(mdb, mdb->pg_buf, start, col->col_type, size));
        return;
    }
}

void readTable(MdbHandle* mdb, MdbCatalogEntry* entry) {
    const TablePtr owner(mdb_read_table(entry));
    MdbTableDef* table = owner.get();
    if (!table)
        fail(ErrorDamaged,
             std::string("cannot read the definition of table ") + entry->object_name);
    if (!mdb_read_columns(table) || table->num_cols == 0)
        fail(ErrorDamaged, std::string("cannot read the columns of table ") + entry->object_name);
    frame(TagTable, entry->object_name);

    std::vector<std::vector<char>> oleBuffers;
    for (unsigned i = 0; i < table->num_cols; ++i) {
        auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
        Payload p;
        p.u8(std::uint8_t(col->col_type));
        p.raw(col->name, std::strlen(col->name));
        frame(TagColumn, p.bytes());
        if (col->col_type == MDB_OLE) {
            oleBuffers.emplace_back(OleBufferSize);
            mdb_bind_column(table, int(i) + 1, oleBuffers.back().data(), nullptr);
        }
    }

    std::vector<MdbField> fields(table->num_cols);
    std::vector<const MdbField*> byColumn(table->num_cols);
    Payload row;
    std::uint32_t rows = 0;
    mdb_rewind_table(table);
    while (mdb_fetch_row(table)) {
        // mdb_fetch_row leaves the row's page in pg_buf and the row just read one behind
        // cur_row; crack it again for the null flags, which it does not keep.
        int rowStart = 0;
        size_t rowSize = 0;
        if (table->cur_row == 0 ||
            mdb_find_row(mdb, int(table->cur_row) - 1, &rowStart, &rowSize) != 0)
            fail(ErrorDamaged, std::string("cannot find a row of table ") + entry->object_name);
        const int cracked = mdb_crack_row(table, rowStart & OffsetMask, rowSize, fields.data());
        if (cracked < int(table->num_cols))
            fail(ErrorDamaged, std::string("cannot read a row of table ") + entry->object_name);
        std::fill(byColumn.begin(), byColumn.end(), nullptr);
        for (unsigned i = 0; i < table->num_cols; ++i)
            if (fields[i].colnum >= 0 && unsigned(fields[i].colnum) < table->num_cols)
                byColumn[unsigned(fields[i].colnum)] = &fields[i];
        row.clear();
        for (unsigned i = 0; i < table->num_cols; ++i) {
            if (!byColumn[i])
                fail(ErrorDamaged,
                     std::string("a row of table ") + entry->object_name + " lacks a column");
            cell(mdb, static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i)), *byColumn[i],
                 row);
        }
        frame(TagRow, row.bytes());
        ++rows;
    }
    Payload end;
    end.u32(rows);
    end.u32(table->num_rows);
    frame(TagTableEnd, end.bytes());
}

// libmdb skips catalogue pages it cannot read, so a damaged catalogue would look like a file
// without the tables: every row the catalogue's definition counts must be readable.
void checkCatalogue(MdbHandle* mdb) {
    // The catalogue's own definition sits on a fixed page, as libmdb itself finds it.
    MdbCatalogEntry entry;
    std::memset(&entry, 0, sizeof entry);
    entry.mdb = mdb;
    std::strcpy(entry.object_name, "MSysObjects");
    entry.object_type = MDB_TABLE;
    entry.table_pg = 2;
    const TablePtr owner(mdb_read_table(&entry));
    MdbTableDef* table = owner.get();
    if (!table || !mdb_read_columns(table))
        fail(ErrorDamaged, "cannot read the catalogue");
    unsigned rows = 0;
    mdb_rewind_table(table);
    while (mdb_fetch_row(table))
        ++rows;
    if (rows < table->num_rows)
        fail(ErrorDamaged, "rows of the catalogue cannot be read");
}

void read(const char* path, const std::vector<std::string>& wanted, bool everyTable,
          std::size_t textBufferSize) {
    // Text comes out as UTF-8. A Jet 3 file keeps its text in the code page of the machine that
    // wrote it, and for the offices this tool serves that is 936 (GBK) whatever the header says.
    setenv("MDBICONV", "UTF-8", 1);
    setenv("MDB_JET3_CHARSET", "CP936", 1);

    struct stat info;
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode) || access(path, R_OK) != 0)
        fail(ErrorCannotOpen, "cannot open the file");
    const std::unique_ptr<MdbHandle, CloseHandle> handle(mdb_open(path, MDB_NOFLAGS));
    MdbHandle* mdb = handle.get();
    if (!mdb)
        fail(ErrorNotAccess, "libmdb does not recognise the file");

    const long pageSize = long(mdb->fmt->pg_size);
    if (pageSize <= 0 || info.st_size % pageSize != 0 || info.st_size < pageSize * 3)
        fail(ErrorTruncated, "the file is no whole number of pages");

    Payload hello;
    hello.u32(ProtocolVersion);
    hello.u8(std::uint8_t(mdb->f->jet_version));
    hello.u16(mdb->f->code_page);
    hello.u32(std::uint32_t(pageSize));
    frame(TagHello, hello.bytes());

    mdb_set_bind_size(mdb, std::min(textBufferSize, CatalogueTextSize));
    checkCatalogue(mdb);
    if (!mdb_read_catalog(mdb, MDB_TABLE))
        fail(ErrorDamaged, "cannot read the catalogue");
    mdb_set_bind_size(mdb, textBufferSize);
    std::vector<MdbCatalogEntry*> tables;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type != MDB_TABLE || mdb_is_system_table(entry))
            continue;
        tables.push_back(entry);
        frame(TagCatalog, entry->object_name);
    }
    if (everyTable)
        for (MdbCatalogEntry* entry : tables)
            readTable(mdb, entry);
    for (const std::string& name : wanted)
        for (MdbCatalogEntry* entry : tables)
            if (name == entry->object_name) {
                readTable(mdb, entry);
                break;
            }
    frame(TagEnd, "");
}

} // namespace

int readAccessFile(const char* path, const std::vector<std::string>& tables, bool everyTable,
                   std::FILE* out, std::size_t textBufferSize) {
    g_out = out;
    try {
        read(path, tables, everyTable, textBufferSize);
    } catch (const Failure& failure) {
        Payload p;
        p.u8(failure.error);
        p.raw(failure.detail.data(), failure.detail.size());
        frame(TagError, p.bytes());
        std::fflush(g_out);
        return 3;
    } catch (const std::bad_alloc&) {
        frame(TagError, std::string(1, char(ErrorOutOfMemory)) + "out of memory");
        std::fflush(g_out);
        return 3;
    }
    std::fflush(g_out);
    return std::ferror(g_out) ? 4 : 0;
}

} // namespace admin::mdb
