#pragma once

#include <QString>

namespace bench {

// A whole school: the admin tool's schema and demo generator at a larger scale.
struct SchoolSizes {
    // The presets of --size: M, a large school, and L, a very large one.
    static SchoolSizes medium() { return {}; }
    static SchoolSizes large() { return {200000, 600, 5000000}; }

    int students = 50000;
    int courses = 300;
    qint64 grades = 1000000;
    int accounts = 100;
    int classSize = 35;
};

// The account the sign-in figures look for. It is the last row of 超级用户, so the scan reads
// every row, and it is hashed at the program's cost; the others at the minimum, so generating
// a hundred accounts takes no minute.
inline const QString BenchUserName = QStringLiteral("bench-admin");
inline const QString BenchPassword = QStringLiteral("bench-password");

// Creates the file (it must not exist) and fills it. Throws admin::AdminError.
void generateSchool(const QString& path, const SchoolSizes& sizes);

} // namespace bench
