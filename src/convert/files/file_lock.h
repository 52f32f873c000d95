// The lock that editors of one file take, so that concurrent edits all
// take effect, one after the other.
//
// An edit ends by renaming a new file over the name, and a lock belongs to
// the old file: an editor that waited for it must look again at what the
// name now holds, and wait on that one instead.
#pragma once

#include <sys/stat.h>

#include <string>

namespace pcxflt::convert {

class EditLock {
  public:
    // Waits for the exclusive lock on the file now named `path`; ToolError
    // naming `displayName` when the file exists and cannot be locked.
    EditLock(const std::string& path, const std::string& displayName);
    ~EditLock();
    EditLock(const EditLock&) = delete;
    EditLock& operator=(const EditLock&) = delete;

    // False when no file has the name (the edit creates one).
    [[nodiscard]] bool exists() const { return fd_ >= 0; }
    // The locked file, open for reading.
    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] const struct stat& status() const { return status_; }

  private:
    int fd_ = -1;
    struct stat status_ {};
};

}  // namespace pcxflt::convert
