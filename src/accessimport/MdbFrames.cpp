/*
 * Turns the reader's byte stream into a ReaderOutput and, through FrameWriter, builds such
 * streams. parseReaderOutput cuts the input into frames with one Cursor and reads each payload
 * with another, so a field cannot run past its frame. Frame order is enforced with a little state:
 * whether the greeting came, whether the last table is still open, and whether the end or an error
 * was seen. FrameWriter checks no order, so its caller must make the calls in sequence. A layout
 * change has to be made on both sides.
 */
#include "accessimport/MdbFrames.h"

#include <QtEndian>

#include <cstring>

namespace admin::mdb {

namespace {

class Cursor {
public:
    explicit Cursor(QByteArrayView bytes) : m_bytes(bytes) {}
    qsizetype left() const { return m_bytes.size() - m_pos; }
    bool atEnd() const { return left() == 0; }

    bool take(qsizetype n, QByteArrayView& out) {
        // Comparing with left() avoids adding n to the position, which could overflow. With 10
        // bytes and position 7, take(4) fails because 3 are left, and neither the position nor out
        // changes.
        if (n < 0 || n > left())
            return false;
        out = m_bytes.sliced(m_pos, n);
        m_pos += n;
        return true;
    }
    template <typename T> bool number(T& out) {
        QByteArrayView raw;
        if (!take(sizeof(T), raw))
            return false;
        out = qFromLittleEndian<T>(raw.data());
        return true;
    }
    bool real(double& out) {
        quint64 bits = 0;
        if (!number(bits))
            return false;
        std::memcpy(&out, &bits, sizeof out);
        return true;
    }
    QByteArrayView rest() {
        QByteArrayView out = m_bytes.sliced(m_pos);
        m_pos = m_bytes.size();
        return out;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_pos = 0;
};

QString utf8(QByteArrayView bytes) {
    return QString::fromUtf8(bytes);
}

bool parseCell(Cursor& c, Value& value) {
    quint8 kind = 0;
    if (!c.number(kind))
        return false;
    value = Value();
    value.kind = Cell(kind);
    switch (kind) {
    case CellNull:
        return true;
    case CellInteger:
        return c.number(value.integer);
    case CellReal:
    case CellDateTime:
        return c.real(value.real);
    case CellText:
    case CellBytes: {
        quint32 length = 0;
        QByteArrayView raw;
        // Where qsizetype has 32 bits, a huge length turns negative in the cast, and take()
        // rejects that too.
        if (!c.number(length) || !c.take(qsizetype(length), raw))
            return false;
        // raw only views the input, so the bytes are copied to let the value outlive it.
        value.bytes = raw.toByteArray();
        return true;
    }
    default:
        return false;
    }
}

} // namespace

// Names must match exactly, and the first of two equal names wins. The pointer leads into tables,
// so it holds only while that list is unchanged.
const TableData* ReaderOutput::table(const QString& name) const {
    for (const TableData& t : tables)
        if (t.name == name)
            return &t;
    return nullptr;
}

ReaderOutput parseReaderOutput(QByteArrayView bytes) {
    ReaderOutput out;
    Cursor stream(bytes);
    bool hello = false;
    // Keeps what was parsed so far, so a malformed result can still hold some tables.
    const auto malformed = [&](const QString& why) {
        out.malformed = why;
        out.complete = false;
        return out;
    };
    while (!stream.atEnd()) {
        quint8 tag = 0;
        quint32 length = 0;
        QByteArrayView payload;
        if (!stream.number(tag) || !stream.number(length))
            return malformed(QStringLiteral("a frame header is cut short"));
        if (length > MaxFrameLength || !stream.take(qsizetype(length), payload))
            return malformed(QStringLiteral("a frame is cut short"));
        if (out.complete)
            return malformed(QStringLiteral("frames after the end"));
        // The reader can fail before it has a file to describe, for instance when it cannot open
        // it, so an error may come in place of the greeting.
        if (!hello && tag != TagHello && tag != TagError)
            return malformed(QStringLiteral("no greeting"));
        Cursor p(payload);
        // Looked up afresh for each frame, because appending a table may move the list's elements.
        // It is null before the first table and between tables.
        TableData* current =
            out.tables.isEmpty() || out.tables.last().ended ? nullptr : &out.tables.last();
        switch (tag) {
        case TagHello: {
            quint32 version = 0;
            quint32 pageSize = 0;
            if (hello || !p.number(version) || version != ProtocolVersion ||
                !p.number(out.jetVersion) || !p.number(out.codePage) || !p.number(pageSize))
                return malformed(QStringLiteral("a bad greeting"));
            hello = true;
            break;
        }
        case TagCatalog:
            if (!out.tables.isEmpty())
                return malformed(QStringLiteral("a catalogue entry among the tables"));
            out.catalog << utf8(p.rest());
            break;
        case TagTable:
            if (current)
                return malformed(QStringLiteral("a table inside a table"));
            out.tables.append(TableData());
            out.tables.last().name = utf8(p.rest());
            break;
        case TagColumn: {
            Column column;
            if (!current || !current->rows.isEmpty() || !p.number(column.type))
                return malformed(QStringLiteral("a column outside a table's head"));
            column.name = utf8(p.rest());
            current->columns.append(column);
            break;
        }
        case TagRow: {
            if (!current || current->columns.isEmpty())
                return malformed(QStringLiteral("a row outside a table"));
            QList<Value> cells;
            cells.reserve(current->columns.size());
            // A row carries no cell count; the columns already received set it. Too few cells fail
            // in parseCell, and bytes left over afterwards mean too many.
            for (qsizetype i = 0; i < current->columns.size(); ++i) {
                Value value;
                if (!parseCell(p, value))
                    return malformed(QStringLiteral("a bad cell"));
                cells.append(std::move(value));
            }
            if (!p.atEnd())
                return malformed(QStringLiteral("a row with too many cells"));
            current->rows.append(std::move(cells));
            break;
        }
        case TagTableEnd: {
            quint32 read = 0;
            // The reader's own count must equal the row frames received. rowsDeclared is only
            // stored: three rows with counts 3 and 5 pass, and the 5 is left for the caller to
            // compare.
            if (!current || !p.number(read) || !p.number(current->rowsDeclared) ||
                read != quint32(current->rows.size()))
                return malformed(QStringLiteral("a bad table end"));
            current->ended = true;
            break;
        }
        case TagError:
            // Zero means no error in ReaderOutput, so a report may not carry it. An error may
            // arrive inside an open table, whose ended then stays false.
            if (!p.number(out.error) || out.error == 0)
                return malformed(QStringLiteral("a bad error report"));
            out.errorDetail = utf8(p.rest());
            break;
        case TagEnd:
            if (current)
                return malformed(QStringLiteral("the end inside a table"));
            out.complete = true;
            break;
        default:
            return malformed(QStringLiteral("an unknown frame"));
        }
        if (out.error)
            break;
    }
    if (out.error && !stream.atEnd())
        return malformed(QStringLiteral("frames after an error"));
    // Input that stops between two frames, even empty input, gets here with malformed empty and
    // complete false, so callers must test both.
    return out;
}

void FrameWriter::frame(Tag tag, const QByteArray& payload) {
    // One tag byte and four length bytes: a payload of 3 bytes makes a frame of 8.
    char head[5];
    head[0] = char(tag);
    qToLittleEndian<quint32>(quint32(payload.size()), head + 1);
    m_bytes.append(head, sizeof head);
    m_bytes.append(payload);
}

namespace {
// Callers name T explicitly, so the width written follows the protocol and not the type of the
// argument.
template <typename T> void put(QByteArray& out, T value) {
    char raw[sizeof(T)];
    qToLittleEndian<T>(value, raw);
    out.append(raw, sizeof raw);
}
} // namespace

void FrameWriter::hello(quint8 jetVersion, quint16 codePage) {
    QByteArray p;
    put<quint32>(p, ProtocolVersion);
    put<quint8>(p, jetVersion);
    put<quint16>(p, codePage);
    // Jet 3 files, version 0 here, have pages of 2048 bytes; later ones have 4096.
    put<quint32>(p, jetVersion == 0 ? 2048 : 4096);
    frame(TagHello, p);
}

void FrameWriter::catalog(const QString& name) {
    frame(TagCatalog, name.toUtf8());
}

void FrameWriter::table(const QString& name, const QList<Column>& columns) {
    frame(TagTable, name.toUtf8());
    for (const Column& c : columns) {
        QByteArray p;
        put<quint8>(p, c.type);
        p.append(c.name.toUtf8());
        frame(TagColumn, p);
    }
}

void FrameWriter::row(const QList<Value>& cells) {
    QByteArray p;
    for (const Value& v : cells) {
        // Must stay in step with parseCell. A null cell is this one byte; the text AB takes 7: the
        // kind, a four-byte length of 2 and two characters.
        put<quint8>(p, quint8(v.kind));
        switch (v.kind) {
        case CellNull:
            break;
        case CellInteger:
            put<qint64>(p, v.integer);
            break;
        case CellReal:
        case CellDateTime: {
            quint64 bits;
            std::memcpy(&bits, &v.real, sizeof bits);
            put<quint64>(p, bits);
            break;
        }
        case CellText:
        case CellBytes:
            put<quint32>(p, quint32(v.bytes.size()));
            p.append(v.bytes);
            break;
        }
    }
    frame(TagRow, p);
}

void FrameWriter::tableEnd(quint32 rowsRead, quint32 rowsDeclared) {
    QByteArray p;
    put<quint32>(p, rowsRead);
    put<quint32>(p, rowsDeclared);
    frame(TagTableEnd, p);
}

void FrameWriter::error(quint8 code, const QByteArray& detail) {
    QByteArray p;
    put<quint8>(p, code);
    p.append(detail);
    frame(TagError, p);
}

void FrameWriter::end() {
    frame(TagEnd, QByteArray());
}

} // namespace admin::mdb
