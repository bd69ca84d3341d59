/*
 * Runs a query on the shared connection and reduces the result to yes, no or, after a database
 * error, no value.
 */
#include "session/LookUp.h"

#include "data/Recordset.h"
#include "platform/MessageBox.h"
#include "session/ModuleMain.h"

namespace session {

std::optional<bool> FindsRow(const data::Query& query) {
    try {
        const std::unique_ptr<data::Recordset> rows = Db().execute(query);
        const bool found = !rows->eof();
        rows->close();
        return found;
    } catch (const data::DbError& error) {
        // A missing connection also ends here, as Db() throws a DbError.
        platform::MsgBox(error.description());
        return std::nullopt;
    }
}

} // namespace session
