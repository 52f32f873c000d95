// Guards against wrong exit codes, unhelpful messages and a module that
// cannot be found, at pcxtool's command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "picture.h"
#include "support/case_name.h"
#include "tool_support.h"

namespace pcxflt::tool_test {
namespace {

using ::pcxflt::test::CaseName;
using ::testing::HasSubstr;

// One command line that must be refused. `args` leaves out the program name, and `message` is
// matched as a substring of stderr, so a row may give only the telling part, such as "-j must be".
// GoogleTest finds `PrintTo` by argument-dependent lookup and shows a failing case by its name.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    const char* message;
    friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

// Every row passes the same checks: status 2, the reason and the hint on stderr, and nothing on
// stdout, where a caller may be piping real output.
TEST_P(UsageErrors, ExitTwoWithTheReason) {
    const RunResult r = run_tool(GetParam().args);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_THAT(r.err, HasSubstr(GetParam().message));
    // The hint leads to the help of the command given, wherever it stands.
    std::string hint = "Try 'pcxtool --help'";
    // The first word that names a command picks the hint. For {"--depth", "3", "convert", ...} two
    // words are passed over and "Try 'pcxtool convert --help'" is expected; {"frobnicate"} matches
    // none and keeps the general hint. Option values and file names are compared too, so a row
    // must not spell one of these three words ahead of its real command.
    for (const std::string& word : GetParam().args) {
        if (word == "info" || word == "convert" || word == "pages") {
            hint = "Try 'pcxtool " + word + " --help'";
            break;
        }
    }
    EXPECT_THAT(r.err, HasSubstr(hint));
    EXPECT_EQ(r.out, "");
}

// File names in these cases need not exist: usage is checked first.
const UsageCase kUsageCases[] = {
    {"NoCommand", {}, "no command given"},
    {"UnknownCommand", {"frobnicate"}, "unknown command 'frobnicate'"},
    {"OptionBeforeTheCommand",
     {"--depth", "3", "convert", "a.png", "b.pcx"},
     "--depth must be 1, 4, 8 or 24"},
    {"UnknownOption", {"convert", "--fast", "a.png", "b.pcx"}, "unknown option '--fast'"},
    {"MissingValue", {"convert", "a.png", "b.pcx", "--depth"}, "--depth needs a value"},
    {"DepthThree", {"convert", "--depth", "3", "a.png", "b.pcx"}, "--depth must be 1, 4, 8 or 24"},
    {"DitherWord",
     {"convert", "--dither=ordered", "a.png", "b.pcx"},
     "--dither must be fs or none"},
    {"PageZero", {"convert", "--page", "0", "a.dcx", "b.png"}, "--page must be a whole number"},
    {"DpiText", {"convert", "--dpi", "high", "a.png", "b.pcx"}, "--dpi must be a whole number"},
    {"OneOperand", {"convert", "a.png"}, "convert needs an INPUT and an OUTPUT"},
    {"UnknownOutput", {"convert", "a.png", "b.gif"}, "cannot tell the output format from 'b.gif'"},
    {"UnknownTo",
     {"convert", "--to", "gif", "a.png", "b"},
     "--to must be png, pnm, pbm, pgm, ppm, pam, pcx, dcx, pdf, tif or tiff"},
    {"DepthForPng",
     {"convert", "--depth", "8", "a.pcx", "b.png"},
     "--depth applies to PCX and DCX"},
    {"SeveralToPng", {"convert", "a.png", "b.png", "c.png"}, "name the OUTPUT .dcx"},
    // A .pcx file holds one page, whatever says it is PCX.
    {"SeveralToPcx", {"convert", "a.png", "b.png", "c.pcx"}, "name the OUTPUT .dcx"},
    {"SeveralToPcxByTo", {"convert", "--to", "pcx", "a.png", "b.png", "c"}, "name the OUTPUT .dcx"},
    {"JobsWithoutOutdir", {"convert", "-j", "4", "a.png", "b.pcx"}, "-j applies to batch"},
    {"OutdirWithoutTo", {"convert", "--outdir", "d", "a.png"}, "--outdir needs --to"},
    {"JobsZero", {"convert", "--to", "png", "--outdir", "d", "-j0", "a.pcx"}, "-j must be"},
    {"InfoWithoutFiles", {"info", "--json"}, "info needs at least one FILE"},
    {"PagesWithoutFile", {"pages"}, "pages needs a FILE"},
    {"PagesUnknownAction", {"pages", "a.dcx", "shuffle"}, "unknown pages action 'shuffle'"},
    {"PagesOnStandardInput",
     {"pages", "-", "add", "a.png"},
     "pages edits a named file, not standard input (-)"},
    {"PagesInsertWithoutImage", {"pages", "a.dcx", "insert", "2"}, "insert N IMAGE"},
    {"PagesDeleteWord", {"pages", "a.dcx", "delete", "first"}, "the page to delete must be"},
};

INSTANTIATE_TEST_SUITE_P(Cli, UsageErrors, ::testing::ValuesIn(kUsageCases), CaseName());

TEST(Cli, OverviewListsEveryCommandAndExitsZero) {
    // The first element is spelled out because bare inner braces have no type to deduce the list's
    // element type from. The last entry shows that -q does not silence help that was asked for.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-h"}, {"help"}, {"-q", "--help"}}) {
        const RunResult r = run_tool(args);
        EXPECT_EQ(r.exit_code, 0) << args[0];
        EXPECT_THAT(r.out, HasSubstr("Usage: pcxtool [OPTIONS] COMMAND"));
        for (const char* word : {"info [--json]", "convert [OPTIONS]", "--outdir DIR", "pages FILE",
                                 "pcxtool COMMAND --help", "--quiet", "Exit status"}) {
            EXPECT_THAT(r.out, HasSubstr(word));
        }
    }
}

TEST(Cli, VersionNamesTheProgramAndTheModule) {
    const RunResult found = run_tool({"--version"});
    EXPECT_EQ(found.exit_code, 0);
    // The whole output is compared, so an extra line fails too. The version macro must expand to a
    // string literal, since it is joined to its neighbours before `+` is applied.
    EXPECT_EQ(found.out, "pcxtool " PCXTOOL_TEST_VERSION "\nmodule: " + module_path() + "\n");
    // A module that cannot be found is reported on stdout and is no error here: --version still
    // exits 0.
    const RunResult missing = run_tool({"--module", "/nonexistent.so", "--version"});
    EXPECT_EQ(missing.exit_code, 0);
    EXPECT_THAT(missing.out, HasSubstr("module: not found"));
}

// --- finding the module ------------------------------------------------------

class ModuleLookup : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each has its own `dir_` and a real image.
    // With valid input at hand, a failed run points to the module lookup.
    void SetUp() override {
        image_ = dir_.file("a.png");
        write_png(image_, indexed_picture(5, 3, 4, test_palette(16)));
    }
    TempDir dir_;
    std::string image_;
};

