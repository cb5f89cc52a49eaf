// Save-as: lays the whole in-memory image out afresh and writes it into a new
// ISO (2048-byte sectors) or BIN (2352-byte raw sectors) file. The same
// sequence lays a burn's stream out (optical/stream_layout.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "containers/bin_file.h"
#include "byteio/sector_geometry.h"
#include "containers/iso_file.h"
#include "byteio/engine_error.h"
#include "byteio/fd_copy.h"
#include "imagemodel/udf_large_files.h"
#include "imagemodel/image_output_settings.h"
#include "imagemodel/hfs_tree_writer.h"
#include "imagemodel/mem_mgr.h"
#include "imagemodel/new_image_layout.h"
#include "imagemodel/node_object.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/output_control.h"
#include "byteio/staged_file.h"
#include "imagemodel/quarnell_control.h"
#include "imagemodel/udf_tree_writer.h"
#include "volumefs/descriptor_write.h"
#include "volumefs/free_space.h"
#include "imagemodel/iso_section_write.h"
#include "volumefs/iso_layout.h"
#include "imagemodel/write_behind.h"
#include "imagemodel/xbox_writer.h"

namespace {

// PVD, boot record, Joliet SVD, terminator.
constexpr uint32_t kDescriptorAreaSectors = 4;
// Without ISO 9660 the UDF recognition sequence has this area to itself.
constexpr uint32_t kUdfOnlyDescriptorSectors = 8;
constexpr size_t kCopyChunk = 1u << 20;

bool EndsWithIsoExtension(const char* path) {
    const char* dot = std::strrchr(path, '.');
    return dot && strcasecmp(dot + 1, "iso") == 0;
}

// The switches of a later format: this writer does not write them yet, and a
// partial image would pass for a whole one.
bool HasUnwrittenSections(const QuarnellControl& c) { return !c.FileSystems().NewImageWritesAllOn(); }

// The quick copy gives the same bytes as a full write only when nothing about
// the output would differ from the opened file.
bool QuickCopyIsExact(const QuarnellControl& c, bool binOutput) {
    return !c.IsNewDocument() && !c.modified && EndsWithIsoExtension(c.imagePath.Data()) && !binOutput &&
           c.jolietWanted == c.jolietOn && c.FileSystems().WritesAsFound();
}
bool QuickCopyIsExact(const QuarnellControl& c) { return QuickCopyIsExact(c, c.binOutput); }

// The output would overwrite the opened image while it is being read.
bool IsOpenedImageFile(const QuarnellControl& c, const char* path) {
    if (c.IsNewDocument() || !c.imagePath.Data()) return false;
    struct stat a{}, b{};
    return ::stat(path, &a) == 0 && ::stat(c.imagePath.Data(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// Folders nested deeper than this are not searched for host files.
constexpr int kMaxSourceCheckDepth = 1024;

bool IsSameFile(const char* path, const struct stat& target) {
    struct stat st{};
    return path && *path && ::stat(path, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
}

bool TreeReadsFrom(const QuarnellNodeObject* node, const struct stat& target, int depth) {
    if (node->IsFile())
        return (node->flags & kNodeNew) && !(node->flags & kNodeProvider) && IsSameFile(node->hostPath.Data(), target);
    if (!node->IsDirectory() || depth >= kMaxSourceCheckDepth) return false;
    for (const QuarnellNodeObject* child : static_cast<const QuarnellNodeTree*>(node)->children)
        if (child && TreeReadsFrom(child, target, depth + 1)) return true;
    return false;
}

// The output is a host file the image takes data from: creating it would
// empty that file before its data were read.
bool IsSourceFile(const QuarnellControl& c, const char* path) {
    struct stat target{};
    if (::stat(path, &target) != 0) return false;
    return IsSameFile(c.bootImagePath.Data(), target) || (c.root && TreeReadsFrom(c.root, target, 0));
}

int CopyWholeFile(const char* from, const char* to) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return kErrOpenFile;
    struct stat inInfo{}, outInfo{};
    if (::fstat(in, &inInfo) != 0) {
        ::close(in);
        return kErrOpenFile;
    }
    // Never copy a file onto itself: truncating the target would destroy it.
    if (::stat(to, &outInfo) == 0 && outInfo.st_dev == inInfo.st_dev && outInfo.st_ino == inInfo.st_ino) {
        ::close(in);
        return kErrCreateFile;
    }
    int out = ::open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return kErrCreateFile;
    }
    int rc = CopyFileBytes(in, out) ? kErrSuccess : kErrWriteFile;
    ::close(in);
    if (::close(out) != 0 && rc == kErrSuccess) rc = kErrWriteFile;
    return rc;
}

// Everything that lives only for one write.
struct WriteSession {
    QuarnellControl& control;
    std::unique_ptr<QuarnellMemMgr> allocator;
    std::unique_ptr<CorvinOuputControl> output;
    std::unique_ptr<CorvinFile> file;
    int directFd = -1;
    std::unique_ptr<WriteBehind> writeBehind;

    ~WriteSession() {
        if (file) file->Close();
        if (directFd >= 0) ::close(directFd);
    }
};

// A copy of a CD-ROM XA volume whose records keep their XA fields keeps the
// volume's mark.
int KeepCdXaMark(QuarnellControl& c, uint8_t* pvd) {
    if (c.IsNewDocument() || c.pvdSector == 0 || c.sectorSize < kUserDataSize || !c.root || !AnyNodeHasXa(c.root))
        return kErrSuccess;
    std::vector<uint8_t> opened(c.sectorSize);
    if (const int rc = c.ReadSectorsTo(c.pvdSector, 1, opened.data()); rc != 0) return rc;
    if (isowrite::HasCdXaMark(opened.data())) isowrite::PutCdXaMark(pvd);
    return kErrSuccess;
}

int WriteDescriptors(QuarnellControl& c, CorvinOuputControl& out, uint32_t base, uint32_t finalSectors,
                     const isowrite::DescriptorLayout& iso, const isowrite::DescriptorLayout& joliet,
                     const uint8_t* bootRecord) {
    const isowrite::IsoDateTime now = isowrite::CurrentUtcDateTime();
    std::vector<uint8_t> area(size_t(kDescriptorAreaSectors) * kUserDataSize, 0);
    uint8_t* next = area.data();
    isowrite::BuildPrimaryDescriptor(next, c.volumeLabel, c.pvdTexts, now);
    isowrite::FillDescriptorLayout(next, iso);
    if (int rc = KeepCdXaMark(c, next)) return rc;
    if (c.pspOn) isowrite::ApplyPspFields(next);
    next += kUserDataSize;
    if (bootRecord) {
        std::memcpy(next, bootRecord, kUserDataSize);
        next += kUserDataSize;
    }
    if (c.jolietOn) {
        isowrite::BuildJolietDescriptor(next, c.volumeLabel, c.jolietTexts, now);
        isowrite::FillDescriptorLayout(next, joliet);
        next += kUserDataSize;
    }
    isowrite::BuildTerminatorDescriptor(next);
    next += kUserDataSize;
    c.writtenSectors = finalSectors;
    if (c.pspOn) {
        // Fill sectors, checked like every other write.
        const std::vector<uint8_t> spaces(size_t(isowrite::kPspSpaceSectors) * kUserDataSize, ' ');
        const uint64_t at = uint64_t(base + isowrite::kPspSpaceFirstSector) * kUserDataSize;
        if (out.WriteAt64(spaces.data(), at, spaces.size()) != 0) return kErrFailed;
    }
    // With UDF the recognition sequence follows the terminator at once.
    const size_t bytes = c.udfOn ? size_t(next - area.data()) : area.size();
    return out.WriteAt64(area.data(), uint64_t(base + kFirstDescriptorSector) * kUserDataSize, bytes) == 0
               ? kErrSuccess
               : kErrFailed;
}

// Zero-fills what was claimed but never written at the end of the image, so
// both output classes hold exactly the final size.
int FillTail(CorvinOuputControl& out, uint64_t highWater, uint64_t finalBytes) {
    std::vector<uint8_t> zeros(kCopyChunk, 0);
    while (highWater < finalBytes) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(zeros.size(), finalBytes - highWater));
        if (out.WriteAt64(zeros.data(), highWater, piece) != 0) return kErrFailed;
        highWater += piece;
    }
    return kErrSuccess;
}

// The end of every layout: the image made whole to its final size.
int FinishLayout(QuarnellControl& c, CorvinOuputControl& out, uint32_t finalSectors, uint32_t* endSector) {
    // A stream reads claimed blocks that hold nothing as zeros.
    if (!out.stream)
        if (int rc = FillTail(out, out.highWater, uint64_t(finalSectors) * kUserDataSize)) return rc;

    // The estimate the progress counts against is reached when the image is whole.
    if (out.written < c.imageSectors) out.AddProgress(c.imageSectors - out.written);
    if (!out.stream) out.ReportObject();
    out.ReportComputingCrc();
    if (out.placementFlag) out.Notify(kSaveLayoutEnd, 0, 0);
    if (endSector) *endSector = finalSectors;
    return kErrSuccess;
}

// The ISO 9660 descriptors written from sector 16: PVD, boot record, Joliet
// SVD, terminator; none without ISO 9660.
uint32_t IsoDescriptorCount(const QuarnellControl& c) {
    if (!c.iso9660On) return 0;
    return 2 + (c.IsBootable() ? 1 : 0) + (c.jolietOn ? 1 : 0);
}

uint32_t DescriptorAreaSectors(const QuarnellControl& c) {
    if (!c.udfOn) return kDescriptorAreaSectors;
    if (!c.iso9660On) return kUdfOnlyDescriptorSectors;
    // The recognition sequence, then the file set descriptor.
    return IsoDescriptorCount(c) + udfwrite::kUdfRecognitionSectors + 1;
}

}  // namespace

