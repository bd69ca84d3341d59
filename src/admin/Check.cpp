/*
 * Examines a database in stages and gathers the result in one CheckReport: file header, opening,
 * integrity, schema, then queries for contradictory data. The first stage that fails ends the
 * check as Damaged, so the data queries run only on a sound file with the expected tables. Those
 * queries go through Checker, which counts each kind of problem in full but lists a limited number
 * of rows. The remaining functions turn the finished report into an exit code, text or JSON
 * without touching the database again.
 */
#include "admin/Check.h"

#include "admin/EngineFile.h"
#include "data/OpenFiles.h"
#include "grades/GradeBands.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sqlite3.h>

namespace admin {

using files::nativePath;

namespace {

// Findings of the engine's check listed for a damaged file.
constexpr int ListedFindings = 20;

// The program's own band rule, as the engine calls it for each scored row: whether the remark
// is the band word of the score.
void remarkFits(sqlite3_context* context, int, sqlite3_value** arguments) {
    // Called only once the remark is known not to be NULL. The text is fetched before its length
    // because fetching may convert the value, and the length must be that of the converted text.
    const auto remark = [&] {
        const unsigned char* text = sqlite3_value_text(arguments[1]);
        return text ? QString::fromUtf8(reinterpret_cast<const char*>(text),
                                        sqlite3_value_bytes(arguments[1]))
                    : QString();
    };
    // Stays false for a score that is neither a number nor text, such as a blob, so such a row is
    // reported as a mismatch.
    bool fits = false;
    switch (sqlite3_value_type(arguments[0])) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT: {
        const std::optional<QString> word = grades::bandWord(sqlite3_value_double(arguments[0]));
        // The type is tested before remark() asks for text, since SQLite leaves a value's type
        // undefined after a conversion. A score without a band word fits no remark.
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
    sqlite3_result_int(context, fits ? 1 : 0);
}

// NULL, '' and a run of spaces all count as empty, so for each value exactly one of nonEmpty() and
// empty() holds. The column goes into the SQL as it stands and must be a fixed name, not input.
QString nonEmpty(const QString& column) {
    return QStringLiteral("trim(coalesce(%1, '')) <> ''").arg(column);
}

QString empty(const QString& column) {
    return QStringLiteral("trim(coalesce(%1, '')) = ''").arg(column);
}

// One SELECT in pieces, so that Checker can build both the count and the listing from the same
// FROM part. select must yield one column for each entry of names, in the same order; with no
// names it still needs a placeholder such as NULL to keep the SQL valid.
struct Query {
    QString table;        // the table the rows are of
    QStringList names;    // the identifying columns shown, in the order selected
    QString select;       // what each row selects after its row number(s)
    QString from;         // FROM ... WHERE ... of the rows with the problem
    bool grouped = false; // the rows come as groups: the first column is their row numbers
};

// Holds the file by reference, so the file must outlive it. A query that fails throws the engine's
// message as a QString, which checkDatabase() catches.
class Checker {
public:
    Checker(files::EngineFile& file, int listed) : m_file(file), m_listed(listed) {}

    // Runs each query of one kind of problem and adds it to the report when any row has it.
    void kind(CheckReport& report, const QString& kind, const QString& description,
              const QList<Query>& queries) {
        CheckProblem problem{kind, description, 0, {}};
        for (const Query& query : queries) {
            // A grouped query is counted from outside, because count(*) beside GROUP BY would give
            // one number per group. If one number is used by three rows and another by two, the
            // total is 2 groups, not 5 rows.
            const QString counted =
                query.grouped ? QStringLiteral("SELECT count(*) FROM (SELECT 1 %1)").arg(query.from)
                              : QStringLiteral("SELECT count(*) %1").arg(query.from);
            const auto count = m_file.rows(counted);
            if (!count)
                throw m_file.error();
            const qint64 total = count->value(0).value(0).toLongLong();
            problem.total += total;
            // The limit is shared by all queries of a kind: with 20 allowed and 15 rows found by
            // the first, the second may list 5. The total still grows past it. Stopping at zero or
            // below also matters because SQLite takes a negative LIMIT as no limit.
            const int room = m_listed - int(problem.rows.size());
            if (total == 0 || room <= 0)
                continue;
            // The select and from parts are filled in together and the limit afterwards, so
            // neither part may contain a % place mark of its own. Ordering by rowid makes the
            // listed rows the earliest ones; a group is placed by its first row.
            const QString listing =
                query.grouped
                    ? QStringLiteral(
                          "SELECT group_concat(rowid), %1 %2 ORDER BY min(rowid) LIMIT %3")
                    : QStringLiteral("SELECT rowid, %1 %2 ORDER BY rowid LIMIT %3");
            const auto rows = m_file.rows(listing.arg(query.select, query.from).arg(room));
            if (!rows)
                throw m_file.error();
            for (const QVariantList& row : *rows) {
                CheckRow found;
                found.table = query.table;
                if (query.grouped) {
                    for (const QString& id : row.value(0).toString().split(QLatin1Char(',')))
                        found.rows << id.toLongLong();
                    // group_concat promises no order, so row numbers that arrive as 12,3,7 are
                    // sorted as numbers to 3, 7, 12.
                    std::sort(found.rows.begin(), found.rows.end());
                } else {
                    found.rows << row.value(0).toLongLong();
                }
                // Column 0 holds the row number or numbers, so name c belongs to column c + 1.
                for (int c = 0; c < query.names.size(); ++c)
                    found.values.append({query.names.at(c), row.value(c + 1)});
                problem.rows << found;
            }
        }
        // Decided by the total, not by the listed rows: a kind is reported even when the limit
        // left no room to list any.
        if (problem.total > 0)
            report.problems << problem;
    }

private:
    files::EngineFile& m_file;
    int m_listed;
};

// The order of the calls is the order of the kinds in the report. One row can appear under several
// kinds, as when both its student and its course are missing.
void checkData(files::EngineFile& file, CheckReport& report, int listed) {
    Checker check(file, listed);
    const QString grades = QStringLiteral("FROM 学生与课程 g WHERE ");
    const QString gradeColumns = QStringLiteral("g.学号, g.课程号");
    const QStringList gradeNames = {QStringLiteral("学号"), QStringLiteral("课程号")};

    // An empty number is left to the empty-key kind. NOT EXISTS is used because NOT IN would match
    // nothing as soon as one student row had a NULL number.
    check.kind(
        report, QStringLiteral("grade-student-missing"),
        QStringLiteral("成绩记录的学号在表“学生”中没有"),
        {{QStringLiteral("学生与课程"), gradeNames, gradeColumns,
          grades + nonEmpty(QStringLiteral("g.学号")) +
              QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM 学生 s WHERE s.学号 = g.学号)")}});
    check.kind(
        report, QStringLiteral("grade-course-missing"),
        QStringLiteral("成绩记录的课程号在表“课程”中没有"),
        {{QStringLiteral("学生与课程"), gradeNames, gradeColumns,
          grades + nonEmpty(QStringLiteral("g.课程号")) +
              QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM 课程 c WHERE c.课程号 = g.课程号)")}});
    // Needs taruvio_remark_fits registered on this connection beforehand. Rows without a score are
    // skipped whatever their remark says, while a score with a NULL remark is reported.
    check.kind(report, QStringLiteral("remark-mismatch"),
               QStringLiteral("成绩和备注不匹配:备注不是成绩所在分数段的评语(优异、良好、中等、"
                              "及格、不及格),或成绩超过 100"),
               {{QStringLiteral("学生与课程"),
                 gradeNames + QStringList{QStringLiteral("成绩"), QStringLiteral("备注")},
                 QStringLiteral("g.学号, g.课程号, g.成绩, g.备注"),
                 grades + QStringLiteral(
                              "g.成绩 IS NOT NULL AND NOT taruvio_remark_fits(g.成绩, g.备注)")}});
    // Only scored rows are grouped, so one scored record beside an unscored one for the same
    // course is no problem; two scored ones make one finding that carries both row numbers.
    check.kind(report, QStringLiteral("several-scored-grades"),
               QStringLiteral("同一名学生的同一门课程有不止一条有成绩的记录"),
               {{QStringLiteral("学生与课程"), gradeNames, QStringLiteral("学号, 课程号"),
                 QStringLiteral("FROM 学生与课程 WHERE 成绩 IS NOT NULL AND %1 AND %2 GROUP BY "
                                "学号, 课程号 HAVING count(*) > 1")
                     .arg(nonEmpty(QStringLiteral("学号")), nonEmpty(QStringLiteral("课程号"))),
                 true}});
    // Each repeated number is one finding with all its rows. Rows with an empty number are kept
    // out, or they would be grouped together as duplicates of each other.
    check.kind(report, QStringLiteral("duplicate-student-number"),
               QStringLiteral("学号重复:表“学生”中有几行用同一个学号"),
               {{QStringLiteral("学生"),
                 {QStringLiteral("学号")},
                 QStringLiteral("学号"),
                 QStringLiteral("FROM 学生 WHERE %1 GROUP BY 学号 HAVING count(*) > 1")
                     .arg(nonEmpty(QStringLiteral("学号"))),
                 true}});
    check.kind(report, QStringLiteral("duplicate-course-number"),
               QStringLiteral("课程号重复:表“课程”中有几行用同一个课程号"),
               {{QStringLiteral("课程"),
                 {QStringLiteral("课程号")},
                 QStringLiteral("课程号"),
                 QStringLiteral("FROM 课程 WHERE %1 GROUP BY 课程号 HAVING count(*) > 1")
                     .arg(nonEmpty(QStringLiteral("课程号"))),
                 true}});
    // Matching any course row with the number is enough, and IS lets two NULL names agree. If a
    // number is listed as A and then B, a grade saying B passes, while one saying C is reported
    // beside A, the name in the lowest row. The first EXISTS leaves unknown courses to
    // grade-course-missing.
    check.kind(
        report, QStringLiteral("course-name-differs"),
        QStringLiteral("成绩记录中的课程名称与表“课程”中这个课程号的名称不同"),
        {{QStringLiteral("学生与课程"),
          gradeNames + QStringList{QStringLiteral("课程名称"), QStringLiteral("表“课程”中的名称")},
          QStringLiteral("g.学号, g.课程号, g.课程名称, (SELECT c.课程名称 FROM 课程 c WHERE "
                         "c.课程号 = g.课程号 ORDER BY c.rowid LIMIT 1)"),
          grades + QStringLiteral("EXISTS (SELECT 1 FROM 课程 c WHERE c.课程号 = g.课程号) "
                                  "AND NOT EXISTS (SELECT 1 FROM 课程 c WHERE c.课程号 = "
                                  "g.课程号 AND c.课程名称 IS g.课程名称)")}});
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
                 grades + empty(QStringLiteral("g.学号")) + QStringLiteral(" OR ") +
                     empty(QStringLiteral("g.课程号"))},
                {QStringLiteral("超级用户"),
                 {},
                 QStringLiteral("NULL"),
                 QStringLiteral("FROM 超级用户 WHERE ") + empty(QStringLiteral("UserName"))}});
}

// Keeps NULL and empty text apart for the reader. Fifteen digits hide binary rounding: a stored
// 0.30000000000000004 is shown as 0.3.
QString valueText(const QVariant& value) {
    if (value.isNull())
        return QStringLiteral("(空)");
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 15);
    const QString text = value.toString();
    return text.isEmpty() ? QStringLiteral("(空白)") : text;
}

// Gives a line such as 表“学生”第 3、7 行: 学号 S1; the part from the colon on is dropped when the row has
// no values, as for accounts.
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

// NULL is tested first so that it becomes JSON null and not an empty string. Whole numbers and
// doubles stay numbers; other types are written as text.
QJsonValue jsonValue(const QVariant& value) {
    if (value.isNull())
        return QJsonValue::Null;
    if (value.typeId() == QMetaType::Double)
        return value.toDouble();
    if (value.typeId() == QMetaType::LongLong)
        return value.toLongLong();
    return value.toString();
}

} // namespace

CheckReport checkDatabase(const QString& path, int rowsListed) {
    CheckReport report;
    report.database = QFileInfo(path).absoluteFilePath();
    // Keeps what the report has gathered so far, so integrity findings stored before the call are
    // returned along with the reason.
    const auto damaged = [&report](const QString& why) {
        report.status = CheckReport::Status::Damaged;
        report.damage = why;
        return report;
    };
    // The header is read only while no connection of this process holds the file.
    if (!data::isOpenDatabaseFile(report.database)) {
        // Closing any descriptor of a file drops all POSIX locks the process has on it, including
        // those of an open SQLite connection, which is why an open file skips this step.
        switch (files::readHeader(report.database)) {
        case files::Header::Sqlite:
            break;
        case files::Header::Missing:
            return damaged(QStringLiteral("找不到这个文件"));
        case files::Header::Directory:
            return damaged(QStringLiteral("这是一个目录,不是数据库文件"));
        case files::Header::Unreadable:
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
    // A set error means the check could not run; a list of findings means it ran and found damage.
    // The two give different reasons, so the error is looked at first.
    QString error;
    report.integrity = files::integrityProblems(file, ListedFindings, &error);
    if (!error.isEmpty())
        return damaged(QStringLiteral("数据库引擎不能读它(%1)").arg(error));
    if (!report.integrity.isEmpty())
        return damaged(QStringLiteral("完整性检查发现文件结构已损坏"));
    // checkData() names its tables and columns directly, so a sound SQLite file with another
    // schema is turned away here with a clear reason instead of failing in a query.
    const QString missing = files::missingSchemaPart(file, true);
    if (!missing.isEmpty())
        return damaged(QStringLiteral("这不是本程序的数据库:%1").arg(missing));

    // The function exists on this connection only and must be registered before checkData() runs.
    // It may be declared deterministic because its result depends on its two arguments alone.
    if (sqlite3_create_function_v2(file.handle(), "taruvio_remark_fits", 2,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, remarkFits, nullptr,
                                   nullptr, nullptr) != SQLITE_OK)
        return damaged(QStringLiteral("不能检查成绩的分数段(%1)")
                           .arg(files::engineReason(sqlite3_errcode(file.handle()))));
    // One read over every query, so the findings describe one moment of a file in use.
    file.exec(QStringLiteral("BEGIN"));
    try {
        checkData(file, report, rowsListed);
    } catch (const QString& why) {
        // Kinds found before the failure are dropped, so a partial list is not taken for the whole
        // result.
        report.problems.clear();
        return damaged(QStringLiteral("读取数据时出错(%1)").arg(why));
    }
    file.exec(QStringLiteral("COMMIT"));
    report.status =
        report.problems.isEmpty() ? CheckReport::Status::Clean : CheckReport::Status::Problems;
    return report;
}

// Damaged leaves the switch and shares the final 2 with any value outside the enum, so an
// unexpected status does not pass as success.
int checkExitCode(const CheckReport& report) {
    switch (report.status) {
    case CheckReport::Status::Clean:
        return 0;
    case CheckReport::Status::Problems:
        return 1;
    case CheckReport::Status::Damaged:
        break;
    }
    return 2;
}

QString describeCheck(const CheckReport& report) {
    QStringList lines;
    const QString file = nativePath(report.database);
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
    // Adds up findings, not distinct rows: a record reported under two kinds counts twice.
    qint64 total = 0;
    for (const CheckProblem& problem : report.problems)
        total += problem.total;
    lines << QStringLiteral("数据库 %1 的完整性检查通过,但数据中发现 %2 类问题,共 %3 处:")
                 .arg(file)
                 .arg(report.problems.size())
                 .arg(total);
    for (const CheckProblem& problem : report.problems) {
        lines << QString();
        lines << QStringLiteral("%1 — 共 %2 处:").arg(problem.description).arg(problem.total);
        for (const CheckRow& row : problem.rows)
            lines << QStringLiteral("  ") + rowText(row);
        // With a total of 45 and 20 rows listed, this line says that 25 more were left out.
        if (problem.total > problem.rows.size())
            lines << QStringLiteral("  …… 另有 %1 处没有列出")
                         .arg(problem.total - problem.rows.size());
    }
    return lines.join(QLatin1Char('\n'));
}

QByteArray checkJson(const CheckReport& report) {
    QJsonObject root;
    root.insert(QStringLiteral("database"), report.database);
    // Indexed by the enum's value, so the order here must follow the order of CheckReport::Status.
    static const char* const statuses[] = {"clean", "problems", "damaged"};
    root.insert(QStringLiteral("status"), QLatin1String(statuses[int(report.status)]));
    root.insert(QStringLiteral("exit_code"), checkExitCode(report));
    // The message is the first line of the text report, which for a clean database is the whole of
    // it.
    root.insert(QStringLiteral("message"), describeCheck(report).section(QLatin1Char('\n'), 0, 0));
    if (report.status == CheckReport::Status::Damaged) {
        root.insert(QStringLiteral("damage"), report.damage);
        root.insert(QStringLiteral("integrity"), QJsonArray::fromStringList(report.integrity));
    }
    // Written for every status, so a reader of the JSON finds an array, perhaps empty, even for a
    // clean or damaged file.
    QJsonArray problems;
    for (const CheckProblem& problem : report.problems) {
        QJsonArray rows;
        for (const CheckRow& row : problem.rows) {
            QJsonArray numbers;
            for (qint64 n : row.rows)
                numbers << n;
            // Keyed by column name, so names within one row must differ or the later value
            // replaces the earlier; course-name-differs labels its two course names differently.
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
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

} // namespace admin
