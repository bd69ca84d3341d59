/*
 * Packs rows of variants into one byte buffer and reads single cells back from it. append() notes
 * where a row starts, then writes each cell as a tag byte and its payload; value() jumps to that
 * offset and steps over the cells before the wanted one, so later columns cost more to read. put()
 * and take() must agree on the layout of every tag, since nothing else marks where a cell ends.
 * The width must be set before the first append and stay the same while rows are held.
 */
#include "data/RowStore.h"

#include <QDataStream>
#include <QIODevice>

#include <cstring>

namespace data {

namespace {

enum Tag : char { Null, Int64, Int32, Double, Latin1, Utf16, Bytes, Other };

// Writes seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02, and anything below 128 takes one byte.
void putCount(QByteArray& out, quint64 n) {
    while (n >= 0x80) {
        out.append(char(n | 0x80));
        n >>= 7;
    }
    out.append(char(n));
}

quint64 takeCount(const char*& p) {
    quint64 n = 0;
    int shift = 0;
    while (true) {
        const auto byte = quint8(*p++);
        // Widened before the shift so that high groups are not lost; 0xAC 0x02 gives 44 + (2 << 7)
        // = 300.
        n |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return n;
        shift += 7;
    }
}

template <typename T> void putRaw(QByteArray& out, T value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T> T takeRaw(const char*& p) {
    T value;
    // Cells are packed without padding, so p may be unaligned and must be copied from, not
    // dereferenced as a T.
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
    return value;
}

bool fitsLatin1(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0xff)
            return false;
    return true;
}

void put(QByteArray& out, const QVariant& v) {
    if (v.isNull()) {
        out.append(Null);
        // A null has no payload but its type id, from which take() rebuilds a null of the same
        // type.
        putCount(out, quint64(v.metaType().id()));
        return;
    }
    switch (v.typeId()) {
    case QMetaType::LongLong:
        out.append(Int64);
        putRaw(out, v.toLongLong());
        return;
    case QMetaType::Int:
        out.append(Int32);
        putRaw(out, qint32(v.toInt()));
        return;
    case QMetaType::Double:
        out.append(Double);
        putRaw(out, v.toDouble());
        return;
    case QMetaType::QString: {
        const QString text = v.toString();
        if (fitsLatin1(text)) {
            out.append(Latin1);
            putCount(out, quint64(text.size()));
            out.append(text.toLatin1());
        } else {
            out.append(Utf16);
            // Counts UTF-16 units, not bytes; take() doubles it to find the end.
            putCount(out, quint64(text.size()));
            out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        }
        return;
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = v.toByteArray();
        out.append(Bytes);
        putCount(out, quint64(bytes.size()));
        out.append(bytes);
        return;
    }
    default: {
        // Other types go through QDataStream, with the length in front so that take() can skip
        // them without decoding.
        QByteArray streamed;
        QDataStream stream(&streamed, QIODevice::WriteOnly);
        stream << v;
        out.append(Other);
        putCount(out, quint64(streamed.size()));
        out.append(streamed);
        return;
    }
    }
}

// Reads the value at p, or only steps over it when read is false.
QVariant take(const char*& p, bool read) {
    const char tag = *p++;
    switch (tag) {
    case Null: {
        const auto type = int(takeCount(p));
        return read ? QVariant(QMetaType(type)) : QVariant();
    }
    case Int64: {
        const auto v = takeRaw<qint64>(p);
        return read ? QVariant(qlonglong(v)) : QVariant();
    }
    case Int32: {
        const auto v = takeRaw<qint32>(p);
        return read ? QVariant(int(v)) : QVariant();
    }
    case Double: {
        const auto v = takeRaw<double>(p);
        return read ? QVariant(v) : QVariant();
    }
    case Latin1: {
        const auto n = qsizetype(takeCount(p));
        const char* start = p;
        p += n;
        return read ? QVariant(QString::fromLatin1(start, n)) : QVariant();
    }
    case Utf16: {
        const auto n = qsizetype(takeCount(p));
        const char* start = p;
        p += n * 2;
        if (!read)
            return QVariant();
        QString text(n, Qt::Uninitialized);
        std::memcpy(text.data(), start, size_t(n) * 2);
        return text;
    }
    case Bytes: {
        const auto n = qsizetype(takeCount(p));
        const char* start = p;
        p += n;
        return read ? QVariant(QByteArray(start, n)) : QVariant();
    }
    default: {
        const auto n = qsizetype(takeCount(p));
        const char* start = p;
        p += n;
        if (!read)
            return QVariant();
        QVariant v;
        // Wraps the cell without copying, which holds because v is decoded before m_cells can
        // change.
        QDataStream stream(QByteArray::fromRawData(start, n));
        stream >> v;
        return v;
    }
    }
}

} // namespace

void RowStore::clear() {
    m_cells.clear();
    m_offsets.clear();
}

void RowStore::append(const QVector<QVariant>& row) {
    m_offsets << qint64(m_cells.size());
    // A short row is padded with invalid variants and cells beyond the width are dropped, so each
    // row has exactly m_width cells.
    for (int i = 0; i < m_width; ++i)
        put(m_cells, i < row.size() ? row.at(i) : QVariant());
}

void RowStore::squeeze() {
    m_cells.squeeze();
    m_offsets.squeeze();
}

QVariant RowStore::value(int row, int column) const {
    if (row < 0 || row >= rows() || column < 0 || column >= m_width)
        return QVariant();
    const char* p = m_cells.constData() + m_offsets.at(row);
    for (int i = 0; i < column; ++i)
        take(p, false);
    return take(p, true);
}

qint64 RowStore::bytes() const {
    // Counts capacity, so growth slack is included until squeeze().
    return qint64(m_cells.capacity()) + qint64(m_offsets.capacity()) * qint64(sizeof(qint64));
}

} // namespace data
