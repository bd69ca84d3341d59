#pragma once

namespace app {

// The program's start: resets the shared state and shows the sign-in dialog, whose load opens
// the database (and unloads the dialog again when it cannot). From then on the forms drive the
// program, which ends when none is left loaded.
void Main();

} // namespace app
