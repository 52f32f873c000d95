// Netpbm reading and writing. The reader checks every header number and
// every sample against MAXVAL, and says where the data ends early.
#include "convert/pnm/pnm_io.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "convert/colour/black_white.h"
#include "convert/files/held_input.h"
#include "convert/raster/checked.h"
#include "convert/raster/over_white.h"
#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// Reads the Netpbm formats P1 to P7 into rows of palette indices or 24-bit colour, and writes such
// rows as P4, P5, P6 or P7. The reader opens the file, parses a header and sizes its row buffers
// from it, then either skips the raster to reach a later image or decodes one row per read_row
// call. The writer settles its layout, lookup tables and header text in begin, which must come
// before any row. Its rows then collect in one large pending buffer that goes out when full, so
// finish is needed to write the last of them.
constexpr unsigned kMaxMaxval = 65535;
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};

// Accepts plain decimal digits only, with no sign or space. Ten characters are enough for
// INT32_MAX, 2147483647; a longer token is refused even when the extra characters are leading
// zeros. On failure *value is left as it was.
bool parse_number(const std::string& token, unsigned long limit, unsigned long* value) {
    if (token.empty() || token.size() > 10) return false;
    unsigned long v = 0;
    for (const char c : token) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > limit) return false;
    *value = v;
    return true;
}

}  // namespace

// Images count from 1. Each earlier image needs its header read before its raster can be skipped,
// since the header gives the raster's size. For image 3 the loop runs twice and leaves the stream
// at the third image's raster, ready for read_row.
PnmReader::PnmReader(const std::string& path, uint64_t maxPixels, uint32_t image) : path_(path) {
    open();
    read_header();
    for (uint32_t n = 1; n < image; ++n) {
        if (!skip_raster()) fail("file ends early, in image " + std::to_string(n));
        if (!next_image_follows()) {
            fail("page " + std::to_string(image) + " out of range: the file holds " +
                 std::to_string(n) + (n == 1 ? " image" : " images"));
        }
        read_header();
    }
    // Only the chosen image is held to the limit; images skipped on the way may be larger.
    check_pixel_limit(path.c_str(), header_.width, header_.height, maxPixels);
    // Raw rows have a fixed size: a file too short for them all ends early,
    // and says so before anything is converted.
    if (rowsHeld_ < header_.height && (!plain_ || rowsHeld_ == 0)) {
        fail("file ends early, at row " + std::to_string(rowsHeld_) + " of " +
             std::to_string(header_.height));
    }
    if (alpha_) note(path, "transparency composited onto white", MessageKind::AlphaComposited);
}

// Uses the private constructor, which only stores the path, so no pixel limit applies and no
// transparency note is given. A malformed header still throws, in the first image or a later one.
uint32_t PnmReader::count_images(const std::string& path) {
    PnmReader reader(path);
    reader.open();
    reader.read_header();
    uint32_t count = 1;
    // A last image cut short still counts: reading it says where it ends.
    while (reader.skip_raster() && reader.next_image_follows()) {
        reader.read_header();
        ++count;
    }
    return count;
}

PnmReader::PnmReader(std::string path) : path_(std::move(path)) {}

void PnmReader::open() {
    file_.reset(std::fopen(reading_name(path_).c_str(), "rb"));
    if (!file_) throw ToolError(path_, std::strerror(errno));
    constexpr size_t kBufferBytes = size_t{1} << 20;
    buffer_ = std::make_unique<char[]>(kBufferBytes);
    // setvbuf has to come before the first read. The stream works inside buffer_ from then on, so
    // the buffer must live as long as the file is open.
    std::setvbuf(file_.get(), buffer_.get(), _IOFBF, kBufferBytes);
}

