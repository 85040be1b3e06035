// The actions that a fatal end of the process runs.

#include "base/fatal_actions.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace quelt {

namespace {

std::array<std::atomic<FatalSignalAction>, kMaxFatalSignalActions> actions{};
std::atomic<int> actions_added{0};
std::atomic<bool> actions_ran{false};

}  // namespace

void AddFatalSignalAction(FatalSignalAction action) {
    const int slot = actions_added.fetch_add(1);
    if (slot >= kMaxFatalSignalActions) {
        std::abort();
    }
    actions[static_cast<std::size_t>(slot)].store(action);
}

void RunFatalSignalActions() {
    if (actions_ran.exchange(true)) {
        return;
    }
    const int count = actions_added.load();
    for (int slot = 0; slot < count && slot < kMaxFatalSignalActions; ++slot) {
        const FatalSignalAction action = actions[static_cast<std::size_t>(slot)].load();
        if (action != nullptr) {
            action();
        }
    }
}

}  // namespace quelt
