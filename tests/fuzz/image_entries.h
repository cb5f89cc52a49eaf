// The functions the image-reader fuzz targets call on each input, kept in a
// header so the ordinary test suite replays them on tool-made images too and
// the harness code stays compiled. Each returns false only when it sees a
// fault the sanitizers cannot: a write outside the scratch folder, or a walk
// that does not end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/image_factory.h"
#include "imagemodel/node_file.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/session_checksums.h"
#include "volumefs/apple_partition_map.h"
#include "volumefs/attribute_list.h"
#include "volumefs/checksum_tags.h"
#include "volumefs/el_torito.h"
#include "volumefs/gpt_move.h"
#include "volumefs/partition_tables.h"
#include "volumefs/iso_record.h"
#include "volumefs/path_table.h"
#include "volumefs/rock_ridge.h"
#include "volumefs/volume_descriptor.h"
#include "volumefs/xbox_volume.h"
#include "volumefs/zisofs.h"
#include "tests/fuzz/fuzz_work.h"

namespace fuzzentry {

// Bounds that keep one input cheap: the nodes visited, the file bytes read
// back, and the bytes an extraction may write at most.
constexpr int kMaxNodesVisited = 4096;
constexpr int kMaxFilesRead = 16;
constexpr uint32_t kReadPiece = 4096;
constexpr uint64_t kMaxExtractBytes = 8u << 20;
constexpr int kMaxExtractEntries = 512;
constexpr int kMaxRecordSteps = 1 << 16;

// True when every entry below `folder` (links not followed) stays inside it
// and the entries are few enough.
inline bool StaysInside(const std::filesystem::path& folder) {
    std::error_code ec;
    const auto root = std::filesystem::weakly_canonical(folder, ec);
    int entries = 0;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (++entries > kMaxExtractEntries * 4) return false;
        const auto parent = std::filesystem::weakly_canonical(it->path().parent_path(), ec);
        const auto rel = parent.lexically_relative(root);
        if (rel.empty() || *rel.begin() == "..") return false;
    }
    return true;
}

// Loads `data` as an image file named `name` inside `work` (a fresh folder
// the caller empties afterwards), walks the tree, reads back a few files and
// extracts the whole tree into work/out when it is small.
inline bool IsoOpenEntry(std::span<const uint8_t> data, const std::filesystem::path& work, const char* name) {
    const auto image = work / name;
    if (!WriteBytes(image, data)) return true;
    QuarnellControl control;
    if (control.OpenImage(image.c_str(), 0, nullptr, nullptr) != 0 || !control.Root()) return true;

    std::vector<QuarnellNodeObject*> pending{control.Root()};
    int visited = 0, filesRead = 0, files = 0;
    uint64_t fileBytes = 0;
    std::vector<uint8_t> piece(kReadPiece);
    while (!pending.empty()) {
        QuarnellNodeObject* node = pending.back();
        pending.pop_back();
        if (++visited > kMaxNodesVisited) return false;  // the loader's own caps must hold
        if (node->IsDirectory()) {
            auto* tree = static_cast<QuarnellNodeTree*>(node);
            for (int i = 0; i < tree->children.Count(); ++i) pending.push_back(tree->children[i]);
        } else if (node->IsFile()) {
            ++files;
            fileBytes += node->size;
            auto* file = static_cast<QuarnellNodeFile*>(node);
            if (filesRead++ < kMaxFilesRead) {
                const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(node->size, kReadPiece));
                (void)file->ReadData(piece.data(), 0, count);
                if (node->size > kReadPiece) (void)file->ReadData(piece.data(), node->size - count, count);
            }
        }
    }
    if (control.IsBootable()) (void)control.SaveBootImage((work / "boot.img").c_str(), 0);
    if (files <= kMaxExtractEntries && fileBytes <= kMaxExtractBytes) {
        const auto out = work / "out";
        std::filesystem::create_directories(out);
        (void)control.Root()->Extract(out.c_str(), 1, nullptr, nullptr);
        if (!StaysInside(out)) return false;
    }
    control.CloseImage();
    return true;
}

