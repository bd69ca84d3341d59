#pragma once

#include "data/Connection.h"
#include "data/Cursor.h"

#include <QString>

#include <memory>

// The data source of the three reports: the connection Connection1 and the commands Student,
// achievement and reject, each a fixed query whose rows one report prints.
namespace reports {

// The reports' connection text: the data controls' text with one more ";".
QString Connection1Text();

// The query text of a command ("Student", "achievement", "reject"); empty for another name.
QString commandText(const QString& command);

class DataEnvironment {
public:
    static DataEnvironment& instance();

    // Opens Connection1 when it is not open (or when the file it names has changed, as between
    // two test databases) and runs the command. The rows stream: a whole school's grades never
    // sit in memory. Throws data::DbError.
    std::unique_ptr<data::Cursor> open(const QString& command);
    data::Connection& Connection1();

private:
    DataEnvironment() = default;
    std::unique_ptr<data::Connection> m_connection;
};

} // namespace reports
