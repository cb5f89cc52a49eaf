// The file-system-neutral frame of the disk-image editor: the image file
// wrapper, the document that owns it and the node tree, the node base, and
// the write sink of a save. FAT (fat_control.h, fat_nodes.h) is the one file
// system built on it; the bases answer 1 (not supported) for everything that
// needs one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boot/disk_image_codes.h"

class CorvinFile;
class CorvinDIControl;
class CorvinDIObject;
class CorvinDIOuputControl;

// Calendar time as the directory entries carry it: no time zone anywhere.
struct DiskTime {
    uint16_t year = 1980;
    uint16_t month = 1;
    uint16_t dayOfWeek = 0;
    uint16_t day = 1;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

DiskTime CurrentDiskTime();
// "%d-%02d-%02d %02d:%02d" for the list view.
std::string FormatDiskTime(const DiskTime& time);

// The progress of a save: kind 3 names the node now written (value the
// node), kind 1 the bytes done of the total.
using DiskSaveCallback = void (*)(CorvinDIOuputControl* sink, void* user, int kind, uint64_t value,
                                  uint64_t total);
// Told when a node's extraction starts (0), before a host file is copied
// (its size) and after each block (bytes done).
using DiskExtractCallback = void (*)(void* user, CorvinDIObject* node, uint64_t bytesDone);

// The open image file. Reads and writes go through Io(): the plain file, or
// while a save runs the writer that guards it (an undo journal).
class CorvinDIRawFile {
public:
    CorvinDIRawFile();
    virtual ~CorvinDIRawFile();
    CorvinDIRawFile(const CorvinDIRawFile&) = delete;
    CorvinDIRawFile& operator=(const CorvinDIRawFile&) = delete;

    virtual bool Open(const char* path, const char* mode);
    virtual size_t Read(void* buffer, size_t count);
    virtual size_t Write(const void* buffer, size_t count);
    virtual int Seek(uint32_t low, int32_t high, int origin);
    virtual uint64_t Tell();
    virtual void Close();
    virtual bool IsOpen();
    virtual bool Create(const char* path);

    // Whole reads and writes at a byte offset; false on a short count.
    bool ReadAt(uint64_t offset, void* buffer, size_t count);
    bool WriteAt(uint64_t offset, const void* buffer, size_t count);

    CorvinFile* Plain() { return File.get(); }
    void SetWriter(CorvinFile* writer) { writer_ = writer; }
    CorvinFile* Io();

    std::unique_ptr<CorvinFile> File;
    uint64_t Size = 0;

private:
    CorvinFile* writer_ = nullptr;
};

class CorvinDIControl {
public:
    CorvinDIControl();
    virtual ~CorvinDIControl();
    CorvinDIControl(const CorvinDIControl&) = delete;
    CorvinDIControl& operator=(const CorvinDIControl&) = delete;

    virtual int NewImage(int kind);
    virtual int Open(const char* path);
    virtual int SaveAs(const char* path, DiskSaveCallback callback, void* user);
    virtual int Save(DiskSaveCallback callback, void* user);
    int Close();
    bool IsOpen() const { return IsOpenFlag != 0; }
    virtual void Reset();
    virtual int GetUsage(uint64_t* used, uint64_t* total);
    bool IsNewImage() const { return NewImage_ != 0; }

    void SetModified(uint8_t value) { Modified = value; }

