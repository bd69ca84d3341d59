#include "server/ServerRights.h"

#include "data/Connection.h"
#include "data/History.h"
#include "schema/Schema.h"
#include "toolcore/AdminError.h"
#include "toolcore/ToolErrors.h"

#include <QSqlError>
#include <QSqlQuery>

namespace admin {

namespace {

// A stored value libsodium's crypto_pwhash_str makes; only these take part in a sign-in on a
// server, so a password kept in the clear can be neither matched nor sent.
const QString HashPattern = QStringLiteral(
    R"('^\$argon2id?\$v=19\$m=[0-9]+,t=[0-9]+,p=[0-9]+\$[A-Za-z0-9+/]+\$[A-Za-z0-9+/]+$')");
// HashPattern with a group around all but the last part. substring(... FROM pattern) returns the
// group, so $argon2id$v=19$m=65536,t=2,p=1$SALT$HASH gives $argon2id$v=19$m=65536,t=2,p=1$SALT:
// the PC gets what it needs to repeat the derivation, not the result. The SQL quotes are part of
// the constant, so it is pasted in without more.
const QString SettingPattern = QStringLiteral(
    R"('^(\$argon2id?\$v=19\$m=[0-9]+,t=[0-9]+,p=[0-9]+\$[A-Za-z0-9+/]+)\$[A-Za-z0-9+/]+$')");

// The functions the clerks' role may run, with their argument types as the catalogue names them.
const QStringList ClerkFunctions = {
    QStringLiteral("taruvio_sign_in_settings(text)"),
    QStringLiteral("taruvio_sign_in_challenge(text, text)"),
    QStringLiteral("taruvio_sign_in_answer(text[])"),
    QStringLiteral("taruvio_sign_in_outcome()"),
    QStringLiteral("taruvio_add_user(text, text)"),
    QStringLiteral("taruvio_change_password(text)"),
    // Tells only this session's own proved account; the write guard below runs it as the
    // caller, to see the caller's role.
    QStringLiteral("taruvio_session_account()"),
};
// The owner's own, run only from inside the functions above.
const QStringList InnerFunctions = {
    QStringLiteral("taruvio_hmac(bytea, bytea)"),
    QStringLiteral("taruvio_same_digest(bytea, bytea)"),
    QStringLiteral("taruvio_session_marker(boolean)"),
    QStringLiteral("taruvio_sign_in_settle(boolean)"),
    QStringLiteral("taruvio_history_json(jsonb)"),
    QStringLiteral("taruvio_history_row()"),
    QStringLiteral("taruvio_write_guard()"),
};
// An earlier set-up's sign-in: the PC sent the stored hash itself, which any session of the
// same role could read from pg_stat_activity and send again. Dropped on every upgrade.
const QStringList ReplayableFunctions = {
    QStringLiteral("taruvio_sign_in(text, text[])"),
    QStringLiteral("taruvio_add_user(text, text, text)"),
    QStringLiteral("taruvio_change_password(text, text[], text)"),
    QStringLiteral("taruvio_sign_in_check(text, text[])"),
};
const QStringList OwnerTables = {
    QStringLiteral("taruvio_sign_in_counts"), QStringLiteral("taruvio_sign_in_challenges"),
    QStringLiteral("taruvio_sign_in_sessions"), QStringLiteral("taruvio_sign_in_secret"),
    QStringLiteral("taruvio_history_names")};
const QStringList DataTables = {QStringLiteral("学生"), QStringLiteral("课程"),
                                QStringLiteral("学生与课程"), data::schema::SchoolDetails};
const QString UserTable = QStringLiteral("超级用户");
// The clerks read the change history; only the server's trigger (and the owner's tool) adds
// to it, and nobody changes or deletes a row.
const QString HistoryTable = data::history::Table;
// What the write guard refuses a change with; Errors.cpp gives the program's message for it.
const QString NotSignedInState = QStringLiteral("TV401");
// What the PC keys with the value its password derives to, before the challenge's bytes.
const QString ProofLabel = QStringLiteral("taruvio sign-in ");
// This session's marker as the rows keep it: only its digest; the marker itself lives in the
// session's own setting, set by the functions and never sent by anyone.
const QString MarkerDigest = QStringLiteral(
    "sha256(convert_to(coalesce(current_setting('taruvio.session', true), ''), 'UTF8'))");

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

// The server's own change history: for every insert, update and delete of a tracked table a
// row in the shape the program's saves write on the file (data::history::rowEntry), named by
// the super user the session proved the sign-in of. The owner's own login (its tool) writes
// its rows itself, one per import or restore, as on the file; the triggers leave its writes
// to it. A write without a proved sign-in, by anyone but the owner, is refused.
QStringList historyStatements(const QString& header, const QString& schema) {
    // The server's lower-case column names back to the program's, as the file's rows name them.
    QStringList renames;
    for (const data::schema::Table& t : data::schema::tables())
        for (const data::schema::Column& c : t.columns)
            if (data::schema::serverColumnName(c.name) != c.name)
                renames << QStringLiteral("WHEN '%1' THEN '%2'")
                               .arg(data::schema::serverColumnName(c.name), c.name);
    const QString program = QStringLiteral("CASE e.key %1 ELSE e.key END")
                                .arg(renames.join(QLatin1Char(' ')));
    QStringList s;
    s << QStringLiteral("CREATE TABLE IF NOT EXISTS taruvio_history_names (xact xid8 PRIMARY KEY, "
                        "username text NOT NULL)");
    // Who wrote each row: the trigger, or 'role:' and the login role that added it itself
    // (the owner's tool: an import's, a restore's row). Rows from before the upgrade stay Null.
    // Nobody but the owner can write it, so a row not the trigger's nor the owner's shows.
    s << QStringLiteral("ALTER TABLE %1 ADD COLUMN IF NOT EXISTS %2 text")
             .arg(data::quoteIdentifier(HistoryTable), data::history::ServerWriterColumn)
      << QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DEFAULT 'role:' || session_user")
             .arg(data::quoteIdentifier(HistoryTable), data::history::ServerWriterColumn);
    // Compact, keys in code point order: the text QJsonDocument writes for the same object.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_history_json(p jsonb)
RETURNS text LANGUAGE sql IMMUTABLE SET search_path = pg_catalog AS $fn$
  SELECT '{' || string_agg(to_json(e.key)::text || ':' || e.value::text, ','
                           ORDER BY e.key COLLATE "C") || '}'
    FROM jsonb_each(p) e
$fn$)");
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_history_row() RETURNS trigger
LANGUAGE plpgsql VOLATILE %1
DECLARE
  before jsonb;
  after jsonb;
  keys jsonb;
  old_values jsonb := '{}';
  new_values jsonb := '{}';
  operation text;
  who text;
  accounts boolean := TG_TABLE_NAME = '%2';
BEGIN
  IF session_user = current_user THEN
    RETURN NULL;
  END IF;
  IF TG_OP <> 'INSERT' THEN
    SELECT coalesce(jsonb_object_agg(%3, e.value), '{}') INTO before
      FROM jsonb_each(to_jsonb(OLD) - '%4') e;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    SELECT coalesce(jsonb_object_agg(%3, e.value), '{}') INTO after
      FROM jsonb_each(to_jsonb(NEW) - '%4') e;
  END IF;
  IF TG_OP = 'INSERT' THEN
    operation := '添加';
    SELECT coalesce(jsonb_object_agg(e.key, e.value), '{}') INTO new_values
      FROM jsonb_each(after) e WHERE e.value <> 'null' AND NOT (accounts AND e.key = 'Password');
  ELSIF TG_OP = 'DELETE' THEN
    operation := '删除';
    SELECT coalesce(jsonb_object_agg(e.key, e.value), '{}') INTO old_values
      FROM jsonb_each(before) e WHERE e.value <> 'null' AND NOT (accounts AND e.key = 'Password');
  ELSE
    operation := '修改';
    IF accounts AND before -> 'Password' IS DISTINCT FROM after -> 'Password' THEN
      operation := '修改密码';
    END IF;
    SELECT coalesce(jsonb_object_agg(e.key, before -> e.key), '{}'),
           coalesce(jsonb_object_agg(e.key, e.value), '{}')
      INTO old_values, new_values
      FROM jsonb_each(after) e
      WHERE e.value IS DISTINCT FROM before -> e.key AND NOT (accounts AND e.key = 'Password');
    IF operation = '修改' AND new_values = '{}' THEN
      RETURN NULL;
    END IF;
  END IF;
  IF accounts AND TG_OP <> 'DELETE' AND NOT new_values ? 'UserName' THEN
    new_values := new_values || jsonb_build_object('UserName', after -> 'UserName');
  END IF;
  keys := CASE WHEN TG_OP = 'DELETE' THEN before ELSE after END;
  SELECT n.username INTO who FROM taruvio_history_names n WHERE n.xact = pg_current_xact_id();
  IF who IS NULL THEN
    SELECT a.username INTO who FROM taruvio_session_account() a;
  END IF;
  IF who IS NULL THEN
    who := session_user || '(未登录)';
  END IF;
  INSERT INTO "%5" ("时间", "用户", "表名", "操作", "学号", "课程号", "课程名称", "旧值", "新值",
                   %6)
    VALUES (to_char(localtimestamp, 'YYYY-MM-DD HH24:MI:SS'), who, TG_TABLE_NAME, operation,
            keys ->> '学号', keys ->> '课程号', keys ->> '课程名称',
            taruvio_history_json(nullif(old_values, '{}')),
            taruvio_history_json(nullif(new_values, '{}')), 'trigger');
  RETURN NULL;
END $fn$)")
             .arg(header, UserTable, program, data::schema::RowIdColumn, HistoryTable)
             .arg(data::history::ServerWriterColumn);
    // Run as the caller, whose role it looks at: the owner (and the owner's functions, which
    // check the caller themselves) and the server's superusers may write; everyone else only
    // on a session that proved a super user's sign-in.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_write_guard() RETURNS trigger
LANGUAGE plpgsql VOLATILE SET search_path = pg_catalog, %1, pg_temp AS $fn$
BEGIN
  IF pg_has_role(current_user, (SELECT c.relowner FROM pg_class c WHERE c.oid = TG_RELID),
                 'USAGE') OR EXISTS (SELECT 1 FROM taruvio_session_account()) THEN
    RETURN NULL;
  END IF;
  RAISE EXCEPTION USING ERRCODE = '%2',
    MESSAGE = format('taruvio: role %s has not proved a super user''s sign-in on this session; '
                     'table %s is not changed', session_user, TG_TABLE_NAME);
END $fn$)")
             .arg(data::quoteIdentifier(schema), NotSignedInState);
    for (const QString& table : DataTables + QStringList{UserTable}) {
        const QString name = data::quoteIdentifier(table);
        s << QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2").arg(data::history::ServerTrigger, name)
          << QStringLiteral("CREATE TRIGGER %1 AFTER INSERT OR UPDATE OR DELETE ON %2 FOR EACH ROW "
                            "EXECUTE FUNCTION taruvio_history_row()")
                 .arg(data::history::ServerTrigger, name)
          << QStringLiteral("DROP TRIGGER IF EXISTS taruvio_signed_in ON %1").arg(name)
          << QStringLiteral("CREATE TRIGGER taruvio_signed_in BEFORE INSERT OR UPDATE OR DELETE "
                            "OR TRUNCATE ON %1 FOR EACH STATEMENT EXECUTE FUNCTION "
                            "taruvio_write_guard()")
                 .arg(name);
    }
    return s;
}

