// Files and secrets: what the admin tool creates is its owner's alone, and no password or hash
// reaches its output or a box of the sign-in and account forms.
#include "app/FrmMain.h"
#include "app/Startup.h"
#include "auth/DlgLogin.h"
#include "auth/DlgPass.h"
#include "auth/frmPass.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using platform::Forms;

namespace {

const QString Admin = QStringLiteral(TARUVIO_BINARY_DIR "/taruvio-admin");
const QString LegacyFile = QStringLiteral(TARUVIO_SHARED_FIXTURES "/mdb/legacy-office-v2000.mdb");
// The forms test builds its other passwords by putting a prefix before this one, so a search for
// this text also finds those. It holds non-ASCII characters, so it goes to the tool as UTF-8 and
// the output is decoded the same way before the search.
const QString Typed = QStringLiteral("Pw-秘密-7731");

// Keeps only the permission bits, so a regular file's 0100600 becomes 0600. A file that cannot be
// examined gives 0, which fails a comparison with 0600.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

struct Run {
    int code = -1;
    QString output; // standard output and error together
};

// Merging the channels lets one search cover standard output and error. Closing the write channel
// gives the tool end of input after the given bytes, so it cannot wait for more.
Run admin(const QStringList& arguments, const QByteArray& input = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(Admin, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

// Returns the Password column exactly as stored, for use as search texts in leak().
QStringList storedPasswords(const QString& path) {
    QStringList all;
    {
        // The inner block destroys the query and the handle before removeDatabase, which Qt
        // requires to drop a connection cleanly. The name is then free for the next call with
        // another file.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "stored");
        db.setDatabaseName(path);
        db.open();
        QSqlQuery q(QStringLiteral("SELECT Password FROM 超级用户"), db);
        while (q.next())
            all << q.value(0).toString();
    }
    QSqlDatabase::removeDatabase("stored");
    return all;
}

// The text shows none of the secrets, nor any hash.
QString leak(const QString& text, const QStringList& secrets) {
    // The prefix catches any Argon2 hash in encoded form, including one that has since been
    // replaced in the table and is missing from the list.
    if (text.contains(QLatin1String("$argon2")))
        return QStringLiteral("a password hash");
    // An empty secret is skipped because every text contains the empty string. The first secret
    // found is returned, and an empty result means none was found.
    for (const QString& secret : secrets)
        if (!secret.isEmpty() && text.contains(secret))
            return secret;
    return QString();
}

} // namespace

class TestSecrets : public QObject {
    Q_OBJECT

private slots:
    // Children inherit the usual umask, under which a plain create would be readable by all.
    void initTestCase() { ::umask(022); }

    void adminToolFilesAreOwnerOnly();
    void adminToolPrintsNoSecret();
    void formsShowNoSecret();
};

// Covers a new database, an imported one and the backup left by a forced import. Only the first
// check runs without the sample Access file.
void TestSecrets::adminToolFilesAreOwnerOnly() {
    QTemporaryDir dir;
    const QString made = dir.filePath(QStringLiteral("made/db5.mdb"));
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("made")));
    QCOMPARE(admin({QStringLiteral("init"), QStringLiteral("--db"), made}).code, 0);
    // Under umask 022 a plain create with 0666 would give 0644, so 0600 shows that the tool
    // narrows the mode itself.
    QCOMPARE(modeOf(made), mode_t(0600));
    if (!QFileInfo::exists(LegacyFile))
        QSKIP("the shared sample Access files (../shared/fixtures/mdb) are absent");

    const QString imported = dir.filePath(QStringLiteral("db5.mdb"));
    QCOMPARE(admin({QStringLiteral("import"), LegacyFile, QStringLiteral("--db"), imported}).code,
             0);
    QCOMPARE(modeOf(imported), mode_t(0600));
    // An office's file readable by all: its backup holds the accounts' hashes all the same.
    QVERIFY(QFile::setPermissions(made, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                            QFile::ReadOther));
    QCOMPARE(admin({QStringLiteral("import"), LegacyFile, QStringLiteral("--db"), made,
                    QStringLiteral("--force")})
                 .code,
             0);
    const QStringList backups =
        QDir(dir.filePath(QStringLiteral("made"))).entryList({QStringLiteral("*.bak")});
    // The directory was made for this test, so the one backup comes from the forced import. A
    // failed comparison leaves the function, so first() below is not reached with an empty list.
    QCOMPARE(backups.size(), 1);
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("made/") + backups.first())), mode_t(0600));
}

