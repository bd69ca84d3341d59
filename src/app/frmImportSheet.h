#pragma once

#include "platform/Forms.h"
#include "sheets/SheetImport.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace app {

// 系统管理 → 从表格导入: taruvio-admin import-sheet inside the program. Choosing a file (or the
// table) checks every row at once, writing nothing, and lists every problem in the grid; 导入
// then writes all the rows or none. While either runs the window stays responsive, with its
// progress and 取消, and the other windows take no input (they share the import's connection).
class frmImportSheet : public platform::Form<QWidget> {
    Q_OBJECT
public:
    frmImportSheet();

    void Form_Load() override;

    QLabel* Label1 = nullptr;
    QLineEdit* Text1 = nullptr; // the chosen file
    QPushButton* Command1 = nullptr; // 选择文件
    QLabel* Label2 = nullptr;
    QComboBox* Combo1 = nullptr; // the table: 学生, 课程 or 学生与课程
    QLabel* Label4 = nullptr;
    QComboBox* Combo2 = nullptr; // a workbook's worksheet, shown when it holds more than one
    QLabel* Label3 = nullptr;    // what the check found
    QTableWidget* Grid1 = nullptr; // the problems: 行, 列, 单元格内容, 问题
    QProgressBar* Progress1 = nullptr;
    QPushButton* Command3 = nullptr; // 取消, while a check or an import runs
    QPushButton* Command2 = nullptr; // 导入
    QPushButton* Command4 = nullptr; // 关闭

    bool running() const { return m_running; }
    // The last check's or import's report; none before one or after a failure.
    const std::optional<admin::SheetImportReport>& lastReport() const { return m_report; }

protected:
    void Form_QueryUnload(QCloseEvent* event) override;

private slots:
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Command4_Click();
    void Combo1_Changed();
    void Combo2_Changed();

private:
    // Runs the job with the window's progress and 取消; the other windows take no input meanwhile.
    admin::SheetImportOutcome run(bool dryRun);
    // The dry run of the chosen file into the chosen table, its problems into the grid.
    void check();
    void showProblems(const admin::SheetImportReport& report);
    void setRunning(bool running);
    // The last check passed every row of a sheet that has some, and nothing was imported since.
    bool importable() const;
    QString chosenTable() const;

    QString m_path;
    QString m_sheet; // the worksheet chosen; empty: the one the command reads by default
    QStringList m_sheetNames;
    std::optional<admin::SheetImportReport> m_report;
    bool m_running = false;
    bool m_cancel = false;
    bool m_closeAfterRun = false;
};

} // namespace app
