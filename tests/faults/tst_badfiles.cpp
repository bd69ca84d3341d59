// Bad database files, found at the step that needs the file: a file the sign-in cannot open
// ends the program with the error list; a file that goes bad later (a table or column dropped
// by another program, the disk filling up during a save) gives the clerk the description in a
// box and the form keeps running. The failed step never changes the file.
#include "auth/DlgLogin.h"
#include "grades/DlgCourse.h"
#include "grades/frmAddGrade.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "students/FrmInput.h"
#include "students/FrmView.h"
#include "support/FakeMessageBox.h"
#include "support/FileSizeLimit.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QtTest>

#include <csignal>
#include <memory>

#include <sys/resource.h>
#include <unistd.h>

using platform::Forms;

namespace {

// Spoils a scratch database in one chosen way, drives the real forms into it, and checks the
// message shown, the fate of the form and that the file's bytes stayed the same. The fixture is
// built afresh for every row of the data table. badFile() then follows one of two paths: the
// damage comes before the sign-in dialog opens, or the session and a filled-in form come first and
// the file goes bad just before the save button is clicked. Digests are taken after the damage and
// before the program's step, so they show what that step did; a path that cannot be read as a file
// gives a fixed marker in place of a hash.
QByteArray fileDigest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Every row of every table, as another program reading the file sees it.
QStringList contents(TestDatabase& db) {
    QStringList all;
    for (const char* table : {"学生", "课程", "学生与课程", "超级用户"}) {
        QSqlQuery q(db.db());
        if (!q.exec(QStringLiteral("SELECT * FROM %1").arg(QString::fromUtf8(table)))) {
            // A table that cannot be read adds its error text and the loop goes on. The same table
            // missing before and after a save therefore compares equal, while the rows of the
            // others are still checked.
            all << QString::fromUtf8(table) + QStringLiteral(": ") + q.lastError().text();
            continue;
        }
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << q.value(i).toString();
            all << QString::fromUtf8(table) + QLatin1Char(':') + row.join(QChar(0x1F));
        }
    }
    return all;
}

// When the check itself cannot run the engine's error text is returned, so a comparison with "ok"
// fails and shows why.
QString integrity(TestDatabase& db) {
    QSqlQuery q(db.db());
    return q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next() ? q.value(0).toString()
                                                                        : q.lastError().text();
}

// Root may write a read-only file: for as long as this lives the process takes the identity
// of an ordinary account, as a clerk's login would, and takes root back afterwards.
class OrdinaryUser {
public:
    // A process that is not root is left as it is. For root the group is changed first, while
    // there is still the right to do so; after the user is given up it could not be changed any
    // more.
    explicit OrdinaryUser(const QString& directory) {
        if (geteuid() != 0)
            return;
        // Others get leave to list and enter the directory, without which the ordinary account
        // could not reach the database inside it. They get no leave to write there.
        QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                             QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
        // nobody; the saved identity stays root, so root can be taken back.
        if (setresgid(65534, 65534, 0) == 0)
            (void)setresuid(65534, 65534, 0);
    }
    // The reverse order of the constructor: the user comes back first, because only root may then
    // restore the group. In a process that was never root the first call is refused and nothing
    // changes.
    ~OrdinaryUser() {
        if (geteuid() != 0 && setresuid(0, 0, 0) == 0)
            (void)setresgid(0, 0, 0);
    }
    // Still being root means the change of identity did not take place. A process that started as
    // an ordinary user has not failed.
    bool failed() const { return geteuid() == 0; }
};

// Drops the selected list item before setting the text, so the box holds typed text with no item
// behind it.
void setBox(QComboBox* box, const QString& text) {
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

// Gives null both when the form did not open and when its window was not exposed in time, so
// callers that need the form check the pointer first.
template <typename T> T* open() {
    T* form = Forms::instance().show<T>();
    if (form && !QTest::qWaitForWindowExposed(form))
        return nullptr;
    return form;
}

} // namespace

