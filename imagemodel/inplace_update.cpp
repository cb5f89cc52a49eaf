#include "imagemodel/inplace_update.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "containers/corvin_file.h"
#include "byteio/engine_error.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "imagemodel/quarnell_control.h"
#include "byteio/raw_file.h"
#include "volumefs/descriptor_write.h"
#include "imagemodel/hfs_inplace.h"
#include "imagemodel/hfs_tree_writer.h"
#include "imagemodel/image_output_settings.h"
#include "imagemodel/iso_section_write.h"
#include "volumefs/gpt_move.h"
#include "volumefs/partition_tables.h"
#include "imagemodel/relocation.h"
#include "imagemodel/session_checksums.h"
#include "imagemodel/structures_beside_trees.h"
#include "imagemodel/udf_inplace.h"
#include "imagemodel/udf_large_files.h"
#include "imagemodel/udf_tree_writer.h"
#include "volumefs/iso_layout.h"
#include "imagemodel/xbox_writer.h"

namespace {

// PVD and terminator.
constexpr uint32_t kIsoBaseDescriptors = 2;
constexpr size_t kRootRecordSize = volumefs::kIsoRootRecordSize;

// Byte fields of an enhanced volume descriptor (a supplementary descriptor
// of version 2 that names the same tree under the relaxed rules).
constexpr size_t kDescriptorVersionByte = 6;
constexpr size_t kFileStructureVersionByte = 881;
constexpr uint8_t kPrimaryType = 1;
constexpr uint8_t kSupplementaryType = 2;
constexpr uint8_t kEnhancedVersion = 2;
// Every volume descriptor carries this after its type byte.
constexpr size_t kStandardIdByte = 1;
constexpr char kStandardId[] = "CD001";

// Sectors after the ISO 9660 descriptors kept for UDF: its recognition
// sequence and one spare.
constexpr uint32_t kUdfDescriptors = 4;

// Whether the opened image carries an enhanced volume descriptor; the update
// writes it again, so readers that look for it still find the tree.
bool HasEnhancedDescriptor(QuarnellControl& c) {
    if (!c.iso9660On || c.pvdSector == 0 || c.terminatorSector <= c.pvdSector) return false;
    std::vector<uint8_t> sector(c.sectorSize);
    for (uint32_t at = c.pvdSector + 1; at < c.terminatorSector; ++at) {
        if (c.ReadSectorsTo(at, 1, sector.data()) != 0) return false;
        if (sector[0] == kSupplementaryType && sector[kDescriptorVersionByte] == kEnhancedVersion) return true;
    }
    return false;
}

// ISO 9660 descriptor sectors the update writes from sector 16 on.
uint32_t IsoDescriptors(const QuarnellControl& c, bool enhanced) {
    if (!c.iso9660On) return 0;
    return kIsoBaseDescriptors + (c.jolietOn ? 1 : 0) + (c.IsBootable() ? 1 : 0) + (enhanced ? 1 : 0);
}

// Descriptor sectors the update needs from sector 16 on.
uint32_t NeededDescriptors(const QuarnellControl& c, bool enhanced) {
    return IsoDescriptors(c, enhanced) + (c.udfOn ? kUdfDescriptors : 0);
}

// Descriptor sectors the opened image holds from sector 16 on.
uint32_t PresentDescriptors(const QuarnellControl& c) {
    return c.pvdSector != 0 && c.terminatorSector >= kFirstDescriptorSector ? c.terminatorSector - 15 : 0;
}

// Claims [start, start + count) for fixed structures, moving file data out of
// the way when it is taken. Directories there need no copy: the update
// writes every directory anew, so theirs are given back and placed elsewhere.
int ReserveRange(QuarnellControl& c, RelocationIo& io, uint32_t start, uint32_t count) {
    if (c.memMgr.ClaimAt(nullptr, start, count, true) == 0) return kErrSuccess;
    if (int rc = RelocateFilesFromRange(&c, &io, start, count)) return rc;
    ReleaseDirectoriesInRange(c.root, start, count);
    return c.memMgr.ClaimAt(nullptr, start, count, true) == 0 ? kErrSuccess : kErrNoImageSpace;
}

// The growth of an image with a GUID partition table, in 512-byte blocks, is
// a multiple of this.
constexpr int kGptGrowthAlignBlocks = 8;

// Sectors the file holds past the end of the opened volume (an appended
// partition, a partition table's backup, padding) belong to no node, yet they
// are data, and so are partitions that an MBR names inside the volume (an
// appended partition that an earlier update's growth took into the volume).
// While the update lays out, their free sectors are held, so nothing new is
// placed over them. New data may go past the end of the file, which makes the
// volume span the tail; the partition tables still name the partitions there,
// so the next update holds them again. A GUID partition table then gets its
// backup at the new end, inside the volume; one that cannot be followed
// (a checksum that does not match) keeps the volume from growing (16).
class SectorsPastTheVolume {
public:
    explicit SectorsPastTheVolume(QuarnellControl& c) : c_(c) {}
    ~SectorsPastTheVolume() { Release(); }
    SectorsPastTheVolume(const SectorsPastTheVolume&) = delete;
    SectorsPastTheVolume& operator=(const SectorsPastTheVolume&) = delete;

