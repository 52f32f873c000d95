// Edits of a person's file that cannot damage it: the module changes DCX
// files in place (moving page data, rewriting the directory, appending the
// page), so it works on a copy beside the file, which replaces the
// original by a rename once it is complete and on disk. An interrupted or
// failed edit leaves the original as it was and no copy behind.
#pragma once

#include <optional>
#include <string>

#include "file_lock.h"
#include "temp_file.h"

namespace pcxtool {

class SafeEdit {
  public:
    // Copies the locked file (reflinked where the filesystem can), or
    // starts from an empty file when `lock` found none. `target` is the
    // file's name with links followed.
    SafeEdit(const std::string& target, const std::string& displayName, const EditLock& lock);

    // The name the module opens.
    [[nodiscard]] const std::string& work_path() const { return temp_.open_name(); }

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

}  // namespace pcxtool
