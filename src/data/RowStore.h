#pragma once

#include <QByteArray>
#include <QVariant>
#include <QVector>

namespace data {

// Rows of values packed one after another in a single buffer: a tag byte per value, numbers in
// their binary form, texts as Latin-1 when they fit and as UTF-16 otherwise. A row of a few
// short texts costs tens of bytes instead of the hundreds a vector of QVariants takes, so a
// read-only result can stay in memory whole. Values read back exactly as they were given,
// Null with its type included.
class RowStore {
public:
    void clear();
    void append(const QVector<QVariant>& row);
    // Drops the slack of growing, once every row is in.
    void squeeze();

    int rows() const { return int(m_offsets.size()); }
    int width() const { return m_width; }
    void setWidth(int width) { m_width = width; }
    QVariant value(int row, int column) const;
    // The memory the rows take, buffer and row offsets.
    qint64 bytes() const;

private:
    QByteArray m_cells;
    QVector<qint64> m_offsets;
    int m_width = 0;
};

} // namespace data
