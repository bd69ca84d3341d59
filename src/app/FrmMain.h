#pragma once

#include "platform/Forms.h"

#include <QMainWindow>

class QAction;
class QLabel;
class QMenu;

namespace app {

class BackupRunner;

// The window the operator works from after signing in. Its menus open every other function;
// closing it closes the shared connection and every form, which ends the program.
class FrmMain : public platform::Form<QMainWindow> {
    Q_OBJECT
public:
    FrmMain();
    ~FrmMain() override;

    void Form_Load() override;
    // The day's backup after a sign-in, off this thread; nothing when today's was made or tried.
    void StartAutomaticBackup();

    QMenu* menu1 = nullptr; // 系统管理
    QAction* menua = nullptr;
    QAction* menub = nullptr;
    QAction* menuc = nullptr;
    QAction* menu8 = nullptr; // 备份数据库
    QAction* menuh = nullptr; // 修改记录
    QAction* menuImport = nullptr; // 从表格导入
    QAction* menuSchool = nullptr; // 学校信息
    QAction* menu2 = nullptr; // 查看和修改
    QMenu* menu3 = nullptr;   // 信息录入
    QAction* menuaddG = nullptr;
    QAction* menuClassG = nullptr;
    QAction* menuaddC = nullptr;
    QAction* menuInput = nullptr;
    QMenu* menu4 = nullptr; // 查询
    QAction* menug = nullptr;
    QAction* menu4a = nullptr;
    QMenu* menu5 = nullptr; // 打印报表
    QAction* menum = nullptr;
    QAction* menu34 = nullptr;
    QAction* menud = nullptr;
    QAction* menuStat = nullptr;       // 成绩统计
    QAction* menuTranscript = nullptr; // 成绩单
    QAction* menu6 = nullptr; // 关于
    QAction* menu7 = nullptr; // 退出
    QLabel* Image1 = nullptr;

protected:
    void Form_QueryUnload(QCloseEvent* event) override;

private slots:
    void menua_Click();
    void menub_Click();
    void menuc_Click();
    void menu8_Click();
    void menuh_Click();
    void menuImport_Click();
    void menuSchool_Click();
    void menu2_Click();
    void menuaddG_Click();
    void menuClassG_Click();
    void menuaddC_Click();
    void menuInput_Click();
    void menug_Click();
    void menu4a_Click();
    void menum_Click();
    void menu34_Click();
    void menud_Click();
    void menuStat_Click();
    void menuTranscript_Click();
    void menu6_Click();
    void menu7_Click();

private:
    void buildMenus();
    // The day's backup and 备份数据库, stopped with this window.
    BackupRunner* m_backups = nullptr;
};

} // namespace app
