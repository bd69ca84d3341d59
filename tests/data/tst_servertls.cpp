// TLS towards the server: sslmode and sslrootcert in taruvio.conf (the program's sign-in error
// list) and in --server's url (taruvio-admin check --server), against the test's own server
// serving certificates the test makes with openssl.
#include "data/Connection.h"
#include "data/ConnectionText.h"
#include "session/ModuleMain.h"
#include "support/PgServer.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// TARUVIO_BINARY_DIR has to be a string literal from the build: it is joined to the tool's name at
// compile time.
const QString Tool = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-admin");
const QString Database = QStringLiteral("taruvio_tls");
// Neither 127.0.0.1 nor localhost: what a certificate for another server names.
const QString OtherName = QStringLiteral("db.other.example");

// Sets NAME=value in the environment of the program and of the tool it starts, and takes it
// away again.
class Environment {
public:
    // Splits at the first '=' only, so a value may itself hold one. An empty setting, as most rows
    // have, sets nothing and leaves the destructor nothing to undo.
    explicit Environment(const QString& setting) : m_name(setting.section(QLatin1Char('='), 0, 0)) {
        if (!m_name.isEmpty())
            qputenv(m_name.toLatin1().constData(), setting.section(QLatin1Char('='), 1).toUtf8());
    }
    ~Environment() {
        if (!m_name.isEmpty())
            qunsetenv(m_name.toLatin1().constData());
    }
    // A copy's destructor would unset the variable while the original still needs it.
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    QString m_name;
};

} // namespace

// initTestCase() makes the certificates and the database once; connections() then runs once per
// row of connections_data() and tries the same settings twice, through the program's conf file and
// through the tool's url. The server is shared by all rows, so its current certificate is
// remembered in m_served.
class TestServerTls : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Blank and quote in the name: the root certificate's path reaches libpq quoted.
    QString certs() const { return m_dir.filePath(QStringLiteral("root's certs")); }
    QString cert(const QString& name) const { return QDir(certs()).filePath(name); }
    // Matches no name that serve() is given, so the first call always sets the server up.
    QString m_served = QStringLiteral("unknown");

    // Runs in certs(), which is why makeCertificate() can pass bare file names; the directory must
    // exist first.
    bool openssl(const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(certs());
        process.start(QStringLiteral("openssl"), arguments);
        // waitForFinished() is false both when openssl could not be started and when it took over
        // 60 seconds; the exit code counts only once it has ended.
        if (!process.waitForFinished(60000) || process.exitCode() != 0) {
            qWarning("openssl %s: %s", qPrintable(arguments.join(QLatin1Char(' '))),
                     process.readAllStandardError().constData());
            return false;
        }
        return true;
    }
    // A key and a certificate for names signed by the authority ca (self-signed without one).
    bool makeCertificate(const QString& name, const QString& subjectNames, const QString& ca) {
        // The part of the request both kinds of certificate share. -nodes leaves the key without a
        // passphrase, so nobody has to type one when it is loaded, and -subj keeps openssl from
        // asking for the name.
        const QStringList key{
            QStringLiteral("-newkey"),     QStringLiteral("ec"),
            QStringLiteral("-pkeyopt"),    QStringLiteral("ec_paramgen_curve:prime256v1"),
            QStringLiteral("-nodes"),      QStringLiteral("-keyout"),
            name + QStringLiteral(".key"), QStringLiteral("-subj"),
            QStringLiteral("/CN=") + name};
        // An authority signs itself; subjectNames is not used here.
        if (ca.isEmpty())
            return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"),
                                       QStringLiteral("-days"), QStringLiteral("2"),
                                       QStringLiteral("-out"), name + QStringLiteral(".crt")} +
                           key);
        writeFile(cert(name + QStringLiteral(".ext")),
                  QStringLiteral("subjectAltName=%1\n").arg(subjectNames).toUtf8());
        // The request must be written before it can be signed, so && stops at the first failure.
        // The authority's .crt and .key must already be there, which fixes the order of the calls
        // in initTestCase().
        return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-out"),
                                   name + QStringLiteral(".csr")} +
                       key) &&
               openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        name + QStringLiteral(".csr"), QStringLiteral("-CA"),
                        ca + QStringLiteral(".crt"), QStringLiteral("-CAkey"),
                        ca + QStringLiteral(".key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                        name + QStringLiteral(".ext"), QStringLiteral("-out"),
                        name + QStringLiteral(".crt")});
    }
    // The server with the certificate of that name, or without TLS ("none").
    void serve(const QString& name) {
        if (name == m_served)
            return;
        QString error;
        const bool none = name == QLatin1String("none");
        // Two empty paths stand for no TLS. On failure QVERIFY2 returns from here before m_served
        // changes, so the next call tries again instead of believing the certificate is in place.
        QVERIFY2(PgServer::shared()->setTls(none ? QString() : cert(name + QStringLiteral(".crt")),
                                            none ? QString() : cert(name + QStringLiteral(".key")),
                                            &error),
                 qPrintable(error));
        m_served = name;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void connections_data();
    void connections();
};

