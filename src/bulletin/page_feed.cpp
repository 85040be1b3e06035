// The web page made beside its bulletin: by the thread that writes the
// bulletin for a small one, by helper threads for a large one (see PageFeed).

#include "bulletin/page_feed.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace quelt::bulletin {

namespace {

// The bytes that the run's own thread makes into the page before the helpers
// take over: as many as a bulletin of some ten thousand lines has, which
// takes the run's thread about a millisecond. A smaller bulletin is done
// before helpers would have started.
constexpr std::size_t kBytesAlone = std::size_t{1} * 1024 * 1024;
constexpr std::size_t kByteBlockBytes = 256 * 1024;
// Blocks in turn between the run's thread and the helper.
constexpr std::size_t kBlocksInTurn = 4;

struct ByteBlock {
    std::array<char, kByteBlockBytes> bytes;
    std::size_t length = 0;
};

}  // namespace

// Blocks of the bulletin's bytes passed from the thread that writes the
// bulletin to the helper, in order, a few in turn: the writer waits while all
// are full, the helper while none is. Stopping wakes both for good.
struct PageFeed::Helpers {
    std::array<ByteBlock, kBlocksInTurn> blocks;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t head = 0;    // the next block for the helper
    std::size_t tail = 0;    // the block that the writer fills
    std::size_t passed = 0;  // passed to the helper and not yet played
    bool filling = false;    // the writer has the tail block
    bool closed = false;     // no block comes after those passed
    bool stopped = false;
    std::thread thread;

    // The page's writes, by a thread of their own: the piece of markup
    // handed on last is written while the helper makes the next one.
    std::string_view piece;
    bool piece_given = false;  // until it is written
    bool writes_end = false;
    std::thread writer;

    // The writer's side: the block to fill, once it is free.
    ByteBlock& Free() {
        std::unique_lock<std::mutex> lock(mutex);
        if (!filling) {
            changed.wait(lock, [this] { return passed < kBlocksInTurn || stopped; });
            filling = true;
            blocks[tail].length = 0;
        }
        return blocks[tail];
    }
    void Pass() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            if (!filling || stopped) {
                return;
            }
            filling = false;
            tail = (tail + 1) % kBlocksInTurn;
            ++passed;
        }
        changed.notify_all();
    }
    void Close() {
        Pass();
        {
            const std::lock_guard<std::mutex> lock(mutex);
            closed = true;
        }
        changed.notify_all();
    }
    void Stop() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            stopped = true;
            writes_end = true;
        }
        changed.notify_all();
    }

    // The helper's side of the writes: hands a piece on once the one before
    // it is written; false when the writes have ended.
    bool GiveToWrite(std::string_view markup) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !piece_given || writes_end; });
        if (writes_end) {
            return false;
        }
        piece = markup;
        piece_given = true;
        lock.unlock();
        changed.notify_all();
        return true;
    }
    // Waits until every piece handed on is written, and ends the writes.
    void EndWrites() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !piece_given || writes_end; });
        writes_end = true;
        lock.unlock();
        changed.notify_all();
    }
    // The writer's side: the next piece; false once the writes have ended.
    bool NextToWrite(std::string_view& markup) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return piece_given || writes_end; });
        if (!piece_given) {
            return false;
        }
        markup = piece;
        return true;
    }
    void Written() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            piece_given = false;
        }
        changed.notify_all();
    }

    // The helper's side: the next block passed; null once every one is played
    // after Close, or at Stop.
    const ByteBlock* Next() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return passed > 0 || closed || stopped; });
        return stopped || passed == 0 ? nullptr : &blocks[head];
    }
    void Played() {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            head = (head + 1) % kBlocksInTurn;
            --passed;
        }
        changed.notify_all();
    }
    bool Stopped() {
        const std::lock_guard<std::mutex> lock(mutex);
        return stopped;
    }
};

PageFeed::PageFeed(const screen::CodePage& code_page, const PageHeading& heading,
                   files::BulletinFile& page)
    : page_(page),
      writer_(code_page, heading, [this](std::string_view markup) { WriteMarkup(markup); }) {}

