#include "platform/signal_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <shared_mutex>

namespace platform {

namespace {

// Writes in flight at once in one process: a new image, its companion, the
// settings, and copies a cancel left behind on drives that do not answer.
constexpr int kSlots = 32;
constexpr size_t kPathRoom = 4096;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Room for one entry's name in a folder.
constexpr size_t kEntryRoom = 256;

struct Slot {
    std::atomic<bool> live{false};
    int folder = -1;
    char name[kPathRoom];
    // RemoveOnSignalByRename's conditions.
    bool mustHold = false;
    FileIdentity holds;
    bool guarded = false;
    bool goesIfRenamed = false;
    char staged[kEntryRoom];
    char target[kEntryRoom];
    FileIdentity stagedFile;
};

bool Holds(int folder, const char* name, const FileIdentity& file) {
    struct stat st{};
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == file.device &&
           st.st_ino == file.inode;
}

// Removes a slot's entry, on its conditions: only system calls that are safe
// in a signal handler, and errno as it was.
void RemoveSlot(const Slot& slot) {
    const int saved = errno;
    bool remove = true;
    if (slot.guarded) {
        // Whichever comes first, this removal or the rename, wins: after it
        // the target holds the staged file only if the rename was made.
        ::unlinkat(slot.folder, slot.staged, 0);
        struct stat st{};
        if (::fstatat(slot.folder, slot.target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            const bool renamed = st.st_dev == slot.stagedFile.device && st.st_ino == slot.stagedFile.inode;
            remove = renamed == slot.goesIfRenamed;
        } else {
            remove = errno == ENOENT && !slot.goesIfRenamed;
        }
    }
    if (remove && slot.mustHold) remove = Holds(slot.folder, slot.name, slot.holds);
    if (remove) ::unlinkat(slot.folder, slot.name, 0);
    errno = saved;
}

Slot g_slots[kSlots];
std::mutex g_register;
// Held shared by each StopSignalsHeld (a name made or renamed and its
// registration settled), alone by the removal at exit. Never destroyed: a
// thread left behind may still name a file while the process ends.
std::shared_mutex& Naming() {
    static std::shared_mutex* const naming = new std::shared_mutex;
    return *naming;
}
std::atomic<bool> g_installed{false};
std::atomic<int> g_notifyFd{-1};
std::atomic<bool> g_notified{false};
// StopSignalsHeld objects alive in all threads, and a stop signal that came
// to another thread meanwhile (0: none).
std::atomic<int> g_holds{0};
std::atomic<int> g_deferred{0};
// NameSteps under way, and whether a handler removes the registered files
// (no step begins meanwhile).
std::atomic<int> g_steps{0};
std::atomic<bool> g_removing{false};

// How long a handler or a step waits between looks at the other.
constexpr long kStepWaitNs = 1000000;

void WaitAMoment() {
    const timespec moment{0, kStepWaitNs};
    ::nanosleep(&moment, nullptr);
}

// Removes every registered file; safe in a signal handler.
void UnlinkRegistered() {
    for (Slot& slot : g_slots)
        if (slot.live.load(std::memory_order_acquire)) RemoveSlot(slot);
}

// Removes the registered files from a handler once no name is changing on
// another thread (a step this thread holds back signals for), and lets no
// step begin until it is done: a thread that went on changing names while
// the list is read could make a name the list no longer covers.
void UnlinkRegisteredBetweenSteps() {
    const int saved = errno;
    g_removing.store(true);
    while (g_steps.load() > 0) WaitAMoment();
    errno = saved;
    UnlinkRegistered();
}

void OnFatalSignal(int signo) {
    // A thread is between a name's change and its registration's: the names
    // registered now may be the wrong ones (a BIN no sheet names yet, not
    // registered until the sheet's rename is settled). The signal waits
    // until the last hold ends, which sends it again; a second one meanwhile
    // ends the run once the step under way (NameStep) is over. The signal is stored before the holds are
    // counted, so a hold ending in between sees it.
    if (g_deferred.exchange(signo) == 0 && g_holds.load() > 0) return;
    g_deferred.store(0);
    UnlinkRegisteredBetweenSteps();
    const int notify = g_notifyFd.load();
    if (notify >= 0 && !g_notified.exchange(true)) {
        const unsigned char number = static_cast<unsigned char>(signo);
        const int saved = errno;
        const bool told = ::write(notify, &number, 1) == 1;
        errno = saved;
        if (told) {
            // The loop ends the run: names may change until it does.
            g_removing.store(false);
            return;
        }
    }
    EndBySignal(signo);
}

}  // namespace

void InstallSignalCleanup() {
    if (g_installed.exchange(true)) return;
    (void)Naming();
    std::atexit(RemoveRegisteredFiles);
    struct sigaction action{};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) sigaddset(&action.sa_mask, s);
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

namespace {

int Register(int folder, const char* name, const std::function<void(Slot&)>& conditions) {
    if (folder < 0 || !name || std::strlen(name) >= kPathRoom) return -1;
    std::lock_guard<std::mutex> guard(g_register);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[i];
        if (slot.live.load(std::memory_order_acquire)) continue;
        slot.folder = folder;
        std::strcpy(slot.name, name);
        slot.mustHold = slot.guarded = false;
        conditions(slot);
        slot.live.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

}  // namespace

int RemoveOnSignal(int folder, const char* name) {
    return Register(folder, name, [](Slot&) {});
}

int RemoveOnSignalByRename(int folder, const char* name, const FileIdentity* holds, const char* staged,
                           const char* target, FileIdentity stagedFile, bool goesIfRenamed) {
    if (!staged || !target || std::strlen(staged) >= kEntryRoom || std::strlen(target) >= kEntryRoom) return -1;
    return Register(folder, name, [&](Slot& slot) {
        slot.mustHold = holds != nullptr;
        if (holds) slot.holds = *holds;
        slot.guarded = true;
        slot.goesIfRenamed = goesIfRenamed;
        std::strcpy(slot.staged, staged);
        std::strcpy(slot.target, target);
        slot.stagedFile = stagedFile;
    });
}

void RemoveRegisteredFiles() {
    const std::unique_lock naming(Naming());
    std::lock_guard<std::mutex> guard(g_register);
    // The entries stay: their writers let go of them as they end, and only
    // they know when the folder's descriptor goes.
    UnlinkRegistered();
}

void EndBySignalRemovingFiles(int signo) {
    // Held until the end: a writer waits before it makes or renames a name.
    const std::unique_lock naming(Naming());
    {
        std::lock_guard<std::mutex> guard(g_register);
        UnlinkRegistered();
    }
    EndBySignal(signo);
}

void NotifySignalsTo(int writeFd) {
    g_notified.store(false);
    g_notifyFd.store(writeFd);
}

void EndBySignal(int signo) {
    // End as the signal would have ended us, so the caller sees the cause.
    ::signal(signo, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signo);
    ::_exit(128 + signo);
}

StopSignalsHeld::StopSignalsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : kSignals) sigaddset(&stops, s);
    ::pthread_sigmask(SIG_BLOCK, &stops, &before_);
    g_holds.fetch_add(1);
    Naming().lock_shared();
}

StopSignalsHeld::~StopSignalsHeld() {
    const int saved = errno;
    Naming().unlock_shared();
    // A stop signal another thread took while names were changing comes
    // back to the process now that they are settled (to any thread that
    // does not hold it back: this one may block it for good).
    if (g_holds.fetch_sub(1) == 1)
        if (const int deferred = g_deferred.exchange(0)) ::kill(::getpid(), deferred);
    ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    errno = saved;
}

NameStep::NameStep() {
    // A handler that removes the files ends the process (or lets the steps
    // go on once it has removed them, for a loop that ends the run).
    for (;;) {
        g_steps.fetch_add(1);
        if (!g_removing.load()) return;
        g_steps.fetch_sub(1);
        while (g_removing.load()) WaitAMoment();
    }
}

NameStep::~NameStep() { g_steps.fetch_sub(1); }

void ForgetOnSignal(int slot) {
    if (slot < 0 || slot >= kSlots) return;
    std::lock_guard<std::mutex> guard(g_register);
    g_slots[slot].live.store(false, std::memory_order_release);
}

}  // namespace platform
