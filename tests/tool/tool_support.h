// Running the real pcxtool binary from tests, and the scratch files around it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace pcxflt::tool_test {

using Bytes = std::vector<uint8_t>;

struct RunResult {
    int exit_code = -1;      // 128 + signal when the tool was killed
    bool signalled = false;  // killed by a signal, rather than exiting
    long peak_rss_kb = 0;    // the child's largest resident set
    std::string out;
    std::string err;
};

struct RunOptions {
    // Extra NAME=VALUE pairs, in place of inherited ones of the same name;
    // PCXTOOL_MODULE is removed from the inherited environment unless
    // given here.
    std::vector<std::pair<std::string, std::string>> env;
    bool stderr_is_terminal = false;  // stderr on a pseudo-terminal
    // A hang guard, not a speed check: the tool is killed after this long
    // and the run counts as failed.
    int limit_seconds = 300;
    // Fed to the tool's standard input through a pipe; without it the
    // tool reads an empty standard input.
    std::string input = {};
    // RLIMIT_STACK of the tool, which is also its threads' stack size; 0
    // keeps the inherited one. A huge one makes creating threads fail.
    uint64_t stack_limit_bytes = 0;
    // RLIMIT_AS of the tool, so that allocations fail; 0 keeps the
    // inherited one. Sanitizer builds cannot start under a small one.
    uint64_t address_space_bytes = 0;
    // RLIMIT_FSIZE of the tool, with SIGXFSZ ignored, so that a write past
    // it fails with EFBIG: a guard for tests whose failure would fill the
    // disk. 0 keeps the inherited one.
    uint64_t file_size_bytes = 0;
    // Files given to the tool as its standard input or output instead of
    // the pipes ("/dev/zero", "/dev/full"); `input` is then not fed.
    std::string stdin_path = {};
    std::string stdout_path = {};
    // Words run before the tool's own path: a program that runs it
    // ("strace", "-f", ...).
    std::vector<std::string> wrapper = {};
    // Run the tool as this user and group (from root), or as the caller
    // when negative.
    int uid = -1;
    int gid = -1;
};

// The user and group "nobody" (65534): an unprivileged user for tests that
// run as root.
inline constexpr int kNobody = 65534;

// A stack limit (RLIMIT_STACK, which is also each thread's stack size) too
// large for any thread's stack to be mapped, so that every thread start
// fails; 0 where this machine maps even that much and no start can be made
// to fail.
[[nodiscard]] uint64_t thread_failing_stack_limit();

// Runs pcxtool with `args` and waits for it.
[[nodiscard]] RunResult run_tool(const std::vector<std::string>& args,
                                 const RunOptions& options = {});

// Starts pcxtool with its output streams on /dev/null, for tests that
// signal it; finish_tool waits for it and gives the exit code (128 +
// signal when killed).
[[nodiscard]] int start_tool(const std::vector<std::string>& args);
[[nodiscard]] RunResult finish_tool(int pid);

// Runs pcxtool and records a test failure unless it exits with 0.
RunResult run_ok(const std::vector<std::string>& args);

// Every integer value of `key` in a JSON text, in order ("width": 5).
[[nodiscard]] std::vector<int64_t> json_numbers(const std::string& json, const std::string& key);

// The bits per pixel that `info` reports for a one-page file; -1 otherwise.
[[nodiscard]] int64_t pcx_depth(const std::string& file);

// The module, for --module and PCXTOOL_MODULE.
[[nodiscard]] std::string module_path();

// A scratch directory, removed with its contents.
using TempDir = pcxflt::test::TempDir;

void write_file(const std::string& path, const Bytes& bytes);
void write_text(const std::string& path, const std::string& text);
[[nodiscard]] Bytes read_file(const std::string& path);
[[nodiscard]] bool file_exists(const std::string& path);
// Names in a directory (no dot files unless `all`), sorted.
[[nodiscard]] std::vector<std::string> list_dir(const std::string& dir, bool all = false);

}  // namespace pcxflt::tool_test
