// The functions the UIF and LZMA86 fuzz targets call on each input, kept in
// a header so the ordinary suite replays them too. Each returns false only on
// a fault the sanitizers cannot see: a decoder writing past its room, or a
// reader delivering more than the image holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "containers/image_factory.h"
#include "containers/lzma_codec.h"
#include "containers/uif_file.h"
#include "containers/uif_image_file.h"
#include "containers/uif_writer.h"
#include "tests/fuzz/fuzz_work.h"

namespace fuzzentry {

inline constexpr char kUifFuzzPassword[] = "fuzz";
inline constexpr uint32_t kUifReadPiece = 5000;
inline constexpr int kUifReadsPerInput = 24;
inline constexpr size_t kLzmaMaxRoom = 1 << 20;
inline constexpr size_t kCanaryBytes = 64;

// Opens the file as a CD image (version 9) and reads raw sectors and the
// 2048-byte stream at its start, middle and end.
inline bool UifCdImageEntry(const std::filesystem::path& path) {
    CorvinUIFImageFile cd;
    cd.queryCallback = [](CorvinFile* f, uint32_t, void* attempt, void*) -> uint32_t {
        if (*static_cast<uint32_t*>(attempt) > 0) return 1;
        static_cast<CorvinUIFFile*>(f)->SetPassword(kUifFuzzPassword);
        return 0;
    };
    if (!cd.Open(path.c_str(), "rb")) return true;
    CorvinRAWImage& raw = *cd.rawImage;
    const uint64_t sectors = raw.Size() / kRawSectorSize;
    std::vector<uint8_t> piece(kUifReadPiece);
    for (uint64_t lba : {uint64_t{0}, sectors / 2, sectors ? sectors - 1 : 0, sectors}) {
        (void)raw.Seek(SeekLow(static_cast<int64_t>(lba * kRawSectorSize)),
                       SeekHigh(static_cast<int64_t>(lba * kRawSectorSize)), 0);
        if (raw.Read(piece.data(), 1, kRawSectorSize) > kRawSectorSize) return false;
        uint32_t done = 0, bytes = 0;
        (void)raw.ReadCD(static_cast<uint32_t>(lba), 2, piece.data(), kUifReadPiece, &done, &bytes,
                         kReadCdWholeSector, kSectorAny);
        if (done > 2 || bytes > kUifReadPiece) return false;
    }
    const uint64_t size = cd.Seek(0, 0, 2) == 0 ? cd.Tell() : 0;
    for (uint64_t start : {uint64_t{0}, size / 2, size}) {
        (void)cd.Seek(SeekLow(static_cast<int64_t>(start)), SeekHigh(static_cast<int64_t>(start)), 0);
        const uint64_t before = cd.Tell();
        if (before + cd.Read(piece.data(), kUifReadPiece) > size) return false;
    }
    return true;
}

// Opens the input as a UIF file (answering one password prompt), reads at
// the start, the middle, the end and past it, reads both side records, and
// runs the format test, the verifier and the factory over it.
inline bool UifEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    const auto path = work / "in.uif";
    if (!WriteBytes(path, data)) return true;
    uint32_t version = 0, revision = 0;
    (void)IsUIFImage(path.c_str(), &version, &revision);
    (void)VerifyUIFImage(path.c_str(), nullptr, nullptr);
    std::unique_ptr<CorvinFile> made(CreateImageFile(path.c_str(), 0));

    CorvinUIFFile file;
    file.queryCallback = [](CorvinFile* f, uint32_t, void* attempt, void*) -> uint32_t {
        if (*static_cast<uint32_t*>(attempt) > 0) return 1;
        static_cast<CorvinUIFFile*>(f)->SetPassword(kUifFuzzPassword);
        return 0;
    };
    if (!file.Open(path.c_str(), "rb")) return !file.IsOpen();
    const uint64_t size = file.size;
    std::vector<uint8_t> piece(kUifReadPiece);
    const uint64_t starts[] = {0, size / 2, size > kUifReadPiece ? size - kUifReadPiece : 0, size, size + 1};
    int reads = 0;
    for (uint64_t start : starts) {
        (void)file.Seek(SeekLow(static_cast<int64_t>(start)), SeekHigh(static_cast<int64_t>(start)), 0);
        for (int i = 0; i < 4 && reads < kUifReadsPerInput; ++i, ++reads) {
            const uint64_t before = file.Tell();
            const uint32_t got = file.Read(piece.data(), kUifReadPiece);
            if (before + got > size || file.Tell() != before + got) return false;
        }
    }
    _bufferPtr<char> record;
    (void)file.ReadSideRecord("blms", record);
    (void)file.ReadSideRecord("blss", record);
    file.Close();
    return UifCdImageEntry(path);
}

// Decodes the input as an LZMA86 block into a room chosen by its first two
// bytes, and as a raw LZMA1 stream with and without the x86 filter; nothing
// may be written past the room.
inline bool Lzma86Entry(std::span<const uint8_t> data) {
    if (data.size() < 2) return true;
    const size_t room = (size_t{data[0]} << 8 | data[1]) * 16 % kLzmaMaxRoom;
    const auto input = data.subspan(2);
    std::vector<uint8_t> out(room + kCanaryBytes, 0xA5);
    auto intact = [&out, room] {
        return std::all_of(out.begin() + static_cast<std::ptrdiff_t>(room), out.end(),
                           [](uint8_t b) { return b == 0xA5; });
    };
    size_t produced = room, consumed = input.size();
    (void)Lzma86BlockDecode(out.data(), &produced, input.data(), &consumed);
    if (produced > room || consumed > input.size() || !intact()) return false;
    if (input.size() >= kLzmaPropsSize) {
        for (bool x86 : {false, true}) {
            produced = room;
            consumed = input.size() - kLzmaPropsSize;
            (void)LzmaRawBlockDecode(out.data(), &produced, input.data() + kLzmaPropsSize, &consumed, input.data(), x86);
            if (produced > room || consumed > input.size() - kLzmaPropsSize || !intact()) return false;
        }
    }
    return true;
}

}  // namespace fuzzentry
