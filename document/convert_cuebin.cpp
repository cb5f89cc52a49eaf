// -conv cue: a BIN of raw 2352-byte sectors and the CUE sheet that names it.
// A CUE sheet or track image gives its raw sectors as its stream reads them;
// any other image's 2048-byte sectors are framed as Mode 1 sectors.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "containers/cue_file.h"
#include "containers/track_image_file.h"
#include "byteio/background_writer.h"
#include "byteio/edc_ecc.h"
#include "byteio/frame_workers.h"
#include "document/convert_image.h"
#include "document/convert_support.h"
#include "imagemodel/cue_bin_pair.h"
#include "imagemodel/write_behind.h"

using namespace convert;

namespace {

constexpr uint8_t kSyncPattern[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t kHeaderAt = 12;
constexpr uint8_t kMode1 = 1;
constexpr uint32_t kFirstFrame = 150;  // block 0 is at 00:02:00

std::string ReplaceExtension(const std::string& target, const char* extension) {
    const size_t slash = target.rfind('/');
    const size_t dot = target.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return target + extension;
    return target.substr(0, dot + 1) + extension;
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

uint8_t Bcd(uint32_t value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

std::string Msf(const char* label, uint32_t frames) {
    char line[48];
    snprintf(line, sizeof line, "     %s %02u:%02u:%02u\r\n", label, frames / 4500, frames / 75 % 60, frames % 75);
    return line;
}

const char* ModeName(uint32_t mode) {
    switch (mode) {
    case kCueMode0: return "MODE0";
    case kCueMode1: return "MODE1";
    default: return "MODE2";
    }
}

// The sheet of a CUE-family source; its positions are sectors of the
// stream copied into the BIN, whose sector 0 is the source's track position
// `firstSector`.
std::string SheetOf(const CorvinCUEFile& cue, const std::string& binName, int64_t firstSector,
                    uint32_t heldFirstPregap = 0) {
    std::string sheet = "FILE \"" + binName + "\" BINARY\r\n";
    uint32_t session = 0;
    const int count = cue.tracks.Count();
    for (int i = 0; i < count; ++i) {
        const _CUE_TRACK_INFO& t = cue.tracks[i];
        char line[64];
        if (count > 1 && t.session != session) {
            snprintf(line, sizeof line, "REM SESSION %02u\r\n", t.session);
            sheet += line;
            session = t.session;
        }
        if (t.mode == kCueAudio) snprintf(line, sizeof line, "   TRACK %02u AUDIO\r\n", t.trackNumber);
        else snprintf(line, sizeof line, "   TRACK %02u %s/2352\r\n", t.trackNumber, ModeName(t.mode));
        sheet += line;
        if (t.flags & (0x80 | 0x10 | 0x20)) {
            sheet += "     FLAGS";
            if (t.flags & 0x80) sheet += " 4CH";
            if (t.flags & 0x10) sheet += " PRE";
            if (t.flags & 0x20) sheet += " DCP";
            sheet += "\r\n";
        }
        auto inBin = [&](uint32_t sector) {
            return static_cast<uint32_t>(std::max<int64_t>(int64_t{sector} - firstSector, 0));
        };
        // A first track's pregap the BIN holds (a hidden track) is its INDEX 00.
        if (i == 0 && heldFirstPregap != 0) sheet += Msf("INDEX 00", 0);
        else if (t.pregap != 0) sheet += Msf("PREGAP", t.pregap);
        if (t.index0 < t.start && !(i == 0 && heldFirstPregap != 0)) sheet += Msf("INDEX 00", inBin(t.index0));
        sheet += Msf("INDEX 01", inBin(t.start));
        if (t.postgap != 0) sheet += Msf("POSTGAP", t.postgap);
    }
    return sheet;
}

}  // namespace

// The Mode 1 frame of one 2048-byte sector. Past 99 minutes (more than any
// CD holds) the header's minute wraps to 00, as a two-digit BCD count does.
void convert::FrameMode1Sector(const uint8_t* user, uint64_t block, uint8_t* sector) {
    std::memcpy(sector, kSyncPattern, sizeof kSyncPattern);
    const uint64_t frame = block + kFirstFrame;
    sector[kHeaderAt] = Bcd(static_cast<uint32_t>(frame / 4500 % 100));
    sector[kHeaderAt + 1] = Bcd(static_cast<uint32_t>(frame / 75 % 60));
    sector[kHeaderAt + 2] = Bcd(static_cast<uint32_t>(frame % 75));
    sector[kHeaderAt + 3] = kMode1;
    std::memcpy(sector + kMode1DataOffset, user, kUserDataSize);
    FinishMode1Sector(sector);
}

namespace {

// Copies the raw stream of a CUE sheet or track image as it reads.
EngineErrorCode CopyRawStream(Source& source, const std::string& binPath, const std::string& cuePath) {
    CorvinCUEFile& cue = *source.cue;
    if (cue.raw == nullptr) return Stop(source, kErrNotImageFile);
    const uint64_t size = cue.size;
    HeldPregap held;
    if (source.image == nullptr || !FindHeldFirstPregap(*source.image, held)) held = {};
    // A track image's stream begins at its first track's INDEX 01; a hidden
    // track its file holds before it goes first into the BIN.
    const int64_t firstSector =
        source.image != nullptr ? int64_t{source.image->rawImage->Track1Start()} - kFirstFrame - held.sectors : 0;
    CueBinPair pair(binPath, cuePath);
    if (!pair.Create()) return StopCreate(source, pair, kErrNotImageFile);
    StagedOutput& bin = pair.Data();
    Progress progress(source);
    progress.Start();
    std::vector<uint8_t> buffer(size_t{kSectorsPerBlock} * kRawSectorSize);
    for (uint32_t copied = 0; copied < held.sectors;) {
        const uint32_t count = std::min(kSectorsPerBlock, held.sectors - copied);
        if (!ReadHeldPregap(*source.image->rawImage->DataStream(), held, copied, count, buffer.data()))
            return progress.Fail(kErrReadImageData);
        if (!bin.Write(buffer.data(), size_t{count} * kRawSectorSize)) return progress.Fail(kErrWriteFile, bin.Errno());
        copied += count;
    }
    for (uint64_t copied = 0; copied < size;) {
        const auto want = static_cast<uint32_t>(std::min<uint64_t>(buffer.size(), size - copied));
        if (!cue.ReadRawBytes(copied, buffer.data(), want)) return progress.Fail(kErrReadImageData);
        if (!bin.Write(buffer.data(), want)) return progress.Fail(kErrWriteFile, bin.Errno());
        copied += want;
        if (!progress.Step(copied / kRawSectorSize, size / kRawSectorSize)) return progress.Fail(kErrCancelled);
    }
    const uint64_t sectors = size / kRawSectorSize;
    if (const EngineErrorCode code = CheckStoredDigest(source, progress, sectors, sectors); code != 0) return code;
    const EngineErrorCode code =
        pair.Commit([&](const std::string& bin) { return SheetOf(cue, FileNameOf(bin), firstSector, held.sectors); });
    if (code != 0) return progress.Fail(code, pair.Reason());
    progress.Finish(ConvertFinish::SheetCopied);
    return 0;
}

}  // namespace

namespace convert {

std::string Mode1Sheet(const std::string& binName) {
    return "FILE \"" + binName + "\" BINARY\r\n  TRACK 01 MODE1/2352\r\n    INDEX 01 00:00:00\r\n";
}

EngineErrorCode FrameMode1Stream(const Source& source, uint64_t size, const ReadUserData& readData,
                                 const std::string& binPath, const std::string& cuePath, const SheetFor& sheetFor) {
    CueBinPair pair(binPath, cuePath);
    if (!pair.Create()) return StopCreate(source, pair, kErrNotImageFile);
    StagedOutput& bin = pair.Data();
    Progress progress(source);
    progress.Start();
    // Three chunks in flight: while one chunk's frames are built on the
    // frame workers, the one before is written on the writer's thread and
    // the one after is read here.
    constexpr int kSlots = 3;
    std::vector<uint8_t> user[kSlots], raw[kSlots];
    for (int i = 0; i < kSlots; ++i) {
        user[i].resize(size_t{kSectorsPerBlock} * kUserDataSize);
        raw[i].resize(size_t{kSectorsPerBlock} * kRawSectorSize);
    }
    uint32_t bytes[kSlots] = {};  // of user data in each slot's chunk
    auto sectorsOf = [&](int slot) { return (bytes[slot] + kUserDataSize - 1) / kUserDataSize; };
    // The writer and the frame job are declared after the buffers, so the
    // writes and the frame work that use them end before they go. The BIN is
    // synced before it takes its name: its write-back starts as it is
    // written, so that sync finds little left to do.
    WriteBehind writeBack(bin.Raw() != nullptr ? bin.Raw()->Descriptor() : -1);
    uint64_t binBytes = 0;
    BackgroundWriter writer([&](const uint8_t* data, size_t length) {
        if (!bin.Write(data, length)) return false;
        binBytes += length;
        writeBack.Advance(binBytes);
        return true;
    });
    FrameJob job;
    const uint64_t total = size / kUserDataSize;
    uint64_t read = 0, block = 0;
    int framing = -1;  // the slot whose frames are being built
    for (int slot = 0;; slot = (slot + 1) % kSlots) {
        // The slot's last chunk was two before the one being framed.
        if (!writer.WaitBelow(kSlots - 2)) return progress.Fail(kErrWriteFile, bin.Errno());
        bytes[slot] = static_cast<uint32_t>(std::min<uint64_t>(user[slot].size(), size - read));
        if (bytes[slot] != 0 && !readData(user[slot].data(), bytes[slot])) return progress.Fail(kErrReadImageData);
        read += bytes[slot];
        job.Wait();
        if (framing >= 0) writer.Hand(raw[framing].data(), size_t{sectorsOf(framing)} * kRawSectorSize, bytes[framing]);
        if (!progress.Step(writer.Written() / kUserDataSize, total)) return progress.Fail(kErrCancelled);
        if (bytes[slot] == 0) break;
        const uint32_t sectors = sectorsOf(slot);
        std::memset(user[slot].data() + bytes[slot], 0, size_t{sectors} * kUserDataSize - bytes[slot]);
        job.Start(sectors, [in = user[slot].data(), out = raw[slot].data(), block](uint32_t from, uint32_t to) {
            for (uint32_t i = from; i < to; ++i)
                FrameMode1Sector(in + size_t{i} * kUserDataSize, block + i, out + size_t{i} * kRawSectorSize);
        });
        block += sectors;
        framing = slot;
    }
    if (!writer.WaitBelow(1)) return progress.Fail(kErrWriteFile, bin.Errno());
    if (!progress.Step(writer.Written() / kUserDataSize, total)) return progress.Fail(kErrCancelled);
    if (const EngineErrorCode code = CheckStoredDigest(source, progress, total, total); code != 0) return code;
    if (EngineErrorCode code = pair.Commit(sheetFor); code != 0) return progress.Fail(code, pair.Reason());
    progress.Finish(ConvertFinish::Done);
    return 0;
}

}  // namespace convert

std::string BinNameFor(const std::string& target) { return ReplaceExtension(target, "bin"); }
std::string CueNameFor(const std::string& target) { return ReplaceExtension(target, "cue"); }

EngineErrorCode ConvertToCueBin(const std::string& sourcePath, const std::string& target, ConvertListener& listener,
                                DocumentPrompts* prompts) {
    Source source(listener, prompts);
    if (const EngineErrorCode code = OpenSource(sourcePath, source); code != 0) return code;
    const std::string binPath = BinNameFor(target), cuePath = CueNameFor(target);
    if (const EngineErrorCode code = TargetsAreFree(source, {binPath, cuePath, SpareBinName(binPath)}); code != 0) return code;
    if (source.cue != nullptr) return CopyRawStream(source, binPath, cuePath);
    CorvinFile& file = *source.file;
    uint64_t size = 0;
    if (const EngineErrorCode code = StreamSize(source, size); code != 0) return code;
    return FrameMode1Stream(
        source, size, [&file](uint8_t* buffer, uint32_t bytes) { return file.Read(buffer, bytes) == bytes; },
        binPath, cuePath, [](const std::string& bin) { return Mode1Sheet(FileNameOf(bin)); });
}
