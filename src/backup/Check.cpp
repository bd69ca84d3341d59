/*
 * Checks a database, either a file read through SQLite or a PostgreSQL server, and turns what it
 * finds into a report, an exit code, Chinese text and JSON. The file route and the server route
 * first settle whether the database opens and has a schema version and tables this program knows.
 * They then run the same data checks: a Source fetches the rows, a Dialect supplies the SQL the
 * two engines spell differently, and a Checker counts and lists the offenders. These queries run
 * inside one transaction, so the findings fit together. The server route adds checks of rights and
 * set-up, and the file route looks at the backups folder. A failed read is thrown as a QString and
 * ends as the Damaged status, without a half-finished list of problems.
 */
#include "backup/Check.h"

#include "backup/HistoryCheck.h"
#include "data/Connection.h"
#include "data/History.h"
#include "data/OpenFiles.h"

#include "data/Session.h"
#include "grades/GradeBands.h"
#include "pgsql/ServerConfig.h"
#include "schema/Versions.h"
#include "server/ServerAdmin.h"
#include "server/ServerRights.h"
#include "toolcore/EngineFile.h"
#include "toolcore/FolderFiles.h"
#include "toolcore/KeyText.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cerrno>
#include <functional>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

namespace admin {

using files::nativePath;

namespace {

// Findings of the engine's check listed for a damaged file.
constexpr int ListedFindings = 20;

// The program's own band rule, as the engine calls it for each scored row: whether the remark
// is the band word of the score.
void remarkFits(sqlite3_context* context, int, sqlite3_value** arguments) {
    // The text is fetched before its length, because sqlite3_value_text may convert the value and
    // only then does sqlite3_value_bytes count the bytes of that text. A null pointer gives a null
    // string.
    const auto remark = [&] {
        const unsigned char* text = sqlite3_value_text(arguments[1]);
        return text ? QString::fromUtf8(reinterpret_cast<const char*>(text),
                                        sqlite3_value_bytes(arguments[1]))
                    : QString();
    };
    // Starts as a mismatch, so a score that is neither a number nor text, such as a blob, is
    // reported instead of passed over.
    bool fits = false;
    // The storage type decides how the score is read, and it is asked before any call that could
    // convert the value.
    switch (sqlite3_value_type(arguments[0])) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
        const std::optional<QString> word = grades::bandWord(sqlite3_value_double(arguments[0]));
        // A missing remark never fits a score, and neither does any remark where bandWord has no
        // word for the score. The remark's type is tested before remark() runs, since SQLite
        // leaves the type undefined once a value has been converted.
        fits = sqlite3_value_type(arguments[1]) != SQLITE_NULL && word && *word == remark();
        break;
    }
    case SQLITE_TEXT: {
        // A score stored as text (a file made by another tool): read as the forms read it.
        const QString score =
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_value_text(arguments[0])),
                              sqlite3_value_bytes(arguments[0]));
        fits = sqlite3_value_type(arguments[1]) != SQLITE_NULL &&
               grades::checkRemark(score, remark()).matches;
        break;
    }
    default:
        break;
    }
    // The query negates this result: 0 selects the row as a mismatch and 1 leaves it out.
    sqlite3_result_int(context, fits ? 1 : 0);
}

// Keys are compared without the blanks around them, as import-sheet and the forms' look-ups
// compare them: "S01 " is the student S01, and a key of blanks alone is empty.
QString key(const QString& column) {
    // Takes and returns SQL text, not a value: column is an expression such as g.学号 or a coalesce
    // around it. Both sides of a key comparison have to go through here, or "S01 " in one table
    // would miss "S01" in the other.
    return trimKeySql(column);
}

// A condition that is true or false even for a Null column: coalesce turns Null into '' first,
// where a bare comparison with Null would give Null and drop the row from both this test and its
// opposite.
QString nonEmpty(const QString& column) {
    return key(QStringLiteral("coalesce(%1, '')").arg(column)) + QStringLiteral(" <> ''");
}

// The exact complement of nonEmpty, built from the same trimmed expression. A Null key, an empty
// one and one of blanks alone all land here, so a row's key is either judged by the other checks
// or reported as empty.
QString empty(const QString& column) {
    return key(QStringLiteral("coalesce(%1, '')").arg(column)) + QStringLiteral(" = ''");
}

// Whether a table has the key a grade's column names. The table's keys are gathered once
// (DISTINCT), which both engines then look up by hash or a made index; the trimmed column itself
// has no index, and a scan of it for every grade would take minutes.
QString hasKey(const QString& table, const QString& column, const QString& grade) {
    // The inner list does not depend on the grade, which is what lets the engine gather it once.
    // The two missing-key checks put nonEmpty in front of this test, so a grade without a key is
    // reported as empty-key and not as missing from the other table as well.
    return QStringLiteral("EXISTS (SELECT 1 FROM (SELECT DISTINCT %1 AS k FROM %2) keys WHERE "
                          "keys.k = %3)")
        .arg(key(column), table, key(grade));
}

// Where the rows come from: the file through the engine, or the server. Each reads every row of
// a query in order and takes false to stop; a failure is thrown as its reason.
class Source {
public:
    virtual ~Source() = default;
    virtual void each(const QString& sql, const std::function<bool(const QVariantList&)>& take) = 0;
    // Runs a counting query through each and stops after its first row by returning false. Without
    // any row the count stays 0.
    qint64 count(const QString& sql) {
        qint64 total = 0;
        each(sql, [&total](const QVariantList& row) {
            total = row.value(0).toLongLong();
            return false;
        });
        return total;
    }
};

// Reads through an engine file owned by the caller, which must outlive this object. Queries
// therefore run on the caller's connection, inside its transaction and with the SQL function
// registered there.
class FileSource : public Source {
public:
    explicit FileSource(files::EngineFile& file) : m_file(file) {}
    void each(const QString& sql, const std::function<bool(const QVariantList&)>& take) override {
        // A false result is taken as a failure and its reason thrown. An early stop asked for by
        // take must not count as one, or count, which stops after one row, would throw each time.
        if (!m_file.each(sql, take))
            throw m_file.error();
    }

private:
    files::EngineFile& m_file;
};

// Reads through a copy of the QSqlDatabase handle. Such copies share one connection, so the
// queries see the snapshot that checkServer opened before making this object.
class ServerSource : public Source {
public:
    explicit ServerSource(QSqlDatabase db) : m_db(std::move(db)) {}
    void each(const QString& sql, const std::function<bool(const QVariantList&)>& take) override {
        QSqlQuery q(m_db);
        // Has to be set before exec to take effect. The rows are walked once from first to last,
        // so Qt need not keep those already passed.
        q.setForwardOnly(true);
        if (!q.exec(sql))
            throw serverErrorText(q.lastError());
        const int width = q.record().count();
        QVariantList row;
        // The same list is refilled for each row, so take must copy whatever it wants to keep
        // after it returns.
        while (q.next()) {
            row.clear();
            for (int i = 0; i < width; ++i)
                row << q.value(i);
            if (!take(row))
                return;
        }
        // next() returns false at the end of the rows and also when fetching fails. Without this
        // test a connection lost halfway would look like a shorter table, and problems in the
        // unread rows would go unnoticed.
        if (q.lastError().isValid())
            throw serverErrorText(q.lastError());
    }

private:
    QSqlDatabase m_db;
};

// What the two engines spell differently.
struct Dialect {
    QString rowId;    // the row identity
    QString groupIds; // the comma-joined row identities of a group
    QString same;     // equal, Nulls equal to each other
    bool remarkInSql; // the band rule runs inside the engine (a function of the file's engine)
    QString hasHistory; // counts the change history's table: 1 when the database has one
    bool historyApart;  // the history is checked on its own (the file's chain, checkFileHistory)

