// The library is built with hidden visibility; only the Host* services
// carry this mark, so nothing internal leaks into the dynamic symbol table.
#pragma once

#define PCXHOST_EXPORT __attribute__((visibility("default")))