    int Hold(CorvinFile& file) {
        if (c_.volumeSpaceSize == 0 || file.Seek(0, 0, 2) != 0) return kErrSuccess;
        const uint64_t fileBytes = file.Tell();
        const uint64_t fileSectors = (fileBytes + c_.sectorSize - 1) / c_.sectorSize;
        end_ = static_cast<uint32_t>(std::min<uint64_t>(fileSectors, c_.memMgr.Capacity()));
        if (int rc = HoldFree(c_.volumeSpaceSize, end_)) return rc;

        std::vector<uint8_t> head(2 * volumefs::kMbrSize, 0);
        if (fileBytes < head.size() || file.Seek(0, 0, 0) != 0 || file.Read(head.data(), uint32_t(head.size())) != head.size())
            return kErrSuccess;
        mbr_.assign(head.begin(), head.begin() + volumefs::kMbrSize);
        const uint64_t systemAreaEnd = uint64_t{kFirstDescriptorSector} * c_.sectorSize;
        gpt_ = volumefs::ReadGptTables(volumefs::CorvinFileReader(&file), gptTables_);
        hasOldBackup_ = volumefs::FindGptBackup(volumefs::CorvinFileReader(&file), oldBackup_);
        growsPastTail_ = gpt_ != volumefs::GptState::Unusable;
        const std::vector<volumefs::MbrPartition> mbrPartitions = volumefs::ReadMbrPartitions(head);
        fileIsTheVolume_ = fileBytes == uint64_t{c_.volumeSpaceSize} * c_.sectorSize && mbrPartitions.empty() &&
                           gpt_ == volumefs::GptState::None && !hasOldBackup_;
        for (const volumefs::GptPartition& partition : volumefs::GptPartitions(gptTables_)) {
            // One that starts where the volume's descriptors are holds the volume.
            if (partition.firstLba * volumefs::kGptBlockSize <= systemAreaEnd) {
                if (CoversVolume(partition, file)) gptGrowing_.push_back(partition.index);
                continue;
            }
            const uint64_t first = partition.firstLba * volumefs::kGptBlockSize / c_.sectorSize;
            const uint64_t end = std::min<uint64_t>(
                ((partition.lastLba + 1) * volumefs::kGptBlockSize + c_.sectorSize - 1) / c_.sectorSize, c_.volumeSpaceSize);
            if (first < end) HoldFree(static_cast<uint32_t>(first), static_cast<uint32_t>(end));
        }
        for (const volumefs::MbrPartition& partition : mbrPartitions) {
            // The partition that holds the ISO volume itself starts in its
            // system area; holding it would hold every free sector.
            if (partition.type == volumefs::kMbrProtectiveType || partition.FirstByte() < systemAreaEnd) continue;
            const uint64_t first = partition.FirstByte() / c_.sectorSize;
            const uint64_t end = std::min<uint64_t>((partition.EndByte() + c_.sectorSize - 1) / c_.sectorSize,
                                                    c_.volumeSpaceSize);
            if (first < end) HoldFree(static_cast<uint32_t>(first), static_cast<uint32_t>(end));
        }
        return kErrSuccess;
    }

