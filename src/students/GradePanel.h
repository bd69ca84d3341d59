#pragma once

#include "data/DataControl.h"

#include <QObject>

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;

namespace platform {
class DataGrid;
}

namespace students {

// The browser's grade panel: lists the grades of the student the browser shows, adds, changes
// and deletes them, and looks a typed course number's name up every 50 ms. Its controls stand
// on the browser's window; the browser owns the panel and tells it when the student changes.
class GradePanel : public QObject {
    Q_OBJECT
public:
    // Builds the controls on form. student is the browser's 学号 box, the student every grade
    // step works on.
    GradePanel(QWidget* form, QLineEdit* student);

    QLabel* Label4 = nullptr;
    platform::DataGrid* DataGrid2 = nullptr;
    QGroupBox* Frame1 = nullptr;
    QLabel* Label7 = nullptr;
    QComboBox* Combo4 = nullptr;
    QLabel* Label2 = nullptr;
    QComboBox* Combo2 = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* Text13 = nullptr;
    QLabel* Label6 = nullptr;
    QComboBox* Combo3 = nullptr;
    QPushButton* Command1 = nullptr; // add grade
    QPushButton* Command7 = nullptr; // change grade
    QPushButton* Command8 = nullptr; // delete grade
    QTimer* Timer1 = nullptr;
    // 查看修改记录 in the grid's context menu: the change history of the selected grade, for a
    // super user.
    QAction* HistoryAction = nullptr;
    // The grades of the student shown.
    data::DataControl* Adodc1 = nullptr;

    // Fills the course lists and the band words; a failure is reported and the inputs start
    // empty either way.
    void FillLists();
    // Lists the grades of the number in the student box. Throws DbError; the caller reports it.
    void RefreshGrades();
    // True when one course has both the number in Combo4 and the name in Combo2, trimmed.
    std::optional<bool> CourseExists();
    // True when the student has no scored grade under the course name in Combo2.
    std::optional<bool> IsNewGrade();
    // Stops the tick and closes the grade set, as the browser unloads.
    void Close();

    // The handlers, public so that tests can fire an event, the timer's tick included, without
    // waiting on real time.
    void Command1_Click();
    void Command7_Click();
    void Command8_Click();
    void Timer1_Timer();
    void HistoryAction_Triggered();

private:
    void Say(const QString& text);
    void ClearGradeInputs();
    // Shows the grade set's rows in the grid again, as after a refresh.
    void ShowGradeRows();

    QWidget* m_form;
    QLineEdit* m_student;
};

} // namespace students
