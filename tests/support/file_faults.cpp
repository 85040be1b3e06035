#include "support/file_faults.h"

#include <utility>

namespace quelt::testing {

FileFaults::FileFaults() : calls_(files::HostCalls()) {
    files::ForEachCall(calls_, [this](std::string_view name, auto& call) {
        if (!call) {
            return;  // a call that the host does not offer stays absent
        }
        call = [this, name, made = call](auto&&... arguments) -> int {
            if (const int error = Count(name); error != 0) {
                if (name == "close") {
                    // A close that fails has still released the handle, as the
                    // host's own does.
                    made(arguments...);
                }
                return error;
            }
            return made(std::forward<decltype(arguments)>(arguments)...);
        };
    });
}

FileFaults& FileFaults::FailCall(std::uint64_t call, int error) {
    failures_.push_back(Failure{std::string(), call, error});
    return *this;
}

FileFaults& FileFaults::FailNamed(std::string_view name, int error, std::uint64_t nth) {
    failures_.push_back(Failure{std::string(name), nth, error});
    return *this;
}

void FileFaults::Reset() {
    failures_.clear();
    count_ = 0;
    counts_.clear();
}

std::uint64_t FileFaults::CountOf(std::string_view name) const {
    const auto found = counts_.find(name);
    return found == counts_.end() ? 0 : found->second;
}

int FileFaults::Count(std::string_view name) {
    ++count_;
    const auto found = counts_.try_emplace(std::string(name), 0).first;
    const std::uint64_t of_name = ++found->second;
    for (const Failure& failure : failures_) {
        if (failure.name.empty() ? failure.nth == count_
                                 : failure.name == name && failure.nth == of_name) {
            return failure.error;
        }
    }
    return 0;
}

}  // namespace quelt::testing
