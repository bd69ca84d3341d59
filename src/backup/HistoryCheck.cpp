/*
 * Reads the change history in number order and steps the newest readable backup's history beside
 * it, as in a merge of two sorted lists. The form found by stateOf decides which tests run: the
 * hash and sequence tests need a chained history, and a missing table skips the walk over the
 * file. The loop carries three things from row to row: the number expected next, the hash stored
 * in the row before, and the backup row still waiting for its match. Engine errors leave as a
 * thrown QString, which the caller has to catch.
 */
#include "backup/HistoryCheck.h"

#include "backup/Backup.h"
#include "data/Connection.h"
#include "data/History.h"
#include "toolcore/EngineFile.h"

#include <QDir>

#include <optional>

#include <sqlite3.h>

namespace admin {

namespace {

const QString History = data::history::Table;
const QString Upgrade = QStringLiteral("sudo taruvio-admin upgrade");

// One statement of the engine's own, stepped by the caller (two are read side by side).
class Rows {
public:
    // numbered: the first column is a row number, read as one.
    Rows(sqlite3* db, const QString& sql, bool numbered = true) : m_numbered(numbered) {
        const QByteArray text = sql.toUtf8();
        // When preparing fails the engine leaves the statement null, so nothing leaks although the
        // destructor doesn't run for a constructor that throws.
        if (sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_stmt, nullptr) !=
            SQLITE_OK)
            throw QString::fromUtf8(sqlite3_errmsg(db));
        m_db = db;
    }
    ~Rows() { sqlite3_finalize(m_stmt); }
    // Two copies would finalize the same statement twice.
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    // The next row, or nothing at the end.
    std::optional<QVariantList> next() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_DONE)
            return std::nullopt;
        if (rc != SQLITE_ROW)
            throw QString::fromUtf8(sqlite3_errmsg(m_db));
        QVariantList row;
        const int width = sqlite3_column_count(m_stmt);
        row.reserve(width);
        if (m_numbered)
            row << QVariant(qint64(sqlite3_column_int64(m_stmt, 0)));
        for (int c = m_numbered ? 1 : 0; c < width; ++c) {
            if (sqlite3_column_type(m_stmt, c) == SQLITE_NULL) {
                row << QVariant();
                continue;
            }
            // The text is fetched before its length: the fetch may convert the value to UTF-8, and
            // the byte count must be that of the converted form.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
            row << QVariant(QString::fromUtf8(text, sqlite3_column_bytes(m_stmt, c)));
        }
        return row;
    }

private:
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    bool m_numbered;
};

// The statement's first column must be an integer, since Rows reads it as a row number. The result
// is empty when no row matches.
std::optional<QVariantList> single(sqlite3* db, const QString& sql) {
    Rows rows(db, sql);
    return rows.next();
}

// Fixes the layout the loop relies on: the number at 0, the table's columns from 1, the hash last.
// Without a chain a literal NULL fills the last place, so the width stays the same and no hash
// column is asked for.
QString columnsSelected(bool chained) {
    QStringList columns{QStringLiteral("rowid")};
    for (const data::schema::Column& c : data::history::table().columns)
        columns << data::quoteIdentifier(c.name);
    columns << (chained ? data::quoteIdentifier(data::history::HashColumn) : QStringLiteral("NULL"));
    return QStringLiteral("SELECT %1 FROM 修改记录 ORDER BY rowid").arg(columns.join(QLatin1String(", ")));
}

data::history::FileState stateOf(sqlite3* db) {
    const data::history::Run run = [db](const QString& sql, const QVariantList&,
                                        QString*) -> std::optional<QList<QVariantList>> {
        // These rows need not begin with a number, and reading words as an integer would turn them
        // into 0, so every column is taken as text. A failure throws out of Rows and so passes
        // through fileState.
        Rows rows(db, sql, false);
        QList<QVariantList> all;
        while (std::optional<QVariantList> row = rows.next())
            all << *row;
        return all;
    };
    QString error;
    return *data::history::fileState(run, &error);
}

// A kind of finding, its rows gathered in order.
struct Finding {
    CheckProblem problem;
    int listed;
    void add(qint64 number, const QList<std::pair<QString, QVariant>>& values) {
        // Counts past the limit too: with listed at 5, twelve calls give a total of 12 and five
        // rows.
        ++problem.total;
        if (problem.rows.size() < listed)
            problem.rows << CheckRow{History, {number}, values};
    }
};

// Serves rows of the file and of the backup alike, because both hold the number at 0 and these
// four columns at 1 to 4.
QList<std::pair<QString, QVariant>> shown(const QVariantList& row) {
    return {{QStringLiteral("时间"), row.value(1)},
            {QStringLiteral("用户"), row.value(2)},
            {QStringLiteral("表名"), row.value(3)},
            {QStringLiteral("操作"), row.value(4)}};
}