// Skips the raster of the image whose header was read last; false when the
// file ends inside it.
bool PnmReader::skip_raster() {
    // For raw files too few rows is final. For plain files rowsHeld_ is only an estimate from the
    // byte count, so just the case of no rows at all is decided here and the loop below finds the
    // rest. This test also catches headers for which read_header made no buffers.
    if (rowsHeld_ < header_.height && (!plain_ || rowsHeld_ == 0)) return false;
    if (plain_) {
        // Plain samples are text of any length: read them.
        for (int32_t y = 0; y < header_.height; ++y) {
            for (size_t i = 0; i < samples_.size(); ++i) {
                if (!plain_sample_follows()) return false;
            }
        }
        return true;
    }
    const auto bytes = checked_mul<uint64_t>(raw_.size(), static_cast<uint64_t>(header_.height));
    struct stat st {};
    const off_t at = ftello(file_.get());
    if (!bytes || at < 0 || fstat(fileno(file_.get()), &st) != 0) return false;
    // Seeking beyond the end of a file succeeds, so a raster cut short has to be detected by
    // comparing sizes before the seek.
    if (*bytes > static_cast<uint64_t>(st.st_size - at)) return false;
    return fseeko(file_.get(), static_cast<off_t>(*bytes), SEEK_CUR) == 0;
}

// After a raster: true when another image's magic number follows (white
// space may stand between them), left unread. Anything else after the
// last image gets a note.
bool PnmReader::next_image_follows() {
    int c = next_char();
    while (c != EOF && std::isspace(c)) c = next_char();
    if (c == EOF) return false;
    // The character in c has already been consumed, so its own offset is one less than the current
    // position. Seeking back there lets read_header see the whole magic number again.
    const off_t at = ftello(file_.get()) - 1;
    const int digit = next_char();
    if (c == 'P' && digit >= '1' && digit <= '7' && fseeko(file_.get(), at, SEEK_SET) == 0) {
        return true;
    }
    // Reached when the bytes are no magic number or the seek back failed. The count starts at the
    // first byte that is not white space, so trailing blank lines alone give no note.
    struct stat st {};
    if (fstat(fileno(file_.get()), &st) == 0 && st.st_size > at) {
        note(path_, "ignored " + std::to_string(st.st_size - at) +
                        " bytes after the last image, which are no image");
    }
    return false;
}

// Consumes one plain sample; false at the end of the file.
bool PnmReader::plain_sample_follows() {
    int c = next_char();
    while (c != EOF && (std::isspace(c) || c == '#')) {
        if (c == '#') {
            while (c != '\n' && c != EOF) c = next_char();
        }
        c = next_char();
    }
    if (c == EOF) return false;
    // A PBM digit is a complete sample by itself, so one character is enough. Other samples run to
    // the next white space or comment, and the digits are not checked here, because a skipped
    // image is not converted.
    if (!pbm_) {
        while (c != EOF && !std::isspace(c) && c != '#') c = next_char();
        if (c == '#') std::ungetc(c, file_.get());
    }
    return true;
}

