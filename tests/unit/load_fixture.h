// The fltLoad call the load tests make through the test host.
#pragma once

#include <cstdint>
#include <utility>

#include "pcxflt/filter.h"
#include "support/pcx_builder.h"
#include "support/row_collector.h"
#include "support/test_host.h"

namespace pcxflt::test {

inline constexpr char kLoadedFile[] = "page.pcx";

// One fltLoad of kLoadedFile through the test host, its rows collected.
// Members are made in order: the host first. Each test file derives its
// Load from it with the read size and entry depth it wants by default.
struct LoadCall {
    TestHost host;
    BitmapDesc bitmap{};
    LoadRequest request{};
    RowCollector rows;

    // entryDepth: the descriptor's BitsPerPixel on entry.
    LoadCall(Bytes file, uint32_t page, int32_t readSize, int32_t entryDepth) {
        host.SetFile(kLoadedFile, std::move(file));
        bitmap.BitsPerPixel = entryDepth;
        request.pszFileName = kLoadedFile;
        request.pBitmap = &bitmap;
        request.nPage = page;
        request.nReadSize = readSize;
        rows.Attach(request);
    }
    int32_t Run() { return fltLoad(&request); }
};

}  // namespace pcxflt::test
