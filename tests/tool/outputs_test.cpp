// Guards against outputs that change what they replace (its mode, a link,
// a FIFO), that clobber what -n protects, that leave temporary files after
// a signal, and against pipes that do not work both ways.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "picture.h"
#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::testing::HasSubstr;

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

class Outputs : public ::testing::Test {
  protected:
    void SetUp() override {
        picture_ = indexed_picture(21, 7, 4, test_palette(16));
        png_ = dir_.file("a.png");
        write_png(png_, picture_);
        pcx_ = dir_.file("a.pcx");
        run_ok({"convert", png_, pcx_});
    }
    TempDir dir_;
    Picture picture_;
    std::string png_;
    std::string pcx_;
};

TEST_F(Outputs, AnExistingFileKeepsItsMode) {
    const std::string out = dir_.file("o.png");
    write_text(out, "old");
    ASSERT_EQ(chmod(out.c_str(), 0600), 0);
    run_ok({"convert", pcx_, out});
    EXPECT_EQ(mode_of(out) & 07777, 0600u);
    EXPECT_EQ(colours(read_png(out)), colours(picture_));
}

// The link stays a link, and the file it names gets the picture, also when
// it did not exist yet; a relative link is taken from its own directory.
TEST_F(Outputs, ASymbolicLinkIsFollowed) {
    std::filesystem::create_directory(dir_.file("real"));
    for (const bool targetExists : {true, false}) {
        const std::string target = dir_.file(targetExists ? "real/t1.png" : "real/t2.png");
        const std::string link = dir_.file(targetExists ? "l1.png" : "l2.png");
        if (targetExists) write_text(target, "old");
        ASSERT_EQ(symlink(targetExists ? "real/t1.png" : "real/t2.png", link.c_str()), 0);
        run_ok({"convert", pcx_, link});
        struct stat st {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
        EXPECT_EQ(colours(read_png(target)), colours(picture_)) << target;
    }
    EXPECT_EQ(list_dir(dir_.file("real"), true), (std::vector<std::string>{"t1.png", "t2.png"}));
}

// What a reader at the other end of a FIFO gets is the file itself, for
// rows written by pcxtool (PNM) and for pages written by the module (PCX).
TEST_F(Outputs, AFifoIsWrittenDirectly) {
    for (const char* ext : {".ppm", ".pcx"}) {
        const std::string plain = dir_.file(std::string("plain") + ext);
        run_ok({"convert", png_, plain});
        const std::string fifo = dir_.file(std::string("fifo") + ext);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        Bytes got;
        std::thread reader([&] { got = read_file(fifo); });
        const RunResult r = run_tool({"convert", png_, fifo});
        reader.join();
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(S_ISFIFO(mode_of(fifo))) << ext;
        EXPECT_EQ(got, read_file(plain)) << ext;
    }
}

// A FIFO yields its bytes once; it is read as the file it carries, and
// page edits refuse it rather than wait on it.
TEST_F(Outputs, AFifoInputIsReadOnceAndNeverEdited) {
    const std::string fifo = dir_.file("in.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] { write_file(fifo, read_file(pcx_)); });
    run_ok({"convert", fifo, dir_.file("o.png")});
    writer.join();
    EXPECT_EQ(colours(read_png(dir_.file("o.png"))), colours(picture_));
    const RunResult r = run_tool({"pages", fifo, "add", png_});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("in.fifo: not a regular file"));
}

TEST_F(Outputs, NoClobberRefusesAnExistingFileOnly) {
    const std::string taken = dir_.file("taken.png");
    write_text(taken, "mine");
    for (const char* flag : {"-n", "--no-clobber"}) {
        const RunResult r = run_tool({"convert", flag, pcx_, taken});
        EXPECT_EQ(r.exit_code, 1) << flag;
        EXPECT_THAT(r.err, HasSubstr("taken.png: already exists; not replaced (--no-clobber)"));
        EXPECT_EQ(read_file(taken), Bytes({'m', 'i', 'n', 'e'}));
    }
    run_ok({"convert", "-n", pcx_, dir_.file("free.png")});
    EXPECT_EQ(colours(read_png(dir_.file("free.png"))), colours(picture_));
}

struct PipeCase {
    const char* name;
    const char* input;  // "png", "pcx", "dcx" or "ppm": the file fed on standard input
    const char* to;     // the output format, written to standard output
    friend void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }
};

class Pipes : public Outputs, public ::testing::WithParamInterface<PipeCase> {};

// `cat FILE | pcxtool convert --to X - -` gives what converting the named
// file to a named output gives, and makes no file called "-".
TEST_P(Pipes, GiveWhatFilesGive) {
    const std::string source = dir_.file(std::string("in.") + GetParam().input);
    run_ok({"convert", png_, source});
    const std::string expected = dir_.file(std::string("out.") + GetParam().to);
    run_ok({"convert", source, expected});

    RunOptions options;
    options.input = std::string(reinterpret_cast<const char*>(read_file(source).data()),
                                read_file(source).size());
    const RunResult r = run_tool({"convert", "--to", GetParam().to, "-", "-"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Bytes want = read_file(expected);
    EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), want);
    EXPECT_FALSE(file_exists("-"));
}