// One image's header, from its magic number to its raster, with the
// buffers its rows need.
void PnmReader::read_header() {
    // Runs once per image, so everything a previous header set is put back first; otherwise an
    // alpha or bitmap flag from one image would carry over to the next.
    header_ = ImageHeader{};
    bitmap_ = pbm_ = alpha_ = false;
    channels_ = 1;
    maxval_ = 255;
    if (next_char() != 'P') fail("not a PNM file");
    const int digit = next_char();
    if (digit < '1' || digit > '7') fail("not a PNM file");
    format_ = static_cast<char>(digit);
    // P1 to P3 hold their samples as text, P4 to P7 as binary.
    plain_ = format_ <= '3';

    if (format_ == '7') {
        read_pam_header();
    } else {
        read_classic_header();
    }

    // One entry per legal sample value, rounded to the nearest 8-bit level. With MAXVAL 15, sample
    // 7 becomes (1785 + 7) / 15 = 119. A sample above MAXVAL would index past the end, so samples
    // are checked before they are looked up.
    scale_.resize(maxval_ + 1);
    for (unsigned v = 0; v <= maxval_; ++v) {
        scale_[v] = static_cast<uint8_t>((v * 255u + maxval_ / 2) / maxval_);
    }
    const auto width = static_cast<size_t>(header_.width);
    const auto samples = checked_mul<size_t>(width, static_cast<size_t>(channels_));
    if (!samples) fail("image too large");
    size_t rowBytes = *samples;  // plain files: at least a character a sample
    if (!plain_) {
        const size_t bytesPerSample = maxval_ > 255 ? 2 : 1;
        // Raw PBM packs eight pixels a byte and pads each row to a whole byte, so 10 pixels take 2
        // bytes. The other raw formats use two bytes a sample once MAXVAL exceeds 255.
        const auto raw = format_ == '4' ? (width + 7) / 8 : checked_mul(*samples, bytesPerSample);
        if (!raw) fail("image too large");
        rowBytes = *raw;
    }
    // What the header declares is not taken on trust: a row's buffers are
    // made only when the file holds that row.
    rowsHeld_ = header_.height;
    if (const std::optional<uint64_t> left = bytes_left(); left && rowBytes > 0) {
        // A raw RGB row of 100 pixels takes 300 bytes, so 1000 bytes left hold 3 rows whatever
        // height is declared. The height caps the result, since later images may follow in the
        // same file. When the size is unknown, the declared height stands.
        rowsHeld_ = static_cast<int32_t>(
            std::min<uint64_t>(*left / rowBytes, static_cast<uint64_t>(header_.height)));
    }
    samples_.clear();
    raw_.clear();
    // With no complete row in the file the buffers stay empty, and a huge declared width costs no
    // memory. The constructor and skip_raster both test rowsHeld_ and stop before touching them.
    if (rowsHeld_ == 0 && header_.height > 0) return;
    samples_.resize(*samples);
    if (!plain_) raw_.resize(rowBytes);
}

// Bytes after the read position, when the file has a known size.
std::optional<uint64_t> PnmReader::bytes_left() {
    struct stat st {};
    const off_t at = ftello(file_.get());
    // Pipes and devices have no meaningful size, so they give no value instead of 0, which would
    // read as an empty file.
    if (at < 0 || fstat(fileno(file_.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return st.st_size > at ? static_cast<uint64_t>(st.st_size - at) : 0;
}

void PnmReader::fail(const std::string& what) const {
    throw ToolError(path_, what);
}

int PnmReader::next_char() {
    return std::getc(file_.get());
}

// One header or plain-sample token. Skips white space and comments before
// it and consumes the single white-space character after it, which in a
// raw file is the last byte before the raster.
std::string PnmReader::next_token() {
    int c = next_char();
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != EOF) c = next_char();
        } else if (c != EOF && std::isspace(c)) {
            c = next_char();
        } else {
            break;
        }
    }
    std::string token;
    while (c != EOF && !std::isspace(c) && c != '#') {
        token.push_back(static_cast<char>(c));
        c = next_char();
    }
    // A comment may touch the token, as in "12#note". Putting the # back lets the next call skip
    // the comment as a whole instead of reading its text as a token.
    if (c == '#') std::ungetc(c, file_.get());
    return token;
}

void PnmReader::read_classic_header() {
    unsigned long width = 0;
    unsigned long height = 0;
    // PBM headers have no MAXVAL field, so this 1 stays in place for them and matches their 0 and
    // 1 samples.
    unsigned long maxval = 1;
    if (!parse_number(next_token(), INT32_MAX, &width) ||
        !parse_number(next_token(), INT32_MAX, &height)) {
        fail("bad PNM header: width and height must be whole numbers");
    }
    bitmap_ = pbm_ = format_ == '1' || format_ == '4';
    if (!bitmap_ && (!parse_number(next_token(), kMaxMaxval, &maxval) || maxval == 0)) {
        fail("bad PNM header: MAXVAL must be 1 to 65535");
    }
    header_.width = static_cast<int32_t>(width);
    header_.height = static_cast<int32_t>(height);
    maxval_ = static_cast<unsigned>(maxval);
    channels_ = format_ == '3' || format_ == '6' ? 3 : 1;
    if (bitmap_) {
        header_.depth = 1;
        header_.palette = {kBlack, kWhite};
    } else if (channels_ == 1) {
        header_.depth = 8;
        header_.palette = grey_ramp(256);
    } else {
        header_.depth = kTrueColorDepth;
    }
}

