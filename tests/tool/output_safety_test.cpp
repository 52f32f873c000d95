// Guards against outputs that replace an input, a protected or linked file, or fail unnoticed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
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

// A 24-bit page of 6 x 4 whose data ends in its last row: converted, it
// comes back with a blank row where the file has none.
Bytes cut_page() {
    std::vector<Bytes> lines;
    for (int y = 0; y < 4; ++y) {
        for (int plane = 0; plane < 3; ++plane) {
            Bytes line(6);
            for (int x = 0; x < 6; ++x) line[x] = static_cast<uint8_t>(x * 30 + y * 7 + plane * 50);
            lines.push_back(line);
        }
    }
    Bytes page = PcxBuilder().NPlanes(3).Size(6, 4).BytesPerLine(6).Rows(lines).Build();
    page.resize(page.size() - 10);
    return page;
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

class OutputSafety : public ::testing::Test {
  protected:
    void SetUp() override {
        picture_ = indexed_picture(13, 5, 4, test_palette(16));
        png_ = dir_.file("a.png");
        write_png(png_, picture_);
    }
    // `args` with IN standing for `in`, and DIR/... for names in the directory.
    std::vector<std::string> expand(const std::vector<std::string>& args,
                                    const std::string& in) const {
        std::vector<std::string> out;
        for (const std::string& a : args) {
            if (a == "IN") {
                out.push_back(in);
            } else if (a == "DIR") {
                out.push_back(dir_.path());
            } else if (a.starts_with("DIR/")) {
                out.push_back(dir_.file(a.substr(4)));
            } else {
                out.push_back(a);
            }
        }
        return out;
    }
    TempDir dir_;
    Picture picture_;
    std::string png_;
};

struct SelfCase {
    const char* name;
    std::vector<std::string> args;  // after "convert"; IN is the input, DIR its directory
    const char* message;
    friend void PrintTo(const SelfCase& c, std::ostream* os) { *os << c.name; }
};

class SelfConversions : public OutputSafety, public ::testing::WithParamInterface<SelfCase> {};

// An output that is one of the inputs, by its name, another name or a
// link, is refused before anything is written, naming both; the input
// stays as it was, though a conversion would have blanked its cut row.
TEST_P(SelfConversions, AreRefusedBeforeAnythingIsWritten) {
    const std::string in = dir_.file("in1.pcx");
    write_file(in, cut_page());
    ASSERT_EQ(symlink("in1.pcx", dir_.file("link.pcx").c_str()), 0);
    std::vector<std::string> args = {"convert"};
    const std::vector<std::string> rest = expand(GetParam().args, in);
    args.insert(args.end(), rest.begin(), rest.end());
    const RunResult r = run_tool(args);
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    EXPECT_THAT(r.err, HasSubstr(in));
    EXPECT_EQ(read_file(in), cut_page());
    EXPECT_EQ(list_dir(dir_.path(), true),
              (std::vector<std::string>{"a.png", "in1.pcx", "link.pcx"}));
}

const SelfCase kSelf[] = {
    {"SameName", {"IN", "IN"}, "in1.pcx: is the input "},
    {"AnotherNameOfIt", {"IN", "DIR/./in1.pcx"}, "/./in1.pcx: is the input "},
    {"ThroughALink", {"IN", "DIR/link.pcx"}, "link.pcx: is the input "},
    {"OneOfSeveral", {"DIR/a.png", "IN", "--to", "dcx", "IN"}, "in1.pcx: is the input "},
    {"PageName", {"IN", "DIR/in%d.pcx"}, "in1.pcx: is the input "},
    {"Batch",
     {"--to", "pcx", "--outdir", "DIR", "IN"},
     "in1.pcx is the file itself; not converted (--in-place re-encodes it over itself)"},
};

INSTANTIATE_TEST_SUITE_P(Tool, SelfConversions, ::testing::ValuesIn(kSelf), CaseName());

// In a batch, one input's output may not replace another input, not even
// with --in-place, which lets each input's output replace only itself.
TEST_F(OutputSafety, ABatchNeverReplacesAnotherInput) {
    const std::string pcx = dir_.file("a.pcx");
    write_file(pcx, cut_page());
    for (const char* flag : {"--lenient", "--in-place"}) {
        const RunResult r =
            run_tool({"convert", flag, "--to", "pcx", "--outdir", dir_.path(), png_, pcx});
        EXPECT_EQ(r.exit_code, 1) << flag;
        EXPECT_THAT(r.err, HasSubstr("a.png: its output " + dir_.path() + "/a.pcx is the input " +
                                     pcx + "; not converted"))
            << flag;
        // Its own re-encoding would be refused as damaged.
        EXPECT_EQ(read_file(pcx), cut_page()) << flag;
    }
}

// --in-place asks for the re-encoding: the result is written beside the
// input and renamed over it, in a single conversion and in a batch.
TEST_F(OutputSafety, InPlaceReencodesTheInputOverItself) {
    const std::string in = dir_.file("in.pcx");
    run_ok({"convert", "--depth", "8", png_, in});
    ASSERT_EQ(pcx_depth(in), 8);
    run_ok({"convert", "--in-place", "--depth", "4", in, in});
    EXPECT_EQ(pcx_depth(in), 4);
    run_ok({"convert", "--in-place", "--depth", "24", "--to", "pcx", "--outdir", dir_.path(), in});
    EXPECT_EQ(pcx_depth(in), 24);
    run_ok({"convert", in, dir_.file("back.png")});
    EXPECT_EQ(colours(read_png(dir_.file("back.png"))), colours(picture_));
    EXPECT_EQ(list_dir(dir_.path(), true),
              (std::vector<std::string>{"a.png", "back.png", "in.pcx"}));
}

// A damaged page re-encoded over itself would leave only blank rows where
// its data is missing: its file stays unless --lenient.
TEST_F(OutputSafety, InPlaceKeepsADamagedInputUnlessLenient) {
    const std::string in = dir_.file("in.pcx");
    write_file(in, cut_page());
    const RunResult r = run_tool({"convert", "--in-place", in, in});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("in.pcx: warning: the page is cut short"));
    EXPECT_THAT(r.err, HasSubstr("in.pcx: not replaced: the input is damaged"));
    EXPECT_EQ(read_file(in), cut_page());
    EXPECT_EQ(list_dir(dir_.path(), true), (std::vector<std::string>{"a.png", "in.pcx"}));

    run_ok({"convert", "--in-place", "--lenient", in, in});
    EXPECT_NE(read_file(in), cut_page());
    EXPECT_THAT(run_ok({"info", in}).out, HasSubstr("coded data to byte"));
}

