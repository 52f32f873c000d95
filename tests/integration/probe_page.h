// fltInfo of the real module over a libpcxhost handle, as a host probes a
// file: opened for reading, the page count asked for, closed again.
#pragma once

#include <string>

#include "integration/loaded_module.h"
#include "pcxflt/filter.h"

namespace pcxflt::test {

struct ProbedPage {
    int32_t status = ERR_FILE_OPEN;  // fltInfo's, or ERR_FILE_OPEN when the file cannot be opened
    FileInfo info{};
};

inline ProbedPage ProbePage(const LoadedModule& module, const std::string& path, uint32_t page) {
    ProbedPage probed;
    const int32_t handle = HostOpen(path.c_str(), HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0) return probed;
    InfoOptions options{};
    options.Flags = INFO_COUNT_PAGES;
    InfoRequest request{};
    request.hFile = handle;
    request.pFileInfo = &probed.info;
    request.nPage = page;
    request.pOptions = &options;
    probed.status = module.info(&request);
    HostClose(handle);
    return probed;
}

}  // namespace pcxflt::test
