#pragma once

#include "data/Connection.h"
#include "data/Query.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

// What every form shares: the one database connection, the user class and the current query
// of the two query forms.
namespace session {

// The 16-bit Boolean of the shared flags.
constexpr qint16 VbTrue = -1;
constexpr qint16 VbFalse = 0;

// None until the sign-in opens it; closed and set to none when the main window closes.
extern std::unique_ptr<data::Connection> DbConnection;
extern qint16 IsSuperUser;
extern data::Query QueryText;

// The connection text of the forms' data controls and, with one more ";", of the reports.
inline const QString DataControlConnectionText = QStringLiteral(
    "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=db5.mdb;Persist Security Info=False");

QString AddBackslash(const QString& text);
// The directory that holds the executable, where db5.mdb lives.
QString ExecutableDirectory();
// "DRIVER={Microsoft Access Driver (*.mdb)};DBQ=db5.MDB;DefaultDir=<dir>\;UID=;PWD=;"
QString RuntimeConnectionText();
// The error list a failed open reports: "number:description" followed by CR LF for each error,
// in order; the empty text when there is none.
QString ErrorList(const QList<data::ErrorItem>& errors);
// Replaces DbConnection with a new connection and opens it: "OK", or the error list
// "number:description" CR LF per error.
QString OpenDatabase();
// The shared connection for a form's own queries; throws DbError when there is none (a handler
// that runs after the main window closed it).
data::Connection& Db();
// Closes DbConnection if it is open and sets it to none.
void CloseDbConnection();
// Resets the shared state as the program's start does.
void ResetSharedState();

// A successful sign-in loads the main window. The sign-in sits below the main window, which
// knows every form, so the main window tells the shared state how to show it (FrmMain.cpp, as
// the program loads). Answers true, for use in a static's initialiser.
bool SetMainWindowOpener(std::function<void()> opener);
// Loads and shows the main window through the opener it set; nothing without one.
void ShowMainWindow();
// What follows every successful sign-in once the main window shows (the day's automatic
// backup), set by the main window as the opener is; SignedIn runs it, nothing without one.
bool SetSignedInHandler(std::function<void()> handler);
void SignedIn();
// The change history of one student's grade in one course (修改记录), which the grade forms
// offer on a grade; the main window, which knows the history's form, sets how it shows.
bool SetHistoryOpener(std::function<void(const QString& student, const QString& course)> opener);
void ShowGradeHistory(const QString& student, const QString& course);
// 打印登分表 of 按班级录入成绩: a class's students (学号, 名字) for a course, shown in the
// reports' preview, which the main window knows. False when nothing is set to show it.
using GradeSheetStudents = QList<std::pair<QString, QString>>;
bool SetGradeSheetPrinter(std::function<void(const QString& course, const QString& className,
                                             const GradeSheetStudents& students)>
                              printer);
bool PrintGradeSheet(const QString& course, const QString& className,
                     const GradeSheetStudents& students);

} // namespace session
