// One buffer queued and one being written at a time: the converting thread
// waits only when it has filled a third before the disk took the first.
#include "convert/files/write_behind.h"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "convert/report/error.h"

namespace pcxflt::convert {

WriteBehind::WriteBehind(FILE* file, std::string name) : file_(file), name_(std::move(name)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: hand_over writes each buffer itself.
    }
}

WriteBehind::~WriteBehind() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void WriteBehind::throw_if_failed() const {
    if (error_ != 0) throw ToolError(name_, std::string("write failed: ") + std::strerror(error_));
}

void WriteBehind::write_now(const std::vector<uint8_t>& buffer, size_t used) {
    if (error_ == 0 && used > 0 && std::fwrite(buffer.data(), 1, used, file_) != used) {
        error_ = errno != 0 ? errno : EIO;
    }
}

std::vector<uint8_t> WriteBehind::hand_over(std::vector<uint8_t> full, size_t used) {
    const size_t size = full.size();
    if (!thread_.joinable()) {
        write_now(full, used);
        throw_if_failed();
        return full;
    }
    std::vector<uint8_t> next;
    {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return !hasQueued_ || error_ != 0; });
        throw_if_failed();
        queued_ = std::move(full);
        queuedBytes_ = used;
        hasQueued_ = true;
        next = std::move(spare_);
        spare_.clear();
    }
    changed_.notify_all();
    // Until the thread has written one, a new buffer; then they circulate.
    next.resize(size);
    return next;
}

void WriteBehind::finish() {
    if (!thread_.joinable()) {
        throw_if_failed();
        return;
    }
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [this] { return (!hasQueued_ && !writing_) || error_ != 0; });
    throw_if_failed();
}

void WriteBehind::run() noexcept {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [this] { return hasQueued_ || stop_; });
        if (stop_) return;
        std::vector<uint8_t> buffer = std::move(queued_);
        const size_t used = queuedBytes_;
        // After a failed write nothing more is written: the output is lost.
        const bool skip = error_ != 0;
        hasQueued_ = false;
        writing_ = true;
        hold.unlock();
        changed_.notify_all();  // room for the next buffer
        int failed = 0;
        if (!skip && used > 0 && std::fwrite(buffer.data(), 1, used, file_) != used) {
            failed = errno != 0 ? errno : EIO;
        }
        hold.lock();
        if (failed != 0 && error_ == 0) error_ = failed;
        writing_ = false;
        if (spare_.empty()) spare_ = std::move(buffer);
        changed_.notify_all();
    }
}

}  // namespace pcxflt::convert
