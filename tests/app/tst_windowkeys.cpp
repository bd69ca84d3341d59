// The windows that are not dialogs (修改记录, 成绩统计, 成绩单) keep a dialog's keys: Enter
// presses the main button from wherever the focus is in the window, Esc closes the window.
#include "platform/Forms.h"
#include "queries/frmHistory.h"
#include "reports/frmStatistics.h"
#include "reports/frmTranscript.h"
#include "session/ModuleMain.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QPushButton>
#include <QtTest>

#include <functional>
#include <memory>

using platform::Forms;

namespace {

// Opens a window; its main and its close button by name.
struct Window {
    std::function<QWidget*()> show;
    QString main;
    QString close;
};

template <typename Form> Window window(const char* main, const char* close) {
    return {[] { return static_cast<QWidget*>(Forms::instance().show<Form>()); },
            QString::fromLatin1(main), QString::fromLatin1(close)};
}

} // namespace

Q_DECLARE_METATYPE(Window)

class TestWindowKeys : public QObject {
    Q_OBJECT
    std::unique_ptr<TestDatabase> m_db;
    std::unique_ptr<FakeMessageBox> m_boxes;

private slots:
    void initTestCase() { TARUVIO_REQUIRE_ENGINE(); }
    void init() {
        m_db = std::make_unique<TestDatabase>();
        m_db->addStudent(QStringLiteral("S001"), QStringLiteral("张三"));
        m_db->addCourse(QStringLiteral("C01"), QStringLiteral("数学"), QStringLiteral("王老师"));
        m_db->addGrade(QStringLiteral("S001"), QStringLiteral("C01"), 85, QStringLiteral("数学"),
                       QStringLiteral("良好"));
        m_boxes = std::make_unique<FakeMessageBox>();
        QCOMPARE(session::OpenDatabase(), QStringLiteral("OK"));
        session::IsSuperUser = session::VbTrue;
    }
    void cleanup() {
        Forms::instance().unloadAll();
        session::CloseDbConnection();
        formtesting::flushDeletes();
        session::IsSuperUser = session::VbFalse;
        m_boxes.reset();
        m_db.reset();
    }

    void enterPressesTheMainButtonEscapeCloses_data() {
        QTest::addColumn<Window>("window");
        QTest::newRow("修改记录") << window<queries::frmHistory>("Command1", "Command2");
        QTest::newRow("成绩统计") << window<reports::frmStatistics>("Command1", "Command3");
        QTest::newRow("成绩单") << window<reports::frmTranscript>("Command1", "Command2");
    }
    void enterPressesTheMainButtonEscapeCloses() {
        QFETCH(Window, window);
        QWidget* form = window.show();
        QVERIFY(form);
        QVERIFY(QTest::qWaitForWindowActive(form));
        auto* main = form->findChild<QPushButton*>(window.main);
        QVERIFY(main);
        QSignalSpy pressed(main, &QPushButton::clicked);
        // From two places of the tab order.
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QTest::keyClick(QApplication::focusWidget(), key);
            // What the button opened (a preview) goes again.
            Forms::instance().unloadAllExcept(form);
            formtesting::flushDeletes();
            form->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(form));
            m_boxes->clear();
        }
        QCOMPARE(pressed.size(), 2);
        // A disabled button is not pressed by its key either.
        main->setEnabled(false);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(pressed.size(), 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_COMPARE(Forms::instance().count(), 0);
    }
};

QTEST_MAIN(TestWindowKeys)
#include "tst_windowkeys.moc"
