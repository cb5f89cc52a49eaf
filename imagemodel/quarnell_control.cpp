#include "imagemodel/quarnell_control.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/image_factory.h"
#include "volumefs/apple_partition_map.h"

#include "byteio/engine_error.h"
#include "common/file_name.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/preferences.h"
#include "platform/clock.h"
#include "volumefs/descriptor_write.h"
#include "volumefs/iso_name_write.h"

QuarnellControl::QuarnellControl() : memMgr(this, QuarnellMemMgr::kImageCapacity) {
    // From now on the image-file factory tells Apple images by their content.
    SetHFSImageTest(&IsHFSImage);
    Reset();
}

QuarnellControl::~QuarnellControl() { CloseImage(); }

void QuarnellControl::Reset() {
    // Removed folders still being torn down give their sectors back to this
    // allocator; they finish before it starts over.
    nodeWorkers_.Drain();

    modified = false;
    imageSectors = kSystemAreaSectors;
    writtenSectors = 0;
    root = nullptr;
    memMgr.Reset();
    // The tree is gone (or was never made): no node points into the records.
    isoRecords.Reset();
    cancelRequested = false;
    entriesLoaded_ = 0;
    allocOnce = binOutput = false;
    loadDiagnostics.Clear();

    ForgetOpenedImage();
    EditTexts() = VolumeTexts{};
    ClearBootSettings();
    EditNames() = NameRules{};
    EditFileSystems() = FileSystemSet{};
    EditUdf() = UdfVolumeState{};
}

bool QuarnellControl::LoadedEntryStops() {
    if (++entriesLoaded_ % kLoadReportEntries == 0 && loadWatcher) loadWatcher(entriesLoaded_);
    return cancelRequested.load(std::memory_order_relaxed);
}

int QuarnellControl::ResetAllocation() {
    memMgr.Reset();
    // The system area is always taken.
    memMgr.ClaimAt(nullptr, 0, kSystemAreaSectors, false);
    return kErrSuccess;
}

namespace {

// Copies the nine text fields of a default descriptor into a text record.
// For a new image the last byte of each field (the last two for UCS-2) is
// cleared as well, except in the data-preparer slot.
void TakeDescriptorTexts(const uint8_t* descriptor, uint8_t* record, int tailBytes) {
    int index = 0;
    for (const VolumeTextSlot& slot : kVolumeTextSlots) {
        uint8_t* field = record + slot.recordOffset;
        std::memset(field, 0, size_t(slot.size));
        std::memcpy(field, descriptor + slot.descriptorOffset, size_t(slot.fieldWidth));
        if (index != kDataPreparerSlot) std::memset(field + slot.fieldWidth - tailBytes, 0, size_t(tailBytes));
        ++index;
    }
}

}  // namespace

int QuarnellControl::NewImage() {
    if (HasImage()) CloseImage();
    allocOnce = g_Preferences.AllocOnce;
    jolietOn = 1;
    ResetAllocation();
    imageSectors = kNewImageSectors;

    const platform::UtcTime now = platform::CurrentUtcTime();
    std::memset(volumeLabel, 0, sizeof(volumeLabel));
    std::snprintf(volumeLabel, sizeof(volumeLabel), "%d%02d%02d_%02d%02d", now.year, now.month, now.day,
                  now.hour, now.minute);

    root = new QuarnellNodeTree(this, nullptr, volumeLabel);
    const int made = root->InitAsNewFolder();
    modified = false;
    if (made != kErrSuccess) return made;

    std::vector<uint8_t> descriptor(isowrite::kDescriptorSize);
    const isowrite::IsoDateTime stamp{now.year, now.month, now.day, now.hour, now.minute, now.second};
    isowrite::InitPrimaryDescriptor(descriptor.data(), volumeLabel, stamp);
    TakeDescriptorTexts(descriptor.data(), pvdTexts, 1);
    isowrite::InitJolietDescriptor(descriptor.data(), volumeLabel, stamp);
    TakeDescriptorTexts(descriptor.data(), jolietTexts, 2);

    jolietWanted = jolietOn;
    return kErrSuccess;
}

