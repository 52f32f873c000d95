// Marks the module's exported entry points; everything else is hidden.
#pragma once

#define PCXFLT_EXPORT extern "C" __attribute__((visibility("default")))
