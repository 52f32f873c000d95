// Files made beside their final name and put in place only when complete.
// Where the filesystem allows, the file has no name at all until then
// (O_TMPFILE), so that not even a SIGKILL can leave a half-made file
// behind; elsewhere it has a hidden name that signals remove.
#pragma once

#include <sys/types.h>

#include <string>

#include "convert/files/signal_cleanup.h"

namespace pcxflt::convert {

// The file that writing to `path` would change: symbolic links are followed
// to the name they give (which need not exist yet).
[[nodiscard]] std::string final_target(const std::string& path);

// The directory part of a path ("." for a bare name).
[[nodiscard]] std::string directory_of(const std::string& path);

class TempFile {
  public:
    // Creates the file in the directory of `target`, with `mode` less the
    // umask. ToolError naming `displayName` when the directory cannot take it.
    TempFile(const std::string& target, const std::string& displayName, mode_t mode);
    ~TempFile();  // removes the file unless it was put in place
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    [[nodiscard]] int fd() const { return fd_; }
    // A name that opens this file, for writers that open files themselves
    // (the module).
    [[nodiscard]] const std::string& open_name() const { return openName_; }

    // Gives the file its final name, replacing any file of that name, or
    // with `replace` false only when the name is free: false when it is
    // taken. ToolError for anything else.
    [[nodiscard]] bool put_in_place(bool replace);

  private:
    std::string target_;
    std::string display_;
    std::string named_;  // the hidden name, when the file has one
    std::string openName_;
    CleanupName cleanup_;
    int fd_ = -1;
    bool placed_ = false;
};

}  // namespace pcxflt::convert