    // After the layout: gives the held sectors back.
    int Release() {
        uint32_t usedEnd = 0;
        // Without an ISO 9660 volume size there was no tail to hold.
        const bool beyond = c_.volumeSpaceSize != 0 && c_.memMgr.GetUsedEnd(&usedEnd) == 0 && usedEnd > end_;
        for (SectorRun* run : runs_) c_.memMgr.Release(run);
        runs_.clear();
        return beyond && !growsPastTail_ ? kErrNoImageSpace : kErrSuccess;
    }

    // The file keeps at least its length up to the end of the held sectors.
    uint32_t FileEnd() const { return end_; }

    // The file ended where the opened volume ended and no partition table
    // names anything else in it: nothing outside the volume needs the old
    // length, so the file may end where the new volume ends.
    bool FileIsTheVolume() const { return fileIsTheVolume_; }

    // After the layout of a volume that grows past the file's end: sectors
    // for the GUID partition table's backup after the last used one, so that
    // it ends the grown file. finalSectors grows by them.
    int PlaceGptBackup(uint32_t& finalSectors) {
        if (gpt_ != volumefs::GptState::Sound || finalSectors <= end_ || c_.sectorSize % volumefs::kGptBlockSize != 0)
            return kErrSuccess;
        const uint64_t bytes = volumefs::GptBackupBlocks(gptTables_) * volumefs::kGptBlockSize;
        auto sectors = static_cast<uint32_t>((bytes + c_.sectorSize - 1) / c_.sectorSize);
        // Partitions that grow keep the 4 KiB alignment of their ends.
        for (int pad = 0; pad < kGptGrowthAlignBlocks; ++pad) {
            if (uint64_t{finalSectors + sectors - end_} * c_.sectorSize / volumefs::kGptBlockSize % kGptGrowthAlignBlocks == 0)
                break;
            ++sectors;
        }
        if (c_.memMgr.ClaimAt(nullptr, finalSectors, sectors, true) != 0) return kErrNoImageSpace;
        finalSectors += sectors;
        gptEnd_ = finalSectors;
        return kErrSuccess;
    }

    // Writes the primary header and entries and the backup copy for the
    // grown file.
    int MoveGpt(CorvinOuputControl& out) {
        if (gptEnd_ == 0) return kErrSuccess;
        const uint64_t sectorSize = c_.sectorSize;
        const uint64_t blocksPerSector = sectorSize / volumefs::kGptBlockSize;
        volumefs::GptRewrite tables;
        if (!volumefs::GrowGptTables(gptTables_, gptGrowing_, uint64_t{gptEnd_} * blocksPerSector, tables))
            return kErrNoImageSpace;
        const uint64_t block = volumefs::kGptBlockSize;
        const uint64_t newBlocks = uint64_t{gptEnd_} * blocksPerSector;
        if (out.WriteAt64(tables.primaryHeader.data(), volumefs::kGptPrimaryHeaderByte, block) != 0 ||
            out.WriteAt64(tables.entries.data(), gptTables_.entriesLba * block, tables.entries.size()) != 0 ||
            out.WriteAt64(tables.entries.data(), tables.backupEntriesLba * block, tables.entries.size()) != 0 ||
            out.WriteAt64(tables.backupHeader.data(), (newBlocks - 1) * block, block) != 0)
            return kErrFailed;
        if (int rc = BlankOldBackup(out, tables.backupEntriesLba * block)) return rc;
        if (mbr_.size() == volumefs::kMbrSize &&
            volumefs::GrowProtectiveMbr(mbr_, gptTables_.backupLba + 1, newBlocks))
            return out.WriteAt64(mbr_.data(), 0, mbr_.size()) == 0 ? kErrSuccess : kErrFailed;
        return kErrSuccess;
    }

