#include "document/search_job.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "document/image_document.h"
#include "imagemodel/name_pattern.h"
#include "imagemodel/node_extract.h"

namespace {

// Hits wait for the caller until this many have gathered or this long has
// passed, so a window adds rows in blocks rather than one call per hit.
constexpr size_t kBatchHits = 256;
constexpr auto kBatchInterval = std::chrono::milliseconds(100);
// Bytes of the image file read at once.
constexpr size_t kReadPiece = 128 * 1024;
// Files looked up under one lock: a listing waits for at most this many
// lookups, and a file removed meanwhile is still read at most this far ahead.
constexpr size_t kLookAhead = 64;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

bool MatchesNameAndDate(const SearchItem& item, const SearchCriteria& criteria) {
    const int64_t when = item.view.modifiedTime;
    if (criteria.before && when > *criteria.before) return false;
    if (criteria.after && when < *criteria.after) return false;
    return criteria.pattern.empty() || MatchWildcard(criteria.pattern, item.view.name);
}

TextScanner::TextScanner(const std::string& text) : needle_(text) {
    std::transform(needle_.begin(), needle_.end(), needle_.begin(), Lower);
}

bool TextScanner::Feed(const uint8_t* data, size_t size) {
    if (found_ || needle_.empty()) return found_ = true;
    // The window keeps one byte short of the text from the pieces before, so
    // a text across the edge is seen once; the room is kept for the next.
    if (window_.size() < kept_ + size) window_.resize(kept_ + size);
    // Branch-free folding, which the compiler turns into vector code.
    char* out = window_.data() + kept_;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        out[i] = static_cast<char>(c + (static_cast<uint8_t>(c - 'A') < 26 ? 'a' - 'A' : 0));
    }
    const size_t filled = kept_ + size;
    if (filled < needle_.size()) {
        kept_ = filled;
        return false;
    }
    if (Holds(window_.data(), filled)) return found_ = true;
    kept_ = needle_.size() - 1;
    std::memmove(window_.data(), window_.data() + filled - kept_, kept_);
    return false;
}

bool TextScanner::Holds(const char* data, size_t size) const {
    // A short text is looked for at each place its first byte occurs, which
    // memchr finds many times faster than memmem walks; a long one could make
    // that quadratic, so it goes to memmem.
    const size_t length = needle_.size();
    if (length > kShortText) return ::memmem(data, size, needle_.data(), length) != nullptr;
    const char first = needle_[0];
    for (const char* at = data; size >= length + static_cast<size_t>(at - data);) {
        const size_t room = size - length - static_cast<size_t>(at - data) + 1;
        at = static_cast<const char*>(std::memchr(at, first, room));
        if (!at) return false;
        if (std::memcmp(at + 1, needle_.data() + 1, length - 1) == 0) return true;
        ++at;
    }
    return false;
}

SearchJob::SearchJob(ImageDocument& document, const std::string& folder, SearchCriteria criteria, HitSink hits,
                     JobProgressSink progress)
    : DocumentJob(std::move(progress)), document_(document), criteria_(std::move(criteria)), hits_(std::move(hits)),
      items_(document.SearchSnapshot(folder, criteria_.subfolders)), scanner_(criteria_.text) {}

void SearchJob::Cancelled() { document_.RequestCancel(); }

bool SearchJob::ScanImageRuns(const SearchContent& content) {
    if (readBuffer_.empty()) readBuffer_.resize(kReadPiece);
    for (const SearchContent::Run& run : content.runs) {
        for (uint64_t done = 0; done < run.bytes;) {
            const size_t want = static_cast<size_t>(std::min<uint64_t>(readBuffer_.size(), run.bytes - done));
            const ssize_t got = ::pread(content.image->fd(), readBuffer_.data(), want, static_cast<off_t>(run.offset + done));
            if (got < 0 && errno == EINTR) continue;
            // A file that ends before its size is a damaged image, not zeros.
            if (got <= 0) return false;
            if (scanner_.Feed(readBuffer_.data(), static_cast<size_t>(got)) || CancelRequested()) return true;
            done += static_cast<uint64_t>(got);
        }
    }
    return true;
}

bool SearchJob::WantsContent(const SearchItem& item) const {
    return !item.view.isFolder && item.view.size >= criteria_.text.size();
}

SearchContent SearchJob::TakeContent(size_t index) {
    if (nextContent_ >= contentItems_.size() || contentItems_[nextContent_] != index) {
        contentItems_.clear();
        std::vector<std::string> paths;
        for (size_t i = index; i < items_.size() && paths.size() < kLookAhead; ++i) {
            if (!WantsContent(items_[i]) || !MatchesNameAndDate(items_[i], criteria_)) continue;
            contentItems_.push_back(i);
            paths.push_back(items_[i].view.path);
        }
        contents_ = document_.SearchContentsOf(paths);
        nextContent_ = 0;
        if (contentItems_.empty() || contentItems_[0] != index) return document_.SearchContentOf(items_[index].view.path);
    }
    return std::move(contents_[nextContent_++]);
}

bool SearchJob::ContentHolds(size_t index) {
    const SearchItem& item = items_[index];
    if (!WantsContent(item)) return false;
    scanner_.Reset();
    // The read stops at the first hit; a file that cannot be read up to one
    // does not match.
    const auto feed = [&](const uint8_t* data, size_t size) { return !scanner_.Feed(data, size) && !CancelRequested(); };
    const SearchContent content = TakeContent(index);
    switch (content.from) {
    case SearchContent::From::Nothing: return false;
    case SearchContent::From::ImageFile: (void)ScanImageRuns(content); break;
    case SearchContent::From::HostFile: (void)ReadHostFileData(content.hostPath.c_str(), content.size, feed); break;
    case SearchContent::From::Document: (void)document_.ReadFileData(item.view.path, feed); break;
    }
    return scanner_.Found();
}

void SearchJob::Flush(bool always) {
    const auto now = std::chrono::steady_clock::now();
    if (batch_.empty() || (!always && batch_.size() < kBatchHits && now - lastFlush_ < kBatchInterval)) return;
    lastFlush_ = now;
    found_ += batch_.size();
    if (hits_) hits_(std::move(batch_));
    batch_.clear();
}

EngineErrorCode SearchJob::Execute() {
    lastFlush_ = std::chrono::steady_clock::now();
    std::string folder;
    for (size_t index = 0; index < items_.size(); ++index) {
        const SearchItem& item = items_[index];
        if (CancelRequested()) break;
        if (item.location != folder) {
            folder = item.location;
            if (Report({JobPhase::Searching, found_ + batch_.size(), 0, folder})) break;
        }
        if (!MatchesNameAndDate(item, criteria_)) continue;
        if (!criteria_.text.empty() && !ContentHolds(index)) continue;
        batch_.push_back(item);
        Flush(false);
    }
    Flush(true);
    return CancelRequested() ? kErrCancelled : kErrSuccess;
}
