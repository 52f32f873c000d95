// A PCX or DCX page as a row source that the save can pull from. fltLoad
// pushes rows through its callback and fltSave pulls them through its
// conversion procedure, so the load runs on a thread of its own and hands
// its rows over a short queue: PCX to PCX holds a few rows, never the page,
// however large the header says the page is.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "convert/pcx/module.h"
#include "convert/pcx/page_inspection.h"
#include "convert/pcx/pcx_load.h"
#include "convert/raster/image.h"

namespace pcxflt::convert {

class PcxPageReader final : public RowSource {
  public:
    // Starts the load; throws std::system_error when no thread can be had.
    PcxPageReader(const Module& module, const std::string& path, uint32_t page,
                  const LoadOptions& options);
    // The same for a page already inspected.
    PcxPageReader(const Module& module, PageInspection report, const LoadOptions& options);
    ~PcxPageReader() override;  // stops a load whose rows are not all taken
    PcxPageReader(const PcxPageReader&) = delete;
    PcxPageReader& operator=(const PcxPageReader&) = delete;

    // Waits for the load's first row; ToolError when the load failed first.
    [[nodiscard]] const ImageHeader& header() const override;
    void read_row(uint8_t* out) override;

    struct Channel;

  private:
    std::unique_ptr<Channel> channel_;
    std::thread loader_;
};

}  // namespace pcxflt::convert
