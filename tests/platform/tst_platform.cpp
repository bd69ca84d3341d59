/*
 * Checks form lifetime, rounding, centring and message boxes. The form tests all work on the one
 * Forms instance, asking for forms by type: show loads or brings back a form, unload asks it to
 * close, and find and isLoaded tell what is left. Because that state outlives a test, cleanup
 * empties it after each test function and each data row. The _data functions supply the rows that
 * the functions of the same name fetch.
 */
#include "platform/Forms.h"
#include "platform/MessageBox.h"
#include "platform/Twips.h"
#include "support/FakeMessageBox.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>

using platform::Forms;

namespace {

class Plain : public platform::Form<QWidget> {
public:
    // Static, so the count outlives each form; a test that reads it must set it to 0 first.
    static inline int loads = 0;
    void Form_Load() override { ++loads; }
};

// Unloads itself while loading, as the sign-in does when the database will not open.
class GivesUp : public platform::Form<QWidget> {
public:
    // The form is already gone from Forms when loading ends, so show returns null to its caller.
    void Form_Load() override { Forms::unload(this); }
};

// Refuses to close until allowClose is set: an ignored close event makes Forms::unload return
// false and leaves the form loaded.
class Stubborn : public platform::Form<QWidget> {
public:
    bool allowClose = false;

protected:
    void Form_QueryUnload(QCloseEvent* e) override {
        if (!allowClose)
            e->ignore();
    }
};

} // namespace

class TestPlatform : public QObject {
    Q_OBJECT
private slots:
    void cleanup();
    void roundHalfToEven_data();
    void roundHalfToEven();
    void centredPosition_data();
    void centredPosition();
    void formLoadsOnceAndComesForward();
    void hiddenFormStaysLoaded();
    void formThatGivesUpWhileLoadingIsNotShown();
    void lastUnloadIsReportedAfterTheHandler();
    void queryUnloadCanKeepAForm();
    void messageBoxDefaultsToApplicationTitle();
};

void TestPlatform::cleanup() {
    // Must come before unloadAll, or a form still refusing to close would stay loaded into the
    // next test.
    if (auto* s = Forms::instance().find<Stubborn>())
        s->allowClose = true;
    Forms::instance().unloadAll();
    // Carries out pending deleteLater calls now, so no old form lingers into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Ties go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4; values outside the 16-bit range
// stop at its nearest end.
void TestPlatform::roundHalfToEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("rounded");
    QTest::newRow("2.5") << 2.5 << 2;
    QTest::newRow("3.5") << 3.5 << 4;
    QTest::newRow("-2.5") << -2.5 << -2;
    QTest::newRow("2.4") << 2.4 << 2;
    QTest::newRow("2.6") << 2.6 << 3;
    QTest::newRow("above 16 bits") << 40000.0 << 32767;
    QTest::newRow("below 16 bits") << -40000.0 << -32768;
}

void TestPlatform::roundHalfToEven() {
    QFETCH(double, value);
    QFETCH(int, rounded);
    QCOMPARE(int(platform::roundToInt16(value)), rounded);
}

void TestPlatform::centredPosition_data() {
    QTest::addColumn<QSizeF>("screen");
    QTest::addColumn<QSizeF>("form");
    QTest::addColumn<QPoint>("position");
    // Half of 105 - 100 is 2.5, rounded to 2; half of 107 - 100 is 3.5, rounded to 4.
    QTest::newRow("difference of 5 gives 2")
        << QSizeF(105, 107) << QSizeF(100, 100) << QPoint(2, 4);
    QTest::newRow("exactly as wide") << QSizeF(9450, 9000) << QSizeF(9450, 6510) << QPoint(0, 1245);
    // (9000 - 9450) / 2 is -225: a negative position is kept, so the form overhangs both sides
    // equally.
    QTest::newRow("larger than the screen")
        << QSizeF(9000, 6000) << QSizeF(9450, 6510) << QPoint(-225, -255);
}

void TestPlatform::centredPosition() {
    QFETCH(QSizeF, screen);
    QFETCH(QSizeF, form);
    QFETCH(QPoint, position);
    QCOMPARE(platform::centredPosition(screen, form), position);
}

void TestPlatform::formLoadsOnceAndComesForward() {
    Plain::loads = 0;
    Plain* first = Forms::instance().show<Plain>();
    Plain* again = Forms::instance().show<Plain>();
    QCOMPARE(again, first);
    QCOMPARE(Plain::loads, 1);
    QVERIFY(first->isVisible());
    Forms::unload(first);
    QVERIFY(!Forms::instance().find<Plain>());
    Plain* fresh = Forms::instance().show<Plain>();
    QVERIFY(fresh);
    QCOMPARE(Plain::loads, 2);
}

void TestPlatform::hiddenFormStaysLoaded() {
    Plain* form = Forms::instance().show<Plain>();
    form->hide();
    QVERIFY(Forms::instance().isLoaded(form));
    QCOMPARE(Forms::instance().show<Plain>(), form);
    QVERIFY(form->isVisible());
}

void TestPlatform::formThatGivesUpWhileLoadingIsNotShown() {
    QSignalSpy last(&Forms::instance(), &Forms::lastFormUnloaded);
    QVERIFY(!Forms::instance().show<GivesUp>());
    QCOMPARE(Forms::instance().count(), 0);
    // The signal comes from the event loop after show has returned; wait counts only emissions
    // made after it is called.
    QVERIFY(last.wait(1000));
}

void TestPlatform::lastUnloadIsReportedAfterTheHandler() {
    QSignalSpy last(&Forms::instance(), &Forms::lastFormUnloaded);
    Plain* form = Forms::instance().show<Plain>();
    // Unloading the last form and loading another in the same handler, as signing in again
    // does, keeps the program alive.
    Forms::unload(form);
    // allowClose lets the unloadAll below close this form; otherwise the last unload would never
    // be reported.
    Forms::instance().show<Stubborn>()->allowClose = true;
    // Runs the event loop, giving a report pending from the first unload the chance to appear.
    QTest::qWait(20);
    QCOMPARE(last.count(), 0);
    Forms::instance().unloadAll();
    QVERIFY(last.wait(1000));
    QCOMPARE(last.count(), 1);
}

void TestPlatform::queryUnloadCanKeepAForm() {
    Stubborn* form = Forms::instance().show<Stubborn>();
    QVERIFY(!Forms::unload(form));
    QVERIFY(Forms::instance().isLoaded(form));
    form->allowClose = true;
    QVERIFY(Forms::unload(form));
    QVERIFY(!Forms::instance().isLoaded(form));
}

void TestPlatform::messageBoxDefaultsToApplicationTitle() {
    FakeMessageBox boxes;
    // Answers only the first box; the second has no queued answer and returns Ok.
    boxes.answerNext(platform::Answer::Cancel);
    QCOMPARE(platform::MsgBox(QStringLiteral("确定删除吗?"), platform::Buttons::OkCancel,
                              platform::Icon::None, QStringLiteral("警告")),
             platform::Answer::Cancel);
    QCOMPARE(platform::MsgBox(QStringLiteral("添加成功!")), platform::Answer::Ok);
    QCOMPARE(boxes.shown().size(), 2);
    QCOMPARE(boxes.shown().at(0).title, QStringLiteral("警告"));
    QCOMPARE(boxes.shown().at(1).title, QStringLiteral("Taruvio"));
    QCOMPARE(boxes.shown().at(1).buttons, platform::Buttons::Ok);
}

QTEST_MAIN(TestPlatform)
#include "tst_platform.moc"
