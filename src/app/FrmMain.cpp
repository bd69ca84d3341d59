/*
 * The main window: a menu bar over a picture drawn in code, from which the program's other forms
 * and reports are opened. At start-up it also hands the session layer callbacks, so that code
 * there can open this window, a grade's history or a grade sheet, and start the day's backup,
 * without knowing these classes. The constructor builds menus, backup runner and picture;
 * Form_Load then fits the menus to the signed-in user's rights. Leaving, by whatever way, passes
 * through Form_QueryUnload, which closes the shared connection and takes the other forms down.
 * Signing in again is such an unload followed by a new sign-in dialog.
 */
#include "app/FrmMain.h"

#include "app/BackupRunner.h"
#include "app/DlgSchool.h"
#include "app/frmAbout.h"
#include "app/frmImportSheet.h"
#include "auth/DlgLogin.h"
#include "auth/DlgPass.h"
#include "auth/frmPass.h"
#include "data/Errors.h"
#include "grades/DlgCourse.h"
#include "grades/frmAddGrade.h"
#include "grades/frmClassGrades.h"
#include "platform/MessageBox.h"
#include "queries/frmHistory.h"
#include "queries/frmSearch.h"
#include "queries/frmsearchInfo.h"
#include "reports/GradeSheetPreview.h"
#include "reports/ReportPreview.h"
#include "reports/frmStatistics.h"
#include "reports/frmTranscript.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"
#include "students/FrmInput.h"
#include "students/FrmView.h"

#include <QLabel>
#include <QLinearGradient>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace app {

namespace {

// The sign-in, below this window, shows it through the shared state.
const bool g_opensAfterSignIn =
    session::SetMainWindowOpener([] { platform::Forms::instance().show<FrmMain>(); });
// Like its neighbours, this constant exists for its initializer: the callback is registered during
// static initialization, before any form can ask for it. When show gives no form, the request is
// dropped.
const bool g_showsGradeHistory =
    session::SetHistoryOpener([](const QString& student, const QString& course) {
        if (auto* history = platform::Forms::instance().show<queries::frmHistory>())
            history->ShowGrade(student, course);
    });
const bool g_printsGradeSheets =
    session::SetGradeSheetPrinter([](const QString& course, const QString& className,
                                     const session::GradeSheetStudents& students) {
        reports::ShowGradeSheet({course, className, students});
    });
// Uses find, not show: a sign-in with no main window loaded starts no backup and does not load the
// window for it.
const bool g_backsUpAfterSignIn = session::SetSignedInHandler([] {
    if (FrmMain* main = platform::Forms::instance().find<FrmMain>())
        main->StartAutomaticBackup();
});

// Sizes in twips, 1440 to the inch. At 96 dpi, 15 twips make a pixel, so the window is 630 by 434
// pixels and the side picture 100 wide.
constexpr double FormWidth = 9450;
constexpr double FormHeight = 6510;
constexpr double Image1Width = 1500;

const QColor Green(0x2E, 0x7D, 0x4F);

// The background: the green of the window with an open book under a rising sun, drawn in code
// so that it scales to any screen.
class Background : public QWidget {
public:
    // sideWidth is in pixels, already converted from twips by the caller.
    Background(QWidget* parent, int sideWidth) : QWidget(parent), m_sideWidth(sideWidth) {}

protected:
    // Image1 stretches along the right-hand side whatever the menu bar leaves of the height.
    void resizeEvent(QResizeEvent*) override {
        // The label is found by its object name among the direct children, so the name set in
        // FrmMain's constructor must stay the same as this one. A resize before the label exists
        // finds nothing and does nothing.
        if (auto* side = findChild<QLabel*>(QStringLiteral("Image1"), Qt::FindDirectChildrenOnly))
            side->setGeometry(width() - m_sideWidth, 0, m_sideWidth, height());
    }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = rect();
        QLinearGradient field(r.topLeft(), r.bottomLeft());
        field.setColorAt(0, Green.lighter(125));
        field.setColorAt(1, Green.darker(115));
        p.fillRect(r, field);

