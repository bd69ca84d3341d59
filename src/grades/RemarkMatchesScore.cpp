/*
 * Shows the conversion error of checkRemark, if there is one, and passes its verdict on; a score
 * of 120 gives false without a message here.
 */
#include "grades/RemarkMatchesScore.h"

#include "grades/GradeBands.h"
#include "platform/MessageBox.h"

namespace grades {

bool RemarkMatchesScore(const QString& scoreText, const QString& remarkText) {
    const RemarkCheck check = checkRemark(scoreText, remarkText);
    if (!check.conversionError.isEmpty())
        platform::MsgBox(check.conversionError);
    return check.matches;
}

} // namespace grades
