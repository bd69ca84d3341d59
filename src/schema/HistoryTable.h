#pragma once

#include "schema/Schema.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace data::history {

// The change history's shape (data/History.h keeps what the program does with it): its table,
// its columns and the statements that make it, declared here beside the school's tables so that
// the schema's versions can make it.
inline const QString Table = QStringLiteral("修改记录");

// The table's columns, as schema::Table, for the steps that copy tables (migrate, backup).
const schema::Table& table();

// The file's two columns beyond table(): the row's number and its hash, after the others (so
// the first columns of a row read as they did before the chain).
inline const QString NumberColumn = QStringLiteral("序号");
inline const QString HashColumn = QStringLiteral("散列");

// The triggers that refuse changing and deleting a row of the file's table: their names and
// their statements as the engine keeps them (sqlite_master.sql).
struct Trigger {
    QString name;
    QString statement;
};
const QList<Trigger>& fileTriggers();

// The file's statements that make the table and the triggers that refuse changing or deleting
// its rows; each may run again on a file that has them.
QStringList fileStatements();
// A server's statement (the row identity the program manages included); may run again.
QStringList serverStatements();

// The pieces of fileStatements(): the table in the chained form under a name of the caller's,
// its indexes, and the triggers (only those named, or all).
QStringList fileIndexStatements();
QString fileTableStatement(const QString& name);
QStringList fileTriggerStatements(const QStringList& only = {});

} // namespace data::history
