/*
 * Gives a new sheet to the one preview form, loading it if needed; while that preview is busy, the
 * input is dropped and the form is only shown again.
 */
#include "reports/GradeSheetPreview.h"

#include "platform/Forms.h"

#include <memory>

namespace reports {

GradeSheetPreview* ShowGradeSheet(GradeSheetInput input) {
    auto& forms = platform::Forms::instance();
    GradeSheetPreview* preview = forms.find<GradeSheetPreview>();
    if (!preview || !preview->isBusy()) {
        if (!preview)
            preview = forms.load<GradeSheetPreview>();
        if (!preview)
            return nullptr;
        preview->setDocument(std::make_unique<GradeSheetDocument>(std::move(input)));
    }
    return forms.show<GradeSheetPreview>();
}

} // namespace reports
