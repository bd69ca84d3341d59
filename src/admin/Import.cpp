/*
 * Turns an Access database file into a new SQLite database of this program. A separate reader
 * process extracts the tables; plan matches their columns to the schema, convert checks each cell,
 * and the rows are collected in memory before anything is written. The result is built in a
 * temporary file beside the target and takes the target's place by a rename, so a failure before
 * that leaves the existing database in place. An existing target is first settled and backed up,
 * and this order matters: the backup must already hold changes that were still in the log. Most
 * failures are thrown as AdminError, with a message for the user.
 */
#include "admin/Import.h"

#include "admin/AdminOps.h"
#include "admin/MdbFrames.h"
#include "admin/Terminal.h"
#include "auth/PasswordHash.h"
#include "data/Connection.h"
#include "data/OpenFiles.h"
#include "data/Schema.h"
#include "data/Values.h"

#include <QAtomicInteger>
#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QTime>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <optional>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace admin {

namespace {

using mdb::Value;

// A reader that writes nothing for this long has hung on the file.
constexpr int ReaderStallMs = 60000;
// How often the reader's memory is looked at while it runs.
constexpr int ReaderPollMs = 100;
// The error message lists this many rows that cannot be converted, then counts the rest.
constexpr int ListedBadRows = 50;

// Shared by writeDatabase and settleDatabase to give each Qt connection a name of its own. Adding
// a connection under a name already in use would replace the earlier one; the counter is atomic so
// that two threads cannot draw the same number.
QAtomicInteger<quint64> g_importCounter;

QString nativePath(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// How a column's values are converted and declared in the new file.
enum class Kind { Text, Score, Date, Integer, Boolean, Real, Decimal, Blob, UserName, Password };

// One column of the new table. declaredType is what CREATE TABLE says, while kind selects the
// branch of convert; the two are set separately because a known column can take its declaration
// from the schema and its treatment from its role.
struct TargetColumn {
    QString name;
    QString declaredType;
    Kind kind = Kind::Text;
    int source = -1;       // the file's column, or -1 for one the file lacks
    bool dateOnly = false; // our date column: a date, never a time of day
};

// A table ready to be written. Each row holds exactly one value per entry of columns, in the same
// order, because writeDatabase binds by position and the password step indexes rows by column
// number. rowsRead also counts the rows left out as bad, so it can exceed the size of rows.
struct TablePlan {
    QString name;
    QList<TargetColumn> columns;
    QList<QVariantList> rows;
    qint64 rowsRead = 0;
};

// The file's own types, as the new file declares them.
std::pair<QString, Kind> typeFor(quint8 type) {
    // Types without a case of their own fall to TEXT. These are only starting values: plan
    // overrides them for the columns the program treats specially.
    switch (type) {
    case mdb::TypeBool:
        return {QStringLiteral("BOOLEAN"), Kind::Boolean};
    case mdb::TypeByte:
    case mdb::TypeInt:
    case mdb::TypeLongInt:
    case mdb::TypeComplex:
        return {QStringLiteral("INTEGER"), Kind::Integer};
    case mdb::TypeFloat:
    case mdb::TypeDouble:
        return {QStringLiteral("REAL"), Kind::Real};
    case mdb::TypeMoney:
        return {QStringLiteral("CURRENCY"), Kind::Decimal};
    case mdb::TypeNumeric:
        return {QStringLiteral("DECIMAL"), Kind::Decimal};
    case mdb::TypeDateTime:
        return {QStringLiteral("DATE"), Kind::Date};
    case mdb::TypeBinary:
    case mdb::TypeOle:
        return {QStringLiteral("BLOB"), Kind::Blob};
    default:
        return {QStringLiteral("TEXT"), Kind::Text};
    }
}

const data::schema::Table& schemaTable(const QString& name) {
    for (const data::schema::Table& t : data::schema::tables())
        if (t.name == name)
            return t;
    // There is no fallback: reaching this point is undefined behaviour, so the name passed in must
    // equal a schema table's name exactly, letter case included.
    Q_UNREACHABLE();
}

// The result has the file's columns first, in the file's order and including those the schema does
// not know, followed by the schema columns the file lacks. Only the column layout is filled in
// here; rows and rowsRead are left to the caller. Each added column puts a line into notes for the
// final report.
TablePlan plan(const mdb::TableData& source, QStringList& notes) {
    const data::schema::Table& schema = schemaTable(source.name);
    TablePlan result;
    result.name = schema.name;
    // Indexed like schema.columns; whatever is still false after the first loop is missing from
    // the file.
    QList<bool> present(schema.columns.size(), false);
    for (int i = 0; i < source.columns.size(); ++i) {
        const mdb::Column& column = source.columns.at(i);
        TargetColumn target;
        // The file's own spelling of the name is kept, even where the schema writes it with other
        // letter case.
        target.name = column.name;
        target.source = i;
        std::tie(target.declaredType, target.kind) = typeFor(column.type);
        for (int s = 0; s < schema.columns.size(); ++s) {
            const data::schema::Column& known = schema.columns.at(s);
            // Access compares column names without regard to letter case, and so does SQLite.
            if (known.name.compare(column.name, Qt::CaseInsensitive) != 0)
                continue;
            present[s] = true;
            // The tests use the schema's spelling, since the match above ignored case. A known
            // column that fits none of these branches keeps the type and kind derived from the
            // file.
            if (known.name == QStringLiteral("成绩")) {
                target.declaredType = known.declaredType;
                target.kind = Kind::Score;
            } else if (known.name == QLatin1String("UserName")) {
                target.declaredType = known.declaredType;
                target.kind = Kind::UserName;
            } else if (known.name == QLatin1String("Password")) {
                target.declaredType = known.declaredType;
                target.kind = Kind::Password;
            } else if (target.kind == Kind::Date) {
                // Reached only if the file itself stores the column as a date. dateOnly then makes
                // accessDate refuse a value with a time of day instead of silently cutting the
                // time off. Date columns unknown to the schema keep their time.
                target.declaredType = known.declaredType;
                target.dateOnly = true;
            }
        }
        result.columns << target;
    }
    // A column the forms need and the file lacks is added, empty, so the program can run on it.
    for (int s = 0; s < schema.columns.size(); ++s) {
        if (present.at(s))
            continue;
        const data::schema::Column& known = schema.columns.at(s);
        TargetColumn target;
        target.name = known.name;
        target.declaredType = known.declaredType;
        // With source left at -1 these columns receive only Null, so no value ever passes through
        // convert for them.
        target.kind = data::columnTypeFromDeclared(known.declaredType) == data::ColumnType::Date
                          ? Kind::Date
                          : Kind::Text;
        result.columns << target;
        notes << QStringLiteral("文件中的表“%1”没有列“%2”,已在新数据库中补上这一列(值为空)。")
                     .arg(schema.name, known.name);
    }
    return result;
}

// Access keeps a date as days since 1899-12-30 with the time of day as the fraction; before
// that day the whole part counts backwards and the fraction still runs forwards.
std::optional<QString> accessDate(double days, bool dateOnly, QString& reason) {
    // The bound is wider than the years allowed below, as the last day of year 9999 is day
    // 2958465. It keeps infinities, NaN and huge numbers away from the conversion to an integer,
    // which would be undefined for them.
    if (!std::isfinite(days) || std::fabs(days) > 4.0e6) {
        reason = QStringLiteral("日期超出范围");
        return std::nullopt;
    }
    // Whole part and fraction are split before the sign is dropped from the fraction. For -1.25
    // the whole part is -1, giving 1899-12-29, and the fraction 0.25 gives 21600 seconds, so the
    // result is 1899-12-29 06:00:00. Rounding down instead would give day -2 and a wrong time.
    const double whole = std::trunc(days);
    qint64 seconds = std::llround(std::fabs(days - whole) * 86400.0);
    QDate date = QDate(1899, 12, 30).addDays(qint64(whole));
    // Rounding to whole seconds can fill up the day: 1.999999 leaves 86399.91 seconds, which
    // rounds to 86400. That becomes midnight of the next day, since 86400 is not a valid time of
    // day.
    if (seconds >= 86400) {
        date = date.addDays(1);
        seconds -= 86400;
    }
    // Checked after the carry, because the extra day can push the last day of 9999 into the next
    // year.
    if (!date.isValid() || date.year() < 1 || date.year() > 9999) {
        reason = QStringLiteral("日期超出范围(公元 1 年至 9999 年)");
        return std::nullopt;
    }
    const QString text = date.toString(QStringLiteral("yyyy-MM-dd"));
    // Midnight is written as a bare date even in columns that allow a time, so one such column may
    // hold both forms.
    if (seconds == 0)
        return text;
    if (dateOnly) {
        reason = QStringLiteral("日期中带有时刻,本程序的日期列只存日期");
        return std::nullopt;
    }
    return text + QLatin1Char(' ') +
           QTime(0, 0).addSecs(int(seconds)).toString(QStringLiteral("HH:mm:ss"));
}

std::optional<QString> asText(const Value& value, QString& reason) {
    // Lets a text column accept numbers and dates by writing them out. Booleans arrive in the same
    // way as other integers if the reader delivers them as CellInteger; binary cells are refused,
    // with the reason set.
    switch (value.kind) {
    case mdb::CellText:
        return QString::fromUtf8(value.bytes);
    case mdb::CellInteger:
        return QString::number(value.integer);
    case mdb::CellReal:
        // Fifteen significant digits are what a double can carry faithfully from decimal, so a
        // stored 0.1 comes out as 0.1 and not as 0.10000000000000001.
        return QString::number(value.real, 'g', 15);
    case mdb::CellDateTime:
        return accessDate(value.real, false, reason);
    default:
        reason = QStringLiteral("不是文本");
        return std::nullopt;
    }
}

// The value to store, or nothing with the reason; a Null stays Null whatever the column.
std::optional<QVariant> convert(const Value& value, const TargetColumn& column, QString& reason) {
    // This must come before the switch: the result is then a present optional holding a null
    // QVariant, which the caller tells apart from the empty optional that means failure. Each
    // failing case sets reason, and the caller depends on that to recognise a bad row.
    if (value.kind == mdb::CellNull)
        return QVariant();
    switch (column.kind) {
    case Kind::Text:
    case Kind::UserName:
    case Kind::Password:
        if (auto text = asText(value, reason))
            return QVariant(*text);
        return std::nullopt;
    // Scores become doubles whichever way the file stores them: the integer 85 and the text 85
    // both give 85.0. Text that parseDecimal does not accept makes the row bad.
    case Kind::Score:
        if (value.kind == mdb::CellInteger)
            return QVariant(double(value.integer));
        if (value.kind == mdb::CellReal && std::isfinite(value.real))
            return QVariant(value.real);
        if (value.kind == mdb::CellText)
            if (const auto number = data::parseDecimal(QString::fromUtf8(value.bytes)))
                return QVariant(*number);
        reason = QStringLiteral("不是有效的数字");
        return std::nullopt;
    case Kind::Date:
        if (value.kind == mdb::CellDateTime) {
            if (auto text = accessDate(value.real, column.dateOnly, reason))
                return QVariant(*text);
            return std::nullopt;
        }
        reason = QStringLiteral("不是日期");
        return std::nullopt;
    case Kind::Integer:
    case Kind::Boolean:
        if (value.kind == mdb::CellInteger)
            return QVariant(value.integer);
        reason = QStringLiteral("不是整数");
        return std::nullopt;
    case Kind::Real:
        if (value.kind == mdb::CellReal && std::isfinite(value.real))
            return QVariant(value.real);
        if (value.kind == mdb::CellInteger)
            return QVariant(double(value.integer));
        reason = QStringLiteral("不是有效的数字");
        return std::nullopt;
    case Kind::Decimal:
        // Exact decimal text; the column's numeric affinity stores it as a number.
        if (value.kind == mdb::CellText)
            return QVariant(QString::fromUtf8(value.bytes));
        reason = QStringLiteral("不是有效的数字");
        return std::nullopt;
    case Kind::Blob:
        if (value.kind == mdb::CellBytes)
            return QVariant(value.bytes);
        reason = QStringLiteral("不是二进制数据");
        return std::nullopt;
    }
    return std::nullopt;
}

QString readerPath(const ImportOptions& options) {
    // A path given in the options wins; otherwise the reader is expected beside the running
    // program.
    if (!options.readerPath.isEmpty())
        return options.readerPath;
    return QDir(QCoreApplication::applicationDirPath())
        .filePath(QStringLiteral("taruvio-mdb-reader"));
}

// The memory the process really holds (its resident set), or -1 when it cannot be read: the
// process is gone. What it has only reserved does not count; libmdb reserves far more than it uses.
qint64 residentBytes(qint64 pid) {
    QFile statm(QStringLiteral("/proc/%1/statm").arg(pid));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    // The fields of statm are separated by spaces and counted in pages, the second being the
    // resident set. With 1200 there and pages of 4096 bytes the result is 4915200. An empty or
    // short reading fails the conversion and gives -1.
    const qint64 pages = statm.readAll().split(' ').value(1).toLongLong(&ok);
    return ok ? pages * qint64(sysconf(_SC_PAGESIZE)) : -1;
}

// Only builds the text; the caller throws it. The wording promises that nothing was written, so it
// may be used only before the target is touched.
QString damaged(const QString& source, const QString& detail) {
    return QStringLiteral("文件 %1 已损坏,不能完整读出(%2)。没有写入任何数据。请先在 Access "
                          "中用“压缩和修复数据库”修复这个文件,再导入。")
        .arg(nativePath(source), detail);
}

void checkSource(const QString& source) {
    const QFileInfo info(source);
    if (!info.exists())
        throw AdminError(
            QStringLiteral("找不到文件 %1。请检查文件名和路径。").arg(nativePath(source)));
    if (info.isDir())
        throw AdminError(
            QStringLiteral("%1 是目录,不是 Access 数据库文件。").arg(nativePath(source)));
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly))
        throw AdminError(QStringLiteral("不能读取文件 %1(%2)。请检查文件的读取权限。")
                             .arg(nativePath(source), file.errorString()));
    // The first 32 bytes are enough for both signatures tested below, and a file shorter than that
    // simply fails to match.
    const QByteArray head = file.read(32);
    if (head.isEmpty())
        throw AdminError(
            QStringLiteral("文件 %1 是空的,不是 Access 数据库文件。").arg(nativePath(source)));
    // Tested ahead of the Access signature so that someone who picks a database of this program is
    // told that no import is needed, not merely that the file is of the wrong kind.
    if (head.startsWith(QByteArrayLiteral("SQLite format 3")))
        throw AdminError(QStringLiteral("%1 已经是本程序的数据库(SQLite),不是 Access 文件,"
                                        "不需要导入。")
                             .arg(nativePath(source)));
    // The format name is 15 characters long and starts at offset 4, right after the four leading
    // bytes. Those contain zeros, which QByteArrayLiteral keeps because it takes the length from
    // the literal and does not stop at the first zero.
    const QByteArray magic = head.mid(4, 15);
    if (!head.startsWith(QByteArrayLiteral("\x00\x01\x00\x00")) ||
        (magic != "Standard Jet DB" && magic != "Standard ACE DB"))
        throw AdminError(QStringLiteral("%1 不是 Access 数据库文件(.mdb)。请检查选的是不是"
                                        "正确的文件。")
                             .arg(nativePath(source)));
}

