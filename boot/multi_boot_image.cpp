/*
 * Keeps the menu model and turns it into a project file and back. Loading checks the header,
 * follows its offsets to the line lists and the entries, and fills a scratch model that replaces
 * the live one only when everything was read. Image data is not loaded with it: an entry keeps the
 * index of its block, and FindMbiDataBlock looks that up later in the file named by MbiPath.
 * Saving builds the lines and entries in memory, leaves room for the block table, streams the
 * images behind it, and at the end fills in the table and then the header.
 */
#include "boot/multi_boot_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boot/boot_item_source.h"
#include "boot/mbi_format.h"
#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "byteio/staged_file.h"
#include "common/byte_order.h"

using namespace mbi;

// --- entries ---

void _CORVIN_BOOT_ITEM::Assign(const _CORVIN_BOOT_ITEM& other) {
    Kind = other.Kind;
    HotKey = other.HotKey;
    DataIndex = other.DataIndex;
    FromHostFile = other.FromHostFile;
    DriveNumber = other.DriveNumber;
    SourceNode = other.SourceNode;
    Description = other.Description;
    ImagePath = other.ImagePath;
}

void _CORVIN_BOOT_ITEM::OwnTexts() {
    for (_bufferPtr<char>* field : {&Description, &ImagePath}) {
        _bufferPtr<char> own(kTextBytes);
        std::strncpy(own.Data(), field->Text(), kTextBytes - 1);
        *field = std::move(own);
    }
}

void _CORVIN_BOOT_ITEM::SetText(_bufferPtr<char>& field, const std::string& text) {
    _bufferPtr<char> own(kTextBytes);
    std::memcpy(own.Data(), text.data(), std::min<size_t>(text.size(), kMaxDescriptionBytes));
    field = std::move(own);
}

std::string _CORVIN_BOOT_ITEM::GetCommandText() const {
    if (Kind == kBootItemImage) {
        return DataIndex == -1 ? std::string("Boot from ") + ImagePath.Text() : "Boot from image file";
    }
    if (Kind == kBootItemReboot) return "Reboot";
    if (Kind != kBootItemDrive) return {};
    switch (DriveNumber) {
        case 0: return "Boot from A: floppy driver";
        case 1: return "Boot from B: floppy driver";
        case 0x80: return "Boot from 1st hard disk";
        case 0x81: return "Boot from 2nd hard disk";
        case 0x82: return "Boot from 3rd hard disk";
        default: break;
    }
    // Numbers 2 to 0x7F get no text. From 0x83 on the ordinal is computed: 0x83 is 131, and 131 -
    // 127 gives the 4th hard disk.
    if (DriveNumber < 0x83) return {};
    return "Boot from " + std::to_string(DriveNumber - 127) + "th hard disk";
}

// --- the model ---

void CorvinMultiBootImage::Clear() {
    MbiPath.clear();
    HasHelp = 0;
    DefaultItem = nullptr;
    TimeoutEnabled = 1;
    TimeoutSeconds = kDefaultTimeout;
    HeaderLines.clear();
    HelpLines.clear();
    Items.clear();
}

void CorvinMultiBootImage::ResetToDefault() {
    Clear();
    const std::string rule(78, '-');
    HeaderLines = {rule, " Multi-boot CD Main Menu", rule};
}

int CorvinMultiBootImage::IndexOf(const _CORVIN_BOOT_ITEM* item) const {
    for (size_t i = 0; i < Items.size(); ++i)
        if (Items[i].get() == item) return int(i);
    return -1;
}

// --- reading ---

namespace {

// Reads a project file by position, never past its end.
class MbiReader {
public:
    // The size is measured once, by seeking to the end. If the file cannot be opened or sought,
    // size_ stays 0, so that a read of even one byte is refused.
    explicit MbiReader(const char* path) : file_(RawFileOpen(path, "rb")) {
        if (file_ && RawFileSeek(file_, 0, 0, 2) == 0) size_ = RawFileTell(file_);
    }
    ~MbiReader() { RawFileClose(file_); }
    MbiReader(const MbiReader&) = delete;
    MbiReader& operator=(const MbiReader&) = delete;

