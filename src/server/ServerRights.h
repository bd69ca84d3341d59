#pragma once

// Who may do what on a server's database. The role that runs init --server or migrate owns the
// tables and the sign-in functions; the clerks' role (--clerks) may read and change students,
// courses and grades, and reaches 超级用户 only through those functions (SECURITY DEFINER, run
// as the owner). A sign-in is a challenge and response bound to the session (backend) that asked:
// the PC proves it holds the value the password derives to without sending it, so what any
// session can see is useless a second time, and the session then counts as signed in; a super
// user is added only on such a session, and a password is changed by whoever proves the old one.
// Failed attempts are counted per name and login role before anything is compared.
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace admin {

// Creates or renews the sign-in functions and their tables as the connected role, in the
// caller's transaction. AdminError on failure.
void installSignInFunctions(QSqlDatabase db);

// Gives role the clerks' rights and nothing more: takes back every right it and PUBLIC hold on
// the database, its schema, the tables and the functions first. Refuses (AdminError) a role that
// is the connected one, owns the database or is a member of the owner.
void grantClerks(QSqlDatabase db, const QString& role);

// Whether the sign-in functions are on the server.
bool hasSignInFunctions(QSqlDatabase db);

// The role owning the tables (the owner), the database's owner unless a superuser owns it, and
// the clerks' roles: those other than the owner and superusers that may read 学生 or 超级用户
// or own the database, the members of a clerks' group role among them. AdminError when the
// catalogue cannot be read.
QString tablesOwner(QSqlDatabase db);
QString databaseOwner(QSqlDatabase db);
QStringList clerkRoles(QSqlDatabase db);

// What makes the database's rights weaker than the clerks' need, one sentence each: the old
// set-up (no sign-in functions while a role that is not a superuser can read 超级用户), the
// earlier replayable sign-in functions still there, a
// database owned by another role than the tables, and each right a clerks' role (one that may
// read 学生 or 超级用户, other than the owner and superusers) holds beyond its needs.
// AdminError when the catalogue cannot be read.
QStringList clerkRightsProblems(QSqlDatabase db);

// How each PC gets a login role of its own as a member of the clerks' role, for init and
// migrate to print: one PC's statements are then hidden from the others, and guesses at one PC
// lock a name there only.
QString perPcRolesHint(const QString& clerks);

// The names whose sign-in is paused for too many failures, one sentence each with the login
// role and until when; nothing when the connected role cannot read the counts.
QStringList lockedSignIns(QSqlDatabase db);

} // namespace admin