void checkTarget(const QString& target, bool force) {
    const QFileInfo info(target);
    // The directory is examined first because the temporary file and the backup are created in it
    // too, so permission to write to the target file alone would not do.
    const QFileInfo dir(info.absolutePath());
    if (!dir.exists())
        throw AdminError(
            QStringLiteral("目录 %1 不存在。请先创建这个目录,或用 --db 指定另一个路径。")
                .arg(nativePath(dir.filePath())));
    if (!dir.isDir())
        throw AdminError(QStringLiteral("%1 不是目录。请用 --db 指定一个目录中的文件。")
                             .arg(nativePath(dir.filePath())));
    if (!dir.isWritable())
        throw AdminError(QStringLiteral("没有在目录 %1 中创建文件的权限。请检查这个目录的写权限,"
                                        "或用 --db 指定另一个路径。")
                             .arg(nativePath(dir.filePath())));
    if (info.isDir())
        throw AdminError(QStringLiteral("%1 是目录,不能写成数据库文件。请用 --db 指定一个文件名。")
                             .arg(nativePath(target)));
    // exists() follows links and is false for one that points nowhere, hence the separate test for
    // a link: a dangling one also counts as something that must not be replaced without --force.
    if ((info.exists() || info.isSymLink()) && !force)
        throw AdminError(QStringLiteral("文件 %1 已经存在,import 不会覆盖它。如要用导入的数据替换"
                                        "它,请加上 --force(原文件会先备份);或用 --db 指定另"
                                        "一个路径。")
                             .arg(nativePath(target)));
}

