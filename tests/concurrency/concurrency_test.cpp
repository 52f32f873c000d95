// Guards the module's threading contract: calls on different files may run
// at once. 16 threads probe, load, save, place and delete pages of files of
// their own through the real module (dlopen) and the real host library on
// real files, round after round, all starting each round together; every
// result and every file written must equal what the same work gives on one
// thread. Built with -DPCXFLT_SANITIZER=thread it is the ThreadSanitizer job.
#include <gtest/gtest.h>

#include <unistd.h>
#include <barrier>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "concurrency/real_host.h"
#include "support/pattern.h"
#include "support/pcx_builder.h"

namespace pcxflt::concurrency {
namespace {

namespace fs = std::filesystem;
using test::DcxBuilder;
using test::Pattern;
using test::PcxBuilder;

constexpr int kThreads = 16;
constexpr int kRounds = 25;

// Everything one job observed, in order: statuses, probe fields, rows,
// palettes and the bytes of every file it wrote.
struct Result {
    std::vector<int32_t> statuses;
    std::vector<uint8_t> observed;

    void Status(int32_t s) { statuses.push_back(s); }
    void Value(int64_t v) {
        for (int i = 0; i < 8; ++i) observed.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Append(const Bytes& bytes) {
        Value(static_cast<int64_t>(bytes.size()));
        observed.insert(observed.end(), bytes.begin(), bytes.end());
    }
    bool operator==(const Result&) const = default;
};

Bytes Page(uint8_t bits, uint8_t planes, int16_t width, int16_t height, uint32_t seed) {
    int16_t bpl = static_cast<int16_t>((width * bits + 7) / 8);
    bpl = static_cast<int16_t>(bpl + (bpl & 1));
    PcxBuilder page;
    page.BitsPerPixel(bits).NPlanes(planes).Size(width, height).BytesPerLine(bpl);
    for (int i = 0; i < planes * height; ++i) {
        page.Rows({Pattern(static_cast<size_t>(bpl), seed + static_cast<uint32_t>(i))});
    }
    if (bits == 8 && planes == 1) page.TrailingPalette(Pattern(768, seed));
    return page.Build();
}

Picture MakePicture(int32_t bits, int32_t width, int32_t height, uint32_t seed) {
    Picture picture;
    picture.width = width;
    picture.bits = bits;
    const size_t rowBytes = (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
    for (int32_t y = 0; y < height; ++y)
        picture.rows.push_back(Pattern(rowBytes, seed + static_cast<uint32_t>(y)));
    for (int i = 0; i < 256; ++i) {
        picture.palette[i][0] = static_cast<uint8_t>(i + seed);
        picture.palette[i][1] = static_cast<uint8_t>(3 * i);
        picture.palette[i][2] = static_cast<uint8_t>(255 - i);
    }
    return picture;
}

void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Observe(Result& r, const Probed& p) {
    r.Status(p.status);
    for (const int64_t v :
         {int64_t{p.info.Width}, int64_t{p.info.Height}, int64_t{p.info.BitsPerPixel},
          int64_t{p.info.SizeMem}, int64_t{p.info.PageNumber}, int64_t{p.info.TotalPages},
          int64_t{p.info.XResolution}}) {
        r.Value(v);
    }
}

void Observe(Result& r, const Loaded& l) {
    r.Status(l.status);
    for (const int64_t v :
         {int64_t{l.width}, int64_t{l.height}, int64_t{l.bits}, int64_t{l.colors}})
        r.Value(v);
    for (const Bytes& row : l.rows) r.Append(row);
    r.Append(l.table);
}

// One thread's work for one round, in a directory of its own.
Result Job(const RealHost& host, const fs::path& dir, int thread, int round) {
    fs::create_directories(dir);
    const auto seed = static_cast<uint32_t>(thread * 131 + round * 7);
    const fs::path single = dir / "single.pcx";
    const fs::path pages = dir / "pages.dcx";
    const fs::path fresh = dir / "fresh.pcx";
    WriteFile(single, Page(8, 1, static_cast<int16_t>(40 + thread), 30, seed));
    WriteFile(pages, DcxBuilder()
                         .Page(Page(1, 1, 61, 9, seed + 1))
                         .Page(Page(8, 3, 17, 12, seed + 2))
                         .Page(Page(1, 4, 33, 7, seed + 3))
                         .Build());
    Result r;
    const int32_t readSize = 1 + static_cast<int32_t>(seed % 700);

    // Reading.
    Observe(r, host.Probe(single.string(), 1));
    Observe(r, host.Load(single.string(), 1, readSize));
    for (uint32_t page = 1; page <= 3; ++page) {
        Observe(r, host.Probe(pages.string(), page));
        Observe(r, host.Load(pages.string(), page, readSize));
    }

    // Writing: a new file at a depth that changes with the round, then every
    // kind of placement and a deletion in the DCX file, and a plain file
    // turned into a DCX file (its data moves up behind a directory).
    constexpr int32_t kDepths[] = {1, 4, 8, 24};
    const int32_t depth = kDepths[(thread + round) % 4];
    r.Status(host.Save(fresh.string(), MakePicture(depth, 29, 11, seed), {}));
    r.Status(host.Save(pages.string(), MakePicture(8, 20, 6, seed + 4), {0, CONVERT_APPEND, 1}));
    r.Status(host.Save(pages.string(), MakePicture(24, 9, 5, seed + 5), {SAVE_INSERT, 0, 1}));
    r.Status(host.Save(pages.string(), MakePicture(1, 70, 4, seed + 6), {SAVE_REPLACE, 0, 2}));
    r.Status(host.Delete(pages.string(), 3));
    r.Status(host.Save(single.string(), MakePicture(4, 15, 8, seed + 7), {0, CONVERT_APPEND, 1}));

    // What the writing left.
    for (const fs::path& file : {fresh, pages, single}) r.Append(ReadFile(file));
    const Probed counted = host.Probe(pages.string(), 1);
    Observe(r, counted);
    for (uint32_t page = 1; page <= static_cast<uint32_t>(std::max(counted.info.TotalPages, 0));
         ++page) {
        Observe(r, host.Load(pages.string(), page, 16384));
    }
    Observe(r, host.Load(single.string(), 2, 16384));
    return r;
}

class TempDir {
  public:
    TempDir()
        : path_(fs::temp_directory_path() / ("pcxflt-concurrency-" + std::to_string(::getpid()))) {
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

fs::path JobDir(const fs::path& root, const char* run, int thread, int round) {
    return root / run / (std::to_string(thread) + "-" + std::to_string(round));
}

TEST(Concurrency, SixteenThreadsGiveTheSingleThreadedResults) {
    const test::LoadedModule module;
    const RealHost host(module);
    const TempDir temp;

    // The reference: the same jobs one after another on this thread.
    std::vector<std::vector<Result>> expected(kThreads, std::vector<Result>(kRounds));
    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            expected[t][round] = Job(host, JobDir(temp.path(), "serial", t, round), t, round);
        }
    }
    // Guard against a module that fails the same way on every thread.
    for (const int32_t status : expected[0][0].statuses) ASSERT_EQ(status, STATUS_OK);

    std::vector<std::vector<Result>> got(kThreads, std::vector<Result>(kRounds));
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                start.arrive_and_wait();  // every round begins on all threads at once
                got[t][round] = Job(host, JobDir(temp.path(), "parallel", t, round), t, round);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    for (int t = 0; t < kThreads; ++t) {
        for (int round = 0; round < kRounds; ++round) {
            EXPECT_TRUE(got[t][round] == expected[t][round])
                << "thread " << t << ", round " << round << " differs from the single-threaded run";
        }
    }
}

}  // namespace
}  // namespace pcxflt::concurrency