    // After growth: MBR partitions that covered the whole old volume cover
    // the new one (the system area is the update's to write).
    int GrowPartitions(CorvinOuputControl& out, uint32_t newEnd) {
        if (mbr_.size() != volumefs::kMbrSize || newEnd <= end_) return kErrSuccess;
        const uint64_t sectorSize = c_.sectorSize;
        if (!volumefs::GrowMbrPartitions(mbr_, kFirstDescriptorSector * sectorSize, uint64_t{c_.volumeSpaceSize} * sectorSize,
                                         uint64_t{newEnd} * sectorSize))
            return kErrSuccess;
        return out.WriteAt64(mbr_.data(), 0, mbr_.size()) == 0 ? kErrSuccess : kErrFailed;
    }

private:
    // The backup copy that stood before the move: a reader that finds a
    // second backup header (and its entries) would take a stale table. Its
    // blocks were held from the layout, so nothing else lies there.
    int BlankOldBackup(CorvinOuputControl& out, uint64_t newBackupStart) {
        if (!hasOldBackup_ || oldBackup_.headerByte >= newBackupStart) return kErrSuccess;
        const uint64_t entriesEnd = std::min(oldBackup_.entriesEnd, newBackupStart);
        const uint64_t entriesStart = std::min(oldBackup_.entriesStart, entriesEnd);
        const std::vector<uint8_t> zeros(volumefs::kGptBlockSize, 0);
        if (out.WriteAt64(zeros.data(), oldBackup_.headerByte, zeros.size()) != 0) return kErrFailed;
        for (uint64_t at = entriesStart; at < entriesEnd; at += zeros.size())
            if (out.WriteAt64(zeros.data(), at, std::min<uint64_t>(zeros.size(), entriesEnd - at)) != 0) return kErrFailed;
        return kErrSuccess;
    }

    // Whether a partition that holds the volume's start reaches every sector
    // of the old volume that is in use: past its end lie only free sectors
    // and the table's own backup.
    bool CoversVolume(const volumefs::GptPartition& partition, CorvinFile& file) {
        volumefs::GptBackup backup;
        const bool hasBackup = volumefs::FindGptBackup(volumefs::CorvinFileReader(&file), backup);
        const uint64_t sectorSize = c_.sectorSize;
        const uint64_t backupFirst = hasBackup ? backup.entriesStart / sectorSize : UINT64_MAX;
        const uint64_t backupEnd = hasBackup ? (backup.headerByte + volumefs::kGptBlockSize + sectorSize - 1) / sectorSize : 0;
        uint64_t at = ((partition.lastLba + 1) * volumefs::kGptBlockSize + sectorSize - 1) / sectorSize;
        while (at < c_.volumeSpaceSize) {
            if (const SectorRun* free = c_.memMgr.FindFreeRun(static_cast<uint32_t>(at))) at = free->End();
            else if (at >= backupFirst && at < backupEnd) at = backupEnd;
            else return false;
        }
        return true;
    }

    // Holds the free sectors of [from, to).
    int HoldFree(uint32_t from, uint32_t to) {
        for (uint64_t at = from; at < to;) {
            const SectorRun* free = c_.memMgr.FindFreeRun(static_cast<uint32_t>(at));
            const SectorRun* used = free ? nullptr : c_.memMgr.FindUsedRun(static_cast<uint32_t>(at));
            const uint64_t next = std::min<uint64_t>(to, free ? free->End() : used ? used->End() : at + 1);
            if (free) {
                SectorRun* run = nullptr;
                if (c_.memMgr.ClaimAt(&run, static_cast<uint32_t>(at), static_cast<uint32_t>(next - at), true) != 0)
                    return kErrNoImageSpace;
                runs_.push_back(run);
            }
            at = next;
        }
        return kErrSuccess;
    }

