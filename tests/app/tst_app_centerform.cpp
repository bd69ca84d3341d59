// Centring in twips with half-to-even rounding, and the Chinese fonts the forms name.
#include "app/Desktop.h"
#include "session/CenterForm.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QScreen>
#include <QWidget>
#include <QtTest>

class TestCenterForm : public QObject {
    Q_OBJECT
private slots:
    // At 1440 dots per inch a pixel is a twip, so the table reads in twips.
    void centredPosition_data() {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<double>("dpi");
        QTest::addColumn<QPoint>("expected");
        QTest::newRow("difference 5 -> 2 (half to even)")
            << QSize(1005, 805) << QSize(1000, 800) << 1440.0 << QPoint(2, 2);
        QTest::newRow("difference 7 -> 4 (half to even)")
            << QSize(1007, 807) << QSize(1000, 800) << 1440.0 << QPoint(4, 4);
        QTest::newRow("even difference")
            << QSize(1200, 900) << QSize(1000, 800) << 1440.0 << QPoint(100, 50);
        QTest::newRow("exactly as wide as the screen -> 0")
            << QSize(1000, 900) << QSize(1000, 500) << 1440.0 << QPoint(0, 200);
        QTest::newRow("larger than the screen -> negative")
            << QSize(1000, 800) << QSize(1010, 811) << 1440.0 << QPoint(-5, -6);
        // 96 dpi: 15 twips a pixel. 1280-305 = 975 px = 14625 twips, half 7312.5 -> 7312 twips
        // = 487.47 px.
        QTest::newRow("sign-in dialog on a 1280x800 screen at 96 dpi")
            << QSize(1280, 800) << QSize(305, 172) << 96.0 << QPoint(487, 314);
        QTest::newRow("odd pixel difference at 96 dpi: 7.5 twips -> 8 -> 1 px")
            << QSize(101, 100) << QSize(100, 100) << 96.0 << QPoint(1, 0);
        QTest::newRow("three pixels at 96 dpi: 22.5 twips -> 22 -> 1 px")
            << QSize(103, 100) << QSize(100, 100) << 96.0 << QPoint(1, 0);
    }
    void centredPosition() {
        QFETCH(QSize, screen);
        QFETCH(QSize, frame);
        QFETCH(double, dpi);
        QFETCH(QPoint, expected);
        QCOMPARE(session::CentredPixelPosition(screen, frame, dpi, dpi), expected);
    }

    void centersAWidgetOnItsScreen() {
        QWidget form(nullptr, Qt::Window);
        form.resize(200, 100);
        session::CenterForm(&form);
        QScreen* screen = form.screen();
        const QPoint expected = screen->geometry().topLeft() +
                                session::CentredPixelPosition(
                                    screen->geometry().size(), form.frameGeometry().size(),
                                    screen->logicalDotsPerInchX(), screen->logicalDotsPerInchY());
        QCOMPARE(form.frameGeometry().topLeft(), expected);
        const QRect centred(form.frameGeometry());
        QVERIFY(qAbs(centred.center().x() - screen->geometry().center().x()) <= 1);
    }