// Patches a copy of a well-formed image and opens it as IsoOpenEntry does.
// The input is a list of patches, each a 4-byte little-endian offset (taken
// modulo the image size), a length byte and that many bytes; so the
// mutations land deep in the descriptors, directories and Rock Ridge areas
// that random whole-image bytes seldom reach.
inline bool IsoPatchEntry(std::span<const uint8_t> base, std::span<const uint8_t> data,
                          const std::filesystem::path& work) {
    if (base.empty()) return true;
    std::vector<uint8_t> image(base.begin(), base.end());
    size_t at = 0;
    while (at + 5 <= data.size()) {
        uint64_t offset = uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
                          uint32_t{data[at + 3]} << 24;
        const size_t length = std::min<size_t>(data[at + 4], data.size() - at - 5);
        offset %= image.size();
        const size_t fits = std::min<size_t>(length, image.size() - offset);
        std::copy_n(data.begin() + at + 5, fits, image.begin() + offset);
        at += 5 + length;
    }
    return IsoOpenEntry(image, work, "in.iso");
}

// Opens `data` through the image-file factory under each extension it
// knows (any other, and forced generic, take the CIF reader), then reads sectors at the descriptors, the
// middle, the end and just past it.
inline bool ContainerEntry(std::span<const uint8_t> data, const std::filesystem::path& work) {
    static const char* const kNames[] = {"in.iso", "in.bin", "in.cif"};
    std::vector<uint8_t> sectors(2048 * 3);
    for (const char* name : kNames) {
        const auto image = work / name;
        if (!WriteBytes(image, data)) return true;
        CorvinFile* file = CreateImageFile(image.c_str(), 0);
        if (file->Open(image.c_str(), "rb")) {
            const uint64_t sectorsHeld = file->size / 2048;
            for (uint64_t sector : {uint64_t{0}, uint64_t{16}, uint64_t{17}, sectorsHeld / 2,
                                    sectorsHeld ? sectorsHeld - 1 : 0, sectorsHeld, sectorsHeld + 5}) {
                const int64_t at = static_cast<int64_t>(sector * 2048);
                if (file->Seek(SeekLow(at), SeekHigh(at), 0) == 0)
                    (void)file->Read(sectors.data(), static_cast<uint32_t>(sectors.size()));
            }
            (void)file->Seek(0, 0, 2);
            (void)file->Tell();
            file->Close();
        }
        delete file;
    }
    return true;
}

// The boot record, catalog and loader readers over one span: the first
// sector as a boot record, the next as a catalog, the third as a loader.
inline bool ElToritoEntry(std::span<const uint8_t> data) {
    auto part = [&](size_t index) {
        const size_t at = std::min(data.size(), index * volumefs::kBootSectorSize);
        return data.subspan(at, std::min(data.size() - at, volumefs::kBootSectorSize));
    };
    uint32_t catalogSector = 0;
    (void)volumefs::ParseBootRecord(part(0), catalogSector);
    volumefs::BootCatalog catalog;
    if (volumefs::ParseBootCatalog(part(1), catalog) == 0) {
        std::vector<uint32_t> kept;
        for (const auto& e : catalog.sections) {
            (void)volumefs::FloppyImageBytes(e.mediaType);
            (void)volumefs::NoEmulationBytes(e.sectorCount);
            (void)volumefs::BootPlatformName(e.platformId);
            // Every other entry kept: the copy is a catalog again, of at most
            // as many entries.
            if (e.loadSectorField % 64 == 8) kept.push_back(e.loadSectorField);
        }
        const std::vector<uint8_t> copy = volumefs::KeepCatalogEntries(part(1), catalog, kept);
        volumefs::BootCatalog again;
        if (volumefs::ParseBootCatalog(copy, again) != 0 || again.sections.size() > kept.size()) return false;
    }
    (void)volumefs::FatVolumeBytes(part(2));
    (void)volumefs::ParseBootCatalog(data, catalog);
    (void)volumefs::HardDiskImageBytes(part(2));
    (void)volumefs::DetectLoaderKind(part(2));
    (void)volumefs::ReadBootInfoTable(part(2));
    (void)volumefs::BootInfoTableEmpty(part(2));
    (void)volumefs::AddBootInfoChecksum(0, data, data.size() & 0xff);
    std::vector<uint8_t> loader(part(2).begin(), part(2).end());
    (void)volumefs::RelocateLoader(loader, 1234);
    return true;
}