QStringList installStatements(const QString& schema) {
    // Pinned, so that nothing a caller puts on its search path runs as the owner.
    const QString header =
        QStringLiteral("SECURITY DEFINER SET search_path = pg_catalog, %1, pg_temp AS $fn$")
            .arg(data::quoteIdentifier(schema));
    QStringList s = data::history::serverStatements();
    for (const QString& function : ReplayableFunctions)
        s << QStringLiteral("DROP FUNCTION IF EXISTS %1").arg(function);
    s << QStringLiteral("DROP TABLE IF EXISTS taruvio_sign_in_tokens")
      << QStringLiteral("DROP TABLE IF EXISTS taruvio_sign_in_failures")
      // Failures per name and per login role: a PC of its own role that guesses locks the name
      // for itself, not for the others.
      << QStringLiteral("CREATE TABLE IF NOT EXISTS taruvio_sign_in_counts (username text "
                        "COLLATE \"C\" NOT NULL, login_role text COLLATE \"C\" NOT NULL, "
                        "failures integer NOT NULL, last_failure timestamptz NOT NULL, "
                        "PRIMARY KEY (username, login_role))")
      // One challenge per session (backend), with the transactions that issued and answered it.
      << QStringLiteral(
             "CREATE TABLE IF NOT EXISTS taruvio_sign_in_challenges (pid integer "
             "PRIMARY KEY, marker bytea NOT NULL, purpose text NOT NULL, username text NOT "
             "NULL, login_role text NOT NULL, nonce bytea NOT NULL, issued timestamptz "
             "NOT NULL, "
             "issued_xact xid8 NOT NULL, proofs bytea[], answered_xact xid8)")
      // The sessions that proved a super user's sign-in, with the account's id and its hash's
      // digest: a password change, the account's removal or a new account of the same name
      // ends them.
      << QStringLiteral("CREATE TABLE IF NOT EXISTS taruvio_sign_in_sessions (pid integer "
                        "PRIMARY KEY, marker bytea NOT NULL, account bigint NOT NULL, username "
                        "text NOT NULL, password_digest bytea NOT NULL, login_role text NOT NULL, "
                        "proved timestamptz NOT NULL)")
      << QStringLiteral("CREATE TABLE IF NOT EXISTS taruvio_sign_in_secret (secret text NOT NULL)")
      // Makes the salts of names without an account; random, and never leaves the server.
      << QStringLiteral("INSERT INTO taruvio_sign_in_secret SELECT gen_random_uuid()::text || "
                        "gen_random_uuid()::text WHERE NOT EXISTS (SELECT 1 FROM "
                        "taruvio_sign_in_secret)");
    // HMAC-SHA-256 (RFC 2104) from the built-in sha256(), as pgcrypto need not be installed.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_hmac(p_key bytea, p_message bytea)
RETURNS bytea LANGUAGE plpgsql IMMUTABLE STRICT SET search_path = pg_catalog AS $fn$
DECLARE
  k bytea;
  inner_pad bytea;
  outer_pad bytea;
BEGIN
  k := CASE WHEN length(p_key) > 64 THEN sha256(p_key) ELSE p_key END;
  k := k || decode(repeat('00', 64 - length(k)), 'hex');
  inner_pad := k;
  outer_pad := k;
  FOR i IN 0..63 LOOP
    inner_pad := set_byte(inner_pad, i, get_byte(k, i) # 54);
    outer_pad := set_byte(outer_pad, i, get_byte(k, i) # 92);
  END LOOP;
  RETURN sha256(outer_pad || sha256(inner_pad || p_message));
END $fn$)");
    // Every byte is looked at whatever the first difference, so the time tells nothing.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_same_digest(a bytea, b bytea)
RETURNS boolean LANGUAGE plpgsql IMMUTABLE SET search_path = pg_catalog AS $fn$
DECLARE
  diff integer := 0;
BEGIN
  IF a IS NULL OR b IS NULL OR length(a) <> 32 OR length(b) <> 32 THEN
    RETURN false;
  END IF;
  FOR i IN 0..31 LOOP
    diff := diff | (get_byte(a, i) # get_byte(b, i));
  END LOOP;
  RETURN diff = 0;
END $fn$)");
    // Binds the rows below to this session: the backend's pid, which a later session may get
    // again, and a random marker in the session's own setting that no other session can read.
    // A challenge always makes a new one, so that a marker a role's settings or the caller put
    // there beforehand never counts; a proof of this session moves along to it.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_session_marker(p_fresh boolean)
RETURNS bytea LANGUAGE plpgsql VOLATILE %1
DECLARE
  old bytea := %2;
  fresh text;
BEGIN
  IF NOT p_fresh THEN
    RETURN old;
  END IF;
  fresh := encode(sha256(convert_to(gen_random_uuid()::text || gen_random_uuid()::text,
                                    'UTF8')), 'hex');
  PERFORM set_config('taruvio.session', fresh, false);
  UPDATE taruvio_sign_in_sessions s SET marker = sha256(convert_to(fresh, 'UTF8'))
    WHERE s.pid = pg_backend_pid() AND s.marker = old;
  RETURN sha256(convert_to(fresh, 'UTF8'));
END $fn$)")
             .arg(header, MarkerDigest);
    // The super user this session proved the sign-in of, while that account stands with the
    // same name and password; no row otherwise.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_session_account(OUT account bigint,
OUT username text) RETURNS SETOF record LANGUAGE sql STABLE %1
  SELECT u._taruvio_id, u.username FROM taruvio_sign_in_sessions s
    JOIN "超级用户" u ON u._taruvio_id = s.account
    WHERE s.pid = pg_backend_pid() AND s.marker = %2
      AND coalesce(current_setting('taruvio.session', true), '') <> ''
      AND s.login_role = session_user AND u.username = s.username
      AND sha256(convert_to(u.password, 'UTF8')) = s.password_digest
