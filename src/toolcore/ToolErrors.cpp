#include "toolcore/ToolErrors.h"

#include <QSqlError>

namespace admin {

namespace {

// The role the tool's connection signed in as, named where it lacks a right.
QString g_role;

} // namespace

QString lostConnectionText() {
    return QStringLiteral("与数据库服务器的连接断开了,这条命令没有完成。请检查网络和服务器是否"
                          "在运行,再重新运行这条命令。");
}

QString serverErrorText(const QSqlError& error) {
    // The program's own words for a lost connection speak of its windows and its reconnecting.
    if (data::isConnectionLost(error))
        return lostConnectionText();
    // The program's words for a statement out of time name taruvio.conf's timeout, which bounds
    // the program's actions, not the tool's commands.
    if (error.nativeErrorCode() == QLatin1String("57014"))
        return QStringLiteral("数据库服务器没有在限定的时间内完成这条命令的操作,操作已中止。请稍后"
                              "再运行;需要更长时间时,用 --timeout 或 --long-timeout(秒)放宽限制,"
                              "或在 taruvio.conf 中把 long_timeout 调大。");
    return data::describeSqlError(error, data::Engine::PostgreSQL, g_role).description;
}

QString adminErrorText(const QSqlError& error, data::Engine engine) {
    return engine == data::Engine::PostgreSQL ? serverErrorText(error)
                                              : data::describeSqlError(error, engine).description;
}

void setServerRole(const QString& role) {
    g_role = role;
}

} // namespace admin