// Directory records of the input as one extent, the system use of each read
// for Rock Ridge with the input's sectors as the continuation areas; then the
// whole input as one system-use area, a path table and a descriptor.
inline bool RockRidgeEntry(std::span<const uint8_t> data) {
    constexpr uint32_t kSector = 2048;
    const volumefs::SectorReadFn reader = [&](uint32_t sector, std::span<uint8_t> out) {
        const uint64_t at = uint64_t{sector} * kSector;
        if (at + out.size() > data.size()) return 5;
        std::copy_n(data.begin() + at, out.size(), out.begin());
        return 0;
    };
    volumefs::IsoRecordWalker walker(data, kSector);
    volumefs::IsoRecord rec;
    int steps = 0;
    for (auto step = walker.Next(rec); step != volumefs::IsoRecordWalker::Step::End; step = walker.Next(rec)) {
        if (++steps > kMaxRecordSteps) return false;
        if (step == volumefs::IsoRecordWalker::Step::Bad) break;
        if (step != volumefs::IsoRecordWalker::Step::Record) continue;
        (void)volumefs::ReadRockRidgeEntries(rec.systemUse, kSector, reader);
        (void)volumefs::SystemUseHasRockRidge(rec.systemUse, kSector, reader);
        (void)volumefs::IsoIdentifierToName(rec.identifier);
        (void)volumefs::JolietIdentifierToName(rec.identifier);
        // The record's entries as a save keeps them, attribute lists included.
        std::vector<SuspEntry> entries;
        for (size_t at = 0; at + 4 <= rec.systemUse.size() && rec.systemUse[at + 2] >= 4 &&
                            at + rec.systemUse[at + 2] <= rec.systemUse.size();
             at += rec.systemUse[at + 2])
            entries.emplace_back(rec.systemUse.begin() + at, rec.systemUse.begin() + at + rec.systemUse[at + 2]);
        std::vector<uint8_t> value;
        sessionsums::ChecksumArray array;
        if (volumefs::FindAttribute(entries, volumefs::kChecksumArrayAttribute, value) &&
            sessionsums::ParseArrayAttribute(value, array) && (array.count < 2 || array.start > array.end))
            return false;
        (void)volumefs::DropAttribute(entries, volumefs::kChecksumArrayAttribute);
    }
    (void)volumefs::ReadRockRidgeEntries(data, kSector, reader);
    std::vector<volumefs::PathTableRecord> records;
    (void)volumefs::ParsePathTable(data, static_cast<uint32_t>(data.size()), volumefs::PathTableOrder::Big, records);
    volumefs::VolumeDescriptor vd;
    (void)volumefs::ParseVolumeDescriptor(data, vd);
    return true;
}

// The Apple partition map and HFS volume search over the input as an image,
// then the map lookup at the blocks where maps and partitions often begin,
// the records over the first blocks, and the Xbox header at sector 32. Each
// read is counted: the search must end after a bounded number of them.
inline bool AppleMapEntry(std::span<const uint8_t> data) {
    constexpr int kMaxReads = 4 * volumefs::kMaxMapEntries * (volumefs::kMaxNestedMaps + 2);
    int reads = 0;
    const volumefs::ImageReadFn inner = volumefs::SpanReader(data);
    const volumefs::ImageReadFn read = [&](uint64_t offset, std::span<uint8_t> out) {
        ++reads;
        return inner(offset, out);
    };
    const volumefs::HFSVolumeLocation found = volumefs::FindHFSVolume(read);
    if (found.kind != volumefs::HFSKind::None && found.startByte >= data.size()) return false;
    for (uint64_t base : {uint64_t{0}, uint64_t{512}, uint64_t{2048}, uint64_t{16 * 2048}})
        (void)volumefs::FindApplePartitionAt(read, base);
    if (reads > kMaxReads) return false;
    auto block = [&](size_t index, size_t size) {
        const size_t at = std::min(data.size(), index * size);
        return data.subspan(at, std::min(data.size() - at, size));
    };
    volumefs::DriverDescriptor dd;
    (void)volumefs::ParseDriverDescriptor(block(0, 512), dd);
    volumefs::PartitionMapEntry entry;
    (void)volumefs::ParsePartitionMapEntry(block(1, 512), entry);
    std::vector<volumefs::OldMapEntry> old;
    (void)volumefs::ParseOldPartitionMap(block(1, 512), old);
    bool wraps = false;
    (void)volumefs::ProbeHFSHeader(block(2, 512), &wraps);
    volumefs::XboxVolumeHeader xbox;
    (void)volumefs::ParseXboxVolumeHeader(block(volumefs::kXboxHeaderSector, volumefs::kXboxHeaderSize), xbox);
    return true;
}

