#pragma once

#include <optional>

namespace app {

// The program has no options of its own; it answers only --help (-h) and --version (-v), before
// any window system is needed, so both work over ssh and in scripts. Returns the exit code when
// one of them was asked for; otherwise the program starts as usual (Qt takes its own options).
std::optional<int> AnswerCommandLine(int argc, char** argv, const char* version);

} // namespace app
