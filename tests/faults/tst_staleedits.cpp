// Two clerks at once, through the forms: the fixture's own connection is the other clerk. A save
// or delete in the student browser of a row the other clerk changed or deleted after the browser
// showed it, and a grade change or delete of a row the other clerk deleted between the form's
// look-up and its write (the data layer's hook runs the other clerk there).
#include "data/BeforeWrite.h"
#include "data/Recordset.h"
#include "grades/DlgCourse.h"
#include "grades/GradeSteps.h"
#include "grades/frmAddGrade.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"
#include "students/FrmView.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

using grades::frmAddGrade;
using platform::Forms;
using students::FrmView;

namespace {

const QString Students = QStringLiteral("SELECT 学号, 名字 FROM 学生 ORDER BY rowid");
const QString Grades =
    QStringLiteral("SELECT 课程号, 学号, 成绩, 课程名称, 备注 FROM 学生与课程 ORDER BY rowid");
const QString Deleted = QStringLiteral("这一行已被删除,不能保存修改。请刷新后重试。");
const QString ChangedMark = QStringLiteral("已被其他用户修改");

} // namespace

class TestStaleEdits : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;

    template <typename Form> Form* open() {
        Form* form = Forms::instance().show<Form>();
        if (!form || !QTest::qWaitForWindowActive(form))
            return nullptr;
        return form;
    }

    FrmView* openBrowser() {
        FrmView* form = open<FrmView>();
        if (form)
            form->Grades->Timer1->stop(); // the tests fire no ticks
        return form;
    }

    // The browser's Save of the current student with another name typed.
    static void saveName(FrmView* f, const QString& name) {
        f->Command6->click();
        f->Text2->setText(name);
        f->CmdUpdata->click();
    }

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_boxes = std::make_unique<FakeMessageBox>();
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        session::IsSuperUser = session::VbTrue;
    }
    void cleanup() {
        data::runBeforeNextWriteForTests(nullptr);
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        session::IsSuperUser = session::VbFalse;
        m_boxes.reset();
        m_db.reset();
    }

    void browserWritesOfARowChangedSinceShown_data() {
        QTest::addColumn<QString>("other");    // the other clerk, after the browser showed S001
        QTest::addColumn<bool>("deleting");    // Delete instead of Save
        QTest::addColumn<QString>("message");  // the browser's box (part of it); empty: none
        QTest::addColumn<QStringList>("rows"); // 学生 afterwards
        QTest::addColumn<QString>("shown");    // the student the browser shows afterwards
        const QStringList others = {"S001|王五", "S002|李四"};
        QTest::newRow("save after a change") << "UPDATE 学生 SET 名字 = '王五' WHERE 学号 = 'S001'"
                                             << false << ChangedMark << others << "S001";
        QTest::newRow("save after a delete") << "DELETE FROM 学生 WHERE 学号 = 'S001'" << false
                                             << Deleted << QStringList{"S002|李四"} << "S001";
        QTest::newRow("delete after a change")
            << "UPDATE 学生 SET 名字 = '王五' WHERE 学号 = 'S001'" << true << ChangedMark << others
            << "S001";
        // The student the clerk wanted gone is gone: the browser goes on to the next one.
        QTest::newRow("delete after a delete") << "DELETE FROM 学生 WHERE 学号 = 'S001'" << true
                                               << QString() << QStringList{"S002|李四"} << "S002";
    }
    void browserWritesOfARowChangedSinceShown() {
        QFETCH(QString, other);
        QFETCH(bool, deleting);
        QFETCH(QString, message);
        QFETCH(QStringList, rows);
        QFETCH(QString, shown);
        m_db->addStudent(QStringLiteral("S001"), QStringLiteral("张三"));
        m_db->addStudent(QStringLiteral("S002"), QStringLiteral("李四"));
        FrmView* f = openBrowser();
        QVERIFY(f);
        QCOMPARE(f->Text2->text(), QStringLiteral("张三"));
        m_db->exec(other);
        if (deleting)
            f->Command10->click(); // confirmed: the fake box answers OK
        else
            saveName(f, QStringLiteral("赵六"));
        QStringList boxes = m_boxes->texts();
        if (deleting)
            boxes.removeFirst(); // the confirmation
        if (message.isEmpty()) {
            QCOMPARE(boxes, QStringList());
        } else {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes.first().contains(message), qPrintable(boxes.first()));
            QCOMPARE(m_boxes->shown().last().icon, platform::Icon::None);
        }
        QCOMPARE(m_db->rows(Students), rows);
        QCOMPARE(f->Text1->text(), shown);
        // A refused save leaves the form in the Edit state with the typing on screen.
        QCOMPARE(f->IsBrowsing, deleting);
        if (!deleting)
            QCOMPARE(f->Text2->text(), QStringLiteral("赵六"));
    }

    void browserSavesOnceTheRowIsShownAgain() {
        m_db->addStudent(QStringLiteral("S001"), QStringLiteral("张三"));
        FrmView* f = openBrowser();
        QVERIFY(f);
        m_db->exec(QStringLiteral("UPDATE 学生 SET 名字 = '王五'"));
        saveName(f, QStringLiteral("赵六"));
        // Saving again without looking is refused again.
        f->CmdUpdata->click();
        QCOMPARE(m_boxes->texts().size(), 2);
        for (const QString& text : m_boxes->texts())
            QVERIFY2(text.contains(ChangedMark), qPrintable(text));
        QCOMPARE(m_db->rows(Students), QStringList{"S001|王五"});
        // Cancel, Next (the only student again): the other clerk's name shows, and a save of it
        // goes through.
        m_boxes->clear();
        f->CmdBolish->click();
        f->Command4->click();
        QCOMPARE(f->Text2->text(), QStringLiteral("王五"));
        saveName(f, QStringLiteral("赵六"));
        QCOMPARE(m_boxes->texts(), QStringList{"修改学籍信息成功!"});
        QCOMPARE(m_db->rows(Students), QStringList{"S001|赵六"});
    }

    void gradeWritesOfARowDeletedMeanwhile_data() {
        QTest::addColumn<bool>("panel");       // the browser's grade panel, else frmAddGrade
        QTest::addColumn<bool>("deleting");    // delete, else change
        QTest::addColumn<QString>("other");    // the other clerk, just before the form's write
        QTest::addColumn<QString>("message");  // the form's last box (part of it)
        QTest::addColumn<QStringList>("rows"); // 学生与课程 afterwards
        const QString gone = QStringLiteral("DELETE FROM 学生与课程");
        const QString rescored = QStringLiteral("UPDATE 学生与课程 SET 成绩 = 65, 备注 = '及格'");
        const QString noGrade = QStringLiteral("没有该课程成绩,不能修改!");
        const QString noRow = QStringLiteral("没有这条记录,无法删除!");
        const QStringList rescoredRows = {"C01|S001|65|数学|及格"};
        QTest::newRow("grade form change") << false << false << gone << noGrade << QStringList();
        QTest::newRow("grade form delete") << false << true << gone << noRow << QStringList();
        QTest::newRow("panel change") << true << false << gone << noGrade << QStringList();
        QTest::newRow("panel delete") << true << true << gone << noRow << QStringList();
        // Changed rather than deleted: refused, the other clerk's score stays.
        QTest::newRow("grade form change of a rescored grade")
            << false << false << rescored << ChangedMark << rescoredRows;
        QTest::newRow("panel delete of a rescored grade")
            << true << true << rescored << ChangedMark << rescoredRows;
    }
    void gradeWritesOfARowDeletedMeanwhile() {
        QFETCH(bool, panel);
        QFETCH(bool, deleting);
        QFETCH(QString, other);
        QFETCH(QString, message);
        QFETCH(QStringList, rows);
        m_db->addStudent(QStringLiteral("S001"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 95, QStringLiteral("数学"),
                       QStringLiteral("优异"));
        QPushButton* button = nullptr;
        if (panel) {
            FrmView* f = openBrowser();
            QVERIFY(f);
            f->Grades->Combo4->setEditText(QStringLiteral("C01"));
            f->Grades->Combo2->setEditText(QStringLiteral("数学"));
            f->Grades->Text13->setText(QStringLiteral("85"));
            f->Grades->Combo3->setEditText(QStringLiteral("良好"));
            button = deleting ? f->Grades->Command8 : f->Grades->Command7;
        } else {
            frmAddGrade* f = open<frmAddGrade>();
            QVERIFY(f);
            f->Combo1->setEditText(QStringLiteral("C01"));
            f->Combo2->setEditText(QStringLiteral("数学"));
            f->Text2->setText(QStringLiteral("S001"));
            f->Text3->setText(QStringLiteral("85"));
            f->Combo3->setEditText(QStringLiteral("良好"));
            button = deleting ? f->Command3 : f->Command2;
        }
        bool ran = false;
        data::runBeforeNextWriteForTests([&] {
            m_db->exec(other);
            ran = true;
        });
        button->click();
        QVERIFY(ran);
        QVERIFY(!m_boxes->texts().isEmpty());
        const QString last = m_boxes->texts().last();
        QVERIFY2(last.contains(message), qPrintable(last));
        QCOMPARE(m_db->rows(Grades), rows);
    }

    // The course dialog's delete of a course another clerk deleted after the look-up.
    void courseDeletedMeanwhile() {
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"));
        grades::DlgCourse* d = open<grades::DlgCourse>();
        QVERIFY(d);
        d->Text1->setText(QStringLiteral("C01"));
        data::runBeforeNextWriteForTests(
            [&] { m_db->exec(QStringLiteral("DELETE FROM 课程")); });
        d->Command2->click();
        QCOMPARE(m_boxes->texts(),
                 QStringList({"你的操作将会删除当前的纪录，你确信吗？", "没有该课程,无法删除!"}));
        QCOMPARE(d->Text1->text(), QString());
    }

    // When the change finds no row under the course number, the form's own look-up tells why:
    // it finds no grade any more (deleted meanwhile: the form's message) or, for the panel,
    // whose look-up ignores the number, a grade under another number (a failure, as before).
    void changeOfAGradeTheSetDoesNotFind_data() {
        QTest::addColumn<QString>("recorded"); // the course number the grade is under, or none
        QTest::addColumn<bool>("byNumber");
        QTest::addColumn<bool>("failure"); // a DbError, else false
        QTest::newRow("gone, panel") << QString() << false << false;
        QTest::newRow("gone, grade form") << QString() << true << false;
        QTest::newRow("under another number, panel") << "C02" << false << true;
        QTest::newRow("under another number, grade form") << "C02" << true << false;
    }
    void changeOfAGradeTheSetDoesNotFind() {
        QFETCH(QString, recorded);
        QFETCH(bool, byNumber);
        QFETCH(bool, failure);
        if (!recorded.isEmpty())
            m_db->addGrade(QStringLiteral("S001"), recorded, 95, QStringLiteral("数学"),
                           QStringLiteral("优异"));
        const grades::GradeTexts typed{QStringLiteral("C01"), QStringLiteral("数学"),
                                       QStringLiteral("S001"), QStringLiteral("85"),
                                       QStringLiteral("良好")};
        const auto lookedUp =
            byNumber ? grades::LookedUp::ByNumberAndName : grades::LookedUp::ByName;
        try {
            QVERIFY(!grades::ChangeScoredGrade(typed, lookedUp));
            QVERIFY(!failure);
        } catch (const data::DbError&) {
            QVERIFY(failure);
        }
        QVERIFY(m_boxes->texts().isEmpty());
        QCOMPARE(
            m_db->scalar(QStringLiteral("SELECT count(*) FROM 学生与课程 WHERE 成绩 = 85")).toInt(),
            0);
    }
};

QTEST_MAIN(TestStaleEdits)
#include "tst_staleedits.moc"
