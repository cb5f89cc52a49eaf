// Part files joined into one read-only byte stream. Each part contributes the
// bytes from its data offset on; part files are opened for every piece read
// and closed again, so a set of hundreds of parts holds no descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byteio/raw_file.h"

class CorvinFile;

struct _CORVIN_GROUP_INFO {
    std::string name;
    uint64_t start = 0;       // of the part's data in the joined stream
    uint64_t size = 0;        // of the part's data
    uint32_t dataOffset = 0;  // where the data start inside the part file
};

// One piece of a read: a part, the offset inside its data, and a length.
struct _CORVIN_ADDR_MAP {
    uint32_t part;
    uint64_t offset;
    uint32_t length;
};

class CorvinGroupIO : public CorvinRAWFile {
public:
    explicit CorvinGroupIO(CorvinFile* owner) : owner_(owner) {}
    ~CorvinGroupIO() override;

    using CorvinRAWFile::Open;
    // The parts in order (name, data offset, data size), ending with an
    // entry without a name. False for a mode of more than 19 characters or
    // an empty list.
    bool Open(const std::vector<_CORVIN_GROUP_INFO>& parts, const char* mode);
    // A group is never one host path.
    bool Open(const char* path, const char* mode) override;
    void Close() override;
    // Clamps to 0 and to the total; an unknown origin changes nothing.
    int Seek(uint32_t low, int32_t high, int origin) override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(const void* buffer, size_t size, size_t count) override;
    uint64_t Tell() override;
    bool IsOpen() override;
    int VPrintf(const char* format, va_list args) override;

    // The pieces of [position, position + length), in part order; none when
    // the range does not lie wholly inside the stream.
    size_t MapRange(std::vector<_CORVIN_ADDR_MAP>& pieces, uint64_t position, uint64_t length) const;
    // Bytes of the part's data at offset; fewer when the part file is short
    // or cannot be opened.
    virtual uint32_t ReadPart(uint32_t part, uint64_t offset, void* buffer, uint32_t length);

    uint64_t TotalSize() const { return total_; }
    const std::vector<_CORVIN_GROUP_INFO>& Parts() const { return parts_; }

protected:
    uint32_t ReadFromFile(const std::string& name, uint64_t at, void* buffer, uint32_t length);

    CorvinFile* owner_;
    std::string mode_;
    std::vector<_CORVIN_GROUP_INFO> parts_;
    uint64_t groupPosition_ = 0;
    uint64_t total_ = 0;
};

// The parts of a DAA set, found from any of its files: a part volume names
// its main file, whose header lists the parts. A part that is missing when
// it is read is asked for through the owner's query callback (request 50).
class CorvinDAAGroupIO : public CorvinGroupIO {
public:
    enum LastError : uint32_t {
        kNone = 0,
        kPartNotOpened = 1,
        kHeaderShort = 2,
        kNotDaaOrNaming = 3,
        kCannotJoin = 4,
    };

    using CorvinGroupIO::CorvinGroupIO;
    using CorvinGroupIO::Open;
    // The path may be the main file or any part volume; the mode must be "rb".
    bool Open(const char* path, const char* mode) override;
    uint32_t ReadPart(uint32_t part, uint64_t offset, void* buffer, uint32_t length) override;

    uint32_t lastError = kNone;
};

// True for a main DAA file (kind 0) or a part volume (kind 1); kind may be
// null.
bool IsDAAImage(const char* path, uint32_t* kind);
