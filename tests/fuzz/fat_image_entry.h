// The entry the FAT disk-image fuzz target calls on each input, kept in a
// header so the ordinary suite replays it: the input is laid over a new
// 360 KB floppy from its second sector on (FATs, root, then the data
// clusters), so it may say anything about chains, folders and names; the
// image is opened, walked and extracted, and nothing may appear outside the
// folder extraction was given.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <span>
#include <vector>

#include "boot/fat_control.h"
#include "boot/floppy_templates.h"
#include "tests/fuzz/fuzz_work.h"

namespace fuzzentry {

constexpr int kFatFuzzKind = 4;
constexpr size_t kFatFuzzSector = 512;

inline std::vector<uint8_t> FloppyAround(std::span<const uint8_t> input) {
    const FloppyKind& row = *FindFloppyKind(kFatFuzzKind);
    std::vector<uint8_t> image(row.imageBytes, 0);
    const std::vector<uint8_t> boot = MakeFloppyBootSector(row);
    std::memcpy(image.data(), boot.data(), boot.size());
    const size_t bytes = std::min(input.size(), image.size() - kFatFuzzSector);
    if (bytes) std::memcpy(image.data() + kFatFuzzSector, input.data(), bytes);
    return image;
}

inline void WalkTree(CorvinDIObject* node, int depth) {
    if (depth > CorvinFATControl::kMaxFolderDepth + 1) std::abort();
    for (CorvinDIObject* child : node->Children) {
        (void)child->GetPath(false);
        if (child->IsFolder()) WalkTree(child, depth + 1);
    }
}

// False when extraction wrote anything outside its folder.
inline bool FatImageEntry(std::span<const uint8_t> image, const std::filesystem::path& work) {
    const std::filesystem::path file = work / "in.ima", out = work / "out";
    if (!WriteBytes(file, image)) return true;
    CorvinFATControl doc;
    if (doc.Open(file.c_str()) != 0) return true;
    WalkTree(doc.Root, 0);
    uint64_t used = 0, total = 0;
    doc.GetUsage(&used, &total);
    doc.Root->Extract(out.c_str(), 1, nullptr, nullptr);
    for (const auto& entry : std::filesystem::directory_iterator(work))
        if (entry.path() != file && entry.path() != out) return false;
    return true;
}

inline bool FatFloppyEntry(std::span<const uint8_t> input, const std::filesystem::path& work) {
    return FatImageEntry(FloppyAround(input), work);
}

}  // namespace fuzzentry
