// Edits of a person's file that cannot damage it: the module changes DCX
// files in place (moving page data, rewriting the directory, appending the
// page), so it works on a copy beside the file, which replaces the
// original by a rename once it is complete and on disk. An interrupted or
// failed edit leaves the original as it was and no copy behind.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "convert/files/file_lock.h"
#include "convert/files/temp_file.h"

namespace pcxflt::convert {

// Copies `size` bytes from offset `fromAt` of `from` to `toAt` of `to`, in
// the kernel where it can; 0, or the errno of the failure.
[[nodiscard]] int copy_bytes(int from, off_t fromAt, int to, off_t toAt, off_t size);

class SafeEdit {
  public:
    // Copies the locked file (reflinked where the filesystem can), or
    // starts from an empty file when `lock` found none or `copy` is false.
    // `target` is the file's name with links followed.
    SafeEdit(const std::string& target, const std::string& displayName, const EditLock& lock,
             bool copy = true);

    // The name the module opens, and the copy's descriptor.
    [[nodiscard]] const std::string& work_path() const { return temp_.open_name(); }
    [[nodiscard]] int work_fd() const { return temp_.fd(); }

    // Flushes the copy to disk, gives it the original's permissions and
    // owner, renames it over the original and flushes the directory. False
    // when there was no file and another editor has made one meanwhile:
    // the edit must then start over on that file.
    [[nodiscard]] bool commit();

  private:
    std::string target_;
    std::string display_;
    const EditLock& lock_;
    TempFile temp_;
};

}  // namespace pcxflt::convert
