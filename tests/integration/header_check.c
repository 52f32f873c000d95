/* The public headers must stand alone as strict C99. */
#include "pcxflt/filter.h"
#include "pcxflt/host.h"
#include "pcxflt/layout.h"

int pcxflt_header_check_c(void);
int pcxflt_header_check_c(void) {
    SaveRequest save;
    (void)save;
    return (int)sizeof(LoadRequest) + (int)sizeof(InfoRequest) + (int)sizeof(DeleteRequest) +
           (int)pcxflt_row_stride(1, 1) + (int)pcxflt_plane_line_length(1, 1);
}
