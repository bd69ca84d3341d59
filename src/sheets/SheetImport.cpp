#include "sheets/SheetImport.h"

#include "data/Connection.h"
#include "data/Errors.h"
#include "data/History.h"
#include "data/Session.h"
#include "data/Values.h"
#include "grades/GradeBands.h"
#include "schema/Schema.h"
#include "sheets/SheetRead.h"
#include "toolcore/AdminError.h"
#include "toolcore/KeyText.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <exception>
#include <optional>

namespace admin {

namespace {

using data::trimBlanks;

// A value as a problem quotes it: enough to find it in the sheet, never a whole long text.
QString quoted(const QString& text) {
    return data::quotedInMessage(text);
}

QString quotedList(const QStringList& names) {
    QStringList parts;
    for (const QString& n : names)
        parts << QStringLiteral("“%1”").arg(n);
    return parts.join(u'、');
}

// The columns an entry form will not save without: the student form's twelve (all but 附注),
// the course dialog's three and the grade form's five.
QStringList requiredColumns(const QString& table) {
    // A column added after its table is optional: the sheets of older files lack it.
    QStringList all;
    for (const data::schema::Table& t : data::schema::tables())
        if (t.name == table)
            for (const data::schema::Column& c : t.columns)
                if (c.since == t.since)
                    all << c.name;
    if (table == data::schema::Students)
        all.removeAll(QStringLiteral("附注"));
    return all;
}

// The columns rows are matched by (the look-ups of the checks): 学号, 课程号 and 课程名称.
QStringList keyColumns(const QString& table) {
    if (table == data::schema::Students)
        return {QStringLiteral("学号")};
    if (table == data::schema::Courses)
        return {QStringLiteral("课程号"), QStringLiteral("课程名称")};
    return {QStringLiteral("课程号"), QStringLiteral("学号"), QStringLiteral("课程名称")};
}

// Where each of the table's columns is in the sheet.
struct Layout {
    QHash<QString, int> columnOf; // table column → sheet column
    // Headings that matched once their blanks and line breaks were taken out, as typed.
    QStringList tidiedHeadings;
};

// A heading as it is matched: without blanks of any kind (an ideographic space, a no-break
// space, a tab) or line breaks (Alt+Enter in a cell) anywhere in it, which no column name holds
// and a clerk cannot see at a heading's end.
QString tidyHeading(const QString& heading) {
    QString tidy;
    tidy.reserve(heading.size());
    for (const QChar c : heading)
        if (!c.isSpace() && c != u'\u200B' && c != u'\uFEFF')
            tidy += c;
    return tidy;
}

// The text of the first row when it is a title above the headings: its only cell merged across
// columns, as a class list typed in a spreadsheet often begins.
std::optional<QString> titleRow(const SheetData& sheet) {
    const SheetRow& first = sheet.rows.first();
    int only = -1;
    for (int c = 0; c < first.cells.size(); ++c) {
        if (first.cells.at(c).isEmpty())
            continue;
        if (only >= 0)
            return std::nullopt;
        only = c;
    }
    for (const MergedCells& m : sheet.merged)
        if (m.firstRow <= first.number && first.number <= m.lastRow && m.firstColumn == only &&
            m.lastColumn > m.firstColumn)
            return first.cells.at(only);
    return std::nullopt;
}

Layout readHeading(const SheetData& sheet, const QString& table) {
    const SheetRow& heading = sheet.rows.first();
    const QStringList known = data::schema::columnNames(table);
    Layout layout;
    QStringList unknown;
    QStringList repeated;
    QStringList unnamed;
    QHash<QString, int> seen;
    // A column without a heading is left alone when no row has anything in it.
    auto columnHasData = [&](int column) {
        for (qsizetype r = 1; r < sheet.rows.size(); ++r)
            if (!sheet.rows.at(r).cells.value(column).isEmpty())
                return true;
        return false;
    };
    int width = 0;
    for (const SheetRow& row : sheet.rows)
        width = std::max(width, int(row.cells.size()));
    for (int c = 0; c < width; ++c) {
        const QString typed = heading.cells.value(c);
        const QString name = tidyHeading(typed);
        if (name.isEmpty()) {
            if (columnHasData(c))
                unnamed << QStringLiteral("%1 列").arg(columnLetters(c));
            continue;
        }
        // A grades sheet may name each student beside the number (the class sheet 按班级录入成绩
        // exports, which a teacher fills by the names): read by people, not imported.
        if (table == data::schema::Grades && name == QStringLiteral("名字")) {
            if (seen.contains(name))
                repeated << QStringLiteral("“%1”(%2 列和 %3 列)")
                                .arg(name, columnLetters(seen.value(name)), columnLetters(c));
            else
                seen.insert(name, c);
            continue;
        }
        if (!known.contains(name)) {
            unknown << QStringLiteral("“%1”(%2 列)").arg(quoted(name), columnLetters(c));
            continue;
        }
        if (seen.contains(name)) {
            repeated << QStringLiteral("“%1”(%2 列和 %3 列)")
                            .arg(name, columnLetters(seen.value(name)), columnLetters(c));
            continue;
        }
        seen.insert(name, c);
        layout.columnOf.insert(name, c);
        if (name != trimBlanks(typed))
            layout.tidiedHeadings << QStringLiteral("“%1”(%2 列)")
                                         .arg(quoted(QString(typed)
                                                         .replace(u'\n', QStringLiteral("↵"))
                                                         .replace(u'\r', QString())),
                                              columnLetters(c));
    }
    QStringList missing;
    for (const QString& name : requiredColumns(table))
        if (!layout.columnOf.contains(name))
            missing << name;
    if (missing.isEmpty() && unknown.isEmpty() && repeated.isEmpty() && unnamed.isEmpty())
        return layout;
    if (const std::optional<QString> title = titleRow(sheet))
        throw AdminError(
            QStringLiteral("工作表“%1”的第 %2 行“%3”是跨几列合并的标题,不是列名。请删除这一行,"
                           "让列名(%4)在第一行,再导入。没有导入任何数据。")
                .arg(sheet.name)
                .arg(heading.number)
                .arg(quoted(*title), known.join(u'、')));

    QStringList lines;
    lines << QStringLiteral("工作表“%1”的第 %2 行应是表“%3”的列名,但有以下问题:")
                 .arg(sheet.name)
                 .arg(heading.number)
                 .arg(table);
    if (!missing.isEmpty())
        lines << QStringLiteral("  缺少必需的列:%1。").arg(quotedList(missing));
    if (!unknown.isEmpty())
        lines << QStringLiteral("  不认识的列名:%1。").arg(unknown.join(u'、'));
    if (!repeated.isEmpty())
        lines << QStringLiteral("  重复的列名:%1。").arg(repeated.join(u'、'));
    if (!unnamed.isEmpty())
        lines << QStringLiteral("  没有列名但有数据的列:%1。").arg(unnamed.join(u'、'));
    lines << QStringLiteral("表“%1”的列名是:%2(顺序不限;必需的列:%3)。没有导入任何数据。")
                 .arg(table, known.join(u'、'), requiredColumns(table).join(u'、'));
    throw AdminError(lines.join(u'\n'));
}

// Blanks around a key cannot be seen in a spreadsheet and are never meant: they go before any
// check, so that a key is checked, looked up and stored as the clerk sees it. Returns each key
// column with the number of its cells tidied, in the sheet's order.
QList<std::pair<QString, int>> tidyKeys(SheetData& sheet, const QString& table,
                                        const Layout& layout) {
    QList<std::pair<QString, int>> tidied;
    for (const QString& column : keyColumns(table)) {
        const int c = layout.columnOf.value(column, -1);
        if (c < 0)
            continue;
        int count = 0;
        for (qsizetype r = 1; r < sheet.rows.size(); ++r) {
            QStringList& cells = sheet.rows[r].cells;
            if (c >= cells.size())
                continue;
            QString trimmed = trimKey(cells.at(c));
            if (trimmed.size() != cells.at(c).size()) {
                cells[c] = std::move(trimmed);
                ++count;
            }
        }
        if (count > 0)
            tidied.append({column, count});
    }
    std::sort(tidied.begin(), tidied.end(), [&](const auto& a, const auto& b) {
        return layout.columnOf.value(a.first) < layout.columnOf.value(b.first);
    });
    return tidied;
}

// A prepared look-up of the database: whether it finds a row.
class LookUp {
public:
    LookUp(QSqlDatabase db, const QString& text) : m_query(db) {
        m_query.setForwardOnly(true);
        if (!m_query.prepare(text))
            fail();
    }
    bool finds(const QVariantList& values) {
        for (int i = 0; i < values.size(); ++i)
            m_query.bindValue(i, values.at(i));
        if (!m_query.exec())
            fail();
        const bool found = m_query.next();
        m_query.finish();
        return found;
    }

private:
    [[noreturn]] void fail() const {
        throw AdminError(QStringLiteral("检查数据库时出错,没有导入任何数据:%1")
                             .arg(data::describeSqlError(m_query.lastError()).description));
    }
    QSqlQuery m_query;
};

// Whether the file holds a row with a key (one or more key columns), stored keys compared as the
// sheet's are: without blanks at either end. A row stored exactly so is found through the index;
// the few stored with blanks around (by another tool, or by an import that kept them) are read
// once, and their keys kept trimmed.
class KeysOnFile {
public:
    KeysOnFile(QSqlDatabase db, const QString& table, const QStringList& columns,
               const QString& condition)
        : m_exact(db, exactText(table, columns, condition)) {
        QStringList names;
        QStringList edged;
        for (const QString& c : columns) {
            names << data::quoteIdentifier(c);
            edged << QStringLiteral("%1 <> %2")
                         .arg(data::quoteIdentifier(c), trimKeySql(data::quoteIdentifier(c)));
        }
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT %1 FROM %2 WHERE (%3) AND %4")
                        .arg(names.join(QLatin1String(", ")), data::quoteIdentifier(table),
                             edged.join(QLatin1String(" OR ")), condition)))
            throw AdminError(QStringLiteral("检查数据库时出错,没有导入任何数据:%1")
                                 .arg(data::describeSqlError(q.lastError()).description));
        while (q.next()) {
            QStringList key;
            for (int i = 0; i < columns.size(); ++i)
                key << trimKey(q.value(i).toString());
            m_edged.insert(key.join(QChar(0)));
        }
    }
    // key: the columns' texts, already trimmed.
    bool finds(const QStringList& key) {
        if (m_edged.contains(key.join(QChar(0))))
            return true;
        QVariantList values;
        for (const QString& k : key)
            values << k;
        return m_exact.finds(values);
    }

private:
    static QString exactText(const QString& table, const QStringList& columns,
                             const QString& condition) {
        QStringList equal;
        for (const QString& c : columns)
            equal << QStringLiteral("%1 = ?").arg(data::quoteIdentifier(c));
        return QStringLiteral("SELECT 1 FROM %1 WHERE %2 AND %3")
            .arg(data::quoteIdentifier(table), equal.join(QLatin1String(" AND ")), condition);
    }
    LookUp m_exact;
    QSet<QString> m_edged;
};

