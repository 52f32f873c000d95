// Whole fltSave calls through the in-memory test host: header, every row
// split and coded, one write per plane line, and the trailing palette.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bench_check.h"
#include "filter_pages.h"
#include "pcxflt/filter.h"
#include "pcxflt/layout.h"
#include "support/test_host.h"

namespace pcxflt::bench {
namespace {

constexpr const char* kFileName = "saved.pcx";

// The lean host conversion: rows are already at the target depth, so a row
// costs one copy into the row buffer and nothing is logged or checked.
class LeanConversion {
  public:
    // Keeps a reference to the page, so the page must outlive this object; those from bench_page
    // last for the process.
    explicit LeanConversion(const BenchPage& page) : page_(page) {
        caller_.Width = page.width;
        caller_.Height = page.height;
        caller_.BitsPerPixel = page.hostBitsPerPixel;
        working_ = caller_;
        working_.BytesPerLine =
            static_cast<int32_t>(pcxflt_row_stride(page.width, page.hostBitsPerPixel));
        working_.XResolution = 300;
        working_.YResolution = 300;
        // Large enough for both the filter's stride and the page's row, as convert_rows copies
        // rowBytes whatever the stride is.
        rowBuffer_.assign(static_cast<size_t>(std::max(working_.BytesPerLine, page.rowBytes)), 0);
        // Black then white at 1 bit (white then black would be stored
        // inverted), a grey ramp at 4 and 8.
        const int entries = 1 << std::min(page.hostBitsPerPixel, 8);
        // entries is 2, 16 or 256, since the cap at 8 bits also covers a 24-bit page. At 4 bits
        // the level rises by 17 per entry.
        for (int i = 0; i < entries; ++i) {
            const auto level = static_cast<uint8_t>(i * 255 / (entries - 1));
            // Three equal bytes are a grey whatever the order of the channels.
            std::memset(palette_.Entries[i], level, 3);
        }
    }

    // The request then points into this object, which must stay alive and in place until the last
    // save with that request.
    void attach(SaveRequest& request) {
        request.pBitmap = &caller_;
        request.nBitsPerPixel = page_.hostBitsPerPixel;
        request.ConvertParam1 = reinterpret_cast<uintptr_t>(this);
        request.BeginConvertProc = begin;
        request.ConvertRowsProc = convert_rows;
        request.EndConvertProc = end;
    }

  private:
    // Lends out members and allocates nothing, so one object can serve save after save. param1 is
    // the address that attach stored.
    static int32_t begin(BitmapDesc*, BitmapDesc** working, int32_t, ConvertOptionsRec*,
                         uint8_t** rowBuffer, int32_t, uintptr_t param1, uintptr_t,
                         PaletteRecord** palette) {
        auto& self = *reinterpret_cast<LeanConversion*>(param1);
        *working = &self.working_;
        *rowBuffer = self.rowBuffer_.data();
        *palette = &self.palette_;
        return 1;
    }
    // Takes the row from the page by its index and ignores the bitmaps passed in, so it does not
    // depend on the order of the rows.
    static int32_t convert_rows(BitmapDesc*, BitmapDesc*, uint8_t* rowBuffer, int32_t rowIndex,
                                int32_t, uint32_t, uintptr_t param1, uintptr_t, PaletteRecord*) {
        const auto& self = *reinterpret_cast<const LeanConversion*>(param1);
        const std::span<const uint8_t> row = self.page_.row(rowIndex);
        std::memcpy(rowBuffer, row.data(), row.size());
        return 1;
    }
    // Frees nothing, since the object owns what begin lent; it only clears the caller's pointers.
    static int32_t end(BitmapDesc*, BitmapDesc** working, ConvertOptionsRec*, uint8_t** rowBuffer,
                       PaletteRecord** palette) {
        *working = nullptr;
        *rowBuffer = nullptr;
        *palette = nullptr;
        return 1;
    }

    const BenchPage& page_;
    BitmapDesc caller_{};
    BitmapDesc working_{};
    std::vector<uint8_t> rowBuffer_;
    PaletteRecord palette_{};
};

void BM_Save(benchmark::State& state, const FilterCase& c) {
    const BenchPage& page = bench_page(c);
    test::TestHost host;
    LeanConversion conversion(page);
    SaveRequest request{};
    request.pszFileName = kFileName;
    conversion.attach(request);

    if (check_due(std::string("save/") + c.name)) {
        if (const int32_t status = fltSave(&request); status != STATUS_OK) {
            fail_check(state, "fltSave returned " + std::to_string(status));
            return;
        }
        // Reads back the file that the save just left in the same host, so a save that changes
        // pixels is caught before timing starts.
        if (const std::string why = load_mismatch(host, kFileName, page); !why.empty()) {
            fail_check(state, "loading the saved page: " + why);
            return;
        }
    }

    int64_t fileBytes = 0;
    for (auto _ : state) {
        if (const int32_t status = fltSave(&request); status != STATUS_OK) {
            fail_check(state, "fltSave returned " + std::to_string(status));
            break;
        }
        state.PauseTiming();
        // Kept out of the timing; without it the log would grow with the iterations.
        host.ClearLog();
        state.ResumeTiming();
    }
    // A failed save may have left no file; the counter is then 0.
    if (host.HasFile(kFileName)) fileBytes = static_cast<int64_t>(host.File(kFileName).size());
    // Counts decoded rather than coded bytes, so the rates of easy and hard content can be
    // compared: 512 * 3 * 4000 = 6,144,000 per save at 24 bits.
    state.SetBytesProcessed(state.iterations() * page.decoded_bytes());
    state.counters["file_per_row_byte"] =
        static_cast<double>(fileBytes) / static_cast<double>(page.decoded_bytes());
}

// A save writes packed pixels only, so the planar case has no save.
[[maybe_unused]] const bool registered = [] {
    // Runs before main, while statics are initialised, so the benchmarks are known when
    // RunSpecifiedBenchmarks looks for them.
    for (const FilterCase& c : kFilterCases) {
        if (c.storage == Storage::Planar4) continue;
        benchmark::RegisterBenchmark((std::string("save/") + c.name).c_str(), BM_Save, c)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
}  // namespace pcxflt::bench
