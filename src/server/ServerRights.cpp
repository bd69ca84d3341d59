#include "server/ServerRights.h"

#include "data/Connection.h"
#include "data/History.h"
#include "data/Schema.h"
#include "server/ServerAdmin.h"
#include "toolcore/AdminError.h"

#include <QSqlError>
#include <QSqlQuery>

namespace admin {

namespace {

// A stored value libsodium's crypto_pwhash_str makes; only these take part in a sign-in on a
// server, so a password kept in the clear can be neither matched nor sent.
const QString HashPattern = QStringLiteral(
    R"('^\$argon2id?\$v=19\$m=[0-9]+,t=[0-9]+,p=[0-9]+\$[A-Za-z0-9+/]+\$[A-Za-z0-9+/]+$')");
const QString SettingPattern = QStringLiteral(
    R"('^(\$argon2id?\$v=19\$m=[0-9]+,t=[0-9]+,p=[0-9]+\$[A-Za-z0-9+/]+)\$[A-Za-z0-9+/]+$')");

// The functions the clerks' role may run, with their argument types as the catalogue names them.
const QStringList ClerkFunctions = {
    QStringLiteral("taruvio_sign_in_settings(text)"),
    QStringLiteral("taruvio_sign_in(text, text[])"),
    QStringLiteral("taruvio_add_user(text, text, text)"),
    QStringLiteral("taruvio_change_password(text, text[], text)"),
};
const QStringList OwnerTables = {QStringLiteral("taruvio_sign_in_failures"),
                                 QStringLiteral("taruvio_sign_in_tokens"),
                                 QStringLiteral("taruvio_sign_in_secret")};
const QStringList DataTables = {QStringLiteral("学生"), QStringLiteral("课程"),
                                QStringLiteral("学生与课程")};
const QString UserTable = QStringLiteral("超级用户");
// The clerks add rows to the change history and read it; nobody's program changes or deletes one.
const QString HistoryTable = data::history::Table;
// The history row of an account's change, made by the functions below in their own transaction.
const QString HistoryRow = QStringLiteral(
    R"(INSERT INTO "修改记录" ("时间", "用户", "表名", "操作", "新值") VALUES
    (to_char(localtimestamp(0), 'YYYY-MM-DD HH24:MI:SS'), %1, '超级用户', %2,
     jsonb_build_object('UserName', p_name)::text);)");

// The columns a clerk's program writes in a table: all but the row identity, which the server
// numbers. A role that may name the identity could add rows numbered ahead of it (OVERRIDING
// SYSTEM VALUE), and every later save into the table would clash with one of them.
QStringList writtenColumns(const QString& table) {
    QStringList columns;
    if (table == HistoryTable) {
        for (const data::schema::Column& c : data::history::table().columns)
            columns << data::schema::serverColumnName(c.name);
    } else {
        for (const QString& name : data::schema::columnNames(table))
            columns << data::schema::serverColumnName(name);
    }
    return columns;
}

QString quotedColumns(const QString& table) {
    QStringList quoted;
    for (const QString& column : writtenColumns(table))
        quoted << data::quoteIdentifier(column);
    return quoted.join(QLatin1String(", "));
}

QStringList installStatements(const QString& schema) {
    // Pinned, so that nothing a caller puts on its search path runs as the owner.
    const QString header =
        QStringLiteral("SECURITY DEFINER SET search_path = pg_catalog, %1, pg_temp AS $fn$")
            .arg(data::quoteIdentifier(schema));
    QStringList s = data::history::serverStatements();
    s << QStringLiteral("CREATE TABLE IF NOT EXISTS taruvio_sign_in_failures (username text "
                        "COLLATE \"C\" PRIMARY KEY, failures integer NOT NULL, last_failure "
                        "timestamptz NOT NULL)")
      << QStringLiteral("CREATE TABLE IF NOT EXISTS taruvio_sign_in_tokens (token_hash bytea "
                        "PRIMARY KEY, username text NOT NULL, issued timestamptz NOT NULL)")
      << QStringLiteral("CREATE TABLE IF NOT EXISTS taruvio_sign_in_secret (secret text NOT NULL)")
      // Makes the salts of names without an account; random, and never leaves the server.
      << QStringLiteral("INSERT INTO taruvio_sign_in_secret SELECT gen_random_uuid()::text || "
                        "gen_random_uuid()::text WHERE NOT EXISTS (SELECT 1 FROM "
                        "taruvio_sign_in_secret)");
    // Whether the candidates (what the PC derived from the typed password with each of the
    // name's settings) hold a stored hash of that name. Ten failures in 15 minutes lock the name
    // for 15 minutes; each failure waits a moment under a lock per name, so that even guesses
    // whose count a caller rolls back come one at a time. Digests are compared, not the values,
    // so the time taken tells nothing of how much of a value matched.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_sign_in_check(p_name text,
p_candidates text[]) RETURNS text LANGUAGE plpgsql VOLATILE %1
DECLARE
  hashed integer;
  recent record;
  matched boolean;
BEGIN
  PERFORM pg_advisory_xact_lock(hashtext('taruvio sign-in ' || coalesce(p_name, '')));
  SELECT f.failures, f.last_failure INTO recent FROM taruvio_sign_in_failures f
    WHERE f.username = coalesce(p_name, '');
  IF FOUND AND recent.failures >= 10
     AND recent.last_failure > clock_timestamp() - interval '15 minutes' THEN
    RETURN 'locked';
  END IF;
  SELECT count(*) INTO hashed FROM "超级用户" u WHERE u.username = p_name AND u.password ~ %2;
  matched := p_name IS NOT NULL AND p_candidates IS NOT NULL
    AND cardinality(p_candidates) <= greatest(hashed, 1)
    AND EXISTS (SELECT 1 FROM "超级用户" u, unnest(p_candidates) c(v)
                WHERE u.username = p_name AND u.password ~ %2 AND c.v ~ %2
                  AND sha256(convert_to(u.password, 'UTF8')) = sha256(convert_to(c.v, 'UTF8')));
  IF matched THEN
    DELETE FROM taruvio_sign_in_failures f WHERE f.username = p_name;
    RETURN 'accepted';
  END IF;
  INSERT INTO taruvio_sign_in_failures AS f (username, failures, last_failure)
    VALUES (coalesce(p_name, ''), 1, clock_timestamp())
    ON CONFLICT (username) DO UPDATE SET
      failures = CASE WHEN f.last_failure > clock_timestamp() - interval '15 minutes'
                      THEN f.failures + 1 ELSE 1 END,
      last_failure = clock_timestamp();
  PERFORM pg_sleep(0.2);
  RETURN 'refused';
END $fn$)")
             .arg(header, HashPattern);
    // The settings (algorithm, parameters, salt) of each hash a name holds, in the table's order;
    // a name without one gets a setting like the others' with a salt of its own that stays the
    // same, so that it cannot be told from a name with an account.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_sign_in_settings(p_name text)
RETURNS SETOF text LANGUAGE plpgsql STABLE %1
DECLARE
  setting text;
  any_found boolean := false;
  params text;
  salt text;
BEGIN
  FOR setting IN SELECT substring(u.password FROM %3) FROM "超级用户" u
      WHERE u.username = p_name AND u.password ~ %2 ORDER BY u._taruvio_id LOOP
    any_found := true;
    RETURN NEXT setting;
  END LOOP;
  IF any_found THEN
    RETURN;
  END IF;
  SELECT substring(u.password FROM '^(\$argon2id\$v=19\$m=[0-9]+,t=[0-9]+,p=[0-9]+)\$')
    INTO params FROM "超级用户" u WHERE u.password ~ %2 AND u.password LIKE '$argon2id$%'
    ORDER BY u._taruvio_id DESC LIMIT 1;
  SELECT rtrim(encode(substring(sha256(convert_to(x.secret || coalesce(p_name, ''), 'UTF8'))
                                FROM 1 FOR 16), 'base64'), '=')
    INTO salt FROM taruvio_sign_in_secret x LIMIT 1;
  RETURN NEXT coalesce(params, '$argon2id$v=19$m=65536,t=2,p=1') || '$' || salt;
END $fn$)")
             .arg(header, HashPattern, SettingPattern);
    // A sign-in: on success a token for this run of the program, kept on the server only as
    // its digest, that lets it add super users for a day.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_sign_in(p_name text,
