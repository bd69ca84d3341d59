#pragma once

#include "reports/Pagination.h"

#include <QFont>
#include <QStringList>

class QPainter;

namespace reports {

// The installed faces a report's font names print in, on screen, on paper and in a PDF alike:
// "宋体" and "SimSun" in Liberation Serif with a Simplified Chinese serif for the Chinese,
// "Arial" in Liberation Sans with a Simplified Chinese sans, so Chinese never falls back to
// Japanese glyph forms or empty boxes. Latin letters and digits come from the Latin face: the
// Chinese faces draw digits in Latin runs with alternate glyphs that a PDF cannot map back to
// text, so a number printed in them would read back as nothing.
QStringList printFamilies(const QString& family);

// A font whose pixel size is in twips, for a painter whose units are twips.
QFont printFont(const ReportFont& font);

// Paints a laid-out page on a painter whose coordinates are twips from the page's top left
// corner (scale the painter by the device's dots per inch / 1440 first). A value wider than
// its box is cut at the box's edge and ends in "…", so it never runs into its neighbour.
// Threads may paint at once: each keeps its own fonts and the texts it has shaped.
void paintPage(QPainter& painter, const Page& page);

} // namespace reports
