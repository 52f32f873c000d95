// The registry is a list of slots that only ever grows: a signal handler
// may run on any thread at any moment, so it must walk the list without a
// lock and without freeing anything. Released slots are reused.
//
// A slot's state settles who may touch its name. A thread creating the name
// holds it Creating; the handler waits for that to end. The handler takes a
// Live slot as Removing and leaves it Gone; a thread that then finds its
// slot taken knows the process is ending and waits for it.
#include "convert/files/signal_cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>

namespace pcxflt::convert {

struct Slot {
    enum State : int { Free, Filling, Live, Creating, Removing, Gone };
    std::atomic<int> state{Free};
    Slot* next = nullptr;  // set once, before the slot is published
    char path[PATH_MAX] = {};
};

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<Slot*> g_slots{nullptr};
// Set by the first handler before it looks at any slot: from then on no
// thread creates a name.
std::atomic<bool> g_ending{false};

Slot* claim_slot() {
    for (Slot* s = g_slots.load(); s != nullptr; s = s->next) {
        int expected = Slot::Free;
        if (s->state.compare_exchange_strong(expected, Slot::Filling)) return s;
    }
    auto* fresh = new Slot;
    fresh->state.store(Slot::Filling);
    fresh->next = g_slots.load();
    while (!g_slots.compare_exchange_weak(fresh->next, fresh)) {
    }
    return fresh;
}

// A handler on another thread is removing the names and ends the process.
[[noreturn]] void wait_for_the_end() {
    for (;;) pause();
}

void nap() {
    const timespec pause{0, 100'000};  // 0.1 ms
    nanosleep(&pause, nullptr);
}

extern "C" void remove_temporaries(int signal) {
    g_ending.store(true);
    for (Slot* s = g_slots.load(); s != nullptr; s = s->next) {
        for (;;) {
            int state = s->state.load();
            // Another thread is making the name, or another handler (of a
            // second signal, on another thread) is removing it: wait, so
            // that the name is gone before this handler ends the process.
            if (state == Slot::Creating || state == Slot::Removing) {
                nap();
                continue;
            }
            if (state != Slot::Live) break;
            if (s->state.compare_exchange_strong(state, Slot::Removing)) {
                unlink(s->path);
                s->state.store(Slot::Gone);
                break;
            }
        }
    }
    _exit(128 + signal);
}

sigset_t cleanup_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kSignals) sigaddset(&set, signal);
    return set;
}

}  // namespace

void install_signal_cleanup() {
    struct sigaction action {};
    action.sa_handler = remove_temporaries;
    sigfillset(&action.sa_mask);  // one handler at a time on a thread
    for (const int signal : kSignals) sigaction(signal, &action, nullptr);
}

CleanupName::CleanupName(const std::string& path) {
    watch(path);
}

void CleanupName::watch(const std::string& path) {
    release();
    // A longer name cannot be created either; there is nothing to watch.
    if (path.size() >= sizeof(Slot::path)) return;
    slot_ = claim_slot();
    std::memcpy(slot_->path, path.c_str(), path.size() + 1);
    slot_->state.store(Slot::Live);
}

CleanupName::~CleanupName() {
    release();
}

void CleanupName::release() {
    if (slot_ == nullptr) return;
    int expected = Slot::Live;
    if (!slot_->state.compare_exchange_strong(expected, Slot::Free)) wait_for_the_end();
    slot_ = nullptr;
}

int CleanupName::create(const std::function<int()>& make) {
    if (slot_ == nullptr) return make();
    const sigset_t held = cleanup_signals();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &held, &before);
    int expected = Slot::Live;
    if (!slot_->state.compare_exchange_strong(expected, Slot::Creating)) wait_for_the_end();
    if (g_ending.load()) {
        // A handler has begun and may have looked at this slot already.
        slot_->state.store(Slot::Live);
        wait_for_the_end();
    }
    const int result = make();
    const int err = errno;
    slot_->state.store(Slot::Live);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = err;
    return result;
}

}  // namespace pcxflt::convert