p_candidates text[], OUT outcome text, OUT token text) LANGUAGE plpgsql VOLATILE %1
BEGIN
  outcome := taruvio_sign_in_check(p_name, p_candidates);
  IF outcome = 'accepted' THEN
    token := encode(sha256(convert_to(gen_random_uuid()::text || gen_random_uuid()::text,
                                      'UTF8')), 'hex');
    DELETE FROM taruvio_sign_in_tokens t WHERE t.issued < clock_timestamp() - interval '1 day';
    INSERT INTO taruvio_sign_in_tokens (token_hash, username, issued)
      VALUES (sha256(convert_to(token, 'UTF8')), p_name, clock_timestamp());
  END IF;
END $fn$)")
             .arg(header);
    // Only while the super user the token was given to still has an account; the history names
    // that super user.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_add_user(p_token text, p_name text,
p_hash text) RETURNS text LANGUAGE plpgsql VOLATILE %1
DECLARE
  signed_in text;
BEGIN
  SELECT t.username INTO signed_in FROM taruvio_sign_in_tokens t
    WHERE p_token IS NOT NULL AND t.token_hash = sha256(convert_to(p_token, 'UTF8'))
      AND t.issued > clock_timestamp() - interval '1 day'
      AND EXISTS (SELECT 1 FROM "超级用户" u WHERE u.username = t.username);
  IF NOT FOUND THEN
    RETURN 'not signed in';
  END IF;
  IF coalesce(p_name, '') = '' THEN
    RETURN 'no name';
  END IF;
  IF p_hash IS NULL OR p_hash !~ %2 THEN
    RETURN 'not a hash';
  END IF;
  INSERT INTO "超级用户" (username, password) VALUES (p_name, p_hash);
  %3
  RETURN 'added';
