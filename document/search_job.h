// Finding nodes below a folder of an image document by name, content and
// date, as a job. The folder's subtree is copied when the job is made, on the
// caller's thread, so the worker never walks the live tree while the user
// edits it; a file's content is looked up by its path shortly before it is
// searched (a file renamed or removed before that does not match). The lock
// is held only to look files up, a few ahead at once, and note where their
// bytes lie; they are read without it wherever no decoder's state is involved.
// Hits reach the caller in batches on the worker thread; each folder the walk
// enters is a Searching event, and a cancel ends the walk at the next node.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "document/document_job.h"
#include "document/search_snapshot.h"

class ImageDocument;

struct SearchCriteria {
    // Glob of the name ('*', '?'), letters in any case; empty: every name.
    std::string pattern{};
    // Bytes a file's content must hold, ASCII letters in any case; empty: no
    // content test. Folders never hold text.
    std::string text{};
    // Bounds on the recorded date in seconds since 1970; a node dated at a
    // bound is kept.
    std::optional<int64_t> after{};
    std::optional<int64_t> before{};
    bool subfolders = true;
};

// Whether a snapshot entry passes the name and date tests (not the text).
bool MatchesNameAndDate(const SearchItem& item, const SearchCriteria& criteria);

// Finds a text in bytes fed piece by piece, ASCII letters in any case; a
// text across two pieces is found.
class TextScanner {
public:
    explicit TextScanner(const std::string& text);
    // True once the text was seen.
    bool Feed(const uint8_t* data, size_t size);
    bool Found() const { return found_; }
    // Starts over for other bytes, keeping the room already taken.
    void Reset() {
        kept_ = 0;
        found_ = false;
    }

private:
    // Texts up to this long are found by their first byte, longer ones by memmem.
    static constexpr size_t kShortText = 32;
    // Whether the folded bytes hold the text.
    bool Holds(const char* data, size_t size) const;

    std::string needle_;
    // The folded bytes: the tail kept of the pieces before, then this piece.
    std::vector<char> window_;
    size_t kept_ = 0;
    bool found_ = false;
};

class SearchJob : public DocumentJob {
public:
    using HitSink = std::function<void(std::vector<SearchItem>&& hits)>;

    // Copies the subtree of folder (an image path) at once; a folder that is
    // not there gives an empty walk.
    SearchJob(ImageDocument& document, const std::string& folder, SearchCriteria criteria, HitSink hits,
              JobProgressSink progress = {});
    ~SearchJob() override { Wait(); }

    // Hits handed on so far (any thread).
    size_t Found() const { return found_; }
    size_t SnapshotSize() const { return items_.size(); }

protected:
    EngineErrorCode Execute() override;
    // Reaches a content read of the document at once (a disc's read the
    // drive holds), not only between its pieces.
    void Cancelled() override;

private:
    bool ContentHolds(size_t index);
    // Whether the item's content is to be read, once its name and date pass.
    bool WantsContent(const SearchItem& item) const;
    // The content of items_[index], looked up with the next few that want
    // theirs, so the lock is taken once for them all.
    SearchContent TakeContent(size_t index);
    // Feeds the runs of the image file to the scanner; false on a read error.
    bool ScanImageRuns(const SearchContent& content);
    void Flush(bool always);

    ImageDocument& document_;
    SearchCriteria criteria_;
    HitSink hits_;
    std::vector<SearchItem> items_;
    std::vector<SearchItem> batch_;
    // One scanner and one read buffer serve every file in turn.
    TextScanner scanner_;
    std::vector<uint8_t> readBuffer_;
    // Contents looked up ahead: contents_[k] belongs to items_[contentItems_[k]].
    std::vector<SearchContent> contents_;
    std::vector<size_t> contentItems_;
    size_t nextContent_ = 0;
    std::chrono::steady_clock::time_point lastFlush_;
    std::atomic<size_t> found_{0};
};
