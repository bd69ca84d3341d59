#pragma once

#include "Harness.h"

#include <QString>

namespace bench {

// The figures of the foundation: opening the shared connection, the sign-in's look-ups and one
// record-set open of a whole table. directory holds db5.mdb.
void runCoreFigures(Harness& harness, const QString& directory);

} // namespace bench