// One sequence for both sinks: WriteImage's file and the stream buffer. Every
// place comes from mm, so both lay out the same bytes at the same places.
int LayOutAndWrite(QuarnellControl& c, CorvinOuputControl& out, QuarnellMemMgr& mm, uint32_t base,
                   uint32_t* endSector) {
    out.firstSector = base;
    // A session appended to a disc takes nothing of the sessions before it.
    if (base && mm.ClaimAt(nullptr, 0, base, false) != 0) return kErrNoImageSpace;
    if (mm.ClaimAt(nullptr, base, kFirstDescriptorSector, false) != 0) return kErrNoImageSpace;
    out.AddProgress(kFirstDescriptorSector);
    const uint32_t descriptorArea = c.xboxOn ? volumefs::kXboxDescriptorArea : DescriptorAreaSectors(c);
    if (mm.ClaimAt(nullptr, base + kFirstDescriptorSector, descriptorArea, false) != 0) return kErrNoImageSpace;

    if (out.Notify(kSaveLayoutStart, 0, 0) == kSaveLayoutAccepted) out.placementFlag = 1;
    udfwrite::UdfAnchorClaims udfAnchors;
    if (c.udfOn) udfAnchors = udfwrite::ClaimUdfAnchorSectors(mm, base);

    uint32_t finalSectors = 0;
    if (c.xboxOn) {
        // An Xbox volume is a disc's only one: it starts at sector 0.
        if (base != 0) return kErrFailed;
        if (int rc = WriteXboxVolume(out, mm, finalSectors)) return rc;
        return FinishLayout(c, out, finalSectors, endSector);
    }

    uint8_t isoRoot[volumefs::kIsoRootRecordSize] = {}, jolietRoot[volumefs::kIsoRootRecordSize] = {};
    isowrite::DescriptorLayout iso, joliet;
    std::vector<uint8_t> bootRecord;
    if (c.iso9660On) {
        if (int rc = c.root->WriteIso(&out, isoRoot, c.jolietOn ? jolietRoot : nullptr)) return rc;

        out.ReportNode(nullptr);
        if (int rc = isowrite::WritePathTables(out, mm, kUserDataSize, out.isoPathLevels, iso)) return rc;
        if (c.jolietOn)
            if (int rc = isowrite::WritePathTables(out, mm, kUserDataSize, out.jolietPathLevels, joliet)) return rc;
        if (c.IsBootable()) {
            bootRecord.assign(kUserDataSize, 0);
            if (int rc = out.stream ? c.StreamBootRecord(&out, bootRecord.data())
                                    : c.WriteBootRecord(&out, bootRecord.data()))
                return rc;
        }
    }

    if (c.udfOn) {
        udfwrite::UdfSectionOptions udf;
        udf.sessionStart = base;
        udf.recognitionSector = base + kFirstDescriptorSector + IsoDescriptorCount(c);
        // The descriptor area's sector behind the recognition sequence. A
        // session appended to a disc keeps its partition from sector 16, so
        // that the earlier sessions' files it names lie inside it.
        if (base == 0) udf.fileSetSector = udf.recognitionSector + udfwrite::kUdfRecognitionSectors;
        udf.anchors = udfAnchors;
        if (int rc = udfwrite::WriteUdfVolume(c, out, udf)) return rc;
    }
    if (int rc = WriteHFSSection(c, out, base)) return rc;

    if (mm.GetUsedEnd(&finalSectors) != 0) return kErrFailed;
    iso.volumeSectors = joliet.volumeSectors = finalSectors;
    iso.rootRecord = isoRoot;
    joliet.rootRecord = jolietRoot;
    if (c.iso9660On)
        if (int rc = WriteDescriptors(c, out, base, finalSectors, iso, joliet,
                                      bootRecord.empty() ? nullptr : bootRecord.data()))
            return rc;
    return FinishLayout(c, out, finalSectors, endSector);
}

