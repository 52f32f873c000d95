// Netpbm files: PBM, PGM, PPM (raw and plain) and PAM.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "convert/colour/black_white.h"
#include "convert/files/file_kind.h"
#include "convert/files/write_behind.h"
#include "convert/raster/image.h"
#include "convert/raster/palette_expand.h"

namespace pcxflt::convert {

// Reads P1 to P7 row by row. PBM becomes a 1-bit black-and-white image,
// PGM and grey PAM indices into a grey ramp, PPM and RGB PAM 24-bit RGB.
// Samples are scaled from MAXVAL to 0..255; PAM alpha is composited onto
// white, with a note on stderr.
//
// A file may hold several images one after the other (as netpbm writes
// them): `image` (from 1) picks one.
class PnmReader final : public RowSource {
  public:
    PnmReader(const std::string& path, uint64_t maxPixels, uint32_t image = 1);

    // How many images the file holds, one after the other.
    [[nodiscard]] static uint32_t count_images(const std::string& path);

    [[nodiscard]] const ImageHeader& header() const override { return header_; }
    void read_row(uint8_t* out) override;

  private:
    explicit PnmReader(std::string path);  // for count_images: nothing read yet
    void open();
    void read_header();
    [[nodiscard]] bool skip_raster();
    [[nodiscard]] bool next_image_follows();
    [[nodiscard]] bool plain_sample_follows();
    [[nodiscard]] std::optional<uint64_t> bytes_left();
    void read_pam_header();
    void read_classic_header();
    void check_tuple_type(const std::string& type) const;
    [[nodiscard]] unsigned next_sample();
    [[nodiscard]] int next_char();
    [[nodiscard]] std::string next_token();
    [[noreturn]] void fail(const std::string& what) const;

    struct CloseFile {
        void operator()(FILE* f) const { std::fclose(f); }
    };

    std::string path_;
    // The stream's buffer, big enough that reading a large raster takes one
    // read a megabyte rather than several a row. Outlives file_.
    std::unique_ptr<char[]> buffer_;
    std::unique_ptr<FILE, CloseFile> file_;
    ImageHeader header_;
    char format_ = 0;      // '1' to '7'
    bool plain_ = false;   // samples as decimal text
    bool bitmap_ = false;  // 1-bit samples: PBM rows, or a PAM black-and-white tuple
    bool pbm_ = false;     // PBM: 1 is black (PAM black-and-white: 1 is white)
    int channels_ = 1;     // samples per pixel in the file
    bool alpha_ = false;   // the last sample of a pixel is opacity
    unsigned maxval_ = 255;
    int32_t nextRow_ = 0;
    std::vector<uint8_t> scale_;     // sample value -> 0..255
    std::vector<uint8_t> raw_;       // one raw row as stored
    std::vector<unsigned> samples_;  // one row of samples
    int32_t rowsHeld_ = 0;           // rows the rest of the file has room for
};

// Writes rows as PNM: `Natural` gives PBM for black-and-white 1-bit pages,
// PGM for grey palettes and PPM otherwise; `Ppm` always PPM; `Pam` a PAM
// with the matching tuple type. `Pgm` and `Pbm` convert pages they cannot
// hold, with a note: colours to grey by luminance, and grey to black and
// white by `dither` (black_white.h).
class PnmWriter final : public RowSink {
  public:
    // writeBehind: write on a thread of its own (see write_behind.h); a
    // batch whose jobs already keep every core busy writes on its own.
    PnmWriter(FILE* file, std::string name, PnmFlavor flavor,
              Dither dither = Dither::FloydSteinberg, bool writeBehind = true);

    void begin(const ImageHeader& header) override;
    void write_row(const uint8_t* row) override;
    bool write_packed_row(const uint8_t* packed) override;
    void finish() override;
    // PAM keeps alpha, as TUPLTYPE RGB_ALPHA.
    [[nodiscard]] bool keeps_alpha() const override { return flavor_ == PnmFlavor::Pam; }

  private:
    enum class Layout { Bits, Grey, Rgb };
    // Room for `size` bytes at the end of the pending output.
    [[nodiscard]] uint8_t* reserve(size_t size);
    void flush();

    FILE* file_;
    std::string name_;
    PnmFlavor flavor_;
    Layout layout_ = Layout::Rgb;
    bool indexed_ = false;
    bool pam_ = false;
    bool alpha_ = false;  // PAM rows of red, green, blue and alpha
    int depth_ = 8;
    int32_t width_ = 0;
    size_t rowBytes_ = 0;       // one output row
    std::vector<Rgb> colours_;  // 256 entries, black after the palette
    // Grey and RGB samples from indices: at the header's depth for packed
    // rows, at 8 bits for unpacked ones.
    std::optional<PaletteExpander> packed_;
    std::optional<PaletteExpander> unpacked_;
    bool pbmInvert_ = false;  // PBM 1 is black: invert when index 0 is black
    Dither ditherMode_;
    bool writeBehind_;
    // Pages converted for PGM or PBM output.
    std::optional<LuminanceRow> luminance_;
    std::optional<BlackWhiteDither> dither_;
    std::vector<uint8_t> grey_;  // one row of grey levels
    std::vector<uint8_t> bits_;  // one row of black (0) and white (1)
    // Rows are gathered and written about a megabyte at a time: writes of
    // one row each made the kernel's share of a conversion the largest.
    std::vector<uint8_t> pending_;
    size_t used_ = 0;
    // Writes the gathered bytes on a thread of its own, from begin() on.
    std::unique_ptr<WriteBehind> behind_;
};

}  // namespace pcxflt::convert
