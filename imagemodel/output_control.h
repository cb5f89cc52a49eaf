// The state of one image write: where the bytes go, whom to tell about
// progress, the stacks and lists the directory writers build while they walk
// the tree, and the files already written so that the same file is stored
// once.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "imagemodel/save_progress.h"
#include "volumefs/path_table_write.h"
#include "volumefs/rock_ridge_write.h"

class QuarnellControl;
class QuarnellMemMgr;
class QuarnellNodeObject;
class CorvinFile;
class CorvinOuputControl;
class WriteBehind;
class LayoutStreamSink;
namespace isowrite {
struct DeepRelocation;
}

enum SaveProgressKind : uint32_t {
    kSaveProgress = 1,
    kSaveError = 2,
    kSaveNode = 3,
    kSaveObject = 4,
    kSaveComputingCrc = 5,
    kSaveLayoutStart = 10,
    kSaveLayoutPlace = 11,
    kSaveLayoutEnd = 12,
};

// The answer by which a caller takes part in the layout (kinds 10 and 11).
constexpr uint32_t kSaveLayoutAccepted = 42;

// A directory being written, pushed while its children are written.
struct _PARENT_DIR_CONTROL {
    uint32_t dotSystemUseLength = 0;  // of its "." record, rounded up to even
    uint32_t isoPathIndex = 0;        // place of its path-table record within its level
    uint32_t jolietPathIndex = 0;
    uint32_t level = 0;               // 0 for the root
    std::vector<uint64_t> isoParentOffsets;     // file offsets of the ".." of its child directories
    std::vector<uint64_t> jolietParentOffsets;
    std::vector<uint64_t> otherParentOffsets;   // left empty by the ISO writer
    // The identifiers the directory gave the child being written, unique
    // within the directory.
    std::string childIsoName;
    std::string childJolietName;
    // The Rock Ridge name of that child where it is not the child's own (a
    // name longer than Rock Ridge holds, cut); empty otherwise.
    std::string childRockRidgeName;
};

// A file written without data: where its records lie in the output.
struct _VIRTUAL_OBJECT_CONTROL {
    QuarnellNodeObject* node = nullptr;
    uint64_t isoRecordOffset = 0;
    uint64_t jolietRecordOffset = 0;
};

// A node of the opened image whose shared sectors were already copied.
struct _COVER_BLOCK {
    QuarnellNodeObject* node = nullptr;
    uint32_t sector = 0;
};

// A source already written: a host file (path) or a node's data (node).
// Sizes are kept whole, so files that differ beyond 4 GiB never match.
struct _SYMBOL_BLOCK {
    std::string path;
    uint32_t startSector = 0;
    uint64_t size = 0;
    QuarnellNodeObject* node = nullptr;
    uint64_t contentHash = 0;  // of the whole file, taken when first needed
    bool hashed = false;
};

// The record handed to the layout hook (kind 11): the caller may fill in
// where a file's data go.
struct _LAYOUT_PLACE {
    QuarnellNodeObject* node = nullptr;
    uint32_t size = 0;
    void* run = nullptr;
    uint32_t sector = 0;
};

// A 64-bit hash of a whole stream of bytes, fed piece by piece.
class ContentHash {
public:
    void Add(const uint8_t* data, size_t length);
    uint64_t Value() const;

private:
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
    uint64_t length_ = 0;
    uint8_t pending_[8] = {};
    size_t pendingCount_ = 0;
};

// True when both files hold the same bytes. knownSize, when given (not
// UINT64_MAX), is trusted for both; otherwise different sizes give false.
// Open or read failures count as different.
// scratch, when given, holds 2 x 262,144 bytes.
bool FilesHaveSameContent(const char* pathA, const char* pathB, uint64_t knownSize = UINT64_MAX,
                          uint8_t* scratch = nullptr);

class CorvinOuputControl {
public:
    CorvinOuputControl(QuarnellControl* owner, SaveProgressCallback callback, void* user);
    virtual ~CorvinOuputControl();
    CorvinOuputControl(const CorvinOuputControl&) = delete;
    CorvinOuputControl& operator=(const CorvinOuputControl&) = delete;

    // Writes at a 64-bit byte offset of the sink (own file, else the owner's
    // image file); 0, or 1 when nothing to write to or fewer bytes went out.
    virtual int WriteAt(const void* buffer, uint32_t offsetLow, uint32_t offsetHigh, uint32_t bytes);
    int WriteAt64(const void* buffer, uint64_t offset, size_t bytes);
    // Every byte below end has been written to the sink.
    void WroteUpTo(uint64_t end);

