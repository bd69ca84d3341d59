#pragma once

#include <functional>

namespace data {

// Tests only: runs action once, just before the next statement that writes a record set's row
// (an append, a change or a delete), on the thread that writes. A test lets another clerk act
// there, between a form's look-up and its write, as a race between two offices would.
void runBeforeNextWriteForTests(std::function<void()> action);

// Called by the data layer before each such statement; runs the action set above, if any.
void beforeWrite();

} // namespace data