// The tuple types of the PAM standard that the library can show, with the
// DEPTH each needs. Anything else (CMYK, a type of someone's own) has no
// agreed meaning for its samples, so guessing would only make up colours.
void PnmReader::check_tuple_type(const std::string& type) const {
    struct Known {
        const char* name;
        int depth;
    };
    static constexpr Known kKnown[] = {
        {"BLACKANDWHITE", 1},       {"GRAYSCALE", 1},       {"RGB", 3},
        {"BLACKANDWHITE_ALPHA", 2}, {"GRAYSCALE_ALPHA", 2}, {"RGB_ALPHA", 4},
    };
    if (type.empty()) return;  // no type given: the depth says it all
    for (const Known& known : kKnown) {
        if (type != known.name) continue;
        // The samples are laid out by DEPTH alone, so a type that disagrees with it is refused
        // instead of being shown with the wrong channels.
        if (channels_ != known.depth) {
            fail("PAM tuple type " + type + " needs DEPTH " + std::to_string(known.depth) +
                 ", not " + std::to_string(channels_));
        }
        return;
    }
    fail("PAM tuple type '" + type +
         "' is not one pcxtool reads (BLACKANDWHITE, GRAYSCALE or RGB, each also with _ALPHA)");
}

void PnmReader::read_pam_header() {
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned long depth = 0;
    unsigned long maxval = 0;
    std::string tupleType;
    bool ended = false;
    while (!ended) {
        std::string line;
        int c = next_char();
        while (c != '\n' && c != EOF) {
            line.push_back(static_cast<char>(c));
            c = next_char();
        }
        // A last line without a newline is still parsed. Only an empty read at the end of the file
        // means that ENDHDR never came.
        if (c == EOF && line.empty()) fail("bad PAM header: no ENDHDR");
        const size_t keyEnd = line.find_first_of(" \t\r");
        const std::string key = line.substr(0, keyEnd);
        std::string value = keyEnd == std::string::npos ? "" : line.substr(keyEnd + 1);
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back())))
            value.pop_back();
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front())))
            value.erase(0, 1);
        bool ok = true;
        // A line that starts with a blank has an empty key and is skipped like a comment. Keys not
        // listed below are ignored too, and when a numeric key is repeated the last value wins.
        if (key.empty() || key[0] == '#') {
            continue;
        } else if (key == "ENDHDR") {
            ended = true;
        } else if (key == "WIDTH") {
            ok = parse_number(value, INT32_MAX, &width);
        } else if (key == "HEIGHT") {
            ok = parse_number(value, INT32_MAX, &height);
        } else if (key == "DEPTH") {
            ok = parse_number(value, 4, &depth);
        } else if (key == "MAXVAL") {
            ok = parse_number(value, kMaxMaxval, &maxval);
        } else if (key == "TUPLTYPE") {
            // Repeated TUPLTYPE lines are joined with a space into one type name.
            tupleType += tupleType.empty() ? value : " " + value;
        }
        if (!ok) fail("bad PAM header line: " + line);
    }
    // The four numbers start at 0, so this catches a missing key as well as an explicit zero,
    // which parse_number accepts.
    if (width == 0 || height == 0 || depth == 0 || maxval == 0) {
        fail("bad PAM header: WIDTH, HEIGHT, DEPTH (1 to 4) and MAXVAL are required");
    }
    header_.width = static_cast<int32_t>(width);
    header_.height = static_cast<int32_t>(height);
    maxval_ = static_cast<unsigned>(maxval);
    channels_ = static_cast<int>(depth);
    alpha_ = channels_ == 2 || channels_ == 4;
    check_tuple_type(tupleType);
    // Only this exact combination becomes a 1-bit image. GRAYSCALE with MAXVAL 1, or a file that
    // names no type, goes through the grey ramp, where scale_ turns 0 and 1 into 0 and 255.
    if (channels_ == 1 && maxval_ == 1 && tupleType == "BLACKANDWHITE") {
        bitmap_ = true;  // 0 is black, 1 is white
        header_.depth = 1;
        header_.palette = {kBlack, kWhite};
    } else if (channels_ <= 2) {
        header_.depth = 8;
        header_.palette = grey_ramp(256);
    } else {
        header_.depth = kTrueColorDepth;
    }
}

