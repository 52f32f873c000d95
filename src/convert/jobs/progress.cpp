// Progress of one conversion, redrawn at most ten times a second.
#include "convert/jobs/progress.h"

#include "convert/report/diagnostics.h"
#include "convert/report/error.h"

namespace pcxflt::convert {
namespace {

constexpr auto kShowAfter = std::chrono::seconds(1);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

}  // namespace

// sink_ is declared before allowed_, so it is set by the time allowed_ reads it; with a sink,
// nothing is drawn.
ProgressMeter::ProgressMeter(bool immediate)
    : sink_(current_sink()),
      allowed_(sink_ == nullptr && progress_allowed()),
      start_(Clock::now()),
      delay_(immediate ? Clock::duration::zero() : Clock::duration(kShowAfter)) {}

ProgressMeter::~ProgressMeter() {
    if (drawn_) end_progress();
}

void ProgressMeter::begin_page(const std::string& label, int64_t rows) {
    label_ = label;
    rows_ = rows;
    done_ = 0;
    // Reporting row 0 lets a sink cancel before the page's first row is done.
    if (sink_ != nullptr && !sink_->progress(label_, 0, rows_)) throw Cancelled();
    // The delay runs from construction, not per page, so this redraws only a line already shown.
    if (allowed_ && drawn_) draw();
}

void ProgressMeter::row_done() {
    ++done_;
    if (sink_ != nullptr) {
        if (!sink_->progress(label_, done_, rows_)) throw Cancelled();
        return;
    }
    if (!allowed_) return;
    const Clock::time_point now = Clock::now();
    if (now - start_ < delay_) return;
    // The page's last row skips the 100 ms limit, so the line ends at 100%.
    if (done_ < rows_ && drawn_ && now - lastDraw_ < kRedrawEvery) return;
    lastDraw_ = now;
    draw();
}

void ProgressMeter::draw() {
    // A page of no rows counts as 100, avoiding a division by zero; 3 of 8 gives 37.
    const int64_t percent = rows_ > 0 ? done_ * 100 / rows_ : 100;
    show_progress(label_ + ": " + std::to_string(percent) + "% (row " + std::to_string(done_) +
                  " of " + std::to_string(rows_) + ")");
    drawn_ = true;
}

}  // namespace pcxflt::convert
