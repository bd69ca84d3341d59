#include "data/BeforeWrite.h"

#include <utility>

namespace data {

namespace {
std::function<void()>& pending() {
    static std::function<void()> action;
    return action;
}
} // namespace

void runBeforeNextWriteForTests(std::function<void()> action) {
    pending() = std::move(action);
}

void beforeWrite() {
    // Taken out first: the action may itself write through the data layer.
    std::function<void()> action = std::exchange(pending(), nullptr);
    if (action)
        action();
}

} // namespace data