// One data row of the sheet, its cells read by the table's column names; a cell the checks have
// refused for what it is (an error value, a number that lost digits) reads as empty to the rest.
// A number column (成绩) takes a cell's number where its format writes more than the number
// (0"分" shows 85分); a text column takes what the cell shows (0012345).
struct RowView {
    const SheetRow& row;
    const Layout& layout;
    const QSet<QString>* refused = nullptr;
    QString text(const QString& column) const {
        QString typed = cell(column);
        // A score without its remark takes its band's word, as the class grade sheet fills it:
        // a teacher's sheet (the grid's 导出) comes back with the scores alone.
        if (typed.isEmpty() && column == QStringLiteral("备注")) {
            const QString score = cell(QStringLiteral("成绩"));
            if (const std::optional<double> value = data::parseDecimal(score))
                if (const std::optional<QString> word = grades::bandWord(*value))
                    return *word;
        }
        return typed;
    }
    QString cell(const QString& column) const {
        if (refused && refused->contains(column))
            return QString();
        const auto c = layout.columnOf.constFind(column);
        if (c == layout.columnOf.cend())
            return QString();
        if (numberColumns().contains(column))
            for (const auto& [at, number] : row.numbers)
                if (at == *c)
                    return number;
        return row.cells.value(*c);
    }
    static const QSet<QString>& numberColumns() {
        static const QSet<QString> all = [] {
            QSet<QString> names;
            for (const data::schema::Table& t : data::schema::tables())
                for (const data::schema::Column& c : t.columns)
                    if (data::columnTypeFromDeclared(c.declaredType) == data::ColumnType::Number)
                        names.insert(c.name);
            return names;
        }();
        return all;
    }
};

