// Guards against inputs that make pcxtool take the memory their headers
// declare rather than what they hold: a few bytes claiming gigabytes.
// Measured by the child's peak resident memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <sstream>

#include "picture.h"
#include "support/case_name.h"
#include "support/pcx_builder.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::pcxflt::test::PcxBuilder;
using ::testing::HasSubstr;

// Far below what any of the inputs declares (200 MB and more), and above
// what a conversion needs for its rows and the sanitizers' own baseline.
constexpr long kPeakLimitKb = 64 * 1024;

void put_be32(Bytes& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(Bytes& png, const char* type, const Bytes& data) {
    put_be32(png, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put_be32(png, static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// An interlaced 16384 x 16384 RGB PNG whose data stops after `rows` rows of
// its first pass (2048 pixels wide): about 1.2 MB for 200 rows, with no
// IEND. Row bytes vary, so that they do not compress away.
Bytes cut_interlaced_png(int rows) {
    Bytes raw;
    for (int y = 0; y < rows; ++y) {
        raw.push_back(0);  // filter: none
        for (int i = 0; i < 2048 * 3; ++i)
            raw.push_back(static_cast<uint8_t>((i * 7 + y * 13) ^ (i >> 5)));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packedSize);
    EXPECT_EQ(compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())),
              Z_OK);
    packed.resize(packedSize);
    // Without the stream's end: the data stops where the file does.
    packed.resize(packed.size() - 8);

    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    put_be32(ihdr, 16384);
    put_be32(ihdr, 16384);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 1});  // 8 bits, RGB, deflate, filter 0, Adam7
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", packed);
    return png;
}

struct MemoryCase {
    const char* name;
    const char* file;
    std::function<Bytes()> make;
    const char* output;  // the extension converted to
    int exit_code;
    const char* message;
    friend void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }
};

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A 24-bit page of 8192 x 8192 (192 MB of pixels) whose file is 148
// bytes: its header and a few runs, not one complete row.
Bytes cut_pcx() {
    return PcxBuilder()
        .NPlanes(3)
        .Size(8192, 8192)
        .BytesPerLine(8192)
        .Data(Bytes{0xFF, 7, 0xFF, 9, 0xC9, 1, 0xD0, 2, 0xC5, 3,
                    0xC3, 4, 0xE0, 5, 0xC1, 6, 0xC2, 7, 0xC8, 8})
        .Build();
}

class PeakMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(PeakMemory, StaysFarBelowWhatTheHeaderDeclares) {
    TempDir dir;
    const std::string input = dir.file(GetParam().file);
    write_file(input, GetParam().make());
    RunOptions options;
    // The sanitizer's quarantine keeps freed blocks resident; measure
    // what pcxtool itself holds.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env = {{"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                        ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
    const RunResult r =
        run_tool({"convert", input, dir.file(std::string("out.") + GetParam().output)}, options);
    EXPECT_EQ(r.exit_code, GetParam().exit_code) << r.err;
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_LT(r.peak_rss_kb, kPeakLimitKb);
    std::printf("[ memory   ] %s: peak %ld KB\n", GetParam().name, r.peak_rss_kb);
}

const MemoryCase kCases[] = {
    {"PpmOf19BytesToPcx", "wide.ppm", [] { return text("P6\n268435456 1\n255\n"); }, "pcx", 1,
     "wide.ppm: file ends early, at row 0 of 1"},
    {"PpmOf19BytesToPng", "wide.ppm", [] { return text("P6\n268435456 1\n255\n"); }, "png", 1,
     "file ends early"},
    {"PamOf75BytesToPcx", "big.pam",
     [] {
         return text(
             "P7\nWIDTH 16384\nHEIGHT 16384\nDEPTH 4\nMAXVAL 65535\nTUPLTYPE RGB_ALPHA\n"
             "ENDHDR\n");
     },
     "pcx", 1, "big.pam: file ends early, at row 0 of 16384"},
    {"CutInterlacedPngToPcx", "cut.png", [] { return cut_interlaced_png(200); }, "pcx", 1,
     "cut.png: PNG data is damaged or cut short"},
    {"CutInterlacedPngToPng", "cut.png", [] { return cut_interlaced_png(200); }, "png", 1,
     "cut.png: PNG data is damaged or cut short"},
    {"CutPcxToPcx", "cut.pcx", cut_pcx, "pcx", 1,
     "cut.pcx: the page holds not one complete row: its data ends in row 1 of 8192"},
};

INSTANTIATE_TEST_SUITE_P(Tool, PeakMemory, ::testing::ValuesIn(kCases), CaseName());

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// A batch that runs out of memory partway: the loading, compressing and
// writing threads each meet it. Whatever fails is reported under its
// file's name, and the run ends with a status, not an abort.
class OutOfMemory : public ::testing::TestWithParam<uint64_t> {};

TEST_P(OutOfMemory, BatchNamesTheFileAndExits) {
    if (kSanitized) GTEST_SKIP() << "sanitizers cannot start under a small address space";
    TempDir dir;
    write_png(dir.file("a.png"), rgb_picture(800, 600, 7));
    std::vector<std::string> args = {"convert",       "--to", "png", "--outdir",
                                     dir.file("out"), "-j",   "16"};
    for (int i = 0; i < 12; ++i) {
        const std::string pcx = dir.file("f" + std::to_string(i) + ".pcx");
        ASSERT_EQ(run_tool({"convert", dir.file("a.png"), pcx}).exit_code, 0);
        args.push_back(pcx);
    }
    RunOptions options;
    options.address_space_bytes = GetParam() << 20;
    const RunResult r = run_tool(args, options);
    EXPECT_FALSE(r.signalled) << r.err;
    EXPECT_THAT(r.exit_code, ::testing::AnyOf(0, 1)) << r.err;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("threads") != std::string::npos) continue;  // fewer threads, said once
        EXPECT_THAT(line, ::testing::ContainsRegex("f[0-9]+\\.(pcx|png)")) << r.err;
    }
}

// Megabytes of address space: from too little for most files to enough
// for some threads.
INSTANTIATE_TEST_SUITE_P(Tool, OutOfMemory, ::testing::Values(60, 80, 100, 140, 200));

}  // namespace
}  // namespace pcxflt::tool_test