unsigned PnmReader::next_sample() {
    const auto endsEarly = [this] {
        fail("file ends early, at row " + std::to_string(nextRow_) + " of " +
             std::to_string(header_.height));
    };
    // Each digit is a sample of its own, so "0110" yields four. Splitting by tokens would take it
    // as one number.
    if (pbm_) {
        // Plain PBM digits need no separators.
        int c = next_char();
        while (c != EOF && (std::isspace(c) || c == '#')) {
            if (c == '#') {
                while (c != '\n' && c != EOF) c = next_char();
            }
            c = next_char();
        }
        if (c == EOF) endsEarly();
        if (c != '0' && c != '1') fail("bad plain PBM data: only 0 and 1 are allowed");
        return static_cast<unsigned>(c - '0');
    }
    const std::string token = next_token();
    // next_token stops with nothing collected only at the end of the file, so an empty token means
    // the samples ran out.
    if (token.empty()) endsEarly();
    unsigned long value = 0;
    if (!parse_number(token, maxval_, &value)) {
        fail("bad sample '" + token + "' at row " + std::to_string(nextRow_) +
             " (must be 0 to MAXVAL " + std::to_string(maxval_) + ")");
    }
    return static_cast<unsigned>(value);
}

void PnmReader::read_row(uint8_t* out) {
    if (nextRow_ >= header_.height) fail("internal error: row past the end");
    const auto width = static_cast<size_t>(header_.width);
    if (plain_) {
        for (unsigned& s : samples_) s = next_sample();
    } else {
        // The common case, 8-bit samples without alpha, is the raw row as
        // it stands: read it straight into place.
        const bool direct = maxval_ == 255 && !bitmap_ && !alpha_;
        uint8_t* target = direct ? out : raw_.data();
        if (std::fread(target, 1, raw_.size(), file_.get()) != raw_.size()) {
            fail("file ends early, at row " + std::to_string(nextRow_) + " of " +
                 std::to_string(header_.height));
        }
        if (direct) {
            ++nextRow_;
            return;
        }
        if (format_ == '4') {
            // The leftmost pixel is the top bit: pixel 10 is in byte 1, shifted down by 5.
            for (size_t x = 0; x < width; ++x) samples_[x] = (raw_[x >> 3] >> (7 - (x & 7))) & 1u;
        } else if (maxval_ > 255) {
            for (size_t i = 0; i < samples_.size(); ++i) {
                // Two-byte samples are stored high byte first: 0x01 0x2C is 300.
                samples_[i] = static_cast<unsigned>(raw_[2 * i] << 8 | raw_[2 * i + 1]);
            }
        } else {
            for (size_t i = 0; i < samples_.size(); ++i) samples_[i] = raw_[i];
        }
        if (format_ != '4') {
            // Guards the scale_ lookups below, which have maxval_ + 1 entries. Single bits need no
            // check, and plain samples were checked as they were parsed.
            for (const unsigned s : samples_) {
                if (s > maxval_) {
                    fail("sample " + std::to_string(s) + " above MAXVAL " +
                         std::to_string(maxval_) + " at row " + std::to_string(nextRow_));
                }
            }
        }
    }

    if (bitmap_) {
        // Index 0 is black, 1 white; PBM stores 1 for black.
        for (size_t x = 0; x < width; ++x) {
            out[x] = static_cast<uint8_t>(pbm_ ? 1u - samples_[x] : samples_[x]);
        }
    } else if (alpha_) {
        // Alpha is the last sample of each pixel. A pixel of 2 samples gives one grey index and a
        // pixel of 4 gives three colour bytes, so out advances by fewer entries than px.
        const auto colours = static_cast<size_t>(channels_ - 1);
        const unsigned* px = samples_.data();
        for (size_t x = 0; x < width; ++x, px += channels_) {
            const unsigned a = scale_[px[colours]];
            for (size_t c = 0; c < colours; ++c) *out++ = over_white(scale_[px[c]], a);
        }
    } else {
        for (size_t i = 0; i < samples_.size(); ++i) out[i] = scale_[samples_[i]];
    }
    ++nextRow_;
}