END $fn$)")
             .arg(header, HashPattern,
                  HistoryRow.arg(QStringLiteral("signed_in"), QStringLiteral("'添加'")));
    // The first row of the name whose password the candidates hold gets the new hash.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_change_password(p_name text,
p_candidates text[], p_hash text) RETURNS text LANGUAGE plpgsql VOLATILE %1
DECLARE
  outcome text;
BEGIN
  IF p_hash IS NULL OR p_hash !~ %2 THEN
    RETURN 'not a hash';
  END IF;
  outcome := taruvio_sign_in_check(p_name, p_candidates);
  IF outcome <> 'accepted' THEN
    RETURN outcome;
  END IF;
  UPDATE "超级用户" u SET password = p_hash WHERE u._taruvio_id = (
    SELECT min(v._taruvio_id) FROM "超级用户" v, unnest(p_candidates) c(x)
    WHERE v.username = p_name AND v.password ~ %2
      AND sha256(convert_to(v.password, 'UTF8')) = sha256(convert_to(c.x, 'UTF8')));
  %3
  RETURN 'changed';
END $fn$)")
             .arg(header, HashPattern,
                  // The program names the signed-in super user (ServerAccounts); the account's
                  // own name when it does not.
                  HistoryRow.arg(QStringLiteral("coalesce(nullif(current_setting('taruvio.user', "
                                                "true), ''), p_name)"),
                                 QStringLiteral("'修改密码'")));
    // A function may be run by everyone unless taken back.
    s << QStringLiteral("REVOKE ALL ON FUNCTION taruvio_sign_in_check(text, text[]) FROM PUBLIC");
    for (const QString& function : ClerkFunctions)
        s << QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM PUBLIC").arg(function);
    for (const QString& table : OwnerTables)
        s << QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(table);
    return s;
}

void run(QSqlQuery& q, const QString& statement, const QString& what) {
    if (!q.exec(statement))
        throw AdminError(QStringLiteral("%1失败:%2").arg(what, serverErrorText(q.lastError())));
}

QVariant scalar(QSqlDatabase db, const QString& sql, const QVariantList& values = {}) {
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw AdminError(
            QStringLiteral("不能读出服务器数据库的权限:%1").arg(serverErrorText(q.lastError())));
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec())
        throw AdminError(
            QStringLiteral("不能读出服务器数据库的权限:%1").arg(serverErrorText(q.lastError())));
    return q.next() ? q.value(0) : QVariant();
}

QString currentSchema(QSqlDatabase db) {
    return scalar(db, QStringLiteral("SELECT current_schema()")).toString();
}

QString tableOwner(QSqlDatabase db, const QString& table) {
    return scalar(db,
                  QStringLiteral("SELECT r.rolname FROM pg_class c JOIN pg_roles r ON r.oid = "
                                 "c.relowner WHERE c.oid = to_regclass(?)"),
                  {data::quoteIdentifier(table)})
        .toString();
}

} // namespace

void installSignInFunctions(QSqlDatabase db) {
    QSqlQuery q(db);
    for (const QString& statement : installStatements(currentSchema(db)))
        run(q, statement, QStringLiteral("在服务器上建立登录函数"));
}

