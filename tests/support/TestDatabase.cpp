/*
 * Gives each test a database to work on: a SQLite file in the fixture's own directory or, when the
 * environment asks for it, one database on the process's PostgreSQL server. The constructor points
 * the data layer at that directory and builds or resets the schema; later statements go through
 * db(), which opens the fixture's named connection on demand. Helpers accept SQL written for
 * SQLite and adapt it for a server. Server fixtures share one database and each new one wipes it,
 * so two must not be in use at once. Failed set-up ends the process through qFatal.
 */
#include "support/TestDatabase.h"

#include "auth/PasswordHash.h"
#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "data/History.h"
#include "data/Values.h"
#include "schema/Versions.h"
#include "support/PgServer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtGlobal>

namespace {
// Numbers the fixtures' connections. Qt keeps connection names process-wide, and adding a name
// that exists replaces the older connection, so no two fixtures may share one.
int g_counter = 0;
const QString kServerDatabase = QStringLiteral("taruvio_test");
// Roles belong to the whole PostgreSQL server, not to a schema, so this one survives the dropping
// of public and must be created only when it is missing.
const QString FixtureClerks = QStringLiteral("taruvio_fixture_clerks");
} // namespace

// Read from the environment at each call. Only the exact text "postgresql" selects the server;
// unset or any other value means SQLite.
bool TestDatabase::onServer() {
    return qEnvironmentVariable("TARUVIO_TEST_ENGINE") == QLatin1String("postgresql");
}

// An empty text means the tests can run. Asking on a server run also starts the server, since
// shared() starts it on first use.
QString TestDatabase::unavailable() {
    if (!onServer())
        return QString();
    if (!PgServer::shared())
        return PgServer::reason();
    return QString();
}

// The column to sort by for the order of insertion, usable inside SQL on either engine.
QString TestDatabase::rowIdentity() {
    return onServer() ? data::schema::RowIdColumn : QStringLiteral("rowid");
}

// Reports types under SQLite's names so that one expectation serves both engines: a bigint 5 gives
// 'integer', a double precision 5 gives 'real', a date gives 'text'. Null is tested first because
// pg_typeof names the declared type even for a null value. On a server the expression is pasted in
// twice, so it should have no side effects.
QString TestDatabase::typeOf(const QString& expr) {
    if (!onServer())
        return QStringLiteral("typeof(%1)").arg(expr);
    return QStringLiteral("CASE WHEN %1 IS NULL THEN 'null' ELSE CASE pg_typeof(%1)::text "
                          "WHEN 'double precision' THEN 'real' WHEN 'integer' THEN 'integer' "
                          "WHEN 'bigint' THEN 'integer' ELSE 'text' END END")
        .arg(expr);
}