// ---------------------------------------------------------------------------

PnmWriter::PnmWriter(FILE* file, std::string name, PnmFlavor flavor, Dither dither,
                     bool writeBehind)
    : file_(file),
      name_(std::move(name)),
      flavor_(flavor),
      ditherMode_(dither),
      writeBehind_(writeBehind) {}

// Returns space for size bytes in pending_ and counts it as used at once, so the caller must fill
// all of it. The buffer is reused and may hold old bytes. The pointer is good only until the next
// reserve or flush, which may replace or resize the buffer.
uint8_t* PnmWriter::reserve(size_t size) {
    if (pending_.size() - used_ < size) {
        flush();
        if (pending_.size() < size) pending_.resize(size);
    }
    uint8_t* at = pending_.data() + used_;
    used_ += size;
    return at;
}

void PnmWriter::flush() {
    if (behind_) {
        // The filled buffer moves to the writer object and another takes its place. That one may
        // have a different size, which is why reserve looks at the size again after flushing.
        if (used_ > 0) pending_ = behind_->hand_over(std::move(pending_), used_);
    } else if (used_ > 0 && std::fwrite(pending_.data(), 1, used_, file_) != used_) {
        throw ToolError(name_, std::string("write failed: ") + std::strerror(errno));
    }
    used_ = 0;
}

void PnmWriter::finish() {
    flush();
    // The last partial buffer has to be handed over before the background writer is finished.
    if (behind_) behind_->finish();
}

