// At QT_SCALE_FACTOR=2 every form is the same form twice as large: each control's rectangle in
// device pixels is twice the one at factor 1, and no caption is wider than its control at
// either factor. The forms are measured in two child runs of this binary, one per factor,
// since Qt takes the factor once, when the application starts.
#include "app/FrmMain.h"
#include "app/frmAbout.h"
#include "auth/DlgLogin.h"
#include "auth/DlgPass.h"
#include "auth/frmPass.h"
#include "grades/DlgCourse.h"
#include "grades/frmAddGrade.h"
#include "platform/Forms.h"
#include "queries/frmSearch.h"
#include "queries/frmsearchInfo.h"
#include "session/ModuleMain.h"
#include "students/FrmInput.h"
#include "students/FrmView.h"
#include "support/FakeMessageBox.h"
#include "support/FormTesting.h"
#include "support/TestDatabase.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTextStream>

#include <cstdio>
#include <functional>

namespace {

// Set by measureAt for its child and tested in main, where its presence counts and not its value.
// A child started without it would run the tests itself and start children of its own.
const char* const DumpVariable = "TARUVIO_HIDPI_DUMP";

// What a control shows as its caption, without the mnemonic's "&".
QString captionOf(const QWidget* w) {
    // Stays empty for a widget that is no label, button or group box, and dumpForm takes an empty
    // text as "no caption".
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        // A wrapped text may take several lines and a picture has no text, so the width of one
        // line of text would say nothing about clipping.
        if (label->wordWrap() || !label->pixmap().isNull())
            return {};
        text = label->text();
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
        text = button->text();
    } else if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
        text = box->title();
    }
    // A doubled && stands for a visible ampersand and is parked as \x01 while the single ones are
    // removed. "A&&B &C" becomes "A&B C"; without the detour it would end up as "AB C".
    text.replace(QLatin1String("&&"), QLatin1String("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

// The width a caption may take inside its control, in logical pixels.
int roomFor(const QWidget* w) {
    // The margin lies on both sides of the text, the indent on one.
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->contentsRect().width() - 2 * label->margin() - label->indent();
    // With a width of 120, a size hint of 100 and a caption of 80, the indicator and gap take 100
    // - 80 = 20, which leaves 120 - 20 = 100 for the text.
    if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w))
        // The indicator and its gap come before the text; sizeHint adds them to the text.
        return w->width() - (w->sizeHint().width() -
                             w->fontMetrics().horizontalAdvance(captionOf(w)));
    // Other controls count with their whole width; no frame or padding is taken off.
    return w->width();
}

// One line per named visible control: form, name, rectangle in device pixels relative to the
// form, caption advance and the room for it (both 0 without a caption).
void dumpForm(QWidget* form, QTextStream& out) {
    // Lets the events that showing the form has queued, layout among them, run before anything is
    // measured.
    QCoreApplication::processEvents();
    // Qt gives geometry in logical pixels, which this ratio turns into device pixels: a control 75
    // wide is written as 75 at ratio 1 and as 150 at ratio 2.
    const qreal ratio = form->devicePixelRatioF();
    auto line = [&](const QWidget* w, const QString& name) {
        // Positions are relative to the form, so the form itself is at 0,0 and its place on the
        // screen does not enter the comparison.
        const QPoint at = w == form ? QPoint() : w->mapTo(form, QPoint());
        const QString caption = captionOf(w);
        const int advance = caption.isEmpty() ? 0 : w->fontMetrics().horizontalAdvance(caption);
        const int room = caption.isEmpty() ? 0 : roomFor(w);
        // Writes eight fields with one space between them, the layout measureAt expects. An object
        // name containing a space would give a ninth field, and measureAt would drop the line.
        out << form->objectName() << ' ' << name << ' ' << qRound(at.x() * ratio) << ' '
            << qRound(at.y() * ratio) << ' ' << qRound(w->width() * ratio) << ' '
            << qRound(w->height() * ratio) << ' ' << qRound(advance * ratio) << ' '
            << qRound(room * ratio) << '\n';
    };
    line(form, QStringLiteral("(form)"));
    for (const QWidget* w : form->findChildren<QWidget*>()) {
        // measureAt stores controls by name, so unnamed ones could not be told apart. Names
        // beginning with qt_ belong to helper widgets Qt creates itself, and a child that is a
        // window has no fixed place inside the form.
        if (w->objectName().isEmpty() || w->objectName().startsWith(QLatin1String("qt_")) ||
            !w->isVisibleTo(form) || w->isWindow())
            continue;
        line(w, w->objectName());
    }
}

