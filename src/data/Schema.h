#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace data {

// The four tables of db5.mdb, their columns in the order the forms set them, and what the
// engine keeps: typed columns and indexes for the look-ups. The rules the forms keep (unique
// numbers, one scored grade per course) are deliberately not constraints of the file.
namespace schema {

inline const QString Students = QStringLiteral("学生");
inline const QString Courses = QStringLiteral("课程");
inline const QString Grades = QStringLiteral("学生与课程");
inline const QString SuperUsers = QStringLiteral("超级用户");

struct Column {
    QString name;
    QString declaredType;
};

struct Table {
    QString name;
    QList<Column> columns;
};

const QList<Table>& tables();
QStringList columnNames(const QString& table);

// The indexes create() makes, for a file whose tables are made otherwise (the import).
QStringList indexStatements();

// Switches a database this program is creating to write-ahead logging, which the file then
// keeps (docs/durability.md). Outside a transaction only. Returns the engine's error text.
QString useWriteAheadLog(QSqlDatabase& db);

// Creates the four tables and their indexes in an empty database, in one transaction, and
// switches it to write-ahead logging first.
// Returns the engine's error text, or an empty text on success.
QString create(QSqlDatabase& db);

} // namespace schema
} // namespace data
