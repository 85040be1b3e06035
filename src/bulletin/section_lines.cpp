// Writing the lines of a section: alone for a small section, with a helper
// thread for a large one (see SectionLines).

#include <cerrno>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "bulletin/sections.h"

namespace quelt::bulletin {

// What the run's thread and the helper share. The helper writes `given` to
// every bulletin of the section, in order, and stops at the first failure; the
// failure is kept until the run's thread looks, and nothing is written after it.
struct SectionLines::Handover {
    LineBlock spare;  // left unfilled until it takes its first lines
    std::mutex mutex;
    std::condition_variable given_changed;
    LineBlock* given = nullptr;  // the block being written, null once it is
    bool stopping = false;
    const files::BulletinFile* failed = nullptr;
    int failure_code = 0;
    int host_error = 0;
    std::thread thread;

    void Run(std::span<const SectionTarget> targets) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            given_changed.wait(lock, [this] { return given != nullptr || stopping; });
            if (given == nullptr) {
                return;
            }
            const LineBlock& block = *given;
            const bool failed_before = failed != nullptr;
            lock.unlock();
            const files::BulletinFile* failed_now = nullptr;
            int code = 0;
            int error = 0;
            for (const SectionTarget& target : targets) {
                if (failed_before) {
                    break;
                }
                code = target.bulletin->Write(block.bytes, block.length);
                if (code != 0) {
                    error = errno;
                    failed_now = target.bulletin;
                    break;
                }
            }
            lock.lock();
            if (failed_now != nullptr) {
                failed = failed_now;
                failure_code = code;
                host_error = error;
            }
            given = nullptr;
            given_changed.notify_all();
        }
    }
};

SectionLines::SectionLines(std::span<const SectionTarget> targets, FailureLocation write_check,
                           std::uint64_t data_bytes)
    : targets_(targets),
      write_check_(write_check),
      blocks_alone_(data_bytes >= kLargeDataFileBytes ? kBlocksAloneFromLargeFile : kBlocksAlone) {
    block_->Clear();
}

SectionLines::~SectionLines() {
    StopHelper();
}

void SectionLines::Finish() {
    if (block_->length > 0) {
        WriteBlock();
    }
    if (helper_ != nullptr) {
        WaitForHelper();
        StopHelper();
    }
}

void SectionLines::WriteBlock() {
    if (helper_ != nullptr || (blocks_written_ >= blocks_alone_ && StartHelper())) {
        HandOver(block_);
        return;
    }
    ++blocks_written_;
    for (const SectionTarget& target : targets_) {
        CheckFile(target.bulletin->Write(block_->bytes, block_->length), write_check_,
                  target.bulletin->Path());
    }
    block_->Clear();
}

bool SectionLines::StartHelper() {
    try {
        auto helper = std::unique_ptr<Handover>(new Handover);
        helper->spare.Clear();
        Handover& shared = *helper;
        const std::span<const SectionTarget> targets = targets_;
        shared.thread = files::StartHelperThread([&shared, targets] { shared.Run(targets); });
        helper_ = std::move(helper);
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::system_error&) {
    }
    // Without the memory or a thread, the section is written here as before,
    // and no helper is asked for again.
    blocks_alone_ = std::numeric_limits<int>::max();
    return false;
}

void SectionLines::HandOver(LineBlock* full) {
    WaitForHelper();
    {
        const std::lock_guard<std::mutex> lock(helper_->mutex);
        helper_->given = full;
    }
    helper_->given_changed.notify_all();
    // The other block was written by the helper before this one was handed over.
    block_ = full == &first_block_ ? &helper_->spare : &first_block_;
    block_->Clear();
}

void SectionLines::WaitForHelper() {
    std::unique_lock<std::mutex> lock(helper_->mutex);
    helper_->given_changed.wait(lock, [this] { return helper_->given == nullptr; });
    const files::BulletinFile* failed = helper_->failed;
    const int code = helper_->failure_code;
    const int host_error = helper_->host_error;
    lock.unlock();
    if (failed == nullptr) {
        // A break request is obeyed here as at every write.
        CheckFile(0, write_check_);
        return;
    }
    errno = host_error;
    CheckFile(code, write_check_, failed->Path());
}

std::string Counted(std::uint64_t count, std::string_view thing) {
    return std::to_string(count) + " " + std::string(thing) + (count == 1 ? "" : "s");
}

void SectionLines::StopHelper() {
    if (helper_ == nullptr || !helper_->thread.joinable()) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(helper_->mutex);
        helper_->given_changed.wait(lock, [this] { return helper_->given == nullptr; });
        helper_->stopping = true;
    }
    helper_->given_changed.notify_all();
    helper_->thread.join();
}

}  // namespace quelt::bulletin
