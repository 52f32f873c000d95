/*
 * Plays the host's side of a save: one class serves prepared rows through the begin, convert and
 * end procedures, the other answers InfoProc. The static procedures carry no object, so they look
 * it up in the per-thread Registry, by ConvertParam1, by the caller's bitmap or, for InfoProc, by
 * taking the first one alive. OnBegin allocates the row buffer and hands out pointers to members,
 * OnConvertRows refills that buffer for each valid row, and OnEnd takes the pointers back and
 * frees it. The open_ flag ties the three together and exposes calls out of order. Wrong arguments
 * are reported to the TestHost and the call then goes on, so the log stays complete.
 */
#include "scripted_conversion.h"

#include <algorithm>

#include "pcxflt/layout.h"
#include "registry.h"
#include "test_host.h"
#include "test_host_state.h"

namespace pcxflt::test {

namespace {

int32_t PaddedRowBytes(int32_t width, int32_t bits) {
    return static_cast<int32_t>(pcxflt_row_stride(width, bits));
}

std::string FlagsText(const ConvertOptionsRec* options) {
    return options ? Hex(options->Flags) : std::string("null");
}

// Compares addresses as integers, so a param1 that was altered on its way through the filter
// yields null and is never turned into a pointer.
ScriptedConversion* ByParam(uintptr_t param1) {
    return Registry<ScriptedConversion>::Find(
        [param1](ScriptedConversion* c) { return reinterpret_cast<uintptr_t>(c) == param1; });
}

}  // namespace

ScriptedConversion::ScriptedConversion(int32_t width, int32_t bitsPerPixel,
                                       std::vector<std::vector<uint8_t>> rows)
    : rows_(std::move(rows)) {
    // Counts the member, because the rows parameter has already been moved from.
    const auto height = static_cast<int32_t>(rows_.size());
    for (BitmapDesc* bitmap : {&caller_, &working_}) {
        bitmap->Width = width;
        bitmap->Height = height;
        bitmap->BitsPerPixel = bitsPerPixel;
        bitmap->BytesPerLine = PaddedRowBytes(width, bitsPerPixel);
    }
    // Only the working bitmap gets a resolution, and its two values differ, so output that took
    // them from the caller's bitmap or swapped the axes looks different.
    working_.XResolution = 200;
    working_.YResolution = 100;
    Registry<ScriptedConversion>::Add(this);
}

ScriptedConversion::~ScriptedConversion() {
    // Leaves the registry before the check, so no later lookup can return an object that is being
    // destroyed.
    Registry<ScriptedConversion>::Remove(this);
    if (open_) FailTest("BeginConvertProc was not followed by EndConvertProc");
}

// The request receives the addresses of this object and of its caller_ bitmap, so the conversion
// must outlive the save. The depth is copied: changing Caller().BitsPerPixel afterwards does not
// change nBitsPerPixel.
void ScriptedConversion::Attach(SaveRequest& request) {
    request.pBitmap = &caller_;
    request.nBitsPerPixel = caller_.BitsPerPixel;
    request.ConvertParam1 = reinterpret_cast<uintptr_t>(this);
    request.ConvertParam2 = kConvertParam2;
    request.BeginConvertProc = &ScriptedConversion::Begin;
    request.ConvertRowsProc = &ScriptedConversion::ConvertRows;
    request.EndConvertProc = &ScriptedConversion::End;
}

ScriptedConversion& ScriptedConversion::PaletteEntry(int index, uint8_t red, uint8_t green,
                                                     uint8_t blue) {
    // Entries are stored blue first: PaletteEntry(1, 255, 0, 0) writes the bytes 0, 0, 255, 0.
    uint8_t* entry = palette_.Entries[index];
    entry[0] = blue;
    entry[1] = green;
    entry[2] = red;
    entry[3] = 0;
    return *this;
}

// A result below 1 also makes OnBegin leave the working bitmap, row buffer and palette pointers
// unwritten, as for a conversion that never started.
ScriptedConversion& ScriptedConversion::BeginResult(int32_t result) {
    beginResult_ = result;
    return *this;
}

// Changes only the return value: the row's data is still put into the buffer before the result is
// looked up.
ScriptedConversion& ScriptedConversion::FailRowsAt(int32_t row, int32_t result) {
    rowResults_[row] = result;
    return *this;
}

ScriptedConversion& ScriptedConversion::RowPad(uint8_t pad) {
    // Read again at every refill, so a change between two rows applies from the next row on.
    rowPad_ = pad;
    return *this;
}

// ---- The procedures --------------------------------------------------------

int32_t ScriptedConversion::Begin(BitmapDesc* bitmap, BitmapDesc** working, int32_t bitsPerPixel,
                                  ConvertOptionsRec* options, uint8_t** rowBuffer, int32_t one,
                                  uintptr_t param1, uintptr_t param2, PaletteRecord** palette) {
    ScriptedConversion* conversion = ByParam(param1);
    if (conversion == nullptr) {
        CurrentState("BeginConvertProc")
            .Misuse("BeginConvertProc with ConvertParam1 " + Hex(static_cast<int64_t>(param1)) +
                    ", which is no ScriptedConversion");
        return 0;
    }
    return conversion->OnBegin(bitmap, working, bitsPerPixel, options, rowBuffer, one, param2,
                               palette);
}

int32_t ScriptedConversion::OnBegin(BitmapDesc* bitmap, BitmapDesc** working, int32_t bitsPerPixel,
                                    ConvertOptionsRec* options, uint8_t** rowBuffer, int32_t one,
                                    uintptr_t param2, PaletteRecord** palette) {
    TestHost::State& state = CurrentState("BeginConvertProc");
    if (open_) state.Misuse("BeginConvertProc again before EndConvertProc");
    if (bitmap != &caller_) state.Misuse("BeginConvertProc with a bitmap other than pBitmap");
    if (one != 1) state.Misuse("BeginConvertProc with " + std::to_string(one) + " for the 1");
    if (param2 != kConvertParam2) state.Misuse("BeginConvertProc with ConvertParam2 changed");
    if (!working || !options || !rowBuffer || !palette) {
        state.Misuse("BeginConvertProc with a null address");
    }
    ++beginCalls_;
    // Set whatever beginResult_ is, so a BeginConvertProc scripted to fail must be followed by
    // EndConvertProc too.
    open_ = true;
    if (beginResult_ >= 1 && working && rowBuffer && palette) {
        // The larger of the working stride and the plane line at the requested depth, which may
        // differ from the image's depth. The inner max turns a negative BytesPerLine, possible
        // since tests can edit Working(), into 0 before it becomes an unsigned size.
        size_t size = std::max<size_t>(std::max(working_.BytesPerLine, 0),
                                       pcxflt_plane_line_length(working_.Width, bitsPerPixel));
        // Covering the longest row, even one longer than the width needs, lets OnConvertRows copy
        // any row without a bounds check.
        for (const auto& row : rows_) size = std::max(size, row.size());
        rowBuffer_ = std::vector<uint8_t>(size, rowPad_);
        *working = &working_;
        *rowBuffer = rowBuffer_.data();
        *palette = &palette_;
    }
    CallRecord& record = state.Record(
        HostCall::BeginConvertProc,
        "BeginConvertProc(t=" + std::to_string(bitsPerPixel) + ", one=" + std::to_string(one) +
            ", flags=" + FlagsText(options) + ") = " + std::to_string(beginResult_));
    record.arg[0] = bitsPerPixel;
    record.arg[1] = one;
    // Null options are logged as 0 here too; only the record's text, with "flags=null", tells the
    // two apart.
    record.arg[2] = options ? options->Flags : 0;
    record.result = beginResult_;
    return beginResult_;
}

int32_t ScriptedConversion::ConvertRows(BitmapDesc* bitmap, BitmapDesc* working, uint8_t* rowBuffer,
                                        int32_t rowIndex, int32_t one, uint32_t optionFlags,
                                        uintptr_t param1, uintptr_t param2,
                                        PaletteRecord* palette) {
    ScriptedConversion* conversion = ByParam(param1);
    if (conversion == nullptr) {
        CurrentState("ConvertRowsProc")
            .Misuse("ConvertRowsProc with ConvertParam1 " + Hex(static_cast<int64_t>(param1)) +
                    ", which is no ScriptedConversion");
        return 0;
    }
    return conversion->OnConvertRows(bitmap, working, rowBuffer, rowIndex, one, optionFlags, param2,
                                     palette);
}

int32_t ScriptedConversion::OnConvertRows(BitmapDesc* bitmap, BitmapDesc* working,
                                          uint8_t* rowBuffer, int32_t rowIndex, int32_t one,
                                          uint32_t optionFlags, uintptr_t param2,
                                          PaletteRecord* palette) {
    TestHost::State& state = CurrentState("ConvertRowsProc");
    if (!open_) state.Misuse("ConvertRowsProc outside BeginConvertProc / EndConvertProc");
    if (bitmap != &caller_) state.Misuse("ConvertRowsProc with a bitmap other than pBitmap");
    // Compares with what OnBegin handed out. After OnEnd the buffer is gone, so a row pointer kept
    // from before no longer matches.
    if (working != &working_ || palette != &palette_ || rowBuffer != rowBuffer_.data()) {
        state.Misuse("ConvertRowsProc with pointers other than BeginConvertProc handed out");
    }
    if (one != 1) state.Misuse("ConvertRowsProc with " + std::to_string(one) + " for the 1");
    if (param2 != kConvertParam2) state.Misuse("ConvertRowsProc with ConvertParam2 changed");
    // Noted before the range check, so RowsConverted() lists invalid indices as well.
    rowsConverted_.push_back(rowIndex);
    // Only the conversion's own buffer is ever written, whatever pointer came in. The test for an
    // empty buffer matters before Begin and after End, when data() may be null and a null
    // rowBuffer would compare equal.
    if (rowIndex < 0 || static_cast<size_t>(rowIndex) >= rows_.size()) {
        state.Misuse("ConvertRowsProc for row " + std::to_string(rowIndex) + " of " +
                     std::to_string(rows_.size()));
    } else if (rowBuffer == rowBuffer_.data() && !rowBuffer_.empty()) {
        // Refilled on every call: the filter may have inverted the last row.
        std::fill(rowBuffer_.begin(), rowBuffer_.end(), rowPad_);
        // The row overwrites the front of the fill, and the pad stays behind it: row {1, 2, 3} in
        // a 4-byte buffer with pad 0xFF leaves 1, 2, 3, 0xFF.
        const auto& row = rows_[static_cast<size_t>(rowIndex)];
        std::copy(row.begin(), row.end(), rowBuffer_.begin());
    }
    // Rows without a scripted result return 1, and that includes an index just reported as out of
    // range.
    auto planned = rowResults_.find(rowIndex);
    const int32_t result = planned == rowResults_.end() ? 1 : planned->second;
    CallRecord& record = state.Record(HostCall::ConvertRowsProc,
                                      JoinText("ConvertRowsProc(row=", rowIndex, ", one=", one,
                                               ", flags=", Hex(optionFlags), ") = ", result));
    record.arg[0] = rowIndex;
    record.arg[1] = one;
    record.arg[2] = optionFlags;
    record.result = result;
    return result;
}

int32_t ScriptedConversion::End(BitmapDesc* bitmap, BitmapDesc** working,
                                ConvertOptionsRec* options, uint8_t** rowBuffer,
                                PaletteRecord** palette) {
    // EndConvertProc carries no ConvertParam1: find the conversion by the
    // caller's bitmap it was attached with.
    ScriptedConversion* conversion = Registry<ScriptedConversion>::Find(
        [bitmap](ScriptedConversion* c) { return &c->caller_ == bitmap; });
    // The bitmap is matched by address alone, so a filter that passes the working bitmap instead
    // of the caller's ends up here, and the conversion stays open until its destructor fails the
    // test.
    if (conversion == nullptr) {
        CurrentState("EndConvertProc")
            .Misuse("EndConvertProc with a bitmap of no ScriptedConversion");
        return 0;
    }
    conversion->OnEnd(working, options, rowBuffer, palette);
    return 1;
}

void ScriptedConversion::OnEnd(BitmapDesc** working, ConvertOptionsRec* options,
                               uint8_t** rowBuffer, PaletteRecord** palette) {
    TestHost::State& state = CurrentState("EndConvertProc");
    if (!open_) {
        // endCalls_ is still the count of earlier calls here, which is what separates a repeated
        // end from one that had no begin at all.
        state.Misuse(endCalls_ > 0 ? "EndConvertProc called twice"
                                   : "EndConvertProc without BeginConvertProc");
    }
    if (!working || !options || !rowBuffer || !palette) {
        state.Misuse("EndConvertProc with a null address");
    } else {
        // Null is accepted for each pointer on its own, since a failed OnBegin writes none of them
        // and a filter may have started with nulls. This has to run before the buffer is released,
        // while rowBuffer_.data() is still the address handed out.
        const bool ours = (*working == nullptr || *working == &working_) &&
                          (*rowBuffer == nullptr || *rowBuffer == rowBuffer_.data()) &&
                          (*palette == nullptr || *palette == &palette_);
        if (!ours) state.Misuse("EndConvertProc with pointers other than BeginConvertProc set");
        *working = nullptr;
        *rowBuffer = nullptr;
        *palette = nullptr;
    }
    // Released like a real conversion would, so a later use is caught.
    std::vector<uint8_t>().swap(rowBuffer_);
    // Counted and closed even after misuse, so a flawed end is reported once and not again by the
    // destructor.
    ++endCalls_;
    open_ = false;
    CallRecord& record =
        state.Record(HostCall::EndConvertProc, "EndConvertProc(flags=" + FlagsText(options) + ")");
    record.arg[0] = options ? options->Flags : 0;
}

// ---- InfoProc ----------------------------------------------------------------

ScriptedInfo::ScriptedInfo() {
    Registry<ScriptedInfo>::Add(this);
}
ScriptedInfo::~ScriptedInfo() {
    Registry<ScriptedInfo>::Remove(this);
}

ScriptedInfo& ScriptedInfo::Returns(int32_t result, int32_t format) {
    // Turns probing off for good; from here on the host's files no longer influence the answer.
    probe_ = false;
    result_ = result;
    format_ = format;
    return *this;
}

void ScriptedInfo::Attach(SaveRequest& request) {
    request.InfoProc = &ScriptedInfo::Proc;
}

int32_t ScriptedInfo::Proc(const char* fileName, FileInfo* info, int32_t zero1, int32_t zero2) {
    TestHost::State& state = CurrentState("InfoProc");
    // The match accepts any object, and Registry keeps them in order of construction, so with two
    // alive the older one answers.
    ScriptedInfo* script = Registry<ScriptedInfo>::Find([](ScriptedInfo*) { return true; });
    const std::string name = fileName ? fileName : "";
    if (script == nullptr) state.Misuse("InfoProc called with no ScriptedInfo alive");
    if (fileName == nullptr) state.Misuse("InfoProc with a null file name");
    if (info == nullptr) state.Misuse("InfoProc with a null FileInfo");
    if (zero1 != 0 || zero2 != 0) state.Misuse("InfoProc with arguments 3 and 4 not 0");

    // With no script alive the answer is that of a missing file, and the -1 keeps FileInfo
    // untouched.
    int32_t result = ERR_FILE_OPEN;
    int32_t format = -1;
    if (script != nullptr) {
        ++script->calls_;
        result = script->result_;
        format = script->format_;
        if (script->probe_) {
            TestHost* host = TestHost::Current();
            // name is already "" for a null file name, so the pointer itself is tested to keep the
            // null from being looked up as a file.
            if (fileName == nullptr || !host->HasFile(name)) {
                result = ERR_FILE_OPEN;
            } else {
                const std::vector<uint8_t> bytes = host->File(name);
                static constexpr uint8_t kDcxMagic[4] = {0xB1, 0x68, 0xDE, 0x3A};
                // One byte decides for PCX, while DCX needs all four: a file holding just B1 68
                // DE, or an empty one, counts as foreign. The size tests come first so that short
                // files are not read past their end.
                const bool pcx =
                    (!bytes.empty() && bytes[0] == 0x0A) ||
                    (bytes.size() >= 4 && std::equal(kDcxMagic, kDcxMagic + 4, bytes.begin()));
                result = STATUS_OK;
                format = pcx ? FILE_PCX : kForeignFormat;
            }
        }
    }
    // -1 means no format was chosen, so the field keeps what the filter had put there.
    if (info != nullptr && format != -1) info->Format = format;
    std::string text = "InfoProc(\"" + name + "\", " + std::to_string(zero1) + ", " +
                       std::to_string(zero2) + ") = " + std::to_string(result);
    if (format != -1) text += ", Format " + std::to_string(format);
    CallRecord& record = state.Record(HostCall::InfoProc, text);
    record.fileName = name;
    record.arg[0] = zero1;
    record.arg[1] = zero2;
    // The format chosen by the script, -1 for none; it is logged even when info was null and
    // nothing could be written.
    record.arg[2] = format;
    record.result = result;
    return result;
}

}  // namespace pcxflt::test
