#pragma once

#include "Harness.h"

#include <QString>

namespace bench {

// Every form opened as its menu entry opens it, offscreen, over the generated file, after the
// sign-in's state (the shared connection, a super user, the main window shown):
// open_form_<Name> ours_ms (the load, the show and the events that follow, so the first screen
// is painted) and peak_rss_mb above the signed-in program. directory holds db5.mdb.
void runFormFigures(Harness& harness, const QString& directory);

} // namespace bench
