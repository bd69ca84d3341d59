#include "data/ServerConfig.h"

#include "data/ConnectionText.h"
#include "data/Errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlError>

#include <cerrno>

#include <sys/stat.h>

namespace data {

namespace {

// The backup's thread opens its own connection with it while the window's thread may forget it.
QMutex g_passwordMutex;
QString g_password;

DbError badUrl(const QString& url, const QString& source) {
    if (source != ServerConfigFileName)
        return DbError(ErrorCode::CantOpen,
                       QStringLiteral("%1 后的“%2”不是本程序能用的服务器地址。请写成 "
                                      "postgresql://主机:端口/数据库名(端口可省略,默认 5432)。")
                           .arg(source, url));
    return DbError(ErrorCode::CantOpen,
                   QStringLiteral("taruvio.conf 中的 url“%1”不是本程序能用的服务器地址。请写成 "
                                  "postgresql://主机:端口/数据库名(端口可省略,默认 5432),"
                                  "或删掉 taruvio.conf 以使用本机的 db5.mdb。")
                       .arg(url));
}

// Whether the file a link leads to is simply not there (absent, as a missing taruvio.conf is),
// rather than out of reach: a link into a directory this account may not search must be
// refused, not taken as "no server", or this PC alone would go on with db5.mdb.
bool linkTargetAbsent(const QString& path) {
    struct stat target {};
    return ::stat(QFile::encodeName(path).constData(), &target) != 0 && errno == ENOENT;
}

} // namespace

QString ServerConfig::url() const {
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("postgresql://%1:%2/%3").arg(shownHost).arg(port).arg(database);
}

ServerConfig parseServerUrl(const QString& url, const QString& source) {
    // A host name or IPv4 address, or an IPv6 address in brackets; a database name without
    // separators; no user, password, query or fragment: those belong elsewhere or nowhere.
    static const QRegularExpression grammar(QStringLiteral(
        "^postgresql://(?:(?<name>[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)|"
        "\\[(?<v6>[0-9A-Fa-f:.]+)\\])(?::(?<port>[0-9]{1,5}))?/(?<db>[^/?#@:\\s]+)\\z"));
    const QRegularExpressionMatch m = grammar.match(url);
    if (!m.hasMatch())
        throw badUrl(url, source);
    ServerConfig config;
    config.urlSource = source;
    config.host = m.captured(QStringLiteral("name"));
    if (config.host.isEmpty())
        config.host = m.captured(QStringLiteral("v6"));
    if (m.hasCaptured(QStringLiteral("port")) && !m.captured(QStringLiteral("port")).isEmpty()) {
        const int port = m.captured(QStringLiteral("port")).toInt();
        if (port < 1 || port > 65535)
            throw badUrl(url, source);
        config.port = port;
    }
    config.database = m.captured(QStringLiteral("db"));
    return config;
}

std::optional<ServerConfig> readServerConfig(const QString& directory) {
    const QString path = QDir(directory).filePath(ServerConfigFileName);
    const QFileInfo info(path);
    // The package ships taruvio.conf as a link to /etc/taruvio/taruvio.conf, dangling until the
    // administrator writes that file: a dangling link is an absent file.
    if (!info.exists() && (!info.isSymLink() || linkTargetAbsent(path)))
        return std::nullopt;
    if (!info.exists() || !info.isFile() || !info.isReadable()) {
        // Name the file the link leads to: that is the one to fix, never the link itself.
        const QString named = info.isSymLink() ? info.symLinkTarget() : QString();
        throw DbError(ErrorCode::CantOpen,
                      named.isEmpty()
                          ? QStringLiteral("不能读取程序目录中的 taruvio.conf。请检查它的权限,"
                                           "或删掉它以使用本机的 db5.mdb。")
                          : QStringLiteral("不能读取程序目录中的 taruvio.conf 所指向的 %1。"
                                           "请检查它和它所在目录的权限,"
                                           "或删掉它以使用本机的 db5.mdb。")
                                .arg(named));
    }
    QSettings settings(path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        throw DbError(ErrorCode::CantOpen,
                      QStringLiteral("taruvio.conf 的格式不对。它应当只有一节 [database],"
                                     "其中写 url= 和 user=。"));
    const QVariant rawUrl = settings.value(QStringLiteral("database/url"));
    const QVariant rawUser = settings.value(QStringLiteral("database/user"));
    // A value with a comma reads as a list: no valid url or user name has one.
    const auto text = [](const QVariant& v) {
        return v.typeId() == QMetaType::QStringList ? v.toStringList().join(QLatin1Char(','))
                                                    : v.toString().trimmed();
    };
    if (!rawUrl.isValid() || text(rawUrl).isEmpty())
        throw DbError(ErrorCode::CantOpen,
                      QStringLiteral("taruvio.conf 中没有写服务器地址。请在 [database] 一节写上 "
                                     "url=postgresql://主机:端口/数据库名,"
                                     "或删掉 taruvio.conf 以使用本机的 db5.mdb。"));
    ServerConfig config = parseServerUrl(text(rawUrl));
    config.user = text(rawUser);
    static const QRegularExpression userName(QStringLiteral("^[^\\s;'\"\\\\=]+\\z"));
    if (!userName.match(config.user).hasMatch())
        throw DbError(ErrorCode::CantOpen,
                      QStringLiteral("taruvio.conf 中没有写出有效的数据库用户名。请在 [database] "
                                     "一节写上 user=用户名(密码不要写在这个文件里)。"));
    // Bounds in seconds, each optional; anything but a whole number in range is refused rather
    // than taken as "wait for ever".
    const auto seconds = [&](const char* key, int fallback) {
        const QVariant raw = settings.value(QStringLiteral("database/") + QLatin1String(key));
        if (!raw.isValid())
            return fallback;
        bool ok = false;
        const int value = text(raw).toInt(&ok);
        if (!ok || value < 1 || value > 86400)
            throw DbError(ErrorCode::CantOpen,
                          QStringLiteral("taruvio.conf 中的 %1=“%2”不是有效的秒数。请写 1 到 86400 "
                                         "之间的整数,或删掉这一行以使用默认值 %3 秒。")
                              .arg(QLatin1String(key), text(raw))
                              .arg(fallback));
        return value;
    };
    config.timeout = seconds("timeout", ServerConfig::DefaultTimeout);
    config.longTimeout = seconds("long_timeout", ServerConfig::DefaultLongTimeout);
    return config;
}

std::optional<ServerConfig> currentServerConfig() {
    return readServerConfig(databaseDirectory());
}

void setServerPassword(const QString& password) {
    const QMutexLocker locker(&g_passwordMutex);
    g_password = password;
}

QString serverPassword() {
    const QMutexLocker locker(&g_passwordMutex);
    return g_password;
}

void clearServerPassword() {
    const QMutexLocker locker(&g_passwordMutex);
    if (g_password.isDetached())
        g_password.fill(QChar(u'\0'));
    g_password = QString();
}

PasswordFault serverPasswordFault(const QSqlError& error) {
    // libpq's own words: the server's password request met no password (fe_sendauth), or the
    // server's answer to the one sent. The server says the same for a user it does not know,
    // so that a guess learns nothing.
    const QString text = error.databaseText() + QLatin1Char('\n') + error.driverText();
    if (text.contains(QLatin1String("no password supplied"), Qt::CaseInsensitive))
        return PasswordFault::Wanted;
    if (text.contains(QLatin1String("password authentication failed"), Qt::CaseInsensitive))
        return PasswordFault::Refused;
    return PasswordFault::None;
}

} // namespace data
