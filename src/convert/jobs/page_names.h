// Output names with a page-number field: "page-%d.png" gives page-1.png,
// page-2.png, ...; a printf-style width pads the number ("%03d" gives
// page-001.png, "%3d" pads with spaces). "%%" stands for a plain "%".
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pcxflt::convert {

class PageNamePattern {
  public:
    // The pattern in `name`, or nothing when it holds no page field.
    // UsageError when it holds more than one.
    [[nodiscard]] static std::optional<PageNamePattern> parse(const std::string& name);

    [[nodiscard]] std::string name_for(uint32_t page) const;

  private:
    std::string before_;
    std::string after_;
    int width_ = 0;
    bool zeros_ = false;
};

}  // namespace pcxflt::convert
