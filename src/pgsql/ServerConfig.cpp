#include "pgsql/ServerConfig.h"

#include "errors/DbError.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QSqlError>

#include <QUrl>

#include <cerrno>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace data {

namespace {

// The backup's thread opens its own connection with it while the window's thread may forget it.
QMutex g_passwordMutex;
QString g_password;

DbError badUrl(const QString& written, const QString& source) {
    const QString url = hidePasswords(written);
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

// Where a TLS value was written, as a message names it: "taruvio.conf 中的" or
// "--server 后的地址中的".
QString tlsValuePlace(const QString& source) {
    return source == ServerConfigFileName ? QStringLiteral("taruvio.conf 中的")
                                          : QStringLiteral("%1 后的地址中的").arg(source);
}

QString checkedSslMode(const QString& value, const QString& source) {
    if (SslModes.contains(value))
        return value;
    throw DbError(ErrorCode::CantOpen,
                  QStringLiteral("%1 sslmode=“%2”不是本程序能用的值。请写 disable、require、"
                                 "verify-ca 或 verify-full 之一,或删掉它以使用默认值(服务器不在"
                                 "本机时为 require,写了 sslrootcert 时为 verify-full)。")
                      .arg(tlsValuePlace(source), value));
}

// The driver turns every ';' of its option text into a blank, so a path with one could not
// reach libpq as written; control characters have no place in a path one types. A relative
// path is taken from base; with no base it stays as written, for the caller to place.
QString checkedRootCert(const QString& value, const QString& source, const QString& base) {
    if (value.isEmpty())
        throw DbError(ErrorCode::CantOpen,
                      QStringLiteral("%1 sslrootcert 后没有写文件。请写出签发服务器证书的根证书"
                                     "(CA)文件的路径,或删掉它。")
                          .arg(tlsValuePlace(source)));
    static const QRegularExpression unusable(QStringLiteral("[;\\x00-\\x1f\\x7f]"));
    if (unusable.match(value).hasMatch())
        throw DbError(ErrorCode::CantOpen,
                      QStringLiteral("%1 sslrootcert 不能用:文件名中不能有分号或控制字符。"
                                     "请把根证书放在名字中没有这些字符的路径下。")
                          .arg(tlsValuePlace(source)));
    return base.isEmpty() ? value : QDir::cleanPath(QDir(base).absoluteFilePath(value));
}

// ?sslmode=...&sslrootcert=..., each at most once, values percent-decoded; nothing else.
void parseUrlOptions(const QString& query, const QString& source, ServerConfig& config) {
    const auto refused = [&source](const QString& why) {
        return DbError(ErrorCode::CantOpen,
                       (source == ServerConfigFileName
                            ? QStringLiteral("taruvio.conf 中的 url %1。")
                            : QStringLiteral("%2 后的地址%1。"))
                               .arg(why, source) +
                           QStringLiteral("地址后只能写 ?sslmode=…&sslrootcert=…,例如 "
                                          "postgresql://主机:端口/数据库名?sslmode=verify-full&"
                                          "sslrootcert=/etc/taruvio/root.crt。"));
    };
    bool modeSeen = false;
    bool rootSeen = false;
    for (const QString& part : query.split(QLatin1Char('&'))) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        const QString key = eq < 0 ? part : part.left(eq);
        const QString value = QUrl::fromPercentEncoding(part.mid(eq + 1).toUtf8());
        if (key == QLatin1String("sslmode") && eq > 0 && !modeSeen) {
            config.sslMode = checkedSslMode(value, source);
            modeSeen = true;
        } else if (key == QLatin1String("sslrootcert") && eq > 0 && !rootSeen) {
            config.sslRootCert = checkedRootCert(
                value, source, source == ServerConfigFileName ? QString() : QDir::currentPath());
            rootSeen = true;
        } else if (key == QLatin1String("sslmode") || key == QLatin1String("sslrootcert")) {
            throw refused(QStringLiteral("中的选项 %1 写了两次或没有写值").arg(key));
        } else {
            // Only the option's name: whatever follows may be a password typed in by mistake.
            throw refused(QStringLiteral("中有本程序不认识的选项“%1”").arg(key));
        }
    }
}

// A value as libpq's connection text takes it: in single quotes, with \ and ' escaped.
QString conninfoQuoted(QString value) {
    value.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    value.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + value + QLatin1Char('\'');
}

// "password" with any of its letters percent-encoded, as a key of the url's options.
QString passwordKeyPattern() {
    QString pattern;
    for (const char c : QByteArrayLiteral("password")) {
        const QString upper = QString::number(QChar::toUpper(char16_t(c)), 16);
        const QString lower = QString::number(int(c), 16);
        pattern += QStringLiteral("(?:%1|%%2|%%3)").arg(QString(QLatin1Char(c)), upper, lower);
    }
    return pattern;
}

} // namespace