void TestServerTls::initTestCase() {
    // A skip in initTestCase() skips the rows too, so a machine without a server or openssl
    // reports no failures.
    if (!PgServer::shared())
        QSKIP(qPrintable(PgServer::reason()));
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("openssl is not installed (apt-get install openssl)");
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(certs()));
    QVERIFY(makeCertificate(QStringLiteral("school-ca"), {}, {}));
    // Signs nothing: it is the valid but wrong root that <stranger> stands for.
    QVERIFY(makeCertificate(QStringLiteral("stranger-ca"), {}, {}));
    QVERIFY(makeCertificate(QStringLiteral("this-server"),
                            QStringLiteral("IP:127.0.0.1,DNS:localhost"),
                            QStringLiteral("school-ca")));
    // Signed by the same authority as this-server, so that only the name can be what a check
    // objects to.
    QVERIFY(makeCertificate(QStringLiteral("other-server"), QStringLiteral("DNS:") + OtherName,
                            QStringLiteral("school-ca")));
    QString error;
    QVERIFY2(PgServer::shared()->ensureDatabase(Database, &error), qPrintable(error));
    serve(QStringLiteral("none"));
    // Set up as a school's server is, with a clerks' role.
    QVERIFY2(PgServer::shared()->addPasswordRole(QStringLiteral("tls_clerk"),
                                                 QStringLiteral("clerk-pw"), &error),
             qPrintable(error));
    const ToolRun init = runProgram(Tool, {QStringLiteral("init"), QStringLiteral("--server"),
                                           PgServer::shared()->url(Database),
                                           QStringLiteral("--user"), PgServer::shared()->user(),
                                           QStringLiteral("--clerks"), QStringLiteral("tls_clerk")});
    QVERIFY2(init.code == 0, qPrintable(init.err));
}

// The directory set by the last row was temporary and is gone by now, so the setting must not keep
// pointing at it.
void TestServerTls::cleanupTestCase() {
    data::setDatabaseDirectory(QString());
}

