// Creates a fresh db5.mdb for the end-to-end test: the schema, one super user whose password is
// read from standard input (so it never appears in a process listing) and one student.
#include "auth/PasswordHash.h"
#include "schema/Schema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: %s DB USERNAME STUDENT-NUMBER < password\n", argv[0]);
        return 2;
    }
    const QString path = args.at(1);
    if (QFileInfo::exists(path)) {
        std::fprintf(stderr, "%s exists already\n", qPrintable(path));
        return 1;
    }
    QTextStream in(stdin);
    const QString password = in.readLine();
    // The program verifies with the cost written into the hash, so a cheap one keeps the test fast.
    auth::useMinimumHashCostForTests();

    bool ok = true;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("e2e"));
        db.setDatabaseName(path);
        ok = db.open();
        QString error = ok ? data::schema::create(db) : db.lastError().text();
        if (error.isEmpty()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("INSERT INTO 超级用户 (UserName, Password) VALUES (?, ?)"));
            q.addBindValue(args.at(2));
            q.addBindValue(auth::hashPassword(password));
            if (!q.exec())
                error = q.lastError().text();
            q.prepare(QStringLiteral("INSERT INTO 学生 (学号, 名字, 班级) VALUES (?, ?, ?)"));
            q.addBindValue(args.at(3));
            q.addBindValue(QStringLiteral("张三"));
            q.addBindValue(QStringLiteral("计算机1班"));
            if (error.isEmpty() && !q.exec())
                error = q.lastError().text();
        }
        if (!error.isEmpty()) {
            std::fprintf(stderr, "cannot create %s: %s\n", qPrintable(path), qPrintable(error));
            ok = false;
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("e2e"));
    return ok ? 0 : 1;
}