QString range(qint64 first, qint64 last) {
    return first == last ? QString::number(first)
                         : QStringLiteral("%1–%2").arg(first).arg(last);
}

// The newest backup in the folder beside the database that the engine opens and reads.
struct Backup {
    QString path;
    std::unique_ptr<files::EngineFile> file;
    bool hasHistory = false;
};

// Goes through the list from its end and skips the database itself and files that don't open.
// Counting the history table also proves that the engine can read the file. A readable backup
// without that table still ends the search, with hasHistory false, so no older one is tried. If
// none will do, file stays null.
Backup newestBackup(const QString& database) {
    Backup found;
    const QString directory = defaultBackupDirectory(database);
    QStringList names = backupFiles(directory);
    for (auto it = names.crbegin(); it != names.crend(); ++it) {
        const QString path = QDir(directory).filePath(*it);
        if (path == database)
            continue;
        auto file = std::make_unique<files::EngineFile>(path, files::EngineFile::Mode::ReadOnly);
        if (!file->isOpen())
            continue;
        const std::optional<QList<QVariantList>> tables = file->rows(QStringLiteral(
            "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '修改记录'"));
        if (!tables)
            continue;
        found.path = path;
        found.hasHistory = !tables->isEmpty() && tables->first().value(0).toLongLong() > 0;
        found.file = std::move(file);
        return found;
    }
    return found;
}

} // namespace

