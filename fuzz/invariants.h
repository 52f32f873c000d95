// Checks over a test host's call log that every entry point must pass on
// every path, whatever the input and whichever host call failed. Shared by
// the fuzz targets and the fault sweep. Each returns an empty string when
// the log is fine, else what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace pcxflt::fuzz {

// The statuses each entry point documents (host procedure results aside).
[[nodiscard]] bool IsInfoStatus(int32_t status);
[[nodiscard]] bool IsLoadStatus(int32_t status);
[[nodiscard]] bool IsSaveStatus(int32_t status);
[[nodiscard]] bool IsDeleteStatus(int32_t status);

// The load's releases, after its last call of any other kind: on success
// (or a stop by the callback) blocks first, then the file; on a failure the
// file first, then the blocks, then HostFreeBitmap where the failure calls
// for it. `failed` is whether the status was an error.
[[nodiscard]] std::string CheckLoadReleases(const std::vector<test::CallRecord>& log, bool failed);

// A save's bracket: EndConvertProc once for a BeginConvertProc (none
// without), after every file the save opened is closed, and no file call
// after it.
[[nodiscard]] std::string CheckConversionBracket(const std::vector<test::CallRecord>& log);

// Every handle a call opened is closed by the time it returns (also in
// AllReleased, but this names the handle's file).
[[nodiscard]] std::string CheckFilesClosed(const std::vector<test::CallRecord>& log);

// With PCXFLT_FUZZ_LOG set in the environment, prints the host's call log
// to stderr under `title`: how to see what a crasher made the module do.
void PrintLogIfAsked(const test::TestHost& host, const char* title);

}  // namespace pcxflt::fuzz