bool isLoopbackHost(const QString& host) {
    if (host.startsWith(QLatin1Char('/')))
        return true;
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.compare(QLatin1String("localhost."), Qt::CaseInsensitive) == 0)
        return true;
    const QByteArray address = host.toLatin1();
    in_addr v4{};
    if (::inet_pton(AF_INET, address.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.constData(), &v6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    return false;
}

QString requestedSslMode(const ServerConfig& server) {
    if (!server.sslMode.isEmpty())
        return server.sslMode;
    // A named root certificate means the administrator wants the server checked against it.
    if (!server.sslRootCert.isEmpty())
        return QStringLiteral("verify-full");
    return isLoopbackHost(server.host) ? QString() : QStringLiteral("require");
}

QString sslModeInEffect(const ServerConfig& server) {
    const QString requested = requestedSslMode(server);
    if (!requested.isEmpty())
        return requested;
    const QString environment = qEnvironmentVariable("PGSSLMODE");
    return environment.isEmpty() ? QStringLiteral("prefer") : environment;
}

QString sslConnectOptions(const ServerConfig& server) {
    // Given on the connection, these win over PGSSLMODE and PGSSLROOTCERT in the environment.
    QString options;
    const QString mode = requestedSslMode(server);
    if (!mode.isEmpty())
        options += QStringLiteral(";sslmode=") + mode;
    if (!server.sslRootCert.isEmpty())
        options += QStringLiteral(";sslrootcert=") + conninfoQuoted(server.sslRootCert);
    return options;
}

QString sslSettingPlace(const ServerConfig& server, const QString& setting) {
    return server.urlSource == ServerConfigFileName
               ? QStringLiteral("taruvio.conf 中写 %1").arg(setting)
               : QStringLiteral("%1 的地址后写 ?%2").arg(server.urlSource, setting);
}

QString hidePasswords(const QString& url) {
    QString hidden = url;
    // user:PASSWORD@ after the scheme: the password may hold "/", "@", blanks or escapes, so
    // it reaches the last "@".
    const qsizetype scheme = hidden.indexOf(QLatin1String("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    const qsizetype at = hidden.lastIndexOf(QLatin1Char('@'));
    if (at > start) {
        const qsizetype colon = hidden.indexOf(QLatin1Char(':'), start);
        if (colon >= 0 && colon < at)
            hidden.replace(colon + 1, at - colon - 1, QStringLiteral("***"));
    }
    static const QRegularExpression option(
        QStringLiteral("(?:^|[?&;\\s])\\s*%1\\s*=").arg(passwordKeyPattern()),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = option.match(hidden);
    if (m.hasMatch())
        hidden = hidden.left(m.capturedEnd(0)) + QStringLiteral("***");
    return hidden;
}

QString defaultServerUser() {
    const QString named = qEnvironmentVariable("PGUSER");
    if (!named.isEmpty())
        return named;
    if (const passwd* account = ::getpwuid(::geteuid()))
        return QFile::decodeName(account->pw_name);
    return QString();
}

PasswordFile passwordFile() {
    PasswordFile file;
    file.path = qEnvironmentVariable("PGPASSFILE");
    file.named = !file.path.isEmpty();
    if (!file.named) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty())
            if (const passwd* account = ::getpwuid(::geteuid()))
                home = QFile::decodeName(account->pw_dir);
        file.path = QDir(home).filePath(QStringLiteral(".pgpass"));
    }
    struct stat info {};
    if (::stat(QFile::encodeName(file.path).constData(), &info) != 0) {
        file.state = errno == ENOENT || errno == ENOTDIR ? PasswordFile::State::Missing
                                                         : PasswordFile::State::Unreadable;
        return file;
    }
    file.mode = info.st_mode & 07777;
    if (!S_ISREG(info.st_mode))
        file.state = PasswordFile::State::NotAFile;
    else if (info.st_mode & (S_IRWXG | S_IRWXO))
        file.state = PasswordFile::State::TooOpen;
    else if (::access(QFile::encodeName(file.path).constData(), R_OK) != 0)
        file.state = PasswordFile::State::Unreadable;
    else
        file.state = PasswordFile::State::Read;
    return file;
}

QString passwordFileIgnored(const PasswordFile& file) {
    switch (file.state) {
    case PasswordFile::State::Read:
        return QString();
    case PasswordFile::State::Missing:
        return file.named ? QStringLiteral("PGPASSFILE 指向的密码文件 %1 不存在,所以没有发送密码。"
                                           "请改正 PGPASSFILE,或建好这个文件(权限 600)。")
                                .arg(file.path)
                          : QStringLiteral("没有密码文件 %1,所以没有发送密码。请建好它,写上 "
                                           "主机:端口:数据库:用户:密码 一行,并执行 chmod 600 %1。")
                                .arg(file.path);
    case PasswordFile::State::NotAFile:
        return QStringLiteral("密码文件 %1 不是普通文件,libpq 不读它,所以没有发送密码。"
                              "请换成一个普通文件(权限 600)。")
            .arg(file.path);
    case PasswordFile::State::TooOpen:
        return QStringLiteral("密码文件 %1 的权限太宽(%2),libpq 不读它,所以没有发送密码。"
                              "请执行 chmod 600 %1。")
            .arg(file.path, QString::number(file.mode, 8).rightJustified(4, QLatin1Char('0')));
    case PasswordFile::State::Unreadable:
        return QStringLiteral("不能读取密码文件 %1(没有读权限),所以没有发送密码。"
                              "请检查它和它所在目录的权限。")
            .arg(file.path);
    }
    return QString();
}

QString ServerConfig::url() const {
    const QString shownHost =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("postgresql://%1:%2/%3").arg(shownHost).arg(port).arg(database);
}

ServerConfig parseServerUrl(const QString& url, const QString& source) {
    // A host name or IPv4 address, or an IPv6 address in brackets; a database name without
    // separators; the TLS options; no user, password or fragment: those belong elsewhere or
    // nowhere.
    static const QRegularExpression grammar(
        QStringLiteral("^postgresql://(?:(?<name>[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?)|"
                       "\\[(?<v6>[0-9A-Fa-f:.]+)\\])(?::(?<port>[0-9]{1,5}))?/(?<db>[^/?#@:\\s]+)"
                       "(?:\\?(?<query>[^#\\s]+))?\\z"));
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
    if (m.hasCaptured(QStringLiteral("query")))
        parseUrlOptions(m.captured(QStringLiteral("query")), source, config);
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
    // TLS, as keys of their own or in the url, but not both: two values would leave one unsaid.
    // A relative root certificate lies beside taruvio.conf.
    const auto once = [&](const char* key, const QString& fromUrl) {
        const QVariant raw = settings.value(QStringLiteral("database/") + QLatin1String(key));
        if (raw.isValid() && !fromUrl.isEmpty())
            throw DbError(ErrorCode::CantOpen,
                          QStringLiteral("taruvio.conf 中 %1 写了两处(url 的选项中和 %1= 一行)。"
                                         "请只写在一处。")
                              .arg(QLatin1String(key)));
        return raw;
    };
    if (const QVariant mode = once("sslmode", config.sslMode); mode.isValid())
        config.sslMode = checkedSslMode(text(mode), ServerConfigFileName);
    if (const QVariant root = once("sslrootcert", config.sslRootCert); root.isValid())
        config.sslRootCert = text(root);
    if (!config.sslRootCert.isEmpty() || settings.contains(QStringLiteral("database/sslrootcert")))
        config.sslRootCert = checkedRootCert(config.sslRootCert, ServerConfigFileName,
                                             QDir(directory).absolutePath());
    return config;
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

namespace {
QString g_applicationName = ProgramApplicationName;
} // namespace

void setServerApplicationName(const QString& name) {
    g_applicationName = name;
}

QString serverApplicationName() {
    return g_applicationName;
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