// The checks of each table, with the state the rows before share (numbers seen in the sheet).
class RowChecks {
public:
    RowChecks(QSqlDatabase db, QString table, const Layout& layout)
        : m_db(db), m_table(std::move(table)), m_layout(layout),
          m_required(requiredColumns(m_table)) {
        for (const data::schema::Table& t : data::schema::tables()) {
            if (t.name != m_table)
                continue;
            for (const data::schema::Column& c : t.columns) {
                if (const data::ColumnType type = data::columnTypeFromDeclared(c.declaredType);
                    type != data::ColumnType::Text)
                    m_typed.append({c.name, type});
                else
                    m_textColumns.insert(c.name);
            }
        }
        for (auto it = layout.columnOf.cbegin(); it != layout.columnOf.cend(); ++it)
            m_columnAt.insert(it.value(), it.key());
        const QString always = QStringLiteral("1 = 1");
        if (m_table == data::schema::Students) {
            m_onFile.emplace(db, m_table, QStringList{QStringLiteral("学号")}, always);
        } else if (m_table == data::schema::Courses) {
            m_onFile.emplace(db, m_table, QStringList{QStringLiteral("课程号")}, always);
        } else {
            m_onFile.emplace(db, m_table,
                             QStringList{QStringLiteral("课程名称"), QStringLiteral("课程号"),
                                         QStringLiteral("学号")},
                             QStringLiteral("成绩 IS NOT NULL"));
            m_course.emplace(db, data::schema::Courses,
                             QStringList{QStringLiteral("课程号"), QStringLiteral("课程名称")},
                             always);
            m_same.emplace(db, QStringLiteral("SELECT 1 FROM 学生与课程 WHERE 课程名称 = ? AND "
                                              "课程号 = ? AND 学号 = ? AND 成绩 = ? AND 备注 = ?"));
        }
    }

