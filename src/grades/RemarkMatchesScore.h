#pragma once

#include <QString>

namespace grades {

// The remark check of the grade forms: true when remarkText is the band word of scoreText's
// number. A score that is not a number shows the conversion error's description first and
// answers false, so the caller's own mismatch message follows it.
bool RemarkMatchesScore(const QString& scoreText, const QString& remarkText);

} // namespace grades
