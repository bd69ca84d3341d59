#pragma once

#include "Harness.h"

#include <QString>

namespace bench {

// taruvio-admin backup of the school's db5.mdb, and the longest the program's window waits
// while its own backup runs beside it on a thread of its own. directory holds db5.mdb.
void runBackupFigures(Harness& harness, const QString& directory);

} // namespace bench
