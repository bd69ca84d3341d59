#pragma once

// Small Excel 97-2003 workbooks (.xls) put together record by record, for the tests and the fuzz
// target of the .xls reader: BIFF8 records in a Workbook stream, in an OLE compound file of
// 512-byte sectors (a stream under 4,096 bytes in the mini stream, as Excel stores it).
#include <QByteArray>
#include <QList>
#include <QString>

#include <cstring>

namespace xlstest {

inline QByteArray le16(quint16 v) {
    return QByteArray(1, char(v & 0xFF)) + char(v >> 8);
}
inline QByteArray le32(quint32 v) {
    return le16(quint16(v & 0xFFFF)) + le16(quint16(v >> 16));
}
inline QByteArray f64(double v) {
    QByteArray bytes(8, '\0');
    std::memcpy(bytes.data(), &v, 8);
    return bytes;
}

inline QByteArray record(quint16 type, const QByteArray& payload) {
    return le16(type) + le16(quint16(payload.size())) + payload;
}

// A string as BIFF8 writes it: its count (two bytes, or one for a sheet's name), a flags byte,
// the characters one byte each where all are Latin-1 (unless wide), else two.
inline QByteArray text(const QString& s, bool shortCount = false, bool wide = false) {
    for (const QChar c : s)
        wide = wide || c.unicode() > 0xFF;
    QByteArray out = shortCount ? QByteArray(1, char(s.size())) : le16(quint16(s.size()));
    out += char(wide ? 1 : 0);
    for (const QChar c : s)
        out += wide ? le16(c.unicode()) : QByteArray(1, char(c.unicode()));
    return out;
}

// Cell records of a sheet: row r and column c counted from 0, xf the cell's format record.
inline QByteArray cellHead(int r, int c, int xf) {
    return le16(quint16(r)) + le16(quint16(c)) + le16(quint16(xf));
}
inline QByteArray number(int r, int c, int xf, double v) {
    return record(0x0203, cellHead(r, c, xf) + f64(v));
}
inline QByteArray rk(int r, int c, int xf, quint32 v) {
    return record(0x027E, cellHead(r, c, xf) + le32(v));
}
inline QByteArray labelSst(int r, int c, int xf, quint32 index) {
    return record(0x00FD, cellHead(r, c, xf) + le32(index));
}
inline QByteArray label(int r, int c, int xf, const QString& s) {
    return record(0x0204, cellHead(r, c, xf) + text(s));
}
inline QByteArray boolErr(int r, int c, int xf, quint8 value, bool error) {
    return record(0x0205, cellHead(r, c, xf) + char(value) + char(error ? 1 : 0));
}
inline QByteArray row(int r, bool hidden) {
    return record(0x0208, le16(quint16(r)) + le16(0) + le16(1) + le16(255) + le16(0) + le16(0) +
                              le32(hidden ? 0x0120 : 0x0100));
}
// A formula's stored result: 8 bytes (a double, or a typed result), then flags, and a formula
// of no tokens (the reader never evaluates one).
inline QByteArray formula(int r, int c, int xf, const QByteArray& result) {
    return record(0x0006, cellHead(r, c, xf) + result + le16(0) + le32(0) + le16(0));
}
inline QByteArray merged(int firstRow, int lastRow, int firstColumn, int lastColumn) {
    return record(0x00E5, le16(1) + le16(quint16(firstRow)) + le16(quint16(lastRow)) +
                              le16(quint16(firstColumn)) + le16(quint16(lastColumn)));
}
inline QByteArray format(int id, const QString& code) {
    return record(0x041E, le16(quint16(id)) + text(code));
}
inline QByteArray xf(int formatId) {
    return record(0x00E0, le16(0) + le16(quint16(formatId)) + QByteArray(16, '\0'));
}
inline QByteArray sst(const QStringList& strings) {
    QByteArray payload = le32(quint32(strings.size())) + le32(quint32(strings.size()));
    for (const QString& s : strings)
        payload += text(s);
    return record(0x00FC, payload);
}

struct Sheet {
    QString name;
    int state = 0; // 0 visible, 1 hidden, 2 very hidden
    int kind = 0;  // 0 worksheet, 2 chart
    QByteArray records;
};

// The Workbook stream: the globals (records such as DATEMODE, FORMAT, XF, SST) with a
// BOUNDSHEET for each sheet, then each sheet's records between its BOF and EOF.
inline QByteArray workbookStream(const QByteArray& globals, const QList<Sheet>& sheets,
                                 quint16 version = 0x0600) {
    const QByteArray bof = record(0x0809, le16(version) + le16(0x0005) + QByteArray(12, '\0'));
    const QByteArray eof = record(0x000A, {});
    qsizetype boundSheets = 0;
    for (const Sheet& s : sheets)
        boundSheets += 4 + 6 + text(s.name, true).size();
    qsizetype offset = bof.size() + globals.size() + boundSheets + eof.size();
    QByteArray out = bof + globals;
    QByteArray bodies;
    for (const Sheet& s : sheets) {
        out += record(0x0085,
                      le32(quint32(offset)) + char(s.state) + char(s.kind) + text(s.name, true));
        const QByteArray body =
            record(0x0809, le16(version) + le16(0x0010) + QByteArray(12, '\0')) + s.records + eof;
        bodies += body;
        offset += body.size();
    }
    return out + eof + bodies;
}

// An OLE compound file (version 3) that holds one stream of the given name.
inline QByteArray compoundFile(const QByteArray& stream, const QString& name = "Workbook") {
    constexpr quint32 End = 0xFFFFFFFE, Free = 0xFFFFFFFF, FatSector = 0xFFFFFFFD;
    const bool mini = stream.size() < 4096;
    // Sectors: the allocation table, the directory, the mini table (for a small stream), data.
    const qsizetype dataBytes = mini ? (stream.size() + 63) / 64 * 64 : stream.size();
    const qsizetype dataSectors = (dataBytes + 511) / 512;
    qsizetype fatSectors = 1;
    while (fatSectors * 128 < fatSectors + 1 + (mini ? 1 : 0) + dataSectors)
        ++fatSectors;
    const quint32 directorySector = quint32(fatSectors);
    const quint32 miniFatSector = mini ? directorySector + 1 : End;
    const quint32 dataStart = directorySector + 1 + (mini ? 1 : 0);
    QList<quint32> fat(fatSectors * 128, Free);
    for (qsizetype i = 0; i < fatSectors; ++i)
        fat[i] = FatSector;
    fat[directorySector] = End;
    if (mini)
        fat[miniFatSector] = End;
    for (qsizetype i = 0; i < dataSectors; ++i)
        fat[dataStart + i] = i + 1 < dataSectors ? quint32(dataStart + i + 1) : End;

    QByteArray header = QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(16, '\0') +
                        le16(0x3E) + le16(3) + le16(0xFFFE) + le16(9) + le16(6) +
                        QByteArray(6, '\0') + le32(0) + le32(quint32(fatSectors)) +
                        le32(directorySector) + le32(0) + le32(4096) + le32(miniFatSector) +
                        le32(mini ? 1 : 0) + le32(End) + le32(0);
    for (int i = 0; i < 109; ++i)
        header += le32(i < fatSectors ? quint32(i) : Free);

    const auto entry = [](const QString& entryName, int type, quint32 child, quint32 start,
                          quint32 size) {
        QByteArray e;
        for (const QChar c : entryName)
            e += le16(c.unicode());
        e += le16(0);
        e.resize(64, '\0');
        e += le16(quint16(entryName.isEmpty() ? 0 : (entryName.size() + 1) * 2));
        e += char(type);
        e += char(1); // black
        e += le32(0xFFFFFFFF) + le32(0xFFFFFFFF) + le32(child);
        e += QByteArray(16 + 4 + 16, '\0');
        e += le32(start) + le32(size) + le32(0);
        return e;
    };
    QByteArray directory =
        entry("Root Entry", 5, 1, mini ? dataStart : End, mini ? quint32(dataBytes) : 0) +
        entry(name, 2, 0xFFFFFFFF, mini ? 0 : dataStart, quint32(stream.size())) +
        entry({}, 0, 0xFFFFFFFF, 0, 0) + entry({}, 0, 0xFFFFFFFF, 0, 0);

    QByteArray out = header;
    for (const quint32 v : fat)
        out += le32(v);
    out += directory;
    if (mini) {
        QByteArray miniFat;
        const qsizetype miniSectors = dataBytes / 64;
        for (qsizetype i = 0; i < 128; ++i)
            miniFat += le32(i < miniSectors ? (i + 1 < miniSectors ? quint32(i + 1) : End) : Free);
        out += miniFat;
    }
    QByteArray data = stream;
    data.resize(dataSectors * 512, '\0');
    return out + data;
}

} // namespace xlstest
