// Finds volume-descriptor signatures in a host file read as one continuous
// byte stream: at offset p a descriptor type byte, then "CD001", "BEA01",
// "BOOT2", "TEA01" or "NSR0" from p + 1, and the version byte 1 at p + 6. The
// image classes that must locate sector 16 in a file of unknown layout share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CorvinRAWFile;

struct DescriptorSignature {
    uint64_t offset = 0;  // file offset of the type byte
    uint8_t type = 0;
    bool isCd001 = false;
};

// The first descriptor an image may start with: a primary volume descriptor,
// or (type 0, not "CD001") a volume-recognition descriptor such as UDF's.
bool IsAcceptableFirstDescriptor(const DescriptorSignature& signature);

class DescriptorScanner;

// False when the next descriptor the scanner finds within a few sectors
// after `first` lies off the pitch: not a whole number of `pitch`-byte
// sectors after it, where the next descriptor of a set stored in such
// sectors lies. An image of another layout (a plain image read as raw
// sectors, raw sectors read as a plain image) shows its second descriptor
// there, and its tree does not read at the pitch. True when none is found.
bool NextDescriptorFitsPitch(DescriptorScanner& scanner, const DescriptorSignature& first, uint64_t pitch);

class DescriptorScanner {
public:
    // Reads firstRead bytes from offset 0, then nextRead more at a time,
    // keeping the last bytes of each block so a signature across two reads is
    // still found. fileSize tells a short read at the end from a read error.
    DescriptorScanner(CorvinRAWFile* raw, uint64_t fileSize, size_t firstRead, size_t nextRead);

    // The next signature after the previous one. False when the stream ends,
    // when a further read would start at or beyond readLimit, or on a read
    // error (then Failed()).
    bool Next(DescriptorSignature& out, uint64_t readLimit);
    bool Failed() const { return failed_; }
    // File offset up to which bytes have been read.
    uint64_t ReadPosition() const { return readPosition_; }

private:
    bool ReadMore(size_t wanted);

    CorvinRAWFile* raw_;
    uint64_t fileSize_;
    size_t nextRead_;
    std::vector<uint8_t> buffer_;
    size_t length_ = 0;       // valid bytes in buffer_
    size_t index_ = 0;        // next position to test
    uint64_t bufferStart_ = 0;  // file offset of buffer_[0]
    uint64_t readPosition_ = 0;
    bool started_ = false;
    bool ended_ = false;
    bool failed_ = false;
    size_t firstRead_;
};
