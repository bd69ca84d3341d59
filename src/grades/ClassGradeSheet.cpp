/*
 * Holds an editable grid of scores in which each row pairs the values last read from the database
 * with the text now typed. A typed cell, a paste and a clearing all go through setTexts, which
 * keeps the former texts as one undo step and announces the changed cells. Whether a row is
 * changed, refused or has a remark is worked out from that pair on request and not stored. reset,
 * reload and markSaved renew the read side and empty the undo list.
 */
#include "grades/ClassGradeSheet.h"

#include "data/Errors.h"
#include "data/Values.h"
#include "grades/GradeBands.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QRegularExpression>

namespace grades {

namespace {

const QColor Refused(0xFF, 0xC0, 0xC0);

std::optional<double> scoreValue(const QString& text) {
    try {
        return data::convertForColumn(text, data::ColumnType::Number, QStringLiteral("成绩"))
            .toDouble();
    } catch (const data::DbError&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<QString> scoreProblem(const QString& text) {
    double score = 0;
    try {
        // The save converts with the same call, so a text that passes here converts there too.
        score = data::convertForColumn(text, data::ColumnType::Number, QStringLiteral("成绩"))
                    .toDouble();
    } catch (const data::DbError& error) {
        return error.description();
    }
    if (score < 0)
        return QStringLiteral("成绩不能是负数。");
    // The upper limit is wherever bandWord stops giving a word; the 100 in the message has to be
    // kept in step with it.
    if (!bandWord(score))
        return QStringLiteral("成绩超过100,没有对应的备注。");
    return std::nullopt;
}

ClassGradeSheet::ClassGradeSheet(QObject* parent) : QAbstractTableModel(parent) {}

void ClassGradeSheet::reset(const QList<Student>& students) {
    beginResetModel();
    m_rows.clear();
    m_rows.reserve(students.size());
    // The typed text starts as the read text, scores 80 and 90 as "80、90", because a change is
    // found by comparing the two.
    for (const Student& s : students)
        m_rows << Row{s, s.scores.join(QStringLiteral("、"))};
    m_undo.clear();
    endResetModel();
}

void ClassGradeSheet::reload(const QList<std::pair<int, Student>>& rows) {
    for (const auto& [row, s] : rows) {
        if (row < 0 || row >= m_rows.size())
            continue;
        m_rows[row].read = s;
        // The read side goes first, since readText builds the typed text from it.
        m_rows[row].typed = readText(row);
        rowChanged(row);
    }
    // An undo step could bring back a text typed over what another clerk saved.
    m_undo.clear();
}

void ClassGradeSheet::markSaved() {
    for (int row = 0; row < m_rows.size(); ++row) {
        Row& r = m_rows[row];
        const QString typed = cleaned(r.typed);
        // Outer blanks are no change: a row read as "85" and typed as "85 " is passed over and
        // keeps its text.
        if (typed == readText(row))
            continue;
        // An emptied cell means the save deleted the grade, so no score is left, not one empty
        // score.
        r.read.scores = typed.isEmpty() ? QStringList() : QStringList{typed};
        r.typed = typed;
        rowChanged(row);
    }
    m_undo.clear();
}

int ClassGradeSheet::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and the cells of a table have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ClassGradeSheet::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ClassGradeSheet::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const int row = index.row();
    const Row& r = m_rows[row];
    const std::optional<QString> refused =
        index.column() == ScoreColumn ? problem(row) : std::nullopt;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        switch (index.column()) {
        case StudentColumn:
            return r.read.number;
        case NameColumn:
            return r.read.name;
        case ScoreColumn:
            return r.typed;
        case RemarkColumn:
            return remark(row);
        default:
            return {};
        }
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        if (refused)
            return *refused;
        // Reached only while a row with several scores stands as read; once it is typed over, the
        // refusal above answers.
        if (index.column() == ScoreColumn && r.read.scores.size() > 1)
            return QStringLiteral("这名学生这门课程有%1个成绩,不能在这里修改。")
                .arg(r.read.scores.size());
        return {};
    case Qt::BackgroundRole:
        if (refused)
            return QBrush(Refused);
        return {};
    case Qt::FontRole:
        if (index.column() == ScoreColumn && isChanged(row)) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        return {};
    default:
        return {};
    }
}

QVariant ClassGradeSheet::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole)
        return {};
    if (orientation == Qt::Vertical)
        return section + 1;
    static const QStringList headings = {QStringLiteral("学号"), QStringLiteral("名字"),
                                         QStringLiteral("成绩"), QStringLiteral("备注")};
    return headings.value(section);
}

Qt::ItemFlags ClassGradeSheet::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() == ScoreColumn)
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool ClassGradeSheet::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !index.isValid() || index.column() != ScoreColumn)
        return false;
    if (value.toString() == m_rows[index.row()].typed)
        return true;
    setTexts({{index.row(), value.toString()}});
    return true;
}

