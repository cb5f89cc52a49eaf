#include "document/search_job.h"

#include <algorithm>
#include <cstring>

#include "document/image_document.h"
#include "imagemodel/name_pattern.h"

namespace {

// Hits wait for the caller until this many have gathered or this long has
// passed, so a window adds rows in blocks rather than one call per hit.
constexpr size_t kBatchHits = 256;
constexpr auto kBatchInterval = std::chrono::milliseconds(100);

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
    // The window is what is kept of the pieces before (one byte short of the
    // text, so a text across the edge is seen once) and this piece.
    const size_t kept = window_.size();
    window_.resize(kept + size);
    // Branch-free folding, which the compiler turns into vector code.
    char* out = window_.data() + kept;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = data[i];
        out[i] = static_cast<char>(c + (static_cast<uint8_t>(c - 'A') < 26 ? 'a' - 'A' : 0));
    }
    if (::memmem(window_.data(), window_.size(), needle_.data(), needle_.size())) return found_ = true;
    const size_t keep = std::min(window_.size(), needle_.size() - 1);
    window_.erase(0, window_.size() - keep);
    return false;
}

SearchJob::SearchJob(ImageDocument& document, const std::string& folder, SearchCriteria criteria, HitSink hits,
                     JobProgressSink progress)
    : DocumentJob(std::move(progress)), document_(document), criteria_(std::move(criteria)), hits_(std::move(hits)),
      items_(document.SearchSnapshot(folder, criteria_.subfolders)) {}

bool SearchJob::ContentHolds(const SearchItem& item) {
    if (item.view.isFolder || item.view.size < criteria_.text.size()) return false;
    TextScanner scanner(criteria_.text);
    // The read stops at the first hit; a file that cannot be read up to one
    // does not match.
    (void)document_.ReadFileData(item.view.path, [&](const uint8_t* data, size_t size) {
        return !scanner.Feed(data, size) && !CancelRequested();
    });
    return scanner.Found();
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
    for (const SearchItem& item : items_) {
        if (CancelRequested()) break;
        if (item.location != folder) {
            folder = item.location;
            if (Report({JobPhase::Searching, found_ + batch_.size(), 0, folder})) break;
        }
        if (!MatchesNameAndDate(item, criteria_)) continue;
        if (!criteria_.text.empty() && !ContentHolds(item)) continue;
        batch_.push_back(item);
        Flush(false);
    }
    Flush(true);
    return CancelRequested() ? kErrCancelled : kErrSuccess;
}
