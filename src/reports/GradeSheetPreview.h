#pragma once

#include "reports/GradeSheetReport.h"
#include "reports/ReportPreview.h"

namespace reports {

// The preview of a 登分表, printed from 按班级录入成绩.
class GradeSheetPreview final : public ReportPreview {
    Q_OBJECT
public:
    GradeSheetPreview()
        : ReportPreview(QStringLiteral("GradeSheetPreview"), QStringLiteral("Taruvio - 登分表")) {}
};

// Shows the sheet in its preview; a preview that is printing keeps its pages until it is done.
GradeSheetPreview* ShowGradeSheet(GradeSheetInput input);

} // namespace reports
