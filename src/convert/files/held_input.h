// Inputs are opened once and then read only through that descriptor, by
// the name /proc/self/fd/N, whoever reads them (the module, libpng, the
// PNM reader). A file that an editor renames a new version over while it
// is being converted is read whole from the version first opened, never
// half from one and half from the other. Standard input ("-") is copied
// into a file in memory, which the module can seek in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace pcxflt::convert {

class HeldInput {
  public:
    HeldInput(std::string path, int fd);
    ~HeldInput();
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;

    [[nodiscard]] const std::string& path() const { return path_; }
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const std::string& open_name() const { return openName_; }

  private:
    std::string path_;
    int fd_;
    std::string openName_;
};

// The most of a stream input that is held: the module addresses a file
// with 32-bit signed offsets, so it reads no further than this.
inline constexpr uint64_t kMaxStreamBytes = uint64_t{1} << 31;  // 2 GiB

// Copies the stream `from` (standard input, a FIFO, a device) into a file
// in memory and returns its descriptor. ToolError naming `name` as soon as
// its first bytes start no type the library reads, or once it has given more
// than `limit` bytes ("input larger than 2 GiB"), before that much is kept.
[[nodiscard]] int take_in_stream(int from, const std::string& name, uint64_t limit);

// Opens `path` (or takes in standard input for "-") and keeps it open while
// any holder lives; the same path held twice shares one descriptor.
// ToolError naming the path when it cannot be opened or is a directory.
[[nodiscard]] std::shared_ptr<const HeldInput> hold_input(const std::string& path);

// The name to open `path` by: its held descriptor while it is held, else
// the path itself.
[[nodiscard]] std::string reading_name(const std::string& path);

}  // namespace pcxflt::convert