    // SQLite's spelling. IS treats two Nulls as equal, and group_concat promises no order here,
    // which is why Checker::found sorts the numbers. The history test is left to checkFileHistory.
    static Dialect file() {
        return {QStringLiteral("rowid"), QStringLiteral("group_concat(rowid)"),
                QStringLiteral("IS"), true,
                QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                               "name = '修改记录'"),
                true};
    }
    // PostgreSQL's spelling. string_agg joins text, hence the cast, while the ORDER BY still sorts
    // the identities as they are stored. The history table is looked for in the current schema
    // only, so one of the same name in another schema does not count.
    static Dialect server() {
        const QString id = data::schema::RowIdColumn;
        return {id, QStringLiteral("string_agg(%1::text, ',' ORDER BY %1)").arg(id),
                QStringLiteral("IS NOT DISTINCT FROM"), false,
                QStringLiteral("SELECT count(*) FROM pg_tables WHERE schemaname = "
                               "current_schema() AND tablename = '修改记录'"),
                false};
    }
};

// The band rule on a value the server returns: a score column there holds only numbers.
bool remarkFitsValue(const QVariant& score, const QVariant& remark) {
    const std::optional<QString> word = grades::bandWord(score.toDouble());
    // Follows the numeric branch of remarkFits: a Null remark, or a score without a band word, is
    // a mismatch. A change to the rule belongs in both places, or a file and a server holding the
    // same rows would be judged differently.
    return !remark.isNull() && word && *word == remark.toString();
}

// The pieces Checker::kind joins into a counting and a listing query. The first columns of select
// must match names one for one, since found pairs them by position; further columns may follow for
// fits to judge. With no names, select still needs an expression such as NULL, because the listing
// always writes it after the row identity.
struct Query {
    QString table;        // the table the rows are of
    QStringList names;    // the identifying columns shown, in the order selected
    QString select;       // what each row selects after its row number(s)
    QString from;         // FROM ... WHERE ... of the rows with the problem
    bool grouped = false; // the rows come as groups: the first column is their row numbers
    // Where the engine cannot tell the problem itself: of the rows from selects, those this
    // refuses (given the selected columns) have it.
    std::function<bool(const QVariantList&)> fits = {};
};

// Turns queries into report entries. The limit applies to the rows listed for one kind of problem,
// while the totals count all of them. The source and the dialect are held by reference, so both
// must outlive the checker.
class Checker {
public:
    Checker(Source& source, const Dialect& dialect, int listed)
        : m_source(source), m_dialect(dialect), m_listed(listed) {}

    // Runs each query of one kind of problem and adds it to the report when any row has it.
    void kind(CheckReport& report, const QString& kind, const QString& description,
              const QList<Query>& queries) {
        // All queries of one call share this entry, so a kind that spans several tables, such as
        // empty-key, comes out as one problem with one total.
        CheckProblem problem{kind, description, 0, {}};
        const QString& id = m_dialect.rowId;
        for (const Query& query : queries) {
            if (query.fits) {
                // Every candidate row is read once: counted, and the first ones listed.
                m_source.each(QStringLiteral("SELECT %1, %2 %3 ORDER BY %1")
                                  .arg(id, query.select, query.from),
                              [&](const QVariantList& row) {
                                  // The row number in front is cut off, so fits sees the first
                                  // selected column at index 0. Returning true goes on to the next
                                  // candidate.
                                  if (query.fits(row.mid(1)))
                                      return true;
                                  ++problem.total;
                                  if (problem.rows.size() < m_listed)
                                      problem.rows << found(query, row);
                                  return true;
                              });
                continue;
            }
            // A group counts as one problem however many rows it has: S01 on three rows and S02 on
            // two give 2, not 5. The grouped query has to be wrapped for this, because a count
            // beside GROUP BY would return one number per group and count reads only the first
            // row.
            const QString counted =
                query.grouped
                    ? QStringLiteral("SELECT count(*) FROM (SELECT 1 %1) AS problem_groups")
                          .arg(query.from)
                    : QStringLiteral("SELECT count(*) %1").arg(query.from);
            const qint64 total = m_source.count(counted);
            problem.total += total;
            // The listing limit is shared between the queries of a kind. With a limit of 20, a
            // first query that finds 15 rows leaves room for 5 of the second, and once the room is
            // used up, later queries are counted but not listed.
            const int room = m_listed - int(problem.rows.size());
            if (total == 0 || room <= 0)
                continue;
            // Groups are ordered by their lowest row identity, as a bare identity cannot be used
            // beside GROUP BY. The limit is filled in by a second arg call, which replaces the
            // lowest marker still in the text, so select and from must arrive without any % marker
            // of their own.
            const QString listing =
                query.grouped ? QStringLiteral("SELECT %1, %2 %3 ORDER BY min(%4) LIMIT %5")
                                    .arg(m_dialect.groupIds, query.select, query.from, id)
                                    .arg(room)
                              : QStringLiteral("SELECT %1, %2 %3 ORDER BY %1 LIMIT %4")
                                    .arg(id, query.select, query.from)
                                    .arg(room);
            m_source.each(listing, [&](const QVariantList& row) {
                problem.rows << found(query, row);
                return true;
            });
        }
        // A kind without findings leaves no entry. The callers rely on this: an empty list of
        // problems is what makes the status Clean.
        if (problem.total > 0)
            report.problems << problem;
    }

private:
    // Builds one listed entry from a result row. Column 0 holds a single row identity, or for a
    // group the joined ones: "7,3" becomes the rows 3 and 7. The named values start at column 1.
    static CheckRow found(const Query& query, const QVariantList& row) {
        CheckRow found;
        found.table = query.table;
        if (query.grouped) {
            for (const QString& id : row.value(0).toString().split(QLatin1Char(',')))
                found.rows << id.toLongLong();
            std::sort(found.rows.begin(), found.rows.end());
        } else {
            found.rows << row.value(0).toLongLong();
        }
        for (int c = 0; c < query.names.size(); ++c)
            found.values.append({query.names.at(c), row.value(c + 1)});
        return found;
    }

    Source& m_source;
    const Dialect& m_dialect;
    int m_listed;
};

