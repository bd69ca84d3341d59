#pragma once

#include "platform/Forms.h"
#include "reports/ReportPreview.h"

#include <QMargins>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace platform {
class DataGrid;
}

namespace reports {

class StatisticsModel;
struct CourseFigures;

// The band chart and the histogram of one course side by side, painted as on paper.
class ChartView : public QWidget {
    Q_OBJECT
public:
    explicit ChartView(QWidget* parent = nullptr);
    // Nothing shown for nullptr. className names the class in the charts' titles; empty for
    // the whole school.
    void setFigures(const CourseFigures* figures, const QString& className = QString());
    const CourseFigures* figures() const { return m_figures.get(); }
    const QString& className() const { return m_className; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<CourseFigures> m_figures;
    QString m_className;
};

// 成绩统计: the term's figures of one course or of every course, for the whole school or one
// class, a course a row; for a class only the courses it has grades in, unless every course is
// asked for; the charts of the course chosen in the grid beneath; the figures and charts on
// paper through the reports' preview. The window and its preview fit a 1366×768 screen.
class frmStatistics : public platform::Form<QWidget> {
    Q_OBJECT
public:
    frmStatistics();

    void Form_Load() override;

    QLabel* Label1 = nullptr;
    QComboBox* Combo1 = nullptr; // 课程: 全部课程, or 课程号 and 课程名称 of one (of the class's)
    QLabel* Label2 = nullptr;
    QComboBox* Combo2 = nullptr;     // 班级: 全部班级, or one class
    QCheckBox* Check1 = nullptr;     // 显示全部课程: a class's courses without its grades too
    QPushButton* Command1 = nullptr; // 统计
    QPushButton* Command2 = nullptr; // 打印预览
    QPushButton* Command3 = nullptr; // 退出
    QLabel* Label3 = nullptr;        // the note on the figures
    platform::DataGrid* DataGrid1 = nullptr;
    ChartView* Chart1 = nullptr;

    StatisticsModel* model() const { return m_model; }
    // The course whose charts are shown: the grid's current row, else its first.
    int chartRow() const;

private slots:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();

private:
    void fillLists();
    // Combo1's courses: of a class chosen, only those it has grades in unless Check1 asks for
    // every course.
    void fillCourses();
    void showChartOf(int row);
    // Puts the figures asked for into the grid: of a class, only the courses it has grades in
    // unless Check1 asks for every course.
    void showFigures();

    StatisticsModel* m_model = nullptr;
    QList<CourseFigures> m_all; // every course's figures of the latest request
    QString m_courses;          // what the figures shown were asked for
    QString m_class;            // empty for the whole school
};

// Fits a window into its screen's available area with room for the window manager's frame,
// which is not known before the window is first shown: smaller where it would not fit, and
// moved inside.
void fitIntoScreen(QWidget* window);
// The room left around a window for a title bar and borders not yet drawn.
inline const QMargins FrameAllowance(8, 40, 8, 8);

// The preview of 成绩统计 on paper; showing it again shows the figures of the latest request.
class StatisticsReport final : public ReportPreview {
    Q_OBJECT
public:
    StatisticsReport()
        : ReportPreview(QStringLiteral("StatisticsReport"), QStringLiteral("Taruvio - 成绩统计")) {}

    void Form_Load() override;
};

} // namespace reports