    // Whether the row last checked holds a grade the file already has, score and remark alike:
    // passed, but nothing to write.
    bool unchanged() const { return m_unchanged; }

    // Adds the row's problems to problems; true when it has none.
    bool check(const SheetRow& sheetRow, QList<SheetProblem>& problems) {
        const qsizetype before = problems.size();
        m_unchanged = false;
        auto problem = [&](const QString& column, const QString& message) {
            const int c = m_layout.columnOf.value(column, -1);
            problems.append({sheetRow.number, column, columnLetters(std::max(c, 0)),
                             c >= 0 ? sheetRow.cells.value(c) : QString(), message});
        };
        QSet<QString> refused;
        for (const auto& [c, flag] : sheetRow.flags) {
            const auto column = m_columnAt.constFind(c);
            if (column == m_columnAt.cend())
                continue;
            const QString cell = columnLetters(c) + QString::number(sheetRow.number);
            const QString text = sheetRow.cells.value(c);
            if (flag == CellFlag::ErrorValue) {
                problem(*column, QStringLiteral("单元格 %1 是错误值 %2,不是数据。请在电子表格中"
                                                "改正这个单元格的公式或内容后再导入。")
                                     .arg(cell, quoted(text)));
                refused.insert(*column);
            } else if (m_textColumns.contains(*column)) {
                // The true cause: more than 15 digits, of which a spreadsheet keeps 15, or a
                // number the file holds only as the spreadsheet showed it, in exponent form.
                const int kept = significantDigits(text);
                problem(*column,
                        (kept >= 15 ? QStringLiteral("单元格 %1 是数字 %2:超过 15 位的数字电子表格"
                                                     "只保留前 15 位,后面的数字已经丢失。")
                                    : QStringLiteral("单元格 %1 是数字 %2:文件中只有它的指数形式,"
                                                     "只剩 %4 位有效数字,其余的数字已经丢失。"))
                                .arg(cell, quoted(text))
                                .arg(kept) +
                            QStringLiteral("请把“%1”列设为文本格式,重新输入这些单元格后再导入。")
                                .arg(*column));
                refused.insert(*column);
            }
        }
        const RowView row{sheetRow, m_layout, refused.isEmpty() ? nullptr : &refused};
        QSet<QString> empty = refused;
        // A grade without a score (成绩 empty, which the table allows: an ungraded grade, as the
        // grids export one) needs no remark; a band word without its score is still refused.
        const bool ungraded = m_table == data::schema::Grades &&
                              row.text(QStringLiteral("成绩")).isEmpty() &&
                              !refused.contains(QStringLiteral("成绩")) &&
                              !grades::BandWords().contains(row.text(QStringLiteral("备注")));
        for (const QString& column : std::as_const(m_required)) {
            if (refused.contains(column))
                continue;
            if (ungraded && (column == QStringLiteral("成绩") || column == QStringLiteral("备注")))
                continue;
            if (row.text(column).isEmpty()) {
                problem(column, QStringLiteral("%1不能为空。").arg(column));
                empty.insert(column);
            }
        }
        // Every typed column converts as a save would convert it (a date, a score).
        for (const auto& [column, type] : std::as_const(m_typed)) {
            const QString text = row.text(column);
            if (text.isEmpty())
                continue;
            try {
                data::convertForColumn(text, type, column);
            } catch (const data::DbError& error) {
                problem(column, error.description());
                empty.insert(column);
            }
        }

        if (m_table == data::schema::Students) {
            const QString number = row.text(QStringLiteral("学号"));
            if (!number.isEmpty())
                checkUnique(QStringLiteral("学号"), number, sheetRow.number, problem);
        } else if (m_table == data::schema::Courses) {
            const QString number = row.text(QStringLiteral("课程号"));
            if (!number.isEmpty())
                checkUnique(QStringLiteral("课程号"), number, sheetRow.number, problem);
        } else {
            checkGrade(row, empty, problem);
        }
        // A row's problems from left to right, as the clerk reads the row.
        std::stable_sort(problems.begin() + before, problems.end(),
                         [this](const SheetProblem& a, const SheetProblem& b) {
                             return m_layout.columnOf.value(a.column) <
                                    m_layout.columnOf.value(b.column);
                         });
        return problems.size() == before;
    }

private:
    template <typename Problem>
    void checkUnique(const QString& column, const QString& number, int rowNumber,
                     Problem&& problem) {
        const auto first = m_seen.constFind(number);
        if (first != m_seen.cend()) {
            problem(
                column,
                QStringLiteral("%1“%2”与第 %3 行重复。").arg(column, quoted(number)).arg(*first));
            return;
        }
        m_seen.insert(number, rowNumber);
        if (m_onFile->finds({number}))
            problem(
                column,
                QStringLiteral("%1“%2”已在数据库中,不能重复添加。").arg(column, quoted(number)));
    }