// The data rules shared by both engines; the order of the calls is the order in the report. On a
// file, the function taruvio_remark_fits must already be registered on the connection, or the
// remark query fails. A failed read leaves as a thrown QString, with the kinds finished so far
// already in the report.
void checkData(Source& source, const Dialect& dialect, CheckReport& report, int listed) {
    Checker check(source, dialect, listed);
    // A file made before the history has none yet, which is as it should be.
    if (!dialect.historyApart && source.count(dialect.hasHistory) > 0) {
        // The columns are selected in the order the table's definition gives them, because
        // rowProblem is handed the whole row and has no column names to go by.
        QStringList columns;
        for (const data::schema::Column& c : data::history::table().columns)
            columns << data::quoteIdentifier(c.name);
        check.kind(report, QStringLiteral("history-row-malformed"),
                   QStringLiteral("修改记录中有格式不对的行:时间不是 YYYY-MM-DD HH:MM:SS、没有用户、"
                                  "操作或表名不是本程序所记的、旧值或新值不是 JSON 对象,"
                                  "或记录了密码"),
                   {{data::history::Table,
                     {QStringLiteral("时间"), QStringLiteral("用户"), QStringLiteral("表名"),
                      QStringLiteral("操作")},
                     columns.join(QLatin1String(", ")),
                     QStringLiteral("FROM 修改记录"),
                     false,
                     [](const QVariantList& row) {
                         // Checker has removed the row number before this call, so a 0 is put in
                         // its place to keep the columns at the positions rowProblem reads. A row
                         // is fine when no problem comes back.
                         return !data::history::rowProblem(QVariantList{0} + row).has_value();
                     }}});
    }
    // The grade table carries the alias g throughout, so a subquery on another table with a column
    // of the same name can still refer to the grade's own. The text ends in WHERE, so each use
    // must add a condition.
    const QString grades = QStringLiteral("FROM 学生与课程 g WHERE ");
    const QString gradeColumns = QStringLiteral("g.学号, g.课程号");
    const QStringList gradeNames = {QStringLiteral("学号"), QStringLiteral("课程号")};

    // Student and course are checked as separate kinds: a grade whose two keys are both unknown
    // counts once in each, and both entries name the same row.
    check.kind(
        report, QStringLiteral("grade-student-missing"),
        QStringLiteral("成绩记录的学号在表“学生”中没有"),
        {{QStringLiteral("学生与课程"), gradeNames, gradeColumns,
          grades + nonEmpty(QStringLiteral("g.学号")) + QStringLiteral(" AND NOT ") +
              hasKey(QStringLiteral("学生"), QStringLiteral("学号"), QStringLiteral("g.学号"))}});
    check.kind(report, QStringLiteral("grade-course-missing"),
               QStringLiteral("成绩记录的课程号在表“课程”中没有"),
               {{QStringLiteral("学生与课程"), gradeNames, gradeColumns,
                 grades + nonEmpty(QStringLiteral("g.课程号")) + QStringLiteral(" AND NOT ") +
                     hasKey(QStringLiteral("课程"), QStringLiteral("课程号"),
                            QStringLiteral("g.课程号"))}});
    // Only scored grades are judged, so a grade still waiting for its score is no mismatch
    // whatever its remark says.
    Query remarks{QStringLiteral("学生与课程"),
                  gradeNames + QStringList{QStringLiteral("成绩"), QStringLiteral("备注")},
                  QStringLiteral("g.学号, g.课程号, g.成绩, g.备注"),
                  grades + QStringLiteral("g.成绩 IS NOT NULL")};
    // In a file the rule becomes part of the condition, so counting and listing happen in the
    // engine. The server has no such function: all scored grades are fetched and judged here, with
    // the score at index 2 and the remark at index 3, behind the two keys.
    if (dialect.remarkInSql)
        remarks.from += QStringLiteral(" AND NOT taruvio_remark_fits(g.成绩, g.备注)");
    else
        remarks.fits = [](const QVariantList& row) {
            return remarkFitsValue(row.value(2), row.value(3));
        };
    check.kind(report, QStringLiteral("remark-mismatch"),
               QStringLiteral("成绩和备注不匹配:备注不是成绩所在分数段的评语(优异、良好、中等、"
                              "及格、不及格),或成绩超过 100"),
               {remarks});
    // Rows are grouped by the trimmed pair of keys: "S01" and "S01 " with the same course number
    // form one group if both have a score. Rows without a score are left out before grouping, so
    // one scored and one unscored record are no finding.
    check.kind(report, QStringLiteral("several-scored-grades"),
               QStringLiteral("同一名学生的同一门课程有不止一条有成绩的记录"),
               {{QStringLiteral("学生与课程"), gradeNames,
                 key(QStringLiteral("学号")) + QStringLiteral(", ") + key(QStringLiteral("课程号")),
                 QStringLiteral("FROM 学生与课程 WHERE 成绩 IS NOT NULL AND %1 AND %2 GROUP BY "
                                "%3, %4 HAVING count(*) > 1")
                     .arg(nonEmpty(QStringLiteral("学号")), nonEmpty(QStringLiteral("课程号")),
                          key(QStringLiteral("学号")), key(QStringLiteral("课程号"))),
                 true}});
    // Grouping by the trimmed number also catches "S01" beside "S01 ", which are different strings
    // to the database. Empty numbers are excluded, or all students without one would form a single
    // false duplicate.
    check.kind(report, QStringLiteral("duplicate-student-number"),
               QStringLiteral("学号重复:表“学生”中有几行用同一个学号"),
               {{QStringLiteral("学生"),
                 {QStringLiteral("学号")},
                 key(QStringLiteral("学号")),
                 QStringLiteral("FROM 学生 WHERE %1 GROUP BY %2 HAVING count(*) > 1")
                     .arg(nonEmpty(QStringLiteral("学号")), key(QStringLiteral("学号"))),
                 true}});
    check.kind(report, QStringLiteral("duplicate-course-number"),
               QStringLiteral("课程号重复:表“课程”中有几行用同一个课程号"),
               {{QStringLiteral("课程"),
                 {QStringLiteral("课程号")},
                 key(QStringLiteral("课程号")),
                 QStringLiteral("FROM 课程 WHERE %1 GROUP BY %2 HAVING count(*) > 1")
                     .arg(nonEmpty(QStringLiteral("课程号")), key(QStringLiteral("课程号"))),
                 true}});
    // A name is compared exactly, as the sign-in compares it; one of blanks alone is an empty key
    // below. Only the name is shown: the rows also hold the passwords' hashes.
    check.kind(report, QStringLiteral("duplicate-user-name"),
               QStringLiteral("账户名重复:表“超级用户”中有几行用同一个账户名,每一行的密码都能"
                              "以这个名字登录,旧密码仍然有效。请确认要留下哪一行,用数据库工具"
                              "按下面的行号删除其余的行"),
               {{QStringLiteral("超级用户"),
                 {QStringLiteral("账户名")},
                 QStringLiteral("UserName"),
                 QStringLiteral("FROM 超级用户 WHERE %1 GROUP BY UserName HAVING count(*) > 1")
                     .arg(nonEmpty(QStringLiteral("UserName"))),
                 true}});
    // Reports a grade only if its course number exists and no row with that number has the same
    // trimmed name. If C1 is listed as both 数学 and 高等数学, a grade saying 数学 passes, while one
    // saying 物理 is reported beside the name from the lowest row. Two missing names count as equal
    // through dialect.same. Unknown course numbers are left to grade-course-missing.
    check.kind(
        report, QStringLiteral("course-name-differs"),
        QStringLiteral("成绩记录中的课程名称与表“课程”中这个课程号的名称不同"),
        {{QStringLiteral("学生与课程"),
          gradeNames + QStringList{QStringLiteral("课程名称"), QStringLiteral("表“课程”中的名称")},
          QStringLiteral("g.学号, g.课程号, g.课程名称, (SELECT c.课程名称 FROM 课程 c WHERE "
                         "%1 = %2 ORDER BY c.%3 LIMIT 1)")
              .arg(key(QStringLiteral("c.课程号")), key(QStringLiteral("g.课程号")), dialect.rowId),
          grades +
              hasKey(QStringLiteral("课程"), QStringLiteral("课程号"), QStringLiteral("g.课程号")) +
              QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM (SELECT DISTINCT %1 AS k, %2 AS n "
                             "FROM 课程) keys WHERE keys.k = %3 AND keys.n %4 %5)")
                  .arg(key(QStringLiteral("课程号")), key(QStringLiteral("课程名称")),
                       key(QStringLiteral("g.课程号")), dialect.same,
                       key(QStringLiteral("g.课程名称")))}});
    // An account is named by its row alone: the row also holds the password's hash.
    check.kind(report, QStringLiteral("empty-key"),
               QStringLiteral("关键列为空(学号、课程号或账户名没有填写)"),
               {{QStringLiteral("学生"),
                 {QStringLiteral("名字")},
                 QStringLiteral("名字"),
                 QStringLiteral("FROM 学生 WHERE ") + empty(QStringLiteral("学号"))},
                {QStringLiteral("课程"),
                 {QStringLiteral("课程名称")},
                 QStringLiteral("课程名称"),
                 QStringLiteral("FROM 课程 WHERE ") + empty(QStringLiteral("课程号"))},
                {QStringLiteral("学生与课程"), gradeNames, gradeColumns,
                 grades + QLatin1Char('(') + empty(QStringLiteral("g.学号")) +
                     QStringLiteral(" OR ") + empty(QStringLiteral("g.课程号")) + QLatin1Char(')')},
                {QStringLiteral("超级用户"),
                 {},
                 QStringLiteral("NULL"),
                 QStringLiteral("FROM 超级用户 WHERE ") + empty(QStringLiteral("UserName"))}});
}

