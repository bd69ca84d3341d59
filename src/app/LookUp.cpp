/*
 * Tells whether a query yields at least one row; a database error is shown to the user and
 * returned as nullopt, not false.
 */
#include "app/LookUp.h"

#include "app/ModuleMain.h"
#include "data/Recordset.h"
#include "platform/MessageBox.h"

namespace app {

std::optional<bool> FindsRow(const data::Query& query) {
    try {
        const std::unique_ptr<data::Recordset> rows = Db().execute(query);
        const bool found = !rows->eof();
        rows->close();
        return found;
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
        return std::nullopt;
    }
}

} // namespace app
