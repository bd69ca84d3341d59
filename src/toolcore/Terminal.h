#pragma once

#include <QString>

#include <optional>

namespace admin {

bool standardInputIsTerminal();

// Shows prompt on standard error and reads one line from the terminal on standard input with
// its echo turned off; the echo comes back also when the operator interrupts with Ctrl+C.
// Nothing on end of input or when standard input is no terminal.
std::optional<QString> readHiddenLine(const QString& prompt);

// One line of standard input without its line end, for scripts; nothing on empty input.
std::optional<QString> readStandardInputLine();

// Overwrites a text that held a password before it is released.
void wipe(QString& text);

} // namespace admin
