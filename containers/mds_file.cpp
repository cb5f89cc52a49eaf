/*
 * Turns a binary MDS descriptor into a TrackDescriptor: a list of TOC and track entries plus the
 * path of the one data file they lie in. The whole descriptor is read into memory, and its blocks
 * reach each other by file offsets, which are bounds-checked before use. Session blocks lead to
 * track blocks, and those to extra and file-name blocks. Once all blocks are parsed the data file
 * is opened, to check each track against its size and to find the sector modes. The image class
 * passes the finished descriptor to OpenDescriptor.
 */
#include "containers/mds_file.h"

#include <cstring>
#include <strings.h>

#include "byteio/sector_geometry.h"
#include "common/byte_order.h"
#include "containers/descriptor_text.h"
#include "containers/image_factory.h"
#include "byteio/raw_file.h"

namespace {

constexpr char kSignature[] = "MEDIA DESCRIPTOR";
// Leaves out the string's terminating zero, which the file does not hold.
constexpr size_t kSignatureSize = 16;
// Header fields.
constexpr uint64_t kSessionCount = 20;
// A u32, and the last header field read, so a file of kHeaderSize bytes covers every header
// access.
constexpr uint64_t kSessionBlocks = 80;
constexpr uint64_t kHeaderSize = 84;
// Session block fields.
constexpr uint64_t kSessionBlockSize = 24;
constexpr uint64_t kSessionEnd = 4;
constexpr uint64_t kSessionNumber = 8;
constexpr uint64_t kSessionTrackCount = 10;
constexpr uint64_t kSessionFirstTrack = 20;
// Track block fields.
constexpr uint64_t kTrackBlockSize = 80;
constexpr uint64_t kTrackTocBytes = 2;  // ten bytes: ADR/CONTROL .. PFRAME
// Holds either the offset of an extra block (u32 pregap, u32 length) or the track length itself;
// ReadMdsDescriptor decides which.
constexpr uint64_t kTrackExtra = 12;
constexpr uint64_t kTrackStride = 16;
constexpr uint64_t kTrackFileOffset = 40;
constexpr uint64_t kTrackFileName = 52;
constexpr uint64_t kExtraBlockSize = 8;

// A view that borrows the descriptor bytes, so the string must outlive it unchanged. At() checks
// nothing: call Fits() first for any offset taken from the file.
struct Mds {
    const std::string& bytes;

    const uint8_t* At(uint64_t offset) const { return reinterpret_cast<const uint8_t*>(bytes.data()) + offset; }
    // Subtracting after the first test keeps huge offsets from wrapping. With 100 bytes, offset 90
    // and length 20 fail because only 10 remain.
    bool Fits(uint64_t offset, uint64_t length) const { return offset <= bytes.size() && length <= bytes.size() - offset; }

    // The zero-terminated name a track's file-name block points at.
    bool FileName(const uint8_t* block, std::string& name) const {
        // Two hops: the track block gives the offset of a name block, whose first u32 gives the
        // offset of the text.
        const uint64_t nameBlock = ReadLe32(block + kTrackFileName);
        if (!Fits(nameBlock, 4)) return false;
        const uint64_t offset = ReadLe32(At(nameBlock));
        if (offset >= bytes.size()) return false;
        const size_t room = bytes.size() - offset;
        const size_t length = strnlen(reinterpret_cast<const char*>(At(offset)), room);
        // No zero byte before the end of the file means the name is cut off.
        if (length == room) return false;
        name.assign(reinterpret_cast<const char*>(At(offset)), length);
        return true;
    }
};

// Makes a TOC point the descriptor lacks, borrowing ADR/CONTROL and track number from the
// session's first track block.
_CORVIN_TRACK_STRUCTURE PointEntry(uint8_t session, const uint8_t* firstBlock, uint8_t point) {
    _CORVIN_TRACK_STRUCTURE e;
    e.session = session;
    e.adrControl = firstBlock[kTrackTocBytes];
    e.tno = firstBlock[kTrackTocBytes + 1];
    e.point = point;
    return e;
}

// The sector mode of a data track: from its first sector's header when the
// file holds whole sectors, else from the sector size.
bool ProbeMode(CorvinRAWFile* data, _CORVIN_TRACK_STRUCTURE& e) {
    if (!e.IsData()) {
        e.mode = kModeAudio;
        return true;
    }
    if (e.mainSize == kUserDataSize) e.mode = 1;
    else if (e.mainSize == 2324) e.mode = 2;
    else if (e.mainSize != kRawSectorSize) return false;
    else {
        // Sync pattern, three address bytes, then the mode in byte 15. Only modes 1 and 2 pass, so
        // a wrong file offset usually shows up here as a missing sync.
        uint8_t head[16];
        const int64_t at = static_cast<int64_t>(e.fileOffset);
        if (at < 0 || data->Seek(SeekLow(at), SeekHigh(at), 0) != 0 || data->Read(head, 1, 16) != 16 ||
            std::memcmp(head, kDataSync, kSyncSize) != 0 || (head[15] != 1 && head[15] != 2))
            return false;
        e.mode = head[15];
    }
    return true;
}

}  // namespace