void PnmWriter::begin(const ImageHeader& header) {
    width_ = header.width;
    depth_ = header.depth;
    indexed_ = header.indexed();
    // The smallest layout that holds the page as it is.
    Layout natural = Layout::Rgb;
    if (indexed_) {
        // A palette may list more colours than the depth can address: at depth 4 only the first 16
        // count. Unreachable entries must not make a grey page look coloured.
        const size_t count = std::min(header.palette.size(), size_t{1} << header.depth);
        std::vector<Rgb> used(header.palette.begin(),
                              header.palette.begin() + static_cast<std::ptrdiff_t>(count));
        colours_ = used;
        // Padding to 256 entries makes any byte a valid index in write_row; indices beyond the
        // palette come out black.
        colours_.resize(256, kBlack);
        if (header.depth == 1 && is_black_white_palette(used)) {
            natural = Layout::Bits;
        } else if (is_grey_palette(used)) {
            natural = Layout::Grey;
        }
    }
    switch (flavor_) {
        case PnmFlavor::Natural:
        case PnmFlavor::Pam: layout_ = natural; break;
        case PnmFlavor::Ppm: layout_ = Layout::Rgb; break;
        case PnmFlavor::Pgm:
            layout_ = Layout::Grey;
            if (natural == Layout::Rgb) {
                // Colours become grey levels by luminance, as a
                // black-and-white photograph of them would show.
                note(name_, "PGM holds grey levels only: colours converted by luminance",
                     MessageKind::ColoursReduced);
                // Indexed pages need the luminance computed once per palette entry, after which
                // rows are plain table lookups. True-colour rows have no table and are converted
                // one by one.
                if (indexed_) {
                    const std::vector<uint8_t> grey = palette_luminance(colours_);
                    for (size_t i = 0; i < colours_.size(); ++i) {
                        colours_[i] = Rgb{grey[i], grey[i], grey[i]};
                    }
                } else {
                    luminance_.emplace(header);
                }
            }
            break;
        case PnmFlavor::Pbm:
            layout_ = Layout::Bits;
            // A page that is already pure black and white keeps its exact pixels. Anything else
            // goes through luminance_ and dither_, and a set dither_ is what later selects that
            // path in both row methods.
            if (natural != Layout::Bits) {
                note(name_,
                     std::string("PBM holds black and white only: luminance ") +
                         (ditherMode_ == Dither::FloydSteinberg
                              ? "dithered by Floyd-Steinberg (--dither none for a threshold)"
                              : "thresholded at half brightness"),
                     MessageKind::ColoursReduced);
                luminance_.emplace(header);
                dither_.emplace(header.width, ditherMode_);
                grey_.resize(static_cast<size_t>(header.width));
                bits_.resize(static_cast<size_t>(header.width));
            }
            break;
    }
    pam_ = flavor_ == PnmFlavor::Pam;
    alpha_ = pam_ && !indexed_ && header.alpha;

    if (indexed_ && layout_ != Layout::Bits) {
        const int channels = layout_ == Layout::Rgb ? 3 : 1;
        // unpacked_ serves rows with one index a byte, packed_ those with several pixels a byte.
        // At depth 8 the two forms are the same, so packed_ stays unset and write_packed_row falls
        // back to unpacked_.
        unpacked_.emplace(colours_, 8, channels);
        if (depth_ < 8) packed_.emplace(colours_, depth_, channels);
    } else if (layout_ == Layout::Bits && !dither_) {
        if (pam_) {
            // PAM black-and-white samples: 1 is white, 0 black.
            std::vector<Rgb> samples(2);
            // The palette may be stored white first, so each index is mapped by its colour. With
            // white at index 0, index 0 becomes sample 1.
            for (size_t i = 0; i < 2; ++i) {
                const uint8_t v = colours_[i] == kWhite ? 1 : 0;
                samples[i] = Rgb{v, v, v};
            }
            packed_.emplace(samples, 1, 1);
        }
        // PBM uses 1 for black. When index 0 is black the packed bits have the opposite meaning
        // and must be flipped; a palette with white first already matches.
        pbmInvert_ = colours_[0] == kBlack;
    }

    const std::string size = std::to_string(header.width) + " " + std::to_string(header.height);
    std::string head;
    const auto width = static_cast<size_t>(header.width);
    if (alpha_) {
        head = "P7\nWIDTH " + std::to_string(header.width) + "\nHEIGHT " +
               std::to_string(header.height) +
               "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
        rowBytes_ = 4 * width;
    } else if (pam_) {
        static constexpr const char* kTuple[] = {"BLACKANDWHITE", "GRAYSCALE", "RGB"};
        // The numeric value of layout_ picks the name, so kTuple must keep the order of the Layout
        // values: bits, grey, RGB.
        const int layout = static_cast<int>(layout_);
        head = "P7\nWIDTH " + std::to_string(header.width) + "\nHEIGHT " +
               std::to_string(header.height) + "\nDEPTH " + (layout_ == Layout::Rgb ? "3" : "1") +
               "\nMAXVAL " + (layout_ == Layout::Bits ? "1" : "255") + "\nTUPLTYPE " +
               kTuple[layout] + "\nENDHDR\n";
        rowBytes_ = layout_ == Layout::Rgb ? 3 * width : width;
    } else if (layout_ == Layout::Bits) {
        head = "P4\n" + size + "\n";
        rowBytes_ = (width + 7) / 8;
    } else if (layout_ == Layout::Grey) {
        head = "P5\n" + size + "\n255\n";
        rowBytes_ = width;
    } else {
        head = "P6\n" + size + "\n255\n";
        rowBytes_ = 3 * width;
    }
    constexpr size_t kBatchBytes = size_t{1} << 20;
    // The buffer holds at least one full row, however wide, so rowBytes_ has to be settled before
    // this.
    pending_.assign(std::max(kBatchBytes, rowBytes_), 0);
    used_ = 0;
    // A thread of its own pays for itself on large outputs only: on small
    // ones handing buffers over costs more than the writes it moves.
    constexpr uint64_t kWriteBehindBytes = uint64_t{8} << 20;
    // A 2000 by 1400 RGB page is 8,400,000 bytes and passes the 8,388,608 limit; the same page in
    // grey, at 2,800,000 bytes, is written directly.
    const uint64_t outputBytes = uint64_t{rowBytes_} * static_cast<uint64_t>(header.height);
    if (writeBehind_ && outputBytes >= kWriteBehindBytes && !behind_) {
        behind_ = std::make_unique<WriteBehind>(file_, name_);
    }
    // The header goes through the same buffer as the rows, which keeps it ahead of them in the
    // output.
    std::memcpy(reserve(head.size()), head.data(), head.size());
}

