// Whole fltLoad calls through the in-memory test host: open, header,
// palette, buffers and every row, as a host that streams rows sees them.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_check.h"
#include "filter_pages.h"
#include "pcxflt/filter.h"
#include "support/pcx_builder.h"
#include "support/test_host.h"

namespace pcxflt::bench {
namespace {

constexpr const char* kFileName = "page.pcx";

// The lean host: it reads one byte of each row and goes on, so that what is
// timed is the filter's work, not a host storing rows.
int32_t touch_row(uintptr_t, BitmapDesc*, uint8_t* row, int32_t, int32_t, int32_t, uintptr_t) {
    benchmark::DoNotOptimize(*row);
    return 1;
}

// Set up once, as a streaming host does: the load then skips
// HostInitBitmap and no pixel storage is made per call.
LoadRequest streaming_request(BitmapDesc& bitmap, const BenchPage& page) {
    HostInitBitmap(&bitmap, page.width, page.height, page.hostBitsPerPixel);
    bitmap.Flags |= BITMAP_FLAG_SET_UP;
    LoadRequest request{};
    request.pszFileName = kFileName;
    request.pBitmap = &bitmap;
    request.pfnCallback = touch_row;
    request.nPage = 1;
    request.nReadSize = kReadSize;
    return request;
}

// The host's bookkeeping after each load, kept out of the timing: one
// palette per load, and the test host's call log.
void release_palette_and_log(BitmapDesc& bitmap, test::TestHost& host) {
    if (bitmap.hPalette != nullptr) HostDeletePalette(bitmap.hPalette);
    bitmap.hPalette = nullptr;
    host.ClearLog();
}

void BM_Load(benchmark::State& state, const FilterCase& c) {
    const BenchPage& page = bench_page(c);
    test::TestHost host;
    host.SetFile(kFileName, page.file);
    if (check_due(std::string("load/") + c.name)) {
        if (const std::string why = load_mismatch(host, kFileName, page); !why.empty()) {
            fail_check(state, why);
            return;
        }
    }

    BitmapDesc bitmap{};
    LoadRequest request = streaming_request(bitmap, page);

    for (auto _ : state) {
        if (const int32_t status = fltLoad(&request); status != STATUS_OK) {
            fail_check(state, "fltLoad returned " + std::to_string(status));
            break;
        }
        state.PauseTiming();
        release_palette_and_log(bitmap, host);
        state.ResumeTiming();
    }
    HostFreeBitmap(&bitmap);
    state.SetBytesProcessed(state.iterations() * page.decoded_bytes());
    state.counters["file_per_row_byte"] =
        static_cast<double>(page.file.size()) / static_cast<double>(page.decoded_bytes());
}

// Every page of a DCX file of kBookPages copies of a case's page, one
// fltLoad each, as a host that shows a whole book does.
constexpr uint32_t kBookPages = 8;

void BM_LoadBook(benchmark::State& state, const FilterCase& c) {
    const BenchPage& page = bench_page(c);
    test::DcxBuilder book;
    for (uint32_t p = 0; p < kBookPages; ++p) book.Page(page.file);
    test::TestHost host;
    host.SetFile(kFileName, book.Build());
    if (check_due(std::string("load_book/") + c.name)) {
        for (uint32_t p = 1; p <= kBookPages; ++p) {
            if (const std::string why = load_mismatch(host, kFileName, page, p); !why.empty()) {
                fail_check(state, "page " + std::to_string(p) + ": " + why);
                return;
            }
        }
    }

    BitmapDesc bitmap{};
    LoadRequest request = streaming_request(bitmap, page);

    for (auto _ : state) {
        for (uint32_t p = 1; p <= kBookPages; ++p) {
            request.nPage = p;
            if (const int32_t status = fltLoad(&request); status != STATUS_OK) {
                fail_check(state, "fltLoad of page " + std::to_string(p) + " returned " +
                                      std::to_string(status));
                break;
            }
            state.PauseTiming();
            release_palette_and_log(bitmap, host);
            state.ResumeTiming();
        }
    }
    HostFreeBitmap(&bitmap);
    state.SetBytesProcessed(state.iterations() * kBookPages * page.decoded_bytes());
}

// The book cases: 8-bit pages, each with its own trailing palette, over easy
// and hard content, and a 24-bit page, which has none.
constexpr FilterCase kBookCases[] = {
    {"document_8bit", ContentKind::Document, Storage::Bits8},
    {"noise_8bit", ContentKind::Noise, Storage::Bits8},
    {"photo_24bit", ContentKind::Photo, Storage::Bits24},
};

[[maybe_unused]] const bool registered = [] {
    for (const FilterCase& c : kFilterCases) {
        benchmark::RegisterBenchmark((std::string("load/") + c.name).c_str(), BM_Load, c)
            ->Unit(benchmark::kMillisecond);
    }
    for (const FilterCase& c : kBookCases) {
        benchmark::RegisterBenchmark((std::string("load_book/") + c.name).c_str(), BM_LoadBook, c)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
}  // namespace pcxflt::bench