// On failure out may hold part of the entries, so it counts only when the result is true. The
// rules argument has no effect here.
bool ReadMdsDescriptor(const std::string& path, TrackRules, TrackDescriptor& out) {
    out = {};
    std::string bytes;
    if (!ReadDescriptorFile(path, bytes) || bytes.size() < kHeaderSize ||
        std::memcmp(bytes.data(), kSignature, kSignatureSize) != 0)
        return false;
    const Mds mds{bytes};
    const uint32_t sessions = *mds.At(kSessionCount);
    const uint64_t sessionBlocks = ReadLe32(mds.At(kSessionBlocks));
    if (sessions == 0 || sessions > kMaxSessionNumber || !mds.Fits(sessionBlocks, sessions * kSessionBlockSize))
        return false;
    // Finds session s's track blocks and checks that all of them lie inside the file, so the loops
    // below can index them without further tests. Needs s below the checked session count.
    auto trackBlocks = [&](uint32_t s, uint64_t& first, uint32_t& count) {
        const uint8_t* block = mds.At(sessionBlocks + s * kSessionBlockSize);
        first = ReadLe32(block + kSessionFirstTrack);
        count = block[kSessionTrackCount];
        return mds.Fits(first, count * kTrackBlockSize);
    };

    // One session without the A0-A2 points: they are made here, and the
    // track addresses are block addresses.
    bool noToc = false;
    if (sessions == 1) {
        uint64_t first = 0;
        uint32_t count = 0;
        if (!trackBlocks(0, first, count)) return false;
        noToc = count > 0;
        for (uint32_t i = 0; i < count; ++i) {
            // A single A0-A2 point among the blocks is enough to treat the TOC as present.
            const uint8_t point = mds.At(first + i * kTrackBlockSize)[kTrackTocBytes + 2];
            if (point >= kPointFirstTrack && point <= kPointLeadOut) noToc = false;
        }
        if (noToc) {
            const uint8_t* session = mds.At(sessionBlocks);
            const uint8_t* block = mds.At(first);
            // The session end is a signed block address; adding kLbaZeroFrames gives the absolute
            // frame. End 1000 becomes frame 1150, a lead-out at 0:15:25.
            const int64_t end = static_cast<int32_t>(ReadLe32(session + kSessionEnd)) + int64_t{kLbaZeroFrames};
            if (end <= 0 || end > UINT32_MAX / 2) return false;
            auto a0 = PointEntry(session[kSessionNumber], block, kPointFirstTrack);
            a0.pmin = 1;
            auto a1 = PointEntry(session[kSessionNumber], block, kPointLastTrack);
            // The block count serves as the last track number, since the loop below wants tracks
            // numbered from 1 without gaps.
            a1.pmin = static_cast<uint8_t>(count);
            auto a2 = PointEntry(session[kSessionNumber], block, kPointLeadOut);
            FramesToTocEntry(a2, static_cast<uint32_t>(end));
            out.entries = {a0, a1, a2};
        }
    }

    std::string name;
    uint32_t lastTrack = 0;
    for (uint32_t s = 0; s < sessions; ++s) {
        const uint8_t number = mds.At(sessionBlocks + s * kSessionBlockSize)[kSessionNumber];
        if (number != s + 1) return false;
        uint64_t first = 0;
        uint32_t count = 0;
        if (!trackBlocks(s, first, count)) return false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* block = mds.At(first + i * kTrackBlockSize);
            _CORVIN_TRACK_STRUCTURE e;
            e.session = number;
            uint8_t toc[10];
            std::memcpy(toc, block + kTrackTocBytes, sizeof toc);
            e.adrControl = toc[0];
            e.tno = toc[1];
            e.point = toc[2];
            e.amin = toc[3];
            e.asec = toc[4];
            e.aframe = toc[5];
            // The byte between AFRAME and PMIN is zero on every disc: a
            // minute count past 99 there is damage, not a longer disc.
            if (toc[6] != 0) return false;
            e.pmin = toc[7];
            e.psec = toc[8];
            e.pframe = toc[9];
            if (e.IsTrack()) {
                // lastTrack is not reset per session: if session 1 ends with track 2, session 2
                // must begin with track 3.
                if (e.point != lastTrack + 1) return false;
                lastTrack = e.point;
                const uint64_t extra = ReadLe32(block + kTrackExtra);
                // In a 1000-byte descriptor, 600 is an extra block's offset, while 300000 cannot
                // be one and is taken as the length. Without a TOC it is the length whatever its
                // value.
                if (!noToc && mds.Fits(extra, kExtraBlockSize)) {
                    e.pregap = ReadLe32(mds.At(extra));
                    e.length = ReadLe32(mds.At(extra + 4));
                } else {
                    e.length = static_cast<uint32_t>(extra);
                    e.pregap = 0;
                    // Here the address is a block address, so it is shifted to an absolute one:
                    // 0:00:00 becomes 0:02:00.
                    const uint64_t moved = uint64_t{TocEntryFrames(e)} + kLbaZeroFrames;
                    if (moved > UINT32_MAX / 2) return false;
                    FramesToTocEntry(e, static_cast<uint32_t>(moved));
                }
                e.fileOffset = ReadLe64(block + kTrackFileOffset);
                e.stride = ReadLe16(block + kTrackStride);
                // Bytes of a stride beyond kRawSectorSize are stored with each sector but are not
                // main data.
                e.mainSize = e.stride < kRawSectorSize ? e.stride : kRawSectorSize;
                std::string trackName;
                if (!mds.FileName(block, trackName)) return false;
                // All tracks must share one data file; names differing only in case count as the
                // same.
                if (name.empty()) name = trackName;
                else if (strcasecmp(name.c_str(), trackName.c_str()) != 0) return false;
            }
            out.entries.push_back(e);
            if (out.entries.size() > kMaxLayoutRecords) return false;
        }
    }
    if (name.empty()) return false;
    // "*.mdf" names the data file beside the descriptor, whatever its case.
    if (strcasecmp(name.c_str(), "*.mdf") == 0) {
        out.dataPath = CompanionDataFileName(path);
        if (out.dataPath.empty()) out.dataPath = ReplaceExtension(path, ".mdf");
    }
    else if (!DataFileBeside(path, name, out.dataPath)) return false;

    // Owned by hand from here to RawFileClose, so the loop records failure in ok instead of
    // returning.
    CorvinRAWFile* data = OpenRegularFile(out.dataPath);
    if (!data) return false;
    data->Seek(0, 0, 2);
    const uint64_t dataSize = data->Tell();
    bool ok = true;
    for (auto& e : out.entries) {
        if (!ok) break;
        if (!e.IsTrack()) continue;
        // The order of the tests matters: the offset is checked before the subtraction, the stride
        // before the division, and ProbeMode sets the mode before DescribeTrackSectors gets the
        // entry.
        e.start = TocEntryFrames(e);
        // What places the track is bounded by the disc and the data file: no
        // pregap before the disc's first frame, no sectors past the file's end.
        ok = e.start != 0 && e.pregap <= e.start && e.fileOffset < dataSize && e.stride != 0 &&
             uint64_t{e.length} <= (dataSize - e.fileOffset) / e.stride + 1 && ProbeMode(data, e) &&
             DescribeTrackSectors(e);
    }
    RawFileClose(data);
    return ok;
}

bool IsMDSDescriptor(const std::string& path) {
    std::unique_ptr<CorvinRAWFile> file(OpenRegularFile(path));
    char head[kSignatureSize];
    return file && file->Read(head, 1, sizeof head) == sizeof head && std::memcmp(head, kSignature, sizeof head) == 0;
}

bool CorvinMDSImageFile::Open(const char* path, const char*) {
    // The earlier image is closed before the new path is looked at, so a failed Open leaves
    // nothing open.
    if (IsOpen()) Close();
    TrackDescriptor descriptor;
    return path && ReadMdsDescriptor(path, TrackRules::Image, descriptor) && OpenDescriptor(descriptor, path);
}