        // Positions are fractions of the widget's size, and this point sets the axis of the whole
        // drawing: the book's spine stands on it, and both title boxes run from 0 to twice its x.
        // At a width of 630 the axis is at 283.5 and the boxes are 567 wide, so centred text falls
        // on it.
        const QPointF sun(r.width() * 0.45, r.height() * 0.52);
        QRadialGradient glow(sun, r.height() * 0.45);
        glow.setColorAt(0, QColor(255, 244, 200, 150));
        // Fully transparent at the same radius as the ellipse drawn below, so the glow fades out
        // without a visible rim.
        glow.setColorAt(1, QColor(255, 244, 200, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(sun, r.height() * 0.45, r.height() * 0.45);

        // Gentle hills along the bottom.
        QPainterPath hills;
        hills.moveTo(r.left(), r.bottom());
        hills.lineTo(r.left(), r.height() * 0.78);
        hills.cubicTo(r.width() * 0.25, r.height() * 0.66, r.width() * 0.5, r.height() * 0.86,
                      r.width() * 0.75, r.height() * 0.74);
        hills.cubicTo(r.width() * 0.85, r.height() * 0.7, r.width() * 0.95, r.height() * 0.74,
                      r.right(), r.height() * 0.72);
        // Down to the bottom right corner; filling joins this point to the bottom left one where
        // the path began.
        hills.lineTo(r.right(), r.bottom());
        p.setBrush(QColor(0x1E, 0x5C, 0x38, 170));
        p.drawPath(hills);

        // An open book.
        const double w = r.width() * 0.42;
        const double h = r.height() * 0.3;
        const QPointF spine(sun.x(), r.height() * 0.62);
        // One page for each pass, mirrored by the sign of side. Offsets are from the foot of the
        // spine, with negative y upwards. At 630 by 400, w is 264.6 and h is 120, so the right
        // page's outer edge lies 132.3 to the right and runs from 6 to 126 above the foot.
        for (int side : {-1, 1}) {
            QPainterPath page;
            page.moveTo(spine);
            page.cubicTo(spine + QPointF(side * w * 0.2, -h * 0.25),
                         spine + QPointF(side * w * 0.35, -h * 0.2),
                         spine + QPointF(side * w / 2, -h * 0.05));
            page.lineTo(spine + QPointF(side * w / 2, -h * 0.05 - h));
            page.cubicTo(spine + QPointF(side * w * 0.35, -h * 1.2),
                         spine + QPointF(side * w * 0.2, -h * 1.25), spine + QPointF(0, -h));
            // Closing draws the edge along the spine, from the page's top back to its foot.
            page.closeSubpath();
            p.setBrush(QColor(255, 255, 250, 215));
            p.setPen(QPen(QColor(0x1E, 0x5C, 0x38), 1.5));
            p.drawPath(page);
            p.setPen(QPen(QColor(0x2E, 0x7D, 0x4F, 110), 1));
            for (int i = 1; i <= 5; ++i) {
                // Five lines of text spread down the page: the first at about 0.85 h above the
                // foot, the fifth at about 0.23 h. Dividing by 6.5 instead of 5 keeps the last one
                // off the lower edge. The end near the spine is 0.08 h higher, which gives the
                // slant.
                const double y = -h + h * i / 6.5;
                p.drawLine(spine + QPointF(side * w * 0.07, y - h * 0.08),
                           spine + QPointF(side * w * 0.43, y));
            }
        }

        QFont title(QStringLiteral("Arial"));
        title.setPointSizeF(26);
        title.setBold(true);
        p.setFont(title);
        p.setPen(QColor(255, 255, 255, 220));
        p.drawText(QRectF(0, r.height() * 0.08, sun.x() * 2, r.height() * 0.14), Qt::AlignCenter,
                   QStringLiteral("Taruvio"));
        // Both font names go through the substitutions of SetUpChineseFonts where the family is
        // not installed, so that must have run before the first paint.
        QFont subtitle(QStringLiteral("宋体"));
        subtitle.setPointSizeF(14);
        p.setFont(subtitle);
        p.drawText(QRectF(0, r.height() * 0.2, sun.x() * 2, r.height() * 0.08), Qt::AlignCenter,
                   QStringLiteral("学生信息管理"));
    }

private:
    int m_sideWidth;
};

// The picture along the right-hand side: bamboo stalks on a pale green strip.
QPixmap bamboo(QSize size, qreal ratio) {
    // The pixmap holds device pixels while the drawing below uses logical ones: 100 by 434 at a
    // ratio of 2 gives 200 by 868. The ratio has to be set before the painter starts, or the
    // drawing would fill only a quarter of the pixmap.
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(QPointF(0, 0), QSizeF(size));
    QLinearGradient strip(r.topLeft(), r.topRight());
    strip.setColorAt(0, QColor(0xD8, 0xEF, 0xD0));
    strip.setColorAt(1, QColor(0xA8, 0xD8, 0x9C));
    p.fillRect(r, strip);
    const double stalk = r.width() * 0.12;
    const double xs[] = {0.25, 0.55, 0.8};
    for (int s = 0; s < 3; ++s) {
        const double x = r.width() * xs[s];
        p.setPen(Qt::NoPen);
        // Opacity falls from 200 to 160 to 120, so the stalks seem to stand one behind the other.
        p.setBrush(QColor(0x3C, 0x8D, 0x4A, 200 - s * 40));
        p.drawRoundedRect(QRectF(x - stalk / 2, 0, stalk, r.height()), stalk / 3, stalk / 3);
        p.setPen(QPen(QColor(0x24, 0x5E, 0x30), 2));
        // The joints are spaced differently on each stalk, and start at a different part of a
        // step, so they do not line up across the strip. At a height of 434 the steps are 62,
        // 54.25 and about 48.2, and the first joints lie at 24.8, about 38 and about 48.2.
        const double step = r.height() / (7 + s);
        for (double y = step * (0.4 + 0.3 * s); y < r.height(); y += step) {
            p.drawLine(QPointF(x - stalk / 2, y), QPointF(x + stalk / 2, y));
            QPainterPath leaf;
            // Leaves of the middle stalk point left, those of the outer two right. A leaf reaches
            // 3.2 stalk widths out, so on the last stalk its tip is cut off by the picture's edge.
            const double dir = (s % 2) ? -1 : 1;
            leaf.moveTo(x, y);
            leaf.quadTo(x + dir * stalk * 2.2, y - step * 0.25, x + dir * stalk * 3.2,
                        y + step * 0.05);
            leaf.quadTo(x + dir * stalk * 1.8, y + step * 0.08, x, y);
            // The leaf needs no outline, but the next joint of this stalk is drawn with the pen
            // set before the loop; restore brings it back.
            p.save();
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x4F, 0xA0, 0x55, 170));
            p.drawPath(leaf);
            p.restore();
        }
    }
    return pixmap;
}

