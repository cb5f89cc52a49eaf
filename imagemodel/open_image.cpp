// Opening an image file into an image document: the container, the volume
// descriptor set, the UDF extended area, and the tree of the volume that
// will be shown.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "containers/corvin_file.h"
#include "containers/image_factory.h"
#include "byteio/engine_error.h"
#include "imagemodel/udf_large_files.h"
#include "imagemodel/node_tree.h"
#include "imagemodel/quarnell_control.h"
#include "byteio/raw_file.h"
#include "imagemodel/hfs_membership.h"
#include "imagemodel/hfs_reader.h"
#include "imagemodel/iso_loader.h"
#include "imagemodel/iso_membership.h"
#include "imagemodel/iso_version_probe.h"
#include "imagemodel/joliet_membership.h"
#include "volumefs/el_torito.h"
#include "volumefs/iso_record.h"
#include "imagemodel/structures_beside_trees.h"
#include "byteio/target_link.h"
#include "imagemodel/udf_membership.h"
#include "imagemodel/udf_reader.h"
#include "imagemodel/xbox_reader.h"
#include "volumefs/update_journal.h"
#include "volumefs/volume_descriptor.h"
#include "volumefs/xbox_volume.h"

namespace {

// The UDF extended area is walked for at most this many descriptors.
constexpr uint32_t kMaxExtendedAreaSectors = 64;
// How long opening waits for another program's update of the image to end.
constexpr int kImageLockWaitMs = 3000;

// Takes the reader's lock and undoes an update of the image that was
// interrupted (its journal is still beside it) before anything is read. A
// journal that cannot be used leaves the image readable but not saved in
// place; found tells which.
int LockAndRecover(QuarnellControl* control, const std::string& path, JournalFinding& found) {
    using platform::FileLock;
    // The lock holds the very file a later save in place writes, reached
    // through no link that another user placed or could swap.
    const HeldName held = WalkToFile(path);
    control->imageHostPath = held.path;
    control->imageFolder.Reset(held.folder);
    control->imageName = held.name;
    // Read through such a link as before, but nothing is written through it.
    control->imageLinkRefused = held.refused;
    FileLock::Result shared;
    if (held.fd >= 0) {
        shared = control->imageLock.ShareHeld(held.fd, kImageLockWaitMs);
        ::close(held.fd);
        // Without /proc the file cannot be opened as itself: it is still read
        // by its name, and a save, which reopens it only as itself, fails.
        if (shared == FileLock::Result::kFailed) shared = control->imageLock.Share(held.path, kImageLockWaitMs);
    } else {
        shared = control->imageLock.Share(path, kImageLockWaitMs);
    }
    switch (shared) {
    case FileLock::Result::kBusy: return kErrImageBusy;
    case FileLock::Result::kFailed: return kErrNotImageFile;
    case FileLock::Result::kHeld:
    case FileLock::Result::kUnsupported: break;
    }
    // The journal is looked for, replayed and set aside in the folder the
    // walk held; an image not reached that way is only looked at by name.
    const ImagePlace place{control->imageFolder.Get(), control->imageName, control->imageHostPath};
    const bool walked = place.folder >= 0;
    // The lock's own descriptor (taking the exclusive lock may reopen it).
    const auto lockFd = [control] { return control->imageLock.Held() ? control->imageLock.Descriptor() : -1; };
    const JournalLook look = walked ? LookForUpdateJournal(place, lockFd()) : LookForUpdateJournal(path);
    if (look.is == JournalLook::Is::kFailed) {
        found.what = JournalReplay::kLookFailed;
        found.journalPath = look.path;
        found.lookError = look.error;
        found.reason = std::strerror(look.error);
        return kErrJournalLookFailed;
    }
    if (look.is == JournalLook::Is::kNone) return kErrSuccess;
    // Putting old bytes back is a write: never through such a link, nor
    // by a name whose way was not checked.
    if (!control->imageLinkRefused.empty()) return kErrTargetLink;
    if (!walked) return kErrWriteImageFile;
    // Nobody may read while the old bytes go back; a reader already here
    // has the image open and must finish first.
    const FileLock::Result exclusive = control->imageLock.Exclusive();
    if (exclusive == FileLock::Result::kBusy) return kErrImageBusy;
    const int rc = ReplayUpdateJournal(place, lockFd(), &found);
    control->imageLock.Downgrade();
    return rc == kErrSuccess && found.what == JournalReplay::kLookFailed ? kErrJournalLookFailed : rc;
}

// Carries what opening found at the journal's path into the document.
void NoteJournal(QuarnellControl* control, const JournalFinding& found) {
    control->interruptedUpdateUndone = found.what == JournalReplay::kReplayed;
    const bool left = found.what == JournalReplay::kUntrusted || found.what == JournalReplay::kBlocked ||
                      found.what == JournalReplay::kLookFailed;
    control->journalInTheWay = left ? found.journalPath : std::string();
    control->journalInTheWayReason = left ? found.reason : std::string();
    control->journalReplayBlocked = found.what == JournalReplay::kBlocked;
    control->journalLookFailed = found.what == JournalReplay::kLookFailed;
    const bool setAside = found.what == JournalReplay::kSetAside;
    control->journalSetAside = setAside ? found.journalPath : std::string();
    control->journalSetAsideAs = setAside ? found.setAsidePath : std::string();
    control->journalSetAsideReason = setAside ? found.reason : std::string();
}

int ReadHead(CorvinFile* file, uint64_t offset, void* out, uint32_t bytes) {
    if (file->Seek(SeekLow(static_cast<int64_t>(offset)), SeekHigh(static_cast<int64_t>(offset)), 0) != 0)
        return kErrReadImageFile;
    return file->Read(out, bytes) == bytes ? 0 : kErrReadImageFile;
}

// The volume identifier as a label: padding spaces and zeros at its end
// dropped, cut to what the label holds on a character boundary.
void StoreLabel(QuarnellControl* control, std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    const size_t room = QuarnellControl::kVolumeLabelSize - 1;
    if (text.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
    }
    std::memset(control->volumeLabel, 0, sizeof control->volumeLabel);
    std::memcpy(control->volumeLabel, text.data(), text.size());
}

// Undoes a UDF load that failed: its tree and the sectors it claimed.
void DiscardUdfAttempt(QuarnellControl* control) {
    if (control->root) {
        control->root->DeleteChildren();
        delete control->root;
        control->root = nullptr;
    }
    control->udfPartitions.clear();
}

void StoreImagePath(QuarnellControl* control, const char* path) { control->imagePath.SetText(path); }

// The UDF volume recognition sequence that may follow the descriptor set.
void ScanExtendedArea(QuarnellControl* control, CorvinFile* file, uint64_t sectorCount, uint32_t start) {
    control->udfFound = false;
    control->udfNsrSector = control->udfBoot2Sector = control->udfBea01Sector = control->udfTea01Sector = 0;
    uint8_t head[7];
    const uint64_t sectorSize = control->sectorSize;
    if (start >= sectorCount || ReadHead(file, start * sectorSize, head, sizeof head) != 0 ||
        std::memcmp(head + 1, "BEA01", 5) != 0)
        return;
    control->udfBea01Sector = start;
    for (uint32_t s = start + 1; s < sectorCount && s <= start + kMaxExtendedAreaSectors; ++s) {
        if (ReadHead(file, s * sectorSize, head, sizeof head) != 0) break;
        if (std::memcmp(head + 1, "NSR0", 4) == 0) {
            control->udfNsrVersion = head[5] & 0x0F;
            control->udfVersionCheck = true;
            control->udfNsrSector = s;
        } else if (std::memcmp(head + 1, "BOOT2", 5) == 0) {
            control->udfBoot2Sector = s;
        } else if (std::memcmp(head + 1, "TEA01", 5) == 0) {
            control->udfTea01Sector = s;
            break;
        }
    }
    if (control->udfNsrSector != 0) {
        control->udfFound = true;
        control->udfOn = true;
    } else {
        control->udfNsrSector = control->udfBoot2Sector = control->udfBea01Sector = control->udfTea01Sector = 0;
    }
}

// An Xbox volume header at sector 32 (only an image that holds that sector
// whole is tested). An Xbox volume is the image's only volume: nothing else
// is looked for.
int ProbeXboxVolume(QuarnellControl* control, CorvinFile* file, uint64_t sectorCount,
                    volumefs::XboxVolumeHeader& parsed) {
    if (sectorCount <= volumefs::kXboxHeaderSector) return kErrSuccess;
    std::vector<uint8_t> header(volumefs::kXboxHeaderSize);
    if (ReadHead(file, uint64_t{volumefs::kXboxHeaderSector} * control->sectorSize, header.data(),
                 static_cast<uint32_t>(header.size())) != 0)
        return kErrReadImageFile;
    control->xboxFound = volumefs::ParseXboxVolumeHeader(header, parsed);
    return kErrSuccess;
}

// One loader's attempt; when it fails, nothing of it is left for the next
// one: no tree, no claimed sectors, no damage it reported.
int TryLoad(QuarnellControl* control, int (*load)(QuarnellControl*)) {
    const size_t damageMark = control->loadDiagnostics.Count();
    const int result = load(control);
    if (result != 0) {
        if (control->root) {
            delete control->root;
            control->root = nullptr;
        }
        control->loadDiagnostics.Truncate(damageMark);
    }
    return result;
}

// The loaders of the other volumes of a hybrid image, HFS+ or HFS before
// UDF; when none of them loads, the ISO 9660 or Joliet tree is used. A
// failed attempt leaves nothing behind for the next one. `loaded` tells
// which one the tree came from.
int LoadOtherVolume(QuarnellControl* control, volumefs::JolietBeside& loaded) {
    int result = kErrFailed;
    // A stopped open tries no further volume.
    auto tryNext = [&] { return result != 0 && result != kErrCancelled; };
    loaded = volumefs::JolietBeside::kHfs;
    if (control->hfsFound) result = TryLoad(control, volumefs::LoadHfsVolume);
    if (tryNext() && control->hfsPlusFound) result = TryLoad(control, volumefs::LoadHfsPlusVolume);
    if (tryNext() && control->udfFound) {
        loaded = volumefs::JolietBeside::kUdf;
        const size_t damageMark = control->loadDiagnostics.Count();
        result = volumefs::LoadUdfVolume(control);
        if (result != 0) {
            DiscardUdfAttempt(control);
            control->loadDiagnostics.Truncate(damageMark);
        }
    }
    return result;
}

int LoadIsoVolume(QuarnellControl* control, CorvinFile* file, const volumefs::DescriptorSet& set) {
    control->AddUsedSectors(static_cast<int32_t>(set.terminatorSector - 16));
    control->jolietOn = 0;
    const uint32_t sectorSize = control->sectorSize;
    std::vector<uint8_t> pvd(sectorSize), svd(sectorSize);
    if (ReadHead(file, uint64_t{set.pvdSector} * sectorSize, pvd.data(), sectorSize) != 0) return kErrReadImageFile;
    volumefs::CopyDescriptorTexts(pvd, std::span<uint8_t>(control->pvdTexts, sizeof control->pvdTexts));
    control->pvdSerial = Checksum32(pvd.data(), sectorSize);
    volumefs::VolumeDescriptor pvdFields;
    volumefs::ParseVolumeDescriptor(pvd, pvdFields);
    control->pspFound = control->pspOn = std::memcmp(&pvd[574], "PSP GAME", 8) == 0;

    volumefs::VolumeDescriptor svdFields;
    if (set.svdSector != 0) {
        if (ReadHead(file, uint64_t{set.svdSector} * sectorSize, svd.data(), sectorSize) != 0) return kErrReadImageFile;
        control->svdSerial = Checksum32(svd.data(), sectorSize);
        if (volumefs::ParseVolumeDescriptor(svd, svdFields) && svdFields.jolietLevel != 0) {
            control->jolietOn = 1;
            volumefs::CopyDescriptorTexts(svd, std::span<uint8_t>(control->jolietTexts, sizeof control->jolietTexts));
        }
    }
    const bool joliet = control->jolietOn == 1;
    const std::vector<uint8_t>& inUse = joliet ? svd : pvd;
    const volumefs::VolumeDescriptor& fields = joliet ? svdFields : pvdFields;
    control->jolietWanted = control->jolietOn;
    control->imageFile = file;
    control->volumeSpaceSize = fields.volumeSpaceSize;
    SectorRun* area = nullptr;
    control->memMgr.ClaimAt(&area, 16, set.terminatorSector - 15, false);

    const auto labelField = std::span<const uint8_t>(&inUse[40], 32);
    StoreLabel(control, joliet ? volumefs::JolietIdentifierToName(labelField)
                               : std::string(labelField.begin(), labelField.end()));

    // A root record from a descriptor is 34 bytes; a larger length byte there
    // would make the loader read past it.
    auto rootRecordOf = [](const volumefs::VolumeDescriptor& d) {
        std::array<uint8_t, volumefs::kIsoRootRecordSize> record = d.rootRecord;
        if (record[0] > record.size()) record[0] = static_cast<uint8_t>(record.size());
        return record;
    };
    const auto pvdRoot = rootRecordOf(pvdFields);
    control->rockRidgeFound = control->rockRidgeOn = HasRockRidge(control, pvdRoot.data());

    const auto rootRecord = control->rockRidgeFound ? pvdRoot : rootRecordOf(fields);
    int result = kErrFailed;
    volumefs::JolietBeside loaded = volumefs::JolietBeside::kRockRidge;
    if (!control->rockRidgeFound) result = LoadOtherVolume(control, loaded);
    if (result == kErrCancelled || control->cancelRequested) return kErrCancelled;
    const bool isoTree = result != 0 || !control->root;
    if (isoTree) {
        if (control->root) {
            delete control->root;
            control->root = nullptr;
        }
        control->root = new QuarnellNodeTree(control, nullptr, control->volumeLabel);
        result = control->root->LoadIsoRecord(rootRecord.data(), 1);
    }
    if (control->root) control->root->name.SetText(control->volumeLabel);
    // The tree came from another volume or from Joliet, whose names are not
    // ISO 9660 identifiers: the ISO 9660 names the save makes follow the ones
    // the image has.
    if (result == 0 && (!isoTree || control->NamesFromJoliet())) {
        control->isoVersionsFound = IsoIdentifiersCarryVersions(control, pvdRoot.data());
        // Such a tree lacks what was hidden from it and holds what was
        // hidden from ISO 9660: saves keep each entry in its trees under its
        // identifier there, or are refused.
        MarkIsoMembership(control, pvdRoot.data(), isoTree);
    }
    // A tree from Rock Ridge, UDF or HFS lacks what was hidden from Joliet
    // and holds what Joliet left out or names otherwise.
    if (result == 0 && joliet && (control->rockRidgeFound || !isoTree)) {
        const auto jolietRoot = rootRecordOf(svdFields);
        volumefs::MarkJolietMembership(control, jolietRoot.data(),
                                       control->rockRidgeFound ? volumefs::JolietBeside::kRockRidge : loaded);
    }
    // Nor does the tree know what was hidden from the other volumes beside
    // it (UDF, the Apple volume), or what only they hold, whichever volume
    // it was read from. Without Rock Ridge the volumes are tried in turn:
    // those before the one read could not be read (an HFSX volume, damage)
    // and are not compared, the one after it is.
    const bool fromApple = !control->rockRidgeFound && !isoTree && loaded == volumefs::JolietBeside::kHfs;
    if (result == 0 && (control->rockRidgeFound || fromApple)) MarkUdfMembership(control, fromApple);
    if (result == 0 && control->rockRidgeFound) MarkHfsMembership(control);
    // A record holds a size below 4 GiB; the UDF tree may know the whole file.
    if (result == 0 && isoTree) result = udflarge::TakeLargeSizesFromUdf(*control);
    // A boot catalog that cannot be used leaves the image readable, only not
    // bootable; its record is not dropped by a save in place unless asked to.
    // Nor is one with an entry that could not be sized: nothing keeps that
    // entry's sectors.
    if (result == 0 && control->bootRecordSector == volumefs::kBootRecordSectorNumber) {
        control->bootRecordUnkept =
            control->LoadBootCatalog() != kErrSuccess || !control->bootEntriesUnsized.empty();
    }
    return result;
}

// The end of every open: the loaders' result kept (the path stored) or
// undone (the file and every trace of the attempt gone).
int FinishOpen(QuarnellControl* control, int result, CorvinFile* file, const char* path,
               const JournalFinding& journal) {
    // A walk stopped by a cancel may have ended as if whole.
    if (control->cancelRequested) result = kErrCancelled;
    if (result != 0) {
        if (control->imageFile == file) control->imageFile = nullptr;
        file->Close();
        delete file;
        control->CloseImage();
        // What was found at the journal's path may be why the file does not
        // open (a save that was cut off and cannot be undone here).
        NoteJournal(control, journal);
        return result;
    }
    // Taken from the file as the lock found it; see TreeSourceSum.
    if (control->imageLock.StampInWholeSeconds() && control->imageFile == file &&
        !TakeTreeSourceSum(*control, file, control->treeSource))
        return FinishOpen(control, kErrReadImageFile, file, path, journal);
    StoreImagePath(control, path);
    control->modified = false;
    NoteJournal(control, journal);
    return 0;
}

}  // namespace