namespace {

// The fixture's own SQL names SQLite's rowid for the table's order; a server calls it otherwise.
QString forEngine(const QString& sql) {
    if (!TestDatabase::onServer())
        return sql;
    // Whole words only, in any case: "ORDER BY RowID" is changed, "growid" is not. The match knows
    // nothing of SQL quoting, so the word inside a quoted text is changed too; bound values are
    // not touched.
    static const QRegularExpression rowid(QStringLiteral("\\browid\\b"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString text = sql;
    return text.replace(rowid, data::schema::RowIdColumn);
}

} // namespace

namespace {

// The process's test database, made once. Its default collation is ICU's root one, which sorts
// "a" before "B" as a school's server made with the system's locale would: what the program
// shows must not follow the server's locale. Without ICU in the server, a plain database.
bool ensureServerDatabase(PgServer* server, QString* error) {
    // Only success is remembered, so a failed attempt is made again by the next fixture.
    static bool made = false;
    if (made)
        return true;
    const QString connection = QStringLiteral("test-database-admin");
    bool exists = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(server->host());
        db.setPort(server->port());
        db.setUserName(server->user());
        // CREATE DATABASE has to be sent from a session in a database that already exists, and
        // initdb makes this one.
        db.setDatabaseName(QStringLiteral("postgres"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"));
            q.addBindValue(kServerDatabase);
            exists = q.exec() && q.next();
            // template0 is required here: PostgreSQL refuses an encoding or locale that differs
            // from the template's when copying template1. A server built without ICU fails this
            // statement, which leaves exists false.
            if (!exists)
                exists = q.exec(QStringLiteral("CREATE DATABASE \"%1\" TEMPLATE template0 "
                                               "ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE "
                                               "'und' LOCALE 'C'")
                                    .arg(kServerDatabase));
        }
        db.close();
    }
    // Must come after the block above has ended: Qt warns that a connection is still in use if a
    // QSqlDatabase or QSqlQuery of it is alive when it is removed.
    QSqlDatabase::removeDatabase(connection);
    // The fallback covers both a failed connection and a refused ICU database, and it is the one
    // step that fills error.
    made = exists || server->ensureDatabase(kServerDatabase, error);
    return made;
}

} // namespace

QString TestDatabase::serverUrl() const {
    return onServer() && PgServer::shared() ? PgServer::shared()->url(kServerDatabase) : QString();
}

// Empties the shared database for a new fixture by the cheaper of two ways: deleting the rows when
// the schema is as built, or dropping and building the schema. Without withSchema it leaves an
// empty public schema, whose signature no longer matches, so the next fixture that wants tables
// builds them again.
void TestDatabase::resetServerDatabase(bool withSchema) {
    PgServer* server = PgServer::shared();
    if (!server)
        qFatal("no test server: %s", qPrintable(PgServer::reason()));
    QString error;
    if (!ensureServerDatabase(server, &error))
        qFatal("cannot create the test database: %s", qPrintable(error));
    // Written for each fixture, since each has its own directory, the one the constructor has
    // already given to the data layer.
    QFile conf(QDir(m_dir.path()).filePath(QStringLiteral("taruvio.conf")));
    if (!conf.open(QIODevice::WriteOnly))
        qFatal("cannot write taruvio.conf");
    conf.write(QStringLiteral("[database]\nurl=%1\nuser=%2\n")
                   .arg(server->url(kServerDatabase), server->user())
                   .toUtf8());
    conf.close();
    QSqlQuery q(db());
    // Both settings belong to the session and are lost with reconnect(). The timeout turns a wait
    // for a lock that a forgotten session still holds into an error after 20 seconds instead of a
    // hang; the second silences the notices a cascading drop prints.
    for (const char* statement : {"SET lock_timeout = '20s'", "SET client_min_messages = warning"})
        if (!q.exec(QString::fromLatin1(statement)))
            qFatal("fixture: %s: %s", statement, qPrintable(q.lastError().text()));
    // The schema as the last fixture left it untouched is only emptied, about 5 ms;
    // anything a test changed (a table dropped or renamed, a trigger, a column, a grant) makes
    // a fresh schema, about 25 ms.
    static QString pristine;
    // pristine is the signature taken after the last full build and is empty before the first. A
    // signature that cannot be read is empty as well, so it never matches and leads to a rebuild.
    if (withSchema && !pristine.isEmpty() && schemaSignature() == pristine) {
        // DELETE and a new start for the row identities: TRUNCATE costs 15 ms here.
        QStringList statements;
        QStringList restarts;
        // The history table is added by hand because tables() is not relied on to hold it; left
        // out, one test's records would show up in the next test's history().
        for (const data::schema::Table& t :
             data::schema::tables() + QList<data::schema::Table>{data::history::table()}) {
            statements << QStringLiteral("DELETE FROM %1").arg(data::quoteIdentifier(t.name));
            // The false makes 1 the next value handed out; with true it would be 2. The table name
            // is quoted inside the literal because the function parses its first argument as an
            // identifier, while the column name is taken literally.
            restarts << QStringLiteral("setval(pg_get_serial_sequence('%1', '%2'), 1, false)")
                            .arg(data::quoteIdentifier(t.name), data::schema::RowIdColumn);
        }
        statements << QStringLiteral("SELECT ") + restarts.join(QLatin1String(", "));
        // A test may have set another version, as an older or newer program's server.
        statements << data::schema::recordVersionStatements(data::schema::CurrentVersion, true);
        // Sent as one text, so the whole reset costs a single round trip. This works because
        // exec() with a string does not prepare it; a prepared statement may hold only one
        // command.
        const QString empty = statements.join(QLatin1String("; "));
        if (!q.exec(empty))
            qFatal("fixture: %s: %s", qPrintable(empty), qPrintable(q.lastError().text()));
        return;
    }
    // The cascade takes tables, triggers and functions alike. A schema created this way grants
    // nothing to other roles, hence the GRANT USAGE further down.
    for (const char* statement : {"DROP SCHEMA IF EXISTS public CASCADE", "CREATE SCHEMA public"})
        if (!q.exec(QString::fromLatin1(statement)))
            qFatal("fixture: %s: %s", statement, qPrintable(q.lastError().text()));
    if (withSchema) {
        QSqlDatabase fixture = db();
        const QString schemaError = data::schema::create(fixture);
        if (!schemaError.isEmpty())
            qFatal("cannot create the schema: %s", qPrintable(schemaError));
        // A clerks' role with the clerks' rights on the tables, as a school's set-up has one:
        // check --server reports a database only the owner may use.
        QStringList grants = {
            QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = "
                           "'%1') THEN CREATE ROLE %1; END IF; END $$")
                .arg(FixtureClerks),
            QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(FixtureClerks)};
        for (const data::schema::Table& t : data::schema::tables()) {
            // Clerks get no right at all on this table.
            if (t.name == data::schema::SuperUsers)
                continue;
            QStringList columns;
            for (const data::schema::Column& c : t.columns)
                columns << data::quoteIdentifier(data::schema::serverColumnName(c.name));
            // Reading and deleting are granted on the table, writing only on the declared columns,
            // so any further column the server's table has stays closed to clerks. The columns
            // carry their server names because quoted identifiers are not folded to lower case.
            grants << QStringLiteral("GRANT SELECT, DELETE ON %1 TO %2")
                          .arg(data::quoteIdentifier(t.name), FixtureClerks)
                   << QStringLiteral("GRANT INSERT (%3), UPDATE (%3) ON %1 TO %2")
                          .arg(data::quoteIdentifier(t.name), FixtureClerks,
                               columns.join(QLatin1String(", ")));
        }
        QStringList history;
        for (const data::schema::Column& c : data::history::table().columns)
            history << data::quoteIdentifier(c.name);
        // Clerks may read and add history but not change or delete it. The placeholders are out of
        // step with the text: %2 is the column list and %3 the role.
        grants << QStringLiteral("GRANT SELECT, INSERT (%2) ON %1 TO %3")
                      .arg(data::quoteIdentifier(data::history::Table),
                           history.join(QLatin1String(", ")), FixtureClerks);
        for (const QString& grant : grants)
            if (!q.exec(grant))
                qFatal("fixture: %s: %s", qPrintable(grant), qPrintable(q.lastError().text()));
        // Has to follow the grants, which are part of the signature; taken earlier, it would never
        // match and each fixture would rebuild the schema.
        pristine = schemaSignature();
    }
}

// Describes the structure of public as one text to compare, without looking at any row. The lists
// are sorted so that equal schemas give equal texts, and attnum is included so that a column
// dropped and added again shows, as it gets a new number.
QString TestDatabase::schemaSignature() {
    // Every relation of the schema with its kind, grants and options, every column with its
    // type, collation, default and nullability, and the constraints, triggers, rules, policies
    // and functions there are.
    QSqlQuery q(db());
    const QString sql = QStringLiteral(
        "SELECT concat_ws('|', "
        "(SELECT string_agg(concat_ws(':', c.relname, c.relkind, c.relacl::text, "
        "c.reloptions::text, c.relrowsecurity), ',' ORDER BY c.relname) FROM pg_class c "
        "WHERE c.relnamespace = 'public'::regnamespace), "
        "(SELECT string_agg(concat_ws(':', c.relname, a.attnum, a.attname, a.atttypid, "
        "a.attcollation, a.atthasdef, a.attnotnull, a.attidentity, a.attacl::text), ',' "
        "ORDER BY c.relname, a.attnum) FROM pg_attribute a JOIN pg_class c ON c.oid = "
        "a.attrelid WHERE c.relnamespace = 'public'::regnamespace AND a.attnum > 0 AND NOT "
        "a.attisdropped), "
        "(SELECT string_agg(conname, ',' ORDER BY conname) FROM pg_constraint WHERE "
        "connamespace = 'public'::regnamespace), "
        "(SELECT count(*) FROM pg_trigger t JOIN pg_class c ON c.oid = t.tgrelid WHERE "
        "c.relnamespace = 'public'::regnamespace), "
        "(SELECT count(*) FROM pg_rewrite r JOIN pg_class c ON c.oid = r.ev_class WHERE "
        "c.relnamespace = 'public'::regnamespace), "
        "(SELECT count(*) FROM pg_policy p JOIN pg_class c ON c.oid = p.polrelid WHERE "
        "c.relnamespace = 'public'::regnamespace), "
        "(SELECT count(*) FROM pg_proc WHERE pronamespace = 'public'::regnamespace), "
        "(SELECT count(*) FROM pg_type WHERE typnamespace = 'public'::regnamespace))");
    if (!q.exec(sql) || !q.next())
        return QString();
    return q.value(0).toString();
}

// Oldest first, each record as one text in the form rows() gives. Sorting by row identity keeps
// records made at the same moment in order.
QStringList TestDatabase::history() {
    return rows(QStringLiteral("SELECT 操作, 表名, 学号, 课程号, 课程名称, 旧值, 新值 FROM 修改记录 "
                               "ORDER BY %1")
                    .arg(rowIdentity()));
}

// User and time of the newest record as "user|time", or an empty text when there is no history.
QString TestDatabase::lastHistoryWho() {
    const QStringList last = rows(
        QStringLiteral("SELECT 用户, 时间 FROM 修改记录 ORDER BY %1 DESC LIMIT 1").arg(rowIdentity()));
    return last.value(0);
}

// The directory is set before anything opens a database. On SQLite without withSchema no file is
// made here, so a test can begin with none; the first call of db() may then create it.
TestDatabase::TestDatabase(bool withSchema) {
    // Applies to the whole process and keeps addSuperUser() and logins quick.
    auth::useMinimumHashCostForTests();
    data::setDatabaseDirectory(m_dir.path());
    m_name = QStringLiteral("test-fixture-%1").arg(++g_counter);
    if (onServer()) {
        resetServerDatabase(withSchema);
        return;
    }
    if (!withSchema)
        return;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path());
        if (!db.open())
            qFatal("cannot create the fixture database: %s", qPrintable(db.lastError().text()));
        const QString error = data::schema::create(db);
        if (!error.isEmpty())
            qFatal("cannot create the schema: %s", qPrintable(error));
        // Closed as the tool that makes a file closes it: the file then stands alone, with no
        // write-ahead log beside it, until a test reads or writes through db().
        db.close();
    }
    // Removed, not merely closed, so that db() finds no connection of this name and opens a new
    // one on first use.
    QSqlDatabase::removeDatabase(m_name);
}

