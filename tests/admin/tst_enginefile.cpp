// The admin tool's own engine connections (backup, restore, check) among the files the process
// has open: while one is open, no other step of the process opens the file outside the engine,
// which would drop the engine's locks and let another program fold away the log under it.
#include "data/Connection.h"
#include "data/OpenFiles.h"
#include "support/AdminTool.h"
#include "support/TestDatabase.h"
#include "toolcore/AdminOps.h"
#include "toolcore/EngineFile.h"

#include <QFile>
#include <QTest>

#include <unistd.h>

using admin::files::EngineFile;

namespace {

const QString Tool = AdminTool;

} // namespace

class EngineFileTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestDatabase> m_db;

    // What another program's restore of the file says: it refuses while any process holds the
    // engine's lock on it, and names that process.
    QString restoreSays() const {
        const QString backup = QDir(m_db->directory()).filePath(QStringLiteral("copy.mdb"));
        const ToolRun run = runProgram(
            Tool, {QStringLiteral("restore"), backup, QStringLiteral("--db"), m_db->path()});
        return run.code == 0 ? QStringLiteral("restored") : run.err;
    }

private slots:
    void init() {
        if (TestDatabase::onServer())
            QSKIP("files only");
        m_db = std::make_unique<TestDatabase>();
        m_db->addStudent(QStringLiteral("S01"));
        m_db->db().close();
        QVERIFY(QFile::copy(m_db->path(), QDir(m_db->directory()).filePath("copy.mdb")));
    }
    void cleanup() { m_db.reset(); }

    void countedWhileOpenOnly_data() {
        QTest::addColumn<bool>("readWrite");
        QTest::newRow("read-write") << true;
        QTest::newRow("read-only") << false;
    }
    void countedWhileOpenOnly() {
        QFETCH(bool, readWrite);
        const QString path = m_db->path();
        QVERIFY(!data::isOpenDatabaseFile(path));
        {
            EngineFile file(path,
                            readWrite ? EngineFile::Mode::ReadWrite : EngineFile::Mode::ReadOnly);
            QVERIFY(file.isOpen());
            QVERIFY(data::isOpenDatabaseFile(path));
            QVERIFY(data::isOpenDatabaseFile(path + QStringLiteral("-wal")));
        }
        // Closed, the file may be read otherwise again (the next connection checks its header).
        QVERIFY(!data::isOpenDatabaseFile(path));
        EngineFile again(path, EngineFile::Mode::ReadWrite);
        again.close();
        QVERIFY(!data::isOpenDatabaseFile(path));
    }

    // A connection of the data layer opened and closed beside it reads nothing of the file
    // outside the engine: the engine connection's lock stays, and another program still sees
    // the file in use.
    void aConnectionBesideItKeepsItsLock() {
        EngineFile file(m_db->path(), EngineFile::Mode::ReadWrite);
        QVERIFY(file.exec(QStringLiteral("SELECT count(*) FROM 学生")));
        const QString inUse = QStringLiteral("进程号 %1").arg(::getpid());
        QVERIFY2(restoreSays().contains(inUse), qPrintable(restoreSays()));
        admin::openDatabase(m_db->path())->close();
        QVERIFY2(restoreSays().contains(inUse), qPrintable(restoreSays()));
    }
};

QTEST_GUILESS_MAIN(EngineFileTest)
#include "tst_enginefile.moc"