class TestBadFiles : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;

    // Spoils the file in the way named by kind. The directory, link and permission cases return
    // early because they leave no bytes to rewrite; the others read the whole file, alter the copy
    // in memory and write it back.
    void damage(const QString& kind) {
        const QString path = m_db->path();
        m_db->db().close(); // the last connection leaves no journal or log beside the file
        if (kind == QLatin1String("directory")) {
            QFile::remove(path);
            QDir().mkdir(path);
            return;
        }
        // The link points at a name that nothing here creates, and the database file itself keeps
        // its bytes.
        if (kind == QLatin1String("log link")) {
            // What a member of the installed program's group may put beside the database.
            QVERIFY(QFile::link(QDir(m_db->directory()).filePath(QStringLiteral("elsewhere")),
                                path + QStringLiteral("-wal")));
            return;
        }
        // Only the permissions change. Root could write the file all the same, which is why
        // badFile() gives up root for this case.
        if (kind == QLatin1String("read-only")) {
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup |
                                            QFileDevice::ReadOther);
            return;
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadWrite));
        QByteArray bytes = f.readAll();
        if (kind == QLatin1String("zero bytes")) {
            bytes.clear();
        } else if (kind == QLatin1String("truncated header")) {
            // Shorter than the 100-byte header every SQLite database begins with.
            bytes.truncate(50);
        } else if (kind == QLatin1String("truncated")) {
            bytes.truncate(4096); // the first page, whose header still names every table
        } else if (kind == QLatin1String("random bytes")) {
            // The length stays and every byte is drawn anew, so the contents differ from run to
            // run.
            for (char& b : bytes)
                b = char(QRandomGenerator::global()->bounded(256));
        } else if (kind == QLatin1String("Access file")) {
            // The length is passed because the text contains zero bytes, and without it the array
            // would end at the first: 4 bytes, 15 letters and spaces, and a closing zero make 20.
            // Another 4076 zeros then fill it up to 4096.
            bytes = QByteArray("\x00\x01\x00\x00Standard Jet DB\x00", 20);
            bytes.append(4096 - bytes.size(), '\0');
        }
        // Shrinking the open file also moves the write position back to the start; after readAll()
        // it stood at the old end.
        f.resize(0);
        f.write(bytes);
    }

