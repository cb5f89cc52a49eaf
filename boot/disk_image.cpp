/*
 * Provides the common base for editing a disk image: file access, the document, its tree of nodes
 * and the sink a save writes through. Opening a document resets it and then takes ownership of the
 * image file; the tree hangs from Root, and each node deletes its children. Operations that depend
 * on a file system just return a failure code here and are meant to be overridden. During a save,
 * the sink writes to the document's file, whose reads and writes go to a substitute writer while
 * one is set.
 */
#include "boot/disk_image.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "containers/corvin_file.h"
#include "platform/clock.h"

// Takes the clock's UTC fields without converting to local time; milliseconds stay 0.
DiskTime CurrentDiskTime() {
    const platform::UtcTime now = platform::CurrentUtcTime();
    DiskTime time;
    time.year = uint16_t(now.year);
    time.month = uint16_t(now.month);
    time.dayOfWeek = uint16_t(now.weekday);
    time.day = uint16_t(now.day);
    time.hour = uint16_t(now.hour);
    time.minute = uint16_t(now.minute);
    time.second = uint16_t(now.second);
    return time;
}

std::string FormatDiskTime(const DiskTime& time) {
    // Room enough for any 16-bit values: five fields of five digits and four separators make 29
    // characters plus the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d", time.year, time.month, time.day, time.hour,
                  time.minute);
    return text;
}

// ---- CorvinDIRawFile ----

CorvinDIRawFile::CorvinDIRawFile() = default;
CorvinDIRawFile::~CorvinDIRawFile() { Close(); }

// Closes what was open first, so a failed call leaves the wrapper closed. The new file becomes a
// member only after its size is known. Size is the length at opening and does not follow later
// writes.
bool CorvinDIRawFile::Open(const char* path, const char* mode) {
    Close();
    auto file = std::make_unique<CorvinFile>();
    if (!path || !file->Open(path, mode)) return false;
    if (file->Seek(0, 0, 2) != 0) return false;
    Size = file->Tell();
    file->Seek(0, 0, 0);
    File = std::move(file);
    return true;
}

// The substitute writer takes precedence over the plain file. Both may be null, so callers test
// the result.
CorvinFile* CorvinDIRawFile::Io() { return writer_ ? writer_ : File.get(); }

size_t CorvinDIRawFile::Read(void* buffer, size_t count) {
    CorvinFile* io = Io();
    // The file below takes 32-bit counts. A larger request is refused, since the cast would
    // silently shorten it.
    if (!io || count > UINT32_MAX) return 0;
    return io->Read(buffer, uint32_t(count));
}

size_t CorvinDIRawFile::Write(const void* buffer, size_t count) {
    CorvinFile* io = Io();
    if (!io || count > UINT32_MAX) return 0;
    return io->Write(buffer, uint32_t(count));
}

int CorvinDIRawFile::Seek(uint32_t low, int32_t high, int origin) {
    CorvinFile* io = Io();
    return io ? io->Seek(low, high, origin) : 1;
}

uint64_t CorvinDIRawFile::Tell() {
    CorvinFile* io = Io();
    return io ? io->Tell() : 0;
}

void CorvinDIRawFile::Close() {
    // The writer is not owned, so it is only forgotten here, neither closed nor deleted.
    writer_ = nullptr;
    if (File) File->Close();
    File.reset();
    Size = 0;
}

bool CorvinDIRawFile::IsOpen() { return File && File->IsOpen(); }

bool CorvinDIRawFile::Create(const char* path) { return Open(path, "wb"); }

// Moves the shared file position, so a later plain Read continues after this block. On a short
// read the buffer may already be partly filled.
bool CorvinDIRawFile::ReadAt(uint64_t offset, void* buffer, size_t count) {
    if (Seek(SeekLow(int64_t(offset)), SeekHigh(int64_t(offset)), 0) != 0) return false;
    return Read(buffer, count) == count;
}

bool CorvinDIRawFile::WriteAt(uint64_t offset, const void* buffer, size_t count) {
    if (Seek(SeekLow(int64_t(offset)), SeekHigh(int64_t(offset)), 0) != 0) return false;
    return Write(buffer, count) == count;
}

// ---- CorvinDIControl ----

CorvinDIControl::CorvinDIControl() { ResetBase(); }

// Calls ResetBase and not the virtual Reset, because an override in a derived class can no longer
// run at this point. The constructor has the same constraint.
CorvinDIControl::~CorvinDIControl() { ResetBase(); }

int CorvinDIControl::NewImage(int) { return kDiFailed; }

int CorvinDIControl::Open(const char* path) {
    // The old document is given up before the new file is tried, so a failure leaves an empty
    // document, not the previous one.
    Reset();
    auto file = std::make_unique<CorvinDIRawFile>();
    if (!file->Open(path, "rb+")) return kDiOpenFailed;
    Path = path;
    RawFile = std::move(file);
    IsOpenFlag = 1;
    return kDiOk;
}

int CorvinDIControl::SaveAs(const char*, DiskSaveCallback, void*) { return kDiFailed; }
int CorvinDIControl::Save(DiskSaveCallback, void*) { return kDiFailed; }

int CorvinDIControl::Close() {
    Reset();
    return kDiOk;
}

void CorvinDIControl::Reset() { ResetBase(); }

// Deletes the tree before the image file, so node destructors run while RawFile still exists.
// Pointers to nodes held elsewhere are invalid afterwards.
void CorvinDIControl::ResetBase() {
    Label.clear();
    Path.clear();
    Modified = 0;
    IsOpenFlag = 0;
    Cancel = 0;
    UnitSize = 512;
    UnitMask = 511;
    delete Root;
    Root = nullptr;
    RawFile.reset();
}