    template <typename Problem>
    void checkGrade(const RowView& row, const QSet<QString>& empty, Problem&& problem) {
        const QString courseNumber = row.text(QStringLiteral("课程号"));
        const QString courseName = row.text(QStringLiteral("课程名称"));
        const QString student = row.text(QStringLiteral("学号"));
        const QString score = row.text(QStringLiteral("成绩"));
        const QString remark = row.text(QStringLiteral("备注"));
        const bool courseGiven = !courseNumber.isEmpty() && !courseName.isEmpty();
        if (courseGiven) {
            const QString key = courseNumber + QChar(0) + courseName;
            auto known = m_courses.constFind(key);
            if (known == m_courses.cend())
                known = m_courses.insert(key, m_course->finds({courseNumber, courseName}));
            if (!*known)
                problem(QStringLiteral("课程号"),
                        QStringLiteral("没有课程号为“%1”、课程名称为“%2”的课程。请先添加这门课程,"
                                       "或核对课程号和课程名称。")
                            .arg(quoted(courseNumber), quoted(courseName)));
        }
        if (!empty.contains(QStringLiteral("成绩")) && !remark.isEmpty()) {
            const grades::RemarkCheck check = grades::checkRemark(score, remark);
            if (!check.matches) {
                const std::optional<QString> word =
                    grades::bandWord(data::parseDecimal(score).value_or(0));
                problem(QStringLiteral("备注"),
                        word ? QStringLiteral("成绩 %1 与备注“%2”不匹配:这个成绩的备注应是“%3”。")
                                   .arg(trimBlanks(score), quoted(remark), *word)
                             : QStringLiteral("成绩 %1 超过 100 分,没有与之匹配的备注。")
                                   .arg(trimBlanks(score)));
            }
        }
        if (courseGiven && !student.isEmpty() && !score.isEmpty()) {
            const QString key = courseNumber + QChar(0) + courseName + QChar(0) + student;
            const auto first = m_seen.constFind(key);
            if (first != m_seen.cend()) {
                problem(QStringLiteral("学号"),
                        QStringLiteral("学号“%1”在课程“%2”(课程号 %3)的成绩与第 %4 行重复。")
                            .arg(quoted(student), quoted(courseName), quoted(courseNumber))
                            .arg(*first));
                return;
            }
            m_seen.insert(key, row.row.number);
            // The class sheet a teacher fills comes back with the scores it was exported with:
            // those are no new grades, and no reason to refuse the sheet.
            const std::optional<double> value = data::parseDecimal(score);
            if (value && !remark.isEmpty() &&
                m_same->finds({courseName, courseNumber, student, *value, remark}))
                m_unchanged = true;
            else if (m_onFile->finds({courseName, courseNumber, student}))
                problem(QStringLiteral("学号"),
                        QStringLiteral("学号“%1”在课程“%2”(课程号 %3)已经有成绩,不能再添加。")
                            .arg(quoted(student), quoted(courseName), quoted(courseNumber)));
        }
    }

    QSqlDatabase m_db;
    QString m_table;
    const Layout& m_layout;
    const QStringList m_required;
    QList<std::pair<QString, data::ColumnType>> m_typed; // the columns a save converts
    QSet<QString> m_textColumns;                         // the others
    QHash<int, QString> m_columnAt;                      // sheet column → table column
    QHash<QString, int> m_seen;                          // key → the first sheet row that has it
    QHash<QString, bool> m_courses;
    std::optional<KeysOnFile> m_onFile;
    std::optional<KeysOnFile> m_course;
    std::optional<LookUp> m_same;
    bool m_unchanged = false;
};

// The steps of an import as its progress callback hears of them: each row checked, then each
// row written. Told every so many steps, which costs next to nothing beside the rows' work.
class Steps {
public:
    Steps(const std::function<bool(int, int)>& progress, int total)
        : m_progress(progress), m_total(total) {}
    void setTotal(int total) { m_total = total; }
    void step() {
        ++m_done;
        if (m_progress && (m_done % Every == 0 || m_done == m_total) &&
            !m_progress(m_done, m_total))
            throw SheetImportCancelled();
    }

private:
    static constexpr int Every = 64;
    const std::function<bool(int, int)>& m_progress;
    int m_total = 0;
    int m_done = 0;
};