$fn$)")
             .arg(header, MarkerDigest);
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
    // The first step of a sign-in (purpose 'sign in', which ends this session's earlier
    // sign-in), of the program's proof of its sign-in on a connection it opened later ('renew'),
    // or of a password change ('password'): a single-use nonce for this session. The attempt counts
    // as a failure here, before anything is compared, and the answer is taken only in a later
    // transaction, so this one must have been committed: no rollback or cancelled statement undoes
    // the count. Ten failures of a name from one login role in 15 minutes lock the name for that
    // role for 15 minutes; a success takes the name's count back on every role.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_sign_in_challenge(p_name text,
p_purpose text, OUT outcome text, OUT nonce text) LANGUAGE plpgsql VOLATILE %1
DECLARE
  recent record;
  bytes bytea;
BEGIN
  IF p_purpose IS NULL OR p_purpose NOT IN ('sign in', 'renew', 'password') THEN
    outcome := 'refused';
    RETURN;
  END IF;
  PERFORM pg_advisory_xact_lock(hashtext('taruvio sign-in ' || coalesce(p_name, '')));
  IF p_purpose <> 'password' THEN
    DELETE FROM taruvio_sign_in_sessions s WHERE s.pid = pg_backend_pid();
  END IF;
  DELETE FROM taruvio_sign_in_challenges c WHERE c.issued < clock_timestamp() - interval '5 minutes'
    OR NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = c.pid);
  DELETE FROM taruvio_sign_in_sessions s
    WHERE NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = s.pid);
  SELECT f.failures, f.last_failure INTO recent FROM taruvio_sign_in_counts f
    WHERE f.username = coalesce(p_name, '') AND f.login_role = session_user;
  IF FOUND AND recent.failures >= 10
     AND recent.last_failure > clock_timestamp() - interval '15 minutes' THEN
    outcome := 'locked';
    RETURN;
  END IF;
  INSERT INTO taruvio_sign_in_counts AS f (username, login_role, failures, last_failure)
    VALUES (coalesce(p_name, ''), session_user, 1, clock_timestamp())
    ON CONFLICT (username, login_role) DO UPDATE SET
      failures = CASE WHEN f.last_failure > clock_timestamp() - interval '15 minutes'
                      THEN f.failures + 1 ELSE 1 END,
      last_failure = clock_timestamp();
  bytes := sha256(convert_to(gen_random_uuid()::text || gen_random_uuid()::text, 'UTF8'));
  INSERT INTO taruvio_sign_in_challenges AS c (pid, marker, purpose, username, login_role,
                                               nonce, issued, issued_xact)
    VALUES (pg_backend_pid(), taruvio_session_marker(true), p_purpose, coalesce(p_name, ''),
            session_user, bytes, clock_timestamp(), pg_current_xact_id())
    ON CONFLICT (pid) DO UPDATE SET marker = excluded.marker, purpose = excluded.purpose,
      username = excluded.username,
      login_role = excluded.login_role, nonce = excluded.nonce, issued = excluded.issued,
      issued_xact = excluded.issued_xact, proofs = NULL, answered_xact = NULL;
  outcome := 'challenge';
  nonce := encode(bytes, 'hex');