mdb::ReaderOutput runReader(const QString& source, const ImportOptions& options) {
    const QString program = readerPath(options);
    if (!QFileInfo(program).isExecutable())
        throw AdminError(QStringLiteral("找不到读取 Access 文件的程序 %1。它应与 taruvio-admin "
                                        "放在同一目录中;请重新安装 Taruvio。")
                             .arg(nativePath(program)));
    // The reader receives the source path followed by the names of the schema's tables.
    QStringList arguments{source};
    for (const data::schema::Table& t : data::schema::tables())
        arguments << t.name;

    // Some damaged files make libmdb allocate without end or loop: the reader is ended when the
    // memory it really uses passes a bound, or when it writes nothing for a minute, and either
    // reads as a damaged file. Its address space is bounded only loosely: libmdb reserves
    // gigabytes it never touches on sound files.
    QProcess reader;
#if !defined(__SANITIZE_ADDRESS__)
    // A backstop far above what sound files reserve, should the reader outrun the polling.
    reader.setChildProcessModifier([] {
        // This runs in the child between fork and exec, where only simple system calls are
        // allowed; the limit then carries over to the reader. The value is 64 GiB, and setting the
        // hard limit as well keeps an unprivileged reader from raising it again.
        constexpr rlim_t Limit = rlim_t(64) << 30;
        const rlimit limit{Limit, Limit};
        setrlimit(RLIMIT_AS, &limit);
    });
#endif
    // Discarding error output means the reader can never block on a pipe that nobody empties; with
    // empty standard input it cannot wait for input either.
    reader.setStandardErrorFile(QProcess::nullDevice());
    reader.setStandardInputFile(QProcess::nullDevice());
    reader.start(program, arguments, QIODevice::ReadOnly);
    if (!reader.waitForStarted())
        throw AdminError(QStringLiteral("不能启动读取 Access 文件的程序 %1(%2)。")
                             .arg(nativePath(program), reader.errorString()));
    const qint64 pid = reader.processId();
    QByteArray output;
    bool hung = false;
    bool tooBig = false;
    QElapsedTimer quiet;
    quiet.start();
    while (reader.state() != QProcess::NotRunning) {
        // Waits for output at most ReaderPollMs, so the memory check below comes round regularly
        // even while the reader is silent. Any output restarts the stall clock.
        if (reader.waitForReadyRead(ReaderPollMs)) {
            output += reader.readAllStandardOutput();
            quiet.restart();
        }
        // The reader may have ended during the wait. Leaving here keeps a finished process from
        // being measured or reported as hung.
        if (reader.state() == QProcess::NotRunning)
            break;
        // An unreadable size of -1 does not exceed a limit of zero or more, so it never ends the
        // reader. At most one of the two flags is set, which gives the message below a single
        // cause.
        tooBig = residentBytes(pid) > options.readerMemoryLimit;
        hung = !tooBig && quiet.elapsed() >= ReaderStallMs;
        if (tooBig || hung) {
            reader.kill();
            reader.waitForFinished();
        }
    }
    // Output may still be buffered when the loop ends, so the rest is collected before parsing.
    output += reader.readAllStandardOutput();

    mdb::ReaderOutput parsed = mdb::parseReaderOutput(output);
    // An error reported by the reader itself is the most precise cause and is therefore examined
    // first.
    if (parsed.error) {
        const QString detail = parsed.errorDetail;
        switch (parsed.error) {
        case mdb::ErrorCannotOpen:
            throw AdminError(QStringLiteral("不能打开文件 %1。请检查文件是否存在、是否有读取权限。")
                                 .arg(nativePath(source)));
        case mdb::ErrorNotAccess:
            throw AdminError(damaged(source, QStringLiteral("文件头无法识别")));
        case mdb::ErrorTruncated:
            throw AdminError(damaged(source, QStringLiteral("文件不完整,可能在复制时被截断")));
        case mdb::ErrorOutOfMemory:
            throw AdminError(QStringLiteral("读取文件 %1 时内存不足。没有写入任何数据。")
                                 .arg(nativePath(source)));
        default:
            throw AdminError(damaged(source, QStringLiteral("数据页无法读取: %1").arg(detail)));
        }
    }
    // Both flags must be looked at before exitStatus: killing the reader also makes it end
    // abnormally, and the general message about a crash would hide why it was stopped.
    if (tooBig)
        throw AdminError(damaged(source, QStringLiteral("读取程序占用的内存超过 %1 MB,已被终止")
                                             .arg(options.readerMemoryLimit >> 20)));
    if (hung)
        throw AdminError(damaged(source, QStringLiteral("读取程序长时间没有进展,已被终止")));
    if (reader.exitStatus() != QProcess::NormalExit)
        throw AdminError(damaged(source, QStringLiteral("读取程序意外终止")));
    // A normal exit is not enough. Malformed output, a missing end or a nonzero exit code each
    // reject the whole reading, so that a partial table is not taken for a full one.
    if (!parsed.malformed.isEmpty() || !parsed.complete || reader.exitCode() != 0)
        throw AdminError(damaged(source, QStringLiteral("读取程序的输出不完整")));
    return parsed;
}