// In each row exactly one of refusal and report is filled: connections() takes an empty refusal to
// mean that both the program and the tool must connect.
void TestServerTls::connections_data() {
    QTest::addColumn<QString>("served");       // the server's certificate, or none
    QTest::addColumn<QStringList>("settings"); // key=value; <root>, <stranger>, <missing>: CA files
    QTest::addColumn<QString>("environment");  // NAME=value
    QTest::addColumn<QString>("refusal");      // a part of the message; empty: it connects
    QTest::addColumn<QString>("report");       // a part of check's line on the connection
    const QString noTls = QStringLiteral("没有启用加密连接(TLS),而这里要求加密");
    const QString verified = QStringLiteral("连接:已加密(TLSv1.3),服务器的身份已验证");
    const QString wrongName =
        QStringLiteral("的证书是给“%1”的,不是给 url 中的主机 127.0.0.1 的").arg(OtherName);
    // The placeholder stays in the text until connections() puts in the real path, which is not a
    // constant because m_dir is temporary.
    const QString noRoot = QStringLiteral("所需的根证书文件 <missing>,所以没有连接");
    QTest::newRow("require, TLS served")
        << "this-server" << QStringList{"sslmode=require"} << ""
        << "" << QStringLiteral("连接:已加密(TLSv1.3),但没有验证服务器的身份(sslmode=require)");
    QTest::newRow("require, no TLS")
        << "none" << QStringList{"sslmode=require"} << "" << noTls << "";
    // The written sslmode must win over libpq's environment variable: if disable won, the
    // connection would succeed without encryption.
    QTest::newRow("require, no TLS, PGSSLMODE=disable")
        << "none" << QStringList{"sslmode=require"} << "PGSSLMODE=disable" << noTls << "";
    QTest::newRow("verify-full, the right root and name")
        << "this-server" << QStringList{"sslmode=verify-full", "sslrootcert=<root>"} << ""
        << "" << verified;
    // Naming a root is expected to ask for the full check, even with an environment that would
    // turn TLS off.
    QTest::newRow("a root certificate alone: verify-full")
        << "this-server" << QStringList{"sslrootcert=<root>"} << "PGSSLMODE=disable"
        << "" << verified;
    QTest::newRow("verify-full, a certificate for another name")
        << "other-server" << QStringList{"sslmode=verify-full", "sslrootcert=<root>"} << ""
        << wrongName << "";
    // The same certificate as in the row before now connects, since verify-ca checks who signed it
    // but not the name; the report has to say so.
    QTest::newRow("verify-ca, a certificate for another name")
        << "other-server" << QStringList{"sslmode=verify-ca", "sslrootcert=<root>"} << ""
        << "" << QStringLiteral("没有核对证书上的名字(sslmode=verify-ca)");
    QTest::newRow("verify-full, another authority")
        << "this-server" << QStringList{"sslmode=verify-full", "sslrootcert=<stranger>"} << ""
        << QStringLiteral("的证书没有通过验证:它不是由 sslrootcert 所指的根证书 <stranger> 签发的")
        << "";
    // The missing file is named by the environment alone here, and the refusal must still give its
    // path.
    QTest::newRow("verify-full, libpq's root certificate missing")
        << "this-server" << QStringList{"sslmode=verify-full"} << "PGSSLROOTCERT=<missing>"
        << noRoot << "";
    // libpq itself lets require pass when the root file is absent; here a root that was asked for
    // and cannot be read must end in a refusal.
    QTest::newRow("require, no root certificate file")
        << "this-server" << QStringList{"sslmode=require", "sslrootcert=<missing>"} << "" << noRoot
        << "";
    // The one report with 没有加密 in it, which connections() uses to expect an unencrypted session.
    QTest::newRow("disable, TLS served")
        << "this-server" << QStringList{"sslmode=disable"} << ""
        << "" << QStringLiteral("连接:没有加密(sslmode=disable);服务器在本机上");
    QTest::newRow("loopback, nothing set")
        << "this-server" << QStringList{} << ""
        << "" << QStringLiteral("连接:已加密(TLSv1.3),但没有验证服务器的身份(sslmode=prefer)");
}