void PrepareNewImageOutput(QuarnellControl& c, CorvinOuputControl& out, bool fromSectorZero) {
    c.EditFileSystems().NormalizeForSave();
    out.newImage = fromSectorZero ? 1 : 0;
    TakeImageOutputSettings(c, out);
}

int CheckNewImageLayout(QuarnellControl& c) {
    if (HasUnwrittenSections(c)) return kErrFailed;
    if (int rc = udflarge::CheckRecordableSizes(c, false)) return rc;
    if (c.iso9660On &&
        isowrite::CountDirectories(c.root, isowrite::kMaxPathTableRecords) > isowrite::kMaxPathTableRecords)
        return kErrNoImageSpace;
    return kErrSuccess;
}

namespace {

int WriteNewImage(QuarnellControl& c, const char* path, SaveProgressCallback callback, void* user);

}  // namespace

namespace {

// staged: the output goes to a temporary name first, so the opened image
// may be the target; written in place, it never may.
int CheckImageTarget(QuarnellControl& c, const char* path, bool staged) {
    // Folders removed before the save give their sectors back on threads of
    // their own and read the control as they go: the size the target must
    // hold, and the layout, are taken once they are done.
    c.DrainBackgroundWork();
    if (!c.HasImage() || !path || !*path) return kErrNoFileOpened;
    if ((!staged && IsOpenedImageFile(c, path)) || IsSourceFile(c, path)) return kErrCreateFile;
    // A file no new image can record is the reason to give, whatever room
    // the target's disk has.
    if (!QuickCopyIsExact(c))
        if (int rc = udflarge::CheckRecordableSizes(c, false)) return rc;
    if (int rc = CheckDiskFreeSpace(path, uint64_t(c.imageSectors) * c.sectorSize)) return rc;
    return PrepareHFSSave(c);
}

// The layout into `temp`, which exists and is the writer's own.
int WriteImageContent(QuarnellControl& c, const char* temp, SaveProgressCallback callback, void* user) {
    int rc;
    if (QuickCopyIsExact(c)) {
        CorvinOuputControl progress(&c, callback, user);
        progress.AddProgress(c.imageSectors);
        rc = CopyWholeFile(c.imagePath.Data(), temp);
    } else {
        if (int check = CheckNewImageLayout(c)) return check;
        c.jolietOn = c.jolietWanted;
        rc = WriteNewImage(c, temp, callback, user);
    }
    // A cancel after the writers' last look at it still keeps the new file
    // from taking the target's name.
    if (rc == kErrSuccess && c.cancelRequested) rc = kErrFailed;
    return rc;
}

}  // namespace