END $fn$)")
             .arg(header);
    // The second step: this session's answer to its challenge, once, in a later transaction
    // than the challenge's. Nothing is compared yet, so nothing is learnt before the answer
    // is committed: each challenge is one guess.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_sign_in_answer(p_proofs text[])
RETURNS text LANGUAGE plpgsql VOLATILE %1
DECLARE
  c record;
BEGIN
  SELECT * INTO c FROM taruvio_sign_in_challenges x
    WHERE x.pid = pg_backend_pid() AND x.marker = %2 FOR UPDATE;
  IF NOT FOUND OR c.issued_xact = pg_current_xact_id() OR c.answered_xact IS NOT NULL
     OR c.issued < clock_timestamp() - interval '2 minutes'
     OR p_proofs IS NULL OR cardinality(p_proofs) > 16 THEN
    RETURN 'refused';
  END IF;
  UPDATE taruvio_sign_in_challenges x SET answered_xact = pg_current_xact_id(),
    proofs = ARRAY(SELECT CASE WHEN p.v ~ '^[0-9a-f]{64}$' THEN decode(p.v, 'hex') END
                   FROM unnest(p_proofs) WITH ORDINALITY p(v, i) ORDER BY p.i)
    WHERE x.pid = pg_backend_pid();
  RETURN 'answered';
