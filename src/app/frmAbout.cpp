/*
 * Builds a fixed-size about box in code: the constructor places coloured labels and a thin rule at
 * positions given in twips, and loading the form centres it. The labels and the rule are children
 * of the form, so Qt deletes them with it.
 */
#include "app/frmAbout.h"

#include "session/CenterForm.h"

#include <QLabel>

namespace app {

namespace {

// A twip is 1/1440 inch, so at 96 dpi 5400 by 3000 comes to 360 by 200 pixels.
constexpr double FormWidth = 5400;
constexpr double FormHeight = 3000;

QLabel* label(QWidget* parent, const char* name, const QString& text, QRect geometry,
              const QString& family, double points, QColor colour) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    QFont font(family);
    font.setPointSizeF(points);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    label->setAutoFillBackground(false);
    return label;
}

} // namespace

frmAbout::frmAbout() {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("关于Taruvio"));
    setFixedSize(session::TwipsSize(this, FormWidth, FormHeight));
    // Without the fill the Window colour set below might not be painted.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0xE0, 0xFF, 0xFF));
    setPalette(palette);

    const QString songTi = QStringLiteral("宋体");
    lblTitle_1 = label(this, "lblTitle(1)", QStringLiteral("Taruvio"),
                       session::TwipsRect(this, 480, 300, 4200, 600), songTi, 21.75, Qt::black);
    Label4 = label(this, "Label4", QStringLiteral("version 1.0"),
                   session::TwipsRect(this, 2880, 960, 2040, 360), QStringLiteral("Impact"), 12,
                   Qt::blue);
    Label3 = label(this, "Label3", QStringLiteral("联系我们："),
                   session::TwipsRect(this, 480, 1560, 4500, 420), songTi, 15, Qt::red);
    Label1 = label(this, "Label1", QStringLiteral("office@taruvio.example.org"),
                   session::TwipsRect(this, 480, 2010, 4500, 420), songTi, 15.75, Qt::red);
    // Lets the address be selected with the mouse and copied.
    Label1->setTextInteractionFlags(Qt::TextSelectableByMouse);

    Line1_1 = new QWidget(this);
    Line1_1->setObjectName(QStringLiteral("Line1(1)"));
    // The rule is a plain widget 15 twips high, one pixel at 96 dpi, made visible by its grey
    // background fill.
    Line1_1->setGeometry(session::TwipsRect(this, 240, 2640, 4920, 15));
    Line1_1->setAutoFillBackground(true);
    QPalette grey = Line1_1->palette();
    grey.setColor(QPalette::Window, QColor(0x80, 0x80, 0x80));
    Line1_1->setPalette(grey);
}

void frmAbout::Form_Load() {
    session::CenterForm(this);
}

} // namespace app
