#pragma once

// The admin tool as the operator runs it (the real build/taruvio-admin), and a connection of the
// test's own to a database file it leaves, for looking at what the tool wrote.
#include "support/ToolRun.h"

#include <QFileInfo>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

const QString AdminTool = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-admin");

inline ToolRun runAdmin(const QStringList& arguments, const QByteArray& input = {},
                        const QString& workingDirectory = {}) {
    return runProgram(AdminTool, arguments, input, workingDirectory);
}

// A connection of the test's own to a file that must already exist; its faults end the test.
class DbReader {
public:
    enum class Mode { ReadWrite, ReadOnly };

    explicit DbReader(const QString& path, Mode mode = Mode::ReadWrite)
        : m_name(QStringLiteral("db-reader-%1").arg(++s_counter)) {
        if (!QFileInfo::exists(path))
            qFatal("no file %s", qPrintable(path));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        if (mode == Mode::ReadOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
    }
    ~DbReader() {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    DbReader(const DbReader&) = delete;
    DbReader& operator=(const DbReader&) = delete;

    QSqlDatabase db() const { return QSqlDatabase::database(m_name); }
    QList<QVariantList> rows(const QString& sql) const {
        QSqlQuery q(db());
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        QList<QVariantList> all;
        while (q.next()) {
            QVariantList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i);
            all << row;
        }
        return all;
    }
    // Each row as its values joined by "|", a null written <null>.
    QStringList rowTexts(const QString& sql) const {
        QStringList all;
        for (const QVariantList& row : rows(sql)) {
            QStringList values;
            for (const QVariant& value : row)
                values << (value.isNull() ? QStringLiteral("<null>") : value.toString());
            all << values.join(QLatin1Char('|'));
        }
        return all;
    }
    QVariant scalar(const QString& sql) const { return rows(sql).value(0).value(0); }
    QStringList column(const QString& sql) const {
        QStringList values;
        for (const QVariantList& row : rows(sql))
            values << row.value(0).toString();
        return values;
    }
    // One statement that may fail: whether it ran.
    bool exec(const QString& sql) const { return QSqlQuery(db()).exec(sql); }
    // Statements separated by ";" that must all run.
    void run(const QString& sql) const {
        for (const QString& statement : sql.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            QSqlQuery q(db());
            if (!statement.trimmed().isEmpty() && !q.exec(statement))
                qFatal("%s: %s", qPrintable(statement), qPrintable(q.lastError().text()));
        }
    }

private:
    static inline int s_counter = 0;
    QString m_name;
};
