// A file without a name that holds the coded pages of a PDF until the
// document is written: the PDF's structure comes last, so every page's
// image data waits somewhere, and on disk it costs no memory. The file is
// made in $TMPDIR (or /tmp) with O_TMPFILE, so that it vanishes with the
// process however the process ends; where the filesystem cannot do that,
// it is unlinked as soon as it is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace pcxflt::convert {

class SpoolFile {
  public:
    // `name` (the output being made) is used in messages.
    explicit SpoolFile(std::string name);
    ~SpoolFile();
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;

    // Bytes written so far: where the next append starts.
    [[nodiscard]] uint64_t size() const { return size_; }
    void append(const uint8_t* data, size_t bytes);
    // Hands `bytes` bytes from `offset` to `out` as they lie in the file,
    // mapped rather than copied, in windows of up to 256 MiB.
    void send(uint64_t offset, uint64_t bytes,
              const std::function<void(const uint8_t*, size_t)>& out) const;

  private:
    [[noreturn]] void fail(const char* what, int err) const;

    std::string name_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace pcxflt::convert
