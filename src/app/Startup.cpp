#include "app/Startup.h"

#include "auth/DlgLogin.h"
#include "auth/DlgServerPassword.h"
#include "data/Connection.h"
#include "pgsql/ServerConfig.h"
#include "platform/Forms.h"
#include "platform/MessageBox.h"
#include "session/ModuleMain.h"

#include <QCoreApplication>

#include <optional>

namespace app {

namespace {

// Overwrites a password's characters where no other copy shares them, then empties it.
void wipe(QString& password) {
    if (password.isDetached())
        password.fill(QChar(u'\0'));
    password = QString();
}

void showOpenErrors(const data::Connection& connection) {
    platform::MsgBox(session::ErrorList(connection.errors()), platform::Buttons::Ok,
                     platform::Icon::None, QStringLiteral("错误！"));
}

// Tries the server with the password at hand (the password file's, or the one in memory).
bool opens(data::Connection& probe, const data::ServerConfig& server) {
    try {
        probe.openServer(server);
        probe.close();
        return true;
    } catch (const data::DbError&) {
        return false;
    }
}

} // namespace

bool ServerPasswordAtHand() {
    std::optional<data::ServerConfig> server;
    try {
        server = data::currentServerConfig();
    } catch (const data::DbError&) {
        return true; // the sign-in's open reports the file's fault in its error list
    }
    if (!server || !data::serverPassword().isEmpty())
        return true;
    data::Connection probe;
    if (opens(probe, *server))
        return true;
    if (probe.passwordFault() != data::PasswordFault::Wanted) {
        // The server cannot be reached, or refused the password file's password: the sign-in
        // would only wait for the same answer again.
        showOpenErrors(probe);
        return false;
    }
    // A password file libpq passed over (open to others, not a plain file, or named by
    // PGPASSFILE and not there) is why the clerk is asked: the dialog says so from the start.
    const data::PasswordFile file = data::passwordFile();
    QString notice = file.state == data::PasswordFile::State::Missing && !file.named
                         ? QString()
                         : data::passwordFileIgnored(file);
    for (int attempt = 1; attempt <= ServerPasswordAttempts; ++attempt) {
        std::optional<QString> typed =
            auth::DlgServerPassword::ask(server->user, server->url(), notice);
        if (!typed)
            return false;
        data::setServerPassword(*typed);
        const bool opened = opens(probe, *server);
        if (opened)
            return true; // kept in memory for every connection of this run
        data::clearServerPassword();
        wipe(*typed);
        if (probe.passwordFault() != data::PasswordFault::Refused) {
            showOpenErrors(probe);
            return false;
        }
        const int left = ServerPasswordAttempts - attempt;
        notice = QStringLiteral("数据库服务器拒绝了这个密码。请重新输入(还可以再试 %1 次)。")
                     .arg(left);
    }
    showOpenErrors(probe);
    return false;
}

void Main() {
    session::ResetSharedState();
    // Forget the typed password as the program ends, not only when the process's memory goes.
    static const bool forgetsAtQuit = [] {
        if (QCoreApplication* application = QCoreApplication::instance())
            QObject::connect(application, &QCoreApplication::aboutToQuit,
                             [] { data::clearServerPassword(); });
        return true;
    }();
    Q_UNUSED(forgetsAtQuit);
    if (!ServerPasswordAtHand()) {
        // No form opens: the program ends the way it does when the sign-in cannot open the
        // database, as if its last form had unloaded.
        QMetaObject::invokeMethod(&platform::Forms::instance(),
                                  &platform::Forms::lastFormUnloaded, Qt::QueuedConnection);
        return;
    }
    platform::Forms::instance().show<auth::DlgLogin>();
}

} // namespace app
