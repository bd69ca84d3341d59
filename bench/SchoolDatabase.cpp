/*
 * Builds the benchmark's school file: the admin tool creates and fills it, then the accounts are
 * added with the bench account last.
 */
#include "SchoolDatabase.h"

#include "auth/PasswordHash.h"
#include "data/Connection.h"
#include "data/Session.h"
#include "toolcore/AdminOps.h"

#include <QSqlError>
#include <QSqlQuery>

namespace bench {

void generateSchool(const QString& path, const SchoolSizes& sizes) {
    admin::createDatabase(path);
    const auto connection = admin::openDatabase(path);
    admin::DemoSizes demo;
    demo.students = sizes.students;
    demo.courses = sizes.courses;
    demo.grades = sizes.grades;
    demo.classSize = sizes.classSize;
    admin::fillDemoDatabase(*connection, demo);

    // Hash the account the figures sign in with before lowering the cost for the others.
    const QString benchHash = auth::hashPassword(BenchPassword);
    // This changes the hash cost from here on, so benchHash must be computed above it.
    auth::useMinimumHashCostForTests();
    QSqlDatabase db = connection->session()->database();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO 超级用户 (UserName, Password) VALUES (?, ?)"));
    // Starts at 1 because the bench account takes the remaining place: with 100 accounts the loop
    // inserts 教务员001 to 教务员099.
    for (int i = 1; i < sizes.accounts; ++i) {
        q.bindValue(0, QStringLiteral("教务员%1").arg(i, 3, 10, QLatin1Char('0')));
        q.bindValue(1, auth::hashPassword(QStringLiteral("password-%1").arg(i)));
        if (!q.exec())
            throw admin::AdminError(q.lastError().text());
    }
    // The prepared INSERT is reused; inserting after the loop is what puts this account behind the
    // others.
    q.bindValue(0, BenchUserName);
    q.bindValue(1, benchHash);
    if (!q.exec())
        throw admin::AdminError(q.lastError().text());
}

} // namespace bench
