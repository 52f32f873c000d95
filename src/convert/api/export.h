// The one mark of what libpcxconvert.so exports (with its version script,
// pcxconvert.map): everything else is hidden.
#pragma once

#define PCXCONV_EXPORT extern "C" __attribute__((visibility("default")))
