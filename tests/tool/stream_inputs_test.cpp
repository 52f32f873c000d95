// Guards against stream inputs held without limit, or judged only once they have ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "convert/files/held_input.h"
#include "convert/report/error.h"
#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::convert::kMaxStreamBytes;
using ::pcxflt::convert::take_in_stream;
using ::pcxflt::convert::ToolError;
using ::pcxflt::test::CaseName;
using ::testing::HasSubstr;

// Far above what reading the first megabyte of a stream needs, far below
// what holding a device of zeros would take before anything stopped it.
constexpr long kPeakLimitKb = 64 * 1024;

struct StreamCase {
    const char* name;
    std::vector<std::string> args;
    const char* stdin_path;  // "" for none
    const char* message;
    friend void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }
};

class EndlessStreams : public ::testing::TestWithParam<StreamCase> {};

// A device that never ends is refused by its first bytes, at once.
TEST_P(EndlessStreams, AreRefusedByTheirFirstBytes) {
    TempDir dir;
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) args.push_back(a == "OUT" ? dir.file("o.png") : a);
    RunOptions options;
    options.stdin_path = GetParam().stdin_path;
    options.limit_seconds = 60;  // a hang guard
    const RunResult r = run_tool(args, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_LT(r.peak_rss_kb, kPeakLimitKb);
    EXPECT_TRUE(list_dir(dir.path(), true).empty());
}

const StreamCase kEndless[] = {
    {"InfoOfTheDevice", {"info", "/dev/zero"}, "", "/dev/zero: not a PCX, DCX, PNG, PNM or TIFF file"},
    {"InfoOfStandardInput", {"info", "-"}, "/dev/zero", "-: not a PCX, DCX, PNG, PNM or TIFF file"},
    {"ConvertOfStandardInput",
     {"convert", "-", "OUT"},
     "/dev/zero",
     "-: not a PCX, DCX, PNG, PNM or TIFF file"},
    {"PageAddedFromTheDevice",
     {"pages", "OUT", "add", "/dev/zero"},
     "",
     "/dev/zero: not a PCX, DCX, PNG, PNM or TIFF file"},
};

INSTANTIATE_TEST_SUITE_P(Tool, EndlessStreams, ::testing::ValuesIn(kEndless), CaseName());

// The write end of a pipe, fed from a thread with the pieces in order,
// then closed; a reader that stops early ends the feeding.
class Feeder {
  public:
    explicit Feeder(std::vector<std::string> pieces) {
        std::signal(SIGPIPE, SIG_IGN);
        if (pipe(fds_) != 0) throw std::runtime_error("pipe failed");
        thread_ = std::thread([this, pieces = std::move(pieces)] {
            for (const std::string& piece : pieces) {
                size_t done = 0;
                while (done < piece.size()) {
                    const ssize_t n = write(fds_[1], piece.data() + done, piece.size() - done);
                    if (n <= 0) {
                        close(fds_[1]);
                        return;
                    }
                    done += static_cast<size_t>(n);
                }
                // Apart, so that a reader gets the pieces one by one.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            close(fds_[1]);
        });
    }
    ~Feeder() {
        close(fds_[0]);
        thread_.join();
    }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;
    [[nodiscard]] int fd() const { return fds_[0]; }

  private:
    int fds_[2] = {-1, -1};
    std::thread thread_;
};

// The start of a PCX header: Manufacturer 10, Version 5, Encoding 1.
const std::string kPcxStart = std::string("\x0A\x05\x01\x08", 4);

uint64_t size_of(int fd) {
    struct stat st {};
    EXPECT_EQ(fstat(fd, &st), 0);
    return static_cast<uint64_t>(st.st_size);
}

// A stream is held up to the limit, and refused as soon as it goes past.
TEST(TakeInStream, HoldsUpToTheLimitAndNoMore) {
    constexpr uint64_t kLimit = uint64_t{1} << 20;
    {
        Feeder whole({kPcxStart + std::string(kLimit - kPcxStart.size(), 'x')});
        const int fd = take_in_stream(whole.fd(), "whole", kLimit);
        EXPECT_EQ(size_of(fd), kLimit);
        close(fd);
    }
    Feeder endless({kPcxStart, std::string(kLimit, 'x'), std::string(kLimit, 'x')});
    try {
        const int fd = take_in_stream(endless.fd(), "endless", kLimit);
        close(fd);
        ADD_FAILURE() << "a stream past the limit was held";
    } catch (const ToolError& e) {
        EXPECT_STREQ(e.what(), "endless: input larger than 1 MiB");
    }
}

struct HeadCase {
    const char* name;
    std::vector<std::string> pieces;  // as the stream gives them
    bool held;
    friend void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }
};

class StreamHeads : public ::testing::TestWithParam<HeadCase> {};

// The type is judged on the first bytes as they arrive: refused as soon as
// no type starts so, held while one still may, however they are split.
TEST_P(StreamHeads, AreJudgedAsTheyArrive) {
    Feeder feeder(GetParam().pieces);
    try {
        const int fd = take_in_stream(feeder.fd(), "in", kMaxStreamBytes);
        close(fd);
        EXPECT_TRUE(GetParam().held);
    } catch (const ToolError& e) {
        EXPECT_FALSE(GetParam().held);
        EXPECT_STREQ(e.what(), "in: not a PCX, DCX, PNG, PNM or TIFF file");
    }
}

const HeadCase kHeads[] = {
    {"Pcx", {kPcxStart}, true},
    {"PngInPieces", {"\x89", "PN", "G\r\n\x1A\n"}, true},
    {"NotQuitePng", {"\x89", "PNX"}, false},
    {"DcxInPieces", {"\xB1\x68", "\xDE\x3A"}, true},
    {"NotQuiteDcx", {"\xB1\x68", "\xDE\x3B"}, false},
    {"PnmInPieces", {"P", "6\n1 1\n255\n"}, true},
    {"NotPnm", {"P", "9"}, false},
    {"Zeros", {std::string(4096, '\0')}, false},
    // Ended before it could be told: held, for the readers to refuse.
    {"EndedUndecided", {"\x89P"}, true},
    {"Empty", {}, true},
};

INSTANTIATE_TEST_SUITE_P(Tool, StreamHeads, ::testing::ValuesIn(kHeads), CaseName());

}  // namespace
}  // namespace pcxflt::tool_test