    void AddProgress(uint32_t sectors);
    void ReportError(QuarnellNodeObject* node, int code);
    void ReportNode(QuarnellNodeObject* node);
    void ReportObject();
    void ReportComputingCrc();
    // Calls the callback with any kind; 0 without a callback.
    uint32_t Notify(uint32_t kind, uintptr_t value, uintptr_t extra);

    void PushParentDir(_PARENT_DIR_CONTROL* record);
    _PARENT_DIR_CONTROL* PopParentDir();
    _PARENT_DIR_CONTROL* TopParentDir();

    // Remembers a written source. A host file is found again by its exact
    // path, and by its size and content hash; a node's data never match a path.
    void AddSourceFile(const _SYMBOL_BLOCK& block);
    // An earlier written file with the same bytes as the host file at path
    // (size known by the caller), or none.
    const _SYMBOL_BLOCK* FindSameFile(const char* path, uint64_t size);

    // Nodes of the opened image that share sectors: the copy made for the
    // first of them, found by its source sector and size.
    const _COVER_BLOCK* FindCover(uint32_t startSector, uint32_t size) const;
    void AddCover(QuarnellNodeObject* node, uint32_t startSector, uint32_t size, uint32_t sector);

    // One buffer for every piece of data this save moves (kDataBufferBytes),
    // made on first use.
    uint8_t* DataBuffer();
    static constexpr size_t kDataBufferBytes = 1u << 20;

    // Continuation areas of Rock Ridge entries for this save.
    SuspContinuation* Continuation() { return &continuation_; }
    QuarnellMemMgr* Allocator();

    // Cancel: polled between files and pieces of data; set here or through
    // the owner's cancel request.
    bool Cancelled() const;

    QuarnellControl* owner;
    QuarnellMemMgr* allocator = nullptr;
    CorvinFile* sink = nullptr;
    SaveProgressCallback callback;
    void* user;
    uint32_t newImage = 0;
    // Set for a streamed layout: bytes go to it and file data are bound to
    // their sources instead of copied.
    LayoutStreamSink* stream = nullptr;
    // Sector 0 of the layout: S for a session appended at S, whose fixed
    // places (descriptors, anchors) lie S sectors further on.
    uint32_t firstSector = 0;
    uint32_t written = 0;
    // The continuation sector and its fill offset live in Continuation().
    std::vector<_PARENT_DIR_CONTROL*> parentStack;
    std::vector<std::vector<_RAW_PATH_ISO*>> isoPathLevels;
    std::vector<std::vector<_RAW_PATH_ISO*>> jolietPathLevels;
    // The Rock Ridge relocation of deep folders, while the tree is written.
    isowrite::DeepRelocation* deepRelocation = nullptr;
    std::vector<_VIRTUAL_OBJECT_CONTROL> virtualObjects;
    std::vector<_SYMBOL_BLOCK> sourceFiles;
    std::vector<_COVER_BLOCK> covers;
    // Writer fields, ending with the placement flag (the caller answered 42
    // to kind 10).
    int directFd = -1;           // the output opened for copy_file_range, or -1
    uint64_t highWater = 0;      // end of the furthest byte written
    WriteBehind* writeBehind = nullptr;  // a new image file's early write-back, or none
    bool xaOnEveryRecord = false;  // Rock Ridge with CD-XA records: all records carry the field
    bool cancelled = false;      // set by the callback's owner to stop the save
    std::string failedPath;      // host file that made the save fail
    // Keeps the first system reason of a failed write for the owner to show.
    void NoteSystemError(int error);
    // The host file that made the save fail, and the system's reason when
    // there is one, kept for the owner to show.
    void NoteFailedHostFile(const char* path, int error);
    uint32_t placementFlag = 0;

private:
    class ContinuationArea : public SuspContinuation {
    public:
        explicit ContinuationArea(CorvinOuputControl* control) : control_(control) {}
        int AllocateContinuationSector(uint32_t& sector) override;
        int WriteContinuation(uint64_t offset, const uint8_t* bytes, size_t length) override;

    private:
        CorvinOuputControl* control_;
    };

    ContinuationArea continuation_{this};
    std::unordered_map<std::string, size_t> byPath_;
    // Written files not hashed yet, by size; hashed ones by (size, hash).
    std::unordered_map<uint64_t, std::vector<size_t>> unhashedBySize_;
    std::unordered_multimap<uint64_t, size_t> byContent_;
    std::unordered_map<uint64_t, size_t> countBySize_;
    std::unordered_map<uint64_t, size_t> coverBySource_;
    std::vector<uint8_t> dataBuffer_;
};

// The whole-file hash FindSameFile compares; 0 and ok=false when the file
// cannot be read.
// scratch, when given, holds 262,144 bytes.
uint64_t HashFileContent(const char* path, bool& ok, uint8_t* scratch = nullptr);
