/*
 * Shows course figures in a grid with two charts below, and hands the same figures to a printed
 * preview. Loading the form fills the class list, and the class chosen there decides which courses
 * the other list offers. Command1_Click reads the figures into m_all and notes in m_class and
 * m_courses what they were asked for; showFigures then filters a copy into the model, and the
 * grid's current row picks the course to draw. Changing a list alters no figures until the next
 * request. The preview is built from the model, so paper and grid agree even when the lists have
 * moved on.
 */
#include "reports/frmStatistics.h"

#include "data/Cursor.h"
#include "data/Errors.h"
#include "platform/Controls.h"
#include "platform/DataGrid.h"
#include "platform/MessageBox.h"
#include "reports/CourseStatistics.h"
#include "reports/PageItems.h"
#include "reports/PagePainter.h"
#include "reports/StatisticsChart.h"
#include "reports/StatisticsModel.h"
#include "reports/StatisticsReport.h"
#include "session/CenterForm.h"
#include "session/ModuleMain.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace reports {

namespace {

void say(QWidget* form, const QString& text) {
    platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::None, QString(), form);
}

// The caption must exist first: as its buddy, the box takes the focus on the caption's shortcut,
// so Alt+K reaches the list labelled 课程(&K).
QComboBox* listBox(QWidget* parent, const char* name, QLabel* caption) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(false);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    caption->setBuddy(box);
    return box;
}

} // namespace

void fitIntoScreen(QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The frame drawn already where it is larger than the allowance.
    const QRect frame = window->frameGeometry();
    const QRect inner = window->geometry();
    // Before the first show the frame equals the geometry, the differences are 0 and
    // FrameAllowance counts. Once shown, the larger wins: a title bar of 50 pixels replaces the 40
    // allowed.
    const QMargins margins(std::max(FrameAllowance.left(), inner.left() - frame.left()),
                           std::max(FrameAllowance.top(), inner.top() - frame.top()),
                           std::max(FrameAllowance.right(), frame.right() - inner.right()),
                           std::max(FrameAllowance.bottom(), frame.bottom() - inner.bottom()));
    // On a free area of 1366×768 at 0,0 with the plain allowance, the room starts at 8,40 and
    // measures 1350×720. A window of 960×680 keeps its size; one of 1000×800 becomes 1000×720.
    const QRect room = available.marginsRemoved(margins);
    window->resize(window->size().boundedTo(room.size()));
    QRect placed = window->geometry();
    // QRect::right() is left + width - 1, hence the + 1. With a room from 8 to 1357 and a width of
    // 960, the largest left is 398, and the window then ends exactly at 1357.
    placed.moveLeft(std::clamp(placed.left(), room.left(), room.right() - placed.width() + 1));
    placed.moveTop(std::clamp(placed.top(), room.top(), room.bottom() - placed.height() + 1));
    // move() places the frame while geometry() is the area inside it, so the position is shifted
    // by the distance the inner area has to travel instead of being set to placed directly.
    window->move(window->pos() + placed.topLeft() - window->geometry().topLeft());
}

// Centring comes before fitting, so that the fit has the last word on size and place.
void StatisticsReport::Form_Load() {
    ReportPreview::Form_Load();
    // Over the middle of the screen, whole: where the window manager would put it, the
    // preview's foot may fall below a small screen.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect placed = geometry();
        placed.moveCenter(screen->availableGeometry().center());
        move(placed.topLeft());
    }
    fitIntoScreen(this);
}