END $fn$)")
             .arg(header, MarkerDigest);
    // Settles this session's answered challenge, in a later transaction than the answer's:
    // whether a proof is the keyed hash of the nonce under one of the name's stored hashes
    // (the value the PC derives from the password with that hash's setting). The challenge is
    // then used up; were that rolled back, the same answer only gives the same outcome again.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_sign_in_settle(p_password boolean,
OUT outcome text, OUT account bigint, OUT matched integer, OUT username text)
LANGUAGE plpgsql VOLATILE %1
DECLARE
  c record;
  hashed integer;
BEGIN
  outcome := 'refused';
  SELECT * INTO c FROM taruvio_sign_in_challenges x
    WHERE x.pid = pg_backend_pid() AND x.marker = %3 FOR UPDATE;
  IF NOT FOUND OR c.answered_xact IS NULL OR c.answered_xact = pg_current_xact_id()
     OR (c.purpose = 'password') IS DISTINCT FROM p_password THEN
    RETURN;
  END IF;
  DELETE FROM taruvio_sign_in_challenges x WHERE x.pid = pg_backend_pid();
  SELECT count(*) INTO hashed FROM "超级用户" u WHERE u.username = c.username AND u.password ~ %2;
  IF cardinality(c.proofs) > greatest(hashed, 1) THEN
    RETURN;
  END IF;
  SELECT u._taruvio_id, p.i INTO account, matched
    FROM "超级用户" u, unnest(c.proofs) WITH ORDINALITY p(v, i)
    WHERE u.username = c.username AND u.password ~ %2
      AND taruvio_same_digest(p.v, taruvio_hmac(convert_to(u.password, 'UTF8'),
                                                convert_to('%4', 'UTF8') || c.nonce))
    ORDER BY u._taruvio_id LIMIT 1;
  IF account IS NULL THEN
    matched := NULL;
    RETURN;
  END IF;
  -- A sign-in typed at a PC clears the name's lock everywhere; a connection proving its
  -- program's sign-in again takes back its own count only, so that a PC at work opening
  -- connections does not reset a guesser's count at another.
  IF c.purpose = 'renew' THEN
    UPDATE taruvio_sign_in_counts f SET failures = greatest(f.failures - 1, 0)
      WHERE f.username = c.username AND f.login_role = c.login_role;
  ELSE
    DELETE FROM taruvio_sign_in_counts f WHERE f.username = c.username;
  END IF;
  outcome := 'accepted';
  username := c.username;
