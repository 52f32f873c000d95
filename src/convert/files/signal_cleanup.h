// Temporary files that must not outlive an interrupted program. Once the
// program has installed the handlers (pcxtool does, first thing in main),
// SIGINT, SIGTERM and SIGHUP remove every registered name and end the
// process with status 128 + the signal, like a shell reports a job killed
// by it.
//
// The handler runs on one thread while the others go on: a thread that is
// creating a registered name at that moment would make it after the
// handler had looked. So names are created through create(), which the
// handler waits for, and which creates nothing once the handler has begun.
#pragma once

#include <functional>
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

    // Runs `make`, the call that creates the watched name (an open with
    // O_CREAT, a link), and returns its result, with its errno. The three
    // signals are held off this thread meanwhile, and a handler on another
    // thread waits until the name is made and then removes it. Once a
    // handler has begun, `make` is not run: the thread waits for the end.
    int create(const std::function<int()>& make);

  private:
    struct Slot* slot_ = nullptr;
};

}  // namespace pcxflt::convert
