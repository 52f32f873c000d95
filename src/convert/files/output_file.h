// Output files that appear only when complete: everything is written to a
// temporary file beside the target, which is renamed over the target on
// success and removed otherwise. A failed or interrupted conversion never
// leaves a half-written output nor destroys an existing file.
//
// An existing target keeps its permissions (and, for root, its owner) and
// is on disk before it is replaced; a symbolic link is followed and the
// file it names is replaced. A target the user could not write, one with
// several hard links and a loop of links are refused. Standard
// output ("-"), FIFOs and character devices are written directly.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "convert/files/temp_file.h"

namespace pcxflt::convert {

// The name that means standard input or output.
inline constexpr const char* kStdioName = "-";

// Refuses, naming `displayName`, to replace the existing file `path` (of
// status `st`) when the user could not write it (a read-only file; root
// may, as with cp) or when it has several hard links: a new file renamed
// over one name would leave the others with the old one.
void check_replaceable(const std::string& path, const std::string& displayName,
                       const struct stat& st);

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
