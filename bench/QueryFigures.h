#pragma once

#include "Harness.h"

#include <QString>

namespace bench {

// The two query forms' queries through their data control and grid model: the time until the
// grid can paint its first screen, the time to read every row as scrolling to the end does, and
// the peak memory after that scroll. directory holds db5.mdb.
void runQueryFigures(Harness& harness, const QString& directory);

} // namespace bench
