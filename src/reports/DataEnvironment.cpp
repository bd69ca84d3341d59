/*
 * Supplies the fixed report queries and the one connection they run on. open() looks up the
 * command's text, then has Connection1() hand back an open connection, created on first use and
 * reopened when the text resolves to another database file. Callers share that connection through
 * instance().
 */
#include "reports/DataEnvironment.h"

#include "data/ConnectionText.h"
#include "data/Errors.h"
#include "session/ModuleMain.h"

namespace reports {

QString Connection1Text() {
    return session::DataControlConnectionText + QLatin1Char(';');
}

QString commandText(const QString& command) {
    if (command == QLatin1String("Student"))
        return QStringLiteral("select * from 学生 order by 学号 ");
    if (command == QLatin1String("achievement"))
        return QStringLiteral(
            "SELECT 学生.学号,学生.名字,课程.课程名称,学生与课程.成绩,课程.授课老师 FROM "
            "学生,学生与课程,课程 WHERE 学生.学号=学生与课程.学号 AND "
            "课程.课程号=学生与课程.课程号 ORDER BY 学生.学号 ASC");
    // The comparison with 60 is not true for a null score, so grades without a score stay out of
    // this list.
    if (command == QLatin1String("reject"))
        return QStringLiteral(
            "SELECT 学生与课程.成绩, 学生.名字, 学生.学号, 课程.课程名称 FROM 学生与课程, 学生, "
            "课程 WHERE 学生与课程.学号 = 学生.学号 AND 学生与课程.课程号 = 课程.课程号 AND "
            "学生与课程.成绩 < 60 ORDER BY 学生.学号 ");
    return QString();
}

DataEnvironment& DataEnvironment::instance() {
    static DataEnvironment environment;
    return environment;
}

data::Connection& DataEnvironment::Connection1() {
    if (!m_connection) {
        m_connection = std::make_unique<data::Connection>();
        m_connection->setConnectionString(Connection1Text());
    }
    // A file that was replaced since is opened anew; a server has no file to follow.
    if (m_connection->isOpen() && !m_connection->isServer()) {
        // Stays empty when resolving throws; that differs from the open file's path and so forces
        // the close.
        QString now;
        try {
            now = data::resolveDatabaseFile(data::parseConnectionText(Connection1Text()));
        } catch (const data::DbError&) {
            // The file has gone: opening again reports it.
        }
        if (now != m_connection->filePath())
            m_connection->close();
    }
    if (!m_connection->isOpen())
        m_connection->open();
    return *m_connection;
}

// An unknown name throws before the connection is touched. The cursor runs on the shared
// connection, which a later call closes if the file has changed.
std::unique_ptr<data::Cursor> DataEnvironment::open(const QString& command) {
    const QString text = commandText(command);
    if (text.isEmpty())
        throw data::DbError(data::ErrorCode::Error,
                            QStringLiteral("数据环境中没有命令“%1”。").arg(command));
    return std::make_unique<data::Cursor>(Connection1(), data::Query(text));
}

} // namespace reports
