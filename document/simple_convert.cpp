/*
 * Converts between images of 2048-byte sectors and raw ones of 2352-byte sectors. Both ways into a
 * BIN first run their output names through TargetsAreFree, then hand FrameMode1Stream a callback
 * that reads the source in sequence and one that builds the sheet. The way back locates the
 * primary volume descriptor, lifts the user data out of the raw records block by block into a
 * staged output, and commits that last. The factory function at the end wraps the chosen converter
 * as a job.
 */
#include "document/simple_convert.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "byteio/raw_file.h"
#include "document/convert_support.h"
#include "imagemodel/cue_bin_pair.h"

using namespace convert;

namespace {

// The primary volume descriptor's leading type byte and identifier; it lies
// right after the system area.
constexpr uint8_t kPrimaryDescriptor[] = {0x01, 'C', 'D', '0', '0', '1'};
constexpr size_t kIdentifierBytes = 5;
// The identifier is looked for at these offsets of a raw record, so the type
// byte before it lies inside the record too.
constexpr size_t kFirstHitAt = 1;
constexpr size_t kLastHitAt = 2346;

// Lets the handle close the file on the early returns of the converters as well.
struct RawCloser {
    void operator()(CorvinRAWFile* file) const { RawFileClose(file); }
};
using RawHandle = std::unique_ptr<CorvinRAWFile, RawCloser>;

// Measures by seeking to the end, then rewinds: ConvertIsoToBin reads in sequence afterwards and
// has to begin at byte 0.
uint64_t FileSize(CorvinRAWFile& file) {
    RawFileSeek(&file, 0, 0, 2);
    const uint64_t size = RawFileTell(&file);
    RawFileSeek(&file, 0, 0, 0);
    return size;
}

bool ReadExactly(const CorvinRAWFile& file, uint64_t offset, uint8_t* buffer, size_t bytes) {
    return file.ReadAt(offset, buffer, bytes) == bytes;
}

// The hit of the identifier in one record, or kLastHitAt + 1.
size_t IdentifierIn(const uint8_t* record) {
    const uint8_t* from = record + kFirstHitAt;
    // Bounds where a hit may begin, not where it ends: one at 2346 takes bytes 2346 to 2350, so
    // the comparison stays inside the 2352-byte record.
    const uint8_t* end = record + kLastHitAt + 1;
    while (from < end) {
        const auto* c = static_cast<const uint8_t*>(std::memchr(from, 'C', size_t(end - from)));
        if (c == nullptr) break;
        if (std::memcmp(c, kPrimaryDescriptor + 1, kIdentifierBytes) == 0) return size_t(c - record);
        from = c + 1;
    }
    return kLastHitAt + 1;
}

// Reads `sectors` user-data runs of 2048 bytes, one every raw sector, from
// first on into out.
bool ReadUserRuns(const CorvinRAWFile& file, uint64_t first, uint32_t sectors, std::vector<uint8_t>& raw,
                  uint8_t* out) {
    // The last sector is read only to the end of its user data, so a file may stop right there:
    // two sectors take 2352 + 2048 = 4400 bytes. sectors must be at least 1, or the subtraction
    // wraps, and raw must hold that many raw sectors.
    const size_t bytes = size_t{sectors - 1} * kRawSectorSize + kUserDataSize;
    if (!ReadExactly(file, first, raw.data(), bytes)) return false;
    for (uint32_t i = 0; i < sectors; ++i)
        std::memcpy(out + size_t{i} * kUserDataSize, raw.data() + size_t{i} * kRawSectorSize, kUserDataSize);
    return true;
}

}  // namespace

