/*
 * Keeps the session's shared state, namely one database connection, a super-user flag and a query,
 * and links windows through registered callbacks. OpenDatabase fills the connection, Db hands it
 * out and CloseDbConnection drops it together with the sign-in made on it. The Set functions store
 * a callback that the matching Show, Print or SignedIn function later runs, so callers need not
 * know the window behind it. A callback not yet registered makes the call do nothing.
 */
#include "session/ModuleMain.h"

#include "data/ConnectionText.h"
#include "pgsql/ServerSignIn.h"

namespace session {

std::unique_ptr<data::Connection> DbConnection;
qint16 IsSuperUser = VbFalse;
data::Query QueryText;

QString AddBackslash(const QString& text) {
    if (text.endsWith(QLatin1Char('\\')))
        return text;
    return text + QLatin1Char('\\');
}

QString ExecutableDirectory() {
    return data::databaseDirectory();
}

QString RuntimeConnectionText() {
    return QStringLiteral("DRIVER={Microsoft Access Driver (*.mdb)};") +
           QStringLiteral("DBQ=db5.MDB;") + QStringLiteral("DefaultDir=") +
           AddBackslash(ExecutableDirectory()) + QStringLiteral(";") + QStringLiteral("UID=;PWD=;");
}

// Joins the errors in list order as number:description, each ended by CR LF, so error 7 with text
// abc gives 7:abc and a line break. No errors give an empty string.
QString ErrorList(const QList<data::ErrorItem>& errors) {
    QString list;
    for (const data::ErrorItem& error : errors)
        list += QString::number(error.number) + QLatin1Char(':') + error.description +
                QStringLiteral("\r\n");
    return list;
}

// Returns OK or the error list, so callers must compare the text; a DbError does not leave this
// function.
QString OpenDatabase() {
    DbConnection = std::make_unique<data::Connection>();
    try {
        DbConnection->setCursorLocation(data::CursorLocation::Client);
        DbConnection->setConnectionString(RuntimeConnectionText());
        DbConnection->open();
        return QStringLiteral("OK");
    } catch (const data::DbError&) {
        // The errors are read from the connection itself, so the object is kept after a failed
        // open.
        return ErrorList(DbConnection->errors());
    }
}

// Throws only when no connection object exists. After a failed OpenDatabase one does, so a
// returned reference does not prove the database is open.
data::Connection& Db() {
    if (!DbConnection)
        throw data::DbError(data::ErrorCode::Misuse, QStringLiteral("数据库连接没有打开。"));
    return *DbConnection;
}

void CloseDbConnection() {
    // A super user's sign-in on a server lasts as long as the connection it was made on.
    data::accounts::forgetSignIn();
    if (DbConnection && DbConnection->isOpen())
        DbConnection->close();
    // From here Db throws until OpenDatabase runs again.
    DbConnection.reset();
}

void ResetSharedState() {
    QueryText = data::Query(QStringLiteral("SELECT * FROM 学生"));
    IsSuperUser = VbFalse;
}

namespace {
// A function's own static: the main window registers itself while statics are initialised,
// in whatever order the linker put the files.
std::function<void()>& mainWindowOpener() {
    static std::function<void()> opener;
    return opener;
}
} // namespace

// The constant true lets a static's initialiser make the registration. A later call replaces the
// earlier opener.
bool SetMainWindowOpener(std::function<void()> opener) {
    mainWindowOpener() = std::move(opener);
    return true;
}

void ShowMainWindow() {
    if (mainWindowOpener())
        mainWindowOpener()();
}

namespace {
std::function<void()>& signedInHandler() {
    static std::function<void()> handler;
    return handler;
}
} // namespace

bool SetSignedInHandler(std::function<void()> handler) {
    signedInHandler() = std::move(handler);
    return true;
}

namespace {
std::function<void(const QString&, const QString&)>& historyOpener() {
    static std::function<void(const QString&, const QString&)> opener;
    return opener;
}
} // namespace

bool SetHistoryOpener(std::function<void(const QString& student, const QString& course)> opener) {
    historyOpener() = std::move(opener);
    return true;
}

void ShowGradeHistory(const QString& student, const QString& course) {
    if (historyOpener())
        historyOpener()(student, course);
}

namespace {
std::function<void(const QString&, const QString&, const GradeSheetStudents&)>&
gradeSheetPrinter() {
    static std::function<void(const QString&, const QString&, const GradeSheetStudents&)> printer;
    return printer;
}
} // namespace

bool SetGradeSheetPrinter(std::function<void(const QString& course, const QString& className,
                                             const GradeSheetStudents& students)>
                              printer) {
    gradeSheetPrinter() = std::move(printer);
    return true;
}

// False means no printer is registered; true means one was called, not that it succeeded.
bool PrintGradeSheet(const QString& course, const QString& className,
                     const GradeSheetStudents& students) {
    if (!gradeSheetPrinter())
        return false;
    gradeSheetPrinter()(course, className, students);
    return true;
}

void SignedIn() {
    if (signedInHandler())
        signedInHandler()();
}

} // namespace session