END $fn$)")
             .arg(header, HashPattern, MarkerDigest, ProofLabel);
    // The last step of a sign-in: on success this session counts as signed in as that
    // account from now on (taruvio_session_account), until it ends or the account changes.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_sign_in_outcome(OUT outcome text,
OUT matched integer) LANGUAGE plpgsql VOLATILE %1
DECLARE
  r record;
BEGIN
  SELECT * INTO r FROM taruvio_sign_in_settle(false);
  outcome := r.outcome;
  matched := r.matched;
  IF r.outcome = 'accepted' THEN
    INSERT INTO taruvio_sign_in_sessions AS s (pid, marker, account, username, password_digest,
                                               login_role, proved)
      SELECT pg_backend_pid(), %2, u._taruvio_id, u.username,
             sha256(convert_to(u.password, 'UTF8')), session_user, clock_timestamp()
        FROM "超级用户" u WHERE u._taruvio_id = r.account
      ON CONFLICT (pid) DO UPDATE SET marker = excluded.marker, account = excluded.account,
        username = excluded.username, password_digest = excluded.password_digest,
        login_role = excluded.login_role, proved = excluded.proved;
  END IF;
END $fn$)")
             .arg(header, MarkerDigest);
    // Only for a session that proved a super user's sign-in whose account still stands as it
    // was; the history names that super user.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_add_user(p_name text, p_hash text)
RETURNS text LANGUAGE plpgsql VOLATILE %1
DECLARE
  signed_in text;
BEGIN
  SELECT a.username INTO signed_in FROM taruvio_session_account() a;
  IF NOT FOUND THEN
    RETURN 'not signed in';
  END IF;
  IF coalesce(p_name, '') = '' THEN
    RETURN 'no name';
  END IF;
  IF p_hash IS NULL OR p_hash !~ %2 THEN
    RETURN 'not a hash';
  END IF;
  -- The history trigger names the super user signed in on this session.
  INSERT INTO "超级用户" (username, password) VALUES (p_name, p_hash);
  RETURN 'added';
END $fn$)")
             .arg(header, HashPattern);
    // A password change answers a challenge of the name as a sign-in does; the row whose old
    // hash the proof was keyed with gets the new one. Every other session's proof of that
    // account ends with it; this session's, if it had one, holds the new hash.
    s << QStringLiteral(R"(CREATE OR REPLACE FUNCTION taruvio_change_password(p_hash text,
OUT outcome text, OUT matched integer) LANGUAGE plpgsql VOLATILE %1
DECLARE
  r record;
  who text;