EngineErrorCode FindRawPrimaryDescriptor(CorvinRAWFile& file, uint64_t fileSize, uint64_t& offset) {
    std::vector<uint8_t> record(kRawSectorSize);
    // The size test comes first because the unsigned subtraction would wrap for a file shorter
    // than one record. An incomplete record at the end is not searched.
    for (uint64_t at = 0; fileSize >= kRawSectorSize && at <= fileSize - kRawSectorSize; at += kRawSectorSize) {
        if (!ReadExactly(file, at, record.data(), record.size())) return kErrReadImageData;
        const size_t hit = IdentifierIn(record.data());
        if (hit > kLastHitAt) continue;
        // The first identifier found decides: with another byte before it the search ends here
        // instead of trying later records.
        if (record[hit - 1] != kPrimaryDescriptor[0]) return kErrNoImageObject;
        // With 16 bytes ahead of the user data, record 16 starts at 37632 and has its hit at 17,
        // which gives 37648.
        offset = at + hit - 1;
        return 0;
    }
    return kErrNoImageObject;
}

EngineErrorCode ConvertIsoToBin(const std::string& sourcePath, const std::string& target, ConvertListener& listener) {
    Source source(listener, nullptr);
    RawHandle in(RawFileOpen(sourcePath.c_str(), "rb"));
    if (!in) return Stop(source, kErrNotImageFile);
    const uint64_t size = FileSize(*in);
    // Being a multiple of 2048 and larger than the system area, the file has at least one whole
    // sector behind it, so the descriptor read below lies inside the file.
    if (size % kUserDataSize != 0 || size <= kSystemAreaBytes) return Stop(source, kErrNotIsoImage);
    uint8_t head[sizeof kPrimaryDescriptor];
    if (!ReadExactly(*in, kSystemAreaBytes, head, sizeof head)) return Stop(source, kErrReadImageData);
    if (std::memcmp(head, kPrimaryDescriptor, sizeof head) != 0) return Stop(source, kErrNotIsoImage);
    source.ownFiles = {sourcePath};
    const std::string cuePath = CueNameFor(target);
    if (const EngineErrorCode code = TargetsAreFree(source, {target, cuePath, SpareBinName(target)}); code != 0) return code;
    CorvinRAWFile& file = *in;
    return FrameMode1Stream(
        source, size, [&file](uint8_t* buffer, uint32_t bytes) { return RawFileRead(buffer, 1, bytes, &file) == bytes; },
        target, cuePath, [](const std::string& bin) { return Mode1Sheet(bin); });
}

