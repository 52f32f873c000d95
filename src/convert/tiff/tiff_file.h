// One libtiff handle, opened so that libtiff's messages come back to the
// caller instead of going to stderr: each handle has its own error and
// warning handlers (libtiff's per-handle options), and nothing global is
// changed. The first error since the last look is kept, because it names
// the cause; what libtiff says afterwards follows from it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct tiff TIFF;

namespace pcxflt::convert {

class TiffFile {
  public:
    // Opens `openName` with libtiff's `mode` ("r", "w"); memory-mapped
    // reading is always off, so that a file cut short while it is read
    // gives an error rather than SIGBUS. `maxAlloc` (bytes, 0: libtiff's
    // own) bounds each of libtiff's allocations. ToolError naming
    // `displayName` when the file cannot be opened, its text behind
    // `context` (for a reader, "page 1: ": opening reads the first page's
    // directory).
    TiffFile(const std::string& openName, const char* mode, std::string displayName,
             uint64_t maxAlloc = 0, const std::string& context = "");
    // A TIFF written into `bytes`, which must outlive the handle.
    TiffFile(std::vector<uint8_t>& bytes, std::string displayName);
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    [[nodiscard]] TIFF* get() const { return tiff_; }
    [[nodiscard]] const std::string& name() const { return name_; }

    // libtiff's first error since the last call (and forgets it), or
    // `fallback` when it said nothing.
    [[nodiscard]] std::string take_error(const char* fallback);

    // Closes the handle (writing what libtiff still holds); ToolError when
    // that fails.
    void close();

    struct Messages;
    struct Memory;

  private:
    std::string name_;
    std::unique_ptr<Messages> messages_;
    std::unique_ptr<Memory> memory_;
    TIFF* tiff_ = nullptr;
};

}  // namespace pcxflt::convert