BEGIN
  IF p_hash IS NULL OR p_hash !~ %2 THEN
    outcome := 'not a hash';
    RETURN;
  END IF;
  SELECT * INTO r FROM taruvio_sign_in_settle(true);
  outcome := r.outcome;
  matched := r.matched;
  IF r.outcome <> 'accepted' THEN
    RETURN;
  END IF;
  -- The history names the super user signed in on this session, else the account's own.
  SELECT a.username INTO who FROM taruvio_session_account() a;
  who := coalesce(who, r.username);
  -- Read by the history trigger for this transaction's row; nobody but the owner writes here.
  INSERT INTO taruvio_history_names AS n (xact, username) VALUES (pg_current_xact_id(), who)
    ON CONFLICT (xact) DO UPDATE SET username = excluded.username;
  UPDATE "超级用户" u SET password = p_hash WHERE u._taruvio_id = r.account;
  DELETE FROM taruvio_history_names n WHERE n.xact = pg_current_xact_id();
  UPDATE taruvio_sign_in_sessions s SET password_digest = sha256(convert_to(p_hash, 'UTF8'))
    WHERE s.pid = pg_backend_pid() AND s.account = r.account AND s.marker = %3;
  DELETE FROM taruvio_sign_in_sessions s WHERE s.account = r.account
    AND s.pid <> pg_backend_pid();
  outcome := 'changed';
END $fn$)")
             .arg(header, HashPattern, MarkerDigest);
    s << historyStatements(header, schema);
    // A function may be run by everyone unless taken back.
    for (const QString& function : ClerkFunctions + InnerFunctions)
        s << QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM PUBLIC").arg(function);
    for (const QString& table : OwnerTables)
        s << QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(table);
    return s;
}

void run(QSqlQuery& q, const QString& statement, const QString& what) {
    if (!q.exec(statement))
        throw AdminError(QStringLiteral("%1失败:%2").arg(what, serverErrorText(q.lastError())));
}

// Gives the first column of the first row, and an invalid QVariant when there is no row;
// grantClerks uses that to tell a role that does not exist from one that is no superuser. values
// are bound to the question marks by position.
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

// to_regclass gives NULL for a name it cannot find instead of raising an error, so a missing table
// has the empty text as its owner. The name goes in quoted, because to_regclass reads it as SQL
// would.
QString tableOwner(QSqlDatabase db, const QString& table) {
    return scalar(db,
                  QStringLiteral("SELECT r.rolname FROM pg_class c JOIN pg_roles r ON r.oid = "
                                 "c.relowner WHERE c.oid = to_regclass(?)"),
                  {data::quoteIdentifier(table)})
        .toString();
}

} // namespace

// The sign-in objects are created without a schema name and so land in the current schema, the
// same one the functions' search path is pinned to. It runs inside the caller's transaction, whose
// rollback removes a half-made set.
void installSignInFunctions(QSqlDatabase db) {
    QSqlQuery q(db);
    for (const QString& statement : installStatements(currentSchema(db)))
        run(q, statement, QStringLiteral("在服务器上建立登录函数"));
}

QString perPcRolesHint(const QString& clerks) {
    return QStringLiteral("每台电脑宜用自己的登录角色,作为“%1”的成员(别的电脑因此看不到它发送的"
                          "语句,在它上面试密码也只暂停它上面的登录):由服务器的超级用户运行 "
                          "createuser --pwprompt --role %1 pc_名称,再在那台电脑的 taruvio.conf "
                          "中写 user=pc_名称(见 docs/server.md)。")
        .arg(clerks);
}

