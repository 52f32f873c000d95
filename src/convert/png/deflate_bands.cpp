// Band-parallel deflate into one zlib stream: see deflate_bands.h.
#include "convert/png/deflate_bands.h"

#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace pcxflt::convert {
namespace {

// Deflate looks back at most this far; more priming would be ignored.
constexpr size_t kWindow = 32 * 1024;
// Bands in flight per thread: one being compressed, one waiting for it.
constexpr size_t kBandsPerThread = 2;
// Output of the single-thread stream is handed on in pieces of this size.
constexpr size_t kInlinePiece = 256 * 1024;
// A final empty block with fixed codes: BFINAL 1, BTYPE 01, end-of-block.
constexpr uint8_t kFinalEmptyBlock[] = {0x03, 0x00};

uint32_t crc_of(const uint8_t* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        const auto n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(crc);
}

uint32_t adler_of(uint32_t adler, const uint8_t* data, size_t size) {
    uLong a = adler;
    while (size > 0) {
        const auto n = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        a = adler32(a, data, n);
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(a);
}

// The two header bytes zlib itself writes for a window of 32 KiB, with the
// level hint of its FLEVEL field.
void zlib_header(int level, int strategy, uint8_t out[2]) {
    int hint = 3;
    if (strategy >= Z_HUFFMAN_ONLY || level < 2) {
        hint = 0;
    } else if (level < 6) {
        hint = 1;
    } else if (level == 6) {
        hint = 2;
    }
    unsigned header = (0x78u << 8) | (static_cast<unsigned>(hint) << 6);
    header += 31 - header % 31;
    out[0] = static_cast<uint8_t>(header >> 8);
    out[1] = static_cast<uint8_t>(header);
}

// A raw deflate stream (no zlib wrapper: the bands share one).
class RawStream {
  public:
    RawStream(int level, int strategy) {
        if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) {
            throw DeflateError("out of memory for compression");
        }
    }
    ~RawStream() { deflateEnd(&z_); }
    RawStream(const RawStream&) = delete;
    RawStream& operator=(const RawStream&) = delete;

    z_stream& z() { return z_; }

    // Runs deflate over `size` bytes with `flush`, appending to `out`.
    void run(const uint8_t* data, size_t size, int flush, std::vector<uint8_t>& out) {
        z_.next_in = const_cast<Bytef*>(data);
        size_t left = size;
        for (;;) {
            const auto chunk = static_cast<uInt>(std::min<size_t>(left, 1u << 30));
            z_.avail_in = chunk;
            left -= chunk;
            const int step = left > 0 ? Z_NO_FLUSH : flush;
            for (;;) {
                if (out.size() - used_ < 64) out.resize(std::max<size_t>(out.size() * 2, 4096));
                z_.next_out = out.data() + used_;
                z_.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used_, 1u << 30));
                const uInt room = z_.avail_out;
                const int status = deflate(&z_, step);
                used_ += room - z_.avail_out;
                if (status == Z_STREAM_END) break;
                if (status != Z_OK && status != Z_BUF_ERROR) {
                    throw DeflateError("compression failed");
                }
                // Done once deflate leaves room unused: it had nothing more to say.
                if (z_.avail_out != 0 && z_.avail_in == 0) break;
            }
            if (left == 0) break;
        }
    }
    size_t used() const { return used_; }
    void take(std::vector<uint8_t>& out, size_t keep) {
        out.resize(used_);
        used_ = keep;
    }
    void reset_output() { used_ = 0; }

  private:
    z_stream z_{};
    size_t used_ = 0;
};

struct Job {
    std::vector<uint8_t> input;
    std::vector<uint8_t> priming;
    std::vector<uint8_t> output;
    uint32_t adler = 1;
    uint32_t crc = 0;
    bool done = false;
    // Kept as thrown, to be thrown again on the writing thread: copying
    // its text could itself run out of memory and end the process.
    std::exception_ptr failure;
};

// One band as a raw deflate segment, primed with the data before it and
// ended by a sync flush; `stream` is reused from segment to segment.
void compress_segment(std::unique_ptr<RawStream>& stream, int level, int strategy,
                      const std::vector<uint8_t>& priming, const std::vector<uint8_t>& input,
                      std::vector<uint8_t>& output) {
    if (!stream) {
        stream = std::make_unique<RawStream>(level, strategy);
    } else if (deflateReset(&stream->z()) != Z_OK) {
        throw DeflateError("compression failed");
    }
    if (!priming.empty() &&
        deflateSetDictionary(&stream->z(), priming.data(), static_cast<uInt>(priming.size())) !=
            Z_OK) {
        throw DeflateError("compression failed");
    }
    output.resize(deflateBound(&stream->z(), static_cast<uLong>(input.size())) + 64);
    stream->reset_output();
    stream->run(input.data(), input.size(), Z_SYNC_FLUSH, output);
    stream->take(output, 0);
}

}  // namespace

struct BandDeflater::Pool {
    std::mutex lock;
    std::condition_variable wake;              // work arrived, or stop
    std::condition_variable settled;           // a job is done
    std::deque<std::shared_ptr<Job>> waiting;  // not yet taken by a thread
    std::deque<std::shared_ptr<Job>> order;    // every job not yet written, in order
    bool stopping = false;
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
    std::vector<std::thread> threads;

    void work() {
        std::unique_ptr<RawStream> stream;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock<std::mutex> hold(lock);
                wake.wait(hold, [&] { return stopping || !waiting.empty(); });
                if (stopping) return;
                job = std::move(waiting.front());
                waiting.pop_front();
            }
            try {
                compress_segment(stream, level, strategy, job->priming, job->input, job->output);
                job->adler = adler_of(1, job->input.data(), job->input.size());
                job->crc = crc_of(job->output.data(), job->output.size());
                std::vector<uint8_t>().swap(job->input);
            } catch (...) {
                job->failure = std::current_exception();
            }
            const std::lock_guard<std::mutex> hold(lock);
            job->done = true;
            settled.notify_all();
        }
    }
};

