// Writing an output's bytes on a thread of its own while the next ones are
// made. Writing 48 MB of PPM through the page cache costs a fifth of a
// conversion; done on the converting thread it adds straight to the time.
// Buffers are handed over whole and written in order; the converting
// thread fills another meanwhile.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pcxflt::convert {

class WriteBehind {
  public:
    // Writes to `file`; failures name `name`. Without a thread to be had,
    // each buffer is written when it is handed over.
    WriteBehind(FILE* file, std::string name);
    // Stops the thread; what is not yet written is dropped (the output is
    // being abandoned).
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // Queues the first `used` bytes of `full` and gives back a buffer of
    // the same size to fill. ToolError "write failed: ..." when an earlier
    // write failed.
    [[nodiscard]] std::vector<uint8_t> hand_over(std::vector<uint8_t> full, size_t used);

    // Waits until everything handed over is written; ToolError as above.
    void finish();

  private:
    void run() noexcept;
    void write_now(const std::vector<uint8_t>& buffer, size_t used);
    void throw_if_failed() const;

    FILE* file_;
    std::string name_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<uint8_t> queued_;  // waiting for the thread
    size_t queuedBytes_ = 0;
    bool hasQueued_ = false;
    bool writing_ = false;
    std::vector<uint8_t> spare_;  // written, ready to be filled again
    int error_ = 0;               // errno of the first failed write
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace pcxflt::convert