QAction* item(QObject* owner, const char* name, const QString& caption) {
    auto* action = new QAction(caption, owner);
    action->setObjectName(QLatin1String(name));
    return action;
}

} // namespace

FrmMain::FrmMain() {
    setObjectName(QStringLiteral("FrmMain"));
    // Without a maximize button, in keeping with the fixed size set below.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Taruvio"));
    // Must come before the connection to nowFinished, which uses menu8 both as its context object
    // and in the lambda.
    buildMenus();
    // A child of the window, so it is destroyed with it, and a backup under way stops then.
    m_backups = new BackupRunner(this);
    connect(m_backups, &BackupRunner::nowFinished, menu8, [this] { menu8->setEnabled(true); });

    const QSize size = session::TwipsSize(this, FormWidth, FormHeight);
    const int sideWidth = session::TwipsSize(this, Image1Width, 0).width();
    auto* background = new Background(this, sideWidth);
    background->setObjectName(QStringLiteral("Picture"));
    setCentralWidget(background);
    // The size includes the menu bar, so the background gets less than this height.
    setFixedSize(size);

    Image1 = new QLabel(background);
    Image1->setObjectName(QStringLiteral("Image1"));
    // The picture is made for the full window height, and the label is shorter by the menu bar;
    // scaling fits one to the other.
    Image1->setScaledContents(true);
    Image1->setPixmap(bamboo(QSize(sideWidth, size.height()), devicePixelRatioF()));
}

