// The progress line of a single conversion: on a terminal only, and only
// once the conversion has taken more than about a second (at once with
// --progress), so that quick conversions and pipes stay quiet. Under a
// message sink every row is counted to the sink instead, which may ask
// for the conversion to stop (Cancelled is thrown).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pcxflt::convert {

class MessageSink;

class ProgressMeter {
  public:
    explicit ProgressMeter(bool immediate);
    ~ProgressMeter();
    ProgressMeter(const ProgressMeter&) = delete;
    ProgressMeter& operator=(const ProgressMeter&) = delete;

    // A new page of `rows` rows; `label` names it ("scan.dcx page 2").
    void begin_page(const std::string& label, int64_t rows);
    void row_done();

  private:
    using Clock = std::chrono::steady_clock;
    void draw();

    MessageSink* sink_;
    bool allowed_;
    Clock::time_point start_;
    Clock::time_point lastDraw_{};
    Clock::duration delay_;
    bool drawn_ = false;
    std::string label_;
    int64_t rows_ = 0;
    int64_t done_ = 0;
};

}  // namespace pcxflt::convert
