// Where a menu entry's boot image comes from (a data block of the project
// file, a host file, or a file of the open image), opened and measured, then
// copied through a fixed buffer into an open file.
#pragma once

#include <cstdint>

#include "boot/multi_boot_image.h"

class CorvinRAWFile;
class QuarnellNodeFile;

struct BootItemSource {
    BootItemSource() = default;
    BootItemSource(const BootItemSource&) = delete;
    BootItemSource& operator=(const BootItemSource&) = delete;
    ~BootItemSource();

    CorvinRAWFile* file = nullptr;  // block or host file, owned
    QuarnellNodeFile* node = nullptr;
    uint64_t offset = 0;
    uint64_t size = 0;
};

// The menu program boots an image of a floppy's exact size (1.2, 1.44 or
// 2.88 MB) as that floppy, and loads any other image whole at 0000:7C00,
// below itself at 8000:0000 (its LOAD_MAX). It reads whole 2,048-byte
// sectors, so the last one read must end below it too: at most 240 sectors,
// 491,520 bytes, and not an empty file.
inline constexpr uint64_t kMenuLoadMaxBytes = (0x80000 - 0x7C00) / 2048 * 2048;
static_assert(kMenuLoadMaxBytes == 491520);
bool MenuCanStartImage(uint64_t bytes);

// Opens an entry's image: 9 when it has no source or its file cannot be
// opened, 14 when it is larger than `limit`, the project file's codes for a
// data block.
[[nodiscard]] int OpenItemImage(const CorvinMultiBootImage& model, const _CORVIN_BOOT_ITEM& item, uint64_t limit,
                                BootItemSource& source);
// Copies the whole image to out's position: a short read gives `readError`
// (the node's own code for a node), a short write kErrWriteFile.
[[nodiscard]] int CopyItemImage(BootItemSource& source, CorvinRAWFile* out, int readError);