QString backupName(const QString& target) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = QStringLiteral("%1.%2.bak").arg(target, stamp);
    // Two backups within one second would share a stamp, so the second gets -2 before .bak, the
    // third -3, and so on. Dangling links count as taken too, as exists() does not see them.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = QStringLiteral("%1.%2-%3.bak").arg(target, stamp).arg(n);
    return candidate;
}

// Removes the temporary file (and the engine's files beside it) unless it was renamed.
class RemoveUnlessKept {
public:
    explicit RemoveUnlessKept(QString path) : m_path(std::move(path)) {}
    // Also runs while an exception unwinds, so each throw between creating the temporary file and
    // keep() cleans up. Removing a file that is not there does no harm.
    ~RemoveUnlessKept() {
        if (m_keep)
            return;
        QFile::remove(m_path);
        for (const char* suffix : {"-journal", "-wal", "-shm"})
            QFile::remove(m_path + QLatin1String(suffix));
    }
    // To be called only once the rename has succeeded. Until then the temporary path still holds a
    // file that would otherwise be left behind.
    void keep() { m_keep = true; }

private:
    QString m_path;
    bool m_keep = false;
};

// Creates the tables and writes every row inside one transaction. Returns the engine's error.
QString writeDatabase(const QString& path, const QList<TablePlan>& plans) {
    const QString name = QStringLiteral("taruvio-admin-import-%1").arg(++g_importCounter);
    QString error;
    {
        // The inner block ends the life of db and q before removeDatabase is called. Qt requires
        // that no connection object or query still uses the connection at that point.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.isValid())
            error = QStringLiteral("缺少 SQLite 数据库驱动(Debian 软件包 libqt6sql6-sqlite)");
        else if (!db.open())
            error = db.lastError().text();
        QSqlQuery q(db);
        // SQLite does not allow the synchronous setting to change inside a transaction, so it
        // comes before transaction(). From here on each step runs only while error is empty, and
        // the first error is the one returned.
        if (error.isEmpty() && !q.exec(QStringLiteral("PRAGMA synchronous = FULL")))
            error = q.lastError().text();
        if (error.isEmpty() && !db.transaction())
            error = db.lastError().text();
        for (const TablePlan& table : plans) {
            if (!error.isEmpty())
                break;
            QStringList definitions, names, marks;
            for (const TargetColumn& c : table.columns) {
                // Names come from the file and cannot be bound as parameters, so they are quoted.
                // The three lists grow together, which keeps definitions, insert columns and
                // placeholders in the order of the row values.
                definitions << data::quoteIdentifier(c.name) + QLatin1Char(' ') + c.declaredType;
                names << data::quoteIdentifier(c.name);
                marks << QStringLiteral("?");
            }
            const QString create =
                QStringLiteral("CREATE TABLE %1 (%2)")
                    .arg(data::quoteIdentifier(table.name), definitions.join(QLatin1String(", ")));
            if (!q.exec(create)) {
                error = QStringLiteral("表“%1”: %2").arg(table.name, q.lastError().text());
                break;
            }
            // Prepared once per table and executed once per row, with only the bound values
            // changing.
            if (!q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(data::quoteIdentifier(table.name),
                                    names.join(QLatin1String(", ")),
                                    marks.join(QLatin1String(", "))))) {
                error = QStringLiteral("表“%1”: %2").arg(table.name, q.lastError().text());
                break;
            }
            for (const QVariantList& row : table.rows) {
                for (int i = 0; i < row.size(); ++i)
                    q.bindValue(i, row.at(i));
                if (!q.exec()) {
                    error = QStringLiteral("表“%1”: %2").arg(table.name, q.lastError().text());
                    break;
                }
            }
            // Reached after an insert error as well, since the inner break leaves only the row
            // loop; the test at the top of the next round then ends the outer one.
            q.finish();
        }
        // The indexes come after the rows but still inside the transaction, so an index that
        // cannot be built undoes the tables as well.
        if (error.isEmpty())
            for (const QString& statement : data::schema::indexStatements())
                if (!q.exec(statement)) {
                    error = q.lastError().text();
                    break;
                }
        // Assigning an empty query releases the last statement, so that nothing holds the
        // connection busy during commit, the change of journal mode, and close.
        q = QSqlQuery();
        if (error.isEmpty() && !db.commit())
            error = db.lastError().text();
        if (!error.isEmpty() && db.isOpen())
            db.rollback();
        // Written with the rollback journal (one copy of every page), then switched, so the file
        // takes its place in the mode every new database has; closing leaves no log beside it.
        if (error.isEmpty())
            error = data::schema::useWriteAheadLog(db);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

// Copies the current database byte for byte into a new file only its owner can read (it holds
// the accounts' password hashes), on the disk before the original is replaced.
bool writeBackup(const QString& from, const QString& to) {
    QFile source(from);
    QFile backup(to);
    // NewOnly makes opening fail if the backup name has been taken in the meantime, so an older
    // backup is never overwritten.
    if (!source.open(QIODevice::ReadOnly) || !backup.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                                          QFile::ReadOwner | QFile::WriteOwner))
        return false;
    // The mode asked for at creation passes through the umask; the backup must be owner-only
    // whatever it is.
    if (!backup.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
        return false;
    QByteArray block;
    // Copies in blocks of 1 MiB, so memory use does not grow with the database. A short write, as
    // on a full disk, ends the copy as a failure.
    while (!(block = source.read(1 << 20)).isEmpty())
        if (backup.write(block) != block.size())
            return false;
    // read() returns nothing both at the end and on an error, so only this check tells a full copy
    // from one that broke off. flush() hands Qt's buffer to the system, which must happen before
    // fsync can force it to the disk.
    if (source.error() != QFileDevice::NoError || !backup.flush())
        return false;
    return ::fsync(backup.handle()) == 0;
}

// A database of this program whose last writer was killed keeps committed changes in its
// write-ahead log (or a half-done change in its rollback journal) beside it. Copying the file
// alone would miss them, and a log left beside the replacement would be applied to the new
// file. The engine folds them into the file first; a log that remains means another program
// has the file open, and replacing the file under it would lose its saves.
void settleDatabase(const QString& target) {
    QFile file(target);
    // Anything that is not an SQLite file is left alone and will be backed up as plain bytes. The
    // file is closed again before the engine opens it.
    if (!file.open(QIODevice::ReadOnly) ||
        !file.read(16).startsWith(QByteArrayLiteral("SQLite format 3")))
        return;
    file.close();
    const QString name = QStringLiteral("taruvio-admin-settle-%1").arg(++g_importCounter);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // The path is percent-encoded because a question mark or hash sign in a file name would
        // otherwise be read as part of the URI. The mode rw opens an existing file without
        // creating a missing one.
        db.setDatabaseName(QUrl::fromLocalFile(target).toString(QUrl::FullyEncoded) +
                           QStringLiteral("?mode=rw"));
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
        if (db.open()) {
            QSqlQuery q(db);
            // Opening alone reads nothing. The first query makes the engine look at the file and
            // roll back a half-done change from its journal; the checkpoint then moves the log's
            // contents into the file and empties the log.
            q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"));
            q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    // The results of the statements above are not examined; what decides is whether a log or
    // journal is still there once the connection is closed. The last connection to close normally
    // takes the log away with it.
    for (const char* suffix : {"-wal", "-journal"})
        if (QFileInfo::exists(target + QLatin1String(suffix)))
            throw AdminError(QStringLiteral("数据库 %1 正被另一个程序使用(例如 Taruvio 正在运行),"
                                            "或上次没有正常关闭。请先关闭使用它的程序,再导入。"
                                            "原文件没有改动。")
                                 .arg(nativePath(target)));
}

// A best effort: errors are ignored, because by the time this is called the new database is
// already in place and the import can no longer be taken back.
void syncDirectory(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

ImportSummary importAccessFile(const QString& sourcePath, const QString& targetPath,
                               const ImportOptions& options) {
    // Absolute paths keep the messages, the reader and the later file operations independent of
    // the working directory. They also start with a slash, so the reader cannot mistake a source
    // name beginning with a dash for an option.
    const QString source = QFileInfo(sourcePath).absoluteFilePath();
    const QString target = QFileInfo(targetPath).absoluteFilePath();
    checkSource(source);
    checkTarget(target, options.force);
    // Settling, backing up and replacing read the file outside the engine, which would drop the
    // locks of a connection this process had open on it (data/OpenFiles.h).
    if (data::isOpenDatabaseFile(target))
        throw AdminError(QStringLiteral("数据库 %1 正由本程序打开,不能在这时导入。请先关闭它。")
                             .arg(nativePath(target)));

    const mdb::ReaderOutput file = runReader(source, options);

    // All missing tables are gathered into one message, together with the tables the file does
    // have, so the user can see which database was picked. Passing this check is also what allows
    // file.table(t.name) to be dereferenced below.
    QStringList missing;
    for (const data::schema::Table& t : data::schema::tables())
        if (!file.table(t.name))
            missing << QStringLiteral("“%1”").arg(t.name);
    if (!missing.isEmpty())
        throw AdminError(
            QStringLiteral("文件 %1 中没有表 %2,不是本程序所用的数据库。没有写入任何数据。"
                           "文件中的表: %3。")
                .arg(nativePath(source), missing.join(QStringLiteral("、")),
                     file.catalog.isEmpty() ? QStringLiteral("(没有)")
                                            : file.catalog.join(QStringLiteral("、"))));

    ImportSummary summary;
    summary.source = source;
    summary.target = target;
    for (const QString& other : file.catalog)
        if (!file.table(other))
            summary.notes << QStringLiteral("文件中的表“%1”不属于本程序,没有导入。").arg(other);

    QList<TablePlan> plans;
    QList<BadRow> badRows;
    for (const data::schema::Table& t : data::schema::tables()) {
        const mdb::TableData& data = *file.table(t.name);
        // Fewer rows than the file declares means that some were lost in reading. The import stops
        // here even with skipBadRows, which covers only rows that were read but could not be
        // converted.
        if (quint32(data.rows.size()) < data.rowsDeclared)
            throw AdminError(damaged(source, QStringLiteral("表“%1”应有 %2 行,只读出 %3 行")
                                                 .arg(t.name)
                                                 .arg(data.rowsDeclared)
                                                 .arg(data.rows.size())));
        TablePlan table = plan(data, summary.notes);
        table.rowsRead = data.rows.size();
        for (qsizetype r = 0; r < data.rows.size(); ++r) {
            const QList<Value>& cells = data.rows.at(r);
            QVariantList row;
            QString reason;
            for (const TargetColumn& column : std::as_const(table.columns)) {
                // A column added by plan has no cell to read; its place in the row is filled with
                // Null so that positions still match.
                if (column.source < 0) {
                    row << QVariant();
                    continue;
                }
                const auto value = convert(cells.at(column.source), column, reason);
                // The first bad cell ends the row, so a row appears at most once in badRows, with
                // the reason for that column. Row numbers are counted from 1 in the order the
                // reader delivered them.
                if (!value) {
                    reason = QStringLiteral("列“%1”%2").arg(column.name, reason);
                    break;
                }
                row << *value;
            }
            if (!reason.isEmpty())
                badRows << BadRow{t.name, r + 1, reason};
            else
                table.rows << row;
        }
        plans << table;
    }

    if (!badRows.isEmpty() && !options.skipBadRows) {
        QStringList lines;
        // With 53 bad rows, 50 are listed and the last line says that 3 more exist.
        for (int i = 0; i < badRows.size() && i < ListedBadRows; ++i)
            lines << QStringLiteral("  表“%1”第 %2 行: %3")
                         .arg(badRows.at(i).table)
                         .arg(badRows.at(i).row)
                         .arg(badRows.at(i).reason);
        if (badRows.size() > ListedBadRows)
            lines << QStringLiteral("  …… 另有 %1 行").arg(badRows.size() - ListedBadRows);
        throw AdminError(
            QStringLiteral("文件 %1 中有 %2 行无法转换,没有写入任何数据:\n%3\n请在 Access 中改正"
                           "这些行后重新导入;或加上 --skip-bad-rows,跳过这些行、导入其余的数据。")
                .arg(nativePath(source))
                .arg(badRows.size())
                .arg(lines.join(QLatin1Char('\n'))));
    }
    summary.skippedRows = badRows;

    // Passwords arrive in the clear; only their hashes are written. A row already holding a
    // hash (a file exported from this program) keeps it.
    for (TablePlan& table : plans) {
        // Runs after the bad rows are settled, so no hashing is spent on an import that is
        // refused. A Null password stays Null.
        for (int c = 0; c < table.columns.size(); ++c) {
            if (table.columns.at(c).kind != Kind::Password)
                continue;
            for (QVariantList& row : table.rows) {
                if (row.at(c).isNull())
                    continue;
                QString plain = row.at(c).toString();
                if (!auth::isPasswordHash(plain))
                    row[c] = auth::hashPassword(plain);
                wipe(plain);
            }
        }
    }

    const QFileInfo targetInfo(target);
    // Created in the target's own directory because rename() works only within one file system.
    // The leading dot keeps it out of ordinary listings while it is being filled.
    QTemporaryFile temporary(
        QDir(targetInfo.absolutePath())
            .filePath(QStringLiteral(".%1-import-XXXXXX").arg(targetInfo.fileName())));
    if (!temporary.open())
        throw AdminError(
            QStringLiteral("不能在目录 %1 中创建文件(%2)。请检查这个目录的写权限和磁盘空间。")
                .arg(nativePath(targetInfo.absolutePath()), temporary.errorString()));
    const QString temporaryPath = temporary.fileName();
    // From here the cleanup object decides about the file, not QTemporaryFile. It is closed so
    // that the engine can open it by name.
    temporary.setAutoRemove(false);
    temporary.close();
    RemoveUnlessKept cleanup(temporaryPath);

    const QString error = writeDatabase(temporaryPath, plans);
    if (!error.isEmpty())
        throw AdminError(QStringLiteral("写入新数据库时出错,没有写入任何数据(%1)。").arg(error));

    // Asked again here, as the file may have appeared or gone since checkTarget while the reader
    // was running.
    const bool replacing = QFileInfo::exists(target) || QFileInfo(target).isSymLink();
    if (replacing) {
        // Comes before the backup, which copies only the main file and would otherwise lack the
        // changes still in the log.
        settleDatabase(target);
        summary.backupPath = backupName(target);
        if (!writeBackup(target, summary.backupPath)) {
            // Removes what an interrupted copy left behind, so no incomplete file passes for a
            // backup.
            QFile::remove(summary.backupPath);
            throw AdminError(QStringLiteral("不能备份原数据库 %1,没有覆盖它。请检查目录的写权限"
                                            "和磁盘空间。")
                                 .arg(nativePath(target)));
        }
        // The temporary file was created for its owner only; this gives it the old database's
        // permissions before it takes the name, so there is no moment with the wrong ones.
        QFile::setPermissions(temporaryPath, QFileInfo(target).permissions());
        // rename() replaces the old file in one step: there is never a moment without one.
        if (std::rename(QFile::encodeName(temporaryPath).constData(),
                        QFile::encodeName(target).constData()) != 0)
            throw AdminError(QStringLiteral("不能用新数据库替换 %1。原文件没有改动,备份在 %2。")
                                 .arg(nativePath(target), nativePath(summary.backupPath)));
    } else if (!QFile::rename(temporaryPath, target)) {
        // QFile::rename never replaces a file, so one that appeared meanwhile survives.
        throw AdminError(
            QStringLiteral("不能创建文件 %1。请检查目录的写权限。").arg(nativePath(target)));
    }
    cleanup.keep();
    // The rename itself reaches the disk only with its directory.
    syncDirectory(targetInfo.absolutePath());

    for (const TablePlan& table : std::as_const(plans))
        summary.tables << ImportedTable{table.name, table.rowsRead, qint64(table.rows.size())};
    return summary;
}

// Makes accessDate available outside this file. reason may be null; if it is given, it is always
// overwritten and is empty after a success.
std::optional<QString> accessDateText(double days, bool dateOnly, QString* reason) {
    QString why;
    const std::optional<QString> text = accessDate(days, dateOnly, why);
    if (reason)
        *reason = why;
    return text;
}

// The difference between rows read and rows written for a table is the number skipped there. The
// skipped rows are listed in full here, unlike in the error message for a refused import, which
// stops at ListedBadRows.
QString describeImport(const ImportSummary& summary) {
    QStringList lines;
    lines << QStringLiteral("已把 %1 导入到 %2。")
                 .arg(nativePath(summary.source), nativePath(summary.target));
    for (const ImportedTable& t : summary.tables)
        lines << QStringLiteral("  表“%1”: 读入 %2 行,写入 %3 行")
                     .arg(t.name)
                     .arg(t.rowsRead)
                     .arg(t.rowsWritten);
    if (!summary.skippedRows.isEmpty()) {
        lines << QStringLiteral("跳过了 %1 行无法转换的数据:").arg(summary.skippedRows.size());
        for (const BadRow& row : summary.skippedRows)
            lines << QStringLiteral("  表“%1”第 %2 行: %3")
                         .arg(row.table)
                         .arg(row.row)
                         .arg(row.reason);
    }
    for (const QString& note : summary.notes)
        lines << note;
    // An empty backupPath means that no database was replaced.
    if (!summary.backupPath.isEmpty())
        lines << QStringLiteral("原来的数据库已备份为 %1。").arg(nativePath(summary.backupPath));
    lines << QStringLiteral("超级用户的密码已加密保存。");
    return lines.join(QLatin1Char('\n'));
}

} // namespace admin
