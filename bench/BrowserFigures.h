#pragma once

#include "Harness.h"

#include <QString>

namespace bench {

// The student browser's data work: one tick of the course-name lookup, opening the student
// snapshot with the major list it feeds, one refresh of the grade grid and one move to the next
// student with its grades. directory holds db5.mdb.
void runBrowserFigures(Harness& harness, const QString& directory);

} // namespace bench
