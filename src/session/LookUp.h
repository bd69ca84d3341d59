#pragma once

#include "data/Query.h"

#include <optional>

namespace session {

// Whether a look-up through the shared connection finds a row. A failure shows its description
// (OK, no icon, the application title) and gives no answer, so each look-up of a form states only
// its query and what it answers then. The record set is closed before this returns either way.
std::optional<bool> FindsRow(const data::Query& query);

} // namespace session