TestDatabase::~TestDatabase() {
    if (QSqlDatabase::contains(m_name)) {
        // The false stops Qt from reopening a closed connection just to have it closed again.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    data::setDatabaseDirectory(QString());
}

// Only drops the connection; the next call of db() opens a new one. A test must not keep a query
// or a copy of db() across this call, as it would be left unusable.
void TestDatabase::reconnect() {
    if (QSqlDatabase::contains(m_name)) {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
}

// An SQLite file despite its extension, since it is opened with the QSQLITE driver. On a server
// run the fixture makes no such file.
QString TestDatabase::path() const {
    return QDir(m_dir.path()).filePath(QStringLiteral("db5.mdb"));
}

QSqlDatabase TestDatabase::db() const {
    // Once this branch has added the connection, the SQLite branch below finds the name present
    // and is skipped, so on a server run it is never entered.
    if (onServer() && !QSqlDatabase::contains(m_name)) {
        PgServer* server = PgServer::shared();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_name);
        db.setHostName(server->host());
        db.setPort(server->port());
        db.setUserName(server->user());
        db.setDatabaseName(kServerDatabase);
        if (!db.open())
            qFatal("cannot reach the test server: %s", qPrintable(db.lastError().text()));
    }
    if (!QSqlDatabase::contains(m_name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path());
        db.open();
    }
    return QSqlDatabase::database(m_name);
}

// For statements that must succeed: any failure ends the process with the SQL in the message.
// Values are bound to the "?" marks in order.
void TestDatabase::exec(const QString& given, const QVariantList& values) {
    const QString sql = forEngine(given);
    QSqlQuery q(db());
    // A server prepares no statement that changes the schema.
    if (onServer() && values.isEmpty()) {
        if (!q.exec(sql))
            qFatal("fixture: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return;
    }
    if (!q.prepare(sql))
        qFatal("fixture: cannot prepare %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        qFatal("fixture: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
}

// One text per row, for example "1001|<null>" for a number and a null. Failure ends the process,
// so an empty list really means no rows.
QStringList TestDatabase::rows(const QString& given, const QVariantList& values) {
    const QString sql = forEngine(given);
    QSqlQuery q(db());
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec())
        qFatal("fixture: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    QStringList all;
    while (q.next()) {
        QStringList row;
        // Hidden columns are left out on a server, so that SELECT * gives the same text as on
        // SQLite.
        for (int i = 0; i < q.record().count(); ++i)
            if (!onServer() || !data::schema::isHiddenColumn(q.record().fieldName(i)))
                row << (q.value(i).isNull() ? QStringLiteral("<null>")
                                            : data::displayText(q.value(i)));
        all << row.join(QLatin1Char('|'));
    }
    return all;
}

// The first column of the first row. Unlike rows(), a failing statement is not fatal: it gives an
// invalid QVariant, just as a query without rows does.
QVariant TestDatabase::scalar(const QString& given, const QVariantList& values) {
    const QString sql = forEngine(given);
    QSqlQuery q(db());
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec() || !q.next())
        return QVariant();
    return q.value(0);
}

// Makes the database refuse the operation on a table, to test how the program handles it. The
// condition may use NEW and OLD; an empty one refuses every row. On a server the trigger also
// changes the schema's signature, so the next fixture rebuilds the schema.
void TestDatabase::refuseRows(const QString& operation, const QString& table, const QString& when) {
    // Counts across fixtures, so several refusals can be set up without their names clashing.
    static int triggers = 0;
    const QString name = QStringLiteral("refuse_%1").arg(++triggers);
    const QString condition = when.isEmpty() ? QString() : QStringLiteral(" WHEN (%1)").arg(when);
    if (!onServer()) {
        // ABORT undoes what the current statement did and leaves an open transaction standing, and
        // SQLite reports it as a constraint error.
        exec(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3%4 BEGIN SELECT RAISE(ABORT, "
                            "'refused'); END")
                 .arg(name, operation, table, condition));
        return;
    }
    // The class of error a constraint raises, so the program reads it as one.
    exec(QStringLiteral("CREATE OR REPLACE FUNCTION taruvio_refuse() RETURNS trigger LANGUAGE "
                        "plpgsql AS $$BEGIN RAISE EXCEPTION 'refused' USING ERRCODE = "
                        "'check_violation'; END$$"));
    // FOR EACH ROW must be said: PostgreSQL's default is one call per statement, where the
    // condition could not look at NEW or OLD. SQLite's triggers are by row anyway.
    exec(QStringLiteral("CREATE TRIGGER %1 BEFORE %2 ON %3 FOR EACH ROW%4 EXECUTE FUNCTION "
                        "taruvio_refuse()")
             .arg(name, operation, table, condition));
}

namespace {

// The INSERT of one row over the columns the schema declares for the table, in its order, with
// its values: a column the row leaves out (one a later version added) is written Null.
std::pair<QString, QVariantList> insertOf(const QString& table,
                                          const QList<std::pair<QString, QVariant>>& row) {
    const QStringList columns = data::schema::columnNames(table);
    // Starts as all invalid values, which are bound as Null, and is then filled by position. With
    // columns A, B, C and a row giving C=5 and A=1, the result is 1, Null, 5.
    QVariantList values(columns.size());
    for (const auto& [name, value] : row) {
        // An unknown name is fatal, so a column renamed in the schema shows up at once instead of
        // being stored as Null.
        const qsizetype at = columns.indexOf(name);
        if (at < 0)
            qFatal("fixture: no column %s in %s", qPrintable(name), qPrintable(table));
        values[at] = value;
    }
    // Unquoted, as the forms name them: a server folds them to its lower-case columns.
    return {QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(table, columns.join(QLatin1String(", ")),
                     QStringList(columns.size(), QStringLiteral("?")).join(QLatin1String(", "))),
            values};
}

} // namespace

// Only the number, name and class vary; the rest are fixed, plausible values that tests can
// expect. The last column gets an empty text, not Null.
void TestDatabase::addStudent(const QString& number, const QString& name,
                              const QString& className) {
    const auto [sql, values] = insertOf(
        data::schema::Students,
        {{QStringLiteral("学号"), number},
         {QStringLiteral("名字"), name},
         {QStringLiteral("班级"), className},
         {QStringLiteral("性别"), QStringLiteral("男")},
         {QStringLiteral("出生年月"), QStringLiteral("2005-03-01")},
         {QStringLiteral("民族"), QStringLiteral("汉族")},
         {QStringLiteral("父母姓名"), QStringLiteral("张父")},
         {QStringLiteral("地址"), QStringLiteral("北京市海淀区")},
         {QStringLiteral("邮政编码"), QStringLiteral("100080")},
         {QStringLiteral("电话号码"), QStringLiteral("010-12345678")},
         {QStringLiteral("院系"), QStringLiteral("信息学院")},
         {QStringLiteral("专业"), QStringLiteral("计算机科学")},
         {QStringLiteral("附注"), QStringLiteral("")}});
    exec(sql, values);
}

// A null password is stored as Null, while any other is stored only as its hash.
void TestDatabase::addSuperUser(const QString& name, const QVariant& password) {
    const auto [sql, values] = insertOf(
        data::schema::SuperUsers,
        {{QStringLiteral("UserName"), name},
         {QStringLiteral("Password"),
          password.isNull() ? QVariant() : QVariant(auth::hashPassword(password.toString()))}});
    exec(sql, values);
}

void TestDatabase::addCourse(const QString& number, const QString& name, const QString& teacher) {
    const auto [sql, values] = insertOf(data::schema::Courses,
                                        {{QStringLiteral("课程号"), number},
                                         {QStringLiteral("课程名称"), name},
                                         {QStringLiteral("授课老师"), teacher}});
    exec(sql, values);
}

// The course name is stored in the grade's own row as given, not looked up, so a test can make it
// differ from the course's. The score is a QVariant so that it can be Null.
void TestDatabase::addGrade(const QString& student, const QString& course, const QVariant& score,
                            const QString& courseName, const QString& remark) {
    const auto [sql, values] = insertOf(data::schema::Grades,
                                        {{QStringLiteral("课程号"), course},
                                         {QStringLiteral("学号"), student},
                                         {QStringLiteral("成绩"), score},
                                         {QStringLiteral("课程名称"), courseName},
                                         {QStringLiteral("备注"), remark}});
    exec(sql, values);
}