// Outputs are gathered first and searched at the end, because the stored hashes can be read only
// after the tool has written them.
void TestSecrets::adminToolPrintsNoSecret() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db5.mdb"));
    QStringList outputs;
    outputs << admin({QStringLiteral("init"), QStringLiteral("--db"), path}).output;
    const QStringList addUser{QStringLiteral("add-user"), QStringLiteral("王老师"),
                              QStringLiteral("--db"), path, QStringLiteral("--password-stdin")};
    const Run added = admin(addUser, Typed.toUtf8() + '\n');
    QCOMPARE(added.code, 0);
    outputs << added.output;
    outputs << admin(addUser, "\n").output; // refused: an empty password
    // Names a database that no step here has created, while the password is already on the input.
    // Only the output matters, so the exit code is not compared.
    outputs << admin({QStringLiteral("add-user"), QStringLiteral("王老师"), QStringLiteral("--db"),
                      dir.filePath(QStringLiteral("missing.mdb")),
                      QStringLiteral("--password-stdin")},
                     Typed.toUtf8() + '\n')
                   .output;
    QStringList secrets = storedPasswords(path) << Typed;
    if (QFileInfo::exists(LegacyFile)) {
        const QString imported = dir.filePath(QStringLiteral("imported.mdb"));
        outputs << admin({QStringLiteral("import"), LegacyFile, QStringLiteral("--db"), imported})
                       .output;
        outputs << admin({QStringLiteral("import"), LegacyFile, QStringLiteral("--db"), imported})
                       .output; // refused: the file exists
        // The imported accounts' stored values join the list, and the loop below looks for them in
        // the earlier outputs too.
        secrets << storedPasswords(imported);
    }
    for (const QString& output : std::as_const(outputs))
        QVERIFY2(leak(output, secrets).isEmpty(), qPrintable(output));
}

void TestSecrets::formsShowNoSecret() {
    TestDatabase db;
    FakeMessageBox boxes;
    session::ResetSharedState();
    db.addSuperUser(QStringLiteral("甲"), Typed);
    // Written by plain SQL so that the column holds the clear text itself.
    db.exec(QStringLiteral("INSERT INTO 超级用户 (UserName, Password) VALUES ('乙', ?)"),
            {QStringLiteral("clear-5521")});
    // Each attempt starts the application afresh: old forms, the connection and pending deletions
    // go before app::Main, so find() gets this start's dialog. A failed QVERIFY leaves only the
    // lambda, not the test.
    const auto signIn = [](const QString& name, const QString& password) {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        app::Main();
        auto* login = Forms::instance().find<auth::DlgLogin>();
        QVERIFY(login);
        login->txtUserName->setText(name);
        login->txtPassword->setText(password);
        login->cmdOK->click();
    };
    signIn(QStringLiteral("甲"), QStringLiteral("wrong-") + Typed);
    signIn(QStringLiteral("乙"), QStringLiteral("clear-5521")); // rewritten as a hash
    signIn(QStringLiteral("甲"), Typed);
    // The main form shows that the last sign-in succeeded, before the account forms are opened.
    QVERIFY(Forms::instance().find<app::FrmMain>());

    auto* add = Forms::instance().show<auth::DlgPass>();
    add->Text1->setText(QStringLiteral("丙"));
    add->Text2->setText(QStringLiteral("new-") + Typed);
    // The two entries differ at the first click and agree at the second, so both outcomes are
    // tried.
    add->Text3->setText(QStringLiteral("other-") + Typed);
    add->OKButton->click();
    add->Text3->setText(QStringLiteral("new-") + Typed);
    add->OKButton->click();

    auto* change = Forms::instance().show<auth::frmPass>();
    change->Text1->setText(QStringLiteral("甲"));
    // The old password is wrong at the first click and right at the second.
    change->Text2->setText(QStringLiteral("not-") + Typed);
    change->Text3->setText(QStringLiteral("next-") + Typed);
    change->Text4->setText(QStringLiteral("next-") + Typed);
    change->Command1->click();
    change->Text2->setText(Typed);
    change->Command1->click();

    // Read after the password change, so the list has the hashes now stored. The clear password is
    // added by hand, since its row was rewritten at sign-in.
    QStringList secrets = db.rows(QStringLiteral("SELECT Password FROM 超级用户"));
    secrets << Typed << QStringLiteral("clear-5521");
    // Without a minimum number of boxes, the loop below would pass on an empty list.
    QVERIFY(boxes.shown().size() >= 4);
    for (const platform::MessageBoxRequest& box : boxes.shown())
        QVERIFY2(leak(box.text + box.title, secrets).isEmpty(), qPrintable(box.text));
    // The forms and the connection go before the local database and fake box are destroyed at the
    // end of the function.
    Forms::instance().unloadAll();
    session::CloseDbConnection();
    formtesting::flushDeletes();
}

QTEST_MAIN(TestSecrets)
#include "tst_secrets.moc"
