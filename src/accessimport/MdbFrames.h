#pragma once

#include "accessimport/MdbProtocol.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

// What taruvio-mdb-reader wrote, parsed. The parser takes any bytes at all (a reader that died
// halfway, or garbage) and never trusts a length it has not checked, so it can be fuzzed alone.
namespace admin::mdb {

struct Value {
    Cell kind = CellNull;
    qint64 integer = 0;
    double real = 0;  // CellReal, and CellDateTime's days
    QByteArray bytes; // CellText (UTF-8), CellBytes
};

struct Column {
    QString name;
    quint8 type = 0; // ColumnType
};

struct TableData {
    QString name;
    QList<Column> columns;
    QList<QList<Value>> rows;
    quint32 rowsDeclared = 0; // as the table's definition counts them
    bool ended = false;
};

struct ReaderOutput {
    // Empty when the bytes are a well-formed stream; else what is wrong with them.
    QString malformed;
    bool complete = false; // the end frame came
    quint8 jetVersion = 0;
    quint16 codePage = 0;
    QStringList catalog;
    QList<TableData> tables;
    quint8 error = 0; // ReaderError, 0 when none was reported
    QString errorDetail;

    const TableData* table(const QString& name) const;
};

ReaderOutput parseReaderOutput(QByteArrayView bytes);

// The frames a reader writes, for tests and fuzzing that stand in for the reader.
class FrameWriter {
public:
    void hello(quint8 jetVersion = 1, quint16 codePage = 1252);
    void catalog(const QString& name);
    void table(const QString& name, const QList<Column>& columns);
    void row(const QList<Value>& cells);
    void tableEnd(quint32 rowsRead, quint32 rowsDeclared);
    void error(quint8 code, const QByteArray& detail);
    void end();
    const QByteArray& bytes() const { return m_bytes; }

    static Value null() { return {}; }
    static Value integer(qint64 v) { return {CellInteger, v, 0, {}}; }
    static Value real(double v) { return {CellReal, 0, v, {}}; }
    static Value dateTime(double days) { return {CellDateTime, 0, days, {}}; }
    static Value text(const QString& v) { return {CellText, 0, 0, v.toUtf8()}; }
    static Value blob(const QByteArray& v) { return {CellBytes, 0, 0, v}; }

private:
    void frame(Tag tag, const QByteArray& payload);
    QByteArray m_bytes;
};

} // namespace admin::mdb