// Keeps a missing value apart from an empty text, which would both print as nothing. Doubles are
// written with up to 15 significant digits, so 85.0 shows as 85 and 0.1 without a tail of binary
// rounding digits.
QString valueText(const QVariant& value) {
    if (value.isNull())
        return QStringLiteral("(空)");
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 15);
    const QString text = value.toString();
    return text.isEmpty() ? QStringLiteral("(空白)") : text;
}

// One line for a listed finding: number S01 used by rows 3 and 7 reads 表“学生”第 3、7 行: 学号 S01. With
// no values, as for an account whose name is empty, the line ends after the row numbers.
QString rowText(const CheckRow& row) {
    QStringList numbers;
    for (qint64 n : row.rows)
        numbers << QString::number(n);
    QStringList values;
    for (const auto& [name, value] : row.values)
        values << name + QLatin1Char(' ') + valueText(value);
    QString text =
        QStringLiteral("表“%1”第 %2 行").arg(row.table, numbers.join(QStringLiteral("、")));
    if (!values.isEmpty())
        text += QStringLiteral(": ") + values.join(QStringLiteral(","));
    return text;
}

// Null, doubles and 64-bit integers keep their JSON type, and other types go out as text. Null is
// tested first because a null QVariant may still carry a type and would otherwise come out as 0 or
// an empty string.
QJsonValue jsonValue(const QVariant& value) {
    if (value.isNull())
        return QJsonValue::Null;
    if (value.typeId() == QMetaType::Double)
        return value.toDouble();
    if (value.typeId() == QMetaType::LongLong)
        return value.toLongLong();
    return value.toString();
}

