// The one exception type of the conversion library. Everything that goes
// wrong with a file ends up as a ToolError whose text names the file and
// says what is wrong; the front end reports it (pcxtool's main() prints
// it, each call of the C API turns it into a status and an error message).
// Exceptions never leave the library's own code: every C API call, and
// every C callback handed to the module or to another library, catches
// them first.
#pragma once

#include <stdexcept>
#include <string>

namespace pcxflt::convert {

class ToolError : public std::runtime_error {
  public:
    explicit ToolError(const std::string& message)
        : std::runtime_error(message), detail_(message) {}
    ToolError(const std::string& file, const std::string& detail)
        : std::runtime_error(file + ": " + detail), file_(file), detail_(detail) {}

    [[nodiscard]] const std::string& file() const { return file_; }
    // What is wrong, without the file name.
    [[nodiscard]] const std::string& detail() const { return detail_; }

  private:
    std::string file_;
    std::string detail_;
};

// The caller of a library call asked it to stop (its progress callback
// said so): the work unwinds as after any failure, leaving nothing behind.
class Cancelled : public ToolError {
  public:
    Cancelled() : ToolError("cancelled") {}
};

// Keeps `text` as the reason a C callback stopped, for its caller to
// report. Callbacks are noexcept: when even this copy finds no memory, the
// reason stays empty and the status speaks alone.
inline void keep_reason(std::string& slot, const char* text) noexcept {
    try {
        slot = text;
    } catch (...) {
    }
}

// A mistake on the command line: reported with a hint and exit code 2.
class UsageError : public std::runtime_error {
  public:
    explicit UsageError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace pcxflt::convert
