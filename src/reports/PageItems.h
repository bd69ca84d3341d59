#pragma once

#include "reports/Pagination.h"

// Placing texts and rules on a page by hand, for the reports that are not banded lists: every
// length in twips from the page's corner.
namespace reports {

// The reports' faces: 宋体 in the sizes the banded reports print their title, headings and cells.
inline const ReportFont TitleFont{QStringLiteral("宋体"), 18, true};
inline const ReportFont HeadingFont{QStringLiteral("宋体"), 9, true};
inline const ReportFont CellFont{QStringLiteral("宋体"), 9, false};
inline const ReportFont LineFont{QStringLiteral("宋体"), 10.5, false};

// One line of text from the box's top left corner, cut with "…" where it is wider than the box.
inline void placeText(Page& page, const QString& name, const QString& text, const QRect& box,
                      const ReportFont& font) {
    page.items << PlacedItem{ControlKind::Label, QString(), name, box, font, text};
}

inline void placeRule(Page& page, int left, int y, int right) {
    page.lines << QLine(left, y, right, y);
}

} // namespace reports