// Who may read the file, for the administrator who puts its rights right.
QString unreadableBecauseOfRights(const QString& path) {
    // stat needs no right to read the file itself, only to pass through its folders, so owner and
    // mode can usually be told even when opening was refused. If it fails too, a general sentence
    // is returned.
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QStringLiteral("没有读取这个文件的权限");
    const struct passwd* owner = ::getpwuid(info.st_uid);
    const struct group* group = ::getgrgid(info.st_gid);
    // An id without an account or group entry gives a null pointer above and is shown as its
    // number. The mask removes the file type bits and the padding restores the leading zero:
    // 0100660 becomes 660 and is printed as 0660.
    return QStringLiteral("这个账户没有读取它的权限(文件属于用户 %1、组 %2,权限 %3)。数据本身可能"
                          "完好,不需要恢复;请管理员检查文件的属主和权限(装好的程序中,数据库属于"
                          "组 taruvio,权限 0660)")
        .arg(owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(info.st_uid),
             group ? QString::fromLocal8Bit(group->gr_name) : QString::number(info.st_gid),
             QString::number(info.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')));
}

} // namespace

// A row of gates, each needing the one before: path, links, header, opening, integrity, version,
// tables, then the data. The first that fails returns. Blocked is for cases where the data may
// well be sound and this program or account cannot judge it; Damaged makes the printed report
// advise a restore, so a new gate has to choose between them with care.
static CheckReport checkFileItself(const QString& path, int rowsListed) {
    CheckReport report;
    // Set before the link is resolved, so the report still names a file when realFile throws.
    report.database = QFileInfo(path).absoluteFilePath();
    QString unresolved;
    try {
        // The file a link names (the package's db5.mdb beside the program), by its own name.
        report.database = files::realFile(path);
    } catch (const AdminError& error) {
        unresolved = error.message();
    }
    // This helper and blocked fill the shared report and return a copy of it as it stands, so a
    // version or integrity findings stored earlier travel with the refusal.
    const auto damaged = [&report](const QString& why) {
        report.status = CheckReport::Status::Damaged;
        report.damage = why;
        return report;
    };
    const auto blocked = [&report](const QString& why) {
        report.status = CheckReport::Status::Blocked;
        report.damage = why;
        return report;
    };
    if (!unresolved.isEmpty())
        return blocked(unresolved);
    // The engine refuses a link where its own files belong, and with it the database.
    const QString planted = data::engineFileLinkProblem(report.database);
    if (!planted.isEmpty())
        return blocked(planted);
    // The header is read only while no connection of this process holds the file.
    if (!data::isOpenDatabaseFile(report.database)) {
        switch (files::readHeader(report.database)) {
        case files::Header::Sqlite:
            break;
        case files::Header::Missing:
            // A file in a folder this account may not enter also looks missing, and only the errno
            // of a fresh access call tells the two apart. errno means something only after the
            // call has failed, so the order of the two conditions matters.
            if (::access(QFile::encodeName(report.database).constData(), F_OK) != 0 &&
                errno == EACCES)
                return blocked(QStringLiteral("这个账户没有进入目录 %1 的权限。数据本身可能完好,"
                                              "不需要恢复;装好的程序中,使用它的账户要加入组 "
                                              "taruvio,并注销后重新登录")
                                   .arg(nativePath(QFileInfo(report.database).absolutePath())));
            return damaged(QStringLiteral("找不到这个文件"));
        case files::Header::Directory:
            return damaged(QStringLiteral("这是一个目录,不是数据库文件"));
        case files::Header::Unreadable:
            // Tells a refusal by rights, which an administrator can mend and which says nothing
            // against the data, from other reasons why the header could not be read.
            if (::access(QFile::encodeName(report.database).constData(), R_OK) != 0 &&
                errno == EACCES)
                return blocked(unreadableBecauseOfRights(report.database));
            return damaged(QStringLiteral("没有读取这个文件的权限"));
        case files::Header::Empty:
            return damaged(QStringLiteral("这是空文件(0 字节)"));
        case files::Header::Access:
            return damaged(QStringLiteral("这是 Microsoft Access 数据库文件;请用 taruvio-admin "
                                          "import 导入它"));
        case files::Header::Other:
            return damaged(QStringLiteral("这不是数据库文件(文件头不对),或文件头已损坏"));
        }
    }
    // Opened for writing (the engine falls back to reading a file it may not write) though it
    // only reads: a reader alone could not tidy the log files away when it closes. A log a
    // killed writer left is folded in, as the program's next start would do.
    files::EngineFile file(report.database, files::EngineFile::Mode::ReadWrite);
    if (!file.isOpen())
        return damaged(QStringLiteral("数据库引擎不能打开它(%1)").arg(file.error()));
    QString error;
    // An empty list means sound only if error is empty as well: a check that could not run also
    // has no findings. That is why error is tested first.
    report.integrity = files::integrityProblems(file, ListedFindings, &error);
    if (!error.isEmpty())
        return damaged(QStringLiteral("数据库引擎不能读它(%1)").arg(error));
    if (!report.integrity.isEmpty())
        return damaged(QStringLiteral("完整性检查发现文件结构已损坏"));
    QString versionError;
    const std::optional<int> version = files::schemaVersion(file, &versionError);
    if (!version)
        return damaged(QStringLiteral("数据库引擎不能读它(%1)").arg(versionError));
    // Stored before the comparison, so a refusal for a newer format still carries the version into
    // the JSON. The comparison comes before the look at the tables because a later format may
    // arrange them differently, and would then be called damaged.
    report.version = *version;
    // The rules of a newer version are not this program's to judge.
    if (*version > data::schema::CurrentVersion)
        return blocked(data::schema::newerVersionRefusal(*version));
    const QString missing = files::missingSchemaPart(file, true);
    if (!missing.isEmpty())
        return damaged(QStringLiteral("这不是本程序的数据库:%1").arg(missing));

    // Makes the band rule callable from SQL, with the score and the remark as its two arguments.
    // It belongs to this connection and is not stored in the file, so it has to be registered
    // after each opening and before checkData runs.
    if (sqlite3_create_function_v2(file.handle(), "taruvio_remark_fits", 2,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, remarkFits, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        return damaged(QStringLiteral("不能检查成绩的分数段(%1)")
                           .arg(files::engineReason(sqlite3_errcode(file.handle()))));
    // One read over every query, so the findings describe one moment of a file in use.
    file.exec(QStringLiteral("BEGIN"));
    try {
        FileSource source(file);
        checkData(source, Dialect::file(), report, rowsListed);
        checkFileHistory(file.handle(), report.database, report, rowsListed);
    } catch (const QString& why) {
        // The problems found up to the failure are dropped, since a partial list would read as if
        // everything else had been checked.
        report.problems.clear();
        return damaged(QStringLiteral("读取数据时出错(%1)").arg(why));
    }
    // Nothing was changed by the queries, so this merely ends the shared read.
    file.exec(QStringLiteral("COMMIT"));
    report.status =
        report.problems.isEmpty() ? CheckReport::Status::Clean : CheckReport::Status::Problems;
    return report;
}

// A damaged file is restored from the newest backup: check says which files of the folder
// would not do.
CheckReport checkDatabase(const QString& path, int rowsListed) {
    CheckReport report = checkFileItself(path, rowsListed);
    // report.database is by now the resolved file, so the folder looked at is beside the real
    // database and not beside a link. For a Blocked file the folder name stays empty, and
    // checkJson then leaves out its backup fields.
    if (report.status != CheckReport::Status::Blocked) {
        report.backupsFolder = defaultBackupDirectory(report.database);
        report.notBackups = backupsNotCounted(report.backupsFolder);
    }
    return report;
}

namespace {

// The server's own view of this connection (pg_stat_ssl), and what the mode in effect checked.
CheckTls connectionSecurity(QSqlDatabase db, const data::ServerConfig& server) {
    // Returns early if the server gives no answer about this connection. known is set only after a
    // row was read, so a failed query is not mistaken for an unencrypted connection.
    CheckTls tls;
    tls.sslMode = data::sslModeInEffect(server);
    tls.loopback = data::isLoopbackHost(server.host);
    QSqlQuery q(db);
    if (!q.exec(
            QStringLiteral("SELECT ssl, version FROM pg_stat_ssl WHERE pid = pg_backend_pid()")) ||
        !q.next())
        return tls;
    tls.known = true;
    tls.encrypted = q.value(0).toBool();
    tls.version = q.value(1).toString();
    if (!tls.encrypted)
        return tls;
    // verify-full is tested first because a root certificate can be named along with it, and the
    // second test would then report the weaker Authority. With require and a named root
    // certificate the result is Authority: the chain was checked, the host name was not.
    if (tls.sslMode == QLatin1String("verify-full"))
        tls.identity = CheckTls::Identity::Name;
    // libpq checks the chain under require and prefer too once a root certificate is named.
    else if (tls.sslMode == QLatin1String("verify-ca") || !server.sslRootCert.isEmpty())
        tls.identity = CheckTls::Identity::Authority;
    return tls;
}

// Meant for a result whose known is set, which describeCheck tests first. Otherwise the first
// branch would claim a lack of encryption that nobody had observed.
QString describeTls(const CheckTls& tls) {
    if (!tls.encrypted)
        return tls.loopback
                   ? QStringLiteral("连接:没有加密(sslmode=%1);服务器在本机上,数据不经过网络。")
                         .arg(tls.sslMode)
                   : QStringLiteral("连接:没有加密(sslmode=%1):数据和密码以明文经过网络。"
                                    "请管理员在服务器上启用 ssl,再去掉 sslmode=disable。")
                         .arg(tls.sslMode);
    switch (tls.identity) {
    case CheckTls::Identity::Name:
        return QStringLiteral("连接:已加密(%1),服务器的身份已验证(sslmode=verify-full:证书由"
                              "信任的根证书签发,证书上的名字就是 url 中的主机)。")
            .arg(tls.version);
    case CheckTls::Identity::Authority:
        return QStringLiteral("连接:已加密(%1),服务器的证书由信任的根证书签发,但没有核对证书上"
                              "的名字(sslmode=%2);要核对,请用 sslmode=verify-full。")
            .arg(tls.version, tls.sslMode);
    case CheckTls::Identity::Unverified:
        break;
    }
    return QStringLiteral("连接:已加密(%1),但没有验证服务器的身份(sslmode=%2):冒充服务器的人"
                          "仍能截获连接。要验证,请写上 sslrootcert(签发服务器证书的根证书),"
                          "sslmode 随之为 verify-full。")
        .arg(tls.version, tls.sslMode);
}

} // namespace

namespace {

// What the clerks' password could spoil in the set-up itself, beyond the rights
// clerkRightsProblems reads: rows numbered ahead of a table's identity, role and database
// settings that would change every program's session, a set-up where the programs can only
// sign in as the owner, and large objects, which the program never makes.
void checkServerSetUp(QSqlDatabase db, Source& source, CheckReport& report, int listed) {
    // Adds a finding that has no table rows to show. Its text carries the details, and total is
    // whatever the caller counts: settings, sessions or objects.
    const auto problem = [&report](const QString& kind, const QString& description,
                                   qint64 total) {
        report.problems << CheckProblem{kind, description, total, {}};
    };
    // Writes a text as an SQL string literal by doubling its single quotes, so O'Brien becomes
    // 'O''Brien'. The text is taken by value because replace changes it in place.
    const auto literal = [](QString text) {
        return QLatin1Char('\'') + text.replace(QLatin1Char('\''), QLatin1String("''")) +
               QLatin1Char('\'');
    };
    const QString id = data::schema::RowIdColumn;

    // The identity's next number; a row at or after it was numbered by hand (OVERRIDING SYSTEM
    // VALUE), and the save that reaches its number will fail.
    struct Numbered {
        QString table;
        QStringList names;
    };
    // The names are quoted further down, and PostgreSQL folds unquoted names to lower case but not
    // quoted ones. The account column is therefore written username here, although checkData can
    // write UserName without quotes.
    QList<Numbered> tables = {
        {data::schema::Students, {QStringLiteral("学号"), QStringLiteral("名字")}},
        {data::schema::Courses, {QStringLiteral("课程号"), QStringLiteral("课程名称")}},
        {data::schema::Grades, {QStringLiteral("学号"), QStringLiteral("课程号")}},
        {data::schema::SuperUsers, {QStringLiteral("username")}},
    };
    const Dialect dialect = Dialect::server();
    // The history table is added only if it exists. A query on a missing table would throw and
    // turn the whole check into Damaged.
    if (source.count(dialect.hasHistory) > 0)
        tables << Numbered{data::history::Table,
                           {QStringLiteral("时间"), QStringLiteral("用户"), QStringLiteral("表名"),
                            QStringLiteral("操作")}};
    Checker check(source, dialect, listed);
    for (const Numbered& table : tables) {
        const QString quoted = data::quoteIdentifier(table.table);
        QString sequence;
        // pg_get_serial_sequence reads its first argument as an identifier, so the quoted table
        // name goes inside the literal, while the second is taken as a plain column name. A column
        // without a sequence gives Null, and the table is then skipped.
        source.each(QStringLiteral("SELECT pg_get_serial_sequence(%1, %2)")
                        .arg(literal(quoted), literal(id)),
                    [&sequence](const QVariantList& row) {
                        sequence = row.value(0).toString();
                        return false;
                    });
        if (sequence.isEmpty())
            continue;
        qint64 next = 0;
        // last_value is the number handed out last if is_called is true, and otherwise the one to
        // be handed out next. With 41 already used and a step of 1 the next is 42, so a row
        // numbered 50 is reported and row 41 is not. The sequence name comes back from the server
        // already quoted where needed, so it goes into FROM unchanged.
        source.each(QStringLiteral("SELECT CASE WHEN s.is_called THEN s.last_value + q.seqincrement "
                                   "ELSE s.last_value END FROM %1 s, pg_sequence q WHERE "
                                   "q.seqrelid = %2::regclass")
                        .arg(sequence, literal(sequence)),
                    [&next](const QVariantList& row) {
                        next = row.value(0).toLongLong();
                        return false;
                    });
        QStringList columns;
        for (const QString& name : table.names)
            columns << data::quoteIdentifier(name);
        check.kind(report, QStringLiteral("row_ids_ahead"),
                   QStringLiteral("表“%1”中有行的编号(%2)不小于服务器下一个要给的编号 %3:这些行不是"
                                  "由服务器编号的,而是有人直接写进数据库时自己定的编号(例如用"
                                  "职员角色的密码 INSERT … OVERRIDING SYSTEM VALUE)。以后的保存"
                                  "一碰到这些编号就会失败。请先看看这些行是否该留下,再以所有者"
                                  "运行 SELECT setval(pg_get_serial_sequence('%4', '%2'), "
                                  "(SELECT max(%2) FROM %4));,并以所有者运行 taruvio-admin init "
                                  "--server 地址 --clerks 职员角色,收回自己定编号的权限")
                       .arg(table.table, id)
                       .arg(next)
                       .arg(quoted),
                   {{table.table, table.names, columns.join(QLatin1String(", ")),
                     QStringLiteral("FROM %1 WHERE %2 >= %3").arg(quoted, id).arg(next)}});
    }

    const QString owner = tablesOwner(db);
    // A history row neither the server's trigger nor the owner's tool wrote: added directly by
    // a role that held INSERT on the table, perhaps naming someone else.
    bool writerColumn = false;
    // Looks for the writer column first, because the query below names it and would fail on a
    // history table that lacks it.
    source.each(QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE table_schema "
                               "= current_schema() AND table_name = %1 AND column_name = %2")
                    .arg(literal(data::history::Table), literal(data::history::ServerWriterColumn)),
                [&writerColumn](const QVariantList& row) {
                    writerColumn = row.value(0).toLongLong() > 0;
                    return false;
                });
    // Two writers are expected: 'trigger', and 'role:' followed by the owner of the tables. With
    // an owner named admin, a row marked role:admin passes and one marked role:clerk is reported.
    if (writerColumn)
        check.kind(report, QStringLiteral("history_not_by_trigger"),
                   QStringLiteral("修改记录中有行不是服务器的触发器写的,也不是所有者(管理工具)写的,"
                                  "而是别的角色直接添加的,可能是伪造的:它写的用户、时间和内容都"
                                  "不可信。请查明是谁给了那个角色添加修改记录的权限,再以所有者运行 "
                                  "taruvio-admin init --server 地址 --clerks 职员角色 收回它"),
                   {{data::history::Table,
                     {QStringLiteral("时间"), QStringLiteral("用户"), QStringLiteral("操作"),
                      data::history::ServerWriterColumn},
                     QStringLiteral("时间, 用户, 操作, %1").arg(data::history::ServerWriterColumn),
                     QStringLiteral("FROM 修改记录 WHERE %1 <> 'trigger' AND %1 <> %2")
                         .arg(data::history::ServerWriterColumn,
                              literal(QStringLiteral("role:") + owner))}});

    // Settings the server gives a session of these roles in this database before the program
    // sends anything (ALTER ROLE … SET, ALTER DATABASE … SET). The program and the tool give
    // their own at the start; older programs and other tools get these.
    const QStringList clerks = clerkRoles(db);
    // Kept in lower case because the name in each setting is lowered before the look-up:
    // PostgreSQL spells some names in mixed case, such as DateStyle.
    static const QStringList spoiling = {
        QStringLiteral("search_path"),
        QStringLiteral("default_transaction_read_only"),
        QStringLiteral("statement_timeout"),
        QStringLiteral("lock_timeout"),
        QStringLiteral("idle_in_transaction_session_timeout"),
        QStringLiteral("idle_session_timeout"),
        QStringLiteral("standard_conforming_strings"),
        QStringLiteral("datestyle"),
        QStringLiteral("extra_float_digits"),
        QStringLiteral("session_replication_role"),
        QStringLiteral("role"),
    };
    // Settings that one kind of command can reset together: those of a single role, or of all
    // roles, either in this database or everywhere. Each scope becomes one finding.
    struct Scope {
        QString role; // empty: every role
        bool inDatabase = false;
        QStringList settings;
    };
    QList<Scope> scopes;
    // In pg_db_role_setting a zero role means all roles and a zero database all databases. The
    // left join finds no role for zero, so coalesce turns it into an empty name. unnest gives one
    // row for each name=value entry, and settings made for other databases are left out.
    source.each(
        QStringLiteral(
            "SELECT coalesce(r.rolname, ''), s.setdatabase <> 0, c FROM pg_db_role_setting s "
            "LEFT JOIN pg_roles r ON r.oid = s.setrole CROSS JOIN unnest(s.setconfig) c WHERE "
            "(s.setdatabase = 0 OR s.setdatabase = (SELECT oid FROM pg_database WHERE datname = "
            "current_database())) ORDER BY s.setrole <> 0, r.rolname, s.setdatabase, c"),
        [&](const QVariantList& row) {
            const QString role = row.value(0).toString();
            const QString setting = row.value(2).toString();
            const QString name = setting.section(QLatin1Char('='), 0, 0).toLower();
            if (!spoiling.contains(name) ||
                !(role.isEmpty() || role == owner || clerks.contains(role)))
                return true;
            const bool inDatabase = row.value(1).toBool();
            // Compares with the last scope only, which works because the query sorts by role and
            // then by database. Without that order one role could end up in several findings.
            if (scopes.isEmpty() || scopes.last().role != role ||
                scopes.last().inDatabase != inDatabase)
                scopes << Scope{role, inDatabase, {}};
            scopes.last().settings << setting;
            return true;
        });
    const QString database = data::quoteIdentifier(db.databaseName());
    // Words the finding and builds the matching reset commands, as a RESET must name the same role
    // and database the setting was made for. An entry statement_timeout=5 of the role clerk, made
    // for all databases, gives ALTER ROLE "clerk" RESET statement_timeout.
    for (const Scope& scope : scopes) {
        QString where;
        QString reset;
        QStringList names;
        for (const QString& setting : scope.settings)
            names << setting.section(QLatin1Char('='), 0, 0);
        if (scope.role.isEmpty()) {
            where = scope.inDatabase ? QStringLiteral("数据库 %1 本身").arg(db.databaseName())
                                     : QStringLiteral("服务器上所有角色(ALTER ROLE ALL)");
            for (const QString& name : names)
                reset += scope.inDatabase
                             ? QStringLiteral("ALTER DATABASE %1 RESET %2; ").arg(database, name)
                             : QStringLiteral("ALTER ROLE ALL RESET %1; ").arg(name);
        } else {
            const QString who = scope.role == owner ? QStringLiteral("所有者")
                                                    : QStringLiteral("职员的角色");
            where = scope.inDatabase ? QStringLiteral("%1“%2”在数据库 %3 中")
                                           .arg(who, scope.role, db.databaseName())
                                     : QStringLiteral("%1“%2”").arg(who, scope.role);
            for (const QString& name : names)
                reset += scope.inDatabase
                             ? QStringLiteral("ALTER ROLE %1 IN DATABASE %2 RESET %3; ")
                                   .arg(data::quoteIdentifier(scope.role), database, name)
                             : QStringLiteral("ALTER ROLE %1 RESET %2; ")
                                   .arg(data::quoteIdentifier(scope.role), name);
        }
        problem(QStringLiteral("session_settings"),
                QStringLiteral("%1有会话设置 %2:它们改变这些连接的搜索路径、只读、时限或数值的"
                               "写法,能让各台电脑都不能保存或找不到表。本程序和 taruvio-admin "
                               "在每个连接开始时给出自己的设置,不受其影响,但更早版本的程序和"
                               "别的工具仍然受影响;这样的设置多半是拿到这个角色的密码的人加上"
                               "的。请服务器的超级用户运行 %3")
                    .arg(where, scope.settings.join(QStringLiteral("、")), reset.trimmed()),
                scope.settings.size());
    }

    // Sessions of the program signed in right now as the owner or a superuser, which may do
    // anything: drop the tables, read the hashes, rewrite the history.
    QStringList signedIn;
    qint64 sessions = 0;
    // Finds the program's sessions by the application name they announce and leaves out the
    // check's own connection. There is one row per role, so the text lists roles with their counts
    // while sessions adds up the connections.
    source.each(
        QStringLiteral("SELECT a.usename, count(*) FROM pg_stat_activity a JOIN pg_roles r ON "
                       "r.oid = a.usesysid WHERE a.datname = current_database() AND "
                       "a.application_name = %1 AND a.pid <> pg_backend_pid() AND "
                       "(r.rolsuper OR r.rolname = %2) GROUP BY a.usename ORDER BY a.usename")
            .arg(literal(data::ProgramApplicationName), literal(owner)),
        [&](const QVariantList& row) {
            signedIn << QStringLiteral("“%1”%2 个").arg(row.value(0).toString(),
                                                       row.value(1).toString());
            sessions += row.value(1).toLongLong();
            return true;
        });
    // Without a clerks' role every PC signs in so, whether one is connected now or not.
    if (clerks.isEmpty())
        problem(QStringLiteral("no_clerks_role"),
                QStringLiteral("服务器上没有职员的角色:除了表的所有者“%1”和服务器的超级用户,没有"
                               "哪个角色能使用这些表(这个数据库是不带 --clerks 建立或迁移的),"
                               "各台电脑因此都以所有者或超级用户登录,而它们什么都能做(删表、读出"
                               "密码的散列值、改写修改记录)。请建立职员的角色(createuser "
                               "--pwprompt clerk),以所有者运行 taruvio-admin init --server 地址 "
                               "--user %1 --clerks clerk,再把各台电脑 taruvio.conf 中的 user "
                               "改为它,并从它们的 ~/.pgpass 中去掉所有者的密码(见 "
                               "docs/server.md)")
                    .arg(owner),
                1);
    // Skipped when there is no clerks' role, since the finding above already covers that case and
    // this text would have no role to recommend.
    if (sessions > 0 && !clerks.isEmpty())
        problem(QStringLiteral("program_as_owner"),
                QStringLiteral("现在有本程序的连接不是以职员的角色,而是以表的所有者或服务器的超级用户"
                               "登录的(%1):那些电脑上的人什么都能做。请把那些电脑 taruvio.conf "
                               "中的 user 改为职员的角色(%2),并从它们的 ~/.pgpass 中去掉所有者"
                               "的密码")
                    .arg(signedIn.join(QStringLiteral("、")), clerks.join(QStringLiteral("、"))),
                sessions);

    // The program keeps nothing in large objects; any role may make them, and only their
    // owner or a superuser may remove them.
    QStringList objects;
    qint64 total = 0;
    // All objects are counted but only the first ones are named. With a limit of 5 and 8 objects,
    // five appear with their owners, 等 is appended, and the total says 8.
    source.each(QStringLiteral("SELECT m.oid::bigint, coalesce(r.rolname, '') FROM "
                               "pg_largeobject_metadata m LEFT JOIN pg_roles r ON r.oid = "
                               "m.lomowner ORDER BY m.oid"),
                [&](const QVariantList& row) {
                    if (objects.size() < listed)
                        objects << QStringLiteral("%1(属于“%2”)")
                                       .arg(row.value(0).toString(), row.value(1).toString());
                    ++total;
                    return true;
                });
    if (total > 0)
        problem(QStringLiteral("large_objects"),
                QStringLiteral("数据库中有 %1 个大对象(large object):%2%3。本程序从不使用大对象,"
                               "它们多半是有人用某个角色的密码直接建的,占着服务器的磁盘;只有它的"
                               "主人或服务器的超级用户能删除。请服务器的超级用户在这个数据库中"
                               "运行 SELECT lo_unlink(oid) FROM pg_largeobject_metadata;")
                    .arg(total)
                    .arg(objects.join(QStringLiteral("、")),
                         total > objects.size() ? QStringLiteral("等") : QString()),
                total);
}

} // namespace

// Connects, notes how the connection is secured, then checks version, tables, data, rights and
// set-up in one snapshot. Each step needs the ones before it, so the first failure ends the check.
// Failures here are all reported as Damaged, which describeFindings words for a server as "cannot
// be checked", without advice to restore.
CheckReport checkServer(const data::ServerConfig& server, int rowsListed) {
    CheckReport report;
    report.database = server.url();
    report.onServer = true;
    // Unlike its namesake for files, this one also drops the problems found so far, because a
    // later step can fail after checkData has already added some.
    const auto damaged = [&report](const QString& why) {
        report.status = CheckReport::Status::Damaged;
        report.damage = why;
        report.problems.clear();
        return report;
    };
    // Declared before the database handle, the snapshot query and its guard, so it is destroyed
    // after them and the closing ROLLBACK still has an open connection.
    std::unique_ptr<data::Connection> connection;
    try {
        connection = connectServer(server);
    } catch (const AdminError& error) {
        return damaged(error.message());
    }
    QSqlDatabase db = connection->session()->database();
    // Asked before the transaction starts: a failed statement inside one would make PostgreSQL
    // refuse all that follow. It also means the connection's security is reported even if a later
    // step fails.
    report.tls = connectionSecurity(db, server);
    // Every query reads one moment of a database the clerks keep changing; nothing is written.
    QSqlQuery snapshot(db);
    if (!snapshot.exec(QStringLiteral("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY")))
        return damaged(
            QStringLiteral("读取数据时出错(%1)").arg(serverErrorText(snapshot.lastError())));
    // Ends the transaction on each way out, including the many early returns. Nothing was written,
    // so a rollback loses nothing.
    struct End {
        QSqlQuery& q;
        ~End() { q.exec(QStringLiteral("ROLLBACK")); }
    } end{snapshot};
    try {
        report.version = serverSchemaVersion(db);
        // Compared before the tables are examined, so a server with a newer format is refused for
        // its version and not for tables that look wrong to this program.
        if (report.version > data::schema::CurrentVersion)
            return damaged(data::schema::newerVersionRefusal(report.version));
        const QString missing = serverSchemaProblem(db);
        if (!missing.isEmpty())
            return damaged(QStringLiteral("这不是本程序的数据库:%1").arg(missing));
    } catch (const AdminError& error) {
        return damaged(error.message());
    }
    try {
        ServerSource source(db);
        checkData(source, Dialect::server(), report, rowsListed);
    } catch (const QString& why) {
        return damaged(QStringLiteral("读取数据时出错(%1)").arg(why));
    }
    // Who could make themselves a super user or take the tables away counts as a problem too.
    try {
        // Each sentence becomes an entry of its own with a total of 1, so the same kind can appear
        // several times in the report. Readers of the JSON must not treat kind as unique.
        const QStringList rights = clerkRightsProblems(db);
        for (const QString& right : rights)
            report.problems << CheckProblem{QStringLiteral("clerk_rights"), right, 1, {}};
        for (const QString& locked : lockedSignIns(db))
            report.problems << CheckProblem{QStringLiteral("sign_in_locked"), locked, 1, {}};
    } catch (const AdminError& error) {
        return damaged(error.message());
    }
    try {
        ServerSource source(db);
        checkServerSetUp(db, source, report, rowsListed);
    } catch (const QString& why) {
        // Two kinds of failure are caught here: queries through the Source throw a plain QString,
        // the server helpers an AdminError. Both end the check as Damaged.
        return damaged(QStringLiteral("读取数据时出错(%1)").arg(why));
    } catch (const AdminError& error) {
        return damaged(error.message());
    }
    report.status =
        report.problems.isEmpty() ? CheckReport::Status::Clean : CheckReport::Status::Problems;
    return report;
}

// 0 for no problems, 1 for problems in the data, 2 when the database could not be judged or is
// damaged. checkJson writes the same number, so scripts see one answer in both places.
int checkExitCode(const CheckReport& report) {
    switch (report.status) {
    case CheckReport::Status::Clean:
        return 0;
    case CheckReport::Status::Problems:
        return 1;
    case CheckReport::Status::Damaged:
    case CheckReport::Status::Blocked:
        break;
    }
    return 2;
}

namespace {

// Called only for versions from 1 up to the current one, so the second sentence is about an older
// format.
QString versionLine(int version) {
    if (version == data::schema::CurrentVersion)
        return QStringLiteral("数据库的格式是第 %1 版,是本程序的版本。").arg(version);
    return QStringLiteral("数据库的格式是第 %1 版(本程序的是第 %2 版);本程序照常读它,"
                          "超级用户第一次保存时先备份再升级,也可以用 taruvio-admin upgrade 升级。")
        .arg(version)
        .arg(data::schema::CurrentVersion);
}

// The tests run from special to general: the server's own wordings for Damaged and Clean come
// first, and whatever is left at the end has the status Problems. The first line must stand on its
// own as a summary, because checkJson uses it as its message.
QString describeFindings(const CheckReport& report) {
    QStringList lines;
    const QString file = report.onServer ? report.database : nativePath(report.database);
    if (report.onServer && report.status == CheckReport::Status::Damaged) {
        QString why = report.damage;
        // The sentence below adds its own full stop, so one already at the end of the reason is
        // removed to avoid two in a row.
        if (why.endsWith(QStringLiteral("。")))
            why.chop(1);
        return QStringLiteral("服务器数据库 %1 不能检查:%2。").arg(file, why);
    }
    if (report.onServer && report.status == CheckReport::Status::Clean)
        return QStringLiteral("服务器数据库 %1 完好:表结构正确,数据中没有发现问题。").arg(file);
    if (report.status == CheckReport::Status::Blocked) {
        QString why = report.damage;
        if (why.endsWith(QStringLiteral("。")))
            why.chop(1);
        return QStringLiteral("数据库 %1 现在不能检查:%2。").arg(file, why);
    }
    if (report.status == CheckReport::Status::Damaged) {
        lines << QStringLiteral("数据库 %1 已损坏或不能读取:%2。").arg(file, report.damage);
        for (const QString& finding : report.integrity)
            lines << QStringLiteral("  ") + finding;
        lines << QStringLiteral("请不要继续使用这个文件。可以用 taruvio-admin restore 从备份恢复"
                                "(备份通常在数据库旁的 backups 目录中)。");
        return lines.join(QLatin1Char('\n'));
    }
    if (report.status == CheckReport::Status::Clean)
        return QStringLiteral("数据库 %1 完好:完整性检查通过,数据中没有发现问题。").arg(file);
    // Adds up the totals of all kinds, so a row with two different problems counts twice.
    qint64 total = 0;
    for (const CheckProblem& problem : report.problems)
        total += problem.total;
    lines << (report.onServer
                  ? QStringLiteral("服务器数据库 %1 的表结构正确,但数据中发现 %2 类问题,共 %3 处:")
                  : QStringLiteral("数据库 %1 的完整性检查通过,但数据中发现 %2 类问题,共 %3 处:"))
                 .arg(file)
                 .arg(report.problems.size())
                 .arg(total);
    for (const CheckProblem& problem : report.problems) {
        lines << QString();
        lines << QStringLiteral("%1 — 共 %2 处:").arg(problem.description).arg(problem.total);
        for (const CheckRow& row : problem.rows)
            lines << QStringLiteral("  ") + rowText(row);
        // A finding about the file as a whole (its triggers) names no rows.
        if (!problem.rows.isEmpty() && problem.total > problem.rows.size())
            lines << QStringLiteral("  …… 另有 %1 处没有列出")
                         .arg(problem.total - problem.rows.size());
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// Joins the parts in a fixed order: findings, version, backups that do not count, connection. The
// version line is left out unless the check ran to its end, since a refusal for a newer format
// already speaks of the version.
QString describeCheck(const CheckReport& report) {
    QString findings = describeFindings(report);
    if (report.version > 0 && report.version <= data::schema::CurrentVersion &&
        (report.status == CheckReport::Status::Clean ||
         report.status == CheckReport::Status::Problems))
        findings += QLatin1Char('\n') + versionLine(report.version);
    if (!report.notBackups.isEmpty())
        findings += QLatin1Char('\n') + describeNotCounted(report.backupsFolder, report.notBackups);
    return report.tls.known ? findings + QLatin1Char('\n') + describeTls(report.tls) : findings;
}

QByteArray checkJson(const CheckReport& report) {
    QJsonObject root;
    root.insert(QStringLiteral("database"), report.database);
    root.insert(QStringLiteral("server"), report.onServer);
    // Indexed by the value of the enum, so the words must stay in the order of
    // CheckReport::Status. A new or moved status needs the same change here.
    static const char* const statuses[] = {"clean", "problems", "damaged", "blocked"};
    root.insert(QStringLiteral("status"), QLatin1String(statuses[int(report.status)]));
    root.insert(QStringLiteral("exit_code"), checkExitCode(report));
    // The field is left out when no version was read, so a reader has to allow for its absence.
    if (report.version > 0)
        root.insert(QStringLiteral("schema_version"), report.version);
    root.insert(QStringLiteral("message"), describeCheck(report).section(QLatin1Char('\n'), 0, 0));
    // These two fields exist only for a check that did not finish. The problems list below is
    // written in each case and may be empty.
    if (report.status == CheckReport::Status::Damaged ||
        report.status == CheckReport::Status::Blocked) {
        root.insert(QStringLiteral("damage"), report.damage);
        root.insert(QStringLiteral("integrity"), QJsonArray::fromStringList(report.integrity));
    }
    QJsonArray problems;
    for (const CheckProblem& problem : report.problems) {
        QJsonArray rows;
        for (const CheckRow& row : problem.rows) {
            QJsonArray numbers;
            for (qint64 n : row.rows)
                numbers << n;
            // The values are keyed by column name, so two equal names in one Query would overwrite
            // each other. That is why the course name from the other table is listed under a name
            // of its own.
            QJsonObject values;
            for (const auto& [name, value] : row.values)
                values.insert(name, jsonValue(value));
            rows << QJsonObject{{QStringLiteral("table"), row.table},
                                {QStringLiteral("rows"), numbers},
                                {QStringLiteral("values"), values}};
        }
        problems << QJsonObject{{QStringLiteral("kind"), problem.kind},
                                {QStringLiteral("description"), problem.description},
                                {QStringLiteral("total"), problem.total},
                                {QStringLiteral("rows"), rows}};
    }
    root.insert(QStringLiteral("problems"), problems);
    // The folder is set for a file that was not Blocked and stays empty for a server. Where the
    // fields do appear, an empty list means that no file in the folder was found wanting.
    if (!report.backupsFolder.isEmpty()) {
        QJsonArray notBackups;
        for (const NotABackup& file : report.notBackups)
            notBackups << QJsonObject{{QStringLiteral("file"), file.name},
                                      {QStringLiteral("reason"), file.reason}};
        root.insert(QStringLiteral("backups_folder"), report.backupsFolder);
        root.insert(QStringLiteral("backups_not_counted"), notBackups);
    }
    if (report.tls.known) {
        // Also indexed by an enum: the order must follow CheckTls::Identity, with Unverified
        // written as none.
        static const char* const identities[] = {"none", "authority", "name"};
        root.insert(QStringLiteral("connection"),
                    QJsonObject{{QStringLiteral("encrypted"), report.tls.encrypted},
                                {QStringLiteral("tls_version"), report.tls.version},
                                {QStringLiteral("sslmode"), report.tls.sslMode},
                                {QStringLiteral("verified"),
                                 QLatin1String(identities[int(report.tls.identity)])}});
    }
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace admin
