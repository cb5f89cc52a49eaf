// The readers the device manager can put on a volume: one row per
// file-system code and mode (live files, or live and deleted files). A row
// without a factory names a reader this build does not have yet; opening it
// fails as an unsupported file system.
#pragma once

#include <cstdint>
#include <memory>

class FileSystem;
class TStorage;

struct TReaderEntry {
    int FsCode;
    bool Deleted;
    const char* ClassName;
    std::unique_ptr<FileSystem> (*Create)(TStorage* storage);
};

// The row of a code and mode; nullptr for a code no row names.
const TReaderEntry* FindReaderEntry(int fsCode, bool deleted);
