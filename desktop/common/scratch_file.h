// A file without a name in any folder, for handing bytes that arrived in
// memory (a loader's increments, a Qt device) to the module, which reads
// and writes named files only, and for taking back what a save wrote. It
// lives in memory (memfd) and is reached by /proc/self/fd/N; where that
// cannot be had, a temporary file in $TMPDIR, removed at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pcxflt::desktop {

class ScratchFile {
  public:
    ScratchFile() = default;
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile();

    // Makes the file (empty). False, with the reason, when none can be had.
    [[nodiscard]] bool create(std::string* error);
    [[nodiscard]] bool ready() const { return fd_ >= 0; }

    // The name the module opens; valid while this object lives.
    [[nodiscard]] const std::string& name() const { return name_; }

    // Adds bytes at the end. False when the file would reach 2 GiB (the
    // format's offsets are 32-bit) or the write fails.
    [[nodiscard]] bool append(const void* bytes, size_t count, std::string* error);
    [[nodiscard]] uint64_t size() const { return size_; }

    // Reads `count` bytes at `offset`; returns how many were read.
    [[nodiscard]] size_t read_at(uint64_t offset, void* out, size_t count) const;

    // For a file whose bytes still arrive: makes it `length` bytes long to
    // whoever opens it, the bytes past size() reading as zeros until they
    // are appended (memfd and temporary files hold such a hole without
    // storage), so that a reader that takes its length once sees the whole
    // file. size() stays the bytes appended. False, with the reason, when
    // the file system refuses.
    [[nodiscard]] bool hold_length(uint64_t length, std::string* error);
    // Cuts the file back to size(), when no more bytes come. False, with
    // the reason, when the file system refuses.
    [[nodiscard]] bool cut_to_size(std::string* error);

    // The size as the file system has it now (after the module wrote to
    // it); not for a file whose length is held.
    [[nodiscard]] bool refresh_size();

  private:
    int fd_ = -1;
    std::string name_;
    bool inFolder_ = false;  // the fallback: a temporary file, removed with this object
    uint64_t size_ = 0;
};

// The largest file the format can address: offsets are 32-bit and signed.
inline constexpr uint64_t kMaxFileBytes = (uint64_t{1} << 31) - 1;

}  // namespace pcxflt::desktop