using Opener = std::function<QWidget*()>;

// The lambda opens its form when it is called, not when the list in forms() is built, so the test
// process can walk the list for its names without creating a form.
template <class T> Opener opener() {
    return [] { return platform::Forms::instance().show<T>(); };
}

// The child run uses the openers, the test functions use the names as data rows. A name must equal
// the form's objectName(), since dumpForm writes that one and the tests look the measures up by
// it.
const QList<std::pair<QString, Opener>>& forms() {
    static const QList<std::pair<QString, Opener>> list = {
        {QStringLiteral("DlgLogin"), opener<auth::DlgLogin>()},
        {QStringLiteral("FrmMain"), opener<app::FrmMain>()},
        {QStringLiteral("frmAbout"), opener<app::frmAbout>()},
        {QStringLiteral("DlgPass"), opener<auth::DlgPass>()},
        {QStringLiteral("frmPass"), opener<auth::frmPass>()},
        {QStringLiteral("FrmInput"), opener<students::FrmInput>()},
        {QStringLiteral("FrmView"), opener<students::FrmView>()},
        {QStringLiteral("DlgCourse"), opener<grades::DlgCourse>()},
        {QStringLiteral("frmAddGrade"), opener<grades::frmAddGrade>()},
        {QStringLiteral("frmSearch"), opener<queries::frmSearch>()},
        {QStringLiteral("frmsearchInfo"), opener<queries::frmsearchInfo>()},
    };
    return list;
}

// The child run: opens every form over a small database and writes what dumpForm measures.
int dumpEveryForm(int argc, char** argv) {
    QApplication app(argc, argv);
    TestDatabase db;
    db.addStudent(QStringLiteral("2024001"));
    // Needs no WHERE, as the table holds just the student added above.
    db.exec(QStringLiteral("UPDATE 学生 SET 性别 = '男', 院系 = '信息学院', 专业 = '计算机'"));
    db.addCourse(QStringLiteral("C1"), QStringLiteral("高等数学"));
    db.addGrade(QStringLiteral("2024001"), QStringLiteral("C1"), 85, QStringLiteral("高等数学"),
                QStringLiteral("良好"));
    // Has to outlive the loop: a real modal box would wait for a click that nobody makes in the
    // child run.
    FakeMessageBox boxes;
    if (session::OpenDatabase() != QLatin1String("OK"))
        return 1;
    session::IsSuperUser = 1;
    QTextStream out(stdout);
    for (const auto& [name, open] : forms()) {
        QWidget* form = open();
        // A form that does not open ends the run with exit code 1, which measureAt reports as a
        // failure instead of comparing an incomplete set.
        if (!form)
            return 1;
        dumpForm(form, out);
        // Each form is unloaded and its deferred deletion carried out before the next one opens,
        // so the forms are measured one at a time.
        platform::Forms::instance().unloadAll();
        formtesting::flushDeletes();
    }
    out.flush();
    return 0;
}

// All figures are in device pixels of the run they come from. Advance and room stay 0 without a
// caption, so such a control passes the clipping test as 0 <= 0.
struct Control {
    QRect rect;
    int advance = 0;
    int room = 0;
};
using Measures = QHash<QString, QHash<QString, Control>>; // form → control → measures

// Runs this binary once at the given factor and parses what it prints. The error text is written
// on failure alone, so the caller passes an empty string and tests whether it still is.
Measures measureAt(const QString& factor, QString* error) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(DumpVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), factor);
    // The offscreen platform needs no display and keeps a desktop's own scaling out of the
    // figures.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    child.setProcessEnvironment(env);
    // Started without arguments, so options given to the test run do not reach the child.
    child.start(QCoreApplication::applicationFilePath(), {});
    Measures measures;
    // The limit is 120000 ms, two minutes. waitForFinished also returns false when the child could
    // not be started, so that case ends here too.
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit ||
        child.exitCode() != 0) {
        *error = QStringLiteral("the run at factor %1 failed: %2")
                     .arg(factor, QString::fromLocal8Bit(child.readAllStandardError()));
        return measures;
    }
    const QStringList lines =
        QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const QStringList f = line.split(QLatin1Char(' '));
        // Skips whatever else a library may have printed to standard output.
        if (f.size() != 8)
            continue;
        Control c;
        c.rect = QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt());
        c.advance = f[6].toInt();
        c.room = f[7].toInt();
        // Two controls of one form with the same name share one entry, and the later line replaces
        // the earlier.
        measures[f[0]][f[1]] = c;
    }
    return measures;
}

} // namespace