int QuarnellControl::WriteImage(const char* path, SaveProgressCallback callback, void* user) {
    ClearLastSystemError();
    // The opened image itself may be the target: the new image is staged
    // beside it and takes its name only when whole, after the last read.
    if (int rc = CheckImageTarget(*this, path, true)) return rc;
    // The image is written under a temporary name beside the target and
    // takes the target's name only when whole: a failed or interrupted write
    // leaves no half image where the next run looks for one, and a file that
    // stood there before stays as it was.
    StagedFile staged(path);
    if (!staged.Prepare()) {
        lastSystemError = staged.PrepareErrno();
        // The link not followed is told by name.
        lastFailedHostPath = staged.RefusedLink();
        return staged.PrepareError() == kErrTempNameTooLong || staged.PrepareError() == kErrTargetLink
                   ? staged.PrepareError()
                   : kErrNoFileOpened;
    }
    int rc = WriteImageContent(*this, staged.DescriptorPath().c_str(), callback, user);
    if (rc == kErrSuccess) {
        rc = staged.Commit();
        if (rc != kErrSuccess) NoteSystemError(staged.CommitErrno());
    }
    return rc;
}

int QuarnellControl::WriteImageInto(const char* madePath, SaveProgressCallback callback, void* user) {
    ClearLastSystemError();
    if (int rc = CheckImageTarget(*this, madePath, false)) return rc;
    return WriteImageContent(*this, madePath, callback, user);
}