ChartView::ChartView(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(220);
    setAccessibleName(QStringLiteral("成绩分布图"));
    // The white Window colour is filled in before paintEvent, which therefore draws only the
    // charts and leaves a blank white pane when there are no figures.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

// Keeps a copy of its own. The pointer passed in leads into the model's list, which the next
// request replaces, while a repaint may come at any time later.
void ChartView::setFigures(const CourseFigures* figures, const QString& className) {
    m_figures = figures ? std::make_unique<CourseFigures>(*figures) : nullptr;
    m_className = className;
    update();
}

void ChartView::paintEvent(QPaintEvent*) {
    if (!m_figures)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The faces of the printed reports, so the window shows what the paper will.
    painter.setFont(printFont(CellFont));
    // Two equal halves with a gap of 16 inside a border of 8. At a width of 960 the area is 944
    // wide and each half 464: the bands run from 8 to 472, the histogram from 488 to 952.
    const QRectF area = QRectF(rect()).adjusted(8, 8, -8, -8);
    const double half = (area.width() - 16) / 2;
    paintChart(painter, *m_figures, ChartKind::Bands,
               QRectF(area.left(), area.top(), half, area.height()), m_className);
    paintChart(painter, *m_figures, ChartKind::Histogram,
               QRectF(area.left() + half + 16, area.top(), half, area.height()), m_className);
}

// Builds and connects the controls without reading the database; the lists stay empty until
// Form_Load.
frmStatistics::frmStatistics() {
    setObjectName(QStringLiteral("frmStatistics"));
    setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("成绩统计"));
    resize(960, 680);

    Label1 = new QLabel(QStringLiteral("课程(&K):"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Combo1 = listBox(this, "Combo1", Label1);
    Label2 = new QLabel(QStringLiteral("班级(&B):"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    Combo2 = listBox(this, "Combo2", Label2);
    Check1 = new QCheckBox(QStringLiteral("显示全部课程(&A)"), this);
    Check1->setObjectName(QStringLiteral("Check1"));
    Check1->setToolTip(QStringLiteral("选了班级时,也列出该班没有成绩的课程"));
    Command1 = new QPushButton(QStringLiteral("统计(&T)"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setDefault(true);
    Command2 = new QPushButton(QStringLiteral("打印预览(&P)"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command3 = new QPushButton(QStringLiteral("退出(&X)"), this);
    Command3->setObjectName(QStringLiteral("Command3"));

    Label3 = new QLabel(statisticsNote(), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setWordWrap(true);

    m_model = new StatisticsModel(this);
    DataGrid1 = new platform::DataGrid(this);
    DataGrid1->setObjectName(QStringLiteral("DataGrid1"));
    DataGrid1->setAccessibleName(QStringLiteral("成绩统计"));
    DataGrid1->setExportName(QStringLiteral("成绩统计"));
    // The model has to be set before the selection model is connected below, because a Qt view
    // gets a new selection model with each model it is given.
    DataGrid1->setTableModel(m_model);
    DataGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
    Chart1 = new ChartView(this);
    Chart1->setObjectName(QStringLiteral("Chart1"));

    auto* choices = new QHBoxLayout;
    choices->addWidget(Label1);
    choices->addWidget(Combo1, 1);
    choices->addSpacing(12);
    choices->addWidget(Label2);
    choices->addWidget(Combo2, 1);
    choices->addWidget(Check1);
    choices->addSpacing(12);
    choices->addWidget(Command1);
    choices->addWidget(Command2);
    choices->addWidget(Command3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    layout->addWidget(Label3);
    layout->addWidget(DataGrid1, 1);
    layout->addWidget(Chart1, 1);
    setTabOrder(Combo1, Combo2);
    setTabOrder(Combo2, Check1);
    setTabOrder(Check1, Command1);
    setTabOrder(Command1, Command2);
    setTabOrder(Command2, Command3);
    setTabOrder(Command3, DataGrid1);

    connect(Command1, &QPushButton::clicked, this, &frmStatistics::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmStatistics::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmStatistics::Command3_Click);
    platform::pressOnEnterAndEscape(this, Command1, Command3);
    // Only the course list follows the class. Grid and charts keep the class of the latest
    // request, held in m_class.
    connect(Combo2, &QComboBox::currentIndexChanged, this, &frmStatistics::fillCourses);
    // The tick works on m_all again without another query, and does nothing to the grid while
    // there is no result to filter.
    connect(Check1, &QCheckBox::toggled, this, [this] {
        fillCourses();
        if (!m_all.isEmpty())
            showFigures();
    });
    // The grid's row number serves directly as an index into the model's figures, so the two must
    // stay in the same order.
    connect(DataGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showChartOf(current.row()); });
}

void frmStatistics::Form_Load() {
    session::CenterForm(this);
    fitIntoScreen(this);
    fillLists();
}

void frmStatistics::fillLists() {
    {
        // Without the blocker the first item added would become current and run fillCourses on a
        // half-filled list. It ends with this block, and the courses are then filled once.
        const QSignalBlocker quiet(Combo2);
        Combo2->clear();
        // Empty data stands for the whole school, which is why an empty class name from the table
        // is skipped below. If the query fails, this entry remains and the window can still be
        // used.
        Combo2->addItem(QStringLiteral("全部班级"), QString());
        try {
            data::Cursor classes(session::Db(),
                                 data::Query(QStringLiteral(
                                     "SELECT DISTINCT 班级 FROM 学生 ORDER BY 班级")));
            while (classes.next()) {
                const QString name = classes.value(0).toString();
                if (!name.isEmpty())
                    Combo2->addItem(name, name);
            }
        } catch (const data::DbError& error) {
            say(this, error.description());
        }
    }
    fillCourses();
}

void frmStatistics::fillCourses() {
    // Remembered by number, since the position may change with the class. If the new list lacks
    // it, findData gives -1 and the max at the end turns that into 0, 全部课程.
    const QString chosen = Combo1->currentData().toString();
    const QString className = Combo2->currentData().toString();
    QString text = QStringLiteral("SELECT 课程号, 课程名称 FROM 课程");
    QVariantList values;
    // The same courses the figures of a class keep: those with a grade of one of its students.
    if (!className.isEmpty() && !Check1->isChecked()) {
        // Goes from the class to its students and from their grades to the course numbers. The
        // class name is bound to the placeholder, so quotes in it cannot break the statement.
        text += QStringLiteral(" WHERE 课程号 IN (SELECT 课程号 FROM 学生与课程 WHERE 学号 IN "
                               "(SELECT 学号 FROM 学生 WHERE 班级 = ?))");
        values << className;
    }
    text += QStringLiteral(" ORDER BY 课程号, 课程名称");
    const QSignalBlocker quiet(Combo1);
    Combo1->clear();
    Combo1->addItem(QStringLiteral("全部课程"), QString());
    try {
        data::Cursor courses(session::Db(), data::Query(text, values));
        while (courses.next()) {
            const QString number = courses.value(0).toString();
            if (number.isEmpty())
                continue;
            // The text shows number and name, the data holds the number alone: a course 101 named
            // 数学 reads "101 数学" and is searched and filtered by 101.
            Combo1->addItem(number + QLatin1Char(' ') + courses.value(1).toString(), number);
        }
    } catch (const data::DbError& error) {
        say(this, error.description());
    }
    // The course chosen stays chosen where the list still has it.
    Combo1->setCurrentIndex(std::max(0, Combo1->findData(chosen)));
}

// Gives -1 for an empty grid. Without a current row the index's row is -1 as well, and the first
// course stands in for it.
int frmStatistics::chartRow() const {
    if (m_model->rowCount() == 0)
        return -1;
    const int row = DataGrid1->currentIndex().row();
    return row >= 0 && row < m_model->rowCount() ? row : 0;
}

// A row out of range, -1 included, clears the charts. The title takes m_class and not the class
// list, which may have changed since the figures were read.
void frmStatistics::showChartOf(int row) {
    const QList<CourseFigures>& all = m_model->figures();
    Chart1->setFigures(row >= 0 && row < all.size() ? &all.at(row) : nullptr, m_class);
}

void frmStatistics::showFigures() {
    // Filters a copy, so that ticking Check1 later can bring the removed courses back.
    QList<CourseFigures> shown = m_all;
    if (!m_class.isEmpty() && !Check1->isChecked())
        shown.removeIf([](const CourseFigures& f) { return f.count == 0 && f.ungraded == 0; });
    // A course stays if it has either graded or ungraded entries: count 0 with ungraded 3 is kept,
    // 0 with 0 goes.
    m_model->setFigures(std::move(shown));
    if (m_model->rowCount() > 0)
        DataGrid1->setCurrentIndex(m_model->index(0, 0));
    // Called outright as well, since an empty grid reports no change of row and would leave the
    // old charts standing.
    showChartOf(chartRow());
}

void frmStatistics::Command1_Click() {
    StatisticsFilter filter;
    filter.courseNumber = Combo1->currentData().toString();
    filter.className = Combo2->currentData().toString();
    // Read into a local list first: when the query fails, the grid, m_all and the labels of the
    // earlier request stay together unchanged.
    QList<CourseFigures> figures;
    try {
        figures = courseStatistics(session::Db(), filter);
    } catch (const data::DbError& error) {
        say(this, error.description());
        return;
    }
    m_courses = Combo1->currentText();
    // Has to be set before showFigures, which reads it for the filter and the chart titles.
    m_class = filter.className;
    m_all = std::move(figures);
    showFigures();
}

void frmStatistics::Command2_Click() {
    // With nothing shown yet the request is made first. If it fails or finds no course, there is
    // still no row and no preview opens.
    if (m_model->rowCount() == 0) {
        Command1_Click();
        if (m_model->rowCount() == 0)
            return;
    }
    StatisticsReportInput input;
    input.figures = m_model->figures();
    input.courses = m_courses;
    input.className = m_class;
    auto& forms = platform::Forms::instance();
    StatisticsReport* preview = forms.find<StatisticsReport>();
    // A preview that is printing keeps its pages until it is done.
    if (!preview || !preview->isBusy()) {
        if (!preview)
            preview = forms.load<StatisticsReport>();
        if (!preview)
            return;
        preview->setDocument(std::make_unique<StatisticsDocument>(std::move(input)));
    }
    // Reached for a busy preview too, which is then only brought up with the pages it has.
    forms.show<StatisticsReport>();
}

void frmStatistics::Command3_Click() {
    close();
}

} // namespace reports
