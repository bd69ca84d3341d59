/*
 * Sorts a score into its band by testing upper bounds from the lowest band upwards, and checks a
 * remark by converting the score text first and comparing words second.
 */
#include "grades/GradeBands.h"

#include "data/Errors.h"
#include "data/Values.h"

namespace grades {

const QStringList& BandWords() {
    // The spellings must stay equal to those in bandWord, or a remark picked from a list would
    // fail the exact comparison in checkRemark.
    static const QStringList words = {QStringLiteral("优异"), QStringLiteral("良好"),
                                      QStringLiteral("中等"), QStringLiteral("及格"),
                                      QStringLiteral("不及格")};
    return words;
}

std::optional<QString> bandWord(double score) {
    if (score < 60)
        return QStringLiteral("不及格");
    if (score < 70)
        return QStringLiteral("及格");
    if (score < 80)
        return QStringLiteral("中等");
    if (score < 90)
        return QStringLiteral("良好");
    if (score <= 100)
        return QStringLiteral("优异");
    return std::nullopt;
}

RemarkCheck checkRemark(const QString& scoreText, const QString& remarkText) {
    double score = 0;
    try {
        score = data::convertForColumn(scoreText, data::ColumnType::Number, QStringLiteral("成绩"))
                    .toDouble();
    } catch (const data::DbError& error) {
        return {false, error.description()};
    }
    const std::optional<QString> word = bandWord(score);
    return {word && *word == remarkText, QString()};
}

} // namespace grades
