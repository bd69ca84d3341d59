#pragma once

#include "Harness.h"

#include <QString>

namespace bench {

// 成绩统计 for every course (reports::courseStatistics) on the connection of directory, beside a
// plain sqlite3 program working out the same figures from the file: its time, what its memory
// adds, whether the figures are the same to the last bit, and its goal (under 500 ms).
void runStatisticsFigures(Harness& harness, const QString& directory, const QString& file);

} // namespace bench