    // Forms centre themselves at load, before they are shown and framed; once the window system
    // frames a form (the offscreen platform draws two pixels all round) its frame is centred.
    // On the offscreen platform's 800x800 screen at 96 dpi, 15 twips a pixel.
    void centresTheFrameOnceShown_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("beforeShown");
        QTest::addColumn<QPoint>("framed");
        // Before: 600 and 700 px to spare, halved. Framed 204x104: 596 and 696 px, halved.
        QTest::newRow("even differences")
            << QSize(200, 100) << QPoint(300, 350) << QPoint(298, 348);
        // Before: 800-301 = 499 px = 7485 twips, half 3742.5 -> 3742 = 249.47 -> 249 px;
        // 800-171 = 629 px = 9435 twips, half 4717.5 -> 4718 = 314.53 -> 315 px.
        // Framed 305x175: 495 px = 7425 twips, half 3712.5 -> 3712 = 247.47 -> 247 px;
        // 625 px = 9375 twips, half 4687.5 -> 4688 = 312.53 -> 313 px.
        QTest::newRow("odd differences round half to even")
            << QSize(301, 171) << QPoint(249, 315) << QPoint(247, 313);
    }
    void centresTheFrameOnceShown() {
        QFETCH(QSize, size);
        QFETCH(QPoint, beforeShown);
        QFETCH(QPoint, framed);
        QWidget form(nullptr, Qt::Window);
        QScreen* screen = form.screen();
        if (screen->geometry() != QRect(0, 0, 800, 800) || screen->logicalDotsPerInchX() != 96 ||
            screen->logicalDotsPerInchY() != 96)
            QSKIP("needs the offscreen platform's 800x800 screen at 96 dpi");
        form.resize(size);
        session::CenterForm(&form);
        QCOMPARE(form.frameGeometry().topLeft(), beforeShown);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QCOMPARE(form.frameGeometry().size(), size + QSize(4, 4));
        QCOMPARE(form.frameGeometry().topLeft(), framed);
        QCOMPARE(form.size(), size);
    }

    void twipsGeometry() {
        QWidget form;
        const double dpi = form.screen()->logicalDotsPerInchX();
        QCOMPARE(session::TwipsSize(&form, 1440, 720).width(), qRound(dpi));
        QCOMPARE(session::TwipsRect(&form, 1440, 0, 2880, 0).left(), qRound(dpi));
    }

    // The forms name 宋体; without the substitution Chinese shows Japanese glyph forms or boxes.
    void chineseFontsResolve_data() {
        QTest::addColumn<QString>("family");
        QTest::newRow("宋体") << QStringLiteral("宋体");
        QTest::newRow("SimSun") << QStringLiteral("SimSun");
    }
    void chineseFontsResolve() {
        QFETCH(QString, family);
        app::SetUpChineseFonts();
        const QStringList families = QFontDatabase::families();
        if (!families.contains(QLatin1String("Noto Serif CJK SC")) &&
            !families.contains(QLatin1String("Noto Sans CJK SC")))
            QFAIL("no Simplified Chinese font installed (Debian package fonts-noto-cjk)");
        QFont font(family);
        font.setPointSize(9);
        const QString resolved = QFontInfo(font).family();
        QVERIFY2(resolved.startsWith(QLatin1String("Noto S")) &&
                     resolved.endsWith(QLatin1String("CJK SC")),
                 qPrintable(resolved));
        QVERIFY(QFontMetrics(font).inFont(QChar(0x7528))); // 用
    }

    // A Latin name the machine lacks ends at a text face that draws its text, never at a
    // symbol font (left alone, Impact became URW's dingbats here).
    void missingLatinFontsFallBackToText_data() {
        QTest::addColumn<QString>("family");
        QTest::newRow("Impact") << QStringLiteral("Impact");
        QTest::newRow("Arial") << QStringLiteral("Arial");
    }
    void missingLatinFontsFallBackToText() {
        QFETCH(QString, family);
        app::SetUpChineseFonts();
        if (QFontDatabase::families().contains(family))
            QSKIP("the machine has the font itself");
        const QFont font(family);
        const QString resolved = QFontInfo(font).family();
        QVERIFY2(QFontDatabase::writingSystems(resolved).contains(QFontDatabase::Latin),
                 qPrintable(resolved));
        const QFontMetrics metrics(font);
        for (const QChar c : QStringLiteral("version 1.0"))
            QVERIFY2(metrics.inFont(c), qPrintable(resolved));
        if (QFontDatabase::families().contains(QLatin1String("Liberation Sans")))
            QCOMPARE(resolved, QStringLiteral("Liberation Sans"));
    }

    void arialResolvesToLiberationSans() {
        app::SetUpChineseFonts();
        if (!QFontDatabase::families().contains(QLatin1String("Liberation Sans")))
            QSKIP("Liberation Sans is not installed (fonts-liberation2)");
        QCOMPARE(QFontInfo(QFont(QStringLiteral("Arial"))).family(),
                 QStringLiteral("Liberation Sans"));
    }
};

QTEST_MAIN(TestCenterForm)
#include "tst_app_centerform.moc"