int QuarnellControl::CloseImage() {
    nodeWorkers_.Drain();
    delete root;
    root = nullptr;
    if (imageFile) {
        if (imageFile->IsOpen()) imageFile->Close();
        delete imageFile;
        imageFile = nullptr;
    }
    Reset();
    return kErrSuccess;
}

int QuarnellControl::ReadSectors(uint32_t first, uint32_t count, _bufferPtr<char>* out) {
    if (!HasImage()) return kErrNoFileOpened;
    if (!imageFile) return kErrOpenFile;
    const uint64_t bytes = uint64_t(count) * sectorSize;
    if (bytes > uint64_t(INT_MAX)) return kErrNoMemory;
    _bufferPtr<char> fresh(static_cast<int>(bytes));
    if (uint64_t(fresh.Capacity()) != bytes) return kErrNoMemory;
    *out = fresh;
    return ReadSectorsTo(first, count, out->Data());
}

int QuarnellControl::ReadSectorsTo(uint32_t first, uint32_t count, void* destination) {
    if (!HasImage()) return kErrNoFileOpened;
    if (!imageFile) return kErrOpenFile;
    const int64_t offset = int64_t(uint64_t(first) * sectorSize);
    if (imageFile->Seek(SeekLow(offset), SeekHigh(offset), 0) != 0) return kErrReadImageFile;
    // The file reads 32-bit counts; a long request goes in pieces.
    constexpr uint32_t kPiece = 1u << 30;
    uint64_t left = uint64_t(count) * sectorSize;
    auto* at = static_cast<char*>(destination);
    while (left > 0) {
        const uint32_t piece = uint32_t(std::min<uint64_t>(left, kPiece));
        if (imageFile->Read(at, piece) != piece) return kErrReadImageFile;
        at += piece;
        left -= piece;
    }
    return kErrSuccess;
}

int QuarnellControl::AddUsedSectors(int32_t count) {
    uint32_t current = imageSectors.load();
    for (;;) {
        const uint32_t next = current + uint32_t(count);
        // Unsigned: a size that would drop below zero wraps and is refused too.
        if (next > memMgr.Capacity()) return kErrNoImageSpace;
        if (imageSectors.compare_exchange_weak(current, next)) return kErrSuccess;
    }
}

int QuarnellControl::AddUsedBytes(int64_t bytes) {
    const uint64_t magnitude = bytes < 0 ? uint64_t(0) - uint64_t(bytes) : uint64_t(bytes);
    uint64_t sectors = magnitude / sectorSize;
    if (uint32_t(magnitude) & sectorMask) ++sectors;
    if (sectors > uint64_t(INT32_MAX)) return kErrNoImageSpace;
    return AddUsedSectors(bytes < 0 ? -int32_t(sectors) : int32_t(sectors));
}

int QuarnellControl::GetNodePath(const QuarnellNodeObject* node, _bufferPtr<char>* out) const {
    std::vector<const QuarnellNodeObject*> chain;
    for (const QuarnellNodeObject* at = node; at; at = at->Parent()) chain.push_back(at);
    out->SetText("");
    if (chain.size() <= 1) {
        out->SetText("\\");
        return kErrSuccess;
    }
    // chain ends with the root, whose name is not part of the path.
    for (size_t i = chain.size() - 1; i-- > 0;) {
        out->AppendText("\\", 256);
        out->AppendText(chain[i]->name.Text(), 256);
    }
    return kErrSuccess;
}

void QuarnellControl::KeepJournalFindingsOf(const OpenedImage& failed) {
    interruptedUpdateUndone = failed.interruptedUpdateUndone;
    journalInTheWay = failed.journalInTheWay;
    journalInTheWayReason = failed.journalInTheWayReason;
    journalReplayBlocked = failed.journalReplayBlocked;
    journalLookFailed = failed.journalLookFailed;
    journalSetAside = failed.journalSetAside;
    journalSetAsideAs = failed.journalSetAsideAs;
    journalSetAsideReason = failed.journalSetAsideReason;
}

