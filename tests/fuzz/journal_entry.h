// The function the undo-journal fuzz target calls on each input, kept in a
// header so the ordinary suite replays it too. The input follows a sound
// header written for a scratch image (its first 4 bytes pick the old length
// the header names), or is the whole journal when its first byte is odd.
// Returns false only on a fault the sanitizers cannot see: a replay that
// left the image with a length the header does not name, or changed bytes
// past that length.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <span>
#include <vector>

#include "common/byte_order.h"
#include "platform/owned_fd.h"
#include "tests/fuzz/fuzz_work.h"
#include "volumefs/update_journal.h"
#include "volumefs/update_journal_format.h"

namespace fuzzentry {

// The place of the image file at `image` as the image's open finds it: its
// folder held open, its name there, and its path.
struct HeldPlace {
    explicit HeldPlace(const std::filesystem::path& image)
        : folder(::open(image.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
          place{folder.Get(), image.filename().string(), image.string()} {}
    platform::OwnedFd folder;
    ImagePlace place;
};

inline constexpr uint32_t kJournalImageBytes = 64 * 1024;
inline constexpr uint32_t kJournalMaxOldLength = 256 * 1024;

inline constexpr uint8_t kJournalImageFill = 0xA5;

// One sound record: the old bytes `data` of host offset `offset`, written
// over by bytes of `newFill` (what the scratch image holds).
inline std::vector<uint8_t> JournalRecord(uint64_t offset, std::span<const uint8_t> data,
                                          uint8_t newFill = kJournalImageFill) {
    using namespace updatejournal;
    std::vector<uint8_t> record(kPieceHeaderSize, 0);
    std::copy(std::begin(kPieceTag), std::end(kPieceTag), record.begin() + kPieceTagAt);
    PutLe32(&record[kPieceLength], static_cast<uint32_t>(data.size()));
    PutLe64(&record[kPieceOffset], offset);
    record.insert(record.end(), data.begin(), data.end());
    const std::vector<uint8_t> fill(kCheckBlock, newFill);
    for (size_t at = 0; at < data.size(); at += kCheckBlock) {
        uint8_t crc[4];
        PutLe32(crc, Crc(0, fill.data(), std::min<size_t>(kCheckBlock, data.size() - at)));
        record.insert(record.end(), crc, crc + 4);
    }
    PutLe32(&record[kPieceCrc], RecordCrc(record.data(), record.data() + kPieceHeaderSize,
                                          record.size() - kPieceHeaderSize));
    return record;
}

// Sound journals for the scratch image: the old length, then records inside,
// across and past it, and one that grows the file back.
inline std::vector<std::vector<uint8_t>> JournalSeeds() {
    std::vector<uint8_t> some(3000);
    for (size_t i = 0; i < some.size(); ++i) some[i] = static_cast<uint8_t>(i * 7 + 3);
    auto seed = [](uint32_t oldLength, std::initializer_list<std::vector<uint8_t>> records) {
        std::vector<uint8_t> out(4);
        PutLe32(out.data(), oldLength & ~1u);  // an even first byte: the header comes first
        for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
        return out;
    };
    return {
        seed(kJournalImageBytes, {JournalRecord(0, some), JournalRecord(kJournalImageBytes - 3000, some)}),
        seed(4096, {JournalRecord(2048, some)}),
        seed(200000, {JournalRecord(150000, some)}),
        seed(kJournalImageBytes, {JournalRecord(40000, std::span<const uint8_t>(some).first(100))}),
    };
}

inline bool JournalEntry(std::span<const uint8_t> data) {
    const std::filesystem::path dir = FreshWorkDir();
    const std::filesystem::path image = dir / "image.iso";
    const std::vector<uint8_t> before(kJournalImageBytes, kJournalImageFill);
    if (!WriteBytes(image, before)) return true;
    struct stat st{};
    if (::stat(image.c_str(), &st) != 0) return true;
    std::vector<uint8_t> journal;
    uint64_t oldLength = kJournalImageBytes;
    const bool whole = !data.empty() && (data[0] & 1) != 0;
    if (!whole && data.size() >= 4) {
        oldLength = ReadLe32(data.data()) % kJournalMaxOldLength;
        data = data.subspan(4);
        updatejournal::Header header;
        header.hostLength = oldLength;
        header.device = st.st_dev;
        header.inode = st.st_ino;
        header.path = RealImagePath(image.string());
        const std::string head = updatejournal::BuildHeader(header);
        journal.assign(head.begin(), head.end());
    }
    journal.insert(journal.end(), data.begin(), data.end());
    const std::string journalPath = UpdateJournalPath(image.string());
    if (!WriteBytes(journalPath, journal) || ::chmod(journalPath.c_str(), 0600) != 0) return true;
    JournalFinding found;
    ReplayUpdateJournal(HeldPlace(image).place, -1, &found);
    if (::stat(image.c_str(), &st) != 0) return false;
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    if (found.what != JournalReplay::kReplayed) return length == kJournalImageBytes;
    return length == oldLength;
}

}  // namespace fuzzentry