int QuarnellControl::OpenImage(const char* path, int forceGeneric, ImageQueryCallback queryCallback, void* queryOwner) {
    if (HasImage()) CloseImage();
    ResetAllocation();
    loadDiagnostics.Clear();
    if (!path || !*path) return kErrNotImageFile;
    // A drive has no file to lock and no update journal beside it.
    JournalFinding journal;
    if (int rc = IsDevicePath(path) ? 0 : LockAndRecover(this, path, journal)) {
        CloseImage();
        // A journal that could not be looked for is named with the reason.
        NoteJournal(this, journal);
        return rc;
    }
    CorvinFile* file = CreateImageFile(path, forceGeneric);
    if (!file) {
        CloseImage();
        return kErrNotImageFile;
    }
    file->queryCallback = queryCallback;
    file->queryUser = queryOwner;
    file->stopRequested = &cancelRequested;
    if (!file->Open(path, "rb")) {
        const int code = (file->cancelled || file->openError == 0) ? kErrNotImageFile : static_cast<int>(file->openError);
        delete file;
        CloseImage();
        NoteJournal(this, journal);
        return code;
    }

    int result = 0;
    file->Seek(0, 0, 2);
    const uint64_t bytes = file->Tell();
    file->Seek(0, 0, 0);
    if (bytes <= uint64_t{16} * sectorSize) result = kErrImageTooSmall;
    const uint64_t sectorCount = bytes / sectorSize;
    xboxFound = false;
    volumefs::XboxVolumeHeader xboxHeader;
    if (result == 0) result = ProbeXboxVolume(this, file, sectorCount, xboxHeader);
    if (result == 0 && xboxFound)
        return FinishOpen(this, LoadXboxVolume(this, file, sectorCount, xboxHeader), file, path, journal);
    // Its result is not needed: the flags it sets say what it found.
    if (result == 0) LoadApplePartitionMap(file);

    volumefs::DescriptorSet set;
    if (result == 0) {
        result = volumefs::ScanDescriptorSet(sectorCount, [&](uint32_t sector, std::span<uint8_t> out) {
            return ReadHead(file, uint64_t{sector} * sectorSize, out.data(), static_cast<uint32_t>(out.size()));
        }, set);
        pvdSector = set.pvdSector;
        svdSector = set.svdSector;
        bootRecordSector = set.bootRecordSector;
        terminatorSector = set.terminatorSector;
    }
    if (result == 0) ScanExtendedArea(this, file, sectorCount, set.endSector);
    if (result == 0 && set.pvdSector != 0 && set.terminatorSector == 0) result = kErrNoTerminatorVolume;
    if (result == 0 && set.pvdSector == 0 && !udfFound && !hfsFound && !hfsPlusFound) result = kErrNoPrimaryVolume;

    if (result == 0 && set.pvdSector != 0) {
        result = LoadIsoVolume(this, file, set);
    } else if (result == 0) {
        iso9660On = false;
        imageFile = file;
        volumefs::JolietBeside loaded;
        result = LoadOtherVolume(this, loaded);
        // The last loader's own code says what was wrong with the volume.
        if (result == kErrFailed && udfFound) result = kErrLoadUdf;
        const size_t label = strnlen(volumeLabel, sizeof volumeLabel);
        std::memcpy(pvdTexts, volumeLabel, std::min<size_t>(label, 32));
    }
    // Whichever tree was read, saves keep the UDF volume's own label.
    if (result == 0 && udfFound && udfVolumeLabel.empty()) udfVolumeLabel = volumefs::ReadUdfVolumeLabel(*this);
    if (result == 0) volumefs::AccountForStructuresBesideTrees(*this, file);
    return FinishOpen(this, result, file, path, journal);
}