    QuarnellControl& c_;
    std::vector<SectorRun*> runs_;
    uint32_t end_ = 0;
    bool growsPastTail_ = false;
    bool fileIsTheVolume_ = false;
    std::vector<uint8_t> mbr_;
    volumefs::GptState gpt_ = volumefs::GptState::None;
    volumefs::GptTables gptTables_;
    volumefs::GptBackup oldBackup_;
    bool hasOldBackup_ = false;
    std::vector<uint32_t> gptGrowing_;  // entries that covered the old volume
    uint32_t gptEnd_ = 0;  // sectors of the grown file whose end the backup table takes
};

struct IsoLayout {
    uint8_t isoRoot[kRootRecordSize] = {};
    uint8_t jolietRoot[kRootRecordSize] = {};
    isowrite::DescriptorLayout iso, joliet;
    std::vector<uint8_t> bootRecord;
};

int WriteIsoSection(QuarnellControl& c, CorvinOuputControl& out, IsoLayout& layout) {
    out.AddProgress(kFirstDescriptorSector);
    if (int rc = c.root->WriteIso(&out, layout.isoRoot, c.jolietOn ? layout.jolietRoot : nullptr)) return rc;
    out.ReportNode(nullptr);
    if (int rc = isowrite::WritePathTables(out, c.memMgr, c.sectorSize, out.isoPathLevels, layout.iso))
        return rc;
    if (c.jolietOn) {
        if (int rc = isowrite::WritePathTables(out, c.memMgr, c.sectorSize, out.jolietPathLevels, layout.joliet))
            return rc;
    }
    if (c.IsBootable()) {
        layout.bootRecord.assign(c.sectorSize, 0);
        if (int rc = c.WriteBootRecord(&out, layout.bootRecord.data())) return rc;
    }
    return kErrSuccess;
}

int WriteDescriptorSet(QuarnellControl& c, CorvinOuputControl& out, IsoLayout& layout, uint32_t finalSectors,
                       const VolumeIdOptions& options, bool enhanced) {
    const uint32_t sectorSize = c.sectorSize;
    const isowrite::IsoDateTime now = isowrite::CurrentUtcDateTime();
    std::vector<uint8_t> area(size_t(IsoDescriptors(c, enhanced)) * sectorSize, 0);
    uint8_t* next = area.data();

    layout.iso.volumeSectors = layout.joliet.volumeSectors = finalSectors;
    layout.iso.sectorSize = layout.joliet.sectorSize = sectorSize;
    layout.iso.rootRecord = layout.isoRoot;
    layout.joliet.rootRecord = layout.jolietRoot;

    isowrite::BuildPrimaryDescriptor(next, c.volumeLabel, c.pvdTexts, now);
    isowrite::FillDescriptorLayout(next, layout.iso);
    // What the update does not change of the descriptor it replaces stays:
    // its application-use area (a CD-ROM XA volume's mark).
    if (c.pvdSector != 0) {
        std::vector<uint8_t> replaced(sectorSize);
        if (const int rc = c.ReadSectorsTo(c.pvdSector, 1, replaced.data()); rc != 0) return rc;
        if (replaced[0] == kPrimaryType && std::memcmp(replaced.data() + 1, kStandardId, 5) == 0)
            isowrite::KeepApplicationUse(next, replaced.data());
    }
    if (c.pspOn) isowrite::ApplyPspFields(next);
    CorrectVolumeSerial(next, sectorSize, options.correctPvdSerial, options.keepPvdSerial, c.pvdSerial,
                        options.pvdSerial);
    const uint8_t* primary = next;
    next += sectorSize;
    if (!layout.bootRecord.empty()) {
        std::memcpy(next, layout.bootRecord.data(), sectorSize);
        next += sectorSize;
    }
    if (enhanced) {
        std::memcpy(next, primary, sectorSize);
        next[0] = kSupplementaryType;
        next[kDescriptorVersionByte] = kEnhancedVersion;
        next[kFileStructureVersionByte] = kEnhancedVersion;
        next += sectorSize;
    }
    if (c.jolietOn) {
        isowrite::BuildJolietDescriptor(next, c.volumeLabel, c.jolietTexts, now);
        isowrite::FillDescriptorLayout(next, layout.joliet);
        CorrectVolumeSerial(next, sectorSize, options.correctSvdSerial, options.keepSvdSerial, c.svdSerial,
                            options.svdSerial);
        next += sectorSize;
    }
    isowrite::BuildTerminatorDescriptor(next);
    if (c.pspOn) {
        // Fill sectors, checked like every other write.
        const std::vector<uint8_t> spaces(size_t(isowrite::kPspSpaceSectors) * sectorSize, ' ');
        if (out.WriteAt64(spaces.data(), uint64_t(isowrite::kPspSpaceFirstSector) * sectorSize, spaces.size()) != 0) return kErrFailed;
    }
    return out.WriteAt64(area.data(), uint64_t(kFirstDescriptorSector) * sectorSize, area.size()) == 0
               ? kErrSuccess
               : kErrFailed;
}

// An image opened as Xbox holds no ISO 9660 descriptors to keep: the whole
// area from sector 16 is claimed, what lies there moved first.
int UpdateXboxVolume(QuarnellControl& c, InPlaceUpdateSession& session, CorvinOuputControl& out, RelocationIo& io) {
    for (const XboxFixedRange& range : kXboxFixedRanges)
        if (int rc = ReserveRange(c, io, range.start, range.count)) return rc;
    uint32_t finalSectors = 0;
    if (int rc = WriteXboxVolume(out, c.memMgr, finalSectors)) return rc;
    out.ReportObject();
    out.ReportComputingCrc();
    return session.Commit(finalSectors);
}

// With ISO 9660 switched off, the opened image's volume descriptors that no
// new structure took are zeroed: they would lead readers to a tree whose
// sectors this save reuses.
int ClearIsoDescriptors(QuarnellControl& c, RelocationIo& io, uint32_t present) {
    if (c.iso9660On) return kErrSuccess;
    std::vector<uint8_t> sector(c.sectorSize);
    const std::vector<uint8_t> zeros(c.sectorSize, 0);
    for (uint32_t at = kFirstDescriptorSector + (c.udfOn ? kUdfDescriptors : 0); at < kFirstDescriptorSector + present;
         ++at) {
        if (int rc = io.ReadSectors(at, 1, sector.data())) return rc;
        if (std::memcmp(&sector[kStandardIdByte], kStandardId, sizeof kStandardId - 1) != 0) continue;
        if (int rc = io.WriteAt(zeros.data(), uint64_t(at) * c.sectorSize, zeros.size())) return rc;
    }
    return kErrSuccess;
}

// Sectors the image file holds now.
uint32_t SectorsOnDisk(QuarnellControl& c, CorvinFile& file) {
    if (file.Seek(0, 0, 2) != 0) return 0;
    const uint64_t sectors = file.Tell() / c.sectorSize;
    file.Seek(0, 0, 0);
    return static_cast<uint32_t>(std::min<uint64_t>(sectors, UINT32_MAX));
}

int RunUpdate(QuarnellControl& c, InPlaceUpdateSession& session, CorvinOuputControl& out,
              const VolumeIdOptions& options) {
    ImageFileRelocationIo io(session.Writer(), c.sectorSize);
    // The old Apple volume's headers and map go first, while the sectors
    // they lie in are still free: a new one is written from scratch, and
    // with none switched on no reader may find one describing reused sectors.
    if (int rc = hfsinplace::ClearOldAppleVolume(c, io, hfsinplace::FindOldAppleVolume(c, io))) return rc;
    SectorsPastTheVolume tail(c);
    if (int rc = tail.Hold(*session.Writer())) return rc;
    if (c.xboxOn) return UpdateXboxVolume(c, session, out, io);
    const bool enhanced = HasEnhancedDescriptor(c);
    const uint32_t needed = NeededDescriptors(c, enhanced);
    const uint32_t present = PresentDescriptors(c);
    if (needed > present)
        if (int rc = ReserveRange(c, io, kFirstDescriptorSector + present, needed - present)) return rc;
    // A writable volume keeps its partition and sequences, so its anchors stay
    // as they are; any other is replaced, anchors included.
    const udfwrite::UdfKeptVolume kept = udfinplace::KeptVolumeFor(c);
    udfinplace::PartitionHold partition(c, kept);
    udfinplace::AnchorPlan anchors;
    anchors.udfOn = c.udfOn;
    if (c.udfOn && !kept.on) {
        // A sector that stays taken gets no anchor; the end of the image has them.
        anchors.claims.at256 = udfinplace::ClaimAnchorSector(c, io, udfwrite::kUdfFirstAnchorSector);
        anchors.claims.at512 = udfinplace::ClaimAnchorSector(c, io, udfwrite::kUdfSecondAnchorSector);
    }
    if (int rc = udfinplace::ClearRecognitionArea(c, io, kFirstDescriptorSector + present,
                                                  kFirstDescriptorSector + std::max(present, needed)))
        return rc;
    if (int rc = partition.Hold(SectorsOnDisk(c, *session.Writer()))) return rc;
    if (int rc = udfinplace::MakeUdfFilesContiguous(c, io)) return rc;
    if (int rc = hfsinplace::MakeHfsForksContiguous(c, io)) return rc;

    IsoLayout layout;
    if (c.iso9660On)
        if (int rc = WriteIsoSection(c, out, layout)) return rc;
    if (c.udfOn) {
        udfwrite::UdfSectionOptions udf;
        udf.recognitionSector = kFirstDescriptorSector + IsoDescriptors(c, enhanced);
        udf.anchors = anchors.claims;
        udf.keptData = udfinplace::KeptFileData;
        udf.kept = kept;
        udfwrite::UdfSectionResult written;
        if (int rc = udfwrite::WriteUdfVolume(c, out, udf, &written)) return rc;
        anchors.endAnchors = written.endAnchors;
        anchors.endAnchorCount = udfwrite::kUdfEndAnchorCount;
    }
    if (int rc = WriteHFSSection(c, out)) return rc;
    if (int rc = partition.Check()) return rc;
    if (int rc = ClearIsoDescriptors(c, io, present)) return rc;
    // Only an image that is its ISO 9660 volume alone gives up its tail. The
    // anchors of a UDF volume may lie at the file's end whatever the ISO 9660
    // volume's size says, but only a kept one still needs them there: a
    // rewritten volume ends in anchors of its own. An Apple volume's
    // structures may lie there too.
    const bool cut = tail.FileIsTheVolume() && c.iso9660On && !kept.on && !c.hfsOn && !c.hfsFound && !c.hfsPlusOn &&
                     !c.hfsPlusFound && !c.hfsMapWithoutVolume;
    if (c.udfOn || c.udfFound) {
        if (int rc = udfinplace::ClearStaleDescriptors(c, io)) return rc;
        // Before the sectors held past the old volume are given back: they
        // are not the update's to clear.
        uint32_t usedEnd = 0;
        if (c.memMgr.GetUsedEnd(&usedEnd) != 0) return kErrFailed;
        const uint32_t onDisk = SectorsOnDisk(c, *session.Writer());
        const uint32_t fileEnd = cut && !session.KeepsLength() ? std::min(usedEnd, onDisk) : onDisk;
        if (int rc = udfinplace::ClearFreedTail(c, io, anchors, fileEnd)) return rc;
    }
    if (int rc = tail.Release()) return rc;
    uint32_t finalSectors = 0;
    if (c.memMgr.GetUsedEnd(&finalSectors) != 0) return kErrFailed;
    if (int rc = tail.PlaceGptBackup(finalSectors)) return rc;
    if (c.iso9660On)
        if (int rc = WriteDescriptorSet(c, out, layout, finalSectors, options, enhanced)) return rc;
    if (int rc = volumefs::BlankChecksumTags(c, out)) return rc;
    if (int rc = tail.GrowPartitions(out, finalSectors)) return rc;
    if (int rc = tail.MoveGpt(out)) return rc;
    const uint32_t fileSectors = cut ? finalSectors : std::max(finalSectors, tail.FileEnd());
    anchors.volumeSectors = finalSectors;
    anchors.sectorsOnDisk = SectorsOnDisk(c, *session.Writer());
    anchors.fileSectors = session.KeepsLength() ? std::max(fileSectors, anchors.sectorsOnDisk) : fileSectors;
    if ((c.udfOn || c.udfFound) && !kept.on)
        if (int rc = udfinplace::SettleAnchors(c, io, anchors)) return rc;
    // Over everything else the update wrote.
    if (int rc = sessionsums::RewriteChecksumArray(c, io)) return rc;
    out.ReportObject();
    out.ReportComputingCrc();
    return session.Commit(fileSectors);
}

}  // namespace