// Whether the server's own triggers write the history of this session's changes (a clerk's),
// rather than the session itself (the owner's, whose changes the triggers leave alone).
bool historyByServer(QSqlDatabase db) {
    QSqlQuery q(db);
    if (!q.exec(data::history::serverStateQuery()) || !q.next())
        throw AdminError(QStringLiteral("检查数据库时出错,没有导入任何数据:%1")
                             .arg(data::describeSqlError(q.lastError()).description));
    return q.value(1).toBool();
}

// Writes the rows with their history; returns whether the server's triggers wrote it.
bool writeRows(QSqlDatabase db, const QString& table, const Layout& layout,
               const QList<const SheetRow*>& rows, Steps& steps) {
    const data::schema::Table* schema = nullptr;
    for (const data::schema::Table& t : data::schema::tables())
        if (t.name == table)
            schema = &t;
    QStringList names;
    QStringList marks;
    QList<data::ColumnType> types;
    for (const data::schema::Column& c : schema->columns) {
        names << data::quoteIdentifier(c.name);
        marks << QStringLiteral("?");
        types << data::columnTypeFromDeclared(c.declaredType);
    }
    QSqlQuery insert(db);
    auto fail = [&] {
        throw AdminError(QStringLiteral("写入表“%1”时出错,没有导入任何数据:%2")
                             .arg(table, data::describeSqlError(insert.lastError()).description));
    };
    if (!insert.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                            .arg(data::quoteIdentifier(table), names.join(QLatin1String(", ")),
                                 marks.join(QLatin1String(", ")))))
        fail();
    // Each row's history row beside it, in the same transaction.
    const QString missing = data::history::ensureTable(db);
    if (!missing.isEmpty())
        throw AdminError(
            QStringLiteral("写入表“%1”时出错,没有导入任何数据:%2").arg(table, missing));
    // On the file each row is chained to the one before it.
    const bool server = data::schema::isServer(db);
    data::history::Chain chain;
    if (!server) {
        const QString refused = chain.start(data::history::runOn(db));
        if (!refused.isEmpty())
            throw AdminError(QStringLiteral("写入修改记录时出错,没有导入任何数据:%1").arg(refused));
    }
    // On a server its own triggers write each row's history of a clerk's session, who may add
    // no history rows directly.
    const bool byServer = server && historyByServer(db);
    QSqlQuery history(db);
    const auto historyFailed = [&] {
        throw AdminError(QStringLiteral("写入修改记录时出错,没有导入任何数据:%1")
                             .arg(data::describeSqlError(history.lastError()).description));
    };
    if (!byServer && !history.prepare(server ? data::history::insertStatement()
                                             : data::history::Chain::statement()))
        historyFailed();
    const QStringList columns = data::schema::columnNames(table);
    QVector<QVariant> values(columns.size());
    for (const SheetRow* row : rows) {
        const RowView view{*row, layout};
        for (qsizetype i = 0; i < schema->columns.size(); ++i) {
            const QString& column = schema->columns.at(i).name;
            // Stored as the forms store a typed text: as it is (a key without the blanks around
            // it, tidied before the checks), converted by the column's type; an empty cell, or a
            // column the sheet leaves out, is the empty text, as an empty box saves (never Null,
            // which a bound null QString would be). An ungraded grade's score is Null.
            const QString text = view.text(column);
            if (text.isEmpty())
                values[i] = types.at(i) == data::ColumnType::Text
                                ? QVariant(QStringLiteral(""))
                                : QVariant(QMetaType::fromType<double>());
            else
                values[i] = data::convertForColumn(text, types.at(i), column);
            insert.bindValue(int(i), values.at(i));
        }
        if (!insert.exec())
            fail();
        if (!byServer) {
            const std::optional<data::history::Entry> entry =
                data::history::rowEntry(table, columns, {}, values, true, false);
            const QVariantList bound =
                server ? data::history::insertValues(*entry) : chain.next(*entry);
            for (int i = 0; i < bound.size(); ++i)
                history.bindValue(i, bound.at(i));
            if (!history.exec())
                historyFailed();
        }
        steps.step();
    }
    return byServer;
}

} // namespace

QStringList sheetTables() {
    return {data::schema::Students, data::schema::Courses, data::schema::Grades};
}

