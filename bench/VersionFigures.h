#pragma once

#include "Harness.h"

#include <QString>

namespace bench {

// The schema's versions: taruvio-admin upgrade of a copy of the school's db5.mdb made an older
// version (its backup beside it included), and the program's opening of each older version's
// file beside today's. directory holds db5.mdb.
void runVersionFigures(Harness& harness, const QString& directory);

} // namespace bench
