#pragma once

namespace app {

// How often start-up asks for the server's password before it gives up.
constexpr int ServerPasswordAttempts = 3;

// When taruvio.conf names a server whose password neither the password file nor this run has,
// asks the clerk for it (DlgServerPassword) until the server takes it, and keeps it in memory
// for every later connection; a refused one is asked again, up to ServerPasswordAttempts times.
// False when start-up must end: the clerk cancelled, the password was refused every time, or
// the server cannot be reached (the error list then shown as the sign-in shows it). True at
// once without a server, or when nothing needs asking.
bool ServerPasswordAtHand();

// The program's start: resets the shared state, makes sure a server's password is at hand,
// and shows the sign-in dialog, whose load opens the database (and unloads the dialog again
// when it cannot). From then on the forms drive the program, which ends when none is left
// loaded.
void Main();

} // namespace app