// Runs pcxtool as "nobody" when the tests run as root, else as the caller:
// either way as a user that the permission bits bind.
RunOptions unprivileged() {
    RunOptions options;
    if (geteuid() == 0) options.uid = options.gid = kNobody;
    return options;
}

// A read-only file says it is not to be changed, though its directory
// lets it be replaced: convert refuses it as pages does, in a single
// conversion and in a batch.
TEST_F(OutputSafety, AReadOnlyOutputIsRefused) {
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
    ASSERT_EQ(chmod(png_.c_str(), 0644), 0);
    std::filesystem::create_directory(dir_.file("out"));
    ASSERT_EQ(chmod(dir_.file("out").c_str(), 0777), 0);
    const std::string book = dir_.file("book.dcx");
    run_ok({"convert", png_, book});
    for (const std::string& file : {dir_.file("o.png"), dir_.file("out/a.png")}) {
        write_text(file, "mine");
    }
    for (const std::string& file : {dir_.file("o.png"), dir_.file("out/a.png"), book}) {
        if (geteuid() == 0) {
            ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
        }
        ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    }
    const Bytes bookBefore = read_file(book);

    const RunResult single = run_tool({"convert", png_, dir_.file("o.png")}, unprivileged());
    if (single.exit_code == 126 || single.exit_code == 127) {
        GTEST_SKIP() << "cannot run pcxtool as an unprivileged user here";
    }
    EXPECT_EQ(single.exit_code, 1);
    EXPECT_THAT(single.err, HasSubstr("o.png: cannot write the file: Permission denied"));
    const RunResult batch =
        run_tool({"convert", "--to", "png", "--outdir", dir_.file("out"), png_}, unprivileged());
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_THAT(batch.err, HasSubstr("out/a.png: cannot write the file: Permission denied"));
    const RunResult edit = run_tool({"pages", book, "add", png_}, unprivileged());
    EXPECT_EQ(edit.exit_code, 1);
    EXPECT_THAT(edit.err, HasSubstr("book.dcx: cannot edit the file: Permission denied"));

    EXPECT_EQ(read_file(dir_.file("o.png")), text("mine"));
    EXPECT_EQ(read_file(dir_.file("out/a.png")), text("mine"));
    EXPECT_EQ(read_file(book), bookBefore);
}

