#include "platform/signal_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Writes in flight at once in one process: one new image, its companion and
// spare room.
constexpr int kSlots = 8;
constexpr size_t kPathRoom = 4096;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Slot {
    std::atomic<bool> live{false};
    char path[kPathRoom];
};

Slot g_slots[kSlots];
std::mutex g_register;
std::atomic<bool> g_installed{false};

void OnFatalSignal(int signo) {
    for (Slot& slot : g_slots)
        if (slot.live.load(std::memory_order_acquire)) ::unlink(slot.path);
    // End as the signal would have ended us, so the caller sees the cause.
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

}  // namespace

void InstallSignalCleanup() {
    if (g_installed.exchange(true)) return;
    struct sigaction action{};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

int RemoveOnSignal(const char* path) {
    if (!path || std::strlen(path) >= kPathRoom) return -1;
    std::lock_guard<std::mutex> guard(g_register);
    for (int i = 0; i < kSlots; ++i) {
        if (g_slots[i].live.load(std::memory_order_acquire)) continue;
        std::strcpy(g_slots[i].path, path);
        g_slots[i].live.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void ForgetOnSignal(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    std::lock_guard<std::mutex> guard(g_register);
    g_slots[slot].live.store(false, std::memory_order_release);
}

}  // namespace platform
