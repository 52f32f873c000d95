// Host procedures for saves: a scripted colour conversion (BeginConvertProc,
// ConvertRowsProc, EndConvertProc) that serves rows already at the target
// depth, and a scripted InfoProc.
//
//   ScriptedConversion image(3, 8, {{1, 2, 3}, {4, 5, 6}});  // 3 x 2 at 8 bits
//   image.PaletteEntry(1, 255, 0, 0);
//   image.Attach(request);   // pBitmap, nBitsPerPixel, ConvertParam1/2, procedures
//   image.FailRowsAt(1, 0);  // ConvertRowsProc for row 1 returns 0
//
// Log records (args in CallRecord::arg):
//   "BeginConvertProc(t=8, one=1, flags=0x0) = 1"   t, one, flags
//   "ConvertRowsProc(row=0, one=1, flags=0x0) = 1"  row, one, flags
//   "EndConvertProc(flags=0x0)"                      flags
//   "InfoProc(\"a.dcx\", 0, 0) = 1, Format 1"        zero1, zero2, Format
// where flags is ConvertOptions.Flags as the procedure saw it. Wrong
// arguments (pointers other than those handed out, ConvertParam2 changed,
// a row index outside the image, "one" not 1, EndConvertProc without an
// open BeginConvertProc) are reported as host misuse.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "pcxflt/filter.h"

namespace pcxflt::test {

// ConvertParam2 as Attach sets it; high half set on 64-bit targets.
inline constexpr uintptr_t kConvertParam2 = static_cast<uintptr_t>(UINT64_C(0x5EC0C0DE00002222));

class ScriptedConversion {
  public:
    // `rows` hold the image at `bitsPerPixel` (1, 4, 8 or 24), each row as a
    // PCX plane line of that depth holds it: packed from the most
    // significant bit at 1 and 4 bits, a byte per pixel at 8, three bytes
    // per pixel at 24 (bytes 0, 1, 2 of a pixel go to planes 0, 1, 2).
    ScriptedConversion(int32_t width, int32_t bitsPerPixel, std::vector<std::vector<uint8_t>> rows);
    // Fails the test if a BeginConvertProc was not followed by EndConvertProc.
    ~ScriptedConversion();
    ScriptedConversion(const ScriptedConversion&) = delete;
    ScriptedConversion& operator=(const ScriptedConversion&) = delete;

    // Sets pBitmap (Caller()), nBitsPerPixel (the image's depth; change it
    // afterwards for other targets), ConvertParam1 (this object),
    // ConvertParam2 (kConvertParam2) and the three procedures.
    void Attach(SaveRequest& request);

    // The caller's bitmap (SaveRequest.pBitmap): Width, Height = rows,
    // BitsPerPixel = the image's depth, ViewPerspective 0. Change fields
    // freely before the save (ViewPerspective 2, BitsPerPixel 24, Height 0).
    BitmapDesc& Caller() { return caller_; }
    // The working bitmap BeginConvertProc hands out: Width, Height,
    // BitsPerPixel = the image's depth, BytesPerLine = rows padded to 4
    // bytes, XResolution 200, YResolution 100.
    BitmapDesc& Working() { return working_; }
    // The palette record BeginConvertProc hands out; all zero at first.
    PaletteRecord& Palette() { return palette_; }
    ScriptedConversion& PaletteEntry(int index, uint8_t red, uint8_t green, uint8_t blue);

    ScriptedConversion& BeginResult(int32_t result);  // default 1
    ScriptedConversion& FailRowsAt(int32_t row, int32_t result);
    // The row buffer's bytes behind a row's data (default 0). The buffer
    // holds the larger of Working().BytesPerLine, the plane line length of
    // the target and the longest row, and nothing more.
    ScriptedConversion& RowPad(uint8_t pad);

    [[nodiscard]] const std::vector<int32_t>& RowsConverted() const { return rowsConverted_; }
    [[nodiscard]] int BeginCalls() const { return beginCalls_; }
    [[nodiscard]] int EndCalls() const { return endCalls_; }

    static int32_t Begin(BitmapDesc* bitmap, BitmapDesc** working, int32_t bitsPerPixel,
                         ConvertOptionsRec* options, uint8_t** rowBuffer, int32_t one,
                         uintptr_t param1, uintptr_t param2, PaletteRecord** palette);
    static int32_t ConvertRows(BitmapDesc* bitmap, BitmapDesc* working, uint8_t* rowBuffer,
                               int32_t rowIndex, int32_t one, uint32_t optionFlags,
                               uintptr_t param1, uintptr_t param2, PaletteRecord* palette);
    static int32_t End(BitmapDesc* bitmap, BitmapDesc** working, ConvertOptionsRec* options,
                       uint8_t** rowBuffer, PaletteRecord** palette);

  private:
    int32_t OnBegin(BitmapDesc* bitmap, BitmapDesc** working, int32_t bitsPerPixel,
                    ConvertOptionsRec* options, uint8_t** rowBuffer, int32_t one, uintptr_t param2,
                    PaletteRecord** palette);
    int32_t OnConvertRows(BitmapDesc* bitmap, BitmapDesc* working, uint8_t* rowBuffer,
                          int32_t rowIndex, int32_t one, uint32_t optionFlags, uintptr_t param2,
                          PaletteRecord* palette);
    void OnEnd(BitmapDesc** working, ConvertOptionsRec* options, uint8_t** rowBuffer,
               PaletteRecord** palette);

    std::vector<std::vector<uint8_t>> rows_;
    BitmapDesc caller_{};
    BitmapDesc working_{};
    PaletteRecord palette_{};
    std::vector<uint8_t> rowBuffer_;
    int32_t beginResult_ = 1;
    std::map<int32_t, int32_t> rowResults_;
    uint8_t rowPad_ = 0;
    std::vector<int32_t> rowsConverted_;
    bool open_ = false;  // between BeginConvertProc and EndConvertProc
    int beginCalls_ = 0;
    int endCalls_ = 0;
};

// InfoProc's Format for an existing file that is neither PCX nor DCX.
inline constexpr int32_t kForeignFormat = 7;

// A scripted InfoProc. By default it probes the TestHost's files: STATUS_OK
// with Format FILE_PCX when the file starts with 0x0A or with the DCX magic
// B1 68 DE 3A, STATUS_OK with kForeignFormat for any other existing file,
// ERR_FILE_OPEN (FileInfo untouched) for a missing one. One per thread at a
// time: InfoProc gets no context, so it finds the live ScriptedInfo.
class ScriptedInfo {
  public:
    ScriptedInfo();
    ~ScriptedInfo();
    ScriptedInfo(const ScriptedInfo&) = delete;
    ScriptedInfo& operator=(const ScriptedInfo&) = delete;

    // Answers every probe with `result` and, when `format` is not -1, writes
    // `format` to FileInfo.Format.
    ScriptedInfo& Returns(int32_t result, int32_t format);
    void Attach(SaveRequest& request);  // request.InfoProc = Proc
    [[nodiscard]] int Calls() const { return calls_; }

    static int32_t Proc(const char* fileName, FileInfo* info, int32_t zero1, int32_t zero2);

  private:
    bool probe_ = true;
    int32_t result_ = STATUS_OK;
    int32_t format_ = -1;
    int calls_ = 0;
};

}  // namespace pcxflt::test