const PipeCase kPipes[] = {
    {"PcxToPng", "pcx", "png"},
    {"DcxToPnm", "dcx", "pnm"},
    {"PngToPcx", "png", "pcx"},
    {"PpmToDcx", "ppm", "dcx"},
};

INSTANTIATE_TEST_SUITE_P(Tool, Pipes, ::testing::ValuesIn(kPipes), CaseName());

TEST_F(Outputs, StandardOutputNeedsTo) {
    const RunResult r = run_tool({"convert", pcx_, "-"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("writing to standard output (-) needs --to"));
    EXPECT_TRUE(r.out.empty());
    EXPECT_FALSE(file_exists("-"));
}

struct SignalCase {
    const char* name;
    int signal;
    friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class SignalledBatch : public ::testing::TestWithParam<SignalCase> {};

// A batch stopped by a signal once its first output is in place ends with
// 128 + the signal, by its own hand, and leaves only finished outputs.
TEST_P(SignalledBatch, EndsWithTheSignalAndLeavesNoTemporaryFiles) {
    TempDir dir;
    constexpr int kFiles = 40;
    const std::string header = "P6\n600 400\n255\n";
    std::string pixels(600 * 400 * 3, '\0');
    std::vector<std::string> args = {"convert",       "--to", "png", "--outdir",
                                     dir.file("out"), "-j",   "2"};
    for (int i = 0; i < kFiles; ++i) {
        for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<char>(p * 31 + i);
        const std::string path = dir.file("in" + std::to_string(i) + ".ppm");
        write_text(path, header + pixels);
        args.push_back(path);
    }
    const int pid = start_tool(args);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((!file_exists(dir.file("out")) || list_dir(dir.file("out")).empty()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, GetParam().signal);
    const RunResult r = finish_tool(pid);
    EXPECT_FALSE(r.signalled) << "the default action ended it, not pcxtool";
    EXPECT_EQ(r.exit_code, 128 + GetParam().signal);
    const std::vector<std::string> all = list_dir(dir.file("out"), true);
    EXPECT_EQ(all, list_dir(dir.file("out"))) << "hidden files left";
    EXPECT_LT(all.size(), static_cast<size_t>(kFiles)) << "the batch ended before the signal";
    for (const std::string& name : all) {
        EXPECT_EQ(read_png(dir.file("out/" + name)).width, 600) << name;
    }
}

// A batch on four threads whose outputs exist already, so that each one
// is replaced through a hidden name, stopped at moments spread over its
// run, time after time: whichever thread takes the signal while another
// is linking a name, no hidden copy is left, and every output is either
// the old file or a whole new one.
TEST_P(SignalledBatch, OverExistingOutputsNeverLeavesAHiddenCopy) {
    TempDir dir;
    constexpr int kFiles = 24;
    constexpr int kTrials = 20;
    const std::string header = "P6\n96 64\n255\n";
    std::string pixels(96 * 64 * 3, '\0');
    const std::string out = dir.file("out");
    std::vector<std::string> args = {"convert", "--to", "png", "--outdir", out, "-j", "4"};
    for (int i = 0; i < kFiles; ++i) {
        for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<char>(p * 7 + i);
        const std::string path = dir.file("in" + std::to_string(i) + ".ppm");
        write_text(path, header + pixels);
        args.push_back(path);
    }
    // A whole run makes the outputs and says how long one takes.
    const auto start = std::chrono::steady_clock::now();
    run_ok(args);
    const auto whole = std::chrono::steady_clock::now() - start;
    for (int trial = 0; trial < kTrials; ++trial) {
        const int pid = start_tool(args);
        std::this_thread::sleep_for(whole * trial / kTrials);
        kill(pid, GetParam().signal);
        const RunResult r = finish_tool(pid);
        // Ended by the signal, or finished before it.
        EXPECT_THAT(r.exit_code, ::testing::AnyOf(0, 128 + GetParam().signal)) << trial;
        const std::vector<std::string> all = list_dir(out, true);
        EXPECT_EQ(all, list_dir(out)) << "hidden files left by trial " << trial;
        EXPECT_EQ(all.size(), static_cast<size_t>(kFiles));
        for (const std::string& name : all) {
            if (name.starts_with(".")) std::filesystem::remove(out + "/" + name);
        }
    }
    for (int i = 0; i < kFiles; ++i) {
        EXPECT_EQ(read_png(out + "/in" + std::to_string(i) + ".png").width, 96);
    }
}

const SignalCase kSignals[] = {
    {"Interrupt", SIGINT},
    {"Terminate", SIGTERM},
    {"HangUp", SIGHUP},
};

INSTANTIATE_TEST_SUITE_P(Tool, SignalledBatch, ::testing::ValuesIn(kSignals), CaseName());

}  // namespace
}  // namespace pcxflt::tool_test
