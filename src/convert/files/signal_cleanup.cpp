// The registry is a list of slots that only ever grows: a signal handler
// may run on any thread at any moment, so it must walk the list without a
// lock and without freeing anything. Released slots are reused.
#include "convert/files/signal_cleanup.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

namespace pcxflt::convert {

struct Slot {
    enum State : int { Free, Filling, Live };
    std::atomic<int> state{Free};
    Slot* next = nullptr;  // set once, before the slot is published
    char path[PATH_MAX] = {};
};

namespace {

std::atomic<Slot*> g_slots{nullptr};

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

extern "C" void remove_temporaries(int signal) {
    for (Slot* s = g_slots.load(); s != nullptr; s = s->next) {
        if (s->state.load() == Slot::Live) unlink(s->path);
    }
    _exit(128 + signal);
}

}  // namespace

void install_signal_cleanup() {
    struct sigaction action {};
    action.sa_handler = remove_temporaries;
    sigfillset(&action.sa_mask);  // one handler at a time
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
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
    slot_->state.store(Slot::Free);
    slot_ = nullptr;
}

}  // namespace pcxflt::convert
