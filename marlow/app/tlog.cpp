/*
 * Keeps log lines in a list and answers reads by their position among the shown ones. Add, Clear
 * and SetMinLevel keep the first and last shown entry, the cursor and the count in step, and
 * GetItem walks from one of them. Appending to a std::list leaves its iterators valid, so they can
 * be kept between calls. There is no lock here: callers on several threads must take turns.
 */
#include "marlow/app/tlog.h"

#include "byteio/target_link.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "marlow/base/settings.h"

namespace fs = std::filesystem;

int TLog::Add(uint8_t level, std::string_view text) {
    entries_.push_back({std::chrono::system_clock::now(), level, std::string(text)});
    if (!Shown(entries_.back())) return -1;
    const Iter added = std::prev(entries_.end());
    if (firstShown_ == entries_.end()) firstShown_ = added;
    lastShown_ = added;
    cursor_ = added;
    cursorIndex_ = shownCount_++;
    return cursorIndex_;
}

void TLog::Clear() {
    entries_.clear();
    firstShown_ = lastShown_ = cursor_ = entries_.end();
    cursorIndex_ = -1;
    shownCount_ = 0;
}

bool TLog::GetItem(int index, TLogEntry& entry) {
    entry = TLogEntry{};
    if (index < 0 || index >= shownCount_) return false;
    // The nearest of the three known positions.
    Iter at = firstShown_;
    int atIndex = 0;
    // With 100 shown, the cursor at 40 and index 70, the last entry is 29 steps away, the cursor
    // 30 and the first 70, so the walk starts at 99.
    if (shownCount_ - 1 - index < index) {
        at = lastShown_;
        atIndex = shownCount_ - 1;
    }
    if (cursorIndex_ >= 0 && std::abs(cursorIndex_ - index) < std::abs(atIndex - index)) {
        at = cursor_;
        atIndex = cursorIndex_;
    }
    while (atIndex < index) {
        // Hidden entries are passed without counting. No end check is needed, as the index lies
        // below shownCount_.
        do ++at;
        while (!Shown(*at));
        ++atIndex;
    }
    while (atIndex > index) {
        do --at;
        while (!Shown(*at));
        --atIndex;
    }
    cursor_ = at;
    cursorIndex_ = index;
    entry = *at;
    return true;
}

std::string TLog::GetText() const {
    std::string text;
    for (const TLogEntry& e : entries_) {
        if (&e != &entries_.front()) text += "\r\n";
        text += e.Text;
    }
    return text;
}

bool TLog::SaveToFile(const fs::path& fileName, bool withTimes) const {
    std::error_code ec;
    if (fileName.has_parent_path()) fs::create_directories(fileName.parent_path(), ec);
    // A link at the name is never followed, and the folder is reached as
    // every output's is: a folder link another user put on the way is
    // refused, and one swapped in after the walk changes nothing.
    struct stat at{};
    if (::lstat(fileName.c_str(), &at) == 0 && S_ISLNK(at.st_mode)) return false;
    const HeldFolder held = WalkToFolderOf(fileName.string());
    if (held.fd < 0) return false;
    // An empty name yields -1 instead of returning, so the folder is closed either way.
    const int fd = held.name.empty() ? -1
                                     : ::openat(held.fd, held.name.c_str(),
                                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(held.fd);
    if (fd < 0) return false;
    // The mode given to openat applies only to a new file; an existing one would keep its wider
    // rights.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::string out;
    for (const TLogEntry& e : entries_) {
        if (withTimes) {
            const std::time_t t = std::chrono::system_clock::to_time_t(e.Time);
            std::tm local{};
            char stamp[32] = {};
            localtime_r(&t, &local);
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
            out += "<" + std::string(stamp) + "> ";
        }
        out += e.Text + "\n";
    }
    // A write may take only part of the text, so the next one resumes at done; an interrupted call
    // is repeated.
    for (size_t done = 0; done < out.size() && ok;) {
        const ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // Close comes first in the test, so the file is closed even after a failed write.
    return ::close(fd) == 0 && ok;
}

// Recounts from the full list, so lowering the level brings hidden entries back. Levels 1, 3, 2
// with a minimum of 2 show two entries, at index 0 and 1.
void TLog::SetMinLevel(uint8_t level) {
    minLevel_ = level;
    firstShown_ = lastShown_ = cursor_ = entries_.end();
    shownCount_ = 0;
    for (Iter it = entries_.begin(); it != entries_.end(); ++it) {
        if (!Shown(*it)) continue;
        if (firstShown_ == entries_.end()) firstShown_ = it;
        lastShown_ = it;
        ++shownCount_;
    }
    cursor_ = firstShown_;
    cursorIndex_ = shownCount_ > 0 ? 0 : -1;
}

fs::path CrashLogPath() { return MarlowConfigDir() / "marlow.log"; }
