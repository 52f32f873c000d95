// Temporary files that must not outlive an interrupted pcxtool. SIGINT,
// SIGTERM and SIGHUP remove every registered name and end the process with
// status 128 + the signal, like a shell reports a job killed by it.
#pragma once

#include <string>

namespace pcxflt::convert {

// Installs the handlers; called once, first thing in main.
void install_signal_cleanup();

// A name to remove if a signal ends the process while it is registered.
// Register before the file is created and release after it was renamed or
// removed, so that no moment is left where the name exists unregistered.
class CleanupName {
  public:
    CleanupName() = default;
    explicit CleanupName(const std::string& path);
    ~CleanupName();
    CleanupName(const CleanupName&) = delete;
    CleanupName& operator=(const CleanupName&) = delete;

    // Watches `path` instead of any earlier name.
    void watch(const std::string& path);
    // Stops watching the name (it was renamed away or removed).
    void release();

  private:
    struct Slot* slot_ = nullptr;
};

}  // namespace pcxflt::convert
