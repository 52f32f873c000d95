/* The conversion library's header compiles on its own as strict C99. */
#include "pcxflt/convert.h"

/* Every declaration is usable from C: take each call's address. */
typedef int32_t (*ConvertFn)(PcxConvContext*, const char* const*, size_t, const char*,
                             const PcxConvOptions*);
static const ConvertFn kConvert = pcxconv_convert;

int pcxflt_convert_header_check(void);
int pcxflt_convert_header_check(void) {
    PcxConvOptions options;
    PcxConvImage image = {0};
    PcxConvMessage message = {0};
    pcxconv_init_options(&options);
    (void)image;
    (void)message;
    return kConvert != 0 && options.size == sizeof options;
}