void TestServerTls::connections() {
    QFETCH(QString, served);
    QFETCH(QStringList, settings);
    QFETCH(QString, environment);
    QFETCH(QString, refusal);
    QFETCH(QString, report);
    serve(served);
    const QString root = cert(QStringLiteral("school-ca.crt"));
    const QString stranger = cert(QStringLiteral("stranger-ca.crt"));
    // Never created, so the path is sure to lead nowhere.
    const QString missing = cert(QStringLiteral("no-such-ca.crt"));
    // Takes its text by value because replace() changes it in place. Settings, environment and
    // refusal all pass through it, so the path expected in a message is the very one that was
    // configured.
    const auto placed = [&](QString text) {
        return text.replace(QLatin1String("<stranger>"), stranger)
            .replace(QLatin1String("<missing>"), missing)
            .replace(QLatin1String("<root>"), root);
    };
    refusal = placed(refusal);
    // Lives to the end of the row, so it covers the program's connection and the tool's run, and
    // is also undone when a check fails and returns early.
    const Environment variable(placed(environment));

    // The program: taruvio.conf beside it, and the sign-in's error list.
    QTemporaryDir program;
    QByteArray conf = QStringLiteral("[database]\nurl=%1\nuser=%2\n")
                          .arg(PgServer::shared()->url(Database), PgServer::shared()->user())
                          .toUtf8();
    QStringList query;
    for (const QString& setting : std::as_const(settings)) {
        // The conf file gets the path as it is, blank and quote included; appended here, the line
        // still belongs to [database].
        conf += placed(setting).toUtf8() + '\n';
        const QString key = setting.section(QLatin1Char('='), 0, 0);
        // In a url the value must be escaped, with only the slashes kept: root's certs becomes
        // root%27s%20certs.
        query << key + QLatin1Char('=') +
                     QString::fromLatin1(QUrl::toPercentEncoding(
                         placed(setting.section(QLatin1Char('='), 1)), "/"));
    }
    writeFile(program.filePath(QStringLiteral("taruvio.conf")), conf);
    // Must come before OpenDatabase(), which reads its settings from there.
    data::setDatabaseDirectory(program.path());
    const QString list = session::OpenDatabase();
    if (refusal.isEmpty()) {
        QCOMPARE(list, QStringLiteral("OK"));
        // The program's own connection travels as the tool's does, and an encrypted one that
        // stands is not taken for lost between actions.
        const auto ssl = session::Db().firstRow(
            data::Query("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"));
        QVERIFY(ssl);
        // Asks the server rather than trusting the report: false is expected for the disable row
        // and true for the others that connect.
        QCOMPARE(ssl->value(0).toBool(), !report.contains(QStringLiteral("没有加密")));
        QVERIFY(!session::Db().reconnectIfLost());
        session::CloseDbConnection();
    } else {
        // Closed before the checks, since a failing one returns at once and would leave it to the
        // next row.
        session::CloseDbConnection();
        QVERIFY2(list.startsWith(QStringLiteral("14:")) && list.contains(refusal),
                 qPrintable(list));
        // 连不上 (cannot connect) would be the general message; a refusal over TLS must give its own
        // reason instead.
        QVERIFY2(!list.contains(QStringLiteral("连不上")), qPrintable(list));
        // What to change is named where it is written.
        QVERIFY2(list.contains(QStringLiteral("taruvio.conf")), qPrintable(list));
    }

    // The tool: the same settings as the url's options.
    QString url = PgServer::shared()->url(Database);
    // Gives for example ?sslmode=verify-full&sslrootcert=..., and leaves the url bare when the row
    // has no settings.
    if (!query.isEmpty())
        url += QLatin1Char('?') + query.join(QLatin1Char('&'));
    const ToolRun check =
        runProgram(Tool, {QStringLiteral("check"), QStringLiteral("--server"), url,
                          QStringLiteral("--user"), PgServer::shared()->user()});
    // Joined so that the checks do not depend on which stream the tool writes to.
    const QString said = check.out + check.err;
    if (refusal.isEmpty()) {
        QVERIFY2(check.code == 0, qPrintable(said));
        QVERIFY2(said.contains(report), qPrintable(said));
    } else {
        // The tool tells a refused connection by exit code 2, against 0 when it connects.
        QVERIFY2(check.code == 2 && said.contains(refusal), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("连不上")), qPrintable(said));
        // The opposite of the program's check: these settings came from the url, so pointing to
        // the conf file would mislead.
        QVERIFY2(!said.contains(QStringLiteral("taruvio.conf")), qPrintable(said));
    }
}

QTEST_GUILESS_MAIN(TestServerTls)
#include "tst_servertls.moc"