private slots:
    // Runs before every data row, so damage done in one never reaches the next. Each of the four
    // tables gets at least one row, which gives the later comparison of rows something to lose.
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        m_db->addSuperUser(QStringLiteral("admin"), QStringLiteral("secret"));
        m_db->exec(
            QStringLiteral("INSERT INTO 学生 (学号, 名字, 班级, 性别, 出生年月, 民族, 父母姓名, "
                           "地址, 邮政编码, 电话号码, 院系, 专业, 附注) VALUES ('S001', "
                           "'张三', '计算机1班', '男', '2005-01-02', '汉族', '张父', '北京市', "
                           "'100000', '010-5555', '信息学院', '软件工程', '')"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("高等数学"));
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 80,
                       QStringLiteral("高等数学"), QStringLiteral("良好"));
    }
    // The forms go first, as they may still use the connection, then the shared connection, then
    // objects waiting to be deleted, and the database last. The super-user flag is global and
    // would otherwise carry over into the next row.
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        session::IsSuperUser = session::VbFalse;
        m_boxes.reset();
        m_db.reset();
    }

    void badFile_data() {
        // Either a kind that damage() knows, an SQL statement run as it stands, or "disk full",
        // which badFile() handles with a limit on the file's size.
        QTest::addColumn<QString>("fault");
        // "open" and "sign-in" spoil the file before any form exists; every other value names the
        // form whose save meets the bad file.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("hint"); // in the description the clerk is shown

        // The sign-in cannot open the file: the error list, and the program ends.
        QTest::newRow("read-only") << "read-only"
                                   << "open"
                                   << "只读";
        QTest::newRow("a directory") << "directory"
                                     << "open"
                                     << "目录";
        QTest::newRow("zero bytes") << "zero bytes"
                                    << "open"
                                    << "空的";
        QTest::newRow("truncated header") << "truncated header"
                                          << "open"
                                          << "损坏";
        QTest::newRow("random bytes") << "random bytes"
                                      << "open"
                                      << "损坏";
        QTest::newRow("an Access file") << "Access file"
                                        << "open"
                                        << "taruvio-admin import";
        QTest::newRow("truncated") << "truncated"
                                   << "open"
                                   << "已损坏";
        // The engine will not open a database with a link where its log belongs; the data is
        // whole, and the clerk is told so rather than to restore.
        QTest::newRow("a link where the log belongs") << "log link"
                                                      << "open"
                                                      << "本身没有受损";
        // The file opens, and the sign-in's query finds it bad: a box, the dialog stays.
        QTest::newRow("missing a table") << "DROP TABLE 超级用户"
                                         << "sign-in"
                                         << "没有表“超级用户”";
        // The file goes bad after sign-in; the save that needs it is refused.
        QTest::newRow("column dropped, entry form") << "ALTER TABLE 学生 DROP COLUMN 附注"
                                                    << "entry add"
                                                    << "没有列“附注”";
        QTest::newRow("column dropped, browser save") << "ALTER TABLE 学生 DROP COLUMN 电话号码"
                                                      << "browser save"
                                                      << "没有列“电话号码”";
        QTest::newRow("table dropped, course dialog") << "DROP TABLE 课程"
                                                      << "course add"
                                                      << "没有表“课程”";
        QTest::newRow("column dropped, grade form") << "ALTER TABLE 学生与课程 DROP COLUMN 备注"
                                                    << "grade add"
                                                    << "没有列“备注”";
        QTest::newRow("table dropped, grade panel") << "DROP TABLE 学生与课程"
                                                    << "panel add"
                                                    << "没有表“学生与课程”";
        // For these rows the file itself stays sound, so after the refused save badFile() lifts
        // the limit and saves a second time.
        QTest::newRow("disk full, entry form") << "disk full"
                                               << "entry add"
                                               << "磁盘";
        QTest::newRow("disk full, browser save") << "disk full"
                                                 << "browser save"
                                                 << "磁盘";
        QTest::newRow("disk full, course dialog") << "disk full"
                                                  << "course add"
                                                  << "磁盘";
        QTest::newRow("disk full, grade form") << "disk full"
                                               << "grade add"
                                               << "磁盘";
    }

    void badFile() {
        QFETCH(QString, fault);
        QFETCH(QString, operation);
        QFETCH(QString, hint);

        if (operation == QLatin1String("open") || operation == QLatin1String("sign-in")) {
            // The missing table is an SQL statement and leaves a sound file that lacks one table;
            // the remaining kinds work on the file from outside.
            if (fault.startsWith(QLatin1String("DROP")))
                m_db->exec(fault);
            else
                damage(fault);
            const QByteArray before = fileDigest(m_db->path());
            // Set up before the dialog opens, because the last form may already be unloaded while
            // open() runs.
            QSignalSpy ended(&Forms::instance(), &Forms::lastFormUnloaded);
            {
                // Lives only to the end of this block, so the digest and the clean-up run under
                // the identity the test started with.
                std::unique_ptr<OrdinaryUser> user;
                if (fault == QLatin1String("read-only")) {
                    user = std::make_unique<OrdinaryUser>(m_db->directory());
                    if (user->failed())
                        QSKIP("cannot leave root here, and root may write a read-only file");
                }
                // For the "open" rows the pointer is left unchecked, since the dialog is not
                // expected to survive its own loading. Only the "sign-in" rows need it, and they
                // also require that no box was shown before the button is clicked.
                auto* login = open<auth::DlgLogin>();
                if (operation == QLatin1String("sign-in")) {
                    QVERIFY(login);
                    QVERIFY(m_boxes->shown().isEmpty());
                    login->txtUserName->setText(QStringLiteral("admin"));
                    login->txtPassword->setText(QStringLiteral("secret"));
                    login->cmdOK->click();
                }
            }
            formtesting::flushDeletes();
            QCOMPARE(m_boxes->shown().size(), 1);
            const platform::MessageBoxRequest box = m_boxes->shown().first();
            QVERIFY2(box.text.contains(hint), qPrintable(box.text));
            QCOMPARE(box.buttons, platform::Buttons::Ok);
            if (operation == QLatin1String("open")) {
                QCOMPARE(box.title, QStringLiteral("错误！"));
                QVERIFY(box.text.endsWith(QLatin1String("\r\n")));
                QCOMPARE(Forms::instance().count(), 0);
                // Waits for the signal, which may arrive only after the event loop has turned.
                QTRY_COMPARE(ended.count(), 1);
            } else {
                QCOMPARE(box.title, QStringLiteral("Taruvio"));
                QVERIFY(Forms::instance().find<auth::DlgLogin>());
                QVERIFY(Forms::instance().find<auth::DlgLogin>()->isVisible());
                // A query that fails during sign-in must not end the program, so the dialog is
                // still there and the signal has not come.
                QCOMPARE(ended.count(), 0);
            }
            QCOMPARE(fileDigest(m_db->path()), before);
            return;
        }

        // Signed in as a super user, the form open and filled in, when the file goes bad.
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        session::IsSuperUser = session::VbTrue;
        // The text used on a full disk is 100,000 characters of three bytes each in UTF-8, about
        // 300,000 bytes, so the file has to grow to take it.
        const bool diskFull = fault == QLatin1String("disk full");
        // A save on a full disk needs room: a long text the file has no space for.
        const QString value = diskFull ? QString(100000, QChar(0x5B66)) : QStringLiteral("新值");
        QWidget* form = nullptr;
        QPushButton* save = nullptr;
        // The message of a completed save: it must not appear after the refused one, and must be
        // the only one after the repeat on a disk with room again.
        QString success;
        if (operation == QLatin1String("entry add")) {
            auto* f = open<students::FrmInput>();
            QVERIFY(f);
            const QStringList typed = {"S100",       "李四",     "计算机2班", "女",
                                       "2006-05-07", "回族",     "李父",      "上海市",
                                       "200000",     "021-5555", "信息学院",  "软件工程"};
            QLineEdit* const boxes[] = {f->Text1, f->Text3, f->Text2, nullptr,  f->Text4,
                                        f->Text5, f->Text6, f->Text7, f->Text8, f->Text9};
            // The two lists go by position and not by the numbers in the widget names: entry 1,
            // the name, goes to Text3 and entry 2, the class, to Text2. Entry 3 has no text box,
            // hence the null; it is set through Combo1 below, as entries 10 and 11 are through the
            // other two combo boxes.
            for (int i = 0; i < 10; ++i)
                if (boxes[i])
                    boxes[i]->setText(typed.at(i));
            setBox(f->Combo1, typed.at(3));
            setBox(f->Combo2, typed.at(10));
            setBox(f->Combo3, typed.at(11));
            f->Text12->setPlainText(value);
            form = f;
            save = f->Command1;
            success = QStringLiteral("添加成功!");
        } else if (operation == QLatin1String("browser save")) {
            auto* f = open<students::FrmView>();
            QVERIFY(f);
            f->Command6->click();
            f->Text12->setPlainText(value);
            form = f;
            save = f->CmdUpdata;
            success = QStringLiteral("修改学籍信息成功!");
        } else if (operation == QLatin1String("course add")) {
            auto* f = open<grades::DlgCourse>();
            QVERIFY(f);
            f->Text1->setText(QStringLiteral("C02"));
            f->Text2->setText(QStringLiteral("大学英语"));
            f->Text3->setText(value);
            form = f;
            save = f->Command1;
            success = QStringLiteral("添加成功!");
        } else if (operation == QLatin1String("grade add")) {
            auto* f = open<grades::frmAddGrade>();
            QVERIFY(f);
            setBox(f->Combo1, QStringLiteral("C01"));
            setBox(f->Combo2, QStringLiteral("高等数学"));
            // This form takes the long text in the student number, so the count at the end looks
            // for it in that column.
            f->Text2->setText(diskFull ? value : QStringLiteral("S002"));
            f->Text3->setText(QStringLiteral("91"));
            setBox(f->Combo3, QStringLiteral("优异"));
            form = f;
            save = f->Command1;
            success = QStringLiteral("添加成功!");
        } else if (operation == QLatin1String("panel add")) {
            auto* f = open<students::FrmView>();
            QVERIFY(f);
            setBox(f->Grades->Combo4, QStringLiteral("C01"));
            setBox(f->Grades->Combo2, QStringLiteral("高等数学"));
            f->Grades->Text13->setText(QStringLiteral("91"));
            setBox(f->Grades->Combo3, QStringLiteral("优异"));
            form = f;
            save = f->Grades->Command1;
            success = QStringLiteral("添加成功!");
        }
        // An operation that matches no branch above leaves both pointers null and stops here.
        QVERIFY(form && save);
        // Boxes shown while the form opened are forgotten, so those examined below come from the
        // save.
        m_boxes->clear();

        if (!diskFull)
            m_db->exec(fault); // another program changes the file
        const QStringList rowsBefore = contents(*m_db);
        // Closed before the digest, so the test's own connection has nothing open on the file
        // while its bytes are read and the form saves.
        m_db->db().close();
        const QByteArray before = fileDigest(m_db->path());
        {
            // The limit is the file's present size: pages already there can be rewritten, but a
            // save that needs one more is refused. It ends with this block, before anything is
            // checked.
            std::unique_ptr<FileSizeLimit> full; // a disk that fills up
            if (diskFull)
                full = std::make_unique<FileSizeLimit>(rlim_t(QFileInfo(m_db->path()).size()));
            save->click();
        }
        const QStringList texts = m_boxes->texts();
        // Only the first box has to carry the description; others may follow, as long as none
        // reports success.
        QVERIFY2(!texts.isEmpty() && texts.first().contains(hint), qPrintable(texts.join('\n')));
        QCOMPARE(m_boxes->shown().first().title, QStringLiteral("Taruvio"));
        QVERIFY(!texts.contains(success));
        formtesting::flushDeletes();
        // Asks about the address alone, after pending deletions have been carried out, so the next
        // line touches the form only if it is still loaded.
        QVERIFY(Forms::instance().isLoaded(form));
        QVERIFY(form->isVisible());
        // The bytes are compared before the rows, while the test has not yet queried the database
        // again.
        QCOMPARE(fileDigest(m_db->path()), before);
        QCOMPARE(contents(*m_db), rowsBefore);
        QCOMPARE(integrity(*m_db), QStringLiteral("ok"));

        if (diskFull) {
            // Room again: the clerk saves once more, and the row is there exactly once.
            m_boxes->clear();
            // Nothing is typed again: the same form must still hold what was entered before the
            // refused save.
            save->click();
            QCOMPARE(m_boxes->texts(), QStringList{success});
            QCOMPARE(integrity(*m_db), QStringLiteral("ok"));
            // Table and column follow the field that took the long text: the teacher for a course,
            // the student number for a grade, the remarks for both student forms.
            const QString table = operation == QLatin1String("course add") ? QStringLiteral("课程")
                                  : operation == QLatin1String("grade add")
                                      ? QStringLiteral("学生与课程")
                                      : QStringLiteral("学生");
            const QString column =
                operation == QLatin1String("course add")  ? QStringLiteral("授课老师")
                : operation == QLatin1String("grade add") ? QStringLiteral("学号")
                                                          : QStringLiteral("附注");
            // One row holds the long text whether the save added a student or changed the existing
            // one. A count of 2 would mean that part of the refused save had been kept.
            QCOMPARE(
                m_db->scalar(
                        QStringLiteral("SELECT count(*) FROM %1 WHERE %2 = ?").arg(table, column),
                        {value})
                    .toInt(),
                1);
        }
    }
};

// The forms are widgets and need a full QApplication, which this macro creates.
QTEST_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
