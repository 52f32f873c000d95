// By name first, then by what stat(2) reaches: a link, "./x.pcx" or a
// second hard link all reach the same inode.
#include "convert/files/same_file.h"

#include <sys/stat.h>

#include "convert/files/output_file.h"

namespace pcxflt::convert {

std::optional<FileIdentity> regular_file_identity(const std::string& path) {
    struct stat st {};
    if (path == kStdioName || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<std::string> input_replaced_by(const std::string& output,
                                             const std::vector<std::string>& inputs) {
    if (output == kStdioName) return std::nullopt;
    for (const std::string& input : inputs) {
        if (input == output) return input;
    }
    const std::optional<FileIdentity> out = regular_file_identity(output);
    if (!out) return std::nullopt;
    for (const std::string& input : inputs) {
        if (regular_file_identity(input) == out) return input;
    }
    return std::nullopt;
}

}  // namespace pcxflt::convert