// As with cp, root may replace a read-only file; it stays read-only.
TEST_F(OutputSafety, RootMayReplaceAReadOnlyOutput) {
    if (geteuid() != 0) GTEST_SKIP() << "not running as root";
    const std::string out = dir_.file("o.png");
    write_text(out, "mine");
    ASSERT_EQ(chmod(out.c_str(), 0444), 0);
    run_ok({"convert", png_, out});
    EXPECT_EQ(colours(read_png(out)), colours(picture_));
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// A loop of links names no file: opening it fails, and nothing takes its
// place.
TEST_F(OutputSafety, ALoopOfLinksIsNotReplaced) {
    ASSERT_EQ(symlink("loop-b.png", dir_.file("loop-a.png").c_str()), 0);
    ASSERT_EQ(symlink("loop-a.png", dir_.file("loop-b.png").c_str()), 0);
    const RunResult r = run_tool({"convert", png_, dir_.file("loop-a.png")});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(
        r.err,
        HasSubstr("loop-a.png: cannot create output file: Too many levels of symbolic links"));
    struct stat st {};
    ASSERT_EQ(lstat(dir_.file("loop-a.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(list_dir(dir_.path(), true),
              (std::vector<std::string>{"a.png", "loop-a.png", "loop-b.png"}));
}

// A file of several names is one file: a new file renamed over one name
// would leave the other with the old one.
TEST_F(OutputSafety, AnOutputOfSeveralHardLinksIsRefused) {
    const std::string out = dir_.file("o.png");
    write_text(out, "mine");
    ASSERT_EQ(link(out.c_str(), dir_.file("other.png").c_str()), 0);
    const RunResult r = run_tool({"convert", png_, out});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("o.png: has 2 hard links"));
    EXPECT_EQ(read_file(out), text("mine"));
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
}

// The old file goes with the rename, so the new one is on disk first.
TEST_F(OutputSafety, AReplacedOutputIsOnDiskBeforeItsRename) {
    const std::string out = dir_.file("o.png");
    write_text(out, "old");
    const std::string log = dir_.file("calls.log");
    RunOptions options;
    options.wrapper = {
        "strace", "-f", "-qq", "-o", log, "-e", "trace=fsync,fdatasync,rename,renameat,renameat2"};
    // LeakSanitizer cannot run under a tracer.
    options.env = {{"ASAN_OPTIONS", "detect_leaks=0"}};
    const RunResult r = run_tool({"convert", png_, out}, options);
    if (!file_exists(log)) GTEST_SKIP() << "strace cannot run here: " << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(colours(read_png(out)), colours(picture_));
    const Bytes traced = read_file(log);
    const std::string trace(traced.begin(), traced.end());
    std::istringstream calls(trace);
    bool synced = false;
    bool renamed = false;
    for (std::string line; std::getline(calls, line);) {
        if (line.find("fsync(") != std::string::npos && line.ends_with("= 0")) synced = true;
        if (line.find("rename") != std::string::npos && line.find("o.png\"") != std::string::npos) {
            renamed = true;
            EXPECT_TRUE(synced) << "renamed before any fsync: " << line;
        }
    }
    EXPECT_TRUE(renamed) << trace;
}

struct ListingCase {
    const char* name;
    std::vector<std::string> args;  // IN is a one-page PCX file
    friend void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }
};

class UnwrittenListings : public OutputSafety, public ::testing::WithParamInterface<ListingCase> {};

// A listing that does not reach its reader is a failure, not a success.
TEST_P(UnwrittenListings, ExitOne) {
    const std::string in = dir_.file("in.pcx");
    run_ok({"convert", png_, in});
    RunOptions options;
    options.stdout_path = "/dev/full";
    const RunResult r = run_tool(expand(GetParam().args, in), options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot write standard output: No space left on device"));
}

const ListingCase kListings[] = {
    {"Info", {"info", "IN"}},
    {"InfoJson", {"info", "--json", "IN"}},
    {"Pages", {"pages", "IN"}},
    {"Help", {"convert", "--help"}},
};

INSTANTIATE_TEST_SUITE_P(Tool, UnwrittenListings, ::testing::ValuesIn(kListings), CaseName());

}  // namespace
}  // namespace pcxflt::tool_test
