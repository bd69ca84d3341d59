#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The score bands and their remark words. A grade's remark is not free text: it must be the word
// of the band its score falls in. Every form that adds or changes a grade decides this here.
namespace grades {

// The five band words, best first, as the remark lists offer them.
const QStringList& BandWords();

// The word of the band a score falls in: each bound 60, 70, 80, 90 belongs to the band above it,
// 100 to the top band; every score below 60 fails. Above 100 no band fits.
std::optional<QString> bandWord(double score);

struct RemarkCheck {
    bool matches = false;
    // Set when the score is not a number: the description of the conversion error, the same one
    // a save of that text into the score column raises.
    QString conversionError;
};

// Whether remarkText is exactly the band word of the number scoreText holds. The score is read
// with the number grammar of the score column, so a score that passes is stored as the very
// number that was banded.
RemarkCheck checkRemark(const QString& scoreText, const QString& remarkText);

} // namespace grades
