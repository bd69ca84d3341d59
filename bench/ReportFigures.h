#pragma once

#include "Harness.h"

#include <QString>

namespace bench {

// The three reports on the generated school: the time until the preview can show its first
// page, and a whole export to PDF with its pages per second and peak memory; and the figures of
// 成绩统计 for every course.
void runReportFigures(Harness& harness, const QString& directory);
// The first pages alone (report_NAME_first_page), which runReportFigures includes.
void runReportPageFigures(Harness& harness, const QString& directory);

} // namespace bench
