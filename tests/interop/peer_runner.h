// Runs the peer programs (other readers and writers of PCX/DCX) in a
// scratch directory with a clean environment.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace pcxflt::interop {

// The peers' working directory, removed with everything in it.
using ScratchDir = test::TempDir;

struct CommandResult {
    int exit_code = -1;      // -1 when the program could not be started or was killed
    std::string diagnostic;  // the command line and what it wrote to stderr
    bool ok() const { return exit_code == 0; }
};

// Runs argv[0] (an absolute path) with the environment reduced to PATH,
// HOME, TMPDIR and LC_ALL=C, so that nothing of the test's own environment
// (sanitizer or preload settings, Python or ImageMagick variables) changes
// how the peer behaves. stdout goes to `stdout_path` when one is given.
CommandResult run_command(const std::vector<std::string>& argv, const ScratchDir& scratch,
                          const std::string& stdout_path = {});

enum class Peer { kImageMagick, kGraphicsMagick, kNetpbm, kPillow };

const char* peer_name(Peer peer);

// Empty when the peer is installed; otherwise why it can't be used, for a
// GTEST_SKIP message.
std::string peer_missing(Peer peer);

}  // namespace pcxflt::interop

// Ends the current test as skipped, naming the missing peer.
#define PCXFLT_SKIP_WITHOUT(peer)                                                          \
    do {                                                                                   \
        if (const std::string why_ = ::pcxflt::interop::peer_missing(peer); !why_.empty()) \
            GTEST_SKIP() << why_;                                                          \
    } while (0)
