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

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace reports {

namespace {

void say(QWidget* form, const QString& text) {
    platform::MsgBox(text, platform::Buttons::Ok, platform::Icon::None, QString(), form);
}

QComboBox* listBox(QWidget* parent, const char* name, QLabel* caption) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(false);
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    caption->setBuddy(box);
    return box;
}

} // namespace

ChartView::ChartView(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(220);
    setAccessibleName(QStringLiteral("成绩分布图"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
}

void ChartView::setFigures(const CourseFigures* figures) {
    m_figures = figures ? std::make_unique<CourseFigures>(*figures) : nullptr;
    update();
}

void ChartView::paintEvent(QPaintEvent*) {
    if (!m_figures)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The faces of the printed reports, so the window shows what the paper will.
    painter.setFont(printFont(CellFont));
    const QRectF area = QRectF(rect()).adjusted(8, 8, -8, -8);
    const double half = (area.width() - 16) / 2;
    paintChart(painter, *m_figures, ChartKind::Bands,
               QRectF(area.left(), area.top(), half, area.height()));
    paintChart(painter, *m_figures, ChartKind::Histogram,
               QRectF(area.left() + half + 16, area.top(), half, area.height()));
}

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
    choices->addSpacing(12);
    choices->addWidget(Command1);
    choices->addWidget(Command2);
    choices->addWidget(Command3);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choices);
    layout->addWidget(Label3);
    layout->addWidget(DataGrid1, 3);
    layout->addWidget(Chart1, 2);
    setTabOrder(Combo1, Combo2);
    setTabOrder(Combo2, Command1);
    setTabOrder(Command1, Command2);
    setTabOrder(Command2, Command3);
    setTabOrder(Command3, DataGrid1);

    connect(Command1, &QPushButton::clicked, this, &frmStatistics::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmStatistics::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmStatistics::Command3_Click);
    platform::pressOnEnterAndEscape(this, Command1, Command3);
    connect(DataGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) { showChartOf(current.row()); });
}

void frmStatistics::Form_Load() {
    session::CenterForm(this);
    fillLists();
}

void frmStatistics::fillLists() {
    Combo1->clear();
    Combo2->clear();
    Combo1->addItem(QStringLiteral("全部课程"), QString());
    Combo2->addItem(QStringLiteral("全部班级"), QString());
    try {
        data::Cursor courses(session::Db(),
                             data::Query(QStringLiteral(
                                 "SELECT 课程号, 课程名称 FROM 课程 ORDER BY 课程号, 课程名称")));
        while (courses.next()) {
            const QString number = courses.value(0).toString();
            if (number.isEmpty())
                continue;
            Combo1->addItem(number + QLatin1Char(' ') + courses.value(1).toString(), number);
        }
        data::Cursor classes(session::Db(), data::Query(QStringLiteral(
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

int frmStatistics::chartRow() const {
    if (m_model->rowCount() == 0)
        return -1;
    const int row = DataGrid1->currentIndex().row();
    return row >= 0 && row < m_model->rowCount() ? row : 0;
}

void frmStatistics::showChartOf(int row) {
    const QList<CourseFigures>& all = m_model->figures();
    Chart1->setFigures(row >= 0 && row < all.size() ? &all.at(row) : nullptr);
}

void frmStatistics::Command1_Click() {
    StatisticsFilter filter;
    filter.courseNumber = Combo1->currentData().toString();
    filter.className = Combo2->currentData().toString();
    QList<CourseFigures> figures;
    try {
        figures = courseStatistics(session::Db(), filter);
    } catch (const data::DbError& error) {
        say(this, error.description());
        return;
    }
    m_courses = Combo1->currentText();
    m_class = Combo2->currentText();
    m_model->setFigures(std::move(figures));
    if (m_model->rowCount() > 0)
        DataGrid1->setCurrentIndex(m_model->index(0, 0));
    showChartOf(chartRow());
}

void frmStatistics::Command2_Click() {
    if (m_model->rowCount() == 0) {
        Command1_Click();
        if (m_model->rowCount() == 0)
            return;
    }
    StatisticsReportInput input;
    input.figures = m_model->figures();
    input.courses = m_courses;
    input.className = m_class;
    input.chartRow = chartRow();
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
    forms.show<StatisticsReport>();
}

void frmStatistics::Command3_Click() {
    close();
}

} // namespace reports