namespace {

int WriteNewImage(QuarnellControl& c, const char* path, SaveProgressCallback callback, void* user) {
    const bool binOutput = c.binOutput;
    WriteSession s{c, nullptr, nullptr, nullptr, -1, nullptr};
    if (binOutput) s.file = std::make_unique<CorvinBINFile>();
    else s.file = std::make_unique<QuarnellFile>();
    if (!s.file->Create(path)) return kErrNoFileOpened;
    if (!binOutput) s.directFd = ::open(path, O_WRONLY | O_CLOEXEC);

    s.allocator = std::make_unique<QuarnellMemMgr>(&c, QuarnellMemMgr::kImageCapacity);
    s.output = std::make_unique<CorvinOuputControl>(&c, callback, user);
    s.output->allocator = s.allocator.get();
    s.output->sink = s.file.get();
    s.output->directFd = s.directFd;
    s.writeBehind = std::make_unique<WriteBehind>(s.directFd);
    s.output->writeBehind = s.writeBehind.get();
    PrepareNewImageOutput(c, *s.output, true);
    uint32_t finalSectors = 0;
    if (int rc = LayOutAndWrite(c, *s.output, *s.allocator, 0, &finalSectors)) return rc;
    s.file->Close();
    if (s.file->closeError) return static_cast<int>(s.file->closeError);
    if (!binOutput) {
        // Claimed sectors that were never written read as zeros.
        if (::truncate(path, static_cast<off_t>(uint64_t(finalSectors) * kUserDataSize)) != 0)
            return kErrWriteImageFile;
    }
    return kErrSuccess;
}

}  // namespace

bool QuarnellControl::SaveAsCopiesOpenedFile(bool binOutput) const { return QuickCopyIsExact(*this, binOutput); }