int QuarnellControl::UpdateImage(SaveProgressCallback callback, void* user) {
    ClearLastSystemError();
    return UpdateImageInPlace(this, callback, user, &volumeIdOptions, nullptr);
}

void CorrectVolumeSerial(uint8_t* descriptor, uint32_t sectorSize, bool correct, bool keep, uint32_t openedSerial,
                         uint32_t optionSerial) {
    if (!correct) return;
    if (keep) {
        if (openedSerial != 0) FixChecksum32(descriptor, sectorSize, openedSerial);
        return;
    }
    FixChecksum32(descriptor, sectorSize, optionSerial);
}

int UpdateImageInPlace(QuarnellControl* control, SaveProgressCallback callback, void* user,
                       const VolumeIdOptions* options, const InPlaceUpdateHooks* hooks) {
    if (!control || control->IsNewDocument()) return kErrFailed;
    QuarnellControl& c = *control;
    if (!c.modified) return kErrSuccess;
    // Folders removed before the save give their sectors back on threads of
    // their own; the layout starts once they have, or where new data and
    // directories go would depend on how far those threads got.
    c.DrainBackgroundWork();
    if (!c.HasImage() || c.imagePath.TextLength() == 0) return kErrNoFileOpened;
    if (int rc = c.FileSystems().CheckInPlaceRewritable()) return rc;
    if (!udfinplace::CanRewriteUdf(c)) return kErrUdfBlockSizeInPlace;
    if (c.bootRecordUnkept) return kErrBootRecordNotKept;
    if (int rc = udflarge::CheckRecordableSizes(c, true)) return rc;
    // A boot image chosen from a host file is copied by the boot step; the
    // same code as that step's open failure, but before the first write.
    if (c.bootImagePath.TextLength() > 0 && ::access(c.bootImagePath.Text(), R_OK) != 0) return kErrNotImageFile;
    if (isowrite::CountDirectories(c.root, isowrite::kMaxPathTableRecords) > isowrite::kMaxPathTableRecords)
        return kErrNoImageSpace;

    const VolumeIdOptions noCorrection{};
    const VolumeIdOptions& serials = options ? *options : noCorrection;
    const uint32_t jolietBefore = c.jolietOn;
    // Refusals follow the volumes the save will write, before the file is touched.
    c.EditFileSystems().NormalizeForSave();
    if (int rc = hfsinplace::CheckHfsInPlace(c, c.imageFile)) return rc;
    InPlaceUpdateSession session(&c, hooks);
    if (int rc = session.Begin()) return rc;
    c.jolietOn = c.jolietWanted;
    c.EditFileSystems().NormalizeForSave();

    CorvinOuputControl out(&c, callback, user);
    TakeImageOutputSettings(c, out);
    // The root keeps its pointer to the checksum array this update rewrites
    // (only an ISO 9660 tree carries it).
    c.checksumArray.rewriting = c.checksumArray.found && c.iso9660On;
    const int result = RunUpdate(c, session, out, serials);
    c.checksumArray.rewriting = false;
    if (result != kErrSuccess) {
        // Read before the rollback opens the file again.
        const int refusal = session.WriteRefusal();
        // The file gets its old bytes back. The document's nodes may already
        // point at places this attempt chose, so callers open the file again,
        // as they do after success. A rollback that failed is the worse news.
        const int undone = session.Abort();
        c.jolietOn = jolietBefore;
        if (undone != kErrSuccess) return undone;
        if (refusal == kErrSuccess) return result;
        // The container's own reason: no system error stands behind it.
        c.ClearLastSystemError();
        return refusal;
    }
    return result;
}