int CorvinDIControl::GetUsage(uint64_t*, uint64_t*) { return kDiFailed; }

// ---- CorvinDIObject ----

CorvinDIObject::CorvinDIObject(CorvinDIControl* control, CorvinDIObject* parent, const std::string& name)
    : Control(control), Name(name), Parent(parent) {}

// The qualified call names the version that runs, as overrides are out of reach during
// destruction.
CorvinDIObject::~CorvinDIObject() { CorvinDIObject::FreeChildren(); }

int CorvinDIObject::LoadEntry(const uint8_t*, const char*) { return kDiFailed; }
int CorvinDIObject::SetFromHost(const char*) { return kDiFailed; }
int CorvinDIObject::Delete() { return kDiFailed; }
int CorvinDIObject::Rename(const char*) { return kDiFailed; }
int CorvinDIObject::SetHidden(bool) { return kDiFailed; }
int CorvinDIObject::Write(CorvinDIOuputControl*) { return kDiFailed; }
int CorvinDIObject::Extract(const char*, int, DiskExtractCallback, void*) { return kDiFailed; }
int CorvinDIObject::Command(int, const void*, CorvinDIObject**) { return kDiFailed; }

void CorvinDIObject::FreeChildren() {
    std::vector<CorvinDIObject*> children;
    // The list is emptied before the deletions, so a child's destructor that looks at its parent
    // finds no half-deleted siblings. Each child frees its own children in turn.
    children.swap(Children);
    for (CorvinDIObject* child : children) delete child;
}

// Compares display names without regard to case and returns the first match; short names are not
// considered.
CorvinDIObject* CorvinDIObject::FindChild(const char* name) const {
    if (!name) return nullptr;
    for (CorvinDIObject* child : Children)
        if (::strcasecmp(child->Name.c_str(), name) == 0) return child;
    return nullptr;
}

std::string CorvinDIObject::GetPath(bool useShortNames) const {
    if (!Parent) return "\\";
    std::vector<const CorvinDIObject*> chain;
    // Collects nodes from this one upwards and leaves out the root, which has no parent. For C in
    // B in A the chain is C, B, A, and reading it backwards gives \A\B\C.
    for (const CorvinDIObject* node = this; node && node->Parent; node = node->Parent) chain.push_back(node);
    std::string path;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        path += "\\" + (useShortNames ? (*it)->ShortName : (*it)->Name);
    return path;
}

// ---- CorvinDIOuputControl ----

CorvinDIOuputControl::CorvinDIOuputControl(CorvinDIControl* document, DiskSaveCallback callback, void* user)
    : Callback(callback), UserValue(user), Document(document), Target(document->RawFile.get()) {
    uint64_t used = 0, total = 0;
    // When usage is not available Total stays 0, and the progress then stays at 0 too.
    if (document->GetUsage(&used, &total) == kDiOk) Total = used;
}

CorvinDIOuputControl::~CorvinDIOuputControl() = default;

int CorvinDIOuputControl::WriteAt(const void* buffer, uint64_t offset, size_t count) {
    if (!Target) return kDiFailed;
    if (!Target->WriteAt(offset, buffer, count)) {
        failed_ = true;
        return kDiFailed;
    }
    return kDiOk;
}

// Writes straight to the descriptor, which leaves the file position alone but also skips the
// substitute writer.
int CorvinDIOuputControl::WriteUnguarded(const void* buffer, uint64_t offset, size_t count) {
    if (DirectFd < 0) return WriteAt(buffer, offset, count);
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        // A call may take only part of the bytes: if 5,000 of 8,192 are written, the next one
        // starts 5,000 further on with 3,192 left. A result of 0 counts as failure, or the loop
        // might never end.
        const ssize_t wrote = ::pwrite(DirectFd, bytes, count, off_t(offset));
        if (wrote <= 0) {
            failed_ = true;
            return kDiFailed;
        }
        bytes += wrote;
        offset += uint64_t(wrote);
        count -= size_t(wrote);
    }
    return kDiOk;
}

void CorvinDIOuputControl::ReportNode(CorvinDIObject* node) {
    // The node's address travels as an integer, so the callback has to cast it back.
    if (Callback) Callback(this, UserValue, 3, reinterpret_cast<uintptr_t>(node), 0);
}

void CorvinDIOuputControl::AddProgress(uint64_t bytes) {
    // Capped so the progress never passes the total: with 900 of 1,000 done, adding 200 reports
    // 1,000.
    Done = std::min(Total, Done + bytes);
    if (Callback) Callback(this, UserValue, 1, Done, Total);
}

// Redirects the sink to a file it owns. If opening fails, the previous target stays in use; if it
// succeeds, a file opened here earlier is closed by the replacement.
int CorvinDIOuputControl::OpenTarget(const char* path) {
    auto file = std::make_unique<CorvinDIRawFile>();
    if (!file->Open(path, "rb+")) return kDiFailed;
    owned_ = std::move(file);
    Target = owned_.get();
    return kDiOk;
}

// After true the caller must not touch the document again, since the detached thread may delete it
// at any moment and nobody waits for it. After false the caller still owns it.
bool DestroyInBackground(CorvinDIControl* document) {
    try {
        std::thread([document] { delete document; }).detach();
        return true;
    } catch (...) {
        return false;
    }
}