QStringList lockedSignIns(QSqlDatabase db) {
    if (!scalar(db, QStringLiteral("SELECT has_table_privilege(to_regclass(?), 'SELECT') IS TRUE"),
                {QStringLiteral("taruvio_sign_in_counts")})
             .toBool())
        return {};
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral(
            "SELECT username, login_role, failures, to_char(last_failure + interval '15 minutes', "
            "'YYYY-MM-DD HH24:MI') FROM taruvio_sign_in_counts WHERE failures >= 10 AND "
            "last_failure > clock_timestamp() - interval '15 minutes' ORDER BY username, "
            "login_role")))
        throw AdminError(QStringLiteral("不能读出服务器上的登录失败次数:%1")
                             .arg(serverErrorText(q.lastError())));
    QStringList locked;
    while (q.next())
        locked << QStringLiteral("超级用户“%1”在以角色“%2”连接的电脑上登录失败了 %3 次,这些电脑"
                                 "上暂停它的登录到 %4。不是本人输错的,就是有人在试它的密码。"
                                 "它在以别的角色连接的电脑上照常登录,登录成功即解除暂停。")
                      .arg(q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                           q.value(3).toString());
    return locked;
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
    // Read only: the server's trigger writes the rows of the clerks' changes.
    s << QStringLiteral("GRANT SELECT ON %1 TO %2").arg(data::quoteIdentifier(HistoryTable), who);
    for (const QString& function : InnerFunctions)
        s << QStringLiteral("REVOKE ALL ON FUNCTION %1 FROM %2").arg(function, who);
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
    QStringList replayable;
    for (const QString& function : ReplayableFunctions)
        if (scalar(db, QStringLiteral("SELECT to_regprocedure(?) IS NOT NULL"), {function})
                .toBool())
            replayable << function.section(QLatin1Char('('), 0, 0);
    if (!replayable.isEmpty())
        problems << QStringLiteral("服务器上还有旧的登录函数 %1:它们收下的是密码的散列值本身,"
                                   "同一角色的其他会话能从 pg_stat_activity 读到它,再发一次就"
                                   "冒充了超级用户。%2,它会换上新的登录函数并删去旧的。")
                        .arg(replayable.join(QStringLiteral("、")), upgrade);
    if (!functions) {
        const QString reader =
            scalar(db,
                   QStringLiteral("SELECT string_agg(rolname, '”、“' ORDER BY rolname) FROM "
                                  "pg_roles WHERE NOT rolsuper AND rolname NOT LIKE 'pg\\_%' AND "
                                  "has_table_privilege(oid, to_regclass(?), 'SELECT')"),
                   {data::quoteIdentifier(UserTable)})
                .toString();
        if (!reader.isEmpty())
            problems << QStringLiteral("服务器上没有本程序的登录函数,超级用户的登录在各台电脑上"
                                       "对照表“超级用户”进行,而角色“%1”能读写这张表:"
                                       "拿到它的密码的人可以把自己加为超级用户。%2。")
                            .arg(reader, upgrade);
        return problems;
    }
    // A table a later version added is looked at only where the server has it (an older one
    // gains it at its administrator's next init).
    QStringList dataTables;
    for (const QString& table : DataTables)
        if (scalar(db, QStringLiteral("SELECT to_regclass(?) IS NOT NULL"),
                   {data::quoteIdentifier(table)})
                .toBool())
            dataTables << table;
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
                    QStringLiteral("能直接读或写表“超级用户”")};
    for (const QString& function : InnerFunctions)
        rights << Right{
            QStringLiteral("has_function_privilege(?, '%1', 'EXECUTE')").arg(function),
            QStringLiteral("能直接运行内部函数 %1").arg(function.section(QLatin1Char('('), 0, 0))};
    for (const QString& table : dataTables)
        rights << Right{
            QStringLiteral("has_table_privilege(?, '%1', 'TRUNCATE, REFERENCES, "
                           "TRIGGER')")
                .arg(data::quoteIdentifier(table)),
            QStringLiteral("对表“%1”有 TRUNCATE、REFERENCES 或 TRIGGER 权限").arg(table)};
    for (const QString& table : dataTables)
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
                            .arg(HistoryTable, data::schema::RowIdColumn)}
               // The server's trigger writes the rows; one added by hand could name anyone.
               << Right{QStringLiteral("has_any_column_privilege(?, '%1', 'INSERT')").arg(history),
                        QStringLiteral("能直接在修改记录“%1”中添加行(INSERT),可以伪造任何人的修改")
                            .arg(HistoryTable)};
    // Without its triggers the server keeps no history of changes made with other tools, and
    // lets a session without a super user's sign-in write.
    QStringList unguarded;
    for (const QString& table : dataTables + QStringList{UserTable})
        if (!scalar(db,
                    QStringLiteral("SELECT count(*) = 2 FROM pg_trigger WHERE tgrelid = "
                                   "to_regclass(?) AND tgname IN (?, 'taruvio_signed_in') AND "
                                   "tgenabled <> 'D'"),
                    {data::quoteIdentifier(table), data::history::ServerTrigger})
                 .toBool())
            unguarded << table;
    if (!unguarded.isEmpty())
        problems << QStringLiteral("表“%1”上没有本程序的触发器(或已停用):用 psql 等别的工具做的"
                                   "修改不会写入修改记录,没有登录超级用户的连接也能修改它们。%2,"
                                   "它会建立这些触发器。")
                        .arg(unguarded.join(QStringLiteral("”、“")), upgrade);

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
        if (hasHistory && role != dbOwner &&
            !scalar(db, QStringLiteral("SELECT has_table_privilege(?, '%1', 'SELECT')").arg(history),
                    {role})
                 .toBool())
            problems << QStringLiteral("职员的角色“%1”不能读出修改记录“%2”。请以所有者运行 "
                                       "taruvio-admin init --server 地址 --clerks %1 重新设定。")
                            .arg(role, HistoryTable);
    }
    return problems;
}

} // namespace admin
