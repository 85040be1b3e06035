// Files opened for reading only, read in blocks through a buffer of their own.

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/break_request.h"
#include "files/files.h"
#include "files/host_calls.h"
#include "files/internal.h"

namespace quelt::files {

namespace {

constexpr std::size_t kReadBlockBytes = 256 * 1024;

}  // namespace

struct InputFile::Impl {
    Handle handle = kNoHandle;
    std::string path;         // as the run names it, once opened
    std::string explanation;  // what a refused file is
    const FileCalls* calls = nullptr;
    // Made at the first small read, no larger than the file needs (templates
    // are small; records are read straight into the caller's buffer).
    std::unique_ptr<char[]> block;
    std::size_t block_bytes = 0;
    std::uint64_t size_at_open = 0;  // the file's size when it was opened
    std::size_t position = 0;        // next unread byte of the block
    std::size_t filled = 0;          // bytes of the block that hold file data
    // The file's offset: only these reads move it.
    std::uint64_t offset = 0;

    // One read call; an interrupted one is made again unless a break request
    // is waiting, which ends the read with the interruption.
    int ReadOnce(char* into, std::size_t count, std::size_t& got) {
        for (;;) {
            got = 0;
            const int error = calls->read(handle, into, count, got);
            offset += got;
            if (error == 0 || KindOf(error) != ErrorKind::kInterrupted || BreakRequested()) {
                return error;
            }
        }
    }

    // Reads the next block; `filled` is 0 at the end of the file.
    int Refill() {
        position = 0;
        filled = 0;
        if (!block) {
            // One byte more than the file held, so that the end shows in one read.
            block_bytes = static_cast<std::size_t>(
                std::clamp<std::uint64_t>(size_at_open + 1, 4096, kReadBlockBytes));
            // Left uninitialized, as every byte is read before it is used (the
            // standard library of the BSDs and macOS lacks make_unique_for_overwrite).
            block.reset(new char[block_bytes]);
        }
        return ReadOnce(block.get(), block_bytes, filled);
    }
};

// Made and destroyed where Impl is known, so that impl_ can delete it.
InputFile::InputFile() = default;

InputFile::~InputFile() {
    if (impl_ != nullptr && impl_->handle != kNoHandle) {
        HostCalls().close(impl_->handle);
    }
}

FileCode InputFile::Open(const HostFileSystem& files, std::string_view path_text) {
    if (impl_ != nullptr && impl_->handle != kNoHandle) {
        return CodeForErrno(host::kBusy);
    }
    if (impl_ == nullptr) {
        impl_ = std::make_unique<Impl>();
    }
    impl_->explanation.clear();
    const FileCalls& calls = CallsOf(files);
    const std::optional<std::string> path = SystemPath(files, path_text);
    if (!path) {
        return WithoutHostError(kPathNotFoundCode);
    }
    Status status;
    // A FIFO or a device would make the open or the reads wait for a writer
    // that may never come: only regular files are opened, and the open itself
    // never waits. Where opening never waits, the opened file says what it is.
    if (host::kLookBeforeOpening && calls.status(*path, true, status) == 0 &&
        status.kind != Kind::kRegular) {
        impl_->explanation = NotARegularFile(status.kind);
        return WithoutHostError(kAccessDeniedCode);
    }
    Handle handle = kNoHandle;
    int error = 0;
    do {
        error = calls.open_read(*path, handle);
    } while (error != 0 && KindOf(error) == ErrorKind::kInterrupted && !BreakRequested());
    if (error != 0) {
        return CodeForPathError(error, *path);
    }
    if (const int looked = calls.status_of(handle, status); looked != 0) {
        HostCalls().close(handle);
        return CodeForErrno(looked);
    }
    if (status.kind != Kind::kRegular) {
        HostCalls().close(handle);
        impl_->explanation = NotARegularFile(status.kind);
        return WithoutHostError(kAccessDeniedCode);
    }
    impl_->handle = handle;
    impl_->path = ShownPath(path_text, *path);
    impl_->calls = &calls;
    impl_->size_at_open = status.size;
    impl_->offset = 0;
    impl_->position = 0;
    impl_->filled = 0;
    return 0;
}

std::string_view InputFile::Path() const {
    return impl_ == nullptr ? std::string_view() : std::string_view(impl_->path);
}

std::string_view InputFile::Explanation() const {
    return impl_ == nullptr ? std::string_view() : std::string_view(impl_->explanation);
}

std::uint64_t InputFile::Size() const {
    return impl_ == nullptr ? 0 : impl_->size_at_open;
}

FileCode InputFile::Read(void* buffer, std::size_t count, std::size_t& got) {
    got = 0;
    if (impl_ == nullptr || impl_->handle == kNoHandle) {
        return WithoutHostError(kNotOpenCode);
    }
    char* out = static_cast<char*>(buffer);
    while (got < count) {
        if (impl_->position == impl_->filled && count - got >= kReadBlockBytes / 2) {
            // A large read goes straight into the caller's buffer: passing it
            // through the block would copy every byte twice.
            std::size_t part = 0;
            if (const int error = impl_->ReadOnce(out + got, count - got, part); error != 0) {
                return CodeForErrno(error);
            }
            if (part == 0) {
                break;
            }
            got += part;
            continue;
        }
        if (impl_->position == impl_->filled) {
            if (const int error = impl_->Refill(); error != 0) {
                return CodeForErrno(error);
            }
            if (impl_->filled == 0) {
                break;
            }
        }
        const std::size_t part = std::min(count - got, impl_->filled - impl_->position);
        std::memcpy(out + got, impl_->block.get() + impl_->position, part);
        impl_->position += part;
        got += part;
    }
    return 0;
}

FileCode InputFile::AtEnd(bool& at_end) {
    at_end = true;
    if (impl_ == nullptr || impl_->handle == kNoHandle) {
        return WithoutHostError(kNotOpenCode);
    }
    if (impl_->position < impl_->filled) {
        at_end = false;
        return 0;
    }
    // With nothing buffered, a regular file is at its end when the offset has
    // reached its size: asking that way keeps the next large read going
    // straight into the caller's buffer.
    Status status;
    if (impl_->calls->status_of(impl_->handle, status) == 0 && status.kind == Kind::kRegular) {
        at_end = impl_->offset >= status.size;
        return 0;
    }
    if (const int error = impl_->Refill(); error != 0) {
        return CodeForErrno(error);
    }
    at_end = impl_->filled == 0;
    return 0;
}

FileCode InputFile::Close() {
    if (impl_ == nullptr || impl_->handle == kNoHandle) {
        return WithoutHostError(kNotOpenCode);
    }
    const int error = impl_->calls->close(impl_->handle);
    impl_->handle = kNoHandle;
    return CodeForErrno(error);
}

}  // namespace quelt::files