void checkFileHistory(sqlite3* db, const QString& database, CheckReport& report, int listed) {
    const data::history::FileState state = stateOf(db);
    using Form = data::history::FileState::Form;
    QList<CheckProblem> found;
    const bool chained = state.form == Form::Chained;

    // Without a history table there is nothing for the triggers to guard, so their absence is no
    // finding then.
    if (state.form != Form::Missing && !state.missingTriggers.isEmpty())
        found << CheckProblem{
            QStringLiteral("history-triggers-missing"),
            QStringLiteral("保护修改记录的触发器(%1)不见了或被改动过:有人用别的工具改过数据库文件,"
                           "修改记录可能已被改写,程序因此不再保存任何修改。请先与最新的备份比较,"
                           "查清改了什么,再运行 %2 重新建立触发器")
                .arg(state.missingTriggers.join(QStringLiteral("、")), Upgrade),
            qint64(state.missingTriggers.size()),
            {}};
    if (state.form == Form::Older)
        found << CheckProblem{
            QStringLiteral("history-not-chained"),
            QStringLiteral("修改记录还是旧版本的格式(各行没有散列),被改写也看不出来。请运行 %1 "
                           "把它改为链式(程序的下一次修改也会这样做,每一行都保留)")
                .arg(Upgrade),
            1,
            {}};

    Finding malformed{{QStringLiteral("history-row-malformed"),
                       QStringLiteral("修改记录中有格式不对的行:时间不是 YYYY-MM-DD HH:MM:SS、没有用户、"
                                      "操作或表名不是本程序所记的、旧值或新值不是 JSON 对象,"
                                      "或记录了密码"),
                       0,
                       {}},
                      listed};
    Finding broken{{QStringLiteral("history-chain-broken"),
                    QStringLiteral("修改记录被改动过:下列各行与它们的散列对不上(行被改写、前一行被删去、"
                                   "行被编了别的序号,或是别的工具添上的行);列在最前的是第一处不同。"
                                   "请与最新的备份比较,查清改了什么"),
                    0,
                    {}},
                   listed};
    Finding numbering{{QStringLiteral("history-numbering"),
                       QStringLiteral("修改记录的序号不连续:下列序号的行被删去了(列出的是缺少的第一个"
                                      "序号)。请与最新的备份比较,查清删了什么"),
                       0,
                       {}},
                      listed};
    Backup backup = newestBackup(database);
    Finding differs{{QStringLiteral("history-differs-from-backup"),
                     QStringLiteral("修改记录与最新的备份 %1 不同:备份中的这些行在数据库中不见了或"
                                    "被改动过(列出的是备份中的内容)。修改记录只能添加,这些行本应"
                                    "原样还在;请查清是谁改了数据库文件,必要时从备份恢复")
                         .arg(files::nativePath(backup.path)),
                     0,
                     {}},
                    listed};

    // Declared after backup so that it is destroyed first: its statement must be finalized before
    // the connection it runs on closes.
    std::unique_ptr<Rows> backupRows;
    std::optional<QVariantList> held; // the backup's row not yet matched
    if (backup.file && backup.hasHistory) {
        QStringList columns{QStringLiteral("rowid")};
        for (const data::schema::Column& c : data::history::table().columns)
            columns << data::quoteIdentifier(c.name);
        backupRows = std::make_unique<Rows>(
            backup.file->handle(), QStringLiteral("SELECT %1 FROM 修改记录 ORDER BY rowid")
                                       .arg(columns.join(QLatin1String(", "))));
        held = backupRows->next();
    }
    // After the file's own restore of an older backup its history goes its own way.
    bool compared = backupRows != nullptr;
    const auto missingFromFile = [&](const QVariantList& row) {
        QList<std::pair<QString, QVariant>> values = shown(row);
        values.prepend({QStringLiteral("数据库中"), QStringLiteral("不见了")});
        differs.add(row.value(0).toLongLong(), values);
    };

    qint64 expected = 1;
    qint64 last = 0;
    // With no table in the file the loop is skipped, held keeps the backup's first row, and the
    // loop after this block reports every backup row as missing.
    if (state.form != Form::Missing) {
        Rows rows(db, columnsSelected(chained));
        QString previous;
        while (std::optional<QVariantList> row = rows.next()) {
            const qint64 number = row->value(0).toLongLong();
            const QVariantList columns = row->mid(1, int(data::history::table().columns.size()));
            if (data::history::rowProblem(row->mid(0, columns.size() + 1)))
                malformed.add(number, shown(*row));
            // Stays false for a history without a chain, so every gap there is reported.
            bool linked = false;
            if (chained) {
                const QVariant stored = row->last();
                linked = stored.toString() == data::history::rowHash(number, columns, previous);
                if (!linked)
                    broken.add(number, shown(*row));
                // The stored hash is carried on, not the computed one, so one change doesn't mark
                // all rows after it. If row 5 is rewritten but keeps its hash, only 5 is listed,
                // as 6 still follows from that hash. If 5 is deleted, 6 no longer matches and the
                // gap at 5 is reported too.
                previous = stored.toString();
            }
            // Numbers missing where the chain goes on unbroken were missing when it was made (a
            // server's numbers its rolled-back transactions took); others are rows deleted.
            if (number != expected && !linked)
                numbering.add(expected,
                              {{QStringLiteral("缺少的序号"), range(expected, number - 1)}});
            expected = number + 1;
            last = number;
            // Backup rows numbered below the current one can't turn up later, as both sides
            // ascend. With 1, 2, 3 in the backup and 1, 3 in the file, reaching 3 reports 2 as
            // missing and then compares 3 with 3.
            while (compared && held && held->value(0).toLongLong() < number) {
                missingFromFile(*held);
                held = backupRows->next();
            }
            if (compared && held && held->value(0).toLongLong() == number) {
                if (held->mid(1) != columns) {
                    // A restore entry where the backup has another row marks the point where the
                    // two histories part. If the backup holds 1 to 10 and a copy ending at 6 was
                    // restored, the file's row 7 is that entry, and the backup's 7 to 10 are not
                    // reported. Differences found before it stay in the report.
                    if (row->value(4).toString() == data::history::Restored) {
                        compared = false;
                    } else {
                        QList<std::pair<QString, QVariant>> values = shown(*held);
                        values.prepend({QStringLiteral("数据库中"), QStringLiteral("被改动")});
                        differs.add(number, values);
                    }
                }
                held = backupRows->next();
            }
        }
        if (chained) {
            // A deleted newest row leaves its number in the engine's sequence.
            const std::optional<QVariantList> seq = single(
                db, QStringLiteral("SELECT 0, seq FROM sqlite_sequence WHERE name = '修改记录'"));
            // The query's leading 0 fills the place Rows reads as a number, so seq arrives as text
            // at 1. With 10 as the last row and 12 in the sequence, 11–12 are reported. An empty
            // history without a sequence row is normal and gives no finding.
            const qint64 used = seq ? seq->value(1).toString().toLongLong() : 0;
            if (!seq && last > 0)
                numbering.add(last, {{QStringLiteral("缺少的序号"),
                                      QStringLiteral("(数据库中记录用过的序号的 sqlite_sequence "
                                                     "行被删去了)")}});
            else if (used > last)
                numbering.add(last + 1, {{QStringLiteral("缺少的序号"), range(last + 1, used)}});
        }
    }
    // Backup rows numbered after the file's last row are still waiting here.
    while (compared && held) {
        missingFromFile(*held);
        held = backupRows->next();
    }
    for (const Finding* f : {&malformed, &broken, &numbering, &differs})
        if (f->problem.total > 0)
            found << f->problem;
    // The report is changed only here, so an error thrown earlier leaves it as it was.
    report.problems = found + report.problems;
}

} // namespace admin
