#pragma once

#include "Harness.h"

#include <QString>

namespace bench {

// Spreadsheets in and out: taruvio-admin import-sheet's work on a workbook of 50,000 students
// into a new database, and the grade query's whole result (every grade of the school) exported
// from its grid model to an Excel workbook, with the peak memory of each. directory holds
// db5.mdb.
void runSheetFigures(Harness& harness, const QString& directory);

} // namespace bench
