// The functions the audio and DVD-Video fuzz targets call on each input,
// kept in a header so the ordinary test suite replays them too: the WAV
// probe and its data window, the ID3 skipping before the MP3 decoder, the
// DVD layout plan over a VIDEO_TS folder described by the input, and a new
// DVD image made from such a folder written to the host.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media/dvd_control.h"
#include "media/dvd_layout_plan.h"
#include "media/mp3_source.h"
#include "media/wave_probe.h"
#include "tests/fuzz/fuzz_work.h"

namespace fuzzentry {

inline bool ReadSpan(void* user, uint64_t offset, void* out, size_t bytes) {
    const auto& data = *static_cast<std::span<const uint8_t>*>(user);
    if (offset > data.size() || data.size() - offset < bytes) return false;
    std::memcpy(out, data.data() + offset, bytes);
    return true;
}

// The input as a WAV file, then its tags stepped over as an MP3's.
inline bool WaveAndTagsEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    const auto file = work / "input.wav";
    if (!WriteBytes(file, data)) return true;
    uint64_t length = 0;
    wavebinfile* window = nullptr;
    const int probe = ProbeWaveFile(file, length, &window);
    std::unique_ptr<wavebinfile> owned(window);
    if (probe == kWaveOk) {
        if (!window || length > data.size()) return false;
        uint8_t buffer[4096];
        if (window->Read(buffer, sizeof buffer) < 0 || !window->Seek(length)) return false;
        if (window->Read(buffer, sizeof buffer) != 0) return false;  // nothing past the chunk
    }
    Mp3DataWindow where;
    std::span<const uint8_t> bytes = data;
    if (LocateMp3Data(&ReadSpan, &bytes, data.size(), where) &&
        (where.offset >= data.size() || where.length > data.size() - where.offset))
        return false;
    return true;
}

// The names the records of a DVD input stand for, in order.
inline constexpr const char* kDvdRecordNames[] = {"VIDEO_TS.IFO", "VIDEO_TS.VOB", "VIDEO_TS.BUP", "VTS_01_0.IFO",
                                                  "VTS_01_0.VOB", "VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_0.BUP",
                                                  "VTS_02_0.IFO", "VTS_02_1.VOB", "VTS_02_0.BUP", "VTS_03_0.IFO"};
inline constexpr size_t kDvdRecordBytes = kIfoHeadBytes + 8;

// A folder built from the input: each record is a file's IFO head and its
// size (u64, in bytes) under the next name of a fixed list.
class BytesFolder : public DvdFolderView {
public:
    explicit BytesFolder(std::span<const uint8_t> data) {
        const auto& kNames = kDvdRecordNames;
        constexpr size_t kRecord = kDvdRecordBytes;
        for (size_t i = 0; i < std::size(kNames) && (i + 1) * kRecord <= data.size(); ++i) {
            File f;
            std::memcpy(f.head, data.data() + i * kRecord, kIfoHeadBytes);
            std::memcpy(&f.size, data.data() + i * kRecord + kIfoHeadBytes, 8);
            files_[kNames[i]] = f;
        }
    }
    QuarnellNodeFile* Find(const std::string& name, uint64_t& size) override {
        auto it = files_.find(name);
        if (it == files_.end()) return nullptr;
        size = it->second.size;
        return reinterpret_cast<QuarnellNodeFile*>(&it->second);
    }
    bool ReadHead(QuarnellNodeFile* file, uint8_t head[kIfoHeadBytes]) override {
        std::memcpy(head, reinterpret_cast<File*>(file)->head, kIfoHeadBytes);
        return true;
    }

private:
    struct File {
        uint8_t head[kIfoHeadBytes];
        uint64_t size;
    };
    std::map<std::string, File> files_;
};

// Every planned range lies on a double-layer disc, in order, without overlap.
inline bool DvdPlanEntry(std::span<const uint8_t> data) {
    BytesFolder folder(data);
    std::vector<DVDLayoutEntry> plan;
    if (PlanDvdLayout(folder, plan) != 0) return true;
    uint64_t next = kDvdFirstFileSector;
    for (const DVDLayoutEntry& e : plan) {
        if (e.start != next || uint64_t{e.start} + e.count > kDvdMaxSectors) return false;
        next = uint64_t{e.start} + e.count;
    }
    return true;
}

// The same records as files of a VIDEO_TS folder on the host: each holds
// its IFO head and a few KiB after it (the size's low 12 bits), under its
// name in upper or lower case (bit 0 of the size's top byte), bit 1 adding
// the other spelling beside it. A new image is made from the first file:
// when it is taken, its VIDEO_TS.IFO is a video manager in upper case.
inline bool DvdHostFolderEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    const std::filesystem::path folder = work / "VIDEO_TS";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return true;
    const auto lower = [](std::string name) {
        for (char& c : name)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return name;
    };
    std::filesystem::path chosen = folder / kDvdRecordNames[0];
    for (size_t i = 0; i < std::size(kDvdRecordNames) && (i + 1) * kDvdRecordBytes <= data.size(); ++i) {
        const uint8_t* record = data.data() + i * kDvdRecordBytes;
        uint64_t size = 0;
        std::memcpy(&size, record + kIfoHeadBytes, 8);
        std::vector<uint8_t> bytes(record, record + kIfoHeadBytes);
        bytes.resize(bytes.size() + (size & 0xFFF), static_cast<uint8_t>(i));
        const uint8_t spelling = static_cast<uint8_t>(size >> 56);
        const std::string upper = kDvdRecordNames[i];
        const std::string name = spelling & 1 ? lower(upper) : upper;
        if (!WriteBytes(folder / name, bytes)) return true;
        if ((spelling & 2) && !WriteBytes(folder / (spelling & 1 ? upper : lower(upper)), bytes)) return true;
        if (i == 0) chosen = folder / name;
    }
    TCorvinDVDControl doc;
    const int rc = doc.NewFromVideoTS(chosen.string());
    return rc != 0 || IsDVDVideoImage(doc);
}

}  // namespace fuzzentry
