#include "app/Startup.h"

#include "app/ModuleMain.h"
#include "auth/DlgLogin.h"
#include "platform/Forms.h"

namespace app {

void Main() {
    ResetSharedState();
    platform::Forms::instance().show<auth::DlgLogin>();
}

} // namespace app
