/* The public headers must stand alone as strict C99. */
#include "pcxflt/filter.h"
#include "pcxflt/host.h"
#include "pcxflt/layout.h"

int pcxflt_header_check_c(void);
int pcxflt_header_check_c(void) {
    SaveRequest save;
    /* The ready save procedures of the host library are the procedure
     * types of the save request, as C sees them. */
    save.BeginConvertProc = HostBeginConvert;
    save.ConvertRowsProc = HostConvertRows;
    save.EndConvertProc = HostEndConvert;
    {
        int32_t (*probe)(int32_t (*)(InfoRequest*), const char*, FileInfo*) = HostProbeFile;
        int32_t (*info)(InfoRequest*) = fltInfo;
        (void)probe;
        (void)info;
    }
    (void)save;
    return (int)sizeof(LoadRequest) + (int)sizeof(InfoRequest) + (int)sizeof(DeleteRequest) +
           (int)pcxflt_row_stride(1, 1) + (int)pcxflt_plane_line_length(1, 1);
}
