#pragma once

#include <QSqlDatabase>
#include <QString>

namespace admin {

// How much demo data to make. grades < 0 means "eight per student" (fewer when there are fewer
// courses); each student gets at most one grade per course, so grades may not exceed
// students * courses.
struct DemoSizes {
    int students = 300;
    int courses = 20;
    qint64 grades = -1;
    int classSize = 30;
};

struct DemoCounts {
    qint64 students = 0;
    qint64 courses = 0;
    qint64 grades = 0;
};

constexpr quint64 DefaultDemoSeed = 20240901;

// Writes students, courses and grades into a database that holds the four tables, in one
// transaction: on failure nothing is written and AdminError is thrown. The same seed and sizes
// give the same rows on every machine (the generator uses no platform random numbers).
DemoCounts writeDemoData(QSqlDatabase& db, const DemoSizes& sizes, quint64 seed);

} // namespace admin
