#pragma once

#include "reports/PagedDocument.h"

#include <QDate>
#include <QList>
#include <QString>

// 登分表: a class's students for one course with an empty 成绩 column, printed for a teacher to
// fill in by hand (按班级录入成绩's 打印登分表).
namespace reports {

struct GradeSheetInput {
    QString course; // "C201 概率论"
    QString className;
    QList<std::pair<QString, QString>> students; // 学号, 名字, in 学号 order
    QDate printed = QDate::currentDate();
};

class GradeSheetDocument final : public LaidOutDocument {
public:
    explicit GradeSheetDocument(GradeSheetInput input);

    QString name() const override { return QStringLiteral("登分表"); }
    QString caption() const override { return QStringLiteral("Taruvio - 登分表"); }

private:
    // A class is short: every page is laid out at once.
    void layOut() override;

    GradeSheetInput m_input;
};

} // namespace reports