SheetImportReport importSheet(data::Connection& connection, const QString& file,
                              const SheetImportOptions& options) {
    if (!sheetTables().contains(options.table))
        throw AdminError(options.table.isEmpty()
                             ? QStringLiteral("缺少 --table:请指明导入到哪张表(%1)。")
                                   .arg(sheetTables().join(u'、'))
                             : QStringLiteral("不能导入到表“%1”:--table 只能是 %2。")
                                   .arg(options.table, sheetTables().join(u'、')));
    SheetData sheet;
    std::exception_ptr unread;
    const auto read = [&] {
        try {
            sheet = readSheet(file, options.sheet);
        } catch (...) {
            unread = std::current_exception();
        }
    };
    if (options.readAside)
        options.readAside(read);
    else
        read();
    if (unread)
        std::rethrow_exception(unread);
    if (options.sheetNames)
        *options.sheetNames = sheet.sheetNames;
    if (options.progress && !options.progress(0, 0))
        throw SheetImportCancelled();

    SheetImportReport report;
    report.file = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    report.sheet = sheet.name;
    report.encoding = sheet.encoding;
    report.tabSeparated = sheet.tabSeparated;
    report.sheetHidden = sheet.hidden;
    report.otherSheets = sheet.otherSheets;
    report.hiddenPassed = sheet.hiddenPassed;
    report.table = options.table;
    report.dryRun = options.dryRun;
    report.skipBadRows = options.skipBadRows;
    if (sheet.rows.isEmpty())
        throw AdminError(
            QStringLiteral("工作表“%1”是空的。第一行应是表“%2”的列名(%3),下面每行一条记录。")
                .arg(sheet.name, options.table,
                     data::schema::columnNames(options.table).join(u'、')));
    const Layout layout = readHeading(sheet, options.table);
    report.tidiedHeadings = layout.tidiedHeadings;
    report.rowsRead = int(sheet.rows.size()) - 1;
    report.tidied = tidyKeys(sheet, options.table, layout);
    for (qsizetype r = 1; r < sheet.rows.size(); ++r)
        if (sheet.rows.at(r).hidden)
            report.hiddenRows << sheet.rows.at(r).number;

    QSqlDatabase db = connection.session()->database();
    // The checks against the file and the writes in one transaction: what was checked is what
    // the rows are written beside. A dry run reads in one too, for one view of the file.
    const bool writing = !options.dryRun;
    if (!db.transaction())
        throw AdminError(QStringLiteral("不能开始写入,没有导入任何数据:%1")
                             .arg(data::describeSqlError(db.lastError()).description));
    try {
        QList<const SheetRow*> good;
        good.reserve(report.rowsRead);
        Steps steps(options.progress, report.rowsRead * (writing ? 2 : 1));
        RowChecks checks(db, options.table, layout);
        for (qsizetype r = 1; r < sheet.rows.size(); ++r) {
            const bool passed = checks.check(sheet.rows.at(r), report.problems);
            if (passed && checks.unchanged())
                ++report.rowsUnchanged;
            else if (passed)
                good << &sheet.rows.at(r);
            steps.step();
        }
        report.rowsGood = int(good.size()) + report.rowsUnchanged;
        if (writing && !report.refused() && !good.isEmpty()) {
            steps.setTotal(report.rowsRead + int(good.size()));
            // And one row naming the sheet the rows came from, where the history is not the
            // server's triggers' alone.
            if (!writeRows(db, options.table, layout, good, steps)) {
                data::history::Entry entry;
                entry.table = options.table;
                entry.operation = data::history::SheetImported;
                entry.newValues.insert(QStringLiteral("文件"), report.file);
                entry.newValues.insert(QStringLiteral("工作表"), sheet.name);
                entry.newValues.insert(QStringLiteral("行数"), int(good.size()));
                const QString error = data::history::write(db, entry);
                if (!error.isEmpty())
                    throw AdminError(
                        QStringLiteral("写入修改记录时出错,没有导入任何数据:%1").arg(error));
            }
            if (!db.commit())
                throw AdminError(QStringLiteral("保存时出错,没有导入任何数据:%1")
                                     .arg(data::describeSqlError(db.lastError()).description));
            report.rowsWritten = int(good.size());
        } else {
            db.rollback();
        }
    } catch (...) {
        db.rollback();
        throw;
    }
    return report;
}

SheetImportCancelled::SheetImportCancelled()
    : AdminError(QStringLiteral("已取消导入,没有导入任何数据。")) {}

SheetImportOutcome tryImportSheet(data::Connection& connection, const QString& file,
                                  const SheetImportOptions& options) {
    SheetImportOutcome outcome;
    try {
        outcome.report = importSheet(connection, file, options);
    } catch (const SheetImportCancelled& cancelled) {
        outcome.cancelled = true;
        outcome.failure = cancelled.message();
    } catch (const AdminError& error) {
        outcome.failure = error.message();
    } catch (const data::DbError& error) {
        outcome.failure = error.description();
    }
    return outcome;
}

