#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <exception>

namespace data {

// Numbers are the engine's result codes, so a clerk's report of "14:..." means the same thing
// whichever layer raised it. The layer's own faults reuse the nearest engine code.
namespace ErrorCode {
constexpr int Error = 1;
constexpr int Permission = 3;
// A save or delete refused because another program changed the row since it was shown.
constexpr int Abort = 4;
constexpr int Busy = 5;
constexpr int Locked = 6;
constexpr int ReadOnly = 8;
constexpr int IoError = 10;
constexpr int Corrupt = 11;
constexpr int NotFound = 12;
constexpr int Full = 13;
constexpr int CantOpen = 14;
constexpr int Constraint = 19;
constexpr int Mismatch = 20;
constexpr int Misuse = 21;
constexpr int Auth = 23;
constexpr int NotADatabase = 26;
// SQLite's extended code for a unique constraint: a row that another row with the same key
// already holds. On a server a unique index says so (another clerk added the same key first).
constexpr int Duplicate = 2067;
} // namespace ErrorCode

struct ErrorItem {
    int number = 0;
    QString description;
    bool operator==(const ErrorItem&) const = default;
};

// Raised by every operation of the data layer that fails; the calling handler shows
// description() as its failure handling says.
class DbError : public std::exception {
public:
    DbError(int number, const QString& description);
    explicit DbError(QList<ErrorItem> items);

    const QList<ErrorItem>& items() const { return m_items; }
    int number() const;
    QString description() const;
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QList<ErrorItem> m_items;
    QByteArray m_what;
};

} // namespace data
