// HostProbeFile: the body of a host's InfoProc. fltSave asks InfoProc
// about a file by name; the module's probe wants an open handle.
#include "host/export.h"
#include "pcxflt/filter.h"

extern "C" PCXHOST_EXPORT int32_t HostProbeFile(int32_t (*info)(InfoRequest*), const char* fileName,
                                                FileInfo* fileInfo) {
    if (fileName == nullptr) return ERR_NO_FILE_NAME;
    if (info == nullptr || fileInfo == nullptr) return ERR_FILE_OPEN;
    const int32_t handle = HostOpen(fileName, HOST_OPEN_BINARY, HOST_PERM_READ);
    if (handle < 0) return ERR_FILE_OPEN;
    InfoRequest request{};
    request.hFile = handle;
    request.pFileInfo = fileInfo;
    request.nPage = 1;
    const int32_t status = info(&request);
    HostClose(handle);
    return status;
}