struct BandDeflater::InlineStream {
    RawStream stream;
    std::vector<uint8_t> buffer;
    std::unique_ptr<RawStream> segments;  // segmented: made on first use
    InlineStream(int level, int strategy) : stream(level, strategy) {}
};

BandDeflater::BandDeflater(const DeflateSettings& settings, DeflateOutput& out)
    : settings_(settings), out_(out) {
    settings_.threads = std::max(1u, settings_.threads);
    if (!settings_.segmented || settings_.threads == 1) {
        settings_.threads = 1;
        inline_ = std::make_unique<InlineStream>(settings_.level, settings_.strategy);
        return;
    }
    pool_ = std::make_unique<Pool>();
    pool_->level = settings_.level;
    pool_->strategy = settings_.strategy;
    try {
        for (unsigned t = 0; t < settings_.threads; ++t) {
            pool_->threads.emplace_back([pool = pool_.get()] { pool->work(); });
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked (the system has none to give): go on
        // with those that started, or in this thread alone.
    }
    if (pool_->threads.empty()) {
        pool_.reset();
        settings_.threads = 1;
        inline_ = std::make_unique<InlineStream>(settings_.level, settings_.strategy);
        return;
    }
    settings_.threads = static_cast<unsigned>(pool_->threads.size());
}

BandDeflater::~BandDeflater() {
    if (!pool_) return;
    {
        const std::lock_guard<std::mutex> hold(pool_->lock);
        pool_->stopping = true;
    }
    pool_->wake.notify_all();
    for (std::thread& t : pool_->threads) t.join();
}

void BandDeflater::emit(const uint8_t* data, size_t size) {
    out_.piece(data, size, crc_of(data, size));
}

void BandDeflater::add_band(std::vector<uint8_t> band) {
    if (finished_) throw DeflateError("internal error: band after the end of the stream");
    if (!started_) {
        uint8_t header[2];
        zlib_header(settings_.level, settings_.strategy, header);
        emit(header, sizeof header);
        started_ = true;
    }
    if (band.empty()) return;
    adler_ = static_cast<uint32_t>(adler32_combine(adler_, adler_of(1, band.data(), band.size()),
                                                   static_cast<z_off_t>(band.size())));
    if (!settings_.segmented) {
        add_inline(band);
        return;
    }

    std::vector<uint8_t> priming = history_;
    // The next band's priming: the last 32 KiB of everything so far.
    if (band.size() >= kWindow) {
        history_.assign(band.end() - static_cast<std::ptrdiff_t>(kWindow), band.end());
    } else {
        history_.insert(history_.end(), band.begin(), band.end());
        if (history_.size() > kWindow) {
            history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(kWindow));
        }
    }
    if (inline_) {
        add_segment_inline(band, priming);
        return;
    }
    auto job = std::make_shared<Job>();
    job->priming = std::move(priming);
    job->input = std::move(band);
    while (pool_->order.size() >= kBandsPerThread * settings_.threads) write_oldest();
    {
        const std::lock_guard<std::mutex> hold(pool_->lock);
        pool_->order.push_back(job);
        pool_->waiting.push_back(std::move(job));
    }
    pool_->wake.notify_one();
    // Whatever is ready goes out now, so that finished bands free memory.
    for (;;) {
        {
            const std::lock_guard<std::mutex> hold(pool_->lock);
            if (pool_->order.empty() || !pool_->order.front()->done) break;
        }
        write_oldest();
    }
}

void BandDeflater::write_oldest() {
    std::shared_ptr<Job> job;
    {
        std::unique_lock<std::mutex> hold(pool_->lock);
        job = pool_->order.front();
        pool_->settled.wait(hold, [&] { return job->done; });
        pool_->order.pop_front();
    }
    if (job->failure) std::rethrow_exception(job->failure);
    out_.piece(job->output.data(), job->output.size(), job->crc);
}

void BandDeflater::add_inline(const std::vector<uint8_t>& band) {
    inline_->stream.run(band.data(), band.size(), Z_NO_FLUSH, inline_->buffer);
    if (inline_->stream.used() >= kInlinePiece) {
        inline_->stream.take(inline_->buffer, 0);
        emit(inline_->buffer.data(), inline_->buffer.size());
    }
}

void BandDeflater::add_segment_inline(const std::vector<uint8_t>& band,
                                      const std::vector<uint8_t>& priming) {
    compress_segment(inline_->segments, settings_.level, settings_.strategy, priming, band,
                     inline_->buffer);
    emit(inline_->buffer.data(), inline_->buffer.size());
}

void BandDeflater::finish() {
    if (finished_) return;
    if (!started_) add_band({});
    if (!settings_.segmented) {
        inline_->stream.run(nullptr, 0, Z_FINISH, inline_->buffer);
        inline_->stream.take(inline_->buffer, 0);
        if (!inline_->buffer.empty()) emit(inline_->buffer.data(), inline_->buffer.size());
    } else {
        while (pool_ && !pool_->order.empty()) write_oldest();
        emit(kFinalEmptyBlock, sizeof kFinalEmptyBlock);
    }
    const uint8_t trailer[4] = {static_cast<uint8_t>(adler_ >> 24),
                                static_cast<uint8_t>(adler_ >> 16),
                                static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
    emit(trailer, sizeof trailer);
    finished_ = true;
}

}  // namespace pcxflt::convert