EngineErrorCode ConvertBinToIso(const std::string& sourcePath, const std::string& target, ConvertListener& listener) {
    Source source(listener, nullptr);
    RawHandle in(RawFileOpen(sourcePath.c_str(), "rb"));
    if (!in) return Stop(source, kErrNotImageFile);
    const uint64_t size = FileSize(*in);
    uint64_t descriptor = 0;
    if (const EngineErrorCode code = FindRawPrimaryDescriptor(*in, size, descriptor); code != 0)
        return Stop(source, code);
    // A descriptor whose sector runs past the end of the file is no image.
    if (descriptor + kUserDataSize > size) return Stop(source, kErrNoImageObject);
    // The division drops the descriptor's place within its record: 37648 / 2352 is 16.
    const uint64_t record = descriptor / kRawSectorSize;
    // Sectors whose raw sector and user data both lie inside the file.
    const uint64_t byRecords = size / kRawSectorSize - record;
    // The first sector needs 2048 bytes from the descriptor on, each further one another 2352; the
    // check above keeps the subtraction from wrapping. For 20 records (47040 bytes) and a
    // descriptor at 37648 this gives 7344 / 2352 + 1 = 4, the same as byRecords. The smaller count
    // wins when user data would run past the file's end.
    const uint64_t byData = (size - descriptor - kUserDataSize) / kRawSectorSize + 1;
    const uint64_t sectors = std::min(byRecords, byData);
    source.ownFiles = {sourcePath};
    if (const EngineErrorCode code = TargetsAreFree(source, {target}); code != 0) return code;
    StagedOutput out(target);
    if (!out.Create()) return StopCreate(source, out, kErrNotImageFile);

    Progress progress(source);
    progress.Start();
    const uint64_t total = kSystemAreaSectors + sectors;
    std::vector<uint8_t> raw(size_t{kSectorsPerBlock} * kRawSectorSize);
    // Starts as zeros, which are what gets written as the system area when fewer than 16 records
    // precede the descriptor. Both buffers carry that area before the first block, so a block must
    // not be smaller than 16 sectors.
    std::vector<uint8_t> user(size_t{kSectorsPerBlock} * kUserDataSize, 0);
    // The system area of a hybrid image (its boot record, partition map)
    // lies in the raw sectors before the descriptor.
    if (record >= kSystemAreaSectors &&
        !ReadUserRuns(*in, descriptor - kSystemAreaSectors * kRawSectorSize, kSystemAreaSectors, raw, user.data()))
        return progress.Fail(kErrReadImageData);
    if (!out.Write(user.data(), kSystemAreaBytes)) return progress.Fail(kErrWriteFile, out.Errno());
    for (uint64_t done = 0; done < sectors;) {
        // Never 0, since done is below sectors here; ReadUserRuns relies on that.
        const auto count = static_cast<uint32_t>(std::min<uint64_t>(kSectorsPerBlock, sectors - done));
        if (!ReadUserRuns(*in, descriptor + done * kRawSectorSize, count, raw, user.data()))
            return progress.Fail(kErrReadImageData);
        if (!out.Write(user.data(), size_t{count} * kUserDataSize)) return progress.Fail(kErrWriteFile, out.Errno());
        done += count;
        // The system area counts as done work, so the last step reports exactly total.
        if (!progress.Step(kSystemAreaSectors + done, total)) return progress.Fail(kErrCancelled);
    }
    if (const EngineErrorCode code = out.Commit(); code != 0) return progress.Fail(code, out.Errno());
    progress.Finish(ConvertFinish::Done);
    return 0;
}

EngineErrorCode ConvertAnyToBin(const std::string& sourcePath, const std::string& target, ConvertListener& listener,
                                DocumentPrompts* prompts) {
    Source source(listener, prompts);
    if (const EngineErrorCode code = OpenSource(sourcePath, source); code != 0) return code;
    const std::string cuePath = CueNameFor(target);
    if (const EngineErrorCode code = TargetsAreFree(source, {target, cuePath, SpareBinName(target)}); code != 0) return code;
    // Borrowed from source, which lives until FrameMode1Stream has returned and no longer calls
    // the reader.
    CorvinFile& file = *source.file;
    uint64_t size = 0;
    if (const EngineErrorCode code = StreamSize(source, size); code != 0) return code;
    return FrameMode1Stream(
        source, size, [&file](uint8_t* buffer, uint32_t bytes) { return file.Read(buffer, bytes) == bytes; },
        target, cuePath, [](const std::string& bin) { return Mode1Sheet(bin); });
}

// The two raw-file converters take no prompts, so lambdas drop that argument; the other two
// already fit ConvertWriter. A new kind needs its own case, as writer starts out empty.
std::unique_ptr<ConvertJob> MakeSimpleConvertJob(SimpleConversion kind, std::string source, std::string target,
                                                 DocumentPrompts* prompts, JobProgressSink progress) {
    ConvertWriter writer;
    switch (kind) {
    case SimpleConversion::IsoToBin:
        writer = [](const std::string& s, const std::string& t, ConvertListener& l, DocumentPrompts*) {
            return ConvertIsoToBin(s, t, l);
        };
        break;
    case SimpleConversion::BinToIso:
        writer = [](const std::string& s, const std::string& t, ConvertListener& l, DocumentPrompts*) {
            return ConvertBinToIso(s, t, l);
        };
        break;
    case SimpleConversion::AnyToIso: writer = ConvertToIso; break;
    case SimpleConversion::AnyToBin: writer = ConvertAnyToBin; break;
    }
    return std::make_unique<ConvertJob>(std::move(writer), std::move(source), std::move(target), prompts,
                                        std::move(progress));
}
