#pragma once

#include <QString>
#include <QStringList>

// What the fault writer stores for a record number, so the checker can tell a whole row from a
// half-filled one without being told what was written.
namespace faults {

// Columns of 学生 in schema order, then of 学生与课程.
inline QStringList studentValues(const QString& id) {
    const int n = int(qHash(id) % 28) + 1;
    return {id,
            QStringLiteral("学生") + id,
            QStringLiteral("计算机%1班").arg(n % 7),
            n % 2 ? QStringLiteral("男") : QStringLiteral("女"),
            QStringLiteral("2008-02-%1").arg(n, 2, 10, QLatin1Char('0')),
            QStringLiteral("汉族"),
            QStringLiteral("家长") + id,
            QStringLiteral("北京市海淀区%1号 \"引号\" 'x' 𠮷").arg(id),
            QStringLiteral("100080"),
            QStringLiteral("010-6275%1").arg(n, 4, 10, QLatin1Char('0')),
            QStringLiteral("信息学院"),
            QStringLiteral("软件工程"),
            QStringLiteral("备注") + id};
}

inline QString changedRemark(const QString& id) {
    return QStringLiteral("已修改") + id;
}

inline QStringList gradeValues(const QString& id) {
    return {QStringLiteral("K01"), id, QString::number(int(qHash(id) % 101)),
            QStringLiteral("高等数学"), QStringLiteral("成绩备注") + id};
}

} // namespace faults