int ClassGradeSheet::setScores(int first, const QStringList& texts) {
    QList<std::pair<int, QString>> changes;
    int left = 0;
    for (int i = 0; i < texts.size(); ++i) {
        // With 30 rows, first 28 and 5 texts, i = 2 reaches row 30 and 5 - 2 = 3 texts are left
        // out.
        if (first + i >= m_rows.size()) {
            left = int(texts.size()) - i;
            break;
        }
        changes << std::pair{first + i, texts[i]};
    }
    setTexts(changes);
    return left;
}

void ClassGradeSheet::clearScores(const QList<int>& rows) {
    QList<std::pair<int, QString>> changes;
    for (int row : rows)
        if (row >= 0 && row < m_rows.size() && !m_rows[row].typed.isEmpty())
            changes << std::pair{row, QString()};
    setTexts(changes);
}

// Rows are indexed without a check here, so callers must pass rows inside the table.
void ClassGradeSheet::setTexts(const QList<std::pair<int, QString>>& texts) {
    Step step;
    for (const auto& [row, text] : texts) {
        // Equal texts are skipped, so pasting what is already there adds no step that undo would
        // spend on nothing.
        if (m_rows[row].typed == text)
            continue;
        step << std::pair{row, m_rows[row].typed};
        m_rows[row].typed = text;
        rowChanged(row);
    }
    if (!step.isEmpty())
        m_undo << step;
}

bool ClassGradeSheet::undo() {
    if (m_undo.isEmpty())
        return false;
    const Step step = m_undo.takeLast();
    // Goes backwards so that a row listed twice would end with its oldest text: A to B to C is
    // kept as A, B, and restoring B first ends at A.
    for (auto it = step.crbegin(); it != step.crend(); ++it) {
        m_rows[it->first].typed = it->second;
        rowChanged(it->first);
    }
    return true;
}

void ClassGradeSheet::rowChanged(int row) {
    // The remark follows from the score, so both cells are announced together.
    emit dataChanged(index(row, ScoreColumn), index(row, RemarkColumn));
}

QString ClassGradeSheet::readText(int row) const {
    return m_rows[row].read.scores.join(QStringLiteral("、"));
}

bool ClassGradeSheet::isChanged(int row) const {
    // Compares texts, not numbers: "85.0" typed over "85" is a change, while typing "85" again
    // undoes it.
    return cleaned(m_rows[row].typed) != readText(row);
}

std::optional<QString> ClassGradeSheet::problem(int row) const {
    if (!isChanged(row))
        return std::nullopt;
    const Row& r = m_rows[row];
    // Tested before the empty text, so clearing a row with several scores is refused as well.
    if (r.read.scores.size() > 1)
        return QStringLiteral(
                   "这名学生这门课程已有%1个成绩,不能在这里修改;请先在添加成绩中删去多余的。")
            .arg(r.read.scores.size());
    const QString typed = cleaned(r.typed);
    // An empty text is allowed: it asks the save to delete the grade.
    if (typed.isEmpty())
        return std::nullopt;
    return scoreProblem(typed);
}

QString ClassGradeSheet::remark(int row) const {
    const QString typed = cleaned(m_rows[row].typed);
    // Asks scoreProblem rather than problem(), which passes unchanged rows: a stored score that
    // breaks the rules gets no remark either.
    if (typed.isEmpty() || m_rows[row].read.scores.size() > 1 || scoreProblem(typed))
        return QString();
    const std::optional<double> score = scoreValue(typed);
    return score ? bandWord(*score).value_or(QString()) : QString();
}

QList<int> ClassGradeSheet::changedRows() const {
    QList<int> rows;
    for (int row = 0; row < m_rows.size(); ++row)
        if (isChanged(row))
            rows << row;
    return rows;
}

int ClassGradeSheet::refusedCount() const {
    int count = 0;
    for (int row = 0; row < m_rows.size(); ++row)
        if (problem(row))
            ++count;
    return count;
}

QString ClassGradeSheet::cleaned(const QString& text) {
    // trimBlanks takes off spaces and tabs; trimmed() also removes other white space at the ends,
    // such as a line break.
    return data::trimBlanks(text).trimmed();
}

QStringList ClassGradeSheet::pastedLines(const QString& text) {
    // The pair comes first in the pattern, or a Windows line end would count as two and put an
    // empty line between scores.
    static const QRegularExpression lineEnd(QStringLiteral("\r\n|\r|\n"));
    QStringList lines = text.split(lineEnd);
    // Only one empty line is dropped: "80\n\n" gives "80" and an empty text, which clears the
    // second row's score.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines)
        line = line.section(QLatin1Char('\t'), 0, 0);
    return lines;
}

} // namespace grades