// The environment names a file that does not exist, so the conversion can succeed only if the
// option wins.
TEST_F(ModuleLookup, OptionBeatsEnvironment) {
    const RunResult r = run_tool({"--module", module_path(), "convert", image_, dir_.file("b.pcx")},
                                 {.env = {{"PCXTOOL_MODULE", "/nonexistent/libpcxflt.so"}}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(file_exists(dir_.file("b.pcx")));
}

// The good run alone proves little, as the module is also found with no variable set. The bad run
// shows that the variable is obeyed, with no fallback to another module.
TEST_F(ModuleLookup, EnvironmentIsUsedWhenSet) {
    const RunResult good = run_tool({"convert", image_, dir_.file("b.pcx")},
                                    {.env = {{"PCXTOOL_MODULE", module_path()}}});
    EXPECT_EQ(good.exit_code, 0) << good.err;
    const RunResult bad = run_tool({"convert", image_, dir_.file("c.pcx")},
                                   {.env = {{"PCXTOOL_MODULE", "/nonexistent/libpcxflt.so"}}});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_THAT(bad.err, HasSubstr("cannot load the PCX filter module"));
    EXPECT_THAT(bad.err, HasSubstr("/nonexistent/libpcxflt.so"));
    // The bad run has its own output name because the good run has already left b.pcx in the
    // directory.
    EXPECT_FALSE(file_exists(dir_.file("c.pcx")));
}

// Here the option follows the command and is joined to its value by "=", unlike the separate form
// placed first in OptionBeatsEnvironment.
TEST_F(ModuleLookup, BadOptionPathSaysHowToFixIt) {
    const RunResult r = run_tool({"info", "--module=" + dir_.file("none.so"), image_});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("use --module PATH or set PCXTOOL_MODULE"));
}

// Neither --module nor PCXTOOL_MODULE is passed, which leaves the tool to its own search.
TEST_F(ModuleLookup, BuildTreeModuleIsFoundWithoutHelp) {
    const RunResult r = run_tool({"convert", image_, dir_.file("b.pcx")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace
}  // namespace pcxflt::tool_test
