/*
 * Finds the bytes of a menu entry's boot image and streams them into an open file. OpenItemImage
 * fills a BootItemSource with either a raw file and a start offset or a node, plus the size, and
 * CopyItemImage then reads from whichever was set. The raw file belongs to the source and is
 * closed with it, while the node is only borrowed and must outlive the copy.
 */
#include "boot/boot_item_source.h"

#include <algorithm>
#include <vector>

#include "byteio/engine_error.h"
#include "byteio/raw_file.h"
#include "boot/mbi_format.h"
#include "imagemodel/node_file.h"
#include "volumefs/el_torito.h"

namespace {
constexpr size_t kCopyBytes = 64 * 1024;
}

BootItemSource::~BootItemSource() { RawFileClose(file); }

bool MenuCanStartImage(uint64_t bytes) {
    using namespace volumefs;
    // Floppy sizes pass by equality although they exceed the load limit: 1,474,560 bytes is
    // accepted, 500,000 is not.
    return bytes == kFloppy12Bytes || bytes == kFloppy144Bytes || bytes == kFloppy288Bytes ||
           (bytes > 0 && bytes <= kMenuLoadMaxBytes);
}

int OpenItemImage(const CorvinMultiBootImage& model, const _CORVIN_BOOT_ITEM& item, uint64_t limit,
                  BootItemSource& source) {
    // A data block wins over the host file flag, and the node is the last resort.
    if (item.DataIndex != -1) {
        MbiBlockPlace place;
        if (int rc = FindMbiDataBlock(model.MbiPath.c_str(), item.DataIndex, place)) return rc;
        source.file = RawFileOpen(model.MbiPath.c_str(), "rb");
        if (!source.file) return kErrOpenFile;
        source.offset = place.offset;
        source.size = place.length;
    } else if (item.FromHostFile == 1) {
        source.file = RawFileOpen(item.ImagePath.Text(), "rb");
        if (!source.file) return kErrOpenFile;
        // Seeking to the end is only for measuring; the copy names an offset for each read.
        if (RawFileSeek(source.file, 0, 0, 2) != 0) return kErrOpenFile;
        source.size = RawFileTell(source.file);
    } else {
        if (!item.SourceNode || !item.SourceNode->IsFile()) return kErrOpenFile;
        source.node = static_cast<QuarnellNodeFile*>(item.SourceNode);
        source.size = source.node->size;
    }
    // An image of exactly the limit passes. On an error the source may hold an open file, which
    // its destructor closes.
    return source.size > limit ? kErrFileTooLarge : kErrSuccess;
}

int CopyItemImage(BootItemSource& source, CorvinRAWFile* out, int readError) {
    std::vector<uint8_t> buffer(kCopyBytes);
    for (uint64_t done = 0; done < source.size;) {
        // 150,000 bytes go out as 65,536, 65,536 and 18,928; an empty image writes nothing and
        // succeeds.
        const uint32_t piece = uint32_t(std::min<uint64_t>(source.size - done, buffer.size()));
        if (source.node) {
            if (int rc = source.node->ReadData(buffer.data(), done, piece)) return rc;
        } else if (source.file->ReadAt(source.offset + done, buffer.data(), piece) != piece) {
            return readError;
        }
        if (RawFileWrite(buffer.data(), 1, piece, out) != piece) return kErrWriteFile;
        done += piece;
    }
    return kErrSuccess;
}