    bool IsOpen() const { return file_ != nullptr; }
    // Cannot wrap below zero, since Seek and Read never move pos_ past size_.
    uint64_t Left() const { return size_ - pos_; }
    uint64_t Position() const { return pos_; }
    bool Seek(uint64_t offset) {
        if (offset > size_) return false;
        pos_ = offset;
        return true;
    }
    bool Read(void* buffer, uint64_t bytes) {
        if (bytes > Left() || file_->ReadAt(pos_, buffer, size_t(bytes)) != bytes) return false;
        pos_ += bytes;
        return true;
    }
    // Builds the number byte by byte, lowest first, so the host's byte order does not matter: 34
    // 12 gives 0x1234. A signed T takes the bit pattern, so FF FF FF FF read as int32_t is -1. On
    // failure value keeps what it had.
    template <typename T>
    bool Le(T& value) {
        uint8_t bytes[sizeof(T)];
        if (!Read(bytes, sizeof(T))) return false;
        uint64_t v = 0;
        for (size_t i = 0; i < sizeof(T); ++i) v |= uint64_t(bytes[i]) << (8 * i);
        value = T(v);
        return true;
    }

private:
    CorvinRAWFile* file_;
    uint64_t size_ = 0;
    uint64_t pos_ = 0;
};

bool ReadHeader(MbiReader& in, uint8_t (&header)[kHeaderSize]) {
    if (!in.Seek(0) || !in.Read(header, kHeaderSize)) return false;
    if (std::memcmp(header, kSignature, sizeof(kSignature)) != 0) return false;
    return ReadLe32(header + kHdrVersion) <= kVersion;
}

bool ReadLines(MbiReader& in, uint32_t offset, std::vector<std::string>& lines) {
    uint32_t count = 0;
    // A count that the rest of the file cannot hold, at kMinLineRecord bytes a line, is refused
    // before any line is read.
    if (!in.Seek(offset) || !in.Le(count) || count > in.Left() / kMinLineRecord) return false;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!in.Le(length) || length > kMaxLineBytes) return false;
        std::string line(length, '\0');
        if (!in.Read(line.data(), length)) return false;
        line.resize(std::strlen(line.c_str()));  // the text ends at its first zero
        lines.push_back(std::move(line));
    }
    return true;
}

// Appends one entry. The path, source node and host-file flag keep their defaults; an image is
// found later through DataIndex. recordLength counts the bytes after itself: 1 + 1 + 4 + 4 + 2 + 4
// = 16 for the fields, then the text. It matters only for a description over the limit, where it
// leads past the unread rest.
bool ReadEntry(MbiReader& in, CorvinMultiBootImage& model) {
    uint32_t recordLength = 0, kind = 0, descLength = 0;
    uint8_t isDefault = 0, drive = 0;
    int32_t dataIndex = 0;
    uint16_t hotKey = 0;
    if (!in.Le(recordLength)) return false;
    const uint64_t recordStart = in.Position();
    if (!in.Le(isDefault) || !in.Le(drive) || !in.Le(dataIndex) || !in.Le(kind) || !in.Le(hotKey) ||
        !in.Le(descLength))
        return false;
    std::string text(std::min(descLength, kMaxDescriptionBytes), '\0');
    if (!in.Read(text.data(), text.size())) return false;
    // A cut description: the record length says where the next one starts.
    if (descLength > kMaxDescriptionBytes &&
        (recordLength < kEntFixed + uint64_t(kMaxDescriptionBytes) || !in.Seek(recordStart + recordLength)))
        return false;
    auto item = std::make_unique<_CORVIN_BOOT_ITEM>();
    item->Kind = kind;
    item->HotKey = hotKey;
    item->DriveNumber = drive;
    item->DataIndex = dataIndex;
    _CORVIN_BOOT_ITEM::SetText(item->Description, text);
    // Moving the pointer into Items does not move the entry, so this address stays valid. If
    // several records carry the mark, the last one wins.
    if (isDefault) model.DefaultItem = item.get();
    model.Items.push_back(std::move(item));
    return true;
}

int LoadInto(const char* path, CorvinMultiBootImage& model) {
    MbiReader in(path);
    if (!in.IsOpen()) return kErrOpenFile;
    uint8_t header[kHeaderSize];
    if (!ReadHeader(in, header)) return kErrMbiFormat;
    model.TimeoutEnabled = ReadLe32(header + kHdrTimeoutEnabled) != 0 ? 1 : 0;
    model.TimeoutSeconds = int32_t(ReadLe32(header + kHdrTimeoutSeconds));
    if (!ReadLines(in, ReadLe32(header + kHdrHeaderLines), model.HeaderLines) ||
        !ReadLines(in, ReadLe32(header + kHdrHelpLines), model.HelpLines))
        return kErrMbiFormat;
    model.HasHelp = model.HelpLines.empty() ? 0 : 1;
    uint32_t count = 0;
    if (!in.Seek(ReadLe32(header + kHdrEntries)) || !in.Le(count) || count > in.Left() / kMinEntryRecord)
        return kErrMbiFormat;
    for (uint32_t i = 0; i < count; ++i)
        if (!ReadEntry(in, model)) return kErrMbiFormat;
    return kErrSuccess;
}

}  // namespace