bool PnmWriter::write_packed_row(const uint8_t* packed) {
    // False means that nothing was reserved or written, so the same row can still be given to
    // write_row. Dithering needs the luminance of each pixel, and true-colour rows have no packed
    // form.
    if (!indexed_ || dither_) return false;
    uint8_t* out = reserve(rowBytes_);
    if (layout_ == Layout::Bits && !pam_) {
        // PBM packs like a 1-bit row, eight pixels a byte from the top bit,
        // with 1 for black; the pad bits after the last pixel are 0.
        const auto flip = static_cast<uint8_t>(pbmInvert_ ? 0xFF : 0x00);
        for (size_t i = 0; i < rowBytes_; ++i) out[i] = packed[i] ^ flip;
        const auto tail = static_cast<unsigned>(width_ & 7);
        // For width 10 the tail is 2, and 0xFF00 >> 2 has the low byte 0xC0, so only the top two
        // bits survive. This must follow the flip, which can turn pad bits into 1.
        if (tail != 0) out[rowBytes_ - 1] &= static_cast<uint8_t>(0xFF00u >> tail);
    } else {
        (packed_ ? *packed_ : *unpacked_).expand(packed, width_, out);
    }
    return true;
}

void PnmWriter::write_row(const uint8_t* row) {
    const auto width = static_cast<size_t>(width_);
    uint8_t* out = reserve(rowBytes_);
    if (dither_) {
        // Both steps work on one byte a pixel, in grey_ and then bits_, and the result is packed
        // afterwards. The output is cleared first because the loop only sets bits for black
        // pixels.
        luminance_->convert(row, grey_.data());
        dither_->convert(grey_.data(), bits_.data());
        // PBM: 1 is black.
        std::fill(out, out + rowBytes_, 0);
        for (size_t x = 0; x < width; ++x) {
            if (bits_[x] == 0) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
        return;
    }
    if (!indexed_) {
        if (luminance_) {
            luminance_->convert(row, out);
        } else {
            // True-colour samples go out unchanged. rowBytes_ is 4 bytes a pixel when alpha is
            // kept and 3 otherwise, so the one copy covers both.
            std::memcpy(out, row, rowBytes_);
        }
        return;
    }
    if (layout_ != Layout::Bits) {
        unpacked_->expand(row, width_, out);
        return;
    }
    if (pam_) {
        // PAM black-and-white: 1 is white.
        for (size_t x = 0; x < width; ++x) out[x] = colours_[row[x]] == kWhite ? 1 : 0;
    } else {
        // PBM: 1 is black, eight pixels a byte from the top bit.
        std::fill(out, out + rowBytes_, 0);
        for (size_t x = 0; x < width; ++x) {
            // The colour is compared, not the index, so either palette order works without
            // pbmInvert_. White pixels and the pad bits keep the 0 set by the fill.
            if (colours_[row[x]] == kBlack) out[x >> 3] |= static_cast<uint8_t>(0x80u >> (x & 7));
        }
    }
}

}  // namespace pcxflt::convert