// The backup GUID partition table and the checksum tag chain over the input
// as an image (tags from each of the first sectors after a descriptor set),
// and the input as the root's pointer to a session checksum array.
inline bool BesideTreesEntry(std::span<const uint8_t> data) {
    const volumefs::ImageReadFn read = volumefs::SpanReader(data);
    volumefs::GptBackup gpt;
    if (volumefs::FindGptBackup(read, gpt) && (gpt.entriesStart >= gpt.entriesEnd || gpt.headerByte >= data.size()))
        return false;
    (void)volumefs::PartitionStartBytes(read);
    for (uint32_t first = 17; first < 24; ++first)
        if (volumefs::FindChecksumTags(read, 2048, first).size() > size_t{volumefs::kMaxChecksumTags}) return false;
    volumefs::ChecksumTag tag;
    (void)volumefs::ParseChecksumTag(data, tag);
    // The input as the value of the root's pointer to the checksum array.
    sessionsums::ChecksumArray array;
    if (sessionsums::ParseArrayAttribute(data, array) &&
        (array.count < 2 || array.count > sessionsums::kMaxEntries || array.start > array.end))
        return false;
    return true;
}

// The system area's partition tables: the MBR entries and the GPT header test.
inline bool PartitionTableEntry(std::span<const uint8_t> data) {
    for (const volumefs::MbrPartition& partition : volumefs::ReadMbrPartitions(data))
        if (partition.type == 0 || partition.lbaCount == 0 || partition.EndByte() < partition.FirstByte()) return false;
    (void)volumefs::HasGptHeader(data);
    if (data.size() >= volumefs::kMbrSize) {
        std::vector<uint8_t> mbr(data.begin(), data.begin() + volumefs::kMbrSize);
        (void)volumefs::GrowMbrPartitions(mbr, 32768, 1u << 20, uint64_t{1} << 33);
        // Growing never adds entries or moves starts.
        const auto before = volumefs::ReadMbrPartitions(data);
        const auto after = volumefs::ReadMbrPartitions(mbr);
        if (before.size() != after.size()) return false;
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i].firstLba != after[i].firstLba || after[i].lbaCount < before[i].lbaCount) return false;
    }
    volumefs::GptTables gpt;
    if (volumefs::ReadGptTables(volumefs::SpanReader(data), gpt) == volumefs::GptState::Sound) {
        // A grown table keeps its entries' starts and its size.
        volumefs::GptRewrite grown;
        const uint64_t blocks = gpt.backupLba + 1;
        std::vector<uint32_t> growing;
        for (const auto& partition : volumefs::GptPartitions(gpt)) growing.push_back(partition.index);
        if (volumefs::GrowGptTables(gpt, growing, blocks + 4096, grown)) {
            if (grown.entries.size() != gpt.entries.size() || grown.backupEntriesLba + 1 + 4096 < blocks) return false;
            volumefs::GptTables moved = gpt;
            moved.entries = grown.entries;
            const auto a = volumefs::GptPartitions(gpt), b = volumefs::GptPartitions(moved);
            if (a.size() != b.size()) return false;
            for (size_t i = 0; i < a.size(); ++i)
                if (a[i].firstLba != b[i].firstLba || b[i].lastLba < a[i].lastLba) return false;
        }
    }
    return true;
}

// A zisofs file: the first 12 bytes are the body of its "ZF" entry, the rest
// its stored bytes. Decompresses the first kMaxExtractBytes at most.
inline bool ZisofsEntry(std::span<const uint8_t> data) {
    if (data.size() < 12) return true;
    volumefs::ZisofsParameters zf;
    zf.found = true;
    zf.algorithm[0] = static_cast<char>(data[0]);
    zf.algorithm[1] = static_cast<char>(data[1]);
    zf.headerWords = data[2];
    zf.log2BlockSize = data[3];
    zf.size = static_cast<uint32_t>(data[4] | data[5] << 8 | data[6] << 16 | uint32_t{data[7]} << 24);
    const auto stored = data.subspan(12);
    volumefs::ZisofsReader reader(zf, stored.size(), [&](uint64_t offset, uint32_t count, uint8_t* out) {
        if (offset + count > stored.size()) return 5;
        std::copy_n(stored.begin() + static_cast<std::ptrdiff_t>(offset), count, out);
        return 0;
    });
    if (reader.Open() != 0) return true;
    std::vector<uint8_t> piece(kReadPiece);
    const uint64_t limit = std::min<uint64_t>(reader.Size(), kMaxExtractBytes);
    for (uint64_t at = 0; at < limit; at += kReadPiece) {
        const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kReadPiece, limit - at));
        if (reader.Read(at, want, piece.data()) != 0) break;
    }
    // Past the declared size is refused.
    return reader.Read(reader.Size(), 1, piece.data()) != 0;
}

}  // namespace fuzzentry
