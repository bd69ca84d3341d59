// The reports' spools in the temporary folder: none keeps a name while it is in use, and those
// killed programs left are removed at start, while a running program's and other files stay.
#include "reports/Spool.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <utime.h>

using namespace reports;

namespace {

void touch(const QString& path, qint64 secondsAgo = 0) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const time_t when = time(nullptr) - secondsAgo;
    const struct utimbuf times { when, when };
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// The number of a process that has ended.
qint64 endedPid() {
    QProcess process;
    process.start(QStringLiteral("true"), {});
    process.waitForFinished();
    return process.processId() > 0 ? process.processId() : 999999;
}

} // namespace

class TestSpool : public QObject {
    Q_OBJECT

private slots:
    void init() {
        QVERIFY(m_temp.isValid());
        qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    }

    void aSpoolInUseHasNoName() {
        QTemporaryFile spool;
        QFile reader;
        QCOMPARE(openSpool(spool, reader, QStringLiteral("report")), QString());
        QCOMPARE(QDir(m_temp.path()).entryList(QDir::Files), QStringList());
        // Still written and read back as before.
        QCOMPARE(spool.write("rows"), 4);
        QVERIFY(spool.flush());
        QVERIFY(reader.seek(0));
        QCOMPARE(reader.readAll(), QByteArray("rows"));
    }

    void staleSpoolsGoOthersStay() {
        const QDir dir(m_temp.path());
        const QString dead = QString::number(endedPid());
        const QString alive = QString::number(QCoreApplication::applicationPid());
        const QStringList removed = {QStringLiteral("taruvio-report-%1-aB3xYz").arg(dead),
                                     QStringLiteral("taruvio-transcript-%1-Qw12er").arg(dead),
                                     QStringLiteral("taruvio-report-oLd123")};
        const QStringList kept = {
            QStringLiteral("taruvio-report-%1-aB3xYz").arg(alive),
            QStringLiteral("taruvio-report-fresh1"), // an older version's, in use
            QStringLiteral("taruvio-other-%1-aB3xYz").arg(dead),
            QStringLiteral("notes-%1.txt").arg(dead)};
        for (const QString& name : removed)
            touch(dir.filePath(name), name.contains(QStringLiteral("oLd")) ? 36 * 3600 : 0);
        for (const QString& name : kept)
            touch(dir.filePath(name));
        // A link under a spool's name is nobody's file to remove.
        QVERIFY(QFile::link(dir.filePath(kept.last()),
                            dir.filePath(QStringLiteral("taruvio-report-%1-lInK00").arg(dead))));

        QCOMPARE(removeStaleSpools(), removed.size());
        QStringList left = dir.entryList(QDir::Files | QDir::System);
        QStringList expected = kept;
        expected << QStringLiteral("taruvio-report-%1-lInK00").arg(dead);
        left.sort();
        expected.sort();
        QCOMPARE(left, expected);
    }

private:
    QTemporaryDir m_temp;
};

QTEST_GUILESS_MAIN(TestSpool)
#include "tst_spool.moc"
