#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>

// A fresh db5.mdb with the four tables in a temporary directory that the data layer takes as
// the executable's directory. Rows are put in and read back through a connection of its own,
// beside the program's, as another program would.
class TestDatabase {
public:
    // Creates the schema unless withSchema is false (the file is then absent).
    explicit TestDatabase(bool withSchema = true);
    ~TestDatabase();

    QString directory() const { return m_dir.path(); }
    QString path() const;

    // Runs a statement with bound values; fails the test (QFAIL-style qFatal) on error.
    void exec(const QString& sql, const QVariantList& values = {});
    // All rows of a query, each row's values as display text joined by "|".
    QStringList rows(const QString& sql, const QVariantList& values = {});
    QVariant scalar(const QString& sql, const QVariantList& values = {});

    void addStudent(const QString& number, const QString& name = QStringLiteral("张三"),
                    const QString& className = QStringLiteral("计算机1班"));
    void addSuperUser(const QString& name, const QVariant& password);
    void addCourse(const QString& number, const QString& name,
                   const QString& teacher = QStringLiteral("李老师"));
    void addGrade(const QString& student, const QString& course, const QVariant& score,
                  const QString& courseName, const QString& remark);

    QSqlDatabase db() const;

private:
    QTemporaryDir m_dir;
    QString m_name;
};
