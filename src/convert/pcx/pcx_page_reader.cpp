// The queue between the loading thread and the reader.
#include "convert/pcx/pcx_page_reader.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

// Rows in flight: enough to keep both sides busy, few enough to be nothing
// beside the page.
constexpr size_t kQueuedRows = 16;

}  // namespace

struct PcxPageReader::Channel final : RowSink {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<ImageHeader> header;
    std::deque<std::vector<uint8_t>> rows;
    std::vector<std::vector<uint8_t>> spare;  // taken rows, reused for the next ones
    bool done = false;
    bool cancelled = false;
    std::exception_ptr failure;

    // The loading thread's side, called from fltLoad's callback, which
    // turns an exception into a stopped load.
    void begin(const ImageHeader& h) override {
        const std::lock_guard<std::mutex> hold(lock);
        header = h;
        changed.notify_all();
    }
    void write_row(const uint8_t* row) override {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return rows.size() < kQueuedRows || cancelled; });
        if (cancelled) throw ToolError("the page's reader stopped");
        std::vector<uint8_t> copy;
        if (!spare.empty()) {
            copy = std::move(spare.back());
            spare.pop_back();
        }
        copy.assign(row, row + header->row_bytes());
        rows.push_back(std::move(copy));
        changed.notify_all();
    }
    void finish() override {}
};

PcxPageReader::PcxPageReader(const Module& module, const std::string& path, uint32_t page,
                             const LoadOptions& options)
    : PcxPageReader(module, inspect_page(path, page, ScanDepth::FirstRow), options) {}

PcxPageReader::PcxPageReader(const Module& module, PageInspection report,
                             const LoadOptions& options)
    : channel_(std::make_unique<Channel>()) {
    Channel* ch = channel_.get();
    MessageSink* sink = current_sink();  // the load's notes go where the caller's do
    loader_ = std::thread([ch, &module, report = std::move(report), options, sink] {
        const SinkScope scope(sink);
        // Kept as it was thrown, for the reader to throw again: copying
        // its text could fail for want of memory and end the process.
        std::exception_ptr failure;
        try {
            stream_page(module, report, options, *ch);
        } catch (...) {
            failure = std::current_exception();
        }
        const std::lock_guard<std::mutex> hold(ch->lock);
        ch->failure = failure;
        ch->done = true;
        ch->changed.notify_all();
    });
}

PcxPageReader::~PcxPageReader() {
    {
        const std::lock_guard<std::mutex> hold(channel_->lock);
        channel_->cancelled = true;
        channel_->changed.notify_all();
    }
    loader_.join();
}

const ImageHeader& PcxPageReader::header() const {
    std::unique_lock<std::mutex> hold(channel_->lock);
    channel_->changed.wait(hold, [&] { return channel_->header.has_value() || channel_->done; });
    if (!channel_->header) {
        if (channel_->failure) std::rethrow_exception(channel_->failure);
        throw ToolError("the page delivered no rows");
    }
    return *channel_->header;
}

void PcxPageReader::read_row(uint8_t* out) {
    std::unique_lock<std::mutex> hold(channel_->lock);
    channel_->changed.wait(hold, [&] { return !channel_->rows.empty() || channel_->done; });
    if (channel_->rows.empty()) {
        if (channel_->failure) std::rethrow_exception(channel_->failure);
        throw ToolError("the page delivered fewer rows than it holds");
    }
    std::vector<uint8_t>& row = channel_->rows.front();
    std::memcpy(out, row.data(), row.size());
    channel_->spare.push_back(std::move(row));
    channel_->rows.pop_front();
    channel_->changed.notify_all();
}

}  // namespace pcxflt::convert