class TestHiDpi : public QObject {
    Q_OBJECT
    Measures m_at1;
    Measures m_at2;

private slots:
    // Both child runs happen once, before the first test, and the tests just compare the stored
    // figures. A failed check here makes QTest skip them.
    void initTestCase() {
        QString error;
        m_at1 = measureAt(QStringLiteral("1"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_at2 = measureAt(QStringLiteral("2"), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void everyFormDoublesWithTheFactor_data() {
        QTest::addColumn<QString>("form");
        for (const auto& [name, open] : forms())
            QTest::newRow(qPrintable(name)) << name;
    }

    void everyFormDoublesWithTheFactor() {
        QFETCH(QString, form);
        const auto& at1 = m_at1.value(form);
        const auto& at2 = m_at2.value(form);
        // The "(form)" line is written for any form that opened, so a single entry means that no
        // control was measured.
        QVERIFY2(at1.size() > 1, "the form shows no named control");
        // Equal counts here and the contains() check in the loop together establish that both runs
        // showed the same set of names.
        QCOMPARE(QStringList(at2.keyBegin(), at2.keyEnd()).size(), at1.size());
        for (auto it = at1.cbegin(); it != at1.cend(); ++it) {
            QVERIFY2(at2.contains(it.key()), qPrintable(it.key()));
            const QRect one = it->rect;
            const QRect two = at2.value(it.key()).rect;
            const QString what = QStringLiteral("%1: %2,%3 %4x%5 at 1 but %6,%7 %8x%9 at 2")
                                     .arg(it.key())
                                     .arg(one.x())
                                     .arg(one.y())
                                     .arg(one.width())
                                     .arg(one.height())
                                     .arg(two.x())
                                     .arg(two.y())
                                     .arg(two.width())
                                     .arg(two.height());
            // One device pixel either way is allowed for rounding: a width of 75 at factor 1
            // passes with 149 to 151 at factor 2 and fails with 152.
            QVERIFY2(qAbs(two.x() - 2 * one.x()) <= 1 && qAbs(two.y() - 2 * one.y()) <= 1 &&
                         qAbs(two.width() - 2 * one.width()) <= 1 &&
                         qAbs(two.height() - 2 * one.height()) <= 1,
                     qPrintable(what));
        }
    }

    void noCaptionIsClipped_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<int>("factor");
        for (const auto& [name, open] : forms()) {
            QTest::addRow("%s at 1", qPrintable(name)) << name << 1;
            QTest::addRow("%s at 2", qPrintable(name)) << name << 2;
        }
    }

    void noCaptionIsClipped() {
        QFETCH(QString, form);
        QFETCH(int, factor);
        // Advance and room were multiplied by the same ratio in the child, so they can be compared
        // directly at either factor.
        const auto& controls = (factor == 1 ? m_at1 : m_at2).value(form);
        // Without this check a form missing from the output would pass, because the loop would
        // have nothing to look at.
        QVERIFY(!controls.isEmpty());
        for (auto it = controls.cbegin(); it != controls.cend(); ++it)
            QVERIFY2(it->advance <= it->room,
                     qPrintable(QStringLiteral("%1: the caption takes %2 pixels, the control has %3")
                                    .arg(it.key())
                                    .arg(it->advance)
                                    .arg(it->room)));
    }
};

int main(int argc, char** argv) {
    // Decided before a QApplication exists: the child creates its own in dumpEveryForm, and a
    // process may have just one at a time.
    if (qEnvironmentVariableIsSet(DumpVariable))
        return dumpEveryForm(argc, argv);
    QApplication app(argc, argv);
    TestHiDpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_hidpi.moc"
