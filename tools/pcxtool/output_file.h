// Output files that appear only when complete: everything is written to a
// temporary file in the same directory, which is renamed over the target
// on success and removed otherwise. A failed conversion never leaves a
// half-written output nor destroys an existing file.
#pragma once

#include <cstdio>
#include <string>

namespace pcxtool {

class OutputFile {
  public:
    // Creates the temporary file next to `target`; ToolError naming the
    // target when the directory cannot take it.
    explicit OutputFile(std::string target);
    ~OutputFile();  // removes the temporary file unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // The temporary file's name, for writers that open it themselves (the
    // module's fltSave).
    [[nodiscard]] const std::string& temp_path() const { return temp_; }
    [[nodiscard]] const std::string& target() const { return target_; }

    // A stdio stream on the temporary file, opened on first use.
    [[nodiscard]] FILE* stream();

    // Flushes, closes and renames over the target.
    void commit();

  private:
    std::string target_;
    std::string temp_;
    FILE* stream_ = nullptr;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace pcxtool
