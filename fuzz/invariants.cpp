/*
 * Replays a test host's recorded calls and reports the first broken ordering rule as text, with an
 * empty string for a pass. The status predicates are plain allow-lists, independent of the log.
 * The log checks keep no state between calls and rely on records standing in call order, since
 * they decide by position which handles are open and which releases come last. Two small
 * classifiers, for releases and for file calls, set what those checks look at, and Close belongs
 * to both.
 */
#include "fuzz/invariants.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "pcxflt/host.h"

namespace pcxflt::fuzz {
namespace {

using test::CallRecord;
using test::HostCall;

// Sets how far back CheckLoadReleases reaches: the first call from the end that is not listed here
// stops its scan.
bool IsRelease(HostCall call) {
    return call == HostCall::Free || call == HostCall::Close || call == HostCall::FreeBitmap;
}

bool IsFileCall(HostCall call) {
    return call == HostCall::Open || call == HostCall::Read || call == HostCall::Seek ||
           call == HostCall::Write || call == HostCall::Close;
}

// Starts at `from`, so a message can show only the releases at fault; passing 0 gives the whole
// log.
std::string Texts(const std::vector<CallRecord>& log, size_t from) {
    std::string text;
    for (size_t i = from; i < log.size(); ++i) text += "\n    " + log[i].text;
    return text;
}

}  // namespace

bool IsInfoStatus(int32_t status) {
    return status == STATUS_OK || status == STATUS_NOT_PCX || status == ERR_FILE_FORMAT;
}

bool IsLoadStatus(int32_t status) {
    switch (status) {
        case STATUS_OK:
        case ERR_BITS_PER_PIXEL:
        case ERR_NO_FILE_NAME:
        case ERR_FILE_OPEN:
        case ERR_NO_MEMORY:
        case ERR_FILE_FORMAT:
        case ERR_FILE_SEEK: return true;
        default: return false;
    }
}

// Results of the conversion procedures may lie outside this list, so fuzz_save deals with those
// before or beside this test.
bool IsSaveStatus(int32_t status) {
    switch (status) {
        case STATUS_OK:
        case ERR_BITS_PER_PIXEL:
        case ERR_NO_FILE_NAME:
        case ERR_FILE_FORMAT:
        case ERR_NO_MEMORY:
        case ERR_FILE_CREATE:
        case ERR_FILE_SEEK:
        case ERR_FILE_READ:
        case ERR_FILE_WRITE: return true;
        default: return false;
    }
}

bool IsDeleteStatus(int32_t status) {
    switch (status) {
        case STATUS_OK:
        case ERR_NO_FILE_NAME:
        case ERR_FILE_OPEN:
        case ERR_NO_MEMORY:
        case ERR_NOT_MULTIPAGE:
        case ERR_PAGE_RANGE:
        case ERR_FILE_WRITE: return true;
        default: return false;
    }
}

// Only the unbroken run of releases at the end is judged; a Free followed by a Read, say, lies
// before that run and is ignored. On success Free, Free, Close passes, while Close, Free is
// reported as a release after the last one.
std::string CheckLoadReleases(const std::vector<CallRecord>& log, bool failed) {
    size_t tail = log.size();
    while (tail > 0 && IsRelease(log[tail - 1].call)) --tail;
    if (tail == log.size()) return {};  // refused before the file was opened
    // The releases of one path, in order: a state machine over the tail.
    enum class Stage { Blocks, Close, After, Bitmap } stage = failed ? Stage::Close : Stage::Blocks;
    for (size_t i = tail; i < log.size(); ++i) {
        const HostCall call = log[i].call;
        switch (stage) {
            case Stage::Blocks:  // success: blocks, then the file last
                if (call == HostCall::Close) {
                    stage = Stage::After;
                } else if (call != HostCall::Free) {
                    return "success releases out of order:" + Texts(log, tail);
                }
                break;
            case Stage::Close:  // failure: the file first
                if (call != HostCall::Close)
                    return "failure frees before closing:" + Texts(log, tail);
                // The run may end in this stage without complaint, because not every failure has a
                // bitmap to free: Close, Free passes as well as Close, Free, FreeBitmap.
                stage = Stage::Bitmap;
                break;
            case Stage::Bitmap:  // then blocks, then the bitmap
                if (call == HostCall::FreeBitmap) {
                    stage = Stage::After;
                } else if (call != HostCall::Free) {
                    return "failure releases out of order:" + Texts(log, tail);
                }
                break;
            case Stage::After: return "release after the last one:" + Texts(log, tail);
        }
    }
    // Still in Blocks means the run held nothing but Free calls, so no Close was seen.
    if (stage == Stage::Blocks) return "the file was not closed last:" + Texts(log, tail);
    return {};
}

std::string CheckConversionBracket(const std::vector<CallRecord>& log) {
    int begins = 0;
    int ends = 0;
    // Handles open at this point of the replay. Failed opens, with a negative result, never enter,
    // and a Close removes its handle whatever the Close returned.
    std::set<int64_t> open;
    for (size_t i = 0; i < log.size(); ++i) {
        const CallRecord& r = log[i];
        if (r.call == HostCall::BeginConvertProc) ++begins;
        if (r.call == HostCall::Open && r.result >= 0) open.insert(r.result);
        if (r.call == HostCall::Close) open.erase(r.arg[0]);
        if (r.call == HostCall::EndConvertProc) {
            ++ends;
            if (!open.empty()) return "EndConvertProc while a file is open:" + Texts(log, 0);
        }
        if (ends > 0 && IsFileCall(r.call)) return "a file call after EndConvertProc: " + r.text;
    }
    if (begins > 1) return "BeginConvertProc called more than once";
    // With begins at most 1 here, equality also rules out a second EndConvertProc.
    if (ends != begins) {
        return std::to_string(begins) + " BeginConvertProc but " + std::to_string(ends) +
               " EndConvertProc:" + Texts(log, 0);
    }
    return {};
}

std::string CheckFilesClosed(const std::vector<CallRecord>& log) {
    std::set<int64_t> open;
    std::string names;
    for (const CallRecord& r : log) {
        if (r.call == HostCall::Open && r.result >= 0) open.insert(r.result);
        if (r.call == HostCall::Close) open.erase(r.arg[0]);
    }
    // A second pass is needed because the set holds only handles; the file name is in the Open
    // record.
    for (const CallRecord& r : log) {
        if (r.call == HostCall::Open && open.count(r.result) != 0) names += " " + r.fileName;
    }
    return open.empty() ? std::string() : "left open:" + names;
}

void PrintLogIfAsked(const test::TestHost& host, const char* title) {
    // Only the variable's presence counts, so an empty value also turns printing on.
    if (std::getenv("PCXFLT_FUZZ_LOG") == nullptr) return;
    std::fprintf(stderr, "--- %s\n", title);
    for (const std::string& line : host.LogText()) std::fprintf(stderr, "  %s\n", line.c_str());
}

}  // namespace pcxflt::fuzz