// Works on a scratch model, so an error leaves this one alone. The path is copied before MbiPath
// changes, so a caller may pass MbiPath's own text.
int CorvinMultiBootImage::LoadFromFile(const char* path) {
    CorvinMultiBootImage loaded;
    if (int rc = LoadInto(path, loaded)) return rc;
    loaded.MbiPath = path;
    MbiPath = std::move(loaded.MbiPath);
    HasHelp = loaded.HasHelp;
    HeaderLines = std::move(loaded.HeaderLines);
    HelpLines = std::move(loaded.HelpLines);
    Items = std::move(loaded.Items);
    // Still points at the right entry, because moving the vector hands over the same heap objects.
    DefaultItem = loaded.DefaultItem;
    TimeoutEnabled = loaded.TimeoutEnabled;
    TimeoutSeconds = loaded.TimeoutSeconds;
    return kErrSuccess;
}

// Finds a block in three steps: the count at the start of the data section, the offset in the
// table behind it, then the block's own length field. place is written only on success.
int FindMbiDataBlock(const char* mbiPath, int32_t index, MbiBlockPlace& place) {
    MbiReader in(mbiPath);
    if (!in.IsOpen()) return kErrOpenFile;
    uint8_t header[kHeaderSize];
    if (!ReadHeader(in, header)) return kErrMbiFormat;
    const uint64_t data = ReadLe32(header + kHdrData);
    uint32_t count = 0, offset = 0, length = 0;
    if (!in.Seek(data) || !in.Le(count)) return kErrMbiFormat;
    if (index < 0 || uint32_t(index) >= count) return kErrMbiBlockIndex;
    // The table follows the 4-byte count with 4 bytes per block, so index 2 is at data + 12. The
    // 64-bit factor keeps the product from wrapping.
    if (!in.Seek(data + 4 + 4 * uint64_t(index)) || !in.Le(offset)) return kErrMbiFormat;
    if (!in.Seek(offset) || !in.Le(length)) return kErrMbiFormat;
    if (length > kMaxBlockBytes || length > in.Left()) return kErrMbiFormat;
    place.offset = in.Position();
    place.length = length;
    return kErrSuccess;
}

// The file is opened a second time here; should that fail, the reader's size is 0 and the Seek
// ends in kErrMbiFormat. out and length change only when the whole block was read.
int CorvinMultiBootImage::ReadDataBlock(int32_t index, _bufferPtr<char>& out, uint32_t& length) const {
    MbiBlockPlace place;
    if (int rc = FindMbiDataBlock(MbiPath.c_str(), index, place)) return rc;
    MbiReader in(MbiPath.c_str());
    _bufferPtr<char> block(int(place.length));
    if (place.length && block.Capacity() != int(place.length)) return kErrNoMemory;
    if (!in.Seek(place.offset) || !in.Read(block.Data(), place.length)) return kErrMbiFormat;
    out = std::move(block);
    length = place.length;
    return kErrSuccess;
}

// --- writing ---

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t bytes[4];
    PutLe32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

void PutLines(std::vector<uint8_t>& out, const std::vector<std::string>& lines) {
    PutU32(out, uint32_t(lines.size()));
    for (const std::string& line : lines) {
        PutU32(out, uint32_t(line.size()));
        out.insert(out.end(), line.begin(), line.end());
    }
}

