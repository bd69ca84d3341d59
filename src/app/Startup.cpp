#include "app/Startup.h"

#include "auth/DlgLogin.h"
#include "platform/Forms.h"
#include "session/ModuleMain.h"

namespace app {

void Main() {
    session::ResetSharedState();
    platform::Forms::instance().show<auth::DlgLogin>();
}

} // namespace app