// Creates the entries first and connects them last, because each connect needs an existing action.
// The actions belong to the form rather than to the menu that shows them.
void FrmMain::buildMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MenuBar"));
    // Captions carry no "&": no entry has an access key or a shortcut.
    menu1 = bar->addMenu(QStringLiteral("系统管理"));
    menu1->setObjectName(QStringLiteral("menu1"));
    menua = item(this, "menua", QStringLiteral("修改密码"));
    menub = item(this, "menub", QStringLiteral("添加用户"));
    menuc = item(this, "menuc", QStringLiteral("重新登陆"));
    menu8 = item(this, "menu8", QStringLiteral("备份数据库"));
    menuh = item(this, "menuh", QStringLiteral("修改记录"));
    menuImport = item(this, "menuImport", QStringLiteral("从表格导入"));
    menuSchool = item(this, "menuSchool", QStringLiteral("学校信息"));
    // This list, not the order of creation, decides the order in the menu.
    menu1->addActions({menua, menub, menuc, menuh, menuImport, menuSchool, menu8});

    // An action placed straight on the bar, as menu6 and menu7 are: a click runs it at once, with
    // no list dropping down.
    menu2 = item(this, "menu2", QStringLiteral("查看和修改"));
    bar->addAction(menu2);

    menu3 = bar->addMenu(QStringLiteral("信息录入"));
    menu3->setObjectName(QStringLiteral("menu3"));
    menuaddG = item(this, "menuaddG", QStringLiteral("添加成绩"));
    menuClassG = item(this, "menuClassG", QStringLiteral("按班级录入成绩"));
    menuaddC = item(this, "menuaddC", QStringLiteral("添加课程"));
    menuInput = item(this, "menuInput", QStringLiteral("基本信息录入"));
    menu3->addActions({menuaddG, menuClassG, menuaddC, menuInput});

    menu4 = bar->addMenu(QStringLiteral("查询"));
    menu4->setObjectName(QStringLiteral("menu4"));
    menug = item(this, "menug", QStringLiteral("基本信息查询"));
    menu4a = item(this, "menu4a", QStringLiteral("成绩查询"));
    menu4->addActions({menug, menu4a});

    menu5 = bar->addMenu(QStringLiteral("打印报表"));
    menu5->setObjectName(QStringLiteral("menu5"));
    menum = item(this, "menum", QStringLiteral("学生各科成绩"));
    menu34 = item(this, "menu34", QStringLiteral("学生自然状况"));
    menud = item(this, "menud", QStringLiteral("补考学生"));
    menuStat = item(this, "menuStat", QStringLiteral("成绩统计"));
    menuTranscript = item(this, "menuTranscript", QStringLiteral("成绩单"));
    menu5->addActions({menum, menu34, menud, menuStat, menuTranscript});

    menu6 = item(this, "menu6", QStringLiteral("关于"));
    menu7 = item(this, "menu7", QStringLiteral("退出"));
    bar->addAction(menu6);
    bar->addAction(menu7);

    connect(menua, &QAction::triggered, this, &FrmMain::menua_Click);
    connect(menub, &QAction::triggered, this, &FrmMain::menub_Click);
    connect(menuc, &QAction::triggered, this, &FrmMain::menuc_Click);
    connect(menu8, &QAction::triggered, this, &FrmMain::menu8_Click);
    connect(menuh, &QAction::triggered, this, &FrmMain::menuh_Click);
    connect(menuImport, &QAction::triggered, this, &FrmMain::menuImport_Click);
    connect(menuSchool, &QAction::triggered, this, &FrmMain::menuSchool_Click);
    connect(menu2, &QAction::triggered, this, &FrmMain::menu2_Click);
    connect(menuaddG, &QAction::triggered, this, &FrmMain::menuaddG_Click);
    connect(menuClassG, &QAction::triggered, this, &FrmMain::menuClassG_Click);
    connect(menuaddC, &QAction::triggered, this, &FrmMain::menuaddC_Click);
    connect(menuInput, &QAction::triggered, this, &FrmMain::menuInput_Click);
    connect(menug, &QAction::triggered, this, &FrmMain::menug_Click);
    connect(menu4a, &QAction::triggered, this, &FrmMain::menu4a_Click);
    connect(menum, &QAction::triggered, this, &FrmMain::menum_Click);
    connect(menu34, &QAction::triggered, this, &FrmMain::menu34_Click);
    connect(menud, &QAction::triggered, this, &FrmMain::menud_Click);
    connect(menuStat, &QAction::triggered, this, &FrmMain::menuStat_Click);
    connect(menuTranscript, &QAction::triggered, this, &FrmMain::menuTranscript_Click);
    connect(menu6, &QAction::triggered, this, &FrmMain::menu6_Click);
    connect(menu7, &QAction::triggered, this, &FrmMain::menu7_Click);
}