// Everything before the data section; `images` receives the image entries
// in order.
std::vector<uint8_t> LayOutSections(const CorvinMultiBootImage& model, std::vector<const _CORVIN_BOOT_ITEM*>& images,
                                    uint8_t (&header)[kHeaderSize]) {
    // Room for the header comes first, so out.size() is the file offset of whatever is appended
    // next, and that is what the header's offset fields receive.
    std::vector<uint8_t> out(kHeaderSize, 0);
    PutLe32(header + kHdrHeaderLines, uint32_t(out.size()));
    PutLines(out, model.HeaderLines);
    PutLe32(header + kHdrHelpLines, uint32_t(out.size()));
    PutLines(out, model.HelpLines);
    PutLe32(header + kHdrEntries, uint32_t(out.size()));
    PutU32(out, uint32_t(model.Items.size()));
    for (const auto& item : model.Items) {
        const size_t length = strnlen(item->Description.Text(), kMaxDescriptionBytes);
        PutU32(out, uint32_t(length + kEntFixed));
        out.push_back(item.get() == model.DefaultItem ? 1 : 0);
        out.push_back(item->DriveNumber);
        // The index an image will have in the new file, not the one it was loaded with: for image,
        // drive, image the values are 0, 0xFFFFFFFF and 1. The entry joins images only further
        // down, so the size is still its own index here. 0xFFFFFFFF reads back as -1.
        PutU32(out, item->Kind == kBootItemImage ? uint32_t(images.size()) : 0xFFFFFFFFu);
        PutU32(out, item->Kind);
        out.push_back(uint8_t(item->HotKey));
        out.push_back(uint8_t(item->HotKey >> 8));
        PutU32(out, uint32_t(length));
        out.insert(out.end(), item->Description.Text(), item->Description.Text() + length);
        if (item->Kind == kBootItemImage) images.push_back(item.get());
    }
    PutLe32(header + kHdrData, uint32_t(out.size()));
    return out;
}

bool WriteAt(CorvinRAWFile* file, uint64_t offset, const void* bytes, size_t count) {
    return RawFileSeek(file, uint32_t(offset), int32_t(offset >> 32), 0) == 0 &&
           RawFileWrite(bytes, 1, count, file) == count;
}

int WriteModel(const CorvinMultiBootImage& model, CorvinRAWFile* file) {
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, kSignature, sizeof(kSignature));
    PutLe32(header + kHdrVersion, kVersion);
    PutLe32(header + kHdrTimeoutEnabled, model.TimeoutEnabled);
    PutLe32(header + kHdrTimeoutSeconds, uint32_t(model.TimeoutSeconds));
    std::vector<const _CORVIN_BOOT_ITEM*> images;
    std::vector<uint8_t> sections = LayOutSections(model, images, header);
    const uint64_t data = sections.size();
    PutU32(sections, uint32_t(images.size()));
    // Zeros hold the table's place, 4 bytes per image, until the offsets are known. Writing the
    // sections leaves the file position right behind it, where the blocks are appended.
    sections.resize(sections.size() + 4 * images.size(), 0);
    if (!WriteAt(file, 0, sections.data(), sections.size())) return kErrWriteFile;

    std::vector<uint8_t> table;
    // Follows the file position by hand. With sections of 200 bytes and a first image of 512, the
    // blocks start at 200 and at 200 + 4 + 512 = 716.
    uint64_t position = sections.size();
    for (const _CORVIN_BOOT_ITEM* item : images) {
        BootItemSource source;
        if (int rc = OpenItemImage(model, *item, kMaxBlockBytes, source)) return rc;
        // The block's end must still fit in 32 bits, since the table stores 32-bit offsets.
        if (position > 0xFFFFFFFFu - 4 - source.size) return kErrFileTooLarge;
        PutU32(table, uint32_t(position));
        uint8_t length[4];
        PutLe32(length, uint32_t(source.size));
        if (RawFileWrite(length, 1, 4, file) != 4) return kErrWriteFile;
        if (int rc = CopyItemImage(source, file, kErrMbiFormat)) return rc;
        position += 4 + source.size;
    }
    if (!table.empty() && !WriteAt(file, data + 4, table.data(), table.size())) return kErrWriteFile;
    // The header goes last; until then the file begins with zeros in place of the signature.
    if (!WriteAt(file, 0, header, kHeaderSize)) return kErrWriteFile;
    return kErrSuccess;
}

}  // namespace

int CorvinMultiBootImage::SaveToFile(const char* path) const {
    if (!path || !*path) return kErrMbiCreate;
    // Written through the descriptor that made the temporary file beside the
    // target and renamed in the folder the walk held, like every new file: a
    // stopped run leaves no temporary file, and a link another user puts
    // under either name is never written through.
    StagedFile staged(path);
    if (!staged.Prepare()) return kErrMbiCreate;
    CorvinRAWFile* file = RawFileOpenDescriptor(staged.Descriptor());
    if (!file) return kErrMbiCreate;
    int rc = WriteModel(*this, file);
    // Commit runs only after a complete write and with this file closed. An error from WriteModel
    // is returned as it is, a failed commit as kErrMbiCreate.
    RawFileClose(file);
    if (rc == kErrSuccess && staged.Commit() != kErrSuccess) rc = kErrMbiCreate;
    return rc;
}