QString describeSheetImport(const SheetImportReport& report) {
    QStringList lines;
    lines << (report.encoding.isEmpty()
                  ? QStringLiteral("读取 %1 的工作表“%2”:%3 行数据。")
                        .arg(report.file, report.sheet)
                        .arg(report.rowsRead)
                  : QStringLiteral("读取 %1(%2 编码%3):%4 行数据。")
                        .arg(report.file, report.encoding,
                             report.tabSeparated ? QStringLiteral(",以制表符分隔") : QString())
                        .arg(report.rowsRead));
    if (report.sheetHidden)
        lines << QStringLiteral("工作表“%1”是隐藏的工作表,表格程序中看不到它的标签。")
                     .arg(report.sheet);
    if (!report.hiddenPassed.isEmpty())
        lines << QStringLiteral("前面的隐藏工作表%1没有读取;要读取它,请用 --sheet 指明。")
                     .arg(quotedList(report.hiddenPassed));
    if (report.otherSheets > 0)
        lines << QStringLiteral("工作簿中另有 %1 张工作表没有读取;要读取其中一张,请用 --sheet "
                                "指明它的名字。")
                     .arg(report.otherSheets);
    if (!report.tidiedHeadings.isEmpty())
        lines << QStringLiteral("列名%1中有空格或换行,已去掉后再对照列名。")
                     .arg(report.tidiedHeadings.join(u'、'));
    if (!report.tidied.isEmpty()) {
        int total = 0;
        QStringList columns;
        for (const auto& [column, count] : report.tidied) {
            total += count;
            columns << QStringLiteral("“%1”列 %2 个").arg(column).arg(count);
        }
        lines << QStringLiteral("%1 个单元格两端有空格(%2),已去掉后再检查%3。")
                     .arg(total)
                     .arg(columns.join(u'、'),
                          report.dryRun ? QString() : QStringLiteral("和导入"));
    }
    if (!report.hiddenRows.isEmpty()) {
        // A hidden row is as much the sheet's as any other: said, so that nobody is surprised by
        // a row they never saw, but never left out.
        constexpr qsizetype Listed = 10;
        QStringList numbers;
        for (qsizetype i = 0; i < std::min(Listed, report.hiddenRows.size()); ++i)
            numbers << QString::number(report.hiddenRows.at(i));
        const QString listed =
            numbers.join(u'、') +
            (report.hiddenRows.size() > Listed ? QStringLiteral(" 等") : QString());
        lines << (report.hiddenRows.size() == 1 ? QStringLiteral("第 %1 行是隐藏行,").arg(listed)
                                                : QStringLiteral("第 %1 行是隐藏行(共 %2 行),")
                                                      .arg(listed)
                                                      .arg(report.hiddenRows.size())) +
                     (report.dryRun ? QStringLiteral("已和其他行一样检查。")
                                    : QStringLiteral("已和其他行一样检查和导入。"));
    }
    for (const SheetProblem& p : report.problems)
        lines << QStringLiteral("第 %1 行,“%2”列(%3 列):%4")
                     .arg(p.row)
                     .arg(p.column, p.letter, p.message);
    if (report.rowsUnchanged > 0)
        lines << QStringLiteral("有 %1 行的成绩与数据库中已有的完全相同,%2。")
                     .arg(report.rowsUnchanged)
                     .arg(report.dryRun ? QStringLiteral("不会重复写入")
                                        : QStringLiteral("没有重复写入"));
    if (report.dryRun)
        lines << QStringLiteral("试运行(--dry-run):没有写入任何数据。");
    const int bad = report.badRows();
    QString summary = QStringLiteral("%1:共 %2 行,").arg(report.table).arg(report.rowsRead);
    if (bad == 0)
        summary += report.dryRun
                       ? QStringLiteral("全部通过检查,将导入 %1 行。").arg(report.rowsToWrite())
                       : QStringLiteral("全部通过检查,已导入 %1 行。").arg(report.rowsWritten);
    else if (report.refused())
        summary += QStringLiteral("%1 行通过检查,%2 行未通过。%3请修正以上问题后重新导入,或加上 "
                                  "--skip-bad-rows 只导入通过检查的行。")
                       .arg(report.rowsGood)
                       .arg(bad)
                       .arg(report.dryRun ? QStringLiteral("这样导入将不会写入任何数据。")
                                          : QStringLiteral("没有写入任何数据。"));
    else
        summary += (report.dryRun ? QStringLiteral("将导入通过检查的 %1 行,跳过未通过的 %2 行。")
                                  : QStringLiteral("已导入通过检查的 %1 行,跳过了未通过的 %2 行。"))
                       .arg(report.dryRun ? report.rowsToWrite() : report.rowsWritten)
                       .arg(bad);
    lines << summary;
    return lines.join(u'\n');
}

} // namespace admin
