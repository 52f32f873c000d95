// Whether writing an output would replace one of the inputs. A conversion
// reads its inputs through descriptors held from the start, so it would
// not read garbage, but the person's file would be gone: re-encoded, with
// whatever the output format cannot hold (a fourth plane, the knowledge of
// which rows were never there) dropped.
#pragma once

#include <sys/types.h>

#include <compare>
#include <optional>
#include <string>
#include <vector>

namespace pcxflt::convert {

// Which file a name reaches, links followed.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the regular file `path` names; nothing for a name that
// reaches none (a new file replaces nothing) or reaches a stream (a FIFO,
// a device: written to, not replaced). Standard input and output ("-")
// reach none.
[[nodiscard]] std::optional<FileIdentity> regular_file_identity(const std::string& path);

// The input among `inputs` that writing `output` would replace: the same
// name as given, or the same regular file once links are followed.
// Nothing when the output replaces none of them.
[[nodiscard]] std::optional<std::string> input_replaced_by(const std::string& output,
                                                           const std::vector<std::string>& inputs);

}  // namespace pcxflt::convert