void QuarnellControl::SetVolumeLabel(std::string_view label) {
    std::memset(volumeLabel, 0, sizeof(volumeLabel));
    std::memcpy(volumeLabel, label.data(), filename::FittingBytes(label, sizeof(volumeLabel) - 1, false));
    // Each descriptor takes the new label in its own form, cut between
    // characters to its own field: UTF-8 in the ISO 9660 one, UTF-16
    // big-endian (16 units) in the Joliet one.
    const VolumeTextSlot& slot = kVolumeTextSlots[0];
    uint8_t* iso = pvdTexts + slot.recordOffset;
    std::memset(iso, 0, static_cast<size_t>(slot.size));
    std::memcpy(iso, label.data(), filename::FittingBytes(label, static_cast<size_t>(slot.fieldWidth), false));
    const std::string wide = TextToJolietName(label);
    size_t n = std::min(wide.size(), static_cast<size_t>(slot.fieldWidth)) & ~size_t(1);
    // Never keep the first half of a surrogate pair alone.
    if (n >= 2 && n < wide.size() && (static_cast<unsigned char>(wide[n - 2]) & 0xFC) == 0xD8) n -= 2;
    uint8_t* joliet = jolietTexts + slot.recordOffset;
    std::memset(joliet, 0, static_cast<size_t>(slot.size));
    std::memcpy(joliet, wide.data(), n);
    // A label the user sets names the Apple and UDF volumes too.
    appleVolumeName.clear();
    udfVolumeLabel.clear();
}

void QuarnellControl::SetDescriptorTexts(const VolumeTexts& texts) {
    std::memcpy(pvdTexts, texts.pvdTexts, sizeof pvdTexts);
    std::memcpy(jolietTexts, texts.jolietTexts, sizeof jolietTexts);
}

void QuarnellControl::SetFileSystemSwitches(const FileSystemSet& wanted) {
    iso9660On = wanted.iso9660On;
    rockRidgeOn = wanted.rockRidgeOn;
    udfOn = wanted.udfOn;
    hfsOn = wanted.hfsOn;
    hfsPlusOn = wanted.hfsPlusOn;
    xboxOn = wanted.xboxOn;
    pspOn = wanted.pspOn;
}

bool QuarnellControl::IsNewDocument() const { return !imageFile || imagePath.TextLength() == 0; }

void QuarnellControl::InitEngineOptions(VolumeIdOptions* options) {
    LoadPreferences(g_Preferences);
    *options = VolumeIdOptions{};
}

void QuarnellControl::DestroyNodeInBackground(QuarnellNodeObject* node) {
    if (!node) return;
    nodeWorkers_.Start([node]() { QuarnellNodeObject::Discard(node); });
}

int QuarnellControl::FileTimeToDateRecord(uint64_t fileTime, DateRecord* out) {
    const platform::UtcTime time = platform::UnixTimeToUtc(platform::FileTimeToUnixTime(fileTime));
    out->year = uint8_t(time.year - 1900);
    out->month = uint8_t(time.month);
    out->day = uint8_t(time.day);
    out->hour = uint8_t(time.hour);
    out->minute = uint8_t(time.minute);
    out->second = uint8_t(time.second);
    return kErrSuccess;
}

int QuarnellControl::DateRecordToFileTime(const DateRecord& date, uint64_t* fileTime) {
    // A calendar time that does not exist leaves the file time as it was.
    const uint8_t bytes[6] = {date.year, date.month, date.day, date.hour, date.minute, date.second};
    int64_t seconds;
    if (DateBytesToUnixTime(bytes, &seconds)) *fileTime = platform::UnixTimeToFileTime(seconds);
    return kErrSuccess;
}

uint16_t QuarnellControl::SwapBytes16(uint16_t value) { return uint16_t((value >> 8) | (value << 8)); }

uint32_t QuarnellControl::SwapBytes32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

uint64_t QuarnellControl::SwapBytes64(uint32_t w0, uint32_t w1) {
    return (uint64_t(SwapBytes32(w0)) << 32) | SwapBytes32(w1);
}