    uint8_t Modified = 0;
    std::string Label;
    std::string Path;
    std::unique_ptr<CorvinDIRawFile> RawFile;
    uint8_t IsOpenFlag = 0;
    CorvinDIObject* Root = nullptr;
    // Written by the dialog's thread, read by the extracting one.
    std::atomic<uint8_t> Cancel{0};
    // Told, as a line for the user, of a file an extraction left as it was
    // (one of that name already there while overwriting is off); the
    // extraction goes on. None: nobody hears of it.
    std::function<void(const std::string& text)> ExtractWarning;
    int32_t UnitSize = 512;
    int32_t UnitMask = 511;
    uint8_t NewImage_ = 0;
    std::string TempPath;

protected:
    void ResetBase();
};

// Node kinds and attribute bits of the tree.
enum : uint8_t { kDiKindFolder = 1, kDiKindFile = 2 };
enum : uint32_t {
    kDiReadOnly = 0x1,
    kDiHidden = 0x2,
    kDiFolder = 0x4,
    kDiSystem = 0x10,
    // Added from the host or made as a new folder since the image was
    // opened: its data or directory is written in full at save.
    kDiNew = 0x1000,
};

class CorvinDIObject {
public:
    CorvinDIObject(CorvinDIControl* control, CorvinDIObject* parent, const std::string& name);
    virtual ~CorvinDIObject();
    CorvinDIObject(const CorvinDIObject&) = delete;
    CorvinDIObject& operator=(const CorvinDIObject&) = delete;

    virtual int LoadEntry(const uint8_t* entry, const char* longName);
    virtual int SetFromHost(const char* hostPath);
    virtual int Delete();
    virtual int Rename(const char* name);
    // Sets or clears the hidden attribute; written at the next save.
    virtual int SetHidden(bool hidden);
    virtual int Write(CorvinDIOuputControl* sink);
    // Copies the node into the host folder the user chose (a folder with its
    // content; the root's content lands in the folder itself).
    virtual int Extract(const char* hostFolder, int overwrite, DiskExtractCallback callback, void* user);
    // 1 new folder, 2 has child, 3 add host path, 4 move a node here.
    virtual int Command(int kind, const void* argument, CorvinDIObject** out);
    virtual void FreeChildren();

    bool IsFolder() const { return Kind == kDiKindFolder; }
    bool HasChild(const char* name) const { return FindChild(name) != nullptr; }
    CorvinDIObject* FindChild(const char* name) const;
    // "\" for the root, else "\A\B" of display names or stored 8.3 names.
    std::string GetPath(bool useShortNames) const;

    CorvinDIControl* Control;
    std::string Name;
    std::string HostPath;
    uint8_t Kind = 0;
    uint64_t Size = 0;
    uint64_t FirstUnit = 0;
    uint32_t Attributes = 0;
    DiskTime Time;
    std::string TypeText;
    std::string DateText;
    CorvinDIObject* Parent;
    std::vector<CorvinDIObject*> Children;
    void* TreeNode = nullptr;
    int32_t IconIndex = 0;
    std::string ShortName;
};

// The write sink of one save: where bytes go, and the progress they make.
class CorvinDIOuputControl {
public:
    CorvinDIOuputControl(CorvinDIControl* document, DiskSaveCallback callback, void* user);
    virtual ~CorvinDIOuputControl();
    CorvinDIOuputControl(const CorvinDIOuputControl&) = delete;
    CorvinDIOuputControl& operator=(const CorvinDIOuputControl&) = delete;

    // 0, or 1 without a target or when the target took fewer bytes: a save
    // that lost a write fails and is rolled back, never reported done.
    virtual int WriteAt(const void* buffer, uint64_t offset, size_t count);
    void ReportNode(CorvinDIObject* node);
    void AddProgress(uint64_t bytes);
    int OpenTarget(const char* path);
    // Bytes for clusters that hold nothing an undo needs (free on the image
    // as it was before the save) may bypass the guarded writer: they go to
    // DirectFd when one is set, else through WriteAt.
    int WriteUnguarded(const void* buffer, uint64_t offset, size_t count);
    bool Failed() const { return failed_; }
    void MarkFailed() { failed_ = true; }

    DiskSaveCallback Callback;
    void* UserValue;
    uint64_t Done = 0;
    uint64_t Total = 0;
    CorvinDIControl* Document;
    CorvinDIRawFile* Target;
    int DirectFd = -1;

private:
    std::unique_ptr<CorvinDIRawFile> owned_;
    bool failed_ = false;
};

// Destroys the document on a worker thread of its own; false when no thread
// could be started (the document is then left alone).
bool DestroyInBackground(CorvinDIControl* document);
