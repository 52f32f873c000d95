// Output files that appear only when complete: everything is written to a
// temporary file beside the target, which is renamed over the target on
// success and removed otherwise. A failed or interrupted conversion never
// leaves a half-written output nor destroys an existing file.
//
// An existing target keeps its permissions (and, for root, its owner); a
// symbolic link is followed and the file it names is replaced. Standard
// output ("-"), FIFOs and character devices are written directly.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "convert/files/temp_file.h"

namespace pcxflt::convert {

// The name that means standard input or output.
inline constexpr const char* kStdioName = "-";

class OutputFile {
  public:
    // Prepares the output; ToolError naming the target when it cannot be
    // made, or when `noClobber` and it exists.
    explicit OutputFile(std::string target, bool noClobber = false);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // A name that opens the temporary file, for writers that open it
    // themselves (the module's fltSave).
    [[nodiscard]] const std::string& temp_path() const { return tempPath_; }
    [[nodiscard]] const std::string& target() const { return target_; }

    // A stdio stream on the temporary file (or the stream), opened on first use.
    [[nodiscard]] FILE* stream();

    // Flushes, closes and renames over the target (or sends what the
    // module wrote to the stream).
    void commit();

  private:
    void commit_stream();

    std::string target_;
    std::string final_;  // the file replaced: the target with links followed
    bool noClobber_ = false;
    std::optional<TempFile> temp_;
    int directFd_ = -1;  // the stream written directly, when there is no temporary file
    int memoryFd_ = -1;  // where the module writes when the output is a stream
    std::string tempPath_;
    FILE* stream_ = nullptr;
};

}  // namespace pcxflt::convert
