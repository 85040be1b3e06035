#include "support/file_faults.h"

#include <algorithm>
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
    // The full disk comes before the calls are counted: a write that it
    // refuses never reaches the disk, as the host's own would not.
    const files::FileCalls counted = calls_;
    calls_.create_new = [this, made = counted.create_new](files::Handle directory,
                                                          const std::string& name,
                                                          files::Handle& handle) {
        const int error = made(directory, name, handle);
        if (error == 0) {
            written_[handle] = 0;
        }
        return error;
    };
    calls_.write = [this, made = counted.write](files::Handle handle, const void* data,
                                                std::size_t count, std::size_t& written) {
        written = 0;
        if (const int full = RoomFor(handle, count); full != 0) {
            return full;
        }
        const int error = made(handle, data, count, written);
        Wrote(handle, written);
        return error;
    };
    if (calls_.write_two) {
        calls_.write_two = [this, made = counted.write_two, write = counted.write](
                               files::Handle handle, const void* first, std::size_t first_count,
                               const void* second, std::size_t second_count, std::size_t& written) {
            written = 0;
            std::size_t count = first_count + second_count;
            if (const int full = RoomFor(handle, count); full != 0) {
                return full;
            }
            // Cut short where the disk fills: within the first piece, or the second.
            const int error = count <= first_count ? write(handle, first, count, written)
                                                   : made(handle, first, first_count, second,
                                                          count - first_count, written);
            Wrote(handle, written);
            return error;
        };
    }
}

FileFaults& FileFaults::FailWritesAfter(std::uint64_t bytes, int error) {
    write_limit_bytes_ = bytes;
    write_error_ = error;
    return *this;
}

int FileFaults::RoomFor(files::Handle handle, std::size_t& count) const {
    const auto file = written_.find(handle);
    if (!write_limit_bytes_ || file == written_.end()) {
        return 0;
    }
    const std::uint64_t room =
        file->second >= *write_limit_bytes_ ? 0 : *write_limit_bytes_ - file->second;
    if (room == 0) {
        return write_error_;
    }
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, room));
    return 0;
}

void FileFaults::Wrote(files::Handle handle, std::size_t written) {
    if (const auto file = written_.find(handle); file != written_.end()) {
        file->second += written;
    }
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
    write_limit_bytes_.reset();
    write_error_ = 0;
    written_.clear();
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