// Reads the rights of the signed-in user, so the sign-in must have set them before this window
// loads. The suffix is added to the present title; a second run on the same window would add
// another.
void FrmMain::Form_Load() {
    session::CenterForm(this);
    if (session::IsSuperUser == session::VbTrue) {
        setWindowTitle(windowTitle() + QStringLiteral("[超级用户]"));
        return;
    }
    setWindowTitle(windowTitle() + QStringLiteral("[一般用户]"));
    // For an ordinary user menu2, menu4, menu6 and menu7 stay usable. The click handlers in this
    // class test no rights, so a new entry for super users belongs in one of these three menus or
    // has to be disabled here as well. The menu action is the entry on the bar; the menu itself is
    // the list under it.
    for (QMenu* menu : {menu3, menu1, menu5}) {
        menu->menuAction()->setEnabled(false);
        menu->setEnabled(false);
    }
}

void FrmMain::Form_QueryUnload(QCloseEvent* event) {
    // Never cancelled, whether by 退出, the close box or the session ending.
    event->accept();
    // The connection is closed before the other forms go, so their unload code must not count on
    // it. This form is left out because it is already being unloaded.
    session::CloseDbConnection();
    platform::Forms::instance().unloadAllExcept(this);
}

void FrmMain::menua_Click() {
    platform::Forms::instance().show<auth::frmPass>();
}

void FrmMain::menub_Click() {
    platform::Forms::instance().show<auth::DlgPass>();
}

void FrmMain::menuh_Click() {
    platform::Forms::instance().show<queries::frmHistory>();
}

void FrmMain::menuImport_Click() {
    platform::Forms::instance().show<frmImportSheet>();
}

void FrmMain::menuSchool_Click() {
    platform::Forms::instance().show<DlgSchool>();
}

void FrmMain::menu2_Click() {
    platform::Forms::instance().show<students::FrmView>();
}

void FrmMain::menuaddG_Click() {
    platform::Forms::instance().show<grades::frmAddGrade>();
}

void FrmMain::menuClassG_Click() {
    platform::Forms::instance().show<grades::frmClassGrades>();
}

void FrmMain::menuaddC_Click() {
    platform::Forms::instance().show<grades::DlgCourse>();
}

void FrmMain::menuInput_Click() {
    platform::Forms::instance().show<students::FrmInput>();
}

namespace {

// A report that cannot get its data says why; the main window stays as it was.
template <class Report> void ShowReportOrSayWhy() {
    // Report is chosen at compile time and needs a static Show(). Only a DbError is turned into a
    // message; any other exception passes on to the caller.
    try {
        Report::Show();
    } catch (const data::DbError& error) {
        platform::MsgBox(error.description());
    }
}

} // namespace

void FrmMain::menug_Click() {
    platform::Forms::instance().show<queries::frmsearchInfo>();
}

void FrmMain::menu4a_Click() {
    platform::Forms::instance().show<queries::frmSearch>();
}

void FrmMain::menum_Click() {
    ShowReportOrSayWhy<reports::ReportAch>();
}

void FrmMain::menu34_Click() {
    ShowReportOrSayWhy<reports::DataReport1>();
}

void FrmMain::menud_Click() {
    ShowReportOrSayWhy<reports::Reportreject>();
}

void FrmMain::menuStat_Click() {
    platform::Forms::instance().show<reports::frmStatistics>();
}

void FrmMain::menuTranscript_Click() {
    platform::Forms::instance().show<reports::frmTranscript>();
}

void FrmMain::menuc_Click() {
    // Forms::unload queues the end of the program; the sign-in dialog loaded here keeps it alive.
    platform::Forms::unload(this);
    // Has to come after the unload: Form_QueryUnload unloads every form but this one, and would
    // take a sign-in dialog opened earlier with it. From here on no member is touched, so it does
    // not matter whether this window still exists.
    platform::Forms::instance().show<auth::DlgLogin>();
}

FrmMain::~FrmMain() = default;

// Leaves menu8 enabled: an automatic backup does not emit nowFinished, and the runner shows a
// message for it only when it fails.
void FrmMain::StartAutomaticBackup() {
    m_backups->startAutomatic();
}

void FrmMain::menu8_Click() {
    // One request at a time from the menu; the window stays usable while it runs.
    menu8->setEnabled(false);
    // Comes after the disabling because the runner can finish within this call: with no open
    // database it emits nowFinished at once, which enables the entry again. In the other order the
    // entry would be disabled last and stay so.
    m_backups->startNow();
}

void FrmMain::menu6_Click() {
    platform::Forms::instance().show<frmAbout>();
}

// Takes the same way out as the close box, through Form_QueryUnload. Once the last form is
// unloaded, the connection made in PrepareApplication ends the program.
void FrmMain::menu7_Click() {
    platform::Forms::unload(this);
}

} // namespace app
