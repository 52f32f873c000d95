/* The public headers must stand alone as strict C99. */
#include "pcxflt/filter.h"
#include "pcxflt/host.h"

int pcxflt_header_check_c(void);
int pcxflt_header_check_c(void) {
    SaveRequest save;
    (void)save;
    return (int)sizeof(LoadRequest) + (int)sizeof(InfoRequest) + (int)sizeof(DeleteRequest);
}