PageFeed::~PageFeed() {
    if (helpers_ != nullptr) {
        helpers_->Stop();
        for (std::thread* thread : {&helpers_->thread, &helpers_->writer}) {
            if (thread->joinable()) {
                thread->join();
            }
        }
    }
}

void PageFeed::WriteMarkup(std::string_view markup) {
    if (helpers_ != nullptr && helpers_->writer.joinable()) {
        helpers_->GiveToWrite(markup);
        return;
    }
    WritePiece(markup);
}

void PageFeed::WritePiece(std::string_view markup) {
    if (outcome_.code != 0) {
        return;  // nothing is written after a failure
    }
    if (const files::FileCode code = page_.Write(markup.data(), markup.size()); code != 0) {
        outcome_ = PageOutcome{code, errno, false};
    }
}

void PageFeed::WritePassedPieces() {
    Helpers& helpers = *helpers_;
    std::string_view markup;
    while (helpers.NextToWrite(markup)) {
        WritePiece(markup);
        helpers.Written();
    }
}

void PageFeed::FinishPage() {
    writer_.Finish();
    if (helpers_ != nullptr && helpers_->writer.joinable()) {
        helpers_->EndWrites();
    }
    if (outcome_.code != 0) {
        return;
    }
    if (const files::FileCode code = page_.Finish(); code != 0) {
        outcome_ = PageOutcome{code, errno, true};
    }
}

void PageFeed::MakeTheRest() {
    const screen::Page& page = screen_.page();
    for (int row = page.ScreenTop(); row < screen_.RowsUsed(); ++row) {
        writer_.TakeRow(screen_.Row(row));
    }
    FinishPage();
}

void PageFeed::Feed(std::string_view bytes) {
    if (ended_ || bytes.empty()) {
        return;
    }
    if (helpers_ == nullptr) {
        bytes_fed_ += bytes.size();
        if (bytes_fed_ > kBytesAlone && !helper_failed_) {
            StartHelper();
        }
        if (helpers_ == nullptr) {
            screen_.Feed(bytes);
            return;
        }
    }
    Helpers& helpers = *helpers_;
    while (!bytes.empty()) {
        ByteBlock& block = helpers.Free();
        const std::size_t part = std::min(bytes.size(), block.bytes.size() - block.length);
        std::memcpy(block.bytes.data() + block.length, bytes.data(), part);
        block.length += part;
        bytes.remove_prefix(part);
        if (block.length == block.bytes.size()) {
            helpers.Pass();
        }
    }
}

void PageFeed::StartHelper() {
    try {
        helpers_ = std::unique_ptr<Helpers>(new Helpers);
    } catch (const std::bad_alloc&) {
        helper_failed_ = true;
        return;
    }
    // The writing helper first, so that the one that plays the bytes finds
    // it there; without it, the one that plays them writes the page itself.
    try {
        helpers_->writer = files::StartHelperThread([this] { WritePassedPieces(); });
    } catch (const std::system_error&) {
    }
    try {
        helpers_->thread = files::StartHelperThread([this] { PlayPassedBytes(); });
        helped_ = true;
    } catch (const std::system_error&) {
        // Without a helper the page is made here, as before.
        helpers_->Stop();
        if (helpers_->writer.joinable()) {
            helpers_->writer.join();
        }
        helpers_.reset();
        helper_failed_ = true;
    }
}

void PageFeed::PlayPassedBytes() {
    Helpers& helpers = *helpers_;
    while (const ByteBlock* block = helpers.Next()) {
        screen_.Feed(std::string_view(block->bytes.data(), block->length));
        helpers.Played();
    }
    if (!helpers.Stopped()) {
        MakeTheRest();
    }
}

void PageFeed::End() {
    if (ended_) {
        return;
    }
    ended_ = true;
    if (helpers_ == nullptr) {
        MakeTheRest();
        return;
    }
    helpers_->Close();
}

PageOutcome PageFeed::Wait() {
    End();
    if (helpers_ != nullptr) {
        helpers_->thread.join();
        if (helpers_->writer.joinable()) {
            helpers_->EndWrites();
            helpers_->writer.join();
        }
        helpers_.reset();
    }
    return outcome_;
}

}  // namespace quelt::bulletin
