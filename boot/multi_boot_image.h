// A multi-boot menu: header lines, an optional help page, the entries, the
// default entry and the timeout; saved to and loaded from a .mbi project
// file, which also carries the boot images of the image entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/buffer_ptr.h"

class QuarnellNodeObject;

// Results of the project file beside the engine's codes.
inline constexpr int kErrMbiCreate = 21;      // the file cannot be created or replaced
inline constexpr int kErrMbiFormat = 34;      // not a project file, too new, or it ends early
inline constexpr int kErrMbiBlockIndex = 35;  // a data block beyond the file's table

enum BootItemKind : uint32_t {
    kBootItemImage = 0,
    kBootItemDrive = 1,
    kBootItemReboot = 3,
};

struct _CORVIN_BOOT_ITEM {
    static constexpr int kTextBytes = 1024;

    uint32_t Kind = kBootItemImage;
    uint16_t HotKey = 0;
    _bufferPtr<char> Description{kTextBytes};
    _bufferPtr<char> ImagePath{kTextBytes};
    uint8_t FromHostFile = 0;
    int32_t DataIndex = -1;
    uint8_t DriveNumber = 0;
    QuarnellNodeObject* SourceNode = nullptr;

    // Copies every field; the texts are shared with other (see OwnTexts).
    void Assign(const _CORVIN_BOOT_ITEM& other);
    // Gives the entry text buffers of its own before a text is changed in place.
    void OwnTexts();
    // Stores a text cut to 1023 bytes.
    static void SetText(_bufferPtr<char>& field, const std::string& text);
    // The "Command" column of the editor's list.
    std::string GetCommandText() const;
};

class CorvinMultiBootImage {
public:
    static constexpr int32_t kDefaultTimeout = 20;

    CorvinMultiBootImage() { Clear(); }
    CorvinMultiBootImage(const CorvinMultiBootImage&) = delete;
    CorvinMultiBootImage& operator=(const CorvinMultiBootImage&) = delete;

    void Clear();
    // A new menu: three header lines (a rule, the title, a rule).
    void ResetToDefault();

    // Writes the model under a temporary name beside path and renames it when
    // whole, so saving over the file the blocks come from loses nothing.
    [[nodiscard]] int SaveToFile(const char* path) const;
    // Reads a project file; a failure leaves the model as it was.
    [[nodiscard]] int LoadFromFile(const char* path);
    // Data block `index` of the file named by MbiPath, whole.
    [[nodiscard]] int ReadDataBlock(int32_t index, _bufferPtr<char>& out, uint32_t& length) const;

    // Menu and loader script (boot/multi_boot_script.cpp); both answer 0.
    // `length` is the text's length plus its terminating zero.
    int BuildMenuText(_bufferPtr<char>& out, int& length) const;
    int BuildLoaderScript(_bufferPtr<char>& out, int& length, int flag) const;

    int IndexOf(const _CORVIN_BOOT_ITEM* item) const;

    std::string MbiPath;
    uint8_t HasHelp = 0;
    std::vector<std::string> HeaderLines;
    std::vector<std::string> HelpLines;
    std::vector<std::unique_ptr<_CORVIN_BOOT_ITEM>> Items;
    _CORVIN_BOOT_ITEM* DefaultItem = nullptr;
    uint8_t TimeoutEnabled = 1;
    int32_t TimeoutSeconds = kDefaultTimeout;
};

// A data block of a project file as a window on it: its offset and length,
// checked against the file (blocks are copied through a fixed buffer).
struct MbiBlockPlace {
    uint64_t offset = 0;
    uint32_t length = 0;
};
[[nodiscard]] int FindMbiDataBlock(const char* mbiPath, int32_t index, MbiBlockPlace& place);
