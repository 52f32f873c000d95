// Guards against a command line that does not behave like other tools':
// per-command help, options before the command, -q and -v, the progress
// line, and resolutions given as XxY.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "picture.h"
#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// --- help of one command ------------------------------------------------------

struct HelpCase {
    const char* name;
    std::vector<std::string> args;
    const char* usage;                 // the command's usage line
    std::vector<const char*> has;      // its own options
    std::vector<const char*> has_not;  // other commands' options
    friend void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }
};

class CommandHelp : public ::testing::TestWithParam<HelpCase> {};

// The two lists work against each other: has proves that the command's own options are shown,
// has_not that the text is not simply the help of everything.
TEST_P(CommandHelp, ShowsThatCommandOnly) {
    const RunResult r = run_tool(GetParam().args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_THAT(r.out, HasSubstr(GetParam().usage));
    for (const char* word : GetParam().has) EXPECT_THAT(r.out, HasSubstr(word));
    for (const char* word : GetParam().has_not) EXPECT_THAT(r.out, Not(HasSubstr(word)));
    // The general overview would bring a list of commands with it.
    EXPECT_THAT(r.out, Not(HasSubstr("Commands:")));
}

// The cases place the request after the command, as the word help, before the command and behind
// an operand. The operand a.dcx is never created, so help must be given before any file is opened.
const HelpCase kHelpCases[] = {
    {"ConvertOption",
     {"convert", "--help"},
     "Usage: pcxtool convert",
     {"--outdir DIR", "--dither fs|none", "--quiet"},
     {"delete N|last", "--json"}},
    {"HelpConvert", {"help", "convert"}, "Usage: pcxtool convert", {"--to FORMAT"}, {"--json"}},
    {"OptionBeforeCommand", {"-h", "info"}, "Usage: pcxtool info", {"--json"}, {"--depth"}},
    {"AmongOperands",
     {"pages", "a.dcx", "--help"},
     "Usage: pcxtool pages",
     {"delete N|last", "--page N"},
     {"--outdir", "--json"}},
};

INSTANTIATE_TEST_SUITE_P(Cli, CommandHelp, ::testing::ValuesIn(kHelpCases), CaseName());

// This plain TEST can share the name CommandHelp because the parameterised suite is registered as
// Cli/CommandHelp. Asking for help does not excuse a wrong command: the exit code is 2, not 0.
TEST(CommandHelp, UnknownCommandIsAUsageError) {
    const RunResult r = run_tool({"help", "frobnicate"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("unknown command 'frobnicate'"));
}

// --- options before the command -------------------------------------------------

class OptionsAnywhere : public ::testing::Test {
  protected:
    void SetUp() override {
        in_ = dir_.file("a.png");
        write_png(in_, indexed_picture(5, 3, 4, test_palette(16)));  // 15 pixels
    }
    TempDir dir_;
    std::string in_;
};

// The limit of 14 is one below the 15 pixels of the picture, so a conversion that ignored the
// option would succeed and be noticed.
TEST_F(OptionsAnywhere, ImageOptionsBeforeTheCommandApply) {
    for (const bool before : {true, false}) {
        SCOPED_TRACE(before ? "before" : "after");
        std::vector<std::string> args = {"convert", in_, dir_.file("b.pcx")};
        const std::vector<std::string> options = {"--max-pixels", "14", "--dpi=300"};
        // Inserting at the front gives --max-pixels 14 --dpi=300 convert and so on; inserting at
        // the end puts the same words after the output name. Both must give the same error.
        args.insert(before ? args.begin() : args.end(), options.begin(), options.end());
        const RunResult r = run_tool(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_THAT(r.err, HasSubstr("more than the limit of 14"));
    }
    // The form of the complaint: a global limit before `pages`.
    const RunResult pages =
        run_tool({"--max-pixels", "14", "pages", dir_.file("book.dcx"), "add", in_});
    EXPECT_EQ(pages.exit_code, 1);
    EXPECT_THAT(pages.err, HasSubstr("more than the limit of 14"));
    // The limit has to stop the edit before a new book is created.
    EXPECT_FALSE(file_exists(dir_.file("book.dcx")));
    // The runs above fail on the limit and cannot show that --dpi was applied, so this one
    // succeeds and the value is read back from the file.
    run_ok({"--dpi", "300", "-q", "convert", in_, dir_.file("b.pcx")});
    EXPECT_THAT(json_numbers(run_ok({"info", "--json", dir_.file("b.pcx")}).out, "x_dpi"),
                ElementsAre(300));
}

// The option is valid for info, so it can be judged only against the command that follows it. The
// error must come before any output is written.
TEST_F(OptionsAnywhere, AnOptionTheCommandDoesNotTakeIsRefused) {
    const RunResult r = run_tool({"--json", "convert", in_, dir_.file("b.pcx")});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_THAT(r.err, HasSubstr("unknown option '--json'"));
    EXPECT_FALSE(file_exists(dir_.file("b.pcx")));
}

// "--" ends the options: a file named like an option is an operand.
TEST_F(OptionsAnywhere, DoubleDashBeforeTheCommand) {
    run_ok({"--", "convert", in_, dir_.file("-v.pcx")});
    EXPECT_TRUE(file_exists(dir_.file("-v.pcx")));
}

// --- how much is said -------------------------------------------------------

TEST(Verbosity, QuietKeepsErrorsAndDropsNotes) {
    TempDir dir;
    Picture rgba;
    rgba.width = 2;
    rgba.height = 1;
    rgba.kind = Picture::Kind::Rgba;
    // Two pixels: the first has alpha 128 and causes the note about transparency, the second is
    // opaque.
    rgba.samples = {10, 20, 30, 128, 40, 50, 60, 255};
    write_png(dir.file("a.png"), rgba);
    // The run without -q comes first to prove that this picture does produce a note; otherwise the
    // empty output below would mean nothing.
    const RunResult normal = run_ok({"convert", dir.file("a.png"), dir.file("b.pcx")});
    EXPECT_THAT(normal.err, HasSubstr("note: transparency composited onto white"));
    const RunResult quiet = run_ok({"-q", "convert", dir.file("a.png"), dir.file("c.pcx")});
    EXPECT_EQ(quiet.err, "");
    // The long form is used here, and after the command. The input was never created, so the error
    // must get through in spite of it.
    const RunResult failed =
        run_tool({"convert", "--quiet", dir.file("none.png"), dir.file("d.pcx")});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_THAT(failed.err, HasSubstr("none.png: No such file or directory"));
}

// Status lines (a batch's count, what an edit did) are no errors either.
TEST(Verbosity, QuietDropsStatusLines) {
    TempDir dir;
    write_png(dir.file("a.png"), few_colours_picture(8, 4, 5));
    // The order matters, since the commands share one book: the first add creates it, the second
    // makes it two pages and the delete leaves one.
    const std::vector<std::vector<std::string>> commands = {
        {"convert", "--to", "pcx", "--outdir", dir.file("out"), dir.file("a.png")},
        {"pages", dir.file("book.dcx"), "add", dir.file("a.png")},
        {"pages", dir.file("book.dcx"), "add", dir.file("a.png")},
        {"pages", dir.file("book.dcx"), "delete", "last"},
    };
    for (const std::vector<std::string>& command : commands) {
        std::vector<std::string> quiet = command;
        quiet.insert(quiet.begin(), "-q");
        const RunResult r = run_ok(quiet);
        // Both streams are checked, so a status line cannot pass by moving from one to the other.
        EXPECT_EQ(r.out, "") << command[0] << " " << command[1];
        EXPECT_EQ(r.err, "") << command[0] << " " << command[1];
    }
    // The same kind of edit without -q does speak. The loop left one page, so this add makes page
    // 2 of 2, which also shows that the quiet edits took effect.
    EXPECT_THAT(run_ok({"pages", dir.file("book.dcx"), "add", dir.file("a.png")}).out,
                HasSubstr("added page 2, now 2 pages"));
}

// The picture has 5 colours, for which the automatic depth is 8 bits. The elapsed time differs
// from run to run, so only the words before it are compared.
TEST(Verbosity, VerboseNamesTheModuleTheDepthAndTheTime) {
    TempDir dir;
    write_png(dir.file("a.png"), few_colours_picture(8, 4, 5));
    const RunResult r = run_ok({"convert", dir.file("a.png"), dir.file("b.pcx"), "-v"});
    EXPECT_THAT(r.err, HasSubstr("pcxtool: module: " + module_path() + "\n"));
    EXPECT_THAT(r.err, HasSubstr("b.pcx: 8 bits"));
    EXPECT_THAT(r.err, HasSubstr("b.pcx: written in "));
}

// The file x.pcx does not exist, but the conflict is found first: a missing input would give 1.
TEST(Verbosity, QuietAndVerboseTogetherAreAUsageError) {
    EXPECT_EQ(run_tool({"-q", "-v", "info", "x.pcx"}).exit_code, 2);
}

// --- progress ---------------------------------------------------------------

struct ProgressCase {
    const char* name;
    bool terminal;
    std::vector<std::string> extra;
    // True if the progress line must appear; otherwise standard error must be empty.
    bool shows;
    friend void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }
};

class Progress : public ::testing::TestWithParam<ProgressCase> {};

// --progress draws the line at once; without a terminal, or with -q, none
// is drawn. Both directions of a conversion count their rows.
TEST_P(Progress, OnlyOnATerminal) {
    TempDir dir;
    write_png(dir.file("a.png"), rgb_picture(9, 40, 3));
    // The order matters: the second conversion reads the b.pcx that the first one wrote.
    for (const auto& [from, to] : {std::pair{"a.png", "b.pcx"}, std::pair{"b.pcx", "c.ppm"}}) {
        std::vector<std::string> args = {"convert", "--progress", dir.file(from), dir.file(to)};
        args.insert(args.end(), GetParam().extra.begin(), GetParam().extra.end());
        RunOptions options;
        options.stderr_is_terminal = GetParam().terminal;
        const RunResult r = run_tool(args, options);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        if (GetParam().shows) {
            // The picture is 40 rows high, so the last state of the line must be 100% at row 40 of
            // 40, in both directions.
            EXPECT_THAT(r.err, HasSubstr(dir.file(to) + ": 100% (row 40 of 40)")) << to;
            // The carriage return is what lets the line be redrawn in place.
            EXPECT_THAT(r.err, HasSubstr("\r")) << to;
        } else {
            EXPECT_EQ(r.err, "") << to;
        }
    }
}

// The last case shows that -q wins over --progress even on a terminal.
const ProgressCase kProgressCases[] = {
    {"Terminal", true, {}, true},
    {"Pipe", false, {}, false},
    {"QuietTerminal", true, {"-q"}, false},
};

INSTANTIATE_TEST_SUITE_P(Cli, Progress, ::testing::ValuesIn(kProgressCases), CaseName());

// --- resolution ---------------------------------------------------------------

TEST(Resolution, XByYIsKeptInPcxAndPng) {
    TempDir dir;
    write_png(dir.file("a.png"), few_colours_picture(8, 4, 3));
    // The two values differ so that swapped axes, or one value used for both, would fail.
    run_ok({"convert", "--dpi", "204x98", dir.file("a.png"), dir.file("b.pcx")});
    const std::string info = run_ok({"info", "--json", dir.file("b.pcx")}).out;
    EXPECT_THAT(json_numbers(info, "x_dpi"), ElementsAre(204));
    EXPECT_THAT(json_numbers(info, "y_dpi"), ElementsAre(98));
    // PNG stores whole pixels per metre, so the value must survive rounding both ways: 98 dpi is
    // 3858 per metre, which is 97.99 dpi and rounds back to 98.
    run_ok({"convert", dir.file("b.pcx"), dir.file("c.png")});
    const Picture back = read_png(dir.file("c.png"));
    EXPECT_EQ(back.dpi, 204);
    EXPECT_EQ(back.y_dpi, 98);
}

TEST(Resolution, MalformedPairsAreUsageErrors) {
    // A missing half, a zero, a value too large, a third number and a wrong separator. The files
    // do not exist, so exit code 2 also shows that the value is checked before the input is
    // opened.
    for (const char* dpi : {"200x", "x100", "0x100", "200x40000", "200x100x5", "200*100"}) {
        const RunResult r = run_tool({"convert", "--dpi", dpi, "a.png", "b.pcx"});
        EXPECT_EQ(r.exit_code, 2) << dpi;
        EXPECT_THAT(r.err, HasSubstr("--dpi")) << dpi;
    }
}

}  // namespace
}  // namespace pcxflt::tool_test
