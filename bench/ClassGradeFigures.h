#pragma once

#include "Harness.h"

#include <QString>

namespace bench {

// 按班级录入成绩 on a class of 60 (made once in the school, 60 students of their own in a class
// of their own, a course's grades for half of them): class_grades_open ours_ms (the class and
// course chosen in the open window until its grid is read and painted) and class_grades_save_60
// ours_ms (60 changed scores saved through 保存: one transaction, 60 rows and their history
// rows). directory holds db5.mdb or a taruvio.conf naming a server.
void runClassGradeFigures(Harness& harness, const QString& directory);

} // namespace bench
