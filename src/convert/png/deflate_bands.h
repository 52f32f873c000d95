// One zlib stream compressed on several threads. The data arrives in bands
// (a few hundred KiB each, in order); every band becomes a raw deflate
// segment of its own, primed with the 32 KiB that precede it and ended by a
// sync flush on a byte boundary, so the segments simply follow each other.
// Their checksums are joined with adler32_combine. The result is one valid
// zlib stream that any inflater reads as usual, at close to the size of a
// stream made in one piece.
//
// Memory stays bounded: at most a fixed number of bands is in flight, and
// the band handed over next waits until the oldest one has been written.
// The stream's bytes depend on the bands alone, never on the threads: one
// thread makes the same segments on the caller's thread, so that every
// front end (and every machine) writes the same file. Unsegmented, the
// bands go through a single deflate stream on the caller's thread, without
// priming or flushes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace pcxflt::convert {

// zlib failed (out of memory): the stream cannot be finished.
class DeflateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct DeflateSettings {
    int level = 6;     // zlib's 0 (stored) to 9
    int strategy = 0;  // Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE ...
    // Each band a segment of its own (primed, flushed); false: one stream.
    bool segmented = true;
    unsigned threads = 1;  // segments compressed at once; speed only
};

// Receives the compressed stream in order, a piece at a time, with the
// CRC-32 of the piece (a PNG chunk needs it; computing it where the piece
// was made keeps it off the writing thread). Called on the thread that
// calls add_band and finish only.
class DeflateOutput {
  public:
    virtual ~DeflateOutput() = default;
    virtual void piece(const uint8_t* data, size_t size, uint32_t crc) = 0;
};

class BandDeflater {
  public:
    BandDeflater(const DeflateSettings& settings, DeflateOutput& out);
    ~BandDeflater();  // stops the threads; an unfinished stream is dropped
    BandDeflater(const BandDeflater&) = delete;
    BandDeflater& operator=(const BandDeflater&) = delete;

    // Compresses `band` after everything handed over before it. May write
    // earlier bands to the output, and waits while too many are in flight.
    void add_band(std::vector<uint8_t> band);
    // Writes every band still in flight and ends the stream.
    void finish();

    struct Pool;

  private:
    void emit(const uint8_t* data, size_t size);
    void write_oldest();
    void add_inline(const std::vector<uint8_t>& band);
    void add_segment_inline(const std::vector<uint8_t>& band, const std::vector<uint8_t>& priming);

    DeflateSettings settings_;
    DeflateOutput& out_;
    uint32_t adler_ = 1;            // of all data handed over
    std::vector<uint8_t> history_;  // the last 32 KiB handed over: the next band's priming
    std::unique_ptr<Pool> pool_;    // segmented, threads > 1
    struct InlineStream;
    // Unsegmented: the one stream; segmented on one thread: the segments'
    // stream, reset for each.
    std::unique_ptr<InlineStream> inline_;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace pcxflt::convert