bool hasSignInFunctions(QSqlDatabase db) {
    for (const QString& function : ClerkFunctions)
        if (scalar(db, QStringLiteral("SELECT to_regprocedure(?) IS NOT NULL"), {function})
                .toBool() == false)
            return false;
    return true;
}

void grantClerks(QSqlDatabase db, const QString& role) {
    const QString me = scalar(db, QStringLiteral("SELECT current_user")).toString();
    const QVariant super =
        scalar(db, QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = ?"), {role});
    if (!super.isValid())
        throw AdminError(QStringLiteral("服务器上没有角色“%1”。请先建立职员用的登录角色(例如 "
                                        "createuser --pwprompt %1),再重新运行。")
                             .arg(role));
    if (role == me)
        throw AdminError(QStringLiteral("--clerks 的角色“%1”就是运行本命令的角色。职员的角色必须是"
                                        "另一个角色:所有者能建表、删表,也能读出密码的散列值。")
                             .arg(role));
    if (super.toBool())
        throw AdminError(
            QStringLiteral("角色“%1”是服务器的超级用户,什么都能做,不能作为职员的角色。").arg(role));
    const QString dbOwner =
        scalar(db, QStringLiteral("SELECT r.rolname FROM pg_database d JOIN pg_roles r ON r.oid "
                                  "= d.datdba WHERE d.datname = current_database()"))
            .toString();
    for (const QString& table : DataTables + QStringList{UserTable, HistoryTable}) {
        const QString owner = tableOwner(db, table);
        if (owner != me)
            throw AdminError(
                QStringLiteral("表“%1”属于角色“%2”,不属于运行本命令的“%3”,所以不能设定它的权限。"
                               "请服务器的超级用户先运行 REASSIGN OWNED BY \"%2\" TO \"%3\";"
                               "(在这个数据库中;数据库本身也一并转给“%3”),再重新运行。")
                    .arg(table, owner, me));
    }
    if (dbOwner == role)
        throw AdminError(
            QStringLiteral("数据库属于职员的角色“%1”,它因此能在其中建立和删除对象。"
                           "请服务器的超级用户先运行 ALTER DATABASE %2 OWNER TO \"%3\";"
                           "再重新运行。")
                .arg(role, data::quoteIdentifier(db.databaseName()), me));
    if (scalar(db, QStringLiteral("SELECT pg_has_role(?, ?, 'MEMBER')"), {role, me}).toBool())
        throw AdminError(QStringLiteral("职员的角色“%1”是所有者“%2”的成员,因而有所有者的一切权限。"
                                        "请先运行 REVOKE \"%2\" FROM \"%1\";再重新运行。")
                             .arg(role, me));

    const QString who = data::quoteIdentifier(role);
    const QString database = data::quoteIdentifier(db.databaseName());
    const QString schema = data::quoteIdentifier(currentSchema(db));
    QStringList s;
    // Nobody but the owner makes anything here: neither tables nor temporary ones.
    s << QStringLiteral("REVOKE CREATE, TEMPORARY ON DATABASE %1 FROM PUBLIC").arg(database)
      << QStringLiteral("REVOKE ALL ON DATABASE %1 FROM %2").arg(database, who)
      << QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(database, who)
      << QStringLiteral("REVOKE CREATE ON SCHEMA %1 FROM PUBLIC").arg(schema)
      << QStringLiteral("REVOKE ALL ON SCHEMA %1 FROM %2").arg(schema, who)
      << QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(schema, who);
    for (const QString& table : DataTables + QStringList{UserTable, HistoryTable} + OwnerTables)
        s << QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(data::quoteIdentifier(table))
          << QStringLiteral("REVOKE ALL ON %1 FROM %2").arg(data::quoteIdentifier(table), who);
    for (const QString& table : DataTables) {
        const QString columns = quotedColumns(table);
        s << QStringLiteral("GRANT SELECT, DELETE ON %1 TO %2").arg(data::quoteIdentifier(table), who)
          << QStringLiteral("GRANT INSERT (%3), UPDATE (%3) ON %1 TO %2")
                 .arg(data::quoteIdentifier(table), who, columns);
    }
    // Added and read, never changed or deleted.
    s << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(data::quoteIdentifier(HistoryTable), who)
      << QStringLiteral("GRANT INSERT (%3) ON %1 TO %2")
             .arg(data::quoteIdentifier(HistoryTable), who,
                  quotedColumns(HistoryTable));
    s << QStringLiteral("REVOKE ALL ON FUNCTION taruvio_sign_in_check(text, text[]) FROM %1")
             .arg(who);
    for (const QString& function : ClerkFunctions)
        s << QStringLiteral("GRANT EXECUTE ON FUNCTION %1 TO %2").arg(function, who);
    QSqlQuery q(db);
    for (const QString& statement : s)
        run(q, statement, QStringLiteral("设定职员角色“%1”的权限").arg(role));
}

QString tablesOwner(QSqlDatabase db) {
    return tableOwner(db, UserTable);
}

QString databaseOwner(QSqlDatabase db) {
    return scalar(db, QStringLiteral("SELECT r.rolname FROM pg_database d JOIN pg_roles r ON r.oid "
                                     "= d.datdba WHERE d.datname = current_database() AND NOT "
                                     "r.rolsuper"))
        .toString();
}

QStringList clerkRoles(QSqlDatabase db) {
    QSqlQuery roles(db);
    roles.setForwardOnly(true);
    if (!roles.prepare(QStringLiteral(
            "SELECT rolname FROM pg_roles WHERE NOT rolsuper AND rolname <> ? AND rolname NOT "
            "LIKE 'pg\\_%' AND (has_table_privilege(oid, to_regclass(?), 'SELECT') OR "
            "has_table_privilege(oid, to_regclass(?), 'SELECT') OR rolname = ?) ORDER BY "
            "rolname")))
        throw AdminError(serverErrorText(roles.lastError()));
    roles.bindValue(0, tablesOwner(db));
    roles.bindValue(1, data::quoteIdentifier(DataTables.first()));
    roles.bindValue(2, data::quoteIdentifier(UserTable));
    roles.bindValue(3, databaseOwner(db));
    if (!roles.exec())
        throw AdminError(serverErrorText(roles.lastError()));
    QStringList clerks;
    while (roles.next())
        clerks << roles.value(0).toString();
    return clerks;
}

QStringList clerkRightsProblems(QSqlDatabase db) {
    QStringList problems;
    const QString owner = tableOwner(db, UserTable);
    const bool functions = hasSignInFunctions(db);
    const QString upgrade =
        QStringLiteral("请以表的所有者运行 taruvio-admin init --server 地址 --user 所有者 "
                       "--clerks 职员角色(见 docs/server.md)");
    if (!functions) {
        const QString reader =
            scalar(db,
                   QStringLiteral("SELECT rolname FROM pg_roles WHERE NOT rolsuper AND rolname NOT "
                                  "LIKE 'pg\\_%' AND has_table_privilege(oid, to_regclass(?), "
                                  "'SELECT') ORDER BY rolname LIMIT 1"),
                   {data::quoteIdentifier(UserTable)})
                .toString();
        if (!reader.isEmpty())
            problems << QStringLiteral("服务器上没有本程序的登录函数,超级用户的登录在各台电脑上"
                                       "对照表“超级用户”进行,而角色“%1”能读写这张表:"
                                       "拿到它的密码的人可以把自己加为超级用户。%2。")
                            .arg(reader, upgrade);
        return problems;
    }
    const QString dbOwner = databaseOwner(db);
    if (!dbOwner.isEmpty() && dbOwner != owner)
        problems << QStringLiteral("数据库属于角色“%1”,而表属于“%2”:数据库的所有者能在其中建立、"
                                   "删除对象。请服务器的超级用户运行 ALTER DATABASE %3 OWNER TO "
                                   "\"%2\";。")
                        .arg(dbOwner, owner, data::quoteIdentifier(db.databaseName()));

    // Every right a clerks' role may hold beyond its needs, with how the catalogue tells it.
    struct Right {
        QString test; // true when the role (the first value) holds it
        QString what;
    };
    QList<Right> rights;
    const QString userTable = data::quoteIdentifier(UserTable);
    rights << Right{QStringLiteral("(SELECT rolcreaterole FROM pg_roles WHERE rolname = ?)"),
                    QStringLiteral("能建立和授予角色(CREATEROLE)")}
           << Right{QStringLiteral("has_database_privilege(?, current_database(), 'CREATE')"),
                    QStringLiteral("能在数据库中建立模式(CREATE)")}
           << Right{QStringLiteral("has_database_privilege(?, current_database(), 'TEMPORARY')"),
                    QStringLiteral("能建立临时表(TEMPORARY)")}
           << Right{QStringLiteral("has_schema_privilege(?, current_schema(), 'CREATE')"),
                    QStringLiteral("能在模式中建表(CREATE)")}
           << Right{QStringLiteral("has_table_privilege(?, '%1', 'SELECT, INSERT, UPDATE, DELETE, "
                                   "TRUNCATE, REFERENCES, TRIGGER')")
                        .arg(userTable),
                    QStringLiteral("能直接读或写表“超级用户”")}
           << Right{QStringLiteral("has_function_privilege(?, "
                                   "'taruvio_sign_in_check(text, text[])', 'EXECUTE')"),
                    QStringLiteral("能直接运行内部函数 taruvio_sign_in_check")};
    for (const QString& table : DataTables)
        rights << Right{
            QStringLiteral("has_table_privilege(?, '%1', 'TRUNCATE, REFERENCES, "
                           "TRIGGER')")
                .arg(data::quoteIdentifier(table)),
            QStringLiteral("对表“%1”有 TRUNCATE、REFERENCES 或 TRIGGER 权限").arg(table)};
    for (const QString& table : DataTables)
        rights << Right{QStringLiteral("has_column_privilege(?, '%1', '%2', 'INSERT, UPDATE')")
                            .arg(data::quoteIdentifier(table), data::schema::RowIdColumn),
                        QStringLiteral("能自己选定表“%1”中行的编号(列 %2 的 INSERT 或 UPDATE 权限)")
                            .arg(table, data::schema::RowIdColumn)};
    for (const QString& table : OwnerTables)
        rights << Right{QStringLiteral("has_table_privilege(?, '%1', 'SELECT, INSERT, UPDATE, "
                                       "DELETE, TRUNCATE')")
                            .arg(table),
                        QStringLiteral("能读或写表 %1").arg(table)};
    const QString history = data::quoteIdentifier(HistoryTable);
    const bool hasHistory =
        scalar(db, QStringLiteral("SELECT to_regclass(?) IS NOT NULL"), {history}).toBool();
    if (!hasHistory)
        problems << QStringLiteral(
                        "服务器上没有修改记录表“%1”,各台电脑上的修改因此都不能保存。%2。")
                        .arg(HistoryTable, upgrade);
    else
        rights << Right{QStringLiteral("has_table_privilege(?, '%1', 'UPDATE, DELETE, TRUNCATE, "
                                       "REFERENCES, TRIGGER')")
                            .arg(history),
                        QStringLiteral("能修改或删除修改记录“%1”中的行").arg(HistoryTable)}
               << Right{QStringLiteral("has_column_privilege(?, '%1', '%2', 'INSERT, UPDATE')")
                            .arg(history, data::schema::RowIdColumn),
                        QStringLiteral("能自己选定修改记录“%1”中行的编号(列 %2 的 INSERT 权限)")
                            .arg(HistoryTable, data::schema::RowIdColumn)};

    const QStringList clerks = clerkRoles(db);
    for (const QString& role : clerks) {
        QStringList extra;
        if (role == dbOwner)
            extra << QStringLiteral("拥有数据库");
        if (scalar(db, QStringLiteral("SELECT pg_has_role(?, ?, 'MEMBER')"), {role, owner})
                .toBool())
            extra << QStringLiteral("是所有者“%1”的成员").arg(owner);
        for (const Right& right : rights)
            if (scalar(db, QStringLiteral("SELECT ") + right.test, {role}).toBool())
                extra << right.what;
        if (!extra.isEmpty())
            problems << QStringLiteral("职员的角色“%1”的权限超出了需要:%2。请以所有者运行 "
                                       "taruvio-admin init --server 地址 --clerks %1 重新设定。")
                            .arg(role, extra.join(QStringLiteral("、")));
        QStringList adds;
        for (const QString& column : writtenColumns(HistoryTable))
            adds << QStringLiteral("has_column_privilege(?, '%1', '%2', 'INSERT')")
                        .arg(history, QString(column).replace(QLatin1Char('\''),
                                                              QLatin1String("''")));
        if (hasHistory && role != dbOwner &&
            !scalar(db,
                    QStringLiteral("SELECT has_table_privilege(?, '%1', 'SELECT') AND %2")
                        .arg(history, adds.join(QLatin1String(" AND "))),
                    QVariantList(adds.size() + 1, role))
                 .toBool())
            problems << QStringLiteral("职员的角色“%1”不能在修改记录“%2”中添加或读出行,它的修改"
                                       "因此都不能保存。请以所有者运行 taruvio-admin init --server "
                                       "地址 --clerks %1 重新设定。")
                            .arg(role, HistoryTable);
    }
    return problems;
}

} // namespace admin
